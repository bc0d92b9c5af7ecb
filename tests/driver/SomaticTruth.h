#pragma once
// How the somatic callers' slow tests score calls on the shared
// tumor/normal pair: variants of normalised VCF texts, true and false
// positives against the truth, and the bcftools baseline any user can run.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CallerPeerChecks.h"
#include "support/BuildTreeCache.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace somatic_truth {
struct Variant {
    std::string contig;
    int pos;
    std::string ref, alt;
    bool isSnv() const { return ref.size() == 1 && alt.size() == 1; }
    bool operator<(const Variant& o) const {
        return std::tie(contig, pos, ref, alt) < std::tie(o.contig, o.pos, o.ref, o.alt);
    }
};

// The records of a normalised VCF text (one ALT each) with their whole
// lines' columns: the SNVs, or the indels.
inline std::map<Variant, std::vector<std::string>> variants_of(const std::string& text, bool snvs) {
    std::map<Variant, std::vector<std::string>> variants;
    for (const std::string& line : split_text(text, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = split_text(line, '\t');
        Variant v{f[0], std::stoi(f[1]), f[3], f[4]};
        if (v.isSnv() == snvs) variants[v] = std::move(f);
    }
    return variants;
}

// The SNVs of a normalised VCF text, with their INFO.
inline std::map<Variant, std::string> snvs_of(const std::string& text) {
    std::map<Variant, std::string> snvs;
    for (auto& [v, f] : variants_of(text, true)) snvs[v] = f[7];
    return snvs;
}

inline std::string info_value(const std::string& info, const std::string& key) {
    for (const std::string& item : split_text(info, ';'))
        if (item.starts_with(key + "=")) return item.substr(key.size() + 1);
    return "";
}

struct Score {
    size_t tp = 0, fp = 0, fn = 0;
    double precision() const { return tp + fp ? double(tp) / double(tp + fp) : 0; }
    double recall() const { return tp + fn ? double(tp) / double(tp + fn) : 0; }
    double f1() const { return precision() + recall() > 0 ? 2 * precision() * recall() / (precision() + recall()) : 0; }
};

template <class Truth, class Calls>
Score score(const Truth& truth, const Calls& calls) {
    Score s;
    for (const auto& entry : calls) (truth.count(entry.first) ? s.tp : s.fp)++;
    for (const auto& entry : truth) s.fn += !calls.count(entry.first);
    return s;
}

// No record of calls (a VCF) at a position of the germline VCF.
inline void expect_no_call_at_germline_sites(const std::string& germline, const std::string& calls) {
    std::set<std::pair<std::string, int>> germlineSites;
    for (const std::string& line : caller_test::data_lines(output_text(germline))) {
        const std::vector<std::string> f = split_text(line, '\t');
        germlineSites.insert({f[0], std::stoi(f[1])});
    }
    for (const std::string& line : caller_test::data_lines(output_text(calls))) {
        const std::vector<std::string> f = split_text(line, '\t');
        EXPECT_FALSE(germlineSites.count({f[0], std::stoi(f[1])})) << line;
    }
}

// bcftools call on both samples, kept where the tumor is not 0/0 and the
// normal is; two regions side by side. Writes output (BGZF VCF).
inline void bcftools_baseline(const TempDir& dir, const std::string& reference, const std::string& tumor,
                              const std::string& normal, const std::string& output) {
    const std::vector<std::string> regions = {"chr17,chr20:1-350000", "chr20:350001-700000"};
    std::vector<std::thread> chunks;
    for (size_t i = 0; i < regions.size(); ++i)
        chunks.emplace_back([&, i] {
            caller_test::peer_ok("sh", {"-c", "bcftools mpileup -a AD,DP -f '" + reference + "' -r " + regions[i] +
                                                  " '" + tumor + "' '" + normal +
                                                  "' -Ou 2>/dev/null | bcftools call -mv -Ob -o '" +
                                                  dir.file("base" + std::to_string(i) + ".bcf") + "'"});
        });
    for (std::thread& chunk : chunks) chunk.join();
    caller_test::peer_ok("bcftools",
                         {"concat", "-Ob", "-o", dir.file("base.bcf"), dir.file("base0.bcf"), dir.file("base1.bcf")});
    caller_test::peer_ok("bcftools", {"view", "-i", "GT[0]!=\"0/0\" && GT[1]=\"0/0\"", "-Oz", "-o", output,
                                      dir.file("base.bcf")});
}

// bcftools_baseline of the pair, made once per build for every test that
// scores against it (each test runs in a process of its own), and kept in
// the build tree until bcftools or an input changes. The file is shared: a
// test reads it and writes elsewhere.
inline std::string shared_bcftools_baseline(const std::string& reference, const std::string& tumor,
                                            const std::string& normal) {
    const std::string name = "bcftools-baseline-" +
                             std::to_string(std::hash<std::string>{}(reference + "\n" + tumor + "\n" + normal));
    const std::string folder = build_tree_cache(
        name, {find_program("bcftools"), reference, tumor, normal}, [&](const std::string& made) {
            const TempDir work;
            bcftools_baseline(work, reference, tumor, normal, made + "/base.som.vcf.gz");
        });
    return folder + "/base.som.vcf.gz";
}

// TNsnv on the pair with the known sites, at two threads: its VCF, call
// stats and depth tracks.
struct TnsnvRun {
    std::string vcf, callStats, tumorDepth, normalDepth;
};

// The TNsnv run of the pair, made once per build for the tests that score
// it (each test runs in a process of its own). Its records are those of a
// run that asks for no side output, at any thread count, so a test that
// wants only the VCF shares it too.
inline TnsnvRun shared_tnsnv_run(const std::string& reference, const std::string& tumor, const std::string& normal,
                                 const std::string& known) {
    const std::string name =
        "tnsnv-" + std::to_string(std::hash<std::string>{}(reference + "\n" + tumor + "\n" + normal + "\n" + known));
    const std::string folder = build_tree_cache(
        name, {KORVINTA_BINARY, reference, tumor, normal, known}, [&](const std::string& made) {
            const ProcessResult r = run_process(
                KORVINTA_BINARY, {"-r", reference, "-i", tumor, "-i", normal, "-t", "2", "--algo", "TNsnv",
                                  "--tumor_sample", "tumor1", "--normal_sample", "normal1", "--dbsnp", known,
                                  "--call_stats_out", made + "/calls.txt", "--tumor_depth_out", made + "/td.wig",
                                  "--normal_depth_out", made + "/nd.wig", made + "/out.vcf.gz"});
            ASSERT_EQ(r.status, 0) << r.err;
        });
    return {folder + "/out.vcf.gz", folder + "/calls.txt", folder + "/td.wig", folder + "/nd.wig"};
}
}  // namespace somatic_truth
