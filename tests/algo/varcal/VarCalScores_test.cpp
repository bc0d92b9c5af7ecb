// VarCal's recal file, record by record, against varcal_scores.py: an
// account of the whole recalibration in numpy (generator, normalisation,
// k-means start, variational fitting, scores of both models, culprit, the
// training marks) written apart from our code and reading the VCFs through
// bcftools. Self-comparisons (threads, pieces) cannot see a changed order
// of random draws or a slip in the fitting; this can.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "VarCalTestSupport.h"
#include "driver/CallerPeerChecks.h"
#include "support/OutputText.h"

using namespace varcal_test;
using caller_test::peer_ok;

namespace varcal_scores_test {
const char* const ANNOTATIONS[] = {"QD", "MQ", "FS", "SOR", "MQRankSum", "ReadPosRankSum"};
const char* const TRUTH_PARAM = "truth,known=false,training=true,truth=true,prior=15";
const char* const KNOWN_PARAM = "dbsnp,known=true,prior=2";
const char* const BAD_PARAM = "bad,bad=true";

struct ScoreCase {
    const char* why;
    std::vector<std::string> driver;
    const char* varType;
    const char* varTypeCode;  // the script's 1 SNP, 3 both
    const char* gaussians;
    const char* negativeGaussians;
    const char* badLodThresh;
    const char* partsize;
};

// CHROM, POS and INFO of every record of a recal file.
std::vector<std::string> recalRecords(const std::string& path) {
    std::vector<std::string> lines;
    for (const std::string& line : split_text(output_text(path), '\n')) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = split_text(line, '\t');
        lines.push_back(f.size() > 7 ? f[0] + "\t" + f[1] + "\t" + f[7] : line);
    }
    return lines;
}

// A record's VQSLOD, and the record without it.
double scoreOf(const std::string& record) {
    const size_t at = record.find("VQSLOD=");
    return at == std::string::npos ? std::nan("") : std::stod(record.substr(at + 7));
}

std::string withoutScore(const std::string& record) {
    const size_t at = record.find("VQSLOD=");
    return at == std::string::npos ? record : record.substr(0, at) + record.substr(record.find(';', at));
}

TEST(VarCalScoresPeer, RecalRecordsEqualAnIndependentAccountOfTheModel) {
    TempDir dir;
    // About a thousand points: SNPs and indels, missing values, filtered
    // records; truth at 70% of them (some of its records filtered), dbSNP
    // at half, bad sites at 3%. The text bcftools prints has one "." for
    // an absent key, a flag and "=.", which VarCal reads as missing,
    // missing and 0: the calls keep absent keys alone.
    std::vector<std::string> callLines = syntheticCalls(21, 30);
    for (std::string& line : callLines)
        for (const char* item : {";ReadPosRankSum=.", ";ReadPosRankSum"})
            if (line.size() >= strlen(item) && line.compare(line.size() - strlen(item), std::string::npos, item) == 0)
                line.resize(line.size() - strlen(item));
    std::string definitions = "##FILTER=<ID=LowQual,Description=\"low\">\n##FILTER=<ID=SB,Description=\"bias\">\n";
    for (const char* key : {"DP", "QD", "MQ", "FS", "SOR", "MQRankSum", "ReadPosRankSum"})
        definitions += std::string("##INFO=<ID=") + key + ",Number=1,Type=Float,Description=\"value\">\n";
    const std::string calls = writeVcf(dir, "calls", callLines, referenceContigs(), definitions);
    const std::vector<std::pair<const char*, std::string>> resources = {
        {TRUTH_PARAM, writeVcf(dir, "truth", resourceAt(callLines, 22, 70, true))},
        {KNOWN_PARAM, writeVcf(dir, "known", resourceAt(callLines, 23, 50, false))},
        {BAD_PARAM, writeVcf(dir, "bad", resourceAt(callLines, 24, 3, false))}};

    std::string format = "%CHROM\t%POS\t%REF\t%ALT\t%FILTER", names;
    for (const char* annotation : ANNOTATIONS) {
        format += std::string("\t%INFO/") + annotation;
        names += std::string(names.empty() ? "" : ",") + annotation;
    }
    write_file(dir.file("calls.txt"), peer_ok("bcftools", {"query", "-f", format + "\n", calls}));
    std::vector<std::string> labelledSites;
    for (const auto& [param, path] : resources) {
        const std::string text = dir.file(std::string(param).substr(0, std::string(param).find(',')) + ".txt");
        write_file(text, peer_ok("bcftools", {"query", "-f", "%CHROM\t%POS\t%REF\t%ALT\t%FILTER\n", path}));
        labelledSites.insert(labelledSites.end(), {param, text});
    }

    const std::vector<ScoreCase> cases = {
        {"both kinds, four components, chunks of 300 points on three threads", {"-t", "3"}, "BOTH", "3", "4", "2",
         "-2", "300"},
        {"SNPs, three components and one bad, one chunk", {"-t", "1"}, "SNP", "1", "3", "1", "-1", "131072"},
    };
    for (const ScoreCase& c : cases) {
        const std::string recal = dir.file(std::string(c.varType) + ".recal.vcf.gz");
        std::vector<std::string> args{"-r", reference()};
        args.insert(args.end(), c.driver.begin(), c.driver.end());
        args.insert(args.end(), {"--algo", "VarCal", "-v", calls, "--var_type", c.varType, "--max_gaussians",
                                 c.gaussians, "--max_neg_gaussians", c.negativeGaussians, "--bad_lod_thresh",
                                 c.badLodThresh, "--partsize", c.partsize, "--tranches_file",
                                 dir.file(std::string(c.varType) + ".tranches")});
        for (const auto& [param, path] : resources)
            args.insert(args.end(), {"--resource", path, "--resource_param", param});
        for (const char* annotation : ANNOTATIONS) args.insert(args.end(), {"--annotation", annotation});
        args.push_back(recal);
        const ProcessResult ours = run_process(KORVINTA_BINARY, args);
        ASSERT_EQ(ours.status, 0) << c.why << "\n" << ours.err;

        // The system's python, where Debian's numpy and scipy are installed.
        std::vector<std::string> script{std::string(KORVINTA_SOURCE_DIR) + "/tests/algo/varcal/varcal_scores.py",
                                        c.gaussians, c.negativeGaussians, c.badLodThresh, c.partsize,
                                        reference() + ".fai", dir.file("calls.txt"), names, c.varTypeCode, ""};
        script.insert(script.end(), labelledSites.begin(), labelledSites.end());
        const ProcessResult theirs = run_process("/usr/bin/python3", script);
        ASSERT_EQ(theirs.status, 0) << c.why << "\n" << theirs.err;

        const std::vector<std::string> got = recalRecords(recal);
        std::vector<std::string> expected = split_text(theirs.out, '\n');
        if (!expected.empty() && expected.back().empty()) expected.pop_back();
        EXPECT_GT(expected.size(), 600u) << c.why;
        ASSERT_EQ(got.size(), expected.size()) << c.why;
        size_t differ = 0, negative = 0, culprits = 0;
        std::string shown;
        for (size_t i = 0; i < got.size(); ++i) {
            const std::string ours = withoutScore(got[i]), script = withoutScore(expected[i]);
            negative += script.find("NEGATIVE_TRAIN_SITE") != std::string::npos;
            culprits += script.find("culprit=" + std::string(ANNOTATIONS[0])) == std::string::npos;
            // Four decimals as printed; the two accounts differ far below
            // them, which can round a value at the edge the other way.
            if (ours == script && std::fabs(scoreOf(got[i]) - scoreOf(expected[i])) <= 1e-4) continue;
            if (differ++ < 5) shown += "ours:   " + got[i] + "\ntheirs: " + expected[i] + "\n";
        }
        EXPECT_EQ(differ, 0u) << c.why << ": " << differ << " of " << got.size() << " records differ\n" << shown;
        // A comparison that means something: bad points and several culprits.
        EXPECT_GT(negative, 20u) << c.why;
        EXPECT_GT(culprits, 20u) << c.why;
    }
}
}  // namespace varcal_scores_test
