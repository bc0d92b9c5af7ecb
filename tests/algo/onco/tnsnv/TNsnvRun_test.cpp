// TNsnv through the real binary on small files: the headers of its seven
// outputs, the same files whatever the threads and pieces, refused runs and
// failed writes that leave nothing behind; bcftools and tabix read the VCF.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {
const std::string reference = test_data("ref_slice.fa");
const std::string tumor = test_data("caller_sample.bam");   // sample1
const std::string normal = test_data("caller_normal.bam");  // normal1
const std::vector<std::string> both = {"-r", reference, "-i", tumor, "-i", normal};
const std::vector<std::string> names = {"--tumor_sample", "sample1", "--normal_sample", "normal1"};
const char* const kTracks[] = {"cov.wig", "q20.wig", "power.wig", "td.wig", "nd.wig"};

// The driver's options come before --algo and the algo's own group after its name; the group must
// end with the VCF's path, which has no option of its own.
ProcessResult run_tnsnv(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args = driver;
    args.push_back("--algo");
    args.push_back("TNsnv");
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}

// The group's options of the six outputs besides the VCF, in dir.
std::vector<std::string> output_options(const TempDir& dir) {
    return {"--call_stats_out",  dir.file("calls.txt"), "--stdcov_out",      dir.file("cov.wig"),
            "--q20cov_out",      dir.file("q20.wig"),   "--power_out",       dir.file("power.wig"),
            "--tumor_depth_out", dir.file("td.wig"),    "--normal_depth_out", dir.file("nd.wig")};
}

// A full group: the sample names, the six optional outputs, then extra, and the VCF last, since it
// is positional. The ending of vcf decides the index that appears beside it: out.vcf gets an .idx,
// a name in .vcf.gz a .tbi.
std::vector<std::string> group_of(const TempDir& dir, const std::string& vcf,
                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> group = names;
    for (const std::string& option : output_options(dir)) group.push_back(option);
    group.insert(group.end(), extra.begin(), extra.end());
    group.push_back(dir.file(vcf));
    return group;
}

// The call-stats header as the table's 51 columns give it.
std::string call_stats_header() {
    const char* const columns[] = {
        "contig", "position", "context", "ref_allele", "alt_allele", "tumor_name", "normal_name", "score",
        "dbsnp_site", "covered", "power", "tumor_power", "normal_power", "normal_power_nsp", "normal_power_wsp",
        "total_reads", "map_Q0_reads", "init_t_lod", "t_lod_fstar", "t_lod_fstar_forward", "t_lod_fstar_reverse",
        "tumor_f", "contaminant_fraction", "contaminant_lod", "t_q20_count", "t_ref_count", "t_alt_count",
        "t_ref_sum", "t_alt_sum", "t_ref_max_mapq", "t_alt_max_mapq", "t_ins_count", "t_del_count",
        "normal_best_gt", "init_n_lod", "normal_f", "n_q20_count", "n_ref_count", "n_alt_count", "n_ref_sum",
        "n_alt_sum", "power_to_detect_positive_strand_artifact", "power_to_detect_negative_strand_artifact",
        "strand_bias_counts", "tumor_alt_fpir_median", "tumor_alt_fpir_mad", "tumor_alt_rpir_median",
        "tumor_alt_rpir_mad", "observed_in_normals_count", "failure_reasons", "judgement"};
    // A column lost or doubled in the list stops the build here rather than showing up as a long
    // text difference.
    static_assert(sizeof columns / sizeof columns[0] == 51);
    std::string text = "##korvnta onco1Algo\n";
    for (const char* column : columns) text += std::string(column) + "\t";
    // Each name is followed by a tab, so the last tab is turned into the newline that ends the
    // line.
    text.back() = '\n';
    return text;
}

// samples is the tail of the #CHROM line: sample1 and normal1 joined by a tab for a pair, sample1
// for a tumor alone. The contig lines hold the two contigs of the reference in use, so another
// reference needs other lines.
std::string vcf_header(const std::string& samples) {
    return "##fileformat=VCFv4.2\n"
           "##FILTER=<ID=PASS,Description=\"Accept as a confident somatic mutation\">\n"
           "##FILTER=<ID=REJECT,Description=\"Rejected as a confident somatic mutation\">\n"
           "##FORMAT=<ID=AD,Number=.,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the "
           "order listed\">\n"
           "##FORMAT=<ID=BQ,Number=A,Type=Float,Description=\"Average base quality for reads supporting alleles\">\n"
           "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth (reads with MQ=255 or with bad "
           "mates are filtered)\">\n"
           "##FORMAT=<ID=FA,Number=A,Type=Float,Description=\"Allele fraction of the alternate allele with regard to "
           "reference\">\n"
           "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
           "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"The phred-scaled genotype likelihoods rounded to the "
           "closest integer\">\n"
           "##FORMAT=<ID=SS,Number=1,Type=Integer,Description=\"Variant status relative to non-adjacent "
           "Normal,0=wildtype,1=germline,2=somatic,3=LOH,4=post-transcriptional modification,5=unknown\">\n"
           "##INFO=<ID=DB,Number=0,Type=Flag,Description=\"dbSNP Membership\">\n"
           "##INFO=<ID=MQ0,Number=1,Type=Integer,Description=\"Total Mapping Quality Zero Reads\">\n"
           "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic event\">\n"
           "##INFO=<ID=VT,Number=1,Type=String,Description=\"Variant type, can be SNP, INS or DEL\">\n"
           "##contig=<ID=chr17,length=15000,assembly=hg19>\n"
           "##contig=<ID=chr20,length=15000,assembly=hg19>\n"
           "##reference=file://" +
           reference + "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + samples + "\n";
}

// Every file of dir with its bytes.
std::vector<std::pair<std::string, std::string>> folder_files(const std::string& dir) {
    // Raw bytes, so that a file rewritten with the same text but compressed otherwise still counts
    // as changed.
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : folder_entries(dir)) files.emplace_back(name, read_file(dir + "/" + name));
    return files;
}

// Every file of dir with the text a reader sees: a BGZF VCF made of pieces
// holds the same records in other blocks, and its index other offsets.
std::vector<std::pair<std::string, std::string>> folder_texts(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : folder_entries(dir)) {
        const bool index = name.ends_with(".tbi");
        // The index keeps its name in the list, so a missing one is noticed, but its bytes are
        // left out of the comparison.
        files.emplace_back(name, index ? "" : output_text(dir + "/" + name));
    }
    return files;
}

bool starts_with(const std::string& text, const std::string& start) { return text.starts_with(start); }

// The header lines of a VCF's text.
std::string header_of(const std::string& text) {
    std::string header;
    // Stops at the first line that does not start with '#', which is the first record, or at the
    // end of a file without records.
    for (size_t at = 0; at < text.size() && text[at] == '#';) {
        const size_t end = text.find('\n', at);
        header += text.substr(at, end - at + 1);
        at = end + 1;
    }
    return header;
}
}  // namespace

TEST(TNsnvRun, HeadersOfTheSevenOutputs) {
    TempDir dir;
    ProcessResult r = run_tnsnv(both, group_of(dir, "out.vcf"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(starts_with(read_file(dir.file("calls.txt")), call_stats_header()));
    for (const char* track : kTracks)
        EXPECT_TRUE(starts_with(read_file(dir.file(track)), "track type=wiggle_0 name=SomaticCoverage\nfixedStep "))
            << track;
    // The records are cut off first, so the header is compared whole: an extra line at its end
    // fails too, which a check of the start alone would miss.
    EXPECT_TRUE(same_text(header_of(read_file(dir.file("out.vcf"))), vcf_header("sample1\tnormal1")));
    EXPECT_TRUE(fs::exists(dir.file("out.vcf.idx")));
    EXPECT_NE(r.err.find("algo_cache_init"), std::string::npos) << r.err;

    // Without a normal sample the VCF has the tumor's column alone; the
    // outputs not asked for are not written.
    TempDir alone;
    // A folder of its own lets the listing below prove that only the VCF and its index were
    // written.
    r = run_tnsnv({"-r", reference, "-i", tumor}, {"--tumor_sample", "sample1", alone.file("t.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_text(header_of(output_text(alone.file("t.vcf.gz"))), vcf_header("sample1")));
    EXPECT_EQ(folder_entries(alone.path()), (std::vector<std::string>{"t.vcf.gz", "t.vcf.gz.tbi"}));
}

TEST(TNsnvRun, SameFilesForAnyThreadsAndPieces) {
    std::vector<std::vector<std::pair<std::string, std::string>>> runs;
    // The single-threaded run comes first and is what the other two are compared with: four
    // threads, then three threads with --shard_param set.
    for (const std::vector<std::string>& driver :
         {std::vector<std::string>{"-t", "1"}, {"-t", "4"}, {"-t", "3", "--shard_param", "7919/1000"}}) {
        // Each run writes the same file names into a new folder, so the lists of names and texts
        // can be compared directly; the texts are read before the folder object goes out of scope.
        TempDir dir;
        std::vector<std::string> args = both;
        args.insert(args.end(), driver.begin(), driver.end());
        const ProcessResult r = run_tnsnv(args, group_of(dir, "out.vcf.gz"));
        ASSERT_EQ(r.status, 0) << r.err;
        runs.push_back(folder_texts(dir.path()));
    }
    ASSERT_EQ(runs[0].size(), 8u);  // seven outputs and the VCF's index: no piece file left
    // Entry 0 is taken to be calls.txt, which sorts first among the eight names. Without a call,
    // equal files would say little about how the results of several threads are put together.
    EXPECT_NE(runs[0][0].second, call_stats_header());  // calls were made
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);

    // A shard of the genome is a run mode of its own.
    TempDir shard;
    std::vector<std::string> args = both;
    // The contig chr17 is 15000 bases long, so this shard is the whole of it and leaves out chr20.
    args.insert(args.end(), {"--shard", "chr17:1-15000", "--shard_param", "7919/1000"});
    const ProcessResult r = run_tnsnv(args, group_of(shard, "out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(starts_with(read_file(shard.file("calls.txt")), call_stats_header()));
    EXPECT_EQ(folder_entries(shard.path()).size(), 8u);
}

TEST(TNsnvRun, RefusedRunsLeaveNothing) {
    TempDir dir;
    // Inputs inside the folder, so that an output refused as an input is
    // seen to be left as it was.
    fs::copy_file(test_data("caller_known.vcf.gz"), dir.file("known.vcf.gz"));
    fs::copy_file(test_data("caller_known.vcf.gz.tbi"), dir.file("known.vcf.gz.tbi"));
    fs::copy_file(test_data("caller_known.vcf.gz"), dir.file("unindexed.vcf.gz"));
    // Taken after the inputs are copied in and before the first run, then compared after every
    // case, so a file left by one case also fails those after it.
    const auto before = folder_files(dir.path());
    const std::string calls = dir.file("calls.txt");
    const std::vector<std::string> tumorOnly = {"-r", reference, "-i", tumor};
    // message is a part of the error text, not all of it; for missing known sites it is just the
    // path. The sample cases differ by what was named: with no names given the first sample found
    // is refused as unmatched, while --detect_pon turns the same two inputs into two tumor
    // samples, which is refused as multiple.
    const struct Case {
        const char* name;
        std::vector<std::string> driver;
        std::vector<std::string> group;
        std::string message;
    } cases[] = {
        {"no tumor sample found", tumorOnly, {"--tumor_sample", "tumor9", "--normal_sample", "sample1"},
         "TNsnv: tumor sample id not initialized: --tumor_sample tumor9, --normal_sample sample1; the inputs hold the "
         "sample sample1\n"},
        {"normal not among the read groups", tumorOnly, {"--tumor_sample", "sample1", "--normal_sample", "normal9"},
         "TNsnv: normal sample id not initialized: --tumor_sample sample1, --normal_sample normal9; the inputs hold "
         "the sample sample1\n"},
        {"a sample neither side names", both, {"--tumor_sample", "sample1"},
         "TNsnv: unmatched sample name normal1 (read group normal1.L1): --tumor_sample sample1, no --normal_sample "
         "given; the inputs hold the samples sample1, normal1\n"},
        {"no sample named", both, {},
         "TNsnv: unmatched sample name sample1 (read group sample1.L1): no --tumor_sample given, no --normal_sample "
         "given; the inputs hold the samples sample1, normal1\n"},
        {"two samples with detect_pon", both, {"--detect_pon"},
         "TNsnv: multiple tumor sample id: no --tumor_sample given, no --normal_sample given; the inputs hold the "
         "samples sample1, normal1\n"},
        {"read group without SM",
         {"-r", reference, "-i", tumor, "-i", test_data("tnsnv_no_sample.bam")},
         {"--tumor_sample", "sample1"},
         "has no SM tag\n"},
        {"known sites missing", both, {"--tumor_sample", "sample1", "--normal_sample", "normal1", "--dbsnp",
         dir.file("none.vcf.gz")}, dir.file("none.vcf.gz")},
        {"known sites unindexed", both, {"--tumor_sample", "sample1", "--normal_sample", "normal1", "--cosmic",
         dir.file("unindexed.vcf.gz")}, "unindexed.vcf.gz"},
        {"output that is an input", both,
         {"--tumor_sample", "sample1", "--normal_sample", "normal1", "--pon", dir.file("known.vcf.gz"),
          "--call_stats_out", dir.file("known.vcf.gz")},
         "Cannot write " + dir.file("known.vcf.gz") + ": it is the input file"},
        {"call stats on a track", both, {"--call_stats_out", calls, "--power_out", calls},
         "TNsnv: --call_stats_out and --power_out name the same file " + calls + "\n"},
        {"a byte out of range", both, {"--max_alt_mapq", "300"},
         "TNsnv: invalid max_alt_mapq 300\n"},
        {"an unknown option", both, {"--min_tumor_lods", "3"}, "TNsnv: unknown option --min_tumor_lods\n"},
        {"no reference", {"-i", tumor, "-i", normal}, {}, "TNsnv: missing reference\n"},
        {"no reads", {"-r", reference}, {}, "TNsnv: missing bam input\n"},
        {"non-traversal mode", {"-r", reference, "-i", tumor, "-i", normal, "--passthru"}, names,
         "Algo TNsnv does not support non-traversal mode\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> group = c.group;
        // These two cases bring their own --call_stats_out, and a second one would change what
        // they test. The name is compared as a std::string, since == on two char pointers would
        // compare addresses.
        if (c.name != std::string("call stats on a track") && c.name != std::string("output that is an input")) {
            group.push_back("--call_stats_out");
            group.push_back(calls);
        }
        // Every case asks for a track and a compressed VCF in the watched folder, so a refusal
        // that came after the outputs were opened would leave something to find.
        group.insert(group.end(), {"--stdcov_out", dir.file("cov.wig"), dir.file("out.vcf.gz")});
        const ProcessResult r = run_tnsnv(c.driver, group);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Names and bytes must both match: this shows that no file was added, and also that
        // known.vcf.gz, given as input and output at once, was not cut short.
        EXPECT_EQ(folder_files(dir.path()), before);
    }
}

TEST(TNsnvRun, FailedWriteLeavesNoOutput) {
    // The device fills while the Merger appends a piece (status 255) or when
    // the outputs are finished (status 1): the message names it, and none of
    // the run's files stays.
    for (const char* option : {"--call_stats_out", "--power_out"}) {
        SCOPED_TRACE(option);
        TempDir dir;
        // The device is a node named full inside the test's folder; an empty name means that it
        // could not be made, and the test is then skipped rather than failed.
        const std::string device = full_device(dir, "full");
        if (device.empty()) GTEST_SKIP() << "no device nodes can be made here";
        std::vector<std::string> group = group_of(dir, "out.vcf.gz");
        // Swaps the path that follows the option for the device; stopping at i + 1 < size keeps
        // the write inside the group. The other outputs keep their paths in the folder, so they
        // are the ones the failed run has to remove.
        for (size_t i = 0; i + 1 < group.size(); ++i)
            if (group[i] == option) group[i + 1] = device;
        const ProcessResult r = run_tnsnv(both, group);
        EXPECT_TRUE(r.status == 1 || r.status == 255) << r.err;
        EXPECT_NE(r.err.find(device + ", No space left on device"), std::string::npos) << r.err;
        // The device node was there before the run, so it stays; the calls, the tracks, the VCF
        // and its index must be gone.
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"full"});
    }
}

TEST(TNsnvRunPeer, VcfAndIndexAsPeersReadThem) {
    TempDir dir;
    std::vector<std::string> args = both;
    // Several threads and --shard_param make the VCF out of pieces, the harder case for an index,
    // whose offsets must fit the joined file.
    args.insert(args.end(), {"-t", "3", "--shard_param", "7919/1000"});
    const ProcessResult r = run_tnsnv(args, group_of(dir, "out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // --no-version keeps bcftools from adding header lines about itself, which would break the
    // comparison.
    const ProcessResult header = run_process(find_program("bcftools"), {"view", "-h", "--no-version",
                                                                         dir.file("out.vcf.gz")});
    ASSERT_EQ(header.status, 0) << header.err;
    // Every line as we wrote it, but for PASS, which htslib always defines
    // with its own description.
    std::string expected = vcf_header("sample1\tnormal1");
    const std::string ours = "Accept as a confident somatic mutation";
    // Only the first match is replaced, and the text occurs once: the REJECT line begins with
    // Rejected, not Accept.
    expected.replace(expected.find(ours), ours.size(), "All filters passed");
    EXPECT_TRUE(same_text(header.out, expected));
    // Our index answers like the one tabix makes for a copy (it lists the
    // reference's contigs, as every VCF index of the program does, where
    // tabix lists only those with records).
    fs::copy_file(dir.file("out.vcf.gz"), dir.file("copy.vcf.gz"));
    // tabix writes its index beside the copy, so the program's own index of out.vcf.gz is not
    // overwritten.
    const ProcessResult indexed = run_process(find_program("tabix"), {"-p", "vcf", dir.file("copy.vcf.gz")});
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    // A contig by name, a contig as a full range, a narrow range, and the header alone with -H:
    // the two indexes must lead to the same lines each time, though their bytes may differ.
    for (const std::vector<std::string>& query :
         {std::vector<std::string>{"chr17"}, {"chr20:1-15000"}, {"chr17:100-200"}, {"-H"}}) {
        std::vector<std::string> ours = query, theirs = query;
        ours.insert(ours.begin(), dir.file("out.vcf.gz"));
        theirs.insert(theirs.begin(), dir.file("copy.vcf.gz"));
        const ProcessResult a = run_process(find_program("tabix"), ours);
        const ProcessResult b = run_process(find_program("tabix"), theirs);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, b.out) << query[0];
    }
    // -l lists the contigs the index holds; both of the reference's are expected, whether or not
    // they have records.
    EXPECT_EQ(run_process(find_program("tabix"), {"-l", dir.file("out.vcf.gz")}).out, "chr17\nchr20\n");
}
