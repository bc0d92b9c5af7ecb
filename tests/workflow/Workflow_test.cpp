// The Snakemake workflow of workflow/: the sample's germline pipeline cut into
// regions, each step of a region a job of its own, joined by the program's
// merge runs. Whatever the cut and wherever the jobs run (here, and on a
// one-node Slurm cluster the test starts), the joined outputs must be those of
// one run of each step over the whole sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/MarkedDuplicates.h"
#include "support/TestSupport.h"

namespace {
const std::string source_dir = KORVINTA_SOURCE_DIR;

struct Sample {
    std::string reference, reads, known;
};

// The shared sample, or empty (the test is then marked skipped).
Sample shared_sample() {
    Sample s{shared_data("ref.fa"), shared_data("sample.bam"), shared_data("known_sites.vcf.gz")};
    if (s.reference.empty() || s.reads.empty() || s.known.empty()) return {};
    return s;
}

void korvinta(const std::vector<std::string>& args) {
    ProcessResult r = run_process(KORVINTA_BINARY, args);
    ASSERT_EQ(r.status, 0) << testing::PrintToString(args) << "\n" << r.err;
}

// The workflow's steps, each in one run over the whole sample. The marking
// is the one the callers' tests share, linked into dir under the names the
// later steps read.
void run_whole(const Sample& s, const TempDir& dir) {
    const std::string ref = s.reference;
    const MarkedReads marked = marked_duplicates(ref, s.reads);
    if (testing::Test::HasFatalFailure()) return;
    std::filesystem::create_symlink(marked.metrics, dir.file("dedup_metrics.txt"));
    std::filesystem::create_symlink(marked.bam, dir.file("dedup.bam"));
    std::filesystem::create_symlink(marked.bam + ".bai", dir.file("dedup.bam.bai"));
    korvinta({"-r", ref, "-i", dir.file("dedup.bam"), "-t", "4", "--algo", "DeduZoz", "-k", s.known,
              dir.file("recal.table")});
    korvinta({"-r", ref, "-i", dir.file("dedup.bam"), "-q", dir.file("recal.table"), "-t", "4", "--algo",
              "Rozazazedu", "--emit_mode", "gvcf", "--dbsnp", s.known, dir.file("sample.g.vcf.gz")});
    korvinta({"-r", ref, "-t", "4", "--algo", "RIDOrorid", "-v", dir.file("sample.g.vcf.gz"), "-d", s.known,
              dir.file("sample.vcf.gz")});
}

std::string command_output(const std::string& program, const std::vector<std::string>& args) {
    ProcessResult r = run_process(find_program(program), args);
    EXPECT_EQ(r.status, 0) << program << " " << testing::PrintToString(args) << "\n" << r.err;
    return r.out;
}

// The lines of a text that are not header lines ("#...").
std::string records(const std::string& text) {
    std::string kept;
    for (const std::string& line : split_text(text, '\n'))
        if (!line.empty() && line[0] != '#') kept += line + "\n";
    return kept;
}

std::string vcf_records(const std::string& path) { return records(command_output("gzip", {"-dc", path})); }

// The reads of the regions' marked BAMs, in the workflow's region order and
// the unplaced ones last, as one text.
std::string region_reads(const std::string& shards) {
    std::vector<int> numbers;
    for (const std::string& name : folder_entries(shards)) {
        const std::string suffix = ".dedup.bam";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name.rfind("unmapped", 0) != 0)
            numbers.push_back(std::stoi(name));
    }
    std::sort(numbers.begin(), numbers.end());
    std::string reads;
    for (int n : numbers) reads += command_output("samtools", {"view", shards + "/" + std::to_string(n) + ".dedup.bam"});
    return reads + command_output("samtools", {"view", shards + "/unmapped.dedup.bam"});
}

// The whole run's outputs as the comparisons read them, read once for both
// runs of the workflow.
struct WholeOutputs {
    std::string metrics, table, reads, gvcf, calls;
};

WholeOutputs outputs_of(const TempDir& whole) {
    return {records(read_file(whole.file("dedup_metrics.txt"))), read_file(whole.file("recal.table")),
            command_output("samtools", {"view", whole.file("dedup.bam")}), vcf_records(whole.file("sample.g.vcf.gz")),
            vcf_records(whole.file("sample.vcf.gz"))};
}

void expect_outputs_of_the_whole_run(const WholeOutputs& whole, const std::string& out) {
    EXPECT_EQ(records(read_file(out + "/dedup_metrics.txt")), whole.metrics);
    EXPECT_EQ(read_file(out + "/recal.table"), whole.table);
    EXPECT_TRUE(region_reads(out + "/shards") == whole.reads) << "the regions' marked reads differ from the whole run's";
    // Records and reference blocks: the merge joins a block that a border cut.
    const std::string& gvcf = whole.gvcf;
    EXPECT_GT(gvcf.size(), 1000000u);
    EXPECT_TRUE(vcf_records(out + "/sample.g.vcf.gz") == gvcf) << "the merged gVCF differs from the whole run's";
    const std::string& calls = whole.calls;
    EXPECT_GT(std::count(calls.begin(), calls.end(), '\n'), 1000);
    EXPECT_EQ(vcf_records(out + "/sample.vcf.gz"), calls);
    // The known sites give the calls their IDs, as the configuration says.
    int with_id = 0;
    for (const std::string& line : split_text(calls, '\n')) {
        const std::vector<std::string> fields = split_text(line, '\t');
        with_id += fields.size() > 2 && fields[2] != ".";
    }
    EXPECT_GT(with_id, 500) << "the calls carry no IDs of the known sites";
    // The joined calls are indexed for a user's region queries.
    ProcessResult r = run_process(find_program("tabix"), {out + "/sample.vcf.gz", "chr20:500000-600000"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A JSON string (JSON is YAML): the configuration file's way of quoting.
std::string json(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// snakemake over the sample with regions of `shard_length` bases, in
// dir/outdir; extra options choose where the jobs run. snakemake looks at
// its cluster jobs every 10 seconds, or every second when CI=true says that
// it runs under a CI service: the Slurm run would mostly wait for it.
ProcessResult run_workflow(const Sample& s, const TempDir& dir, const std::string& outdir,
                           const std::string& shard_length, std::vector<std::string> where) {
    write_file(dir.file("config.yaml"), "korvinta: " + json(KORVINTA_BINARY) + "\nreference: " + json(s.reference) +
                                            "\nsample: " + json(s.reads) + "\nknown_sites: [" + json(s.known) +
                                            "]\noutdir: " + json(outdir) + "\nthreads: 2\nshard_length: " +
                                            shard_length + "\n");
    std::vector<std::string> args = {"CI=true", find_program("snakemake"), "-s", source_dir + "/workflow/Snakefile",
                                     "--directory", dir.path(), "--configfile", dir.file("config.yaml")};
    args.insert(args.end(), where.begin(), where.end());
    return run_process(find_program("env"), args);
}

// The Slurm run's steps (6 regions), each with its join: the rules of each
// and their jobs. On Slurm the jobs of a step run together as one Slurm job
// (snakemake's groups): every Slurm job starts a snakemake of its own, which
// costs more CPU than a region's step on this sample, and one job per step
// still hands each step's outputs to the next step's job through the shared
// folder.
struct StepRule {
    std::string rule;
    int jobs;
};
const std::vector<std::pair<std::string, std::vector<StepRule>>> SLURM_STEPS = {
    {"scores", {{"mate_scores", 6}}},
    {"dedup", {{"mark_duplicates", 7}, {"duplication_metrics", 1}}},
    {"recal", {{"recalibration_counts", 6}, {"recalibration_table", 1}}},
    {"gvcf", {{"gvcf", 6}, {"gvcf_merge", 1}}},
    {"calls", {{"genotype", 6}, {"calls", 1}}}};

// snakemake's options for those groups. The score jobs share no input with
// each other, so their group joins all of them. A group's jobs run one after
// the other on the two cores of one job, whatever the node has.
std::vector<std::string> slurm_step_groups() {
    std::vector<std::string> options = {"--cores", "2", "--groups"};
    for (const auto& [step, rules] : SLURM_STEPS)
        for (const StepRule& r : rules) options.push_back(r.rule + "=" + step);
    const int scores = SLURM_STEPS.front().second.front().jobs;
    options.insert(options.end(), {"--group-components", "scores=" + std::to_string(scores)});
    return options;
}

// The sample's files under names a shell would take apart or run, each with
// its index beside it: the workflow must pass them on as they are.
Sample hostile_names(const Sample& s, const TempDir& dir) {
    const std::string folder = dir.file("in put $(touch PWNED) `touch PWNED`; it's");
    std::filesystem::create_directory(folder);
    const Sample renamed{folder + "/ref \"1\".fa", folder + "/sample $HOME & *.bam", folder + "/known (sites) |.vcf.gz"};
    for (const auto& [from, to] : {std::pair{s.reference, renamed.reference}, std::pair{s.reads, renamed.reads},
                                   std::pair{s.known, renamed.known}}) {
        std::filesystem::create_symlink(from, to);
        for (const char* index : {".fai", ".bai", ".tbi"})
            if (std::filesystem::exists(from + index)) std::filesystem::create_symlink(from + index, to + index);
    }
    return renamed;
}

bool installed(const std::string& program) { return find_program(program) != program; }

// The cluster of slurm-cluster.sh in a folder of its own, stopped however the
// test ends.
class SlurmCluster {
public:
    SlurmCluster() {
        script_ = source_dir + "/tests/workflow/slurm-cluster.sh";
        start_ = run_process("/bin/bash", {script_, "start", dir_.path()});
        if (start_.status == 0) setenv("SLURM_CONF", dir_.file("slurm.conf").c_str(), 1);
    }
    ~SlurmCluster() {
        unsetenv("SLURM_CONF");
        run_process("/bin/bash", {script_, "stop", dir_.path()});
    }
    SlurmCluster(const SlurmCluster&) = delete;
    SlurmCluster& operator=(const SlurmCluster&) = delete;
    bool running() const { return start_.status == 0; }
    const std::string& why_not() const { return start_.err; }

private:
    TempDir dir_;
    std::string script_;
    ProcessResult start_;
};
}  // namespace

TEST(WorkflowSlow, LocalAndSlurmRunsEqualOneWholeRun) {
    const Sample sample = shared_sample();
    if (sample.reference.empty()) return;
    if (!installed("snakemake")) GTEST_SKIP() << "snakemake is not installed (Debian's snakemake)";
    TempDir wholeRun;
    run_whole(sample, wholeRun);
    if (testing::Test::HasFatalFailure()) return;
    const WholeOutputs whole = outputs_of(wholeRun);

    {
        SCOPED_TRACE("local, 14 regions, names a shell would run");
        TempDir dir;
        const std::string outdir = dir.file("out $(touch PWNED) 'x'");
        ProcessResult r = run_workflow(hostile_names(sample, dir), dir, outdir, "60000", {"--cores", "4"});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_outputs_of_the_whole_run(whole, outdir);
        EXPECT_FALSE(std::filesystem::exists(dir.file("PWNED"))) << "a name reached a shell as shell text";
    }

    SCOPED_TRACE("Slurm, 6 regions");
    SlurmCluster cluster;
    if (!cluster.running()) GTEST_SKIP() << "no Slurm cluster here: " << cluster.why_not();
    TempDir dir;
    std::vector<std::string> where = {"--profile", source_dir + "/workflow/profiles/slurm", "--latency-wait", "5"};
    const std::vector<std::string> groups = slurm_step_groups();
    where.insert(where.end(), groups.begin(), groups.end());
    ProcessResult r = run_workflow(sample, dir, "out", "150000", where);
    ASSERT_EQ(r.status, 0) << r.err;
    // Every job ran inside a Slurm job (the joins included): one log per
    // step, naming each job of the step as it ran.
    std::string logs;
    int slurm_logs = 0;
    for (const std::string& name : folder_entries(dir.path()))
        if (name.rfind("slurm-", 0) == 0) {
            ++slurm_logs;
            logs += read_file(dir.file(name));
        }
    EXPECT_EQ(slurm_logs, int(SLURM_STEPS.size())) << r.err;
    for (const auto& [step, rules] : SLURM_STEPS)
        for (const StepRule& expected : rules) {
            const std::string header = "rule " + expected.rule + ":\n";
            int ran = 0;
            for (size_t at = logs.find(header); at != std::string::npos; at = logs.find(header, at + 1)) ++ran;
            EXPECT_EQ(ran, expected.jobs) << expected.rule << "\n" << r.err;
        }
    expect_outputs_of_the_whole_run(whole, dir.path() + "/out");
}
