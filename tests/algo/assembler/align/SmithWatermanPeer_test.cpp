// The aligners against parasail and SSW, run as black boxes on random pairs
// and on real reads and truth haplotypes (tests/data/sw_pairs.txt, made by
// make-sw-pairs.sh): scores of both families under all four strategies and
// both parameter sets, and SOFTCLIP CIGARs against parasail's traceback.
#include <gtest/gtest.h>
#include <parasail.h>
#include <ssw.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/align/AlignTestSupport.h"
#include "algo/assembler/align/AlignTestPairs.h"
#include "algo/assembler/align/CigarUtils.h"

namespace {
using SMITHWATERMAN::SWPairwiseAlignment;
using SMITHWATERMAN::SWPairwiseAlignmentWithAlterPath;

// Owns one parasail scoring matrix for the length of a scope. The parasail calls take the bare
// pointer, so the object has to outlive the call that uses it, including the later one that
// extracts a CIGAR.
struct Matrix {
    parasail_matrix_t* matrix;
    // The five letters are the ones our aligners score by, so N against N counts as a match here
    // too.
    explicit Matrix(const SWParameters& p) : matrix(parasail_matrix_create("ACGTN", p.match, p.mismatch)) {}
    ~Matrix() { parasail_matrix_free(matrix); }
};

using ParasailFunction = parasail_result_t* (*)(const char*, int, const char*, int, int, int,
                                                const parasail_matrix_t*);

// The alternate is parasail's query and the reference its database. Our gap scores are negative
// and parasail wants positive penalties, hence the signs. Both charge the open score for the first
// gap base and the extend score for each further one.
int parasailScore(ParasailFunction f, const std::string& alt, const std::string& ref, const SWParameters& p) {
    const Matrix m(p);
    parasail_result_t* result = f(alt.data(), int(alt.size()), ref.data(), int(ref.size()), -p.gapOpen,
                                  -p.gapExtend, m.matrix);
    // The score has to be read before the result is freed.
    const int score = parasail_result_get_score(result);
    parasail_result_free(result);
    return score;
}

// What parasail says our score must be under each strategy.
int expectedScore(int32_t strategy, const std::string& ref, const std::string& alt, const SWParameters& p) {
    // END_TO_END is a plain global alignment. FROM_START leaves only the reference's end free, and
    // the max adds the outcome where the whole alternate is one insertion: 3 bases under the
    // default set give -260 - 2 * 11 = -282. The other two strategies leave all ends free and may
    // align nothing, which scores 0, so a negative optimum is raised to 0. The alternate must not
    // be empty.
    switch (strategy) {
        case END_TO_END: return parasailScore(parasail_nw, alt, ref, p);
        case FROM_START:
            return std::max(parasailScore(parasail_sg_de, alt, ref, p),
                            p.gapOpen + int(alt.size() - 1) * p.gapExtend);
        default: return std::max(0, parasailScore(parasail_sg, alt, ref, p));
    }
}

// Makes 16 comparisons per pair: two parameter sets, four strategies and two aligner families. The
// families may choose different paths among ties, but both must reach the same optimum.
void checkScores(const std::string& ref, const std::string& alt, const std::string& label) {
    for (const SWParameters* p : {&DEFAULT_SW_PARAMETERS, &DANGLING_END_SW_PARAMETERS})
        for (int32_t strategy : {SOFTCLIP, END_TO_END, FROM_START, FOLD_IN}) {
            const int expected = expectedScore(strategy, ref, alt, *p);
            SWPairwiseAlignment standard(strategy);
            SWPairwiseAlignmentWithAlterPath alterPath(strategy);
            EXPECT_EQ(runAligner(standard, ref, alt, *p).score, expected) << label << " strategy " << strategy;
            EXPECT_EQ(runAligner(alterPath, ref, alt, *p).score, expected) << label << " strategy " << strategy;
        }
}

TEST(SmithWatermanPeer, ScoresEqualParasailOnRandomPairs) {
    std::mt19937 random(3);
    for (int round = 0; round < 150; ++round) {
        // N appears only in rounds divisible by four. Those are even, and the alternate is cut
        // from the reference only in odd rounds, so an N never gets into the alternate.
        const std::string ref = randomBases(random, 1 + random() % 60, round % 4 ? "ACGT" : "ACGTN");
        std::string alt = randomBases(random, 1 + random() % 60, "ACGT");
        // Two unrelated sequences rarely align well, so every other round takes a piece of the
        // reference and adds up to three foreign bases to its end.
        if (round % 2) alt = ref.substr(random() % ref.size(), 1 + random() % 50) + alt.substr(0, random() % 4);
        checkScores(ref, alt, ref + " / " + alt);
    }
}

TEST(SmithWatermanPeer, ScoresEqualParasailOnRealPairs) {
    const std::vector<PairWindow> windows = readPairWindows(test_data("sw_pairs.txt"));
    // With no windows the loops below would check nothing and the test would pass.
    ASSERT_FALSE(windows.empty());
    for (const PairWindow& w : windows)
        for (const std::string& read : w.reads) {
            checkScores(w.reference, read, w.region + " read against the window");
            for (const std::string& hap : w.haplotypes) checkScores(hap, read, w.region + " read against a haplotype");
        }
}

// SSW is local with 8-bit scores: under the dangling-end set, wherever its
// alignment takes in the whole read, our SOFTCLIP score is its score.
TEST(SmithWatermanPeer, SoftclipScoresEqualSswAndParasailLocalWhereTheWholeReadAligns) {
    const std::vector<PairWindow> windows = readPairWindows(test_data("sw_pairs.txt"));
    const SWParameters& dangling = DANGLING_END_SW_PARAMETERS;
    // SSW takes its scores as int8_t. The default match of 200 would not fit, so SSW is compared
    // under the dangling-end set only.
    int8_t matrix[25];
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) matrix[a * 5 + b] = int8_t(a == b ? dangling.match : dangling.mismatch);
    // SSW works on matrix indexes, not letters: A becomes 0 and N becomes 4, in the order of the
    // matrix rows. Only these five letters have an index.
    auto codes = [](const std::string& s) {
        std::vector<int8_t> out;
        for (char c : s) out.push_back(int8_t(std::string("ACGTN").find(c)));
        return out;
    };
    int compared = 0;
    for (const PairWindow& w : windows)
        for (const std::string& read : w.reads)
            for (const std::string& hap : w.haplotypes) {
                const std::vector<int8_t> readCodes = codes(read), hapCodes = codes(hap);
                // The profile keeps pointers to the read codes and the matrix, so both must live
                // until init_destroy. The last argument asks for 8-bit and 16-bit profiles, as the
                // score's size is not known beforehand.
                s_profile* profile = ssw_init(readCodes.data(), int32_t(read.size()), matrix, 5, 2);
                // A nonzero flag makes SSW work out where the alignment begins; with 0 it would
                // give only the score and the ends, and the test of read_begin1 below needs the
                // start.
                s_align* found = ssw_align(profile, hapCodes.data(), int32_t(hap.size()), uint8_t(-dangling.gapOpen),
                                           uint8_t(-dangling.gapExtend), 1, 0, 0, 15);
                SWPairwiseAlignment ours(SOFTCLIP);
                // A local optimum is never below the SOFTCLIP one, since it may also drop bad ends
                // inside the reference. Where it keeps the whole read, from base 0 to the
                // inclusive last index, it is itself a path SOFTCLIP allows, so the two scores
                // must be equal.
                if (found->read_begin1 == 0 && found->read_end1 == int32_t(read.size()) - 1) {
                    EXPECT_EQ(runAligner(ours, hap, read, dangling).score, found->score1) << w.region;
                    ++compared;
                }
                align_destroy(found);
                init_destroy(profile);

                // The same argument is repeated with the default set, this time against parasail,
                // whose 32-bit cells have room for its larger scores.
                const Matrix m(DEFAULT_SW_PARAMETERS);
                parasail_result_t* local =
                    parasail_sw_trace_scan_32(read.data(), int(read.size()), hap.data(), int(hap.size()),
                                              -DEFAULT_SW_PARAMETERS.gapOpen, -DEFAULT_SW_PARAMETERS.gapExtend, m.matrix);
                parasail_cigar_t* cigar =
                    parasail_result_get_cigar(local, read.data(), int(read.size()), hap.data(), int(hap.size()), m.matrix);
                // The start of the alignment is known only from the traceback, so it comes from
                // the CIGAR, while the end comes from the result.
                if (cigar->beg_query == 0 && parasail_result_get_end_query(local) == int(read.size()) - 1) {
                    EXPECT_EQ(runAligner(ours, hap, read, DEFAULT_SW_PARAMETERS).score,
                              parasail_result_get_score(local))
                        << w.region;
                }
                // The CIGAR is an allocation of its own, and freeing the result does not release
                // it.
                parasail_cigar_free(cigar);
                parasail_result_free(local);
            }
    // Guards against a test in which hardly any read passes the condition. Only the SSW
    // comparisons are counted.
    EXPECT_GT(compared, 20);
    std::cout << compared << " pairs where SSW aligned the whole read\n";
}

// parasail's semi-global CIGAR in our SOFTCLIP form: end gaps in the read
// become soft clips, end gaps in the reference leave the CIGAR and move the
// offset.
Cigar parasailSoftclipCigar(const std::string& ref, const std::string& alt, int& offset) {
    const Matrix m(DEFAULT_SW_PARAMETERS);
    parasail_result_t* result = parasail_sg_trace_scan_32(alt.data(), int(alt.size()), ref.data(), int(ref.size()),
                                                          -DEFAULT_SW_PARAMETERS.gapOpen,
                                                          -DEFAULT_SW_PARAMETERS.gapExtend, m.matrix);
    parasail_cigar_t* raw =
        parasail_result_get_cigar(result, alt.data(), int(alt.size()), ref.data(), int(ref.size()), m.matrix);
    Cigar elements;
    if (raw->beg_query > 0) elements.appendMerged(raw->beg_query, CigarOperator::S);
    offset = raw->beg_ref;
    for (int k = 0; k < raw->len; ++k) {
        const char op = parasail_cigar_decode_op(raw->seq[k]);
        const int32_t n = int32_t(parasail_cigar_decode_len(raw->seq[k]));
        // parasail writes matches as = and mismatches as X. Both turn into M, because our aligners
        // keep a mismatch inside an M run, and the pieces have to join up for the CIGARs to
        // compare.
        elements.appendMerged(n, op == 'I' ? CigarOperator::I : op == 'D' ? CigarOperator::D : CigarOperator::M);
    }
    // The end is an inclusive index, so a read of 10 bases that ends at 7 leaves 10 - 1 - 7 = 2
    // bases for the closing soft clip. It must be read before the result is freed.
    const int end = parasail_result_get_end_query(result);
    parasail_cigar_free(raw);
    parasail_result_free(result);
    return toSoftclipForm(elements, int(alt.size()) - 1 - end, offset);
}

// Counts the pairs whose CIGARs differ once indels are leftmost; each such
// pair must score the same both ways (the tie rules differ, not the optimum)
// and is listed.
int compareWithParasail(const std::string& hap, const std::string& read, const std::string& label) {
    Cigar ours;
    // The result only points at the CIGAR, so align writes its path into the local variable above.
    // The CIGAR is needed as an object here, for shifting its indels and scoring it.
    SWAlignmentResult result{&ours, -1, 0, -1, -1};
    SWPairwiseAlignment aligner(SOFTCLIP);
    aligner.align(result, hap.data(), int32_t(hap.size()), read.data(), int32_t(read.size()), DEFAULT_SW_PARAMETERS);
    int theirOffset = 0;
    const Cigar theirs = parasailSoftclipCigar(hap, read, theirOffset);
    // Checks the conversion itself: after clipping, the CIGAR must still account for each base of
    // the read.
    EXPECT_EQ(getReadLength(theirs), int64_t(read.size())) << label << " " << theirs.toString();
    // One base deleted from a run of three C can be placed at any of the three for the same score.
    // Moving the indels of both CIGARs left removes that freedom, so what still differs is a
    // different path.
    if (leftmostIndels(ours, hap, result.alignmentOffset, read) == leftmostIndels(theirs, hap, theirOffset, read) &&
        result.alignmentOffset == theirOffset)
        return 0;
    // Each path is scored anew from its CIGAR and offset by the same function, so neither
    // library's own score is relied on.
    EXPECT_EQ(cigarScore(ours, hap, result.alignmentOffset, read, DEFAULT_SW_PARAMETERS),
              cigarScore(theirs, hap, theirOffset, read, DEFAULT_SW_PARAMETERS))
        << label << " ours " << ours.toString() << " parasail " << theirs.toString();
    std::cout << "equal-scoring paths: " << label << " ours " << ours.toString() << " at "
              << result.alignmentOffset << ", parasail " << theirs.toString() << " at " << theirOffset << "\n";
    return 1;
}

TEST(SmithWatermanPeer, SoftclipCigarsEqualParasailOnceIndelsAreLeftmost) {
    const std::vector<PairWindow> windows = readPairWindows(test_data("sw_pairs.txt"));
    int pairs = 0, differences = 0;
    for (const PairWindow& w : windows)
        for (const std::string& read : w.reads)
            for (const std::string& hap : w.haplotypes) {
                differences += compareWithParasail(hap, read, w.region);
                ++pairs;
            }
    // Checked before the random pairs are added, so it speaks for the data file alone.
    EXPECT_GT(pairs, 40);
    // Mutated copies: substitutions and short indels in random sequence.
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round, ++pairs) {
        const std::string hap = randomBases(random, 40 + random() % 60, "ACGT");
        // The haplotype has at least 40 bases and at most 9 are dropped from its front, so the
        // read starts with 31 or more and the position below has a positive range to draw from.
        std::string read = hap.substr(random() % 10);
        for (int edit = 0; edit < 3; ++edit) {
            // The position lies between 3 and the length less 4. The first three bases therefore
            // stay as they are, and even a deletion of three leaves a base at the end. One
            // substitution, one insertion and one deletion follow in that order, and the
            // substitution may draw the base already there.
            const size_t at = 3 + random() % (read.size() - 6);
            if (edit == 0)
                read[at] = "ACGT"[random() % 4];
            else if (edit == 1)
                read.insert(at, randomBases(random, 1 + random() % 3, "ACGT"));
            else
                read.erase(at, 1 + random() % 3);
        }
        differences += compareWithParasail(hap, read, hap + " / " + read);
    }
    // The number of differing paths is reported without a limit; only unequal scores fail the
    // test.
    std::cout << pairs << " pairs, " << differences << " aligned on another equally scoring path\n";
}

}  // namespace
