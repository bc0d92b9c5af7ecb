// No output of a run may destroy what the run reads, a device named as an
// output stays a device, and a failed run leaves nothing that passes for a
// complete output. Through the real binary, on one folder holding every
// input of every algorithm.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "support/BuildTreeCache.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {
const std::string examples = std::string(KORVINTA_TEST_DATA) + "/../../examples";

ProcessResult korvinta(const std::vector<std::string>& args) { return run_process(KORVINTA_BINARY, args); }

// Every regular file of a folder tree by its path relative to the folder,
// with its bytes; links and devices by what they are.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        const fs::file_status status = fs::symlink_status(entry.path());
        if (fs::is_symlink(status))
            files[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (fs::is_regular_file(status))
            files[name] = read_file(entry.path().string());
        else
            files[name] = fs::is_directory(status) ? "folder" : "special";
    }
    return files;
}

// The inputs of every algorithm, made once: the reference and reads of the
// duplicate-marking fixture, the reads again as CRAM, the score file, an
// interval file, a target list, a gene list and the partial metrics of a
// sharded marking run. links/ holds a link to each, sub/ is a folder to
// spell a path through "..".
class Inputs {
public:
    Inputs() {
        // The same files for every test (each in a process of its own in
        // the plain build): made once per build, each test working on its
        // own copy, which no other test's runs reach.
        const std::vector<std::string> sources = {KORVINTA_BINARY, examples + "/ref.fa", examples + "/ref.fa.fai",
                                                  test_data("dedup.bam"), test_data("dedup.bam.bai")};
        const std::string cached = build_tree_cache("output-safety-inputs", sources, make);
        for (const auto& entry : fs::directory_iterator(cached))
            fs::copy_file(entry.path(), file(entry.path().filename().string()));
        fs::create_directory(file("links"));
        fs::create_directory(file("sub"));
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.is_regular_file()) fs::create_symlink(entry.path(), file("links/" + entry.path().filename().string()));
        before = snapshot(dir.path());
    }

    std::string file(const std::string& name) const { return dir.file(name); }

    // Removes the outputs of a run that was to complete.
    void remove_new_files() const {
        for (const auto& [name, bytes] : snapshot(dir.path()))
            if (!before.count(name)) fs::remove(file(name));
    }

    // What changed since the inputs were made: "" when nothing did.
    std::string changes() const {
        const auto now = snapshot(dir.path());
        std::string text;
        for (const auto& [name, bytes] : now) {
            auto was = before.find(name);
            if (was == before.end()) text += "new " + name + "; ";
            else if (was->second != bytes) text += "changed " + name + "; ";
        }
        for (const auto& [name, bytes] : before)
            if (!now.count(name)) text += "gone " + name + "; ";
        return text;
    }

private:
    static void make(const std::string& folder) {
        auto file = [&](const std::string& name) { return folder + "/" + name; };
        fs::copy_file(examples + "/ref.fa", file("ref.fa"));
        fs::copy_file(examples + "/ref.fa.fai", file("ref.fa.fai"));
        fs::copy_file(test_data("dedup.bam"), file("in.bam"));
        fs::copy_file(test_data("dedup.bam.bai"), file("in.bam.bai"));
        write_file(file("t.bed"), "chr17\t1000\t60000\nchr20\t0\t50000\n");
        write_file(file("targets.interval_list"),
                   "@HD\tVN:1.6\n@SQ\tSN:chr17\tLN:81188\n@SQ\tSN:chr20\tLN:700000\nchr17\t2000\t9000\t+\tt1\n");
        // The gene list again under names that outputs of other algorithms
        // make: an index, the index a VCF index replaces, parts, a table.
        for (const char* name : {"genes.txt", "g.bai", "z.vcf.gz.idx", "c_3", "v_tmp_7_0", "c.sample_summary"})
            write_file(file(name), "0\tNM_1\tchr17\t+\t1000\t9000\t1000\t9000\t1\t1000,\t9000,\t0\tG1\tcmpl\tcmpl\t0,\n");
        const std::vector<std::string> run = {"-r", file("ref.fa"), "-i", file("in.bam")};
        made(run, {"ReadWriter", file("in.cram")});
        made(run, {"ZuvirAdadodevu", file("score.vcf.gz")});
        std::vector<std::string> sharded = run;
        sharded.insert(sharded.end(), {"--shard", "chr17"});
        made(sharded, {"Dedup", "--score_info", file("score.vcf.gz"), "--metrics", file("part.txt"), file("p.bam")});
        fs::remove(file("p.bam"));
        fs::remove(file("p.bam.bai"));
    }

    static void made(std::vector<std::string> args, const std::vector<std::string>& group) {
        args.push_back("--algo");
        args.insert(args.end(), group.begin(), group.end());
        const ProcessResult r = korvinta(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    TempDir dir;
    std::map<std::string, std::string> before;
};

// One group of an algorithm with one file slot: "@" stands for the path
// under test. inputs: the files the run reads, each of which the slot is
// set to in turn.
struct SlotCase {
    const char* label;
    std::vector<std::string> driver;  // names of the inputs folder, for -r, -i, --interval
    std::vector<std::string> group;
    std::vector<std::string> inputs;
};

const std::vector<std::string> bam_run = {"-r", "ref.fa", "-i", "in.bam", "--interval", "t.bed"};
const std::vector<std::string> bam_run_inputs = {"ref.fa", "ref.fa.fai", "in.bam", "in.bam.bai", "t.bed"};

std::vector<std::string> with(std::vector<std::string> list, const std::vector<std::string>& more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

const std::vector<SlotCase> slot_cases = {
    {"ReadWriter BAM", bam_run, {"ReadWriter", "@"}, bam_run_inputs},
    {"ReadWriter CRAM", bam_run, {"ReadWriter", "--output_format", "cram", "@"}, bam_run_inputs},
    {"ReadWriter from CRAM", {"-r", "ref.fa", "-i", "in.cram"}, {"ReadWriter", "--output_format", "cram", "@"},
     {"in.cram", "in.cram.crai", "ref.fa", "ref.fa.fai"}},
    {"ZuvirAdadodevu", {"-r", "ref.fa", "-i", "in.bam"}, {"ZuvirAdadodevu", "@"},
     {"ref.fa", "ref.fa.fai", "in.bam", "in.bam.bai"}},
    {"Dedup output", bam_run, {"Dedup", "--score_info", "score.vcf.gz", "@"},
     with(bam_run_inputs, {"score.vcf.gz", "score.vcf.gz.tbi"})},
    {"Dedup CRAM output", bam_run, {"Dedup", "--score_info", "score.vcf.gz", "--output_format", "cram", "@"},
     with(bam_run_inputs, {"score.vcf.gz", "score.vcf.gz.tbi"})},
    {"Dedup metrics", bam_run, {"Dedup", "--score_info", "score.vcf.gz", "--metrics", "@", "out.bam"},
     with(bam_run_inputs, {"score.vcf.gz", "score.vcf.gz.tbi"})},
    {"Dedup merge", {}, {"Dedup", "--merge", "@", "part.txt"}, {"part.txt"}},
    {"AlignmentStat", bam_run, {"AlignmentStat", "@"}, bam_run_inputs},
    {"MeanQualityByCycle", bam_run, {"MeanQualityByCycle", "@"}, bam_run_inputs},
    {"QualDistribution", bam_run, {"QualDistribution", "@"}, bam_run_inputs},
    {"InsertSizeMetricAlgo", bam_run, {"InsertSizeMetricAlgo", "@"}, bam_run_inputs},
    {"GCBias output", bam_run, {"GCBias", "--summary", "summary.txt", "@"}, bam_run_inputs},
    {"GCBias summary", bam_run, {"GCBias", "--summary", "@", "gc.txt"}, bam_run_inputs},
    {"HsMetricAlgo", bam_run, {"HsMetricAlgo", "--targets_list", "targets.interval_list", "@"},
     with(bam_run_inputs, {"targets.interval_list"})},
    {"CoverageMetrics", bam_run, {"CoverageMetrics", "--gene_list", "genes.txt", "@"},
     with(bam_run_inputs, {"genes.txt"})},
};

// The run's arguments: "@" is the slot; options and their words ("cram")
// stay; every other word names a file of the inputs folder.
std::vector<std::string> run_arguments(const Inputs& in, const SlotCase& c, const std::string& slot) {
    auto word = [&](const std::string& w) { return w == "@" ? slot : w[0] == '-' || w == "cram" ? w : in.file(w); };
    std::vector<std::string> args;
    for (const std::string& w : c.driver) args.push_back(word(w));
    args.push_back("--algo");
    args.push_back(c.group[0]);
    for (size_t i = 1; i < c.group.size(); ++i) args.push_back(word(c.group[i]));
    return args;
}
}  // namespace

// Every file slot of every algorithm, set to every input of its run, and to
// one input through a link and another through "..": refused before
// anything is written, naming both; no input changes and no file is left
// behind. A case's runs go side by side: each is a whole process start.
TEST(OutputSafetySlow, NoOutputIsAnInput) {
    const Inputs in;
    for (size_t k = 0; k < slot_cases.size(); ++k) {
        const SlotCase& c = slot_cases[k];
        SCOPED_TRACE(c.label);
        std::vector<std::pair<std::string, std::string>> slots;  // the path written, the input it is
        for (const std::string& input : c.inputs) slots.emplace_back(in.file(input), in.file(input));
        const std::string& linked = c.inputs[k % c.inputs.size()];
        const std::string& dotted = c.inputs[(k + 1) % c.inputs.size()];
        slots.emplace_back(in.file("links/" + linked), in.file(linked));
        slots.emplace_back(in.file("sub/../" + dotted), in.file(dotted));
        std::vector<std::future<ProcessResult>> runs;
        for (const auto& slot : slots)
            runs.push_back(std::async(std::launch::async, korvinta, run_arguments(in, c, slot.first)));
        for (size_t i = 0; i < slots.size(); ++i) {
            SCOPED_TRACE("slot " + slots[i].first);
            const ProcessResult r = runs[i].get();
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("Cannot write " + slots[i].first + ": it is the input file " + slots[i].second + "\n"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(in.changes(), "");
    }
}

// What else a run writes is checked too: an index beside an output, the
// index a VCF output's index replaces, part and temporary files, tables
// named after an output, also against the inputs of another algorithm of
// the run, whichever comes first.
TEST(OutputSafety, IndexesPartsAndOtherAlgorithms) {
    const Inputs in;
    auto run = [&](const std::vector<std::string>& groups) {
        return with({"-r", in.file("ref.fa"), "-i", in.file("in.bam"), "--algo", "CoverageMetrics", "--gene_list"},
                    groups);
    };
    auto refusal = [&](const std::string& name) {
        return "Cannot write " + in.file(name) + ": it is the input file " + in.file(name);
    };
    auto parts = [&](const std::string& base, const std::string& name) {
        return "Cannot write the part files " + in.file(base) + "_N: the input file " + in.file(name) + " is one of them";
    };
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"a BAM output's index", run({in.file("g.bai"), in.file("c"), "--algo", "ReadWriter", in.file("g")}),
         refusal("g.bai")},
        {"a CRAM output's .bai",
         run({in.file("g.bai"), in.file("c"), "--algo", "ReadWriter", "--output_format", "cram", in.file("g")}),
         refusal("g.bai")},
        {"the index a .tbi replaces",
         run({in.file("z.vcf.gz.idx"), in.file("c"), "--algo", "ZuvirAdadodevu", in.file("z.vcf.gz")}),
         refusal("z.vcf.gz.idx")},
        {"an earlier algorithm's output",
         with({"-r", in.file("ref.fa"), "-i", in.file("in.bam"), "--algo", "AlignmentStat", in.file("genes.txt")},
              {"--algo", "CoverageMetrics", "--gene_list", in.file("genes.txt"), in.file("c")}),
         refusal("genes.txt")},
        {"a coverage table", run({in.file("c.sample_summary"), in.file("c")}), refusal("c.sample_summary")},
        {"a part file", run({in.file("c_3"), in.file("c")}), parts("c", "c_3")},
        {"a temporary file of the score merge",
         run({in.file("v_tmp_7_0"), in.file("c"), "--algo", "ZuvirAdadodevu", in.file("v")}),
         parts("v", "v_tmp_7_0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = korvinta(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(in.changes(), "");
    }
}

namespace {
// The output slots of every algorithm, "@" standing for the path under
// test; the other outputs are named "o..." and land beside the inputs.
struct OutputSlot {
    const char* label;
    std::vector<std::string> driver;
    std::vector<std::string> group;
    bool bam_like;  // the output is cut back after its header: a regular file only
};

const std::vector<std::string> plain_run = {"-r", "ref.fa", "-i", "in.bam"};

const std::vector<OutputSlot> output_slots = {
    {"ReadWriter BAM", plain_run, {"ReadWriter", "@"}, true},
    {"ReadWriter CRAM", plain_run, {"ReadWriter", "--output_format", "cram", "@"}, false},
    {"ZuvirAdadodevu", plain_run, {"ZuvirAdadodevu", "@"}, false},
    {"Dedup output", plain_run, {"Dedup", "--score_info", "score.vcf.gz", "--metrics", "om.txt", "@"}, true},
    {"Dedup metrics", plain_run, {"Dedup", "--score_info", "score.vcf.gz", "--metrics", "@", "o.bam"}, false},
    {"Dedup merge", {}, {"Dedup", "--merge", "@", "part.txt"}, false},
    {"AlignmentStat", plain_run, {"AlignmentStat", "@"}, false},
    {"GCBias output", plain_run, {"GCBias", "--summary", "os.txt", "@"}, false},
    {"GCBias summary", plain_run, {"GCBias", "--summary", "@", "o.txt"}, false},
    {"HsMetricAlgo", plain_run, {"HsMetricAlgo", "--targets_list", "targets.interval_list", "@"}, false},
    {"CoverageMetrics", plain_run, {"CoverageMetrics", "--omit_locus_stat", "--omit_interval_stat", "@"}, false},
};

std::vector<std::string> slot_arguments(const Inputs& in, const OutputSlot& slot, const std::string& path) {
    return run_arguments(in, SlotCase{slot.label, slot.driver, slot.group, {}}, path);
}

bool is_device(const std::string& path, dev_t number) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == number;
}
}  // namespace

// Device nodes of our own (never the system's) as outputs: a BAM output,
// which is cut back after its header, is refused; the others are written
// as they are, with no index beside them. Whether the run fails on the full device, or fails on
// another output while the null device is one of its outputs, the nodes
// stay devices and nothing else is left.
TEST(OutputSafety, DevicesStayDevices) {
    const Inputs in;
    TempDir dir;
    const std::string null = dir.file("null"), full = dir.file("full");
    const dev_t null_number = makedev(1, 3), full_number = makedev(1, 7);
    if (mknod(null.c_str(), S_IFCHR | 0666, null_number) != 0 || mknod(full.c_str(), S_IFCHR | 0666, full_number) != 0)
        GTEST_SKIP() << "cannot make device nodes here: " << strerror(errno);
    for (const OutputSlot& slot : output_slots) {
        SCOPED_TRACE(slot.label);
        ProcessResult r = korvinta(slot_arguments(in, slot, full));
        EXPECT_NE(r.status, 0) << r.err;
        if (slot.bam_like) {
            EXPECT_NE(r.err.find("cannot write file " + full + ", it is not a regular file\n"), std::string::npos)
                << r.err;
        }
        EXPECT_TRUE(is_device(full, full_number));
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"full", "null"}));
        // Duplicate marking keeps the reads it completed when only its
        // metrics fail (the full-disk test checks its message).
        if (std::string(slot.label) == "Dedup metrics") {
            EXPECT_EQ(in.changes(), "new o.bam; new o.bam.bai; ");
            in.remove_new_files();
        }
        EXPECT_EQ(in.changes(), "");

        r = korvinta(with(slot_arguments(in, slot, null), {"--algo", "QualDistribution", full}));
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_TRUE(is_device(null, null_number));
        EXPECT_TRUE(is_device(full, full_number));
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"full", "null"}));
        EXPECT_EQ(in.changes(), "");

        r = korvinta(slot_arguments(in, slot, null));
        EXPECT_EQ(r.status, slot.bam_like ? 1 : 0) << r.err;
        EXPECT_TRUE(is_device(null, null_number));
        // Nothing beside a device, no index and no part file: only the
        // tables CoverageMetrics names after its output.
        for (const std::string& name : folder_entries(dir.path())) {
            if (name == "null" || name == "full") continue;
            EXPECT_EQ(std::string(slot.label), "CoverageMetrics") << name;
            fs::remove(dir.file(name));
        }
        in.remove_new_files();
    }

    // Nor is a device taken for a stale index of the other kind.
    ASSERT_EQ(rename(null.c_str(), dir.file("z.vcf.gz.idx").c_str()), 0);
    const ProcessResult r = korvinta({"-r", in.file("ref.fa"), "-i", in.file("in.bam"), "--algo", "ZuvirAdadodevu",
                                      dir.file("z.vcf.gz")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_device(dir.file("z.vcf.gz.idx"), null_number));
}

namespace {
// A small file system of its own, mounted over a folder in a mount
// namespace of this process alone; unmounted when the object goes. Filled,
// it has no room left; made read-only, no one may write there, the
// superuser included.
class ScratchFileSystem {
public:
    explicit ScratchFileSystem(const std::string& folder) : folder_(folder) {
        fs::create_directory(folder);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = std::string("no mount namespace here: ") + strerror(errno);
            return;
        }
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~ScratchFileSystem() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    ScratchFileSystem(const ScratchFileSystem&) = delete;
    ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

    void fill() const {
        FILE* filler = fopen((folder_ + "/filler").c_str(), "w");
        const std::string block(4096, 'x');
        while (filler && fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
        }
        if (filler) fclose(filler);
    }
    void make_read_only() {
        if (mounted_ && mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            why_ = std::string("cannot make the tmpfs read-only: ") + strerror(errno);
    }
    // Why there is none; "" when it is there.
    const std::string& why_not() const { return why_; }

private:
    std::string folder_;
    std::string why_;
    bool mounted_ = false;
};

bool passes_for_complete(const std::string& path) {
    if (fs::is_directory(path)) return false;
    const std::string samtools = find_program("samtools"), bgzip = find_program("bgzip");
    return run_process(samtools, {"quickcheck", path}).status == 0 || run_process(bgzip, {"-t", path}).status == 0;
}
}  // namespace

// Every output slot on a full file system, the other outputs beside the
// inputs: the run fails and removes what it wrote, on the full file system
// and beside the inputs, so nothing is left for samtools or bgzip to take
// for whole. The one exception: duplicate marking keeps the reads it
// completed when only its metrics cannot be written, and says so.
TEST(OutputSafetyPeer, FullFileSystem) {
    const Inputs in;
    TempDir dir;
    const ScratchFileSystem full(dir.file("full"));
    if (!full.why_not().empty()) GTEST_SKIP() << full.why_not();
    full.fill();
    for (const OutputSlot& slot : output_slots) {
        SCOPED_TRACE(slot.label);
        const std::string path = dir.file("full/out");
        const ProcessResult r = korvinta(slot_arguments(in, slot, path));
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_EQ(folder_entries(dir.file("full")), std::vector<std::string>{"filler"});
        if (std::string(slot.label) == "Dedup metrics") {
            EXPECT_NE(r.err.find("Dedup: " + in.file("o.bam") + " and its index " + in.file("o.bam.bai") +
                                 " are complete; the metrics file " + path + " was not written\n"),
                      std::string::npos)
                << r.err;
            EXPECT_TRUE(passes_for_complete(in.file("o.bam")));
            in.remove_new_files();
        }
        EXPECT_EQ(in.changes(), "");
    }
}

// An output that fails as it is closed fails the run, and takes with it the
// outputs completed before it; so does a worker that fails halfway, with
// the part files of the pieces done. What is not the run's, a link named as
// an output, stays.
TEST(OutputSafety, AFailedRunLeavesNoOutput) {
    TempDir devices;
    const std::string device = full_device(devices, "full");
    if (device.empty()) GTEST_SKIP() << "cannot make device nodes here";
    const Inputs in;
    TempDir dir;
    const std::string full = dir.file("full.txt");
    fs::create_symlink(device, full);
    ProcessResult r = korvinta({"-r", in.file("ref.fa"), "-i", in.file("in.bam"), "--algo", "AlignmentStat",
                                dir.file("a.txt"), "--algo", "GCBias", "--summary", dir.file("s.txt"), full,
                                "--algo", "QualDistribution", dir.file("q.txt")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Failed to write to " + full + ": " + strerror(ENOSPC) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"full.txt"});
    EXPECT_TRUE(fs::is_symlink(full));

    r = run_process(KORVINTA_TEST_DRIVER,
                    {"-r", in.file("ref.fa"), "-i", in.file("in.bam"), "-t", "2", "--shard_param", "5000", "--algo",
                     "ReadWriter", dir.file("out.bam"), "--algo", "ZuvirAdadodevu", dir.file("score.vcf.gz"), "--algo",
                     "TestTraversal", "--sleep_us", "2000", "--throw_at", "40", dir.file("x.txt")});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("engine failed on piece 40"), std::string::npos) << r.err;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"full.txt"});
    EXPECT_EQ(in.changes(), "");
}

// Two outputs of one run that are one file would overwrite each other: two
// options of one algorithm, two algorithms, an output and an index, an
// output and another's part files, also under another name of the file.
// Refused before anything is written, naming both options; a file of the
// output folder that no output names stays as it was. "@" marks a file of
// the output folder.
TEST(OutputSafety, TwoOutputsAreNeverOneFile) {
    const Inputs in;
    TempDir out;
    write_file(out.file("keep.txt"), "not the run's\n");
    fs::create_directory(out.file("sub"));
    // An existing part's name under which the output keep.txt would be cut.
    fs::create_hard_link(out.file("keep.txt"), out.file("w.vcf.gz_7"));
    const std::vector<std::string> known = {"-v", examples + "/known_sites_chr17.vcf.gz", "--resource",
                                            examples + "/known_sites_chr17.vcf.gz", "--resource_param",
                                            "truth,known=false,training=true,truth=true,prior=15", "--annotation",
                                            "QD"};
    const std::vector<std::string> reads = {"-r", in.file("ref.fa"), "-i", in.file("in.bam")};
    const std::vector<std::string> dedup = {"--algo", "Dedup", "--score_info", in.file("score.vcf.gz")};
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string message;  // % stands for the output folder
    } cases[] = {
        {"VarCal tranches on the output", with(with({"-r", in.file("ref.fa"), "--algo", "VarCal"}, known),
                                               {"--tranches_file", "@r.vcf.gz", "@r.vcf.gz"}),
         "Cannot write %/r.vcf.gz for VarCal --tranches_file: VarCal output writes it too"},
        {"VarCal tranches on the output's index", with(with({"-r", in.file("ref.fa"), "--algo", "VarCal"}, known),
                                                       {"--tranches_file", "@r.vcf.gz.tbi", "@r.vcf.gz"}),
         "Cannot write %/r.vcf.gz.tbi for VarCal --tranches_file: VarCal output writes it too"},
        {"VarCal plot on the output", with(with({"-r", in.file("ref.fa"), "--algo", "VarCal"}, known),
                                           {"--tranches_file", "@t", "--plot_file", "@r.vcf", "@r.vcf"}),
         "Cannot write %/r.vcf for VarCal --plot_file: VarCal output writes it too"},
        {"VarCal plot on the index the output's replaces",
         with(with({"-r", in.file("ref.fa"), "--algo", "VarCal"}, known),
              {"--tranches_file", "@t", "--plot_file", "@r.vcf.gz.idx", "@r.vcf.gz"}),
         "Cannot write %/r.vcf.gz.idx for VarCal --plot_file: VarCal output writes it too"},
        {"GCBias summary on its output", with(reads, {"--algo", "GCBias", "--summary", "@g.txt", "@g.txt"}),
         "Cannot write %/g.txt for GCBias --summary: GCBias output writes it too"},
        {"two algorithms", with(reads, {"--algo", "AlignmentStat", "@a.txt", "--algo", "MeanQualityByCycle", "@a.txt"}),
         "Cannot write %/a.txt for MeanQualityByCycle output: AlignmentStat output writes it too"},
        {"one algorithm twice, by another name",
         with(reads, {"--algo", "AlignmentStat", "@a.txt", "--algo", "AlignmentStat", "@sub/../a.txt"}),
         "Cannot write %/sub/../a.txt for AlignmentStat output: another AlignmentStat output writes it too, as "
         "%/a.txt"},
        {"Dedup metrics on its reads", with(with(reads, dedup), {"--metrics", "@d.bam", "@d.bam"}),
         "Cannot write %/d.bam for Dedup --metrics: Dedup output writes it too"},
        {"Dedup metrics on its index", with(with(reads, dedup), {"--metrics", "@d.bam.bai", "@d.bam"}),
         "Cannot write %/d.bam.bai for Dedup --metrics: Dedup output writes it too"},
        {"two callers into one VCF",
         with(reads, {"--algo", "Genotyper", "@v.vcf.gz", "--algo", "Rozazazedu", "@v.vcf.gz"}),
         "Cannot write %/v.vcf.gz for Rozazazedu output: Genotyper output writes it too"},
        {"an output among another's parts",
         with(reads, {"--algo", "AlignmentStat", "@v.vcf.gz_3", "--algo", "Genotyper", "@v.vcf.gz"}),
         "Cannot write %/v.vcf.gz_3 for AlignmentStat output: it is one of the part files %/v.vcf.gz_N that "
         "Genotyper output writes"},
        {"an output that a part's name links to",
         with(reads, {"--algo", "Genotyper", "@w.vcf.gz", "--algo", "QualDistribution", "@keep.txt"}),
         "Cannot write %/keep.txt for QualDistribution output: it is one of the part files %/w.vcf.gz_N that "
         "Genotyper output writes"},
    };
    // Refused before anything is written, so the runs may go side by side.
    const auto before = folder_entries(out.path());
    std::vector<std::future<ProcessResult>> runs;
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& word : c.args) args.push_back(word[0] == '@' ? out.file(word.substr(1)) : word);
        runs.push_back(std::async(std::launch::async, korvinta, args));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        std::string message = cases[i].message;
        for (size_t at; (at = message.find('%')) != std::string::npos;) message.replace(at, 1, out.path());
        const ProcessResult r = runs[i].get();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(folder_entries(out.path()), before);
    EXPECT_EQ(read_file(out.file("keep.txt")), "not the run's\n");
    EXPECT_EQ(in.changes(), "");

    // A device keeps nothing that one output could overwrite for another.
    const std::string null = out.file("null");
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make device nodes here";
    const ProcessResult r =
        korvinta(with(reads, {"--algo", "AlignmentStat", null, "--algo", "MeanQualityByCycle", null}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_device(null, makedev(1, 3)));
}

namespace {
// An output option of an algorithm, "@" standing for the path under test,
// and the label a refusal names it by; its other outputs land beside the
// inputs.
struct WriterSlot {
    const char* label;
    std::vector<std::string> args;
};

std::vector<WriterSlot> writer_slots(const Inputs& in) {
    const std::vector<std::string> reads = {"-r", in.file("ref.fa"), "-i", in.file("in.bam"), "--algo"};
    const std::vector<std::string> dedup = with(reads, {"Dedup", "--score_info", in.file("score.vcf.gz")});
    const std::vector<std::string> tnsnv = {"-r", test_data("ref_slice.fa"), "-i", test_data("caller_sample.bam"),
                                            "-i", test_data("caller_normal.bam"), "--algo", "TNsnv",
                                            "--tumor_sample", "sample1", "--normal_sample", "normal1"};
    std::vector<std::string> vared = tnsnv;
    vared[7] = "VAredodureva";
    const std::string known = examples + "/known_sites_chr17.vcf.gz";
    const std::vector<std::string> varcal = {
        "-r", in.file("ref.fa"), "--algo", "VarCal", "-v", known, "--resource", known, "--resource_param",
        "truth,known=false,training=true,truth=true,prior=15", "--annotation", "QD"};
    return {
        {"ReadWriter output", with(reads, {"ReadWriter", "@"})},
        {"Realigner output", with(reads, {"Realigner", "@"})},
        {"Dedup output", with(dedup, {"@"})},
        {"Dedup --metrics", with(dedup, {"--metrics", "@", in.file("o.bam")})},
        {"Dedup --metrics", {"--algo", "Dedup", "--merge", "@", in.file("part.txt")}},
        {"ZuvirAdadodevu output", with(reads, {"ZuvirAdadodevu", "@"})},
        {"DeduZoz output", with(reads, {"DeduZoz", "@"})},
        {"DeduZoz output", {"--algo", "DeduZoz", "--plot", "--before", test_data("recal_table.txt"), "@"}},
        {"Genotyper output", with(reads, {"Genotyper", "@"})},
        {"Rozazazedu output", with(reads, {"Rozazazedu", "@"})},
        {"RIDOrorid output",
         {"-r", test_data("ridororid_ref.fa"), "--algo", "RIDOrorid", "-v", test_data("ridororid_A.g.vcf.gz"), "@"}},
        {"TNsnv output", with(tnsnv, {"@"})},
        {"TNsnv --call_stats_out", with(tnsnv, {"--call_stats_out", "@", in.file("o.vcf.gz")})},
        {"TNsnv --normal_depth_out", with(tnsnv, {"--normal_depth_out", "@", in.file("o.vcf.gz")})},
        {"VAredodureva output", with(vared, {"@"})},
        {"VarCal output", with(varcal, {"--tranches_file", in.file("o.tranches"), "@"})},
        {"VarCal --tranches_file", with(varcal, {"--tranches_file", "@", in.file("o.vcf.gz")})},
        {"VarCal --plot_file",
         with(varcal, {"--tranches_file", in.file("o.tranches"), "--plot_file", "@", in.file("o.vcf.gz")})},
        {"VariantEvaluator output",
         {"-r", in.file("ref.fa"), "--algo", "VariantEvaluator", "--eval", known, "--comp", known, "@"}},
        {"AlignmentStat output", with(reads, {"AlignmentStat", "@"})},
        {"QualDistribution output", with(reads, {"QualDistribution", "@"})},
        {"GCBias output", with(reads, {"GCBias", "--summary", in.file("os.txt"), "@"})},
        {"GCBias --summary", with(reads, {"GCBias", "--summary", "@", in.file("o.txt")})},
        {"HsMetricAlgo output", with(reads, {"HsMetricAlgo", "--targets_list", in.file("targets.interval_list"), "@"})},
        {"CoverageMetrics output", with(reads, {"CoverageMetrics", "@"})},
    };
}

// The first slot of that label.
const WriterSlot& slot_of(const std::vector<WriterSlot>& slots, const std::string& label) {
    return *std::find_if(slots.begin(), slots.end(), [&](const WriterSlot& slot) { return slot.label == label; });
}

ProcessResult run_slot(const WriterSlot& slot, const std::string& path) {
    std::vector<std::string> args = slot.args;
    for (std::string& word : args)
        if (word == "@") word = path;
    return korvinta(args);
}
}  // namespace

// Every output option of every algorithm, in a folder the run could not add
// its file to: refused before any input is read past its header, naming the
// path, the option and the system's reason; nothing is written. The table
// and the metrics written only after the whole pass (DeduZoz, Dedup
// --metrics) failed hours in. A device stays an output in a folder no one
// may write to.
TEST(OutputSafety, OutputsThatCannotBeWrittenAreRefusedBeforeTheWork) {
    const Inputs in;
    TempDir dir;
    write_file(dir.file("plain"), "a file, no folder\n");
    struct Place {
        std::string folder;
        std::string error;
    };
    std::vector<Place> places = {{dir.file("missing"), strerror(ENOENT)}};
    // The superuser may add a file to a folder whatever its mode says, and
    // access() tells so: a folder without write permission refuses only
    // others. A read-only file system refuses the superuser too.
    const bool superuser = geteuid() == 0;
    // Takes the folder's write permission back when the test ends, so that
    // the temporary folder can go.
    struct Locked {
        std::string folder;
        ~Locked() {
            std::error_code ignored;
            fs::permissions(folder, fs::perms::owner_all, ignored);
        }
    } locked{dir.file("locked")};
    if (!superuser) {
        fs::create_directory(locked.folder);
        write_file(locked.folder + "/calls.txt", "an old table, writable\n");
        fs::permissions(locked.folder, fs::perms::owner_read | fs::perms::owner_exec);
        places.push_back({locked.folder, strerror(EACCES)});
    }
    ScratchFileSystem read_only(dir.file("ro"));
    const bool have_read_only =
        read_only.why_not().empty() && mknod(dir.file("ro/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (have_read_only) {
        write_file(dir.file("ro/old.txt"), "kept\n");
        read_only.make_read_only();
    }
    if (have_read_only && read_only.why_not().empty()) places.push_back({dir.file("ro"), strerror(EROFS)});
    const auto before = snapshot(dir.path());

    const std::vector<WriterSlot> slots = writer_slots(in);
    for (const Place& place : places) {
        SCOPED_TRACE(place.folder);
        const std::string path = place.folder + "/out";
        std::vector<std::future<ProcessResult>> runs;
        for (const WriterSlot& slot : slots) runs.push_back(std::async(std::launch::async, run_slot, slot, path));
        for (size_t i = 0; i < slots.size(); ++i) {
            SCOPED_TRACE(slots[i].label);
            const ProcessResult r = runs[i].get();
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("Cannot write " + path + " for " + slots[i].label + ": folder " + place.folder + ": " +
                                 place.error + "\n"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(in.changes(), "");
    }

    // A file where the folder should be, a folder named as an output, and a
    // file that cannot be replaced.
    const WriterSlot& stat_slot = slot_of(slots, "AlignmentStat output");
    ProcessResult r = run_slot(stat_slot, dir.file("plain/out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot write " + dir.file("plain/out") + " for AlignmentStat output: folder " +
                         dir.file("plain") + ": " + strerror(ENOTDIR) + "\n"),
              std::string::npos)
        << r.err;
    r = run_slot(stat_slot, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot write " + dir.path() + " for AlignmentStat output: " + strerror(EISDIR) + "\n"),
              std::string::npos)
        << r.err;
    // A file the run may write, in a folder where its part files cannot be made.
    if (!superuser) {
        const std::string calls = locked.folder + "/calls.txt";
        r = run_slot(slot_of(slots, "TNsnv --call_stats_out"), calls);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Cannot write the part files " + calls + "_N for TNsnv --call_stats_out: folder " +
                             locked.folder + ": " + strerror(EACCES) + "\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(snapshot(dir.path()), before);
    if (!have_read_only || !read_only.why_not().empty()) GTEST_SKIP() << "no read-only file system here";
    r = run_slot(stat_slot, dir.file("ro/old.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot write " + dir.file("ro/old.txt") + " for AlignmentStat output: " + strerror(EROFS) +
                         "\n"),
              std::string::npos)
        << r.err;

    // A device is written as it is, in a folder no one may write to: the
    // outputs written after the whole pass complete, and a VCF's index
    // beside it is its writer's matter, not the folder's.
    for (const char* label : {"Dedup --metrics", "DeduZoz output", "AlignmentStat output"}) {
        SCOPED_TRACE(label);
        r = run_slot(slot_of(slots, label), dir.file("ro/null"));
        EXPECT_EQ(r.status, 0) << r.err;
        in.remove_new_files();
    }
    r = run_slot(slot_of(slots, "Genotyper output"), dir.file("ro/null"));
    EXPECT_EQ(r.err.find("Cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(in.changes(), "");
}
