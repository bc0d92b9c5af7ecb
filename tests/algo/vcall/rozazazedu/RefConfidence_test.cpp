/*
 * Checks the log10 genotype likelihoods that support the reference at each position, from the
 * precomputed table up to whole reads. The table tests compare its rows with a closed formula, and
 * the tests of mismatch sums and indel evidence compare results with values worked out by hand or
 * with a slow, direct definition. The remaining tests place reads on a fixed reference, clip them,
 * run the calculation into zeroed arrays and compare likelihoods, depth and indel counts with rows
 * rebuilt from the same table. The log10 tables have to be initialised before a likelihood table
 * is built, and reads must be edited before the run that clips them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/AssemblerTestReads.h"
#include "algo/vcall/rozazazedu/RefConfidence.h"
#include "base/Log10Tables.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/ReadClip.h"

namespace {
// The pair-HMM tests' TestRead may share this file's unity batch: the
// assembler's read goes by a name of its own here.
using PlacedRead = assembler_test::TestRead;

// The table's middle entries go through the table approximation of
// log10(10^a + 10^b), whose steps are 1e-4 apart.
constexpr double APPROXIMATION = 1e-4;

// log10(((P - k)(1 - e) + k e') / P): e' = e / 3 for a base, e for an indel.
double closed_form(int ploidy, int k, double error, double wrongBase) {
    // Here k of the P copies carry another allele, and each copy is equally likely to be the one
    // read. For P = 2, k = 1 and error 0.001 that is (0.999 + 0.000333) / 2 = 0.499667, whose
    // log10 is about -0.3013.
    return std::log10(((ploidy - k) * (1 - error) + k * wrongBase) / ploidy);
}

// Takes a copy, so a row saved before a second init() can still be compared afterwards.
std::vector<double> entries(const double* row, int count) { return std::vector<double>(row, row + count); }

class RefConfTableTest : public ::testing::Test {
protected:
    // The middle entries of a row are built with the log10 sum table, so it must exist before any
    // test calls init().
    void SetUp() override { init_log10_tables(); }
};

// The two ends of a row need no sum of logarithms and are held to double precision, while the
// entries between them get the tolerance of the approximation. Ploidy 1 has no entries between.
TEST_F(RefConfTableTest, QualityRowsFollowTheClosedForm) {
    for (int ploidy : {1, 2, 3, 5}) {
        RefConfTable table;
        table.init(ploidy);
        ASSERT_EQ(table.ploidy(), ploidy);
        for (int q : {7, 20, 30, 45, 255}) {
            const double error = std::pow(10.0, -q / 10.0);
            const double* row = table.row(q);
            EXPECT_DOUBLE_EQ(row[0], std::log10(1 - error)) << ploidy << " q" << q;
            // With all copies alternate, the base seen must be an error that hit one particular
            // base out of three. Quality 30 gives -3 - 0.477 = -3.477.
            EXPECT_DOUBLE_EQ(row[ploidy], -q / 10.0 - std::log10(3.0)) << ploidy << " q" << q;
            for (int k = 1; k < ploidy; ++k)
                EXPECT_NEAR(row[k], closed_form(ploidy, k, error, error / 3), APPROXIMATION)
                    << ploidy << " q" << q << " k" << k;
        }
        // Quality 0 means an error probability of 1, so a matching base has probability 0 and its
        // logarithm is minus infinity, not a large finite number.
        EXPECT_EQ(table.row(0)[0], -INFINITY);
    }
    // Spells out one diploid row in plain numbers, without closed_form(), so a mistake shared by
    // the table and that helper would still show.
    RefConfTable diploid;
    diploid.init(2);
    const double* row = diploid.row(30);
    EXPECT_NEAR(row[0], std::log10(0.999), 1e-12);
    EXPECT_NEAR(row[1], std::log10(0.5 * 0.999 + 0.5 * 0.001 / 3), APPROXIMATION);
    EXPECT_NEAR(row[2], std::log10(0.001 / 3), 1e-12);
}

TEST_F(RefConfTableTest, IndelRowHasAFixedErrorWithoutTheThird) {
    for (int ploidy : {1, 2, 4}) {
        RefConfTable table;
        table.init(ploidy);
        const double* row = table.row(RefConfTable::INDEL_ROW);
        // This is log10(1 - 10^-4.5), compared exactly. The other end is -4.5 itself, as an indel
        // error is not divided among three bases.
        EXPECT_EQ(row[0], -1.3733814532412263e-05);
        EXPECT_EQ(row[ploidy], -4.5);
        for (int k = 1; k < ploidy; ++k)
            EXPECT_NEAR(row[k], closed_form(ploidy, k, std::pow(10.0, -4.5), std::pow(10.0, -4.5)), APPROXIMATION);
    }
}

TEST_F(RefConfTableTest, ActivityRowsHaveAtLeastTwoCopies) {
    // With ploidy 1 the ordinary rows have two entries, but the activity rows have three and must
    // equal those of a diploid table.
    RefConfTable haploid;
    haploid.init(1);
    // Rows 0-256 of two entries each, one after the other.
    for (int q = 0; q < RefConfTable::INDEL_ROW; ++q) EXPECT_EQ(haploid.row(q + 1), haploid.row(q) + 2);
    RefConfTable diploid;
    diploid.init(2);
    for (int q : {0, 10, 30, 255}) {
        EXPECT_NE(haploid.row(RefConfTable::ACTIVITY_ROWS + q), haploid.row(q));
        EXPECT_EQ(entries(haploid.row(RefConfTable::ACTIVITY_ROWS + q), 3), entries(diploid.row(q), 3)) << q;
        // From ploidy 2 on no separate activity rows are needed: the same address comes back, not
        // merely equal values.
        EXPECT_EQ(diploid.row(RefConfTable::ACTIVITY_ROWS + q), diploid.row(q));
    }
}

TEST_F(RefConfTableTest, ImpossiblePloidyFailsAndKeepsTheTable) {
    RefConfTable table;
    table.init(2);
    // Three entries are a full diploid row, ploidy + 1. The copy shows below that a failed init()
    // leaves the earlier table usable.
    const std::vector<double> before = entries(table.row(30), 3);
    EXPECT_THROW(table.init(-1), std::length_error);
    EXPECT_EQ(table.ploidy(), 2);
    EXPECT_EQ(entries(table.row(30), 3), before);
}

// Terabytes: refused by the allocator, never a wrapped small size.
using RefConfTableUnsanitized = RefConfTableTest;
TEST_F(RefConfTableUnsanitized, PloidyOfTerabytesFailsAndKeepsTheTable) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator aborts on terabyte requests";
#else
    RefConfTable table;
    table.init(2);
    const std::vector<double> before = entries(table.row(30), 3);
    try {
        // A row would need INT_MAX + 1 entries, a count that does not fit in an int. At 8 bytes
        // each, the 257 ordinary rows alone come to about 4.4 TB. Either exception type is
        // accepted, but returning normally is a failure.
        table.init(INT_MAX);
        ADD_FAILURE() << "a table for ploidy INT_MAX was built";
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    EXPECT_EQ(table.ploidy(), 2);
    EXPECT_EQ(entries(table.row(30), 3), before);
#endif
}

TEST(MismatchSuffixSums, SumsTheMismatchQualitiesToTheEnd) {
    const char* ref = "ACGTACGTAC";
    const std::string read = "ACCTACGAAC";
    // Read and reference differ at offsets 2 and 7, with qualities 12 and 17. The sum is therefore
    // 29 up to offset 2, 17 from 3 to 7, and 0 after that.
    const std::vector<uint8_t> quals{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    struct Case {
        // Ends are exclusive, and n is the number of values wanted, which may be less or more than
        // the aligned length. With n = 3 the mismatch at offset 7 still counts, so all three
        // values are 29.
        int readOffset, readEnd, refOffset, refEnd, n;
        std::vector<int32_t> values;
    };
    const std::vector<Case> cases{
        {0, 10, 0, 10, 10, {29, 29, 29, 17, 17, 17, 17, 17, 0, 0}},
        {0, 10, 0, 10, 3, {29, 29, 29}},
        // The reference ends first; values past the alignment are 0.
        {0, 10, 0, 6, 8, {12, 12, 12, 0, 0, 0, 0, 0}},
        {6, 10, 6, 10, 4, {17, 17, 0, 0}},
        {4, 4, 0, 10, 2, {0, 0}},
    };
    for (const Case& c : cases) {
        // Filled with a value no sum can take, so an entry left unwritten shows up, also past the
        // end of the alignment.
        std::vector<int32_t> values(size_t(c.n), -7);
        mismatchSuffixSums(read.data(), quals.data(), c.readOffset, c.readEnd, ref, c.refOffset, c.refEnd, c.n,
                           values.data());
        EXPECT_EQ(values, c.values) << c.readOffset << " " << c.refEnd << " " << c.n;
    }
}

// The indel test written out: every shift's suffix sums summed afresh.
std::vector<int32_t> indel_informative_by_definition(const std::string& read, const std::vector<uint8_t>& quals,
                                                     int readOffset, int readEnd, const std::string& ref,
                                                     int refOffset, int refEnd, int n) {
    // Sums the qualities of mismatching bases from offset j on, with the read starting at ro and
    // the reference at fo. Whichever runs out first ends the comparison, and a j past that end
    // gives 0.
    auto suffix = [&](int ro, int fo, int j) {
        const int length = std::min(readEnd - ro, refEnd - fo);
        int32_t sum = 0;
        for (int t = j; t < length; ++t)
            if (read[size_t(ro + t)] != ref[size_t(fo + t)]) sum += quals[size_t(ro + t)];
        return sum;
    };
    const int f = std::min(readEnd - readOffset, refEnd - refOffset);
    std::vector<int32_t> result(size_t(n), -1);
    // More than ten bases must remain from j on. With f = 11 just j = 0 is tested, and with f = 10
    // or less the whole result stays -1.
    for (int j = 0; j < n && j < f - 10; ++j) {
        const int32_t plain = suffix(readOffset, refOffset, j);
        bool better = true;
        // Skipping k read bases stands for an insertion, skipping k reference bases for a
        // deletion. The unshifted alignment must beat all twenty shifts strictly, so a tie, as in
        // a repeat, does not count.
        for (int k = 1; k <= 10; ++k)
            better = better && plain < suffix(readOffset + k, refOffset, j) &&
                     plain < suffix(readOffset, refOffset + k, j);
        // Stores the mismatch sum rather than a flag: 0 is a valid result for a perfect match, and
        // -1 alone means not informative.
        if (better) result[size_t(j)] = plain;
    }
    return result;
}

TEST(IndelInformative, AgreesWithTheDefinition) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(11);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const std::string letters = "ACGT";
    // One object serves all rounds, so state carried over from an earlier, longer read would show
    // as a difference.
    RefConfidence confidence;
    for (int round = 0; round < 300; ++round) {
        std::string ref;
        // Low-complexity stretches now and then: repeats are where the
        // shifts win.
        const int alphabet = round % 3 == 0 ? 2 : 4;
        for (int i = 0; i < 80; ++i) ref += letters[size_t(pick(0, alphabet - 1))];
        const int refOffset = pick(0, 20);
        // The start is at most 20 and the length at most 55, so the read ends within the 80
        // reference bases.
        std::string read = ref.substr(size_t(refOffset), size_t(pick(5, 55)));
        for (int m = pick(0, 3); m > 0; --m) read[size_t(pick(0, int(read.size()) - 1))] = letters[size_t(pick(0, 3))];
        // Every fourth round gets an insertion and another fourth a deletion. As repeats come
        // every third round, the two patterns also meet.
        if (round % 4 == 1) read.insert(size_t(pick(0, int(read.size()))), std::string(size_t(pick(1, 3)), 'A'));
        if (round % 4 == 2 && read.size() > 8) read.erase(size_t(pick(0, int(read.size()) - 4)), size_t(pick(1, 3)));
        // Sized after the insertion or deletion, so there is one quality per remaining base.
        std::vector<uint8_t> quals(read.size());
        for (uint8_t& q : quals) q = uint8_t(pick(2, 40));
        const int readOffset = pick(0, 3);
        // The shortest read has 5 bases, which puts readEnd at 3 or more. As readOffset is at most
        // 3, the range may be empty but never negative.
        const int readEnd = int(read.size()) - pick(0, 2);
        const int refEnd = int(ref.size()) - pick(0, 30);
        // May be 0 or exceed the bases compared, in which case the entries beyond must be -1.
        const int n = pick(0, 50);
        std::vector<int32_t> result(size_t(n), 99);
        confidence.indelInformative(read.data(), quals.data(), readOffset, readEnd, ref.data(), refOffset, refEnd, n,
                                    result.data());
        EXPECT_EQ(result, indel_informative_by_definition(read, quals, readOffset, readEnd, ref, refOffset, refEnd, n))
            << "round " << round << " read " << read << " ref " << ref;
    }
}

TEST(IndelInformative, TenBasesOrARepeatRuleNothingOut) {
    RefConfidence confidence;
    const std::string ref = "GCTAAAGACAATTACATAACATACACGTCAG";
    const std::vector<uint8_t> quals(ref.size(), 30);
    // Reused by the three calls below, each of which writes its first n entries; the later checks
    // therefore look at those alone.
    std::vector<int32_t> result(12, 99);
    // Ten bases to compare: nowhere tested.
    confidence.indelInformative(ref.data(), quals.data(), 0, 10, ref.data(), 0, 30, 12, result.data());
    EXPECT_EQ(result, std::vector<int32_t>(12, -1));
    // Eleven: only the first position.
    confidence.indelInformative(ref.data(), quals.data(), 0, 30, ref.data(), 0, 11, 3, result.data());
    EXPECT_EQ(std::vector<int32_t>(result.begin(), result.begin() + 3), (std::vector<int32_t>{0, -1, -1}));
    // A homopolymer fits as well with any indel.
    const std::string poly(30, 'A');
    // Every shift also has a mismatch sum of 0, and 0 < 0 is false, so no position is informative.
    confidence.indelInformative(poly.data(), quals.data(), 0, 30, poly.data(), 0, 30, 5, result.data());
    EXPECT_EQ(std::vector<int32_t>(result.begin(), result.begin() + 5), std::vector<int32_t>(5, -1));
}

// Reads on a fixed reference, clipped the way the caller clips them, and
// the per-position arrays that reference confidence fills.
const std::string REF =
    "GCTAAAGACAATTACATAACATACACGTCAGCACGAAACTTGTTGGCCCAGTGTGAATCGCTTAAGGGTTAAGTAAGTGTGATGCATACGCCTTTACTTGCTGTGTCC"
    "ACCCCATCGGAC";

// Reads pile up until a test clears them, while run() resets the result arrays. A test that loops
// over cases must therefore call reads.clear() itself.
class RefConfidenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_log10_tables();
        table.init(PLOIDY);
        // Sample numbers 0 and 1 select the likelihood matrix a read adds to.
        for (int s = 0; s < 2; ++s) groups.emplace_back().sample_no = s;
    }

    // A read of the reference bases its CIGAR covers (I bases are 'A');
    // soft-clipped bases are the reference next to the alignment.
    PlacedRead& add(Locus pos, const std::string& cigar, uint8_t quality = 30, const std::string& name = "") {
        std::string bases;
        // Follows the reference position of the next operation. A deletion moves it without adding
        // bases, an insertion adds bases without moving it.
        int64_t refPos = int64_t(pos);
        for (uint32_t word : parse_cigar(cigar)) {
            const uint32_t op = bam_cigar_op(word), length = bam_cigar_oplen(word);
            if (op == BAM_CSOFT_CLIP) {
                // No bases yet means a leading clip, which takes the reference just before the
                // alignment: 5S at position 20 gives bases 15 to 19. The position must therefore
                // be at least the clip length.
                const int64_t from = bases.empty() ? refPos - length : refPos;
                bases += REF.substr(size_t(from), length);
            } else if (op == BAM_CINS) {
                bases += std::string(length, 'A');
            } else if (op == BAM_CMATCH) {
                bases += REF.substr(size_t(refPos), length);
            }
            if (bam_cigar_consumes_ref(op)) refPos += length;
        }
        // Default names differ from read to read, so reads are not taken for mates unless a test
        // passes the same name twice.
        PlacedRead& read = reads.emplace_back(name.empty() ? "r" + std::to_string(reads.size()) : name, bases, quality);
        read.align(pos, cigar);
        read.read.tid = read.read.mtid = 0;
        read.read.read_group = &groups[0];
        return read;
    }
    // Clips keep the soft clips of a read paired the right way round.
    static void paired_forward(PlacedRead& read) {
        // Paired, with the mate on the reverse strand and this read on the forward one. The mate's
        // start and the positive template length place it downstream.
        read.read.flag = 0x1 | 0x20;
        read.read.mpos = 100;
        read.read.isize = 200;
    }
    // Reads that match the reference and can rule out an indel over
    // [pos, pos + 40): enough evidence that one more read shows plainly.
    void background(Locus pos, int count) {
        for (int i = 0; i < count; ++i) add(pos, "60M");
    }

    void run(uint32_t begin, uint32_t end, uint32_t fetchEnd = uint32_t(REF.size())) {
        ReadList list;
        for (PlacedRead& read : reads) list.push_back(&read.read);
        clipReads(0, Locus(REF.size()), 0, list, clips);
        const size_t width = PLOIDY + 1;
        // Two samples, each with PLOIDY + 1 entries per reference position. Zeroing matters
        // because the tests take a zero row as a position nothing was added to.
        likelihoods.assign(2 * REF.size() * width, 0.0);
        coverage.assign(REF.size(), 0);
        indelCounts.assign(REF.size(), 0);
        RefConfArrays arrays;
        arrays.likelihoods = likelihoods.data();
        // Counted in doubles: the row of position p in sample 1 starts at (REF.size() + p) * 3.
        // row() relies on the same layout.
        arrays.sampleStride = REF.size() * width;
        arrays.samples = 2;
        arrays.coverage = coverage.data();
        arrays.indelCounts = indelCounts.data();
        confidence.calcRefConfidence(table, begin, end, 0, fetchEnd, REF.data(), clips, arrays);
    }
    std::vector<double> row(size_t p, size_t sample = 0) const {
        const size_t width = PLOIDY + 1;
        const double* at = likelihoods.data() + sample * REF.size() * width + p * width;
        return std::vector<double>(at, at + width);
    }
    // count reference rows of quality q, plus one row that shows the alternate.
    std::vector<double> expected(int count, int alternateQuality) const {
        std::vector<double> sum(PLOIDY + 1, 0.0);
        // Logarithms add up over independent reads, so count reads give count times one row. The
        // table row is fixed at 30, so this fits reads of add()'s default quality.
        for (int k = 0; k <= PLOIDY; ++k) {
            sum[size_t(k)] = count * table.row(30)[k];
            // A base showing the alternate with k alternate copies is as likely as a reference
            // base with PLOIDY - k of them, hence the reversed row. Quality 30 adds about -3.477
            // at k = 0 and almost nothing at k = 2.
            if (alternateQuality >= 0) sum[size_t(k)] += table.row(alternateQuality)[PLOIDY - k];
        }
        return sum;
    }
    // The row a position ends with once its indel-informative reads have
    // capped it.
    std::vector<double> after_cap(std::vector<double> sum, int32_t informative) const {
        // An entry of 0 here means no read added to the row, so there is nothing to cap.
        if (sum[0] == 0) return sum;
        // Becomes the smallest lead of the all-reference genotype over the others. Entries above
        // sum[0] are lowered to it first, so the gap is never negative, and it is 0 when another
        // genotype fits better.
        double gap = 1e300;
        for (size_t k = 1; k < sum.size(); ++k) {
            sum[k] = std::min(sum[k], sum[0]);
            gap = std::min(gap, sum[0] - sum[k]);
        }
        const double* indel = table.row(RefConfTable::INDEL_ROW);
        const int n = std::min(40, informative);
        // An informative read is worth a lead of about 0.301. With ten quality-30 reads the gap is
        // about 3.01, but three informative ones support just 0.90, so the row becomes three indel
        // rows. With none and a positive gap it becomes all zeros.
        if ((indel[0] - indel[1]) * n < gap)
            for (size_t k = 0; k < sum.size(); ++k) sum[k] = indel[k] * n;
        return sum;
    }
    static void expect_rows_near(const std::vector<double>& actual, const std::vector<double>& wanted,
                                 const std::string& what) {
        // A failed size check leaves this helper before the loop could index past the shorter row;
        // the calling test continues.
        ASSERT_EQ(actual.size(), wanted.size()) << what;
        for (size_t k = 0; k < actual.size(); ++k) EXPECT_NEAR(actual[k], wanted[k], 1e-9) << what << " k" << k;
    }

    static constexpr int PLOIDY = 2;
    RefConfTable table;
    RefConfidence confidence;
    std::deque<ReadGroup> groups;
    // A deque keeps references valid when more reads are added at the end. Tests hold on to what
    // add() returns, and run() passes on pointers to the reads; groups is a deque for its pointers
    // too.
    std::deque<PlacedRead> reads;
    std::vector<ReadClip> clips;
    std::vector<double> likelihoods;
    std::vector<uint32_t> coverage;
    std::vector<int32_t> indelCounts;
};

TEST_F(RefConfidenceTest, NoClipsLeaveZeroRows) {
    run(0, 50);
    EXPECT_EQ(coverage, std::vector<uint32_t>(REF.size(), 0));
    EXPECT_EQ(likelihoods, std::vector<double>(likelihoods.size(), 0.0));
}

TEST_F(RefConfidenceTest, ClipsThatCountAndClipsThatDoNot) {
    struct Case {
        const char* what;
        const char* cigar;
        uint8_t mapq;
        uint8_t filter;
        Locus pos;
        uint32_t covered;  // over the window [20, 50)
    };
    // Limits come in pairs, one case on either side: 10 and 11 bases, mapping quality 19 and 20.
    // The read at 45 covers 45 to 74, of which five positions lie in the window.
    const std::vector<Case> cases{
        {"ten read bases", "10M", 60, 0, 20, 0},
        {"eleven read bases", "11M", 60, 0, 20, 11},
        {"mapping quality 19", "30M", 19, 0, 20, 0},
        {"mapping quality 20", "30M", 20, 0, 20, 30},
        {"mate on another contig", "30M", 60, READ_FILTER_MATE_OTHER_CONTIG, 20, 0},
        {"other filter bits", "30M", 60, READ_FILTER_MAPQ_UNAVAILABLE, 20, 30},
        {"across the window end", "30M", 60, 0, 45, 5},
        {"after the window", "30M", 60, 0, 50, 0},
    };
    for (const Case& c : cases) {
        reads.clear();
        PlacedRead& read = add(c.pos, c.cigar);
        read.read.mapq = c.mapq;
        read.read.filter = c.filter;
        run(20, 50);
        // Sums over the whole reference rather than the window, so depth written outside [20, 50)
        // would also break the count.
        uint32_t covered = 0;
        for (uint32_t depth : coverage) covered += depth;
        EXPECT_EQ(covered, c.covered) << c.what;
    }
}

TEST_F(RefConfidenceTest, BasesOfQualitySixOrLessAddNothing) {
    add(20, "30M", 6);
    run(0, 60);
    EXPECT_EQ(coverage[25], 0u);
    EXPECT_EQ(row(25), std::vector<double>(PLOIDY + 1, 0.0));
    // Still a read that fits no indel better than the reference.
    EXPECT_EQ(indelCounts[25], 1);
    reads.clear();
    add(20, "30M", 7);
    run(0, 60);
    EXPECT_EQ(coverage[25], 1u);
    // The row is expected uncapped: one quality-7 base gives a lead of about 0.27, less than the
    // 0.30 that its one indel-informative read supports.
    expect_rows_near(row(25), std::vector<double>(table.row(7), table.row(7) + PLOIDY + 1), "quality 7");
}

TEST_F(RefConfidenceTest, FewIndelInformativeReadsCapTheConfidence) {
    const Locus p = 40;
    // Three reads rule out an indel at p; seven end within ten bases of it
    // and cannot.
    for (int i = 0; i < 3; ++i) add(p, "40M");
    // These cover 20 to 44, so just five bases remain from position 40 on. They add to depth and
    // likelihoods but not to the indel count.
    for (int i = 0; i < 7; ++i) add(p - 20, "25M");
    run(0, 100);
    ASSERT_EQ(indelCounts[p], 3);
    EXPECT_EQ(coverage[p], 10u);
    const double* indel = table.row(RefConfTable::INDEL_ROW);
    expect_rows_near(row(p), {3 * indel[0], 3 * indel[1], 3 * indel[2]}, "three reads");
}

TEST_F(RefConfidenceTest, TenBasesBeforeTheFetchEndTestNoIndel) {
    struct Case {
        uint32_t fetchEnd;
        std::vector<int32_t> counts;  // at 40..43
    };
    // The compared length is fetchEnd - 40, and positions need more than ten bases from themselves
    // on. An end of 53 gives 13 bases, enough for offsets 0 to 2, which are positions 40 to 42.
    const std::vector<Case> cases{{50, {0, 0, 0, 0}}, {51, {1, 0, 0, 0}}, {53, {1, 1, 1, 0}}};
    for (const Case& c : cases) {
        reads.clear();
        add(40, "40M");
        run(40, 44, c.fetchEnd);
        EXPECT_EQ(std::vector<int32_t>(indelCounts.begin() + 40, indelCounts.begin() + 44), c.counts) << c.fetchEnd;
        // The fetch end limits the indel test alone; depth at the last position is still counted.
        EXPECT_EQ(coverage[43], 1u) << c.fetchEnd;
    }
}

TEST_F(RefConfidenceTest, AlternateEvidenceAddsTheReversedRow) {
    // What the read adds at a position: a reference row, the reversed row
    // of quality 30, or nothing.
    enum Evidence { REFERENCE, ALTERNATE, NOTHING };
    struct Case {
        const char* what;
        const char* cigar;
        int mismatchOffset;  // read offset changed to another base, or -1
        uint8_t mismatchQuality;
        std::vector<int> positions;
        std::vector<Evidence> evidence;
    };
    // Offset 10 of a read at 40 is position 50. The inserted base lies between 49 and 50, so both
    // count as alternate. The deletion removes 50 and 51, and its neighbours 49 and 52 count as
    // well.
    const std::vector<Case> cases{
        {"mismatch", "40M", 10, 30, {49, 50, 51}, {REFERENCE, ALTERNATE, REFERENCE}},
        {"low-quality mismatch", "40M", 10, 6, {49, 50, 51}, {REFERENCE, NOTHING, REFERENCE}},
        {"insertion neighbours", "10M1I29M", -1, 0, {48, 49, 50, 51}, {REFERENCE, ALTERNATE, ALTERNATE, REFERENCE}},
        {"deletion and its neighbours", "10M2D30M", -1, 0, {48, 49, 50, 51, 52, 53},
         {REFERENCE, ALTERNATE, ALTERNATE, ALTERNATE, ALTERNATE, REFERENCE}},
    };
    for (const Case& c : cases) {
        reads.clear();
        // Twenty matching reads keep the cap away from alternate rows. There the lead is about
        // 6.33 - 3.49 = 2.84, while twenty informative reads support about 6.02.
        background(10, 20);
        PlacedRead& read = add(40, c.cigar);
        if (c.mismatchOffset >= 0) {
            char& base = read.bases[size_t(c.mismatchOffset)];
            // Picks a base that differs from the old one whatever that was, so the position really
            // mismatches.
            base = base == 'A' ? 'C' : 'A';
            read.quals[size_t(c.mismatchOffset)] = c.mismatchQuality;
        }
        run(0, 100);
        for (size_t i = 0; i < c.positions.size(); ++i) {
            const size_t p = size_t(c.positions[i]);
            const Evidence evidence = c.evidence[i];
            const std::vector<double> sum = expected(20 + (evidence == REFERENCE), evidence == ALTERNATE ? 30 : -1);
            expect_rows_near(row(p), after_cap(sum, indelCounts[p]), std::string(c.what) + " at " + std::to_string(p));
            // Depth includes the alternate rows, deleted positions among them, where the read has
            // no base. A low-quality mismatch alone adds no depth.
            EXPECT_EQ(coverage[p], 20u + (evidence != NOTHING)) << c.what << " at " << p;
        }
    }
}

TEST_F(RefConfidenceTest, MateOverlapKeepsAgreementAtTwentyAndDisagreementAtZero) {
    PlacedRead& first = add(10, "40M", 30, "pair");
    // The shared name, the mate positions and the opposite strands set below make the two reads a
    // pair.
    PlacedRead& second = add(12, "40M", 30, "pair");
    first.read.flag = 0x1 | 0x20;
    first.read.mpos = 12;
    second.read.flag = 0x1 | 0x10;
    second.read.mpos = 10;
    // The second read sees another base at 30.
    char& base = second.bases[30 - 12];
    base = base == 'A' ? 'C' : 'A';
    run(0, 60);
    // Without a recognised mate the checks below would be testing two unrelated reads.
    ASSERT_NE(clips[0].mate, nullptr);
    // Disagreeing mates cancel out: neither base adds depth or likelihood.
    EXPECT_EQ(coverage[30], 0u);
    EXPECT_EQ(row(30), std::vector<double>(PLOIDY + 1, 0.0));
    EXPECT_EQ(coverage[20], 2u);
    EXPECT_EQ(coverage[11], 1u);
    EXPECT_EQ(indelCounts[20], 2);
    const double* twenty = table.row(20);
    // Agreeing bases count twice, but at quality 20 instead of 30. Their lead of about 0.599 stays
    // just below the 0.602 that two informative reads support, so no cap applies.
    expect_rows_near(row(20), {2 * twenty[0], 2 * twenty[1], 2 * twenty[2]}, "agreeing mates");
}

TEST_F(RefConfidenceTest, SoftClippedBasesCountWhereTheClipPlacesThem) {
    struct Case {
        const char* what;
        const char* cigar;
        Locus pos;
        uint32_t begin, end;
        uint32_t coveredFrom, coveredTo;
    };
    // 5S30M at 20 places its clip on 15 to 19, and 30M5S places its clip on 50 to 54. The expected
    // range is that span cut to the window, with the end exclusive.
    const std::vector<Case> cases{
        {"window inside the leading clip", "5S30M", 20, 10, 18, 15, 18},
        {"window over the leading clip", "5S30M", 20, 10, 60, 15, 50},
        {"window inside the trailing clip", "30M5S", 20, 52, 60, 52, 55},
        {"window over the trailing clip", "30M5S", 20, 30, 60, 30, 55},
    };
    for (const Case& c : cases) {
        reads.clear();
        paired_forward(add(c.pos, c.cigar));
        run(c.begin, c.end);
        // Positions outside the window are checked too, and must stay at depth 0.
        for (uint32_t p = 0; p < 70; ++p)
            EXPECT_EQ(coverage[p], p >= c.coveredFrom && p < c.coveredTo ? 1u : 0u) << c.what << " at " << p;
    }
    // Soft-clipped bases are compared with the reference like aligned ones.
    reads.clear();
    background(0, 20);
    paired_forward(add(20, "5S30M"));
    run(10, 40);
    EXPECT_EQ(coverage[16], 21u);
    expect_rows_near(row(16), after_cap(expected(21, -1), indelCounts[16]), "soft-clipped reference base");
}

TEST_F(RefConfidenceTest, EachSampleHasItsMatrixAndTheCapTakesTheFirst) {
    // At 40 the second sample's read is too near its end to rule out an
    // indel; the cap, which only looks at the first sample, leaves it.
    add(20, "25M").read.read_group = &groups[1];
    // A read without a read group is counted for the first sample. It covers 20 to 34, so position
    // 40 has the other sample's read alone.
    add(20, "15M").read.read_group = nullptr;
    run(0, 80);
    // Depth has one entry per position for both samples together, unlike the likelihoods.
    EXPECT_EQ(coverage[25], 2u);
    expect_rows_near(row(25, 0), after_cap(expected(1, -1), indelCounts[25]), "read without read group");
    expect_rows_near(row(25, 1), expected(1, -1), "second sample");
    ASSERT_EQ(indelCounts[40], 0);
    EXPECT_EQ(row(40, 0), std::vector<double>(PLOIDY + 1, 0.0));
    // Capping this row with a count of 0 would have turned it into zeros, so its unchanged value
    // shows that the second sample is left alone.
    expect_rows_near(row(40, 1), expected(1, -1), "second sample, no indel-informative read");
}
}  // namespace
