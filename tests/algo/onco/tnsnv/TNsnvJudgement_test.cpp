// TNsnv's numbers at their edges: each case is a pile of reads made for one
// decision of the judgement (the normal-evidence bounds, the strands of the
// strand-artifact power, even-sized offset lists, the contaminant's reads,
// the normal genotype of a tumor-only run, the covered bounds), and every
// column of its call is checked against tnsnv_call_oracle.py, which works
// them out from the SAM text alone. samtools builds the BAM.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "TNsnvScenario.h"
#include "support/TestSupport.h"

namespace {
constexpr int CALL_AT = 1000;  // 1-based, on c1

// count single reads of group over CALL_AT, with the reference's base there
// (shift 0) or another one, of base quality quality there; read i holds
// CALL_AT at read offset firstOffset + i * step.
struct Stack {
    const char* group;
    int count;
    int shift;
    char quality;
    int mapq;
    bool reverse;
    int firstOffset;
    int step;
};

Stack tumorRef(int count, bool reverse) { return {"t1", count, 0, 'A', 60, reverse, 10, 1}; }
Stack normalRef(int count, bool reverse) { return {"n1", count, 0, 'A', 60, reverse, 10, 1}; }

void add_stack(Scenario& s, const Stack& stack, int& serial) {
    const std::string bases = "ACGT";
    const char base = bases[(bases.find(s.ref(CALL_AT, 1)[0]) + size_t(stack.shift)) % 4];
    for (int i = 0; i < stack.count; ++i) {
        const int offset = stack.firstOffset + i * stack.step;
        ASSERT_LT(offset, Scenario::READ_LENGTH);
        SamRead read = s.read(std::string(stack.group) + "_" + std::to_string(serial++), stack.reverse ? 0x10 : 0,
                              CALL_AT - offset, stack.group);
        read.seq[size_t(offset)] = base;
        read.qual[size_t(offset)] = stack.quality;
        read.mapq = stack.mapq;
        s.add(read);
    }
}

// The oracle's columns of the call at CALL_AT; {"call", "none"} for none.
std::map<std::string, std::string> oracle_columns(const std::string& sam, const std::string& reference,
                                                  const std::vector<std::string>& group) {
    std::vector<std::string> args = {std::string(KORVINTA_SOURCE_DIR) + "/tests/algo/onco/tnsnv/tnsnv_call_oracle.py",
                                     sam, reference, "c1:" + std::to_string(CALL_AT)};
    args.insert(args.end(), group.begin(), group.end());
    const ProcessResult r = run_process(find_program("python3"), args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> columns;
    for (const std::string& line : split_text(r.out, '\n')) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) columns[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return columns;
}

// Printed numbers agree to the last printed digit; other text exactly.
bool same_value(const std::string& ours, const std::string& expected) {
    if (ours == expected) return true;
    char* end = nullptr;
    const double value = strtod(expected.c_str(), &end);
    if (expected.empty() || *end || expected.find('.') == std::string::npos) return false;
    return std::fabs(strtod(ours.c_str(), nullptr) - value) <= 1.5e-6;
}

template <typename T>
std::vector<T> joined(std::vector<T> first, const std::vector<T>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

bool lists_reason(const std::string& reasons, const std::string& reason) {
    for (const std::string& name : split_text(reasons, ','))
        if (name == reason) return true;
    return false;
}

// One case of the call table: the reads over CALL_AT, the TNsnv group and
// what the case was made for, worked out by hand: "column=value", "+reason"
// or "-reason" among the failure reasons, or "no call".
struct CallCase {
    const char* name;
    std::vector<Stack> reads;
    std::vector<std::string> group;
    std::vector<std::string> pinned;
};

// Tests name a case by its name alone.
void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

std::vector<CallCase> call_cases() {
    const std::vector<std::string> pair = {"--tumor_sample", "tumor1", "--normal_sample", "normal1"};
    const std::vector<std::string> tumorOnly = {"--tumor_sample", "tumor1"};
    // Alternate reads on both strands, p spread over the reads.
    const std::vector<Stack> somatic = {tumorRef(15, false), tumorRef(15, true), {"t1", 5, 1, 'A', 60, false, 12, 13},
                                        {"t1", 5, 1, 'A', 60, true, 18, 13}};
    return {
        // Two alternate reads (the count bound) of qualities summing to 20:
        // not above the quality-sum bound.
        {"normal alternate quality sum at the bound",
         joined(somatic, {normalRef(34, false), normalRef(34, true), {"n1", 2, 1, '+', 60, false, 30, 20}}), pair,
         {"n_alt_count=2", "n_alt_sum=20", "-alt_allele_in_normal"}},
        // 21 is above it; the count, 2 of 70 (a fraction below 0.03),
        // reaches its bound.
        {"normal alternate quality sum above the bound",
         joined(somatic, {normalRef(34, false), normalRef(34, true), {"n1", 1, 1, '+', 60, false, 30, 20},
                        {"n1", 1, 1, ',', 60, true, 50, 20}}),
         pair, {"n_alt_count=2", "n_alt_sum=21", "+alt_allele_in_normal"}},
        // 3 of 100 is the fraction bound itself, the count bound set above.
        {"normal alternate fraction at the bound",
         joined(somatic, {normalRef(50, false), normalRef(47, true), {"n1", 3, 1, '?', 60, false, 30, 20}}),
         joined(pair, {"--max_normal_alt_cnt", "4"}),
         {"normal_f=0.030000", "+alt_allele_in_normal"}},
        // The alternate only on reverse reads: the 64 forward reads had the
        // power to show it and do not.
        {"alternate reads on one strand",
         {tumorRef(60, false), tumorRef(4, true), {"t1", 16, 1, 'A', 60, true, 10, 5}, normalRef(20, false)}, pair,
         {"strand_bias_counts=(60,4,0,16)", "+strand_artifact"}},
        // Forward offsets 2, 5, 9, 30: median 7, distances 5, 2, 2, 23 give
        // a MAD of 3.5; reverse offsets 97, 94, 90, 69: median 92, MAD 3.5.
        {"four alternate reads: even-sized lists",
         {tumorRef(15, false), tumorRef(15, true), {"t1", 1, 1, 'A', 60, false, 2, 1},
          {"t1", 1, 1, 'A', 60, false, 5, 1}, {"t1", 1, 1, 'A', 60, false, 9, 1}, {"t1", 1, 1, 'A', 60, false, 30, 1},
          normalRef(20, false)},
         pair,
         {"tumor_alt_fpir_median=7.000000", "tumor_alt_fpir_mad=3.500000", "tumor_alt_rpir_median=92.000000",
          "tumor_alt_rpir_mad=3.500000", "-clustered_read_position"}},
        // Offsets 7, 7, 13, 13: median 10 and MAD 3, both at their bounds.
        {"read positions clustered at the bounds",
         {tumorRef(15, false), tumorRef(15, true), {"t1", 2, 1, 'A', 60, false, 7, 0},
          {"t1", 2, 1, 'A', 60, true, 13, 0}, normalRef(20, false)},
         pair, {"tumor_alt_fpir_median=10.000000", "tumor_alt_fpir_mad=3.000000", "+clustered_read_position"}},
        // 60 final reads at 0.05: the first 3 of the 15 alternate reads are
        // the contaminant's, the cached model's fraction 0.05.
        {"contaminant fraction below the tumor fraction",
         {tumorRef(23, false), tumorRef(22, true), {"t1", 8, 1, 'A', 60, false, 12, 9},
          {"t1", 7, 1, '5', 60, true, 15, 9}, normalRef(20, true)},
         joined(pair, {"--contamination_frac", "0.05"}), {"contaminant_fraction=0.050000", "tumor_f=0.250000"}},
        // A fraction 0.3 above the tumor's 0.2: a model at 0.2, every one of
        // the 8 alternate reads kept (12 may be).
        {"contaminant fraction above the tumor fraction",
         {tumorRef(16, false), tumorRef(16, true), {"t1", 8, 1, 'A', 60, false, 12, 9}, normalRef(20, true)},
         joined(pair, {"--contamination_frac", "0.3"}), {"tumor_f=0.200000", "+possible_contamination"}},
        // No normal reads: every genotype ties at 0 and the last one wins.
        {"tumor only", somatic, tumorOnly,
         {"normal_best_gt=TT", "init_n_lod=-0.301030", "normal_f=0.000000", "-normal_lod", "-germline_risk"}},
        // 13 tumor reads are not covered; normal bases of quality 19 are no
        // Q20 bases.
        {"thirteen tumor reads, normal bases of quality 19",
         {tumorRef(3, false), tumorRef(2, true), {"t1", 4, 1, 'A', 60, false, 15, 20}, {"t1", 4, 1, 'A', 60, true, 25, 20},
          {"n1", 5, 0, '4', 60, false, 10, 10}, {"n1", 5, 0, '5', 60, true, 15, 10}},
         pair, {"covered=UNCOVERED", "t_alt_count=8", "n_q20_count=5"}},
        // Fourteen are.
        {"fourteen tumor reads",
         {tumorRef(3, false), tumorRef(3, true), {"t1", 4, 1, 'A', 60, false, 15, 20}, {"t1", 4, 1, 'A', 60, true, 25, 20},
          normalRef(8, false)},
         pair, {"covered=COVERED"}},
        // Alternate bases of quality 13 are not there at all.
        {"alternate reads of base quality 13",
         {tumorRef(15, false), tumorRef(15, true), {"t1", 10, 1, '.', 60, false, 12, 7}, normalRef(20, false)}, pair,
         {"no call"}},
        // Alternate reads of mapping quality 20 (the bound) are good enough;
        // 40 of the 80 reads without mapping quality is the bound of their
        // fraction.
        {"mapping qualities at the bounds",
         {tumorRef(10, false), tumorRef(10, true), {"t1", 5, 1, 'A', 20, false, 12, 9}, {"t1", 5, 1, 'A', 20, true, 14, 9},
          {"t1", 40, 0, 'A', 0, false, 20, 1}, normalRef(10, false)},
         pair,
         {"t_alt_max_mapq=20", "map_Q0_reads=40", "total_reads=80", "-poor_mapping_region_alternate_allele_mapq",
          "+poor_mapping_region_mapq0"}},
    };
}

}  // namespace

class TNsnvCallColumnsPeer : public testing::TestWithParam<CallCase> {};

// Every column the oracle works out, and the pinned values, on the call of
// each case.
TEST_P(TNsnvCallColumnsPeer, AgainstTheOracle) {
    const CallCase& c = GetParam();
    TempDir dir;
    Scenario s(dir);
    int serial = 0;
    for (const Stack& stack : c.reads) add_stack(s, stack, serial);
    const bool withNormal = c.group.size() > 2 && c.group[2] == "--normal_sample";
    const std::string bam = s.bam("case", withNormal);
    const TNsnvCase run = run_tnsnv_case(dir, s.reference(), {bam}, c.group);
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    const CallStats calls(run.calls);
    const std::map<std::string, std::string> expected = oracle_columns(dir.file("case.sam"), s.reference(), c.group);
    if (c.pinned == std::vector<std::string>{"no call"}) {
        EXPECT_EQ(expected, (std::map<std::string, std::string>{{"call", "none"}}));
        EXPECT_EQ(calls.size(), 0u) << run.calls;
        return;
    }
    ASSERT_EQ(calls.size(), 1u) << run.calls;
    ASSERT_GT(expected.size(), 30u);
    for (const auto& [column, value] : expected)
        EXPECT_TRUE(same_value(calls.at(CALL_AT, column), value))
            << column << ": " << calls.at(CALL_AT, column) << ", oracle " << value;
    for (const std::string& pin : c.pinned) {
        if (pin[0] == '+' || pin[0] == '-')
            EXPECT_EQ(lists_reason(calls.at(CALL_AT, "failure_reasons"), pin.substr(1)), pin[0] == '+') << pin;
        else
            EXPECT_EQ(calls.at(CALL_AT, pin.substr(0, pin.find('='))), pin.substr(pin.find('=') + 1)) << pin;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TNsnvCallColumnsPeer, testing::ValuesIn(call_cases()),
                         [](const testing::TestParamInfo<CallCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The covered mark of the stdcov track, from the counts of the first pass:
// more than 13 tumor bases and, with a normal, at least 8 normal bases, 19
// at a dbSNP site that COSMIC does not hold.
TEST(TNsnvJudgementPeer, CoveredAtTheDepthBounds) {
    const struct Case {
        int tumor, normal;
        bool dbsnp, cosmic;
        const char *withNormal, *tumorOnly;  // the stdcov value
    } cases[] = {
        {14, 8, false, false, "1", "1"},  {14, 7, false, false, "0", "1"}, {13, 8, false, false, "0", "0"},
        {14, 19, true, false, "1", "1"},  {14, 18, true, false, "0", "1"}, {14, 8, true, true, "1", "1"},
    };
    TempDir dir;
    Scenario s(dir);
    std::vector<std::string> dbsnp, cosmic;
    auto siteOf = [](size_t i) { return 151 + 300 * int(i); };  // reads over [site - 50, site + 50)
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const int site = siteOf(i);
        for (int n = 0; n < c.tumor + c.normal; ++n) {
            const bool tumor = n < c.tumor;
            s.add(s.read("depth_" + std::to_string(i) + "_" + std::to_string(n), 0, site - 50, tumor ? "t1" : "n1"));
        }
        const std::string line = "c1\t" + std::to_string(site) + "\t.\t" + s.ref(site, 1) + "\tA\t.\t.\t.";
        if (c.dbsnp) dbsnp.push_back(line);
        if (c.cosmic) cosmic.push_back(line);
    }
    const std::vector<std::string> sites = {"--dbsnp", known_sites(dir, "dbsnp", dbsnp), "--cosmic",
                                            known_sites(dir, "cosmic", cosmic)};
    TempDir pairDir, tumorDir;
    const TNsnvCase pair = run_tnsnv_case(pairDir, s.reference(), {s.bam("pair")},
                                          joined(std::vector<std::string>{"--tumor_sample", "tumor1", "--normal_sample", "normal1"}, sites));
    const TNsnvCase tumorOnly =
        run_tnsnv_case(tumorDir, s.reference(), {s.bam("tumor", false)}, joined(std::vector<std::string>{"--tumor_sample", "tumor1"}, sites));
    ASSERT_EQ(pair.process.status, 0) << pair.process.err;
    ASSERT_EQ(tumorOnly.process.status, 0) << tumorOnly.process.err;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("tumor " + std::to_string(c.tumor) + ", normal " + std::to_string(c.normal) +
                     (c.dbsnp ? ", dbSNP" : "") + (c.cosmic ? ", COSMIC" : ""));
        const int site = siteOf(i);
        EXPECT_EQ(track_values(pair.tracks.at("tumor_depth")).at(site), std::to_string(c.tumor));
        EXPECT_EQ(track_values(pair.tracks.at("normal_depth")).at(site), std::to_string(c.normal));
        EXPECT_EQ(track_values(pair.tracks.at("stdcov")).at(site), c.withNormal);
        EXPECT_EQ(track_values(tumorOnly.tracks.at("stdcov")).at(site), c.tumorOnly);
    }
}
