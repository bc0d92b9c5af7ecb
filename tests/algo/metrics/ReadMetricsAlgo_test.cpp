// The read-metric framework with a metric that records what it is handed:
// the construction steps, the reference of each step, the merge of piece
// metrics and the tables that close writes.
#include "algo/metrics/ReadMetricsAlgo.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/metrics/MultiCategroyReadMetric.h"
#include "readdata/RecordBuilder.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"

namespace {
// How many titles and tables a recording metric reports, to provoke the
// framework's internal errors.
struct Shape {
    int tables = 1;
    int titles = 1;
    int lineTables = 1;
};

class RecordingFactory;

// Logs every read as name@refStart:ref (NUL shown as '0').
class RecordingMetric : public ReadMetrics {
public:
    explicit RecordingMetric(const Shape* shape) : shape_(shape) {}
    void handleRead(BAMRead& read, const std::string& ref, Locus refStart) override {
        log += std::string(read.name) + "@" + std::to_string(refStart) + ":";
        for (char c : ref) log += c ? c : '0';
        log += ";";
        ++reads;
    }
    void merge(const ReadMetrics& other) override { add(dynamic_cast<const RecordingMetric&>(other)); }
    void add(const RecordingMetric& other) {
        log += other.log;
        reads += other.reads;
    }
    void reset() override {
        log.clear();
        reads = 0;
    }
    void finalize() override { log += "|finalized"; }
    int getNType() const override { return shape_->tables; }
    void getTitles(std::vector<std::string>& titles) const override {
        for (int i = 0; i < shape_->titles; ++i) titles.push_back("TITLE" + std::to_string(i));
    }
    void getLines(std::vector<std::vector<std::string>>& lines) const override {
        for (int i = 0; i < shape_->lineTables; ++i) lines.push_back({log, "row" + std::to_string(i)});
    }
    int64_t getReadCount() const override { return reads; }

    std::string log;
    int64_t reads = 0;

private:
    const Shape* shape_;
};

class RecordingFactory : public ReadMetricsFactory {
public:
    explicit RecordingFactory(Shape shape) : shape_(shape) {}
    std::unique_ptr<ReadMetrics> create() const override { return std::make_unique<RecordingMetric>(&shape_); }

private:
    Shape shape_;
};

// A metric algorithm without options: its group is the name and the output.
class RecordingAlgo : public ReadMetricsAlgo {
public:
    RecordingAlgo(ShardContext* ctx, int argc, char** argv, const std::vector<Shape>& shapes = {Shape()})
        : ReadMetricsAlgo(ctx, argv[0]) {
        const std::string output = outputArgument(argc, argv, 1);
        checkReferenceAndReads();
        setOutput(output);
        for (const Shape& shape : shapes) addFactory(std::make_unique<RecordingFactory>(shape));
    }
};

std::unique_ptr<RecordingAlgo> make_algo(ShardContext& ctx, std::vector<std::string> group,
                                         const std::vector<Shape>& shapes = {Shape()}) {
    std::vector<char*> argv;
    for (std::string& word : group) argv.push_back(word.data());
    argv.push_back(nullptr);
    // As the driver does: built, then set up, which opens the output.
    auto algo = std::make_unique<RecordingAlgo>(&ctx, int(group.size()), argv.data(), shapes);
    algo->setup();
    return algo;
}

// The run objects of an in-process test: the test reference and a cache
// without inputs.
struct RunObjects {
    FastaReference ref{test_data("ref_slice.fa").c_str()};
    ReadCache cache{std::vector<BamImpl*>()};
    ShardContext ctx;
    RunObjects() {
        ctx.ref = &ref;
        ctx.cache = &cache;
    }
};

// Owns the records and views a test hands to processReads.
struct Reads {
    std::vector<BamRecord> records;
    std::vector<std::unique_ptr<BAMRead>> views;
    ReadList list;
    void add(const char* name, int32_t pos, const char* cigar) {
        RecordSpec spec;
        spec.name = name;
        spec.pos = pos;
        spec.cigar = cigar;
        records.push_back(make_record(spec));
        views.push_back(std::make_unique<BAMRead>(&records.back(), nullptr, false));
        list.push_back(views.back().get());
    }
};
}  // namespace

TEST(ReadMetricsAlgo, ConstructionMessages) {
    TempDir dir;
    const std::string out = dir.file("out.txt");
    RunObjects run;
    ShardContext bare;
    ShardContext ref_only;
    ref_only.ref = &run.ref;
    ShardContext reads_only;
    reads_only.cache = &run.cache;
    const struct {
        ShardContext* ctx;
        std::vector<std::string> group;
        std::string message;
    } cases[] = {
        {&run.ctx, {"Rec"}, "Rec: missing output file"},
        {&run.ctx, {"Rec", out, out}, "Rec: extra argument after output"},
        {&bare, {"Rec", out}, "Rec: missing reference and bam input"},
        {&reads_only, {"Rec", out}, "Rec: missing reference"},
        {&ref_only, {"Rec", out}, "Rec: missing bam input"},
        {&run.ctx, {"Rec", dir.file("no/such/out.txt")}, "cannot open file " + dir.file("no/such/out.txt") + ", No such file or directory"},
    };
    for (const auto& c : cases) {
        try {
            make_algo(*c.ctx, c.group);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // Without options, a word starting with "-" is the output.
    const std::string dashed = dir.file("-out.txt");
    make_algo(run.ctx, {"Rec", dashed})->close();
    EXPECT_EQ(read_file(dashed), "TITLE0\n|finalized\nrow0\n\n");
}

// Through the real binary: an unknown option or a missing value is told in
// the algorithm's words alone, without getopt's own line before them.
TEST(ReadMetricsAlgoRun, OptionErrorsInTheAlgorithmsWordsAlone) {
    TempDir dir;
    const std::string out = dir.file("out.txt");
    const struct {
        std::vector<std::string> group;
        std::string message;
    } cases[] = {
        {{"AlignmentStat", "--nope", out}, "AlignmentStat: unknown option --nope\n"},
        {{"AlignmentStat", out, "--adapter_seq"}, "AlignmentStat: unknown option --adapter_seq without a value\n"},
        {{"GCBias", "--nope", "x", out}, "GCBias: unknown option --nope\n"},
        {{"GCBias", out, "--summary"}, "GCBias: unknown option --summary without a value\n"},
        {{"HsMetricAlgo", "--nope", out}, "HsMetricAlgo: unknown option --nope\n"},
        {{"HsMetricAlgo", out, "--targets_list"}, "HsMetricAlgo: unknown option --targets_list without a value\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-r", test_data("coverage_ref.fa"), "-i", test_data("coverage_cases.bam"),
                                         "--algo"};
        args.insert(args.end(), c.group.begin(), c.group.end());
        const ProcessResult result = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.err, c.message);
    }
}

// A step hands its reads with the reference from lo to their largest end;
// unplaced reads get one NUL at 0; bases past the contig's end are NUL; a
// reference that cannot be read ends the run.
TEST(ReadMetricsAlgo, ReferenceOfEachStep) {
    TempDir dir;
    RunObjects run;
    auto algo = make_algo(run.ctx, {"Rec", dir.file("out.txt")});
    ShardContext& ctx = run.ctx;
    ctx.piece.contig = "chr17";
    ctx.piece.start = 0;
    ctx.piece.end = 15000;
    std::unique_ptr<Algo::Engine> made = algo->create_engine(&ctx, 0);
    auto& engine = dynamic_cast<ReadMetricsAlgo::Engine&>(*made);
    engine.begin();

    Reads reads;
    reads.add("a", 2, "3M");
    reads.add("b", 4, "2M");
    engine.processReads(reads.list, 1, 10, 6);  // bases 1 to 5 of chr17: GAAGT
    ReadList none;
    engine.processReads(none, 1, 10, 6);
    engine.processReads(reads.list, 6, 10, 6);  // lo not below maxEnd: nothing
    ctx.piece.contig = "chr20";
    Reads past;
    past.add("c", 14998, "4M");
    engine.processReads(past.list, 14997, 15000, 15002);
    ctx.piece.contig = "NO_COOR";
    engine.processReads(reads.list, 0, 1, 1);
    algo->merge(&ctx.piece, engine.finish_piece());

    // A contig the reference lacks: the fetch fails.
    ctx.piece.contig = "chrX";
    engine.begin();
    try {
        engine.processReads(reads.list, 1, 10, 6);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot fetch ref in contig chrX");
    }

    const auto& total = dynamic_cast<const RecordingMetric&>(*algo->totals().at(0));
    const std::string chr20_tail = read_file(test_data("ref_slice.fa")).substr(15264 + 14997 / 60 * 61 + 14997 % 60, 3);
    EXPECT_EQ(total.log, "a@1:GAAGT;b@1:GAAGT;c@14997:" + chr20_tail + "00;a@0:0;b@0:0;");
}

// Piece metrics join the totals in merge order; close finalizes every total
// and writes its tables, factory after factory.
TEST(ReadMetricsAlgo, MergesPiecesAndWritesEveryTable) {
    TempDir dir;
    RunObjects run;
    const std::string out = dir.file("out.txt");
    auto algo = make_algo(run.ctx, {"Rec", out}, {Shape{1, 1, 1}, Shape{2, 2, 2}});
    run.ctx.piece.contig = "NO_COOR";
    for (const char* name : {"p0", "p1"}) {
        auto engine = algo->create_engine(&run.ctx, 0);
        engine->begin();
        Reads reads;
        reads.add(name, 0, "*");
        dynamic_cast<ReadMetricsAlgo::Engine&>(*engine).processReads(reads.list, 0, 1, 1);
        algo->merge(&run.ctx.piece, engine->finish_piece());
    }
    algo->close();
    const std::string log = "p0@0:0;p1@0:0;|finalized";
    EXPECT_EQ(read_file(out), "TITLE0\n" + log + "\nrow0\n\n" + "TITLE0\n" + log + "\nrow0\n\n" + "TITLE1\n" + log + "\nrow1\n\n");
}

TEST(ReadMetricsAlgo, InternalErrors) {
    TempDir dir;
    RunObjects run;
    const struct {
        Shape shape;
        const char* message;
    } cases[] = {{{1, 2, 1}, "titles.size() != nType"}, {{1, 1, 2}, "lines.size() != nType"}};
    for (const auto& c : cases) {
        auto algo = make_algo(run.ctx, {"Rec", dir.file("out.txt")}, {c.shape});
        try {
            algo->close();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    using Categories = MultiCategroyReadMetric<RecordingMetric, RecordingFactory>;
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> lines;
    try {
        Categories(RecordingFactory({1, 2, 1})).getTitles(titles);
        ADD_FAILURE() << "no error for the titles";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "inTitles.size() != nType");
    }
    try {
        Categories(RecordingFactory({1, 1, 2})).getLines(lines);
        ADD_FAILURE() << "no error for the lines";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "inTextOutput[i].size() != nType");
    }
}
