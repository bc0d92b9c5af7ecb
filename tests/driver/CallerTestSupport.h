#pragma once
// Runs of the test caller (tests/driver/algos/TestCaller.cpp) over a data
// set, the sites tables they read and the texts they write.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/genome/FastaReference.h"
#include "readdata/io/IOHandleFactory.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace caller_test {
inline ProcessResult drive(const std::vector<std::string>& args) { return run_process(KORVINTA_TEST_DRIVER, args); }

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    return fields;
}

inline std::vector<std::string> data_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : split(text, '\n'))
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

inline std::string header_of(const std::string& text) {
    const size_t columns = text.find("\n#CHROM");
    return text.substr(0, text.find('\n', columns + 1) + 1);
}

// The inputs of one data set: reference, one BAM per sample, known sites.
struct DataSet {
    std::string reference;
    std::vector<std::string> bams;
    std::string known;
};

inline DataSet fixture() {
    return {test_data("ref_slice.fa"), {test_data("caller_sample.bam"), test_data("caller_normal.bam")},
            test_data("caller_known.vcf.gz")};
}

// The likelihoods a table gives a sample, by the number of ALTs; cycled
// through site by site, so that every kind of call occurs: het, hom-ref,
// hom-alt, low quality, likelihoods of minus infinity, an uninformative
// sample, a haploid one and one not called.
inline const std::vector<std::string>& sample_cases(size_t alts) {
    static const std::vector<std::string> one{
        "2:-10,0,-10", "2:0,-5,-10", "2:-20,-10,0", "2:-3,0,-8", "2:-inf,0,-inf",
        "2:0,-0.01,-0.02", "1:-10,0", ".", "2:-30,0,-12", "1:0,-6"};
    static const std::vector<std::string> two{
        "2:-20,-10,-20,-10,0,-20", "2:0,-5,-10,-5,-10,-10", "2:-20,0,-20,-20,-20,-20",
        "2:-30,-20,-30,0,-20,-20", "1:-10,-8,0", "."};
    return alts == 1 ? one : two;
}

struct KnownSite {
    std::string contig;
    uint32_t pos;  // 1-based
    std::string ref, alt;
};

inline std::vector<KnownSite> known_sites(const std::string& path) {
    std::vector<KnownSite> sites;
    for (const std::string& line : data_lines(output_text(path))) {
        const std::vector<std::string> fields = split(line, '\t');
        sites.push_back({fields[0], uint32_t(std::stoul(fields[1])), fields[3], fields[4]});
    }
    return sites;
}

// A sites table over the reference: every known site with its alleles, and
// between them a site every `spacing` bases (SNPs of one or two ALTs and
// one-base deletions) with the reference's bases.
inline std::string make_sites(const DataSet& data, size_t samples, uint32_t spacing) {
    FastaReference ref(data.reference.c_str());
    std::vector<Contig> contigs;
    std::map<std::string, int> numbers;
    ref.getContigs(contigs, numbers);
    std::map<std::string, std::map<uint32_t, KnownSite>> sites;
    for (const KnownSite& site : known_sites(data.known)) sites[site.contig].emplace(site.pos, site);
    for (const Contig& contig : contigs) {
        std::string bases(contig.length, 'N');
        ref.fetch(contig.name, 0, contig.length, bases.data());
        for (uint32_t pos = 20; pos + 2 < contig.length; pos += spacing) {
            const char base = bases[pos - 1];
            const std::string other(1, base == 'A' ? 'G' : 'A');
            const uint32_t kind = (pos / spacing) % 7;
            KnownSite site{contig.name, pos, std::string(1, base), other};
            if (kind == 3) site.alt += std::string(",") + (base == 'T' ? 'C' : 'T');
            if (kind == 5) {
                site.ref = bases.substr(pos - 1, 2);
                site.alt = std::string(1, base);
            }
            sites[contig.name].emplace(pos, site);
        }
    }
    std::string table;
    size_t number = 0;
    for (const Contig& contig : contigs) {
        for (const auto& [pos, site] : sites[contig.name]) {
            const size_t alts = split(site.alt, ',').size();
            if (alts > 2) continue;
            const bool snp = site.ref.size() == 1 && site.alt.size() == 2 * alts - 1;
            table += site.contig + "\t" + std::to_string(pos) + "\t" + site.ref + "\t" + site.alt + "\t" +
                     (snp ? "1" : "0");
            const std::vector<std::string>& cases = sample_cases(alts);
            for (size_t s = 0; s < samples; ++s) table += "\t" + cases[(number + 3 * s) % cases.size()];
            table += "\n";
            ++number;
        }
    }
    return table;
}

// One TestCaller run: its options and where its output goes.
struct Call {
    std::vector<std::string> driver;  // before --algo
    std::vector<std::string> algo;    // after the output's options
};

inline ProcessResult call(const DataSet& data, size_t samples, const std::string& sites, const std::string& output,
                   const Call& options) {
    std::vector<std::string> args{"-r", data.reference, "--progress", "0"};
    for (size_t s = 0; s < samples; ++s) args.insert(args.end(), {"-i", data.bams[s]});
    args.insert(args.end(), options.driver.begin(), options.driver.end());
    args.insert(args.end(), {"--algo", "TestCaller", "--sites", sites});
    args.insert(args.end(), options.algo.begin(), options.algo.end());
    args.push_back(output);
    return drive(args);
}

inline std::string call_ok(const DataSet& data, size_t samples, const std::string& sites, const std::string& output,
                    const Call& options) {
    ProcessResult r = call(data, samples, sites, output, options);
    EXPECT_EQ(r.status, 0) << output << ": " << r.err;
    return output_text(output);
}

// The emit modes an output is checked in: a gVCF of one sample, plain VCFs
// of two.
struct ModeCase {
    std::string name;
    std::string mode;
    size_t samples;
    std::string suffix;
};

inline void PrintTo(const ModeCase& mode, std::ostream* os) { *os << mode.name; }

inline const std::vector<ModeCase>& mode_cases() {
    static const std::vector<ModeCase> cases{
        {"gvcf", "gvcf", 1, ".g.vcf.gz"},
        {"variant", "variant", 2, ".vcf.gz"},
        {"all", "all", 2, ".vcf"},
        {"confident", "confident", 2, ".vcf.gz"},
    };
    return cases;
}

inline std::vector<std::string> mode_options(const ModeCase& mode, const std::string& known) {
    return {"--emit_mode", mode.mode, "--dbsnp", known};
}

}  // namespace caller_test
