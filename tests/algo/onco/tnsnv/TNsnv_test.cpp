// The TNsnv algorithm object in process: the sample assignment, the checks
// of construction, per-algorithm tables, and the outputs it merges from its
// engines' pieces (the coverage tracks' fixedStep lines above all).
#include "algo/onco/tnsnv/TNsnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Log10Tables.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"

namespace {
// A null sample leaves SM out and sets the number to -1. An empty string is another case: SM is
// present but empty, and the group keeps its sampleNo.
ReadGroup read_group(const char* id, const char* sample, int32_t sampleNo) {
    ReadGroup group;
    group.attributes["ID"] = id;
    if (sample) group.attributes["SM"] = sample;
    group.bindAttributes();
    group.sample_no = sample ? sampleNo : -1;
    return group;
}

// A run's context without reads: a reference, an empty read cache whose
// header holds the read groups a case gives.
struct InProcess {
    explicit InProcess(const std::vector<ReadGroup>& groups = {read_group("t1", "tumor1", 0),
                                                               read_group("n1", "normal1", 1)}) {
        init_log10_tables();
        for (const ReadGroup& group : groups) cache.header.read_groups.push_back(group);
        // The groups were bound before they were copied, so the binding is repeated on the copies
        // the header holds, after the last push_back.
        for (ReadGroup& group : cache.header.read_groups) group.bindAttributes();
        // The context points at members of this object, so an InProcess has to stay where it was
        // built; a copy's context would still point into the original.
        ctx.ref = &ref;
        ctx.cache = &cache;
    }
    // Builds a command line as main would get it: the algorithm's name first and a null pointer
    // after the last argument, which the count leaves out. One argument thus gives a count of 2.
    // The pointers are taken after the insert, which may move the strings, and they are valid only
    // until make returns.
    std::unique_ptr<TNsnv> make(std::vector<std::string> args) {
        args.insert(args.begin(), "TNsnv");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        return std::make_unique<TNsnv>(&ctx, int(args.size()), argv.data());
    }
    // The text of the refusal, empty when the group is taken.
    std::string refusal(const std::vector<std::string>& args) {
        // Turns std::invalid_argument alone into text. Another exception escapes and fails the
        // test, and an algorithm that was built is destroyed at once.
        try {
            make(args);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "";
    }

    TempDir dir;
    FastaReference ref{test_data("ref_slice.fa").c_str()};
    ReadCache cache{std::vector<BamImpl*>()};
    ShardContext ctx;
};

// One value of a track, where the fixedStep lines put it.
struct TrackValue {
    std::string contig;
    uint32_t position;  // 1-based
    std::string value;
    // Lets whole tracks be compared as vectors, with contig, position and text all equal.
    bool operator==(const TrackValue&) const = default;
};

// Reads a wiggle track as a genome browser does, failing the test on
// anything but a track line, "fixedStep chrom=C start=S step=1" lines with
// S >= 1 and value lines after one; positions never go back within a
// contig and a contig never comes back.
std::vector<TrackValue> read_fixed_step(const std::string& text) {
    std::vector<TrackValue> values;
    const std::vector<std::string> lines = split_text(text, '\n');
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return values;
    EXPECT_EQ(lines[0], "track type=wiggle_0 name=SomaticCoverage");
    // Splitting a text that ends in a line feed leaves an empty last entry. It is checked here and
    // the loop below stops before it.
    EXPECT_EQ(lines.back(), "") << "the last line ends with a line feed";
    std::string contig;
    std::vector<std::string> done;
    uint32_t next = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("fixedStep ", 0) == 0) {
            // The width of 255 leaves room for the terminating zero.
            char name[256];
            unsigned start = 0;
            char tail = 0;
            // A character after "step=1" would fill tail and raise the count to 3, so 2 also says
            // that nothing follows.
            EXPECT_EQ(sscanf(line.c_str(), "fixedStep chrom=%255s start=%u step=1%c", name, &start, &tail), 2) << line;
            EXPECT_GE(start, 1u) << line;
            // A contig goes to done when another one takes its place, and a later line that names
            // it again fails the test.
            if (contig != name) {
                EXPECT_EQ(std::find(done.begin(), done.end(), name), done.end()) << "contig back: " << line;
                if (!contig.empty()) done.push_back(contig);
                contig = name;
            } else {
                // Equality is allowed, because a header may continue the run it follows, as the
                // verbose form does for neighbouring positions. After "start=11" and three values
                // next is 14, so 14 passes and 13 fails.
                EXPECT_GE(start, next) << "position back: " << line;
            }
            next = start;
            continue;
        }
        EXPECT_FALSE(contig.empty()) << "a value before any fixedStep line: " << line;
        EXPECT_TRUE(!line.empty() && line.find(' ') == std::string::npos) << line;
        values.push_back({contig, next++, line});
    }
    return values;
}

// Runs the pieces of a merge through one engine and closes the outputs.
// Each piece: contig, start, end and the positions whose track values it
// writes (tumor depth = position, covered when the position is even).
struct Piece {
    const char* contig;
    // Half-open and 0-based, as the positions are: a piece of 0 to 22 may write 21, and 22 belongs
    // to the piece after it.
    Locus start, end;
    std::vector<Locus> positions;
};

// Takes one engine through the pieces in the order begin, advance_to, track values, finish_piece,
// merge. The tests read the outputs after close, when the last piece has been merged.
void run_pieces(InProcess& run, TNsnv& algo, const std::vector<Piece>& pieces) {
    algo.setup();
    std::unique_ptr<Algo::Engine> made = algo.create_engine(&run.ctx, 0);
    auto* engine = dynamic_cast<TNsnv::Engine*>(made.get());
    // Fatal assertions need a function that returns void, and they leave this function only: the
    // calling test goes on.
    ASSERT_NE(engine, nullptr);
    int number = 0;
    for (const Piece& piece : pieces) {
        Contig contig{piece.contig, 0, 15000};
        run.ctx.contig = &contig;
        run.ctx.piece.contig = piece.contig;
        run.ctx.piece.start = piece.start;
        run.ctx.piece.end = piece.end;
        // Numbers rise by one in the order of the merges.
        run.ctx.piece.number = number++;
        engine->begin();
        engine->advance_to(piece.start, piece.end);
        for (Locus position : piece.positions) {
            TNsnv::TrackValues values;
            // The five values differ by track, so a mix-up between files shows. Position 12 gives
            // covered and q20Covered true, power 0.012, tumor depth 12 and normal depth 120;
            // position 10 is covered but not q20Covered.
            values.covered = position % 2 == 0;
            values.q20Covered = position % 3 == 0;
            values.power = position / 1000.0;
            values.tumorDepth = position;
            values.normalDepth = int64_t(position) * 10;
            engine->writeTrackValues(position, values);
        }
        algo.merge(&run.ctx.piece, engine->finish_piece());
    }
    algo.close();
}

// The VCF is the positional argument and stays last, so callers put further options at the front.
// None of the file names has an underscore, because a test below takes an underscore as the sign
// of a piece file left behind.
std::vector<std::string> track_args(const TempDir& dir) {
    return {"--tumor_sample",    "tumor1",           "--normal_sample",    "normal1",
            "--call_stats_out",  dir.file("calls.txt"), "--stdcov_out",     dir.file("cov.wig"),
            "--q20cov_out",      dir.file("q20.wig"),   "--power_out",      dir.file("power.wig"),
            "--tumor_depth_out", dir.file("td.wig"),    "--normal_depth_out", dir.file("nd.wig"),
            dir.file("out.vcf")};
}
}  // namespace

TEST(TNsnvSamples, AssignmentFromTheReadGroups) {
    struct Case {
        const char* name;
        std::vector<ReadGroup> groups;
        std::string tumor, normal;
        bool detectPon;
        // Holds the whole message, with the names given and the samples found. For a refused case
        // the two ids and the name after it are not looked at.
        std::string error;  // empty: taken
        int32_t tumorId, normalId;
        std::string tumorName;
    };
    // Two read groups of one sample share its number, which is why t1 and t2 both have 0.
    const ReadGroup t1 = read_group("t1", "tumor1", 0), t2 = read_group("t2", "tumor1", 0);
    const ReadGroup n1 = read_group("n1", "normal1", 1), x = read_group("x", "other", 2);
    // One group without SM and one whose SM is empty: both must be refused, though the second is
    // still listed as "" among the samples.
    const ReadGroup nosm = read_group("nosm", nullptr, -1), empty = read_group("e", "", 3);
    // An id of -1 in an accepted case stands for an absent normal. With detectPon the tumor's name
    // may be left out and is then taken from the single sample; a name that was given is kept even
    // if it differs from the sample's.
    const std::vector<Case> cases = {
        {"tumor and normal", {t1, n1}, "tumor1", "normal1", false, "", 0, 1, "tumor1"},
        {"normal first", {n1, t1}, "tumor1", "normal1", false, "", 0, 1, "tumor1"},
        {"two groups of one sample taken once", {t1, n1, t2}, "tumor1", "normal1", false, "", 0, 1, "tumor1"},
        {"tumor only", {t1, t2}, "tumor1", "", false, "", 0, -1, "tumor1"},
        {"no names: every sample is unmatched", {t1}, "", "", false,
         "TNsnv: unmatched sample name tumor1 (read group t1): no --tumor_sample given, no --normal_sample given; the "
         "inputs hold the sample tumor1", -1, -1, ""},
        {"a misspelt tumor", {t1, n1}, "tumr1", "normal1", false,
         "TNsnv: unmatched sample name tumor1 (read group t1): --tumor_sample tumr1, --normal_sample normal1; the "
         "inputs hold the samples tumor1, normal1", -1, -1, ""},
        {"a third sample", {t1, n1, x}, "tumor1", "normal1", false,
         "TNsnv: unmatched sample name other (read group x): --tumor_sample tumor1, --normal_sample normal1; the "
         "inputs hold the samples tumor1, normal1, other", -1, -1, ""},
        {"no such tumor", {n1}, "nobody", "normal1", false,
         "TNsnv: tumor sample id not initialized: --tumor_sample nobody, --normal_sample normal1; the inputs hold "
         "the sample normal1", -1, -1, ""},
        {"no such normal", {t1}, "tumor1", "nobody", false,
         "TNsnv: normal sample id not initialized: --tumor_sample tumor1, --normal_sample nobody; the inputs hold "
         "the sample tumor1", -1, -1, ""},
        {"same name for both", {t1}, "tumor1", "tumor1", false,
         "TNsnv: the tumor and the normal sample are both tumor1: --tumor_sample tumor1, --normal_sample tumor1; the "
         "inputs hold the sample tumor1", -1, -1, ""},
        {"detect_pon names the tumor", {t1, t2}, "", "", true, "", 0, -1, "tumor1"},
        {"detect_pon keeps a given name", {t1}, "panel", "", true, "", 0, -1, "panel"},
        {"detect_pon with two samples", {t1, n1}, "", "", true,
         "TNsnv: multiple tumor sample id: no --tumor_sample given, no --normal_sample given; the inputs hold the "
         "samples tumor1, normal1", -1, -1, ""},
        {"detect_pon, no normal", {t1}, "", "normal1", true,
         "TNsnv: normal sample id not initialized: no --tumor_sample given, --normal_sample normal1; the inputs hold "
         "the sample tumor1", -1, -1, ""},
        // Its empty sample would join whichever side the empty name matches.
        {"group without SM", {t1, nosm}, "tumor1", "", false,
         "TNsnv: read group nosm has no sample name (SM): --tumor_sample tumor1, no --normal_sample given; the "
         "inputs hold the sample tumor1", -1, -1, ""},
        {"group without SM, no names", {nosm}, "", "", false,
         "TNsnv: read group nosm has no sample name (SM): no --tumor_sample given, no --normal_sample given; the "
         "inputs hold no sample", -1, -1, ""},
        {"group of an empty SM", {t1, empty}, "tumor1", "", false,
         "TNsnv: read group e has no sample name (SM): --tumor_sample tumor1, no --normal_sample given; the inputs "
         "hold the samples tumor1, \"\"", -1, -1, ""},
        {"no read group", {}, "tumor1", "", false,
         "TNsnv: tumor sample id not initialized: --tumor_sample tumor1, no --normal_sample given; the inputs hold no "
         "sample", -1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so the assignment gets its own copy of the groups.
        std::vector<ReadGroup> groups = c.groups;
        TNsnvSamples samples;
        samples.tumorName = c.tumor;
        samples.normalName = c.normal;
        try {
            assign_tnsnv_samples("TNsnv", groups, c.detectPon, samples);
            // Reached when nothing was thrown, so it fails for a case that expected a refusal. The
            // reverse, a refusal of a case that should be taken, fails in the handler, where the
            // message is compared with the empty string.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(samples.tumorId, c.tumorId);
            EXPECT_EQ(samples.normalId, c.normalId);
            EXPECT_EQ(samples.tumorName, c.tumorName);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(TNsnv, ConstructionRefusals) {
    InProcess run;
    const std::string out = run.dir.file("out.vcf");
    const std::vector<std::string> names = {"--tumor_sample", "tumor1", "--normal_sample", "normal1"};
    // Puts valid sample names ahead of the arguments, so that a refusal comes from the arguments
    // under test and not from the samples.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), names.begin(), names.end());
        return run.refusal(args);
    };
    // The accepted form comes first; it shows that the names and the output path alone cause no
    // refusal.
    EXPECT_EQ(with({out}), "");
    EXPECT_EQ(with({}), "TNsnv: missing output file");
    EXPECT_EQ(with({out, "more.vcf"}), "TNsnv: extra argument after output");
    EXPECT_EQ(with({""}), "TNsnv: empty output file name");
    EXPECT_EQ(with({"--dbsnp"}), "TNsnv: missing value of --dbsnp");
    // Two outputs of the group that are one file, or one among the other's
    // piece files (out.vcf_3 is where piece 3 of the VCF goes).
    const std::string calls = run.dir.file("calls.txt");
    EXPECT_EQ(with({"--call_stats_out", calls, "--stdcov_out", calls, out}),
              "TNsnv: --call_stats_out and --stdcov_out name the same file " + calls);
    // The two spellings differ as text but name one file, so a comparison of the strings would
    // miss it. The message keeps the first spelling as it was given.
    EXPECT_EQ(with({"--call_stats_out", run.dir.file("./calls.txt"), "--normal_depth_out", calls, out}),
              "TNsnv: --call_stats_out and --normal_depth_out name the same file " + run.dir.file("./calls.txt"));
    EXPECT_EQ(with({"--power_out", out, out}), "TNsnv: the VCF output and --power_out name the same file " + out);
    EXPECT_EQ(with({"--q20cov_out", out + ".idx", out}),
              "TNsnv: --q20cov_out and the VCF index name the same file " + out + ".idx");
    EXPECT_EQ(with({"--tumor_depth_out", out + "_3", out}),
              "TNsnv: --tumor_depth_out " + out + "_3 is among the piece files of the VCF output " + out);
    // The reverse of the case above: here the VCF has the name that a piece of another output
    // would take.
    EXPECT_EQ(with({"--call_stats_out", calls, calls + "_12"}),
              "TNsnv: the VCF output " + calls + "_12 is among the piece files of --call_stats_out " + calls);

    InProcess noReads;
    // The three steps cover the reads missing, both missing, and the reference missing. The cache
    // is put back for the last one, so that the message names the reference alone.
    noReads.ctx.cache = nullptr;
    EXPECT_EQ(noReads.refusal({out}), "TNsnv: missing bam input");
    noReads.ctx.ref = nullptr;
    EXPECT_EQ(noReads.refusal({out}), "TNsnv: missing reference and bam input");
    noReads.ctx.cache = &noReads.cache;
    EXPECT_EQ(noReads.refusal({out}), "TNsnv: missing reference");
}

TEST(TNsnv, EachAlgorithmKeepsItsOwnTables) {
    // A second group with another min_base_qual leaves the first one's
    // counting as it was.
    // Likewise the debug regions of the environment as each one read it.
    InProcess run;
    // The variable is set anew before each construction and removed before the checks, so the
    // levels checked below must have been stored when each object was built.
    setenv("dbgloc", "chr17:1-100#4", 1);
    std::unique_ptr<TNsnv> first =
        run.make({"--tumor_sample", "tumor1", "--normal_sample", "normal1", run.dir.file("a.vcf")});
    setenv("dbgloc", "*", 1);
    // The first object is still alive here. Tables shared between objects would be overwritten by
    // these options, and the checks on first below would fail.
    std::unique_ptr<TNsnv> second = run.make({"--tumor_sample", "tumor1", "--normal_sample", "normal1",
                                              "--min_base_qual", "30", "--contamination_frac", "0.2",
                                              run.dir.file("b.vcf")});
    unsetenv("dbgloc");
    EXPECT_EQ(first->debugRegions.level, 4);
    // The level after "#" applies inside the region and 0 outside it, while "*" without a level
    // gives 1 on a contig that the first object's region doesn't name.
    EXPECT_EQ(first->debugRegions.levelOf("chr17", 50, 51), 4);
    EXPECT_EQ(first->debugRegions.levelOf("chr20", 50, 51), 0);
    EXPECT_EQ(second->debugRegions.levelOf("chr20", 50, 51), 1);
    // Quality 10 passes with the default limit and fails with 30. The limit itself passes, as
    // entry 30 of the second table shows.
    EXPECT_EQ(first->tables->passMinBaseQual[10], 1);
    EXPECT_EQ(second->tables->passMinBaseQual[10], 0);
    EXPECT_EQ(second->tables->passMinBaseQual[30], 1);
    EXPECT_NE(first->tumorPower.power(40), second->tumorPower.power(40));
    // The option is held in float precision and then widened. The double 0.02 differs from
    // double(0.02f), so the plain literal would not compare equal. The first object was given no
    // fraction, so this is also the default.
    EXPECT_EQ(first->param.contaminant_frac, double(0.02f));
    EXPECT_EQ(second->param.contaminant_frac, double(0.2f));
    // The modes are bit numbers, and comparing the whole mask also rules out further modes.
    EXPECT_EQ(first->modes, (1 << MODE_TRAVERSAL) | (1 << MODE_SHARDED));
}

TEST(TNsnv, ContaminantFractionIsTheLargerOfTheTwo) {
    InProcess run;
    const std::string out = run.dir.file("a.vcf");
    // Returns the number by value, so it stays valid when the temporary algorithm is destroyed at
    // the end of the statement. The same output name can therefore be used by one object after
    // another.
    auto fraction = [&](const char* contamination, const char* cell) {
        return run.make({"--tumor_sample", "tumor1", "--normal_sample", "normal1", "--contamination_frac",
                         contamination, "--min_cell_mutation_frac", cell, out})
            ->param.contaminant_frac;
    };
    // The cell fraction wins here and the contamination in the next line. Two zeros give 0, so no
    // lower bound is put on the result.
    EXPECT_EQ(fraction("0.02", "0.1"), double(0.1f));
    EXPECT_EQ(fraction("0.3", "0.1"), double(0.3f));
    EXPECT_EQ(fraction("0", "0"), 0.0);
}

TEST(TNsnv, TracksJoinPiecesWithFixedStepLines) {
    // A run continued across a piece border needs no fixedStep line; a gap,
    // a new contig or the first piece with values does; a piece without
    // values leaves no trace.
    const std::vector<Piece> pieces = {
        {"chr17", 0, 22, {10, 11, 12, 20, 21}},
        {"chr17", 22, 40, {22, 23}},
        {"chr17", 40, 60, {}},
        {"chr17", 60, 80, {61}},
        {"chr20", 0, 20, {0}},
    };
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "plain");
        InProcess run;
        std::vector<std::string> args = track_args(run.dir);
        // At the front, because the output file must stay the last argument.
        if (verbose) args.insert(args.begin(), "--verbose_wiggle_file");
        std::unique_ptr<TNsnv> algo = run.make(args);
        run_pieces(run, *algo, pieces);
        const std::string depth = read_file(run.dir.file("td.wig"));
        // Positions are 0-based inside and 1-based in the file, while the depth written is the
        // 0-based position: position 10 becomes the value 10 under start=11. Position 22 follows
        // 21 across the piece border without a header; 61 comes after a gap and an empty piece and
        // gets one.
        const std::string plain =
            "track type=wiggle_0 name=SomaticCoverage\n"
            "fixedStep chrom=chr17 start=11 step=1\n10\n11\n12\n"
            "fixedStep chrom=chr17 start=21 step=1\n20\n21\n22\n23\n"
            "fixedStep chrom=chr17 start=62 step=1\n61\n"
            "fixedStep chrom=chr20 start=1 step=1\n0\n";
        // In the verbose form each value has its own header, even where positions are neighbours.
        std::string everyValue = "track type=wiggle_0 name=SomaticCoverage\n";
        for (const Piece& piece : pieces)
            for (Locus position : piece.positions)
                everyValue += "fixedStep chrom=" + std::string(piece.contig) + " start=" +
                              std::to_string(position + 1) + " step=1\n" + std::to_string(position) + "\n";
        EXPECT_EQ(depth, verbose ? everyValue : plain);
        // Every track holds the same positions, each its own value.
        std::vector<TrackValue> expected;
        for (const Piece& piece : pieces)
            for (Locus position : piece.positions) expected.push_back({piece.contig, position + 1, ""});
        const struct {
            const char* file;
            // Takes the 0-based position. The lambdas capture nothing, so they convert to plain
            // function pointers.
            std::string (*value)(Locus);
        } tracks[] = {
            {"cov.wig", [](Locus p) { return std::string(p % 2 == 0 ? "1" : "0"); }},
            {"q20.wig", [](Locus p) { return std::string(p % 3 == 0 ? "1" : "0"); }},
            {"power.wig",
             [](Locus p) {
                 // Six decimals, so position 61 reads 0.061000.
                 char text[32];
                 snprintf(text, sizeof text, "%.6f", p / 1000.0);
                 return std::string(text);
             }},
            {"td.wig", [](Locus p) { return std::to_string(p); }},
            {"nd.wig", [](Locus p) { return std::to_string(p * 10); }},
        };
        for (const auto& track : tracks) {
            // Reading the files back by position makes the plain and the verbose form comparable
            // with the same expected list.
            std::vector<TrackValue> values = read_fixed_step(read_file(run.dir.file(track.file)));
            std::vector<TrackValue> want = expected;
            // Goes back from the file's 1-based position to the 0-based one that the values were
            // made from.
            for (TrackValue& value : want) value.value = track.value(value.position - 1);
            EXPECT_EQ(values, want) << track.file;
        }
        // The call-stats table has its header alone; no piece file is left.
        EXPECT_EQ(read_file(run.dir.file("calls.txt")).rfind("##korvnta onco1Algo\ncontig\tposition\t", 0), 0u);
        // Piece files have an underscore and the piece number at the end, as in out.vcf_3, and
        // none of the outputs asked for has an underscore in its name.
        for (const std::string& name : folder_entries(run.dir.path()))
            EXPECT_EQ(name.find('_'), std::string::npos) << name;
    }
}

TEST(TNsnv, UnplacedPieceWritesNothing) {
    // Other algorithms of a run may walk the unplaced reads: TNsnv opens no
    // piece file there and hands no result over.
    InProcess run;
    std::unique_ptr<TNsnv> algo = run.make(track_args(run.dir));
    algo->setup();
    std::unique_ptr<Algo::Engine> engine = algo->create_engine(&run.ctx, 0);
    // The unplaced reads have no contig, so the pointer is null and process_no_coor takes the
    // place of advance_to.
    run.ctx.piece.contig = "NO_COOR";
    run.ctx.contig = nullptr;
    // Gives this piece a suffix that the search for "_7" below can recognise.
    run.ctx.piece.number = 7;
    engine->begin();
    engine->process_no_coor();
    // A null result leaves nothing to merge, and close further down has to cope with a run in
    // which no piece was merged.
    EXPECT_EQ(engine->finish_piece(), nullptr);
    for (const std::string& name : folder_entries(run.dir.path()))
        EXPECT_EQ(name.find("_7"), std::string::npos) << name;
    algo->close();
}

TEST(TNsnv, UnreadableReferenceEndsTheStep) {
    // A reference that stops answering mid-run (here: its file cut short
    // after the index was checked) leaves no window to judge: the step
    // fails naming the place, and the run with it.
    InProcess run;
    // Works on a private copy, since the test cuts the file short and other tests read the
    // original. The index is copied next to it under the name the reference expects.
    const std::string copy = run.dir.file("ref.fa");
    std::filesystem::copy_file(test_data("ref_slice.fa"), copy);
    std::filesystem::copy_file(test_data("ref_slice.fa.fai"), copy + ".fai");
    FastaReference reference(copy.c_str());
    // Replaces the reference of the fixture. The local object is declared before the algorithm and
    // the engine, so it is destroyed after them.
    run.ctx.ref = &reference;
    std::vector<std::string> args = track_args(run.dir);
    args.insert(args.begin(), "--out_all_locus");  // a step without reads still reads the reference
    std::unique_ptr<TNsnv> algo = run.make(args);
    algo->setup();
    std::unique_ptr<Algo::Engine> engine = algo->create_engine(&run.ctx, 0);
    Contig contig{"chr20", 0, 15000};
    run.ctx.contig = &contig;
    run.ctx.piece.contig = "chr20";
    run.ctx.piece.start = 2000;
    run.ctx.piece.end = 3000;
    run.ctx.piece.number = 0;
    engine->begin();
    // Cut after construction, setup and begin, which still see the whole file, so the failure
    // falls in advance_to.
    std::filesystem::resize_file(copy, 10);
    try {
        engine->advance_to(2000, 3000);
        // Without this line a step that doesn't throw would let the test pass.
        ADD_FAILURE() << "the step went on without its reference";
    } catch (const std::runtime_error& e) {
        // The place named is the window that was read, not the step: 350 bases more on either side
        // of 2000 to 3000. The 0-based start 1650 is printed 1-based as 1651, and the end is 3350.
        EXPECT_EQ(std::string(e.what()), "TNsnv: cannot read the reference at chr20:1651-3350");
    }
    // Ends the failed run with discard instead of close, as no piece was finished or merged.
    algo->discard();
}
