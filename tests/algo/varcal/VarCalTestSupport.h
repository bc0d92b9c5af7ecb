#pragma once
// Inputs of VarCal made in a test's scratch folder, runs of the algorithm
// (VarCalDump of the test driver writes the data points out), and the
// points read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/vcf/VCFWriter.h"
#include "support/TestSupport.h"

namespace varcal_test {
// The reference of the small fixtures: chr1 11600, chr2 18100, chr3 and
// chr4 1200 bases, with reads in genotyper_cases.bam.
inline std::string reference() { return test_data("genotyper_cases.fa"); }

inline const std::vector<std::pair<std::string, uint32_t>>& referenceContigs() {
    static const std::vector<std::pair<std::string, uint32_t>> contigs{
        {"chr1", 11600}, {"chr2", 18100}, {"chr3", 1200}, {"chr4", 1200}};
    return contigs;
}

// A bgzipped, indexed VCF at dir/name.vcf.gz with the given data lines
// (columns separated by TABs, in genome order), contig lines and other
// header lines (each ending in a line break).
inline std::string writeVcf(const TempDir& dir, const std::string& name, const std::vector<std::string>& lines,
                            const std::vector<std::pair<std::string, uint32_t>>& contigs = referenceContigs(),
                            const std::string& headerLines = "") {
    std::string text = "##fileformat=VCFv4.2\n" + headerLines;
    for (const auto& [contig, length] : contigs)
        text += "##contig=<ID=" + contig + ",length=" + std::to_string(length) + ">\n";
    text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const std::string& line : lines) text += line + "\n";
    const std::string plain = dir.file(name + ".vcf");
    const std::string packed = dir.file(name + ".vcf.gz");
    write_file(plain, text);
    indexVcfFile(plain.c_str(), packed.c_str(), nullptr);
    return packed;
}

// A call set of a few thousand records over the fixture reference, the
// same for every seed: SNPs, indels, multi-allelic and "*" records, the
// usual annotations with zeros, missing values, flags and ".", and some
// filtered records.
inline std::vector<std::string> syntheticCalls(uint32_t seed, uint32_t meanGap = 20) {
    std::mt19937 rng(seed);
    auto below = [&rng](uint32_t n) { return uint32_t(rng() % n); };
    auto number = [&rng](double low, double high) { return low + (high - low) * (double(rng()) / 4294967296.0); };
    const char bases[] = "ACGT";
    std::vector<std::string> lines;
    for (const auto& [contig, length] : referenceContigs()) {
        for (uint32_t pos = 1 + below(meanGap); pos + 40 < length; pos += 1 + below(2 * meanGap)) {
            const char ref = bases[below(4)];
            const char alt = bases[(std::string(bases).find(ref) + 1 + below(3)) % 4];
            std::string refText(1, ref), altText(1, alt);
            const uint32_t kind = below(100);
            if (kind < 8)
                altText += "TT";
            else if (kind < 12)
                refText += "GA";
            else if (kind < 14)
                altText += std::string(",") + bases[(std::string(bases).find(alt) + 1) % 4];
            else if (kind < 15)
                altText += ",*";
            char info[512];
            const int mq = below(10) == 0 ? 40 + int(below(20)) : 60;
            snprintf(info, sizeof info, "DP=%u;QD=%.2f;MQ=%d.00;FS=%.3f;SOR=%.3f", 10 + below(40), number(2, 35), mq,
                     below(2) ? 0.0 : number(0, 60), number(0.1, 4));
            std::string infoText = info;
            if (below(10) < 7) infoText += ";MQRankSum=" + std::to_string(number(-3, 3));
            const uint32_t readPos = below(50);
            infoText += readPos == 0 ? ";ReadPosRankSum" : readPos == 1 ? ";ReadPosRankSum=." : readPos < 10 ? "" :
                        ";ReadPosRankSum=" + std::to_string(number(-3, 3));
            const uint32_t filter = below(100);
            const char* filterText = filter < 90 ? "PASS" : filter < 95 ? "." : filter < 98 ? "LowQual" : "SB";
            char qual[32];
            snprintf(qual, sizeof qual, "%.2f", number(30, 3000));
            lines.push_back(contig + "\t" + std::to_string(pos) + "\t.\t" + refText + "\t" + altText + "\t" + qual + "\t" +
                            filterText + "\t" + infoText);
        }
    }
    return lines;
}

// Resource lines at a share of the calls' positions (percent), with the
// call's REF and first ALT allele; with someFiltered, about every tenth one
// filtered.
inline std::vector<std::string> resourceAt(const std::vector<std::string>& calls, uint32_t seed, uint32_t percent,
                                           bool someFiltered) {
    std::mt19937 rng(seed);
    std::vector<std::string> lines;
    for (const std::string& call : calls) {
        if (rng() % 100 >= percent) continue;
        const std::vector<std::string> f = split_text(call, '\t');
        const std::string filter = someFiltered && rng() % 10 == 0 ? "LowQual" : "PASS";
        lines.push_back(f[0] + "\t" + f[1] + "\t.\t" + f[3] + "\t" + f[4].substr(0, f[4].find(',')) +
                        "\t.\t" + filter + "\t.");
    }
    return lines;
}

// The synthetic call set of seed 7 in dir, with resources at its calls:
// truth at 70% of them (some filtered), known at 50%, bad at 3%; and an
// aggregate call set of seed 8.
struct SyntheticInputs {
    std::vector<std::string> callLines;
    std::string calls, truth, known, bad, aggregate;

    explicit SyntheticInputs(const TempDir& dir) : callLines(syntheticCalls(7)) {
        calls = writeVcf(dir, "calls", callLines);
        truth = writeVcf(dir, "truth", resourceAt(callLines, 11, 70, true));
        known = writeVcf(dir, "known", resourceAt(callLines, 12, 50, false));
        bad = writeVcf(dir, "bad", resourceAt(callLines, 13, 3, false));
        aggregate = writeVcf(dir, "aggregate", syntheticCalls(8, 200));
    }
};

// A VarCal group over the synthetic inputs that fits both models: both
// variant kinds, six annotations, the truth, known and aggregate sets;
// without --tranches_file and output.
inline std::vector<std::string> modelGroup(const SyntheticInputs& in) {
    return {"-v", in.calls,
            "--resource", in.truth, "--resource_param", "truth,known=false,training=true,truth=true,prior=15",
            "--resource", in.known, "--resource_param", "dbsnp,known=true,prior=2",
            "--aggregate_data", in.aggregate, "--var_type", "BOTH",
            "--annotation", "QD", "--annotation", "MQ", "--annotation", "FS", "--annotation", "SOR",
            "--annotation", "MQRankSum", "--annotation", "ReadPosRankSum",
            "--max_gaussians", "4", "--bad_lod_thresh", "-2"};
}

struct DumpRun {
    int status = -1;
    std::string err;
    std::string points;  // OUTPUT.points
    std::string stats;   // OUTPUT.stats
};

// The test driver's VarCalDump with the driver options, then the group.
inline DumpRun runDump(const std::vector<std::string>& driver, const std::vector<std::string>& group,
                   const std::string& output) {
    std::vector<std::string> args = driver;
    args.insert(args.end(), {"--algo", "VarCalDump"});
    args.insert(args.end(), group.begin(), group.end());
    args.push_back(output);
    const ProcessResult r = run_process(KORVINTA_TEST_DRIVER, args);
    DumpRun run;
    run.status = r.status;
    run.err = r.err;
    if (r.status == 0) {
        run.points = read_file(output + ".points");
        run.stats = read_file(output + ".stats");
    }
    return run;
}

// One dumped point: CHROM, POS and its key=value fields.
struct Point {
    std::string contig;
    uint32_t pos = 0;
    std::map<std::string, std::string> fields;
    std::vector<double> values;

    int flag(const std::string& key) const { return std::stoi(fields.at(key)); }
    double number(const std::string& key) const { return std::stod(fields.at(key)); }
};

inline std::vector<Point> pointsOf(const std::string& text) {
    std::vector<Point> points;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = split_text(line, '\t');
        if (f.size() < 3) continue;
        Point p;
        p.contig = f[0];
        p.pos = uint32_t(std::stoul(f[1]));
        for (size_t i = 2; i < f.size(); ++i) {
            const size_t eq = f[i].find('=');
            p.fields[f[i].substr(0, eq)] = f[i].substr(eq + 1);
        }
        for (const auto& [key, value] : p.fields)
            if (key.compare(0, 2, "x[") == 0 && value.size() > 2)
                for (const std::string& v : split_text(value.substr(1, value.size() - 2), ','))
                    p.values.push_back(std::stod(v));
        points.push_back(p);
    }
    return points;
}
}  // namespace varcal_test
