#pragma once
// What every output of a calling-framework caller must show the peers:
// bcftools reads it without a word, counts our records and computes our AN,
// AC and AF from the genotypes; tabix answers regions over our index as over
// its own; each sample's GT, GQ and PL agree with one another. For the
// suites labelled peer or slow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CallerTestSupport.h"
#include "support/BuildTreeCache.h"
#include "support/MarkedDuplicates.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace caller_test {
inline ProcessResult peer(const std::string& tool, const std::vector<std::string>& args) {
    return run_process(find_program(tool), args);
}

inline std::string peer_ok(const std::string& tool, const std::vector<std::string>& args) {
    ProcessResult r = peer(tool, args);
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    return r.out;
}

// The marking the callers' tests share (support/MarkedDuplicates.h).
using ::mark_duplicates;
using ::marked_duplicates;
using ::MarkedReads;

// Our haplotype caller's gVCF of a (marked) BAM at 8 threads, made once per
// build for every test that reads it (several call the shared samples' marked
// copies, each in a process of its own); its text is the same at any thread
// count. The file is shared: a test reads it and writes elsewhere.
inline std::string shared_gvcf(const std::string& reference, const std::string& bam) {
    const std::string name = "gvcf-" + std::filesystem::path(bam).stem().string() + "-" +
                             std::to_string(std::hash<std::string>{}(reference + "\n" + bam));
    const std::string folder =
        build_tree_cache(name, {KORVINTA_BINARY, reference, bam}, [&](const std::string& made) {
            const ProcessResult r =
                run_process(KORVINTA_BINARY, {"-r", reference, "-i", bam, "-t", "8", "--progress", "0", "--algo",
                                              "Rozazazedu", "--emit_mode", "gvcf", made + "/calls.g.vcf.gz"});
            ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
        });
    return folder + "/calls.g.vcf.gz";
}

// Calls or truth as the scores compare them: atomised, split and
// left-aligned, inside the confident regions; plain VCF text at output.
inline void normalise_calls(const std::string& reference, const std::string& highconf, const std::string& input,
                            const std::string& output) {
    peer_ok("bcftools", {"norm", "-f", reference, "-a", "--atom-overlaps", ".", "-m-", "-Ou", "-o", output + ".1.bcf",
                         input});
    peer_ok("bcftools", {"norm", "-f", reference, "-m-", "-Ou", "-o", output + ".2.bcf", output + ".1.bcf"});
    peer_ok("bcftools", {"view", "-T", highconf, "-Ov", "-o", output, output + ".2.bcf"});
}

// Per record, CHROM POS ALT and the INFO values of AN, AC and AF.
inline std::vector<std::vector<std::string>> allele_counts(const std::string& path) {
    std::vector<std::vector<std::string>> records;
    for (const std::string& line :
         split(peer_ok("bcftools", {"query", "-f", "%CHROM\t%POS\t%ALT\t%INFO/AN\t%INFO/AC\t%INFO/AF\n", path}), '\n'))
        records.push_back(split(line, '\t'));
    return records;
}

// Comma-separated numbers equal within tolerance; "." only to ".".
inline bool same_values(const std::string& ours, const std::string& theirs, double tolerance) {
    const std::vector<std::string> a = split(ours, ','), b = split(theirs, ',');
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "." || b[i] == ".") {
            if (a[i] != b[i]) return false;
            continue;
        }
        if (std::fabs(std::strtod(a[i].c_str(), nullptr) - std::strtod(b[i].c_str(), nullptr)) > tolerance) return false;
    }
    return true;
}

// bcftools +fill-tags recomputes AN, AC and AF from the genotypes: on
// every record but the reference blocks, ours are the same.
inline void expect_fill_tags_agree(const TempDir& dir, const std::string& path) {
    const std::string filled = dir.file("filled.vcf");
    peer_ok("bcftools", {"+fill-tags", path, "-Ov", "-o", filled, "--", "-t", "AN,AC,AF"});
    const auto ours = allele_counts(path), theirs = allele_counts(filled);
    ASSERT_EQ(ours.size(), theirs.size()) << path;
    size_t compared = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i].size(), 6u) << path;
        if (ours[i][2] == "<NON_REF>") continue;
        const std::string where = path + " " + ours[i][0] + ":" + ours[i][1];
        EXPECT_EQ(ours[i][3], theirs[i][3]) << where << " AN";
        EXPECT_EQ(ours[i][4], theirs[i][4]) << where << " AC";
        EXPECT_TRUE(same_values(ours[i][5], theirs[i][5], 0.0005)) << where << " AF " << ours[i][5] << " vs "
                                                                     << theirs[i][5];
        ++compared;
    }
    EXPECT_GT(compared, 10u) << path;
}

// Regions over our index and over tabix's own: whole contigs, their ends,
// two bases in the middle of the longest blocks, and 50 bases from 16
// records spread over the file.
inline void expect_tabix_agrees(const TempDir& dir, const std::string& path, const std::string& text) {
    const std::string copy = dir.file("copy.vcf.gz");
    write_file(copy, read_file(path));
    peer_ok("tabix", {"-f", "-p", "vcf", copy});
    std::vector<std::string> regions;
    std::vector<std::pair<uint32_t, std::string>> blocks;
    std::string lastContig;
    const std::vector<std::string> lines = data_lines(text);
    const size_t spacing = std::max<size_t>(1, lines.size() / 16);
    size_t number = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = split(line, '\t');
        if (fields[0] != lastContig) {
            lastContig = fields[0];
            regions.push_back(fields[0]);
            regions.push_back(fields[0] + ":1-1");
            regions.push_back(fields[0] + ":" + fields[1] + "-" + fields[1]);
        }
        const uint32_t pos = uint32_t(std::stoul(fields[1]));
        if (++number % spacing == 0) regions.push_back(fields[0] + ":" + fields[1] + "-" + std::to_string(pos + 50));
        const size_t at = fields[7].find("END=");
        if (at == std::string::npos) continue;
        const uint32_t end = uint32_t(std::stoul(fields[7].substr(at + 4)));
        if (end > pos + 4) blocks.push_back({end - pos, fields[0] + ":" + std::to_string(pos + 2) + "-" + std::to_string(pos + 3)});
    }
    std::sort(blocks.rbegin(), blocks.rend());
    for (size_t i = 0; i < blocks.size() && i < 12; ++i) regions.push_back(blocks[i].second);
    for (const std::string& region : regions)
        EXPECT_EQ(peer_ok("tabix", {path, region}), peer_ok("tabix", {copy, region})) << path << " " << region;
}

// The allele-count vectors of every genotype of ploidy copies over alleles,
// in VCF order: all copies on REF first; then a copy moves from REF to
// allele 1 while REF has one, else the first allele k holding copies gives
// all but one back to REF and one to allele k + 1.
inline std::vector<std::vector<int>> genotypes_in_vcf_order(int ploidy, size_t alleles) {
    std::vector<std::vector<int>> all;
    std::vector<int> counts(alleles, 0);
    counts[0] = ploidy;
    while (true) {
        all.push_back(counts);
        if (alleles < 2) break;
        if (counts[0] > 0) {
            --counts[0];
            ++counts[1];
            continue;
        }
        size_t k = 1;
        while (counts[k] == 0) ++k;
        if (k + 1 == alleles) break;
        counts[0] = counts[k] - 1;
        counts[k] = 0;
        ++counts[k + 1];
    }
    return all;
}

// One sample's GT, GQ and PL as the framework writes them: a sample not
// called ("." in GT) has neither GQ nor PL; a called sample at a record
// without ALT has neither either; otherwise PL holds one value per genotype
// of the GT's ploidy over REF and the ALTs, the smallest 0, GT names the
// first genotype of PL 0 with its alleles in ascending order, and GQ is the
// second smallest PL (a second 0 counts) capped at 99. Returns "" or what
// is wrong.
inline std::string genotype_fields_fault(const std::string& alt, const std::string& gt, const std::string& gq,
                                         const std::string& pl) {
    const bool calls = gt.find('.') == std::string::npos;
    if (!calls || alt == ".") return gq.empty() && pl.empty() ? "" : "GQ or PL without a genotype to qualify";
    std::vector<int> alleles;
    for (const std::string& item : split(gt, gt.find('|') != std::string::npos ? '|' : '/'))
        alleles.push_back(std::stoi(item));
    if (!std::is_sorted(alleles.begin(), alleles.end())) return "GT alleles out of order";
    const size_t alleleCount = 1 + split(alt, ',').size();
    const std::vector<std::vector<int>> genotypes = genotypes_in_vcf_order(int(alleles.size()), alleleCount);
    if (pl.empty()) return genotypes.size() > 100 && alleles.size() != 2 ? "" : "no PL";
    std::vector<long long> values;
    for (const std::string& item : split(pl, ',')) values.push_back(std::stoll(item));
    if (values.size() != genotypes.size()) return "PL of " + std::to_string(values.size()) + " values";
    const auto best = std::min_element(values.begin(), values.end());
    if (*best != 0) return "smallest PL not 0";
    std::vector<int> counts(alleleCount, 0);
    for (int allele : alleles) {
        if (allele < 0 || size_t(allele) >= alleleCount) return "GT allele past the ALTs";
        ++counts[size_t(allele)];
    }
    if (genotypes[size_t(best - values.begin())] != counts) return "GT not the first genotype of PL 0";
    std::vector<long long> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.size() < 2) return "";
    if (gq != std::to_string(std::min<long long>(99, sorted[1]))) return "GQ not the second smallest PL capped at 99";
    return "";
}

// genotype_fields_fault on every sample of every record but the reference
// blocks; reports the first few faults. Returns the samples checked.
inline size_t expect_genotype_fields(const std::string& text, const std::string& where) {
    size_t checked = 0, faults = 0;
    for (const std::string& line : data_lines(text)) {
        // The INFO column found without splitting the line: most lines of a
        // gVCF are blocks.
        size_t info = 0;
        for (int column = 0; column < 7 && info != std::string::npos; ++column) info = line.find('\t', info + 1);
        if (info == std::string::npos || line.compare(info + 1, 4, "END=") == 0 ||
            line.find(";END=", info) < line.find('\t', info + 1))
            continue;
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() < 10) continue;
        const std::vector<std::string> keys = split(fields[8], ':');
        for (size_t s = 9; s < fields.size(); ++s) {
            const std::vector<std::string> values = split(fields[s], ':');
            auto value = [&](const char* key) {
                const size_t at = size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
                return at < values.size() && values[at] != "." ? values[at] : std::string();
            };
            const std::string fault = genotype_fields_fault(fields[4], value("GT"), value("GQ"), value("PL"));
            ++checked;
            if (fault.empty() || ++faults > 10) continue;
            ADD_FAILURE() << where << " " << fields[0] << ":" << fields[1] << " sample " << s - 8 << ": " << fault
                          << "\n" << line;
        }
    }
    EXPECT_EQ(faults, 0u) << where;
    return checked;
}

// What every output must pass: bcftools reads it without a word and counts
// our records; AN, AC and AF agree; GT, GQ and PL agree; for a BGZF
// output, tabix agrees.
inline void expect_peers_agree(const TempDir& dir, const std::string& path) {
    const std::string text = output_text(path);
    ProcessResult view = peer("bcftools", {"view", "-Ov", "-o", dir.file("viewed.vcf"), path});
    EXPECT_EQ(view.status, 0) << path;
    EXPECT_EQ(view.err, "") << path;
    const std::string stats = peer_ok("bcftools", {"stats", path});
    EXPECT_NE(stats.find("number of records:\t" + std::to_string(data_lines(text).size()) + "\n"), std::string::npos)
        << path;
    expect_fill_tags_agree(dir, path);
    expect_genotype_fields(text, path);
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) expect_tabix_agrees(dir, path, text);
}
}  // namespace caller_test
