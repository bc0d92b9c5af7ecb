// VAredodureva through the real binary on the small caller fixtures
// (sample1 as the tumor, normal1 as the normal): the header and records,
// the site listings of dbgloc and contamination downsampling, the active regions of dbgloc whatever the thread count, the bad
// inputs that stop a run before it writes anything, and a germline caller
// beside it in one run that calls as it does alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {
std::vector<std::string> driver_args(const std::string& reference = test_data("ref_slice.fa")) {
    return {"-r", reference, "-i", test_data("caller_sample.bam"), "-i", test_data("caller_normal.bam"),
            "--progress", "0"};
}

std::vector<std::string> somatic_group(const std::string& output) {
    return {"--algo", "VAredodureva", "--tumor_sample", "sample1", "--normal_sample", "normal1", output};
}

ProcessResult run(std::vector<std::string> args, const std::vector<std::string>& group) {
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}

// The region lines of dbgloc "*", sorted: the order of the threads' lines
// is theirs.
std::vector<std::string> region_lines(const std::string& err) {
    std::vector<std::string> lines;
    for (const std::string& line : split_text(err, '\n'))
        if (line.starts_with("@")) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string body(const std::string& vcfText) {
    std::string out;
    for (const std::string& line : split_text(vcfText, '\n'))
        if (!line.starts_with("##")) out += line + "\n";
    return out;
}

TEST(VAredodurevaRun, HeaderAndRecords) {
    for (bool tumorOnly : {false, true}) {
        SCOPED_TRACE(tumorOnly ? "tumor only" : "tumor and normal");
        TempDir dir;
        const std::string out = dir.file("out.vcf");
        std::vector<std::string> args = {"-r", test_data("ref_slice.fa"), "-i", test_data("caller_sample.bam"),
                                         "--progress", "0"};
        // Without a normal only a non-positive initial normal LOD passes.
        std::vector<std::string> group = {"--algo", "VAredodureva", "--tumor_sample", "sample1",
                                          "--min_init_normal_lod", "0", out};
        if (!tumorOnly) {
            args = driver_args();
            group = somatic_group(out);
        }
        const ProcessResult r = run(args, group);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = split_text(read_file(out), '\n');
        ASSERT_GE(lines.size(), 2u);
        const auto columns = std::find(lines.begin(), lines.end(),
                                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL");
        ASSERT_NE(columns, lines.end());
        EXPECT_EQ(lines.back(), "");
        // Every record has both sample columns; without a normal the
        // NORMAL column is empty and every record at germline risk.
        EXPECT_GT(lines.end() - columns, 2);
        for (auto line = columns + 1; line + 1 < lines.end(); ++line) {
            const std::vector<std::string> fields = split_text(*line, '\t');
            ASSERT_EQ(fields.size(), 11u) << *line;
            EXPECT_EQ(fields[10] == "./.", tumorOnly) << *line;
            if (tumorOnly) {
                EXPECT_NE(fields[6].find("germline_risk"), std::string::npos) << *line;
            }
        }
        EXPECT_EQ(lines[0], "##fileformat=VCFv4.2");
        const std::string text = read_file(out);
        for (const char* line :
             {"##FILTER=<ID=t_lod_fstar,Description=\"Tumor does not meet likelihood threshold\">",
              "##INFO=<ID=TLOD,Number=1,Type=String,Description=\"Tumor LOD score\">",
              "##FORMAT=<ID=QSS,Number=A,Type=Integer,Description=\"Sum of base quality scores for each allele\">",
              "##INFO=<ID=STR,Number=0,Type=Flag,Description=\"Variant is a short tandem repeat\">"})
            EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line;
        // None of the germline caller's default annotations.
        for (const char* key : {"ID=MQ,", "ID=QD,", "ID=FS,", "ID=AC,", "ID=LowQual"})
            EXPECT_EQ(text.find(key), std::string::npos) << key;
    }
}

// Small pieces too: each region is processed by one piece, and starts
// where one piece per contig starts it. Its end may still differ within a
// few hundred bases of a border (here chr20:3073-3180 ends at 3155 or 3177
// with pieces 18 and 46 bases before it): the activity there is not yet
// the same whatever the pieces.
TEST(VAredodurevaRun, ActiveRegionsWhateverTheThreadCountAndPieces) {
    setenv("dbgloc", "*", 1);
    std::vector<std::string> listings;
    const std::vector<std::vector<std::string>> runs = {
        {"-t", "1"}, {"-t", "8"}, {"-t", "8", "--shard_param", "1009/250"}, {"-t", "3", "--shard_param", "611/100"}};
    for (const std::vector<std::string>& options : runs) {
        SCOPED_TRACE(options.back());
        TempDir dir;
        std::vector<std::string> args = driver_args();
        args.insert(args.end(), options.begin(), options.end());
        const ProcessResult r = run(args, somatic_group(dir.file("out.vcf.gz")));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = region_lines(r.err);
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << "a region listed twice";
        std::string joined;
        for (const std::string& line : lines) {
            if (listings.empty() || options.size() == 2) joined += line + "\n";
            else joined += line.substr(0, line.find('-')) + "\n";
        }
        if (!listings.empty() && options.size() > 2) {
            std::string starts;
            for (const std::string& line : split_text(listings[0], '\n'))
                if (!line.empty()) starts += line.substr(0, line.find('-')) + "\n";
            EXPECT_EQ(starts, joined);
            continue;
        }
        listings.push_back(joined);
    }
    unsetenv("dbgloc");
    for (size_t i = 1; i < listings.size(); ++i) EXPECT_EQ(listings[0], listings[i]) << i;
}

// Positions outside the run's intervals never become active, and a region
// is cut at the interval's end.
TEST(VAredodurevaRun, ActiveRegionsStayInsideTheIntervals) {
    setenv("dbgloc", "*", 1);
    TempDir dir;
    std::vector<std::string> args = driver_args();
    args.insert(args.end(), {"--interval", "chr17:1001-2500"});
    const ProcessResult r = run(args, somatic_group(dir.file("out.vcf.gz")));
    unsetenv("dbgloc");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line : region_lines(r.err)) {
        char contig[64];
        unsigned begin = 0, end = 0;
        ASSERT_EQ(sscanf(line.c_str(), "@%63[^:]:%u-%u", contig, &begin, &end), 3) << line;
        EXPECT_STREQ(contig, "chr17");
        EXPECT_GE(begin, 1001u) << line;
        EXPECT_LE(end, 2500u) << line;
    }
}

// A tumor-only run says at its start, in one line, that it can write no
// PASS record and which option is why; a run with a normal says nothing of
// it.
TEST(VAredodurevaRun, TumorOnlyRunWarnsThatNothingPasses) {
    const std::string warning = "VAredodureva: Warning: a tumor-only run (no --normal_sample) writes no PASS record: "
                                "every normal LOD is 0, so ";
    struct Case {
        const char* name;
        std::vector<std::string> inputs, options;
        std::string line;  // the warning's first line of standard error; "" for none
    } cases[] = {
        {"defaults", {"caller_sample.bam"}, {"--tumor_sample", "sample1"},
         warning + "no site passes --min_init_normal_lod 0.5 (0 or less lets sites through, each then filtered "
                   "germline_risk)"},
        {"every site let through", {"caller_sample.bam"}, {"--tumor_sample", "sample1", "--min_init_normal_lod", "0"},
         warning + "every site that passes --min_init_normal_lod 0 is filtered germline_risk"},
        {"with a normal", {"caller_sample.bam", "caller_normal.bam"},
         {"--tumor_sample", "sample1", "--normal_sample", "normal1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = {"-r", test_data("ref_slice.fa"), "--progress", "0", "--interval",
                                         "chr17:1-2000"};
        for (const std::string& input : c.inputs) args.insert(args.end(), {"-i", test_data(input)});
        std::vector<std::string> group = {"--algo", "VAredodureva"};
        group.insert(group.end(), c.options.begin(), c.options.end());
        group.push_back(dir.file("out.vcf"));
        const ProcessResult r = run(args, group);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t at = r.err.find("tumor-only run");
        if (c.line.empty()) {
            EXPECT_EQ(at, std::string::npos) << r.err;
        } else {
            EXPECT_TRUE(r.err.starts_with(c.line + "\n")) << r.err;
            EXPECT_EQ(r.err.find("tumor-only run", at + 1), std::string::npos) << "one line only";
        }
        EXPECT_EQ(read_file(dir.file("out.vcf")).find("\tPASS\t") != std::string::npos, c.line.empty());
    }
}

// dbgloc bit 32 lists a region's clips and its trimming; the assembler gets
// only its own on/off switch (bit 4), so no kmer graph is dumped per
// threaded read (once tens of megabytes for this one region).
TEST(VAredodurevaRun, ClipListingWithoutAGraphPerThreadedRead) {
    TempDir dir;
    std::vector<std::string> args = {"dbgloc=chr17:1124-1198#32", KORVINTA_BINARY};
    const std::vector<std::string> driver = driver_args();
    args.insert(args.end(), driver.begin(), driver.end());
    // The region's activity starts within a few hundred bases of it.
    args.insert(args.end(), {"--interval", "chr17:1-3000"});
    const std::vector<std::string> group = somatic_group(dir.file("out.vcf"));
    args.insert(args.end(), group.begin(), group.end());
    const ProcessResult r = run_process("/usr/bin/env", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("@chr17:1124-1198 "), std::string::npos) << r.err;
    size_t clips = 0;
    for (const std::string& line : split_text(r.err, '\n'))
        if (line.starts_with("R") && split_text(line, '\t').size() >= 6) ++clips;
    EXPECT_GT(clips, 10u);
    EXPECT_EQ(r.err.find("threading_"), std::string::npos);
    EXPECT_EQ(r.err.find("digraph"), std::string::npos);
    EXPECT_LT(r.err.size(), 64u * 1024) << "the region's listing is a few kilobytes";
}

// Each refusal: a message, status 1, and nothing left where the output
// would have gone.
TEST(VAredodurevaRun, BadInputsLeaveNothing) {
    TempDir inputs;
    const std::string unindexed = inputs.file("unindexed.vcf.gz");
    std::filesystem::copy_file(test_data("caller_known.vcf.gz"), unindexed);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {"tumor not among the read groups", {"--tumor_sample", "tumor9", "--normal_sample", "normal1"},
         "VAredodureva: unmatched sample name"},
        {"normal named but absent", {"--tumor_sample", "sample1", "--normal_sample", "normal9"},
         "VAredodureva: unmatched sample name"},
        {"both names equal", {"--tumor_sample", "sample1", "--normal_sample", "sample1"},
         "VAredodureva: the tumor and the normal sample are both sample1"},
        {"pon missing", {"--tumor_sample", "sample1", "--normal_sample", "normal1", "--pon", inputs.file("none.vcf.gz")},
         "none.vcf.gz"},
        {"cosmic unindexed", {"--tumor_sample", "sample1", "--normal_sample", "normal1", "--cosmic", unindexed},
         "unindexed.vcf.gz"},
        {"dbsnp missing", {"--tumor_sample", "sample1", "--normal_sample", "normal1", "--dbsnp", inputs.file("no.vcf")},
         "no.vcf"},
        {"integer option out of range", {"--tumor_sample", "sample1", "--normal_sample", "normal1", "--assemble_mode", "9"},
         "VAredodureva: invalid assemble_mode 9"},
        {"fraction past 1", {"--tumor_sample", "sample1", "--normal_sample", "normal1", "--tumor_contamination_frac",
         "1.5"}, "VAredodureva: invalid tumor_contamination_frac 1.5"},
        {"infinite fraction", {"--tumor_sample", "sample1", "--normal_sample", "normal1", "--normal_contamination_frac",
         "inf"}, "VAredodureva: invalid normal_contamination_frac inf"},
        {"mode of no meaning", {"--tumor_sample", "sample1", "--normal_sample", "normal1",
         "--contamination_downsample_mode", "99"}, "VAredodureva: invalid contamination_downsample_mode 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> group = {"--algo", "VAredodureva"};
        group.insert(group.end(), c.options.begin(), c.options.end());
        group.push_back(dir.file("out.vcf.gz"));
        const ProcessResult r = run(driver_args(), group);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(folder_entries(dir.path()).empty());
    }
    // The output is one of the inputs: refused before anything is opened.
    TempDir dir;
    const std::string known = dir.file("known.vcf.gz");
    std::filesystem::copy_file(test_data("caller_known.vcf.gz"), known);
    std::filesystem::copy_file(test_data("caller_known.vcf.gz.tbi"), known + ".tbi");
    const std::vector<std::string> before = folder_entries(dir.path());
    std::vector<std::string> group = somatic_group(known);
    group.insert(group.end() - 1, {"--dbsnp", known});
    const ProcessResult r = run(driver_args(), group);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(folder_entries(dir.path()), before);
    EXPECT_EQ(read_file(known), read_file(test_data("caller_known.vcf.gz")));
}

// A read group without a sample name is neither the tumor nor the normal:
// the run refuses it before the caller sees it (the caller's own refusal
// is in VAredodureva_test).
TEST(VAredodurevaRun, ReadGroupWithoutSampleIsRefused) {
    TempDir dir;
    const ProcessResult r = run({"-r", test_data("ref_slice.fa"), "-i", test_data("caller_sample.bam"), "-i",
                                 test_data("tnsnv_no_sample.bam"), "--progress", "0"},
                                {"--algo", "VAredodureva", "--tumor_sample", "sample1", dir.file("out.vcf.gz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("normal1.L1 from BAM file " + test_data("tnsnv_no_sample.bam") + " has no SM tag"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// The tumor/normal caller trims with its own padding; a germline caller of
// the same run calls exactly as it does alone.
TEST(VAredodurevaRun, GermlineCallerBesideItCallsAsAlone) {
    TempDir dir;
    const std::vector<std::string> args = {"-r", test_data("ref_slice.fa"), "-i", test_data("caller_sample.bam"),
                                           "--progress", "0", "-t", "4"};
    ProcessResult r = run(args, {"--algo", "Rozazazedu", dir.file("alone.vcf")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(args, {"--algo", "VAredodureva", "--tumor_sample", "sample1", dir.file("somatic.vcf"), "--algo",
                   "Rozazazedu", dir.file("beside.vcf")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string alone = read_file(dir.file("alone.vcf"));
    EXPECT_GT(split_text(body(alone), '\n').size(), 3u) << "the fixture has germline calls";
    EXPECT_EQ(read_file(dir.file("beside.vcf")), alone);
}
}  // namespace

namespace {
// The debug text of each region (from its "@" line on), the regions sorted:
// the threads print whole regions, in their own order.
std::vector<std::string> region_texts(const std::string& err, bool (*keep)(const std::string&)) {
    std::vector<std::string> texts;
    for (const std::string& line : split_text(err, '\n')) {
        if (line.starts_with("@")) texts.emplace_back();
        if (!texts.empty() && keep(line)) texts.back() += line + "\n";
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}
}  // namespace

// The likelihood listing (dbgloc bit 16) of every region: the clips that
// passed the model fit with their likelihoods, the same whatever the thread
// count and however the rows are cut into tasks; each region's rows cut
// into tasks of ceil(size / haplotypes) rows (dbgloc bit 8).
TEST(VAredodurevaRun, LikelihoodsWhateverTheThreadsAndTasks) {
    auto listing = [](const std::vector<std::string>& options, const char* level) {
        setenv("dbgloc", level, 1);
        TempDir dir;
        std::vector<std::string> args = driver_args();
        args.insert(args.end(), options.begin(), options.end() - 1);  // the last is the group's chunk size
        std::vector<std::string> group = somatic_group(dir.file("out.vcf.gz"));
        group.insert(group.begin() + 2, {"--phmm_chunk_size", options.back()});
        const ProcessResult r = run(args, group);
        unsetenv("dbgloc");
        EXPECT_EQ(r.status, 0) << r.err;
        return r.err;
    };
    auto likelihoodLines = [](const std::string& line) {
        return line.starts_with("@") || line.starts_with("#") || line.starts_with("REF\t") ||
               line.starts_with("HAP\t") || line.starts_with("\t") || line.ends_with("\tN") || line.ends_with("\tT");
    };
    const std::vector<std::string> oneCall = region_texts(listing({"-t", "1", "0"}, "*#16"), likelihoodLines);
    EXPECT_GT(oneCall.size(), 3u);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-t", "8", "10"}, {"-t", "1", "10"}, {"-t", "8", "0"}, {"-t", "4", "12800"}}) {
        EXPECT_EQ(region_texts(listing(options, "*#16"), likelihoodLines), oneCall)
            << options[1] << " threads, chunk size " << options[2];
    }

    size_t cut = 0;
    for (const std::string& line : split_text(listing({"-t", "8", "10"}, "*#8"), '\n')) {
        unsigned long clips = 0, haplotypes = 0, chunks = 0;
        if (sscanf(line.c_str(), "CHUNK %*s R%lux H%lu split into %lu chunks", &clips, &haplotypes, &chunks) != 3)
            continue;
        const unsigned long perTask = (10 + haplotypes - 1) / haplotypes;
        EXPECT_EQ(chunks, (clips + perTask - 1) / perTask) << line;
        ++cut;
    }
    EXPECT_GT(cut, 0u);
}

// dbgloc bit 256 lists every site's alleles, reads and scores and changes
// no output; level 1 lists none of it. With contamination fractions the
// downsampling of both samples is listed, and the records are the same at
// any thread count in either mode.
TEST(VAredodurevaRun, SiteListingsAndDownsampling) {
    // Runs with a group for each list of options; the records of each
    // group and the run's standard error.
    auto runs = [](const std::vector<std::string>& driver, const char* dbgloc,
                   const std::vector<std::vector<std::string>>& cases) {
        TempDir dir;
        if (dbgloc) setenv("dbgloc", dbgloc, 1);
        std::vector<std::string> args = driver_args();
        args.insert(args.end(), driver.begin(), driver.end());
        std::vector<std::string> groups;
        for (size_t i = 0; i < cases.size(); ++i) {
            std::vector<std::string> group = somatic_group(dir.file("out" + std::to_string(i) + ".vcf"));
            group.insert(group.end() - 1, {"--min_init_tumor_lod", "2"});
            group.insert(group.end() - 1, cases[i].begin(), cases[i].end());
            groups.insert(groups.end(), group.begin(), group.end());
        }
        const ProcessResult r = run(args, groups);
        unsetenv("dbgloc");
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::pair<std::string, std::string>> results;
        for (size_t i = 0; i < cases.size(); ++i)
            results.emplace_back(r.status == 0 ? body(read_file(dir.file("out" + std::to_string(i) + ".vcf"))) : "",
                                 r.err);
        return results;
    };
    auto calls = [&runs](const std::vector<std::string>& driver, const char* dbgloc,
                         const std::vector<std::string>& options = {}) { return runs(driver, dbgloc, {options}).front(); };
    const std::vector<std::string> fractions = {"--tumor_contamination_frac", "0.2", "--normal_contamination_frac",
                                                "0.1"};
    std::vector<std::vector<std::string>> modes;
    for (const char* mode : {"0", "1"}) {
        modes.push_back(fractions);
        modes.back().insert(modes.back().end(), {"--contamination_downsample_mode", mode});
    }
    // The run of one thread without listings holds the plain group and the
    // two downsampling modes' groups.
    const auto oneThread = runs({"-t", "1"}, nullptr, {{}, modes[0], modes[1]});
    const auto& plain = oneThread[0];
    const auto listed = calls({"-t", "3"}, "*#256");
    EXPECT_EQ(listed.first, plain.first);
    EXPECT_GT(std::count(plain.first.begin(), plain.first.end(), '\n'), 2);
    const char* const sections[] = {"Events at loc ", "org read likelihoods per allele\n",
                                    "read filtered by contamination downsample\n",
                                    "tumor read filtered by overlapping reads\n", "Calculated allelic fraction :",
                                    "Calculated tumorGLs :", "normal read filtered by overlapping reads\n",
                                    "Calculated normalGLs :", "NORMAL_LOD_THRESHOLD 2.200000\n", "numPass ",
                                    "recover filtered reads\n", "annotation read likelihoods per allele\n"};
    size_t at = 0;
    for (const char* section : sections) {
        at = listed.second.find(section, at);
        EXPECT_NE(at, std::string::npos) << section;
        if (at == std::string::npos) break;
    }
    EXPECT_EQ(listed.second.find("contaminationDownsampling"), std::string::npos);
    EXPECT_EQ(calls({}, "*").second.find("Events at loc"), std::string::npos);

    for (size_t m = 0; m < modes.size(); ++m) {
        SCOPED_TRACE(modes[m].back());
        const auto& one = oneThread[1 + m];
        const auto four = calls({"-t", "4"}, "*#256", modes[m]);
        EXPECT_EQ(four.first, one.first);
        EXPECT_NE(four.second.find("contaminationDownsampling for sample normal1 with frac 0.100000 nAllele="),
                  std::string::npos);
        EXPECT_NE(four.second.find("contaminationDownsampling for sample sample1 with frac 0.200000 nAllele="),
                  std::string::npos);
        EXPECT_NE(four.second.find("totalValidRead "), std::string::npos);
        EXPECT_NE(four.second.find("\ntarget:\t"), std::string::npos);
        EXPECT_NE(one.first, plain.first) << "a fifth of the tumor's reads go";
    }
}
