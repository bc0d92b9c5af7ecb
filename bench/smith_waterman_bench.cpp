// Aligns read/haplotype pairs with one aligner per thread and prints
// "<alignments> <seconds> <checksum>"; or turns sorted haplotype batches into
// haplotype CIGARs with and without a workspace. Run by smith_waterman.sh.
//   smith_waterman_bench pairs FILE THREADS ALIGNER SET REPEAT
//     ALIGNER: ours | ssw | a parasail function name (parasail_sg_trace_scan_32...)
//     SET: default | dangling
//   smith_waterman_bench cigars FILE REPEAT workspace|plain
#include <parasail.h>
#include <ssw.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/align/CigarUtils.h"
#include "algo/assembler/align/SmithWaterman.h"

namespace {

struct Pair {
    std::string read, haplotype;
};

// Takes the words of the file two by two, so line breaks carry no meaning and an odd last word is
// dropped. A file that cannot be opened gives an empty list, not an error.
std::vector<Pair> readPairs(const char* path) {
    std::vector<Pair> pairs;
    std::ifstream in(path);
    std::string read, haplotype;
    while (in >> read >> haplotype) pairs.push_back({read, haplotype});
    return pairs;
}

// Each thread owns one aligner and sums what it found, so that nothing is
// optimised away and both sides do the same work: score and CIGAR.
long alignSlice(const std::vector<Pair>& pairs, size_t first, size_t step, const std::string& aligner,
                const SWParameters& p, int repeat) {
    // The slice is the pairs first, first + step, first + 2 * step and so on, walked `repeat`
    // times. Each aligner's lasting state is built once, outside the loops.
    long checksum = 0;
    if (aligner == "ours") {
        SMITHWATERMAN::SWPairwiseAlignment sw(SOFTCLIP);
        Cigar cigar;
        for (int r = 0; r < repeat; ++r)
            for (size_t k = first; k < pairs.size(); k += step) {
                cigar.clear();
                SWAlignmentResult result{&cigar, -1, 0, -1, -1};
                const Pair& pair = pairs[k];
                // The haplotype comes first here, as the reference; the ssw and parasail calls
                // below take the read first.
                sw.align(result, pair.haplotype.data(), int32_t(pair.haplotype.size()), pair.read.data(),
                         int32_t(pair.read.size()), p);
                checksum += result.score + long(cigar.size());
            }
    } else if (aligner == "ssw") {
        int8_t matrix[25];
        // The matrix is 5 x 5 in row order, so its diagonal is 0, 6, 12, 18 and 24, the multiples
        // of 6. N against N therefore scores as a match.
        for (int a = 0; a < 25; ++a) matrix[a] = int8_t(a % 6 == 0 ? p.match : p.mismatch);
        std::vector<int8_t> read, haplotype;
        auto encode = [](const std::string& s, std::vector<int8_t>& out) {
            out.resize(s.size());
            for (size_t i = 0; i < s.size(); ++i) {
                const char* at = strchr("ACGTN", s[i]);
                // A letter outside the alphabet gets 4, the code of N, which keeps the index
                // inside the matrix.
                out[i] = int8_t(at ? at - "ACGTN" : 4);
            }
        };
        for (int r = 0; r < repeat; ++r)
            for (size_t k = first; k < pairs.size(); k += step) {
                encode(pairs[k].read, read);
                encode(pairs[k].haplotype, haplotype);
                // The profile keeps pointers to the encoded read and the matrix instead of copies,
                // so both must stay unchanged until init_destroy.
                s_profile* profile = ssw_init(read.data(), int32_t(read.size()), matrix, 5, 2);
                // The parameters hold gap costs as negative scores, while ssw takes them as
                // positive penalties, hence the signs. Flag 1 asks for the start position and
                // CIGAR at every score; without it cigarLen could stay 0 and the work would not
                // compare.
                s_align* found = ssw_align(profile, haplotype.data(), int32_t(haplotype.size()), uint8_t(-p.gapOpen),
                                           uint8_t(-p.gapExtend), 1, 0, 0, 15);
                checksum += found->score1 + found->cigarLen;
                align_destroy(found);
                init_destroy(profile);
            }
    } else {
        // Every name but "ours" and "ssw" is looked up in parasail. An unknown one ends the whole
        // process from this worker thread.
        parasail_function_t* function = parasail_lookup_function(aligner.c_str());
        if (!function) {
            fprintf(stderr, "unknown aligner %s\n", aligner.c_str());
            exit(1);
        }
        parasail_matrix_t* matrix = parasail_matrix_create("ACGTN", p.match, p.mismatch);
        for (int r = 0; r < repeat; ++r)
            for (size_t k = first; k < pairs.size(); k += step) {
                const Pair& pair = pairs[k];
                parasail_result_t* result =
                    function(pair.read.data(), int(pair.read.size()), pair.haplotype.data(), int(pair.haplotype.size()),
                             -p.gapOpen, -p.gapExtend, matrix);
                // The CIGAR is traced back from the table stored in the result, so ALIGNER must
                // name one of parasail's trace functions, and the result may be freed only
                // afterwards.
                parasail_cigar_t* cigar = parasail_result_get_cigar(result, pair.read.data(), int(pair.read.size()),
                                                                    pair.haplotype.data(), int(pair.haplotype.size()),
                                                                    matrix);
                checksum += parasail_result_get_score(result) + cigar->len;
                parasail_cigar_free(cigar);
                parasail_result_free(result);
            }
        parasail_matrix_free(matrix);
    }
    return checksum;
}

int runPairs(char** argv) {
    const std::vector<Pair> pairs = readPairs(argv[2]);
    const int threads = atoi(argv[3]);
    const std::string aligner = argv[4];
    // Any SET other than "dangling" selects the default parameters.
    const SWParameters& p = strcmp(argv[5], "dangling") == 0 ? DANGLING_END_SW_PARAMETERS : DEFAULT_SW_PARAMETERS;
    const int repeat = atoi(argv[6]);
    // One slot per thread, written once when its slice is done, so no lock is needed; the slots
    // are read only after the joins.
    std::vector<long> sums(size_t(threads), 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    // Thread t starts at pair t and steps by the thread count: with 10 pairs and 4 threads, thread
    // 1 takes pairs 1, 5 and 9. Each pair is aligned once per repeat whatever the count, so the
    // checksum does not depend on THREADS.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { sums[size_t(t)] = alignSlice(pairs, size_t(t), size_t(threads), aligner, p, repeat); });
    for (std::thread& t : pool) t.join();
    // The time covers starting the threads and building their aligners, but not reading the file.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long checksum = 0;
    for (long s : sums) checksum += s;
    printf("%zu %.4f %ld\n", pairs.size() * size_t(repeat), seconds, checksum);
    return 0;
}

// Batches: a "window BASES" line, then its haplotypes sorted, "hap BASES".
struct Batch {
    std::string window;
    std::vector<std::string> haplotypes;
};

std::vector<Batch> readBatches(const char* path) {
    std::vector<Batch> batches;
    std::ifstream in(path);
    std::string kind, bases;
    // Any first word other than "window" counts as a haplotype of the latest window; those before
    // the first window are dropped.
    while (in >> kind >> bases) {
        if (kind == "window")
            batches.push_back({bases, {}});
        else if (!batches.empty())
            batches.back().haplotypes.push_back(bases);
    }
    // Sorting puts haplotypes with long common prefixes next to each other, which is what
    // cigarBatch reuses, so the order in the file does not matter.
    for (Batch& b : batches) std::sort(b.haplotypes.begin(), b.haplotypes.end());
    return batches;
}

// Length of the common prefix, or of the common suffix with fromEnd, at most the shorter string.
// ACGT and ACCT share 2 bases from the start and 1 from the end.
size_t shared(const std::string& a, const std::string& b, bool fromEnd) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && (fromEnd ? a[a.size() - 1 - n] == b[b.size() - 1 - n] : a[n] == b[n])) ++n;
    return n;
}

// Row bounds of each haplotype as a caller passes them: the padded prefix
// shared with the previous one (as far as its call filled rows), the padded
// suffix shared with the next one.
long cigarBatch(const Batch& b, SWWorkspace& ws, Cigar& out, bool workspace) {
    long kept = 0;
    int32_t previousJunction = 0, previousSuffix = 0;
    size_t longest = 0;
    for (const std::string& h : b.haplotypes) longest = std::max(longest, h.size());
    // Prepared once per batch for its longest haplotype, because the rows one call leaves behind
    // are read by the next and must stay in place between them.
    if (workspace)
        CigarUtils::prepareSWWorkspace(ws.capacity, ws.block, uint32_t(b.window.size()), uint32_t(longest), ws.regions);
    for (size_t k = 0; k < b.haplotypes.size(); ++k) {
        const std::string& h = b.haplotypes[k];
        if (!workspace) {
            kept += CigarUtils::computeCigar(b.window.data(), b.window.size(), h.data(), h.size(), out);
            continue;
        }
        // Rows are counted over the padded haplotype, with one pad at each end; a shared prefix or
        // suffix therefore includes one pad.
        const int32_t length = int32_t(h.size()) + 2 * SW_PAD_LENGTH;
        // Capped at the previous junction, since the previous call filled its leading rows only up
        // to there: with a junction at 40, a padded shared prefix of 75 counts as 40. The first
        // haplotype has no predecessor and reuses nothing.
        const int32_t prefix =
            k == 0 ? 0 : std::min(int32_t(shared(b.haplotypes[k - 1], h, false)) + SW_PAD_LENGTH, previousJunction);
        int32_t suffix =
            k + 1 == b.haplotypes.size() ? 0 : int32_t(shared(h, b.haplotypes[k + 1], true)) + SW_PAD_LENGTH;
        // Leaves at least one row between prefix and suffix, so the two never overlap. With length
        // 120, prefix 80 and a shared suffix of 60, the suffix becomes 39 and the junction 81.
        suffix = std::min(suffix, length - prefix - 1);
        // A suffix under 3 rows is not split off: the junction is then the full length.
        const int32_t junction = suffix >= 3 ? length - suffix : length;
        // Suffix rows still usable from the previous call, no more than this call's own suffix and
        // at least 1. A previous suffix of 40 with a current one of 25 gives 25; after a call
        // without a split it is 1.
        const int32_t valid = std::min(previousSuffix >= 3 ? previousSuffix : 1, std::max(suffix, 1));
        kept += CigarUtils::computeCigarWithWorkspace(b.window.data(), b.window.size(), h.data(), h.size(), prefix,
                                                      junction, valid, suffix, int32_t(longest), out, ws.regions);
        previousJunction = junction;
        // Stored as 0 when there was no split, so the next call does not count on suffix rows that
        // this one did not set apart.
        previousSuffix = suffix >= 3 ? suffix : 0;
    }
    return kept;
}

int runCigars(char** argv) {
    const std::vector<Batch> batches = readBatches(argv[2]);
    const int repeat = atoi(argv[3]);
    const bool workspace = strcmp(argv[4], "workspace") == 0;
    // One workspace and one output CIGAR serve all batches and repeats, so the block is freed
    // once, after the clock has stopped.
    SWWorkspace ws;
    Cigar out;
    long kept = 0, haplotypes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeat; ++r)
        for (const Batch& b : batches) {
            // Both modes add up the return values of their CIGAR calls, so the last printed number
            // can be compared between workspace and plain.
            kept += cigarBatch(b, ws, out, workspace);
            haplotypes += long(b.haplotypes.size());
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    free(ws.block);
    printf("%ld %.4f %ld\n", haplotypes, seconds, kept);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Done before either mode starts, and so before any worker thread builds a CIGAR.
    init_cigar_operators();
    // The counts include the program name and the mode, and must match exactly; anything else
    // falls through to the usage text and status 1.
    if (argc == 7 && strcmp(argv[1], "pairs") == 0) return runPairs(argv);
    if (argc == 5 && strcmp(argv[1], "cigars") == 0) return runCigars(argv);
    fprintf(stderr, "usage: %s pairs FILE THREADS ALIGNER default|dangling REPEAT\n"
                    "       %s cigars FILE REPEAT workspace|plain\n", argv[0], argv[0]);
    return 1;
}
