// The damaged and unusual inputs of the callers' damage survey, each a row
// run through the binary: the status, a message that names the fault (and
// the file), every input left byte for byte as it was (an output named like
// an input is refused, not written or removed), and no output left by a
// failed run that could pass for complete. The runs use small pieces and
// several threads, so that a fault meets more than one Walker. In the
// sanitizer build's pass the same rows also show that none of them draws a
// sanitizer report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "readdata/BamFiles.h"
#include "support/TestSupport.h"

namespace {
namespace fs = std::filesystem;

void run_peer(const std::string& tool, const std::vector<std::string>& args) {
    const ProcessResult r = run_process(find_program(tool), args);
    if (r.status != 0) throw std::runtime_error(tool + " failed: " + r.err);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + from + " in the fixture");
    return text.replace(at, from.size(), to);
}

// Every input of the rows, made once in one folder.
struct SurveyInputs {
    TempDir dir;

    std::string path(const std::string& name) const { return dir.file(name); }

    // A gVCF text to be bgzipped as name when a row needs it, indexed by
    // tabix unless index_of names the file whose .tbi it gets instead.
    struct Gvcf {
        std::string text, index_of;
    };
    std::map<std::string, Gvcf> gvcfs;

    void gvcf(const std::string& name, const std::string& text, const std::string& index_of = "") {
        gvcfs[name] = {text, index_of};
    }

    void make_gvcf(const std::string& name, const std::string& text, const std::string& index_of) {
        if (!index_of.empty()) need(index_of + ".gz.tbi");
        write_file(path(name), text);
        run_peer("bgzip", {"-f", path(name)});
        if (index_of.empty())
            run_peer("tabix", {"-f", "-p", "vcf", path(name + ".gz")});
        else
            fs::copy_file(path(index_of + ".gz.tbi"), path(name + ".gz.tbi"));
    }

    SurveyInputs() {
        const std::string a = read_file(test_data("ridororid_A.g.vcf"));
        for (const char* name : {"ridororid_ref.fa", "ridororid_ref.fa.fai", "ref_slice.fa", "ref_slice.fa.fai",
                                 "caller_sample.bam", "caller_sample.bam.bai", "caller_known.vcf.gz",
                                 "caller_known.vcf.gz.tbi", "recal_part.bin", "dedup_partial_metrics.txt"})
            fs::copy_file(test_data(name), path(name));
        gvcf("A.g.vcf", a);
        gvcf("B.g.vcf", read_file(test_data("ridororid_B.g.vcf")));
        gvcf("dupA.g.vcf", read_file(test_data("ridororid_dup.g.vcf")));
        const std::string columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
        gvcf("nochrom.g.vcf", replaced(a, columns + "\tsA\n", ""));
        gvcf("formatonly.g.vcf", replaced(a, columns + "\tsA\n", columns + "\n"));
        gvcf("twonames.g.vcf", replaced(a, columns + "\tsA\n", columns + "\tsA\tsX\n"));
        std::string empty_name = replaced(a, columns + "\tsA\n", columns + "\t\tsA\n");
        for (size_t at = empty_name.find("\n" + std::string("c")); at != std::string::npos;
             at = empty_name.find("\nc", at + 1)) {
            const size_t end = empty_name.find('\n', at + 1);
            const size_t tab = empty_name.rfind('\t', end);
            empty_name.insert(end, empty_name.substr(tab, end - tab));
        }
        gvcf("emptyname.g.vcf", empty_name);
        gvcf("negpl.g.vcf", replaced(a, "600,0,600,700,700,1400", "-600,-1,-600,-700,-700,-1400"));
        gvcf("endabc.g.vcf", replaced(a, "END=100\t", "END=abc\t"));
        gvcf("endbefore.g.vcf", replaced(a, "END=199\t", "END=100\t"));
        // The file cut inside the END value of a line: 1000 becomes 1.
        gvcf("cut.g.vcf", a.substr(0, a.find("END=1000") + 5));
        // The first data line gone, an old index kept; another file's index;
        // two records traded, the index of the sorted file kept.
        const size_t first = a.find("\nc1\t") + 1;
        gvcf("stale.g.vcf", a.substr(0, first) + a.substr(a.find('\n', first) + 1), "A.g.vcf");
        gvcf("othertbi.g.vcf", a, "B.g.vcf");
        const size_t second = a.find('\n', first) + 1, third = a.find('\n', second) + 1;
        const size_t fourth = a.find('\n', third) + 1;
        const std::string traded = a.substr(0, second) + a.substr(third, fourth - third) +
                                   a.substr(second, third - second) + a.substr(fourth);
        gvcf("unsorted.g.vcf", traded, "A.g.vcf");
    }

    // Made when a row first names them: runs of korvinta and samtools.
    void need(const std::string& name) {
        if (fs::exists(path(name))) return;
        const size_t gz = name.find(".g.vcf.gz");
        auto pending = gz == std::string::npos ? gvcfs.end() : gvcfs.find(name.substr(0, gz + 6));
        if (pending != gvcfs.end()) make_gvcf(pending->first, pending->second.text, pending->second.index_of);
        else if (name.rfind("p1.g.vcf.gz", 0) == 0 || name.rfind("p2.g.vcf.gz", 0) == 0) make_partial_gvcfs();
        else if (name.rfind("p1.g.vcf.bgz", 0) == 0) make_partial_named_bgz();
        else if (name == "d1.part" || name == "d2.part" || name == "d1link.part") make_parts();
        else if (name == "negative.table") make_negative_table();
        else if (name == "phantom.part") make_phantom_part();
        else if (name == "maxint.part")
            fs::copy_file(test_data("fuzz/recal_part/min_interesting_quality_2147483647"), path("maxint.part"));
        else if (name == "known17.vcf.gz") make_renamed_known_sites();
        else if (name.rfind("known_", 0) == 0) make_known_sites_with_old_indexes();
        else if (name == "norg.bam") make_reads_without_groups();
        else if (name == "inside.bam") make_damaged_index();
    }

    void make_renamed_known_sites() {
        // Known sites whose contigs are named 17 and 20.
        std::string known = output_of("bgzip", {"-dc", test_data("caller_known.vcf.gz")});
        for (const char* contig : {"chr17", "chr20"}) {
            for (size_t at = known.find(contig); at != std::string::npos; at = known.find(contig, at))
                known.erase(at, 3);
        }
        write_file(path("known17.vcf"), known);
        run_peer("bgzip", {"-f", path("known17.vcf")});
        run_peer("tabix", {"-f", "-p", "vcf", path("known17.vcf.gz")});
    }

    // Known sites kept with an index that is not theirs: the first record
    // gone (stale), every second record gone (the index of the whole file),
    // the second and third records traded; and the file grown by its last
    // three records as a further bgzip member, as `bgzip -c >>` appends,
    // with the index made before (grown).
    void make_known_sites_with_old_indexes() {
        const std::string known = output_of("bgzip", {"-dc", test_data("caller_known.vcf.gz")});
        const size_t first = known.find("\nchr17\t") + 1;
        std::vector<std::string> records;
        for (size_t at = first; at < known.size(); at = known.find('\n', at) + 1)
            records.push_back(known.substr(at, known.find('\n', at) + 1 - at));
        std::string stale = known.substr(0, first), halved = stale, traded = stale;
        for (size_t i = 0; i < records.size(); ++i) {
            if (i > 0) stale += records[i];
            if (i % 2 == 1) halved += records[i];
            traded += records[i == 1 ? 2 : i == 2 ? 1 : i];
        }
        for (const auto& [name, text] : {std::pair<std::string, std::string>{"known_stale.vcf", stale},
                                         {"known_halved.vcf", halved}, {"known_traded.vcf", traded}}) {
            write_file(path(name), text);
            run_peer("bgzip", {"-f", path(name)});
            fs::copy_file(path("caller_known.vcf.gz.tbi"), path(name + ".gz.tbi"));
        }
        std::string before = known.substr(0, first), added;
        for (size_t i = 0; i < records.size(); ++i) (i + 3 < records.size() ? before : added) += records[i];
        write_file(path("known_grown.vcf"), before);
        run_peer("bgzip", {"-f", path("known_grown.vcf")});
        run_peer("tabix", {"-f", "-p", "vcf", path("known_grown.vcf.gz")});
        const std::string firstMember = read_file(path("known_grown.vcf.gz"));
        write_file(path("known_added.vcf"), added);
        run_peer("bgzip", {"-f", path("known_added.vcf")});
        write_file(path("known_grown.vcf.gz"), firstMember + read_file(path("known_added.vcf.gz")));
        fs::remove(path("known_added.vcf.gz"));
        // The file as a writer killed after the first blocks leaves it (no
        // end-of-file block, the last three records never written), indexed
        // again.
        write_file(path("known_cut.vcf.gz"), firstMember.substr(0, firstMember.size() - 28));
        run_peer("tabix", {"-f", "-p", "vcf", path("known_cut.vcf.gz")});
    }

    void make_reads_without_groups() {
        std::string sam = samtools({"view", "-h", path("caller_sample.bam")});
        for (size_t at = sam.find("\tRG:Z:"); at != std::string::npos; at = sam.find("\tRG:Z:", at))
            sam.erase(at, sam.find_first_of("\t\n", at + 1) - at);
        write_file(path("norg.sam"), sam);
        samtools({"view", "-b", "-o", path("norg.bam"), path("norg.sam")});
        samtools({"index", path("norg.bam")});
        fs::remove(path("norg.sam"));
    }

    static std::string output_of(const std::string& tool, const std::vector<std::string>& args) {
        const ProcessResult r = run_process(find_program(tool), args);
        if (r.status != 0) throw std::runtime_error(tool + " failed: " + r.err);
        return r.out;
    }

    void korvinta(const std::vector<std::string>& args) const {
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        if (r.status != 0) throw std::runtime_error("korvinta failed making a fixture: " + r.err);
    }

    void make_partial_gvcfs() {
        const std::string ref = path("ref_slice.fa"), bam = path("caller_sample.bam");
        korvinta({"-r", ref, "-i", bam, "--shard", "chr17:1-7000", "--algo", "Rozazazedu", "--emit_mode", "gvcf",
                  path("p1.g.vcf.gz")});
        korvinta({"-r", ref, "-i", bam, "--shard", "chr17:7001-,chr20", "--algo", "Rozazazedu", "--emit_mode", "gvcf",
                  path("p2.g.vcf.gz")});
    }

    // The first partial file and its index under a name that is not ".gz".
    void make_partial_named_bgz() {
        need("p1.g.vcf.gz");
        fs::copy_file(path("p1.g.vcf.gz"), path("p1.g.vcf.bgz"));
        fs::copy_file(path("p1.g.vcf.gz.tbi"), path("p1.g.vcf.bgz.tbi"));
    }

    void make_parts() {
        const std::string ref = path("ref_slice.fa"), bam = path("caller_sample.bam");
        korvinta({"-r", ref, "-i", bam, "--shard", "chr17", "--algo", "DeduZoz", "-k", path("caller_known.vcf.gz"),
                  path("d1.part")});
        korvinta({"-r", ref, "-i", bam, "--shard", "chr20", "--algo", "DeduZoz", "-k", path("caller_known.vcf.gz"),
                  path("d2.part")});
        fs::create_hard_link(path("d1.part"), path("d1link.part"));
    }

    void make_negative_table() {
        const std::string ref = path("ref_slice.fa"), bam = path("caller_sample.bam");
        korvinta({"-r", ref, "-i", bam, "--algo", "DeduZoz", "-k", path("caller_known.vcf.gz"), path("recal.table")});
        const std::string table = read_file(path("recal.table"));
        // The quality of the second table's first row becomes -1.
        const size_t row = table.find('\n', table.find('\n', table.find(":RecalTable1:")) + 1) + 1;
        const size_t quality = table.find('\t', row) + 1;
        write_file(path("negative.table"),
                   table.substr(0, quality) + "-1" + table.substr(table.find('\t', quality)));
    }

    void make_phantom_part() {
        // One cell of a part grows by 2^30 observations: the first quality
        // cell that has any (cells start after the first group's name).
        std::string part = read_file(path("recal_part.bin"));
        const size_t name_at = 151;
        const size_t cells = name_at + 4 + load_le<uint32_t>(part.data() + name_at);
        size_t cell = 1;
        while (load_le<uint64_t>(part.data() + cells + 32 * cell + 16) == 0) ++cell;
        const uint64_t grown = load_le<uint64_t>(part.data() + cells + 32 * cell + 16) + (uint64_t(1) << 30);
        store_le<uint64_t>(part.data() + cells + 32 * cell + 16, grown);
        write_file(path("phantom.part"), part);
    }

    // The example's reads with an index whose chunk of bin 4682 starts one
    // byte into a BGZF block.
    void make_damaged_index() {
        const std::string examples = std::string(KORVINTA_TEST_DATA) + "/../../examples/";
        fs::copy_file(examples + "sample_chr17.bam", path("inside.bam"));
        std::string bai = read_file(examples + "sample_chr17.bam.bai");
        size_t at = 8;
        const uint32_t bins = load_le<uint32_t>(bai.data() + at);
        at += 4;
        for (uint32_t i = 0; i < bins; ++i) {
            const uint32_t bin = load_le<uint32_t>(bai.data() + at), chunks = load_le<uint32_t>(bai.data() + at + 4);
            if (bin == 4682) {
                const uint64_t begin = load_le<uint64_t>(bai.data() + at + 8);
                store_le<uint64_t>(bai.data() + at + 8, begin + (uint64_t(1) << 16));
                break;
            }
            at += 8 + 16 * size_t(chunks);
        }
        write_file(path("inside.bam.bai"), bai);
    }
};

SurveyInputs& survey_inputs() {
    static SurveyInputs made;
    return made;
}

// Whether the file holds these bytes, read a block at a time: the parts of
// DeduZoz among the inputs are tens of megabytes each, and a whole second
// copy of every input per row cost the survey more than its runs did.
bool holds(const std::string& path, const std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    static std::vector<char> block(size_t(1) << 20);
    size_t at = 0;
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        const size_t got = size_t(in.gcount());
        if (got > bytes.size() - at || std::memcmp(block.data(), bytes.data() + at, got) != 0) return false;
        at += got;
    }
    return at == bytes.size();
}

// Every file of the inputs' folder and its bytes, as the last row left them:
// a row's check finds each file as its own run found it, so only the inputs
// made since, and those that changed, are read into it again.
std::map<std::string, std::string>& kept_inputs() {
    static std::map<std::string, std::string> files;
    return files;
}

const std::map<std::string, std::string>& snapshot() {
    std::map<std::string, std::string>& files = kept_inputs();
    const std::vector<std::string> names = folder_entries(survey_inputs().dir.path());
    for (auto file = files.begin(); file != files.end();)
        file = std::binary_search(names.begin(), names.end(), file->first) ? std::next(file) : files.erase(file);
    for (const std::string& name : names)
        if (!files.count(name)) files[name] = read_file(survey_inputs().path(name));
    return files;
}

struct FaultRow {
    const char* name;
    // "@x" is input x, "%x" output x in the row's own folder, "@DEVICE" a
    // device node there.
    std::vector<std::string> args;
    int status;
    std::string message;  // with "@x" for input x; in the last line when last
    bool last = false;
    int runs = 1;
};

std::ostream& operator<<(std::ostream& out, const FaultRow& row) { return out << row.name; }

std::string expand(const std::string& text, const TempDir& out) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        const char mark = text[i];
        if ((mark != '@' && mark != '%') || i + 1 >= text.size() || text[i + 1] == ' ') {
            result += mark;
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && text[end] != ' ' && text[end] != ':' && text[end] != '\n' && text[end] != ',')
            ++end;
        const std::string name = text.substr(i + 1, end - i - 1);
        if (mark == '@' && name != "DEVICE") survey_inputs().need(name);
        result += mark == '@' ? (name == "DEVICE" ? out.file("device") : survey_inputs().path(name)) : out.file(name);
        i = end - 1;
    }
    return result;
}

class CallerInputFaultsPeer : public testing::TestWithParam<FaultRow> {};

TEST_P(CallerInputFaultsPeer, StatusMessageInputsKeptNothingHalfWritten) {
    const FaultRow& row = GetParam();
    {
        TempDir made;  // every input the row names is made before the snapshot
        for (const std::string& arg : row.args) expand(arg, made);
    }
    const size_t before = snapshot().size();
    for (int run = 0; run < row.runs; ++run) {
        TempDir out;
        std::vector<std::string> args;
        for (const std::string& arg : row.args) args.push_back(expand(arg, out));
        if (std::find(row.args.begin(), row.args.end(), "@DEVICE") != row.args.end() &&
            full_device(out, "device").empty())
            GTEST_SKIP() << "no device nodes can be made here";
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
        const std::string message = expand(row.message, out);
        EXPECT_NE(r.err.find(message), std::string::npos) << "wanted: " << message << "\n" << r.err;
        if (row.last) {
            // The run's own failure is its last word, whatever other threads
            // met on their way out.
            const size_t end = r.err.find_last_not_of('\n');
            const std::string last_line = r.err.substr(r.err.rfind('\n', end) + 1);
            EXPECT_NE(last_line.find(message), std::string::npos) << r.err;
        }
        // A failed run leaves no output; a complete one has its outputs.
        std::vector<std::string> left = folder_entries(out.path());
        left.erase(std::remove(left.begin(), left.end(), "device"), left.end());
        if (row.status != 0)
            EXPECT_TRUE(left.empty()) << "left: " << testing::PrintToString(left);
        else
            EXPECT_FALSE(left.empty());
    }
    const std::vector<std::string> after = folder_entries(survey_inputs().dir.path());
    EXPECT_EQ(after.size(), before);
    for (auto& [name, bytes] : kept_inputs()) {
        const bool found = std::binary_search(after.begin(), after.end(), name);
        if (found && holds(survey_inputs().path(name), bytes)) continue;
        ADD_FAILURE() << "input " << name << " changed";
        // The next row starts from what this one left.
        if (found) bytes = read_file(survey_inputs().path(name));
    }
}

const std::vector<std::string> JOINT = {"-r", "@ridororid_ref.fa", "-t", "3", "--shard_param", "300/100", "--algo",
                                        "RIDOrorid"};

std::vector<std::string> joint(const std::vector<std::string>& inputs, const std::string& out = "%j.vcf.gz") {
    std::vector<std::string> args = JOINT;
    for (const std::string& input : inputs) args.insert(args.end(), {"-v", input});
    args.push_back(out);
    return args;
}

std::vector<std::string> reads(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args = {"-r", "@ref_slice.fa", "-i", "@caller_sample.bam", "-t", "3",
                                     "--shard_param", "7919/1000"};
    args.insert(args.end(), driver.begin(), driver.end());
    args.push_back("--algo");
    args.insert(args.end(), group.begin(), group.end());
    return args;
}

const FaultRow fault_rows[] = {
    // Part files of DeduZoz.
    {"part_with_a_huge_quality_floor", {"--algo", "DeduZoz", "--merge", "%t.table", "@maxint.part"}, 1,
     "Error: invalid part file @maxint.part: minInterestingQuality 2147483647"},
    {"part_with_a_phantom_cell", {"--algo", "DeduZoz", "--merge", "%t.table", "@recal_part.bin", "@phantom.part"}, 1,
     "Error: invalid part file @phantom.part: read group "},
    {"part_given_twice", {"--algo", "DeduZoz", "--merge", "%t.table", "@d1.part", "@d2.part", "@d1.part"}, 1,
     "Error: part file @d1.part is given twice"},
    {"part_given_under_two_names", {"--algo", "DeduZoz", "--merge", "%t.table", "@d1.part", "@d1link.part"}, 1,
     "Error: part file @d1link.part is the same file as part file @d1.part"},
    {"part_as_the_merge_output", {"--algo", "DeduZoz", "--merge", "@d2.part", "@d1.part", "@d2.part"}, 1,
     "Cannot write @d2.part: it is the input file @d2.part"},
    // Every merge's parts and their indexes are inputs.
    {"partial_file_index_as_the_merge_output",
     {"--algo", "Rozazazedu", "--merge", "@p1.g.vcf.gz.tbi", "@p1.g.vcf.gz", "@p2.g.vcf.gz"}, 1,
     "Cannot write @p1.g.vcf.gz.tbi: it is the input file @p1.g.vcf.gz.tbi"},
    {"joint_input_index_as_the_output", joint({"@A.g.vcf.gz", "@B.g.vcf.gz"}, "@B.g.vcf.gz.tbi"), 1,
     "Cannot write @B.g.vcf.gz.tbi: it is the input file @B.g.vcf.gz.tbi"},
    {"dedup_partial_metrics_as_the_merge_output",
     {"--algo", "Dedup", "--merge", "@dedup_partial_metrics.txt", "@dedup_partial_metrics.txt"}, 1,
     "Cannot write @dedup_partial_metrics.txt: it is the input file @dedup_partial_metrics.txt"},
    {"compressed_parts_into_a_plain_output",
     {"--algo", "Rozazazedu", "--merge", "%m.g.vcf", "@p1.g.vcf.gz", "@p2.g.vcf.gz"}, 1,
     "Rozazazedu: cannot merge the compressed partial file @p1.g.vcf.gz into the plain output %m.g.vcf"},
    // A part is what its bytes are, whatever its name.
    {"compressed_part_named_bgz_into_a_compressed_output",
     {"--algo", "Rozazazedu", "--merge", "%m.g.vcf.gz", "@p1.g.vcf.bgz", "@p2.g.vcf.gz"}, 0, ""},
    {"compressed_parts_into_a_device", {"--algo", "Rozazazedu", "--merge", "@DEVICE", "@p1.g.vcf.gz", "@p2.g.vcf.gz"},
     1, "Rozazazedu: cannot merge the compressed partial file @p1.g.vcf.gz into the plain output @DEVICE"},
    // gVCF headers and records of joint genotyping.
    {"gvcf_without_a_column_line", joint({"@A.g.vcf.gz", "@nochrom.g.vcf.gz"}), 1,
     "RIDOrorid: Input file @nochrom.g.vcf.gz has no #CHROM line"},
    {"gvcf_with_an_empty_sample_name", joint({"@A.g.vcf.gz", "@emptyname.g.vcf.gz"}), 1,
     "RIDOrorid: Input file @emptyname.g.vcf.gz has an empty sample name in its #CHROM line"},
    {"gvcf_columns_ending_at_format", joint({"@B.g.vcf.gz", "@formatonly.g.vcf.gz"}), 1,
     "RIDOrorid: Input file @formatonly.g.vcf.gz has no sample in its #CHROM line"},
    {"gvcf_header_naming_two_samples_records_one", joint({"@B.g.vcf.gz", "@twonames.g.vcf.gz"}), 0,
     "RIDOrorid: Warning: records of @twonames.g.vcf.gz whose sample columns are not the 2 its header names, first "
     "at c1:"},
    {"gvcf_with_every_pl_negative", joint({"@B.g.vcf.gz", "@negpl.g.vcf.gz"}), 0,
     "RIDOrorid: Warning: sample values of @negpl.g.vcf.gz that do not fit their record's alleles, first at c1:101;"},
    {"two_inputs_of_one_sample", joint({"@A.g.vcf.gz", "@dupA.g.vcf.gz"}), 0,
     "RIDOrorid: Warning: sample sA of @dupA.g.vcf.gz is in an earlier input too"},
    {"gvcf_block_ending_at_no_number", joint({"@B.g.vcf.gz", "@endabc.g.vcf.gz"}), 255,
     "Corrupted vcf file @endabc.g.vcf.gz: the record at c1:1 has an END that is no position"},
    {"gvcf_block_ending_before_it_starts", joint({"@B.g.vcf.gz", "@endbefore.g.vcf.gz"}), 255,
     "Corrupted vcf file @endbefore.g.vcf.gz: the record at c1:103 has an END before its POS"},
    {"gvcf_last_line_cut", joint({"@B.g.vcf.gz", "@cut.g.vcf.gz"}), 255,
     "Corrupted vcf file @cut.g.vcf.gz: the record at c1:904 has an END before its POS"},
    {"gvcf_with_a_stale_index", joint({"@B.g.vcf.gz", "@stale.g.vcf.gz"}), 1,
     "Index @stale.g.vcf.gz.tbi does not fit @stale.g.vcf.gz: "},
    {"gvcf_with_another_files_index", joint({"@B.g.vcf.gz", "@othertbi.g.vcf.gz"}), 1,
     "Index @othertbi.g.vcf.gz.tbi does not fit @othertbi.g.vcf.gz: "},
    {"unsorted_gvcf_with_its_old_index", joint({"@B.g.vcf.gz", "@unsorted.g.vcf.gz"}), 1,
     "Index @unsorted.g.vcf.gz.tbi does not fit @unsorted.g.vcf.gz: it ends the records where no block of the file "
     "is"},
    // Known sites and the reads' runs.
    {"known_sites_of_other_contig_names", reads({}, {"DeduZoz", "-k", "@known17.vcf.gz", "%t.table"}), 0,
     "Warning: none of the contigs of the vcf file @known17.vcf.gz (17, 20) is in the reference"},
    {"dbsnp_of_other_contig_names", reads({}, {"Genotyper", "--dbsnp", "@known17.vcf.gz", "%g.vcf.gz"}), 0,
     "Warning: none of the contigs of the vcf file @known17.vcf.gz (17, 20) is in the reference"},
    {"known_sites_with_a_stale_index", reads({}, {"DeduZoz", "-k", "@known_stale.vcf.gz", "%t.table"}), 1,
     "Index @known_stale.vcf.gz.tbi does not fit @known_stale.vcf.gz: "},
    {"dbsnp_with_another_files_index", reads({}, {"Genotyper", "--dbsnp", "@known_halved.vcf.gz", "%g.vcf.gz"}), 1,
     "Index @known_halved.vcf.gz.tbi does not fit @known_halved.vcf.gz: "},
    {"known_sites_grown_after_indexing", reads({}, {"DeduZoz", "-k", "@known_grown.vcf.gz", "%t.table"}), 1,
     "Index @known_grown.vcf.gz.tbi does not fit @known_grown.vcf.gz: the file holds records after the last one it "
     "indexes"},
    {"known_sites_cut_at_a_block_border", reads({}, {"DeduZoz", "-k", "@known_cut.vcf.gz", "%t.table"}), 1,
     "Truncated vcf file @known_cut.vcf.gz: no end-of-file block"},
    {"unsorted_known_sites_with_their_old_index",
     reads({}, {"DeduZoz", "-k", "@known_traded.vcf.gz", "%t.table"}), 1,
     "Index @known_traded.vcf.gz.tbi does not fit @known_traded.vcf.gz: it ends the records where no block of the "
     "file is"},
    {"table_with_a_negative_quality", reads({"-q", "@negative.table"}, {"ReadWriter", "%r.bam"}), 0,
     "Warning: skip this negative score -1 in this line: "},
    {"shard_of_an_unknown_contig", reads({"--shard", "chr99:1-1000"}, {"ReadWriter", "%r.bam"}), 1,
     "Unknown contig chr99 in --shard chr99:1-1000\n"},
    {"shard_past_the_contig_end", reads({"--shard", "chr17:20000-21000"}, {"Genotyper", "%g.vcf.gz"}), 1,
     "--shard chr17:20000-21000 lies past the end of chr17 (15000 bases)\n"},
    {"index_chunk_inside_a_block",
     {"-r", KORVINTA_TEST_DATA "/../../examples/ref.fa", "-i", "@inside.bam", "-t", "4", "--shard_param", "16384",
      "--algo", "ReadWriter", "%r.bam"},
     255, "Failed to read from @inside.bam: chunk offset inside a block: no block starts at offset "},
    {"reads_without_read_groups",
     {"-r", "@ref_slice.fa", "-i", "@norg.bam", "-t", "4", "--shard_param", "2000/1000", "--algo", "Rozazazedu",
      "%r.vcf.gz"},
     255, " from @norg.bam) has no readgroup", true, 5},
};

INSTANTIATE_TEST_SUITE_P(Survey, CallerInputFaultsPeer, testing::ValuesIn(fault_rows),
                         [](const testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });
}  // namespace
