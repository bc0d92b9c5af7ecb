// Haplotypes from the best paths of sequence graphs: which candidates are
// aligned, accepted and added in what order, the batch that shares rows in
// the workspace against a plain fill of every cell, and the log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/AllocationFailures.h"
#include "algo/assembler/HCAssemblerLogger.h"
#include "algo/assembler/PathHaplotypes.h"
#include "algo/assembler/align/AlignTestSupport.h"
#include "algo/assembler/graph/SeqGraphDrawing.h"
#include "base/ProfileStat.h"

// Allocation failures on demand: the n-th allocation of this thread after
// arming fails, as running out of memory or as another error. Out of line,
// so that the compiler never pairs an inlined free with the new it saw.
thread_local long allocationsBeforeFailure = -1;
thread_local bool failAsOutOfMemory = true;

namespace {
struct InjectedFailure : std::runtime_error {
    InjectedFailure() : std::runtime_error("injected failure") {}
};
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) {
        if (failAsOutOfMemory) throw std::bad_alloc();
        throw InjectedFailure();
    }
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { free(p); }
// The library's temporary buffers (stable_sort) come from the nothrow forms:
// they must take the same heap as the plain ones.
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }

using GRAPH::ScoredPath;

namespace {

constexpr int32_t NO_BATCH = 1 << 30;

std::unique_ptr<Haplotype> haplotypeOf(const std::string& bases, bool isRef) {
    auto h = std::make_unique<Haplotype>(bases.data(), bases.size(), isRef);
    h->genomeLoc = {0, 1000, 1000 + int32_t(bases.size()), "chr1"};
    return h;
}

// One region: its reference haplotype, already in the set as the assembler
// puts it there, and the results handed out, deleted at the end unless the
// set holds them.
struct PathRegion {
    explicit PathRegion(const std::string& window) : ref(haplotypeOf(window, true)) {
        set.add(ref.get());
        settings.workspace = &workspace;
    }
    ~PathRegion() {
        for (AssemblyResult* r : results) {
            const auto held = set.resultsByKmerSize.find(r->kmerSize());
            if (held == set.resultsByKmerSize.end() || held->second != r) delete r;
        }
        free(workspace.block);
    }
    PathRegion(const PathRegion&) = delete;
    PathRegion& operator=(const PathRegion&) = delete;

    AssemblyResult* result(int32_t kmerSize) {
        results.push_back(new AssemblyResult(2, std::make_unique<GRAPH::SeqGraph>(kmerSize, &ids)));
        return results.back();
    }
    AssemblyResult* drawnResult(const std::vector<std::string>& edges, int32_t kmerSize) {
        SeqGraphDrawing drawing(edges, kmerSize);
        results.push_back(new AssemblyResult(2, std::move(drawing.graph)));
        graphs.push_back(results.back()->graph.get());
        resultOfGraph[graphs.back()] = results.back();
        return results.back();
    }
    void addPaths(AssemblyResult* result, std::vector<ScoredPath> paths) {
        addHaplotypesFromPaths(result, paths, set, ref->genomeLoc, ref->bases, ref->length, result->kmerSize(),
                               settings);
    }
    void find() { findHaplotypes(settings, graphs, *ref, resultOfGraph, set); }
    // "bases cigar" of each stored haplotype after the reference.
    std::vector<std::string> added() const {
        std::vector<std::string> out;
        for (size_t i = 1; i < set.haplotypes.size(); ++i)
            out.push_back(std::string(set.haplotypes[i]->bases) + " " + set.haplotypes[i]->cigar.toString());
        return out;
    }

    std::unique_ptr<Haplotype> ref;
    AssemblyResultSet set;
    SWWorkspace workspace;
    PathHaplotypeSettings settings;
    int32_t ids = 0;
    std::vector<AssemblyResult*> results;
    std::vector<GRAPH::SeqGraph*> graphs;
    std::map<const GRAPH::SeqGraph*, AssemblyResult*> resultOfGraph;
};

std::vector<ScoredPath> pathsOf(const std::vector<std::string>& bases) {
    std::vector<ScoredPath> paths;
    for (size_t i = 0; i < bases.size(); ++i) paths.push_back({-0.01 * double(i), bases[i], false});
    return paths;
}

const std::string LEFT = "GATTACAGGCTTCAAGTCCA";   // 20 bases
const std::string RIGHT = "TGCAGGTACCATTGGACTAG";  // 20 bases

// The line the logger writes after its time stamp.
bool logged(const std::string& text, const std::string& line) {
    return text.find(" " + line + "\n") != std::string::npos;
}

}  // namespace

// --- Which candidates are added, and in what order ---

TEST(PathHaplotypes, SamePathOfTwoGraphsIsAddedOnceWithTheFirstGraphsResult) {
    PathRegion region(LEFT + "A" + RIGHT);
    const std::vector<std::string> bubble = {LEFT + ">A:5r", LEFT + ">G:3", "A>" + RIGHT + ":5r",
                                             "G>" + RIGHT + ":3"};
    AssemblyResult* ten = region.drawnResult(bubble, 10);
    region.drawnResult(bubble, 25);
    region.find();
    // The reference path is the reference haplotype, stored already.
    EXPECT_EQ(region.added(), std::vector<std::string>{LEFT + "G" + RIGHT + " 41M"});
    EXPECT_DOUBLE_EQ(region.set.haplotypes[1]->score, std::log10(3.0 / 8.0));
    EXPECT_EQ(region.set.resultsByKmerSize, (std::map<int32_t, AssemblyResult*>{{10, ten}}));
}

TEST(PathHaplotypes, NewReferencePathsComeFirstWithOneMatchOverTheReference) {
    const std::string window = LEFT + "A" + RIGHT;
    PathRegion region(window);
    std::vector<ScoredPath> paths = pathsOf({LEFT + "G" + RIGHT, window, LEFT + "AT" + RIGHT, LEFT + "AA" + RIGHT});
    paths[2].isRef = true;  // a reference path other than the reference haplotype
    paths[3].isRef = true;
    region.addPaths(region.result(10), paths);
    EXPECT_EQ(region.added(), (std::vector<std::string>{LEFT + "AT" + RIGHT + " 41M", LEFT + "AA" + RIGHT + " 41M",
                                                        LEFT + "G" + RIGHT + " 41M"}));
    EXPECT_TRUE(region.set.haplotypes[1]->isRef);
    EXPECT_EQ(region.set.refHaplotype, region.set.haplotypes[0]);
}

TEST(PathHaplotypes, RepeatedPathsAreAlignedOnce) {
    PathRegion region(LEFT + "A" + RIGHT);
    testing::internal::CaptureStderr();
    region.set.debugOut = stderr;
    region.addPaths(region.result(10), pathsOf({LEFT + "G" + RIGHT, LEFT + "G" + RIGHT, LEFT + "C" + RIGHT}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // never offered to the set twice
    EXPECT_EQ(region.added(), (std::vector<std::string>{LEFT + "G" + RIGHT + " 41M", LEFT + "C" + RIGHT + " 41M"}));
}

struct AcceptanceCase {
    const char* name;
    std::string window;
    std::string candidate;
    std::string cigar;  // "" when dropped
};

const AcceptanceCase acceptanceCases[] = {
    {"Snp", LEFT + "A" + RIGHT, LEFT + "C" + RIGHT, "41M"},
    {"Deletion", LEFT + "ACT" + RIGHT, LEFT + "A" + RIGHT, "21M2D20M"},
    {"Insertion", LEFT + "A" + RIGHT, LEFT + "AGG" + RIGHT, "21M2I20M"},
    {"ThirtyReferenceBases", LEFT.substr(0, 15) + RIGHT.substr(0, 15), LEFT.substr(0, 15) + "A" + RIGHT.substr(1, 14),
     "30M"},
    {"TwentyNineReferenceBases", LEFT.substr(0, 15) + RIGHT.substr(0, 14),
     LEFT.substr(0, 15) + "A" + RIGHT.substr(1, 13), ""},
    // Two hundred bases past the end cost more as an insertion than a soft
    // clip: the alignment is refused.
    {"SoftClippedTail", LEFT + "A" + RIGHT, LEFT + "A" + RIGHT + std::string(200, 'C'), ""},
    {"NBases", LEFT + "A" + RIGHT, LEFT + "N" + RIGHT, "41M"},
    // An empty path stands for deleting the whole window.
    {"Empty", LEFT + "A" + RIGHT, "", "41D"},
};

class PathHaplotypesAcceptance : public testing::TestWithParam<AcceptanceCase> {};

TEST_P(PathHaplotypesAcceptance, InBothPasses) {
    const AcceptanceCase& c = GetParam();
    for (int32_t threshold : {NO_BATCH, 0}) {
        PathRegion region(c.window);
        region.settings.batchedCigarThreshold = threshold;
        testing::internal::CaptureStderr();
        region.addPaths(region.result(10), pathsOf({c.candidate}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // dropped without a word
        const std::vector<std::string> want =
            c.cigar.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.candidate + " " + c.cigar};
        EXPECT_EQ(region.added(), want) << "threshold " << threshold;
    }
}

INSTANTIATE_TEST_SUITE_P(Candidates, PathHaplotypesAcceptance, testing::ValuesIn(acceptanceCases),
                         [](const testing::TestParamInfo<AcceptanceCase>& info) { return info.param.name; });

TEST(PathHaplotypes, SixteenCandidatesAlignOneByOneSeventeenAsASortedBatch) {
    const std::string window = LEFT + RIGHT;
    for (size_t count : {16, 17}) {
        PathRegion region(window);
        std::vector<std::string> candidates;
        // Path order is the reverse of the sort order: SNPs to T, leftmost last.
        for (size_t i = 0; i < count; ++i) {
            std::string hap = window;
            hap[count - i] = hap[count - i] == 'T' ? 'G' : 'T';
            candidates.push_back(hap);
        }
        region.addPaths(region.result(10), pathsOf(candidates));
        std::vector<std::string> want;
        for (const std::string& hap : candidates) want.push_back(hap + " 40M");
        if (count == 17) std::sort(want.begin(), want.end());
        EXPECT_EQ(region.added(), want) << count;
        EXPECT_EQ(region.workspace.capacity > 0, count == 17) << "the batch grows the assembler's workspace";
    }
}

TEST(PathHaplotypes, SortOrderIsBytewiseThenShorterFirst) {
    const std::vector<std::string> sorted = {"", "AC", "ACG", "ACGT", "ACT", "AG", "T"};
    for (size_t i = 0; i < sorted.size(); ++i)
        for (size_t j = 0; j < sorted.size(); ++j) {
            auto a = haplotypeOf(sorted[i], false), b = haplotypeOf(sorted[j], false);
            EXPECT_EQ(haplotypeLexicalLess(a.get(), b.get()), i < j) << sorted[i] << " " << sorted[j];
        }
}

TEST(PathHaplotypes, SharedRowsOfSortedNeighbours) {
    struct Case {
        std::string candidate, next;
        int64_t prefix, suffix, junctionRow;
    };
    const std::string middle(20, 'C');
    const Case cases[] = {
        // 40 bases sharing the first 6 and the last 12: the suffix stays
        // within 39 - 16 = 23.
        {"ACGTAAG" + middle + "AGGTTAACCGGTT", "ACGTAAT" + middle + "TGGTTAACCGGTT", 16, 22, 38},
        // The bound 7 - 16 is below 0: no common suffix is counted.
        {"ACGTAAAC", "ACGTAAGC", 16, 10, 18},
        {"ACGTAAAC", "TTTTTTTT", 10, 10, 18},
        {"AAAAAAAAAT", "AAAAAAAAAAT", 19, 10, 20},
        {"", "ACGT", 10, 10, 10},
    };
    for (const Case& c : cases) {
        auto candidate = haplotypeOf(c.candidate, false), next = haplotypeOf(c.next, false);
        const SharedRows shared = sharedRowsWithNext(*candidate, *next);
        EXPECT_EQ(shared.prefix, c.prefix) << c.candidate;
        EXPECT_EQ(shared.suffix, c.suffix) << c.candidate;
        EXPECT_EQ(int64_t(c.candidate.size()) + 2 * SW_PAD_LENGTH - shared.suffix, c.junctionRow) << c.candidate;
    }
}

// --- The batch against a plain fill of every cell ---

namespace {

std::string padded(const std::string& bases) { return SW_PAD + bases + SW_PAD; }

// The candidate's CIGAR as the plain fill gives it, after the same
// finishing steps and acceptance test; "" when dropped.
std::string plainAcceptedCigar(const std::string& window, const std::string& hap) {
    Cigar cigar;
    if (hap.empty()) {
        cigar.push_back({int32_t(window.size()), CigarOperator::D});
    } else {
        const AlignmentOutcome plain = plainForwardAlignment(padded(window), padded(hap), DEFAULT_SW_PARAMETERS);
        cigar = cigarOf(plain.cigar);
        if (plain.offset > 0 || plain.cigar.find('S') != std::string::npos) return "";
        trimCigar(cigar, SW_PAD_LENGTH, SW_PAD_LENGTH + int(hap.size()) - 1);
        const int64_t covered = cigar.getReferenceLength();
        if (covered > int64_t(window.size())) return "";
        if (covered < int64_t(window.size()))
            cigar.appendMerged(int32_t(window.size() - covered), CigarOperator::D);
        leftAlignCigarSequentially(cigar, window.data(), window.size(), hap.data(), hap.size(), 0, 0, cigar);
    }
    return cigar.getReferenceLength() >= 30 && cigar.getReferenceLength() == int64_t(window.size())
               ? cigar.toString()
               : "";
}

// The score of an alignment of the whole haplotype to the whole window.
int64_t alignmentScore(const std::string& window, const std::string& hap, const std::string& cigarText) {
    const SWParameters& p = DEFAULT_SW_PARAMETERS;
    int64_t score = 0;
    size_t r = 0, h = 0;
    for (const CigarElement& e : cigarOf(cigarText)) {
        if (e.op == CigarOperator::M) {
            for (int32_t j = 0; j < e.length; ++j) score += window[r + j] == hap[h + j] ? p.match : p.mismatch;
            r += e.length;
            h += e.length;
        } else {
            score += p.gapOpen + int64_t(e.length - 1) * p.gapExtend;
            (e.op == CigarOperator::I ? h : r) += e.length;
        }
    }
    return score;
}

// Variants of a window, one to three edits each; some with a long tail or
// head of other bases, which the alignment refuses; sometimes the empty
// path. Distinct, never the window itself, more than a batch's threshold.
std::vector<std::string> candidatesOf(std::mt19937& random, const std::string& window, size_t count) {
    std::set<std::string> seen{window};
    std::vector<std::string> out;
    if (random() % 3 == 0) {
        out.push_back("");
        seen.insert("");
    }
    while (out.size() < count) {
        std::string hap = window;
        for (int edit = 0, edits = 1 + int(random() % 3); edit < edits; ++edit) {
            const size_t at = 3 + random() % (hap.size() - 6);
            switch (random() % 4) {
                case 0: hap[at] = "ACGT"[(std::string("ACGT").find(hap[at]) + 1 + random() % 3) % 4]; break;
                case 1: hap.insert(at, randomBases(random, 1 + random() % 8)); break;
                case 2: hap.erase(at, 1 + random() % 8); break;
                default: break;
            }
        }
        if (random() % 12 == 0) hap += randomBases(random, 220);
        if (random() % 12 == 0) hap = randomBases(random, 220) + hap;
        if (seen.insert(hap).second) out.push_back(hap);
    }
    std::shuffle(out.begin(), out.end(), random);
    return out;
}

}  // namespace

TEST(PathHaplotypes, BatchAcceptsWhatAPlainFillOfEveryCellAccepts) {
    std::mt19937 random(52);
    int dropped = 0, joined = 0;
    for (int round = 0; round < 40; ++round) {
        std::string window = randomBases(random, 40 + random() % 110);
        if (round % 5 == 4) window = window.substr(0, 20) + std::string(30, 'A') + window.substr(20);
        const std::vector<std::string> candidates = candidatesOf(random, window, 17 + random() % 30);
        PathRegion region(window);
        region.settings.batchedCigarThreshold = 16;
        // The workspace as an earlier region may leave it: only the visited
        // map is made ready again, every other byte reads as a row to reuse.
        size_t longest = 0;
        for (const std::string& hap : candidates) longest = std::max(longest, hap.size());
        CigarUtils::prepareSWWorkspace(region.workspace.capacity, region.workspace.block, uint32_t(window.size()),
                                       uint32_t(longest), region.workspace.regions);
        memset(region.workspace.block, 0x80, region.workspace.capacity);
        region.addPaths(region.result(25), pathsOf(candidates));
        std::vector<std::string> sorted = candidates, want;
        std::sort(sorted.begin(), sorted.end());
        for (const std::string& hap : sorted) {
            const std::string cigar = plainAcceptedCigar(window, hap);
            if (cigar.empty()) ++dropped;
            else want.push_back(hap + " " + cigar);
        }
        EXPECT_EQ(region.added(), want) << "window " << window;
        joined += int(want.size());
    }
    EXPECT_GT(dropped, 20);  // enough refusals between shared rows to show the chain restart
    EXPECT_GT(joined, 600);
}

TEST(PathHaplotypes, BatchAndSinglePassAcceptTheSameWithEquallyScoredCigars) {
    std::mt19937 random(4);
    for (int round = 0; round < 30; ++round) {
        const std::string window = randomBases(random, 40 + random() % 110);
        const std::vector<std::string> candidates = candidatesOf(random, window, 17 + random() % 30);
        std::map<std::string, std::string> byPass[2];
        for (int pass = 0; pass < 2; ++pass) {
            PathRegion region(window);
            region.settings.batchedCigarThreshold = pass == 0 ? 16 : NO_BATCH;
            region.addPaths(region.result(25), pathsOf(candidates));
            for (size_t i = 1; i < region.set.haplotypes.size(); ++i)
                byPass[pass][region.set.haplotypes[i]->bases] = region.set.haplotypes[i]->cigar.toString();
        }
        ASSERT_EQ(byPass[0].size(), byPass[1].size()) << window;
        for (const auto& [hap, batched] : byPass[0]) {
            ASSERT_EQ(byPass[1].count(hap), 1u) << hap;
            const std::string& single = byPass[1].at(hap);
            if (batched == single) continue;
            EXPECT_EQ(alignmentScore(window, hap, batched), alignmentScore(window, hap, single))
                << hap << " " << batched << " " << single;
        }
    }
}

TEST(PathHaplotypes, AnEmptyCandidateFillsNoRowsSoTheNextStartsAfresh) {
    // The empty path sorts first and needs no alignment, so the rows the next
    // candidate shares with it were never filled: the workspace holds what
    // an earlier region left, here bytes that read as rows fit for reuse.
    const std::string window = LEFT + RIGHT + LEFT;
    std::vector<std::string> candidates{""};
    for (size_t at = 0; at < 20; ++at) {
        std::string hap = window;
        hap[2 * at + 5] = hap[2 * at + 5] == 'C' ? 'G' : 'C';
        candidates.push_back(hap);
    }
    PathRegion region(window);
    CigarUtils::prepareSWWorkspace(region.workspace.capacity, region.workspace.block, 100, 100,
                                   region.workspace.regions);
    memset(region.workspace.block, 0x80, region.workspace.capacity);
    const void* block = region.workspace.block;
    region.addPaths(region.result(25), pathsOf(candidates));
    EXPECT_EQ(region.workspace.block, block);
    std::vector<std::string> want;
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& hap : candidates) want.push_back(hap + " " + plainAcceptedCigar(window, hap));
    EXPECT_EQ(want.front(), " 60D");
    EXPECT_EQ(region.added(), want);
}

// --- The graph loop: warnings, errors, timer, debug text ---

TEST(PathHaplotypes, LoggerIsTaggedAndAtTheProcessLevel) {
    const Logger& logger = hc_assembler_logger();
    EXPECT_STREQ(logger.tag, "HCAssembler");
    EXPECT_EQ(logger.level, 2);
}

TEST(PathHaplotypes, EmptyReferenceWarnsOnceAndAddsNothing) {
    PathRegion region("");
    region.drawnResult({LEFT + ">A:5r", LEFT + ">G:3", "A>" + RIGHT + ":5r", "G>" + RIGHT + ":3"}, 10);
    testing::internal::CaptureStderr();
    region.find();
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged(text, "HCAssembler WARN :Warning in Smith-Waterman: zero ref length")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(region.set.haplotypes.size(), 1u);
    EXPECT_TRUE(region.set.resultsByKmerSize.empty());
}

TEST(PathHaplotypes, LogsEachAddedHaplotypeOnlyWithGraphFiles) {
    for (bool graphFiles : {false, true}) {
        PathRegion region(LEFT + "A" + RIGHT);
        region.settings.debugGraphFiles = graphFiles;
        region.drawnResult({LEFT + ">A:5r", LEFT + ">AGG:3", "A>" + RIGHT + ":5r", "AGG>" + RIGHT + ":3"}, 10);
        testing::internal::CaptureStderr();
        region.find();
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(logged(text, "HCAssembler INFO :Adding haplotype 21M2I20M from graph with kmer 10"), graphFiles)
            << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), graphFiles ? 1 : 0);
    }
}

TEST(PathHaplotypes, DebugBitFourDumpsThePathsAndNothingGoesToStandardOutput) {
    for (int flags : {0, 32, 4, 36}) {
        PathRegion region(LEFT + "A" + RIGHT);
        region.settings.debugFlags = flags;
        region.drawnResult({LEFT + ">A:5r", LEFT + ">G:3", "A>" + RIGHT + ":5r", "G>" + RIGHT + ":3"}, 10);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        region.find();
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The source, first in the vertex list, is dumped last.
        const std::string sourceDump =
            "id v100\n0 bases=" + LEFT + "A" + RIGHT + ",isRef=t,score=-20411998*.00000001\n1 bases=" + LEFT + "G" +
            RIGHT + ",isRef=f,score=-42596873*.00000001\n";
        if (flags & 4) {
            EXPECT_TRUE(text.size() > sourceDump.size() &&
                        text.compare(text.size() - sourceDump.size(), sourceDump.size(), sourceDump) == 0)
                << text;
        } else {
            EXPECT_EQ(text, "");
        }
        EXPECT_EQ(region.added().size(), 1u);
    }
}

TEST(PathHaplotypes, AnErrorOfOneGraphIsLoggedAndTheNextGraphFollows) {
    ProfileStat* const stat = get_profile_stat("\"assemble_computecigar\"");
    const std::vector<std::string> snp = {LEFT + ">A:5r", LEFT + ">G:3", "A>" + RIGHT + ":5r", "G>" + RIGHT + ":3"};
    const std::vector<std::string> insertion = {LEFT + ">A:5r", LEFT + ">AT:3", "A>" + RIGHT + ":5r",
                                                "AT>" + RIGHT + ":3"};
    {
        PathRegion warmUp(LEFT + "A" + RIGHT);  // the function's own one-time set-up allocates
        warmUp.find();
    }
    PathRegion region(LEFT + "A" + RIGHT);
    region.drawnResult(snp, 10);
    AssemblyResult* second = region.drawnResult(insertion, 25);
    const uint64_t calls = stat->calls;
    testing::internal::CaptureStderr();
    failAsOutOfMemory = false;
    allocationsBeforeFailure = 0;  // the first graph's search fails at once
    region.find();
    allocationsBeforeFailure = -1;
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged(text, "HCAssembler ERROR:injected failure")) << text;
    EXPECT_EQ(region.added(), std::vector<std::string>{LEFT + "AT" + RIGHT + " 21M1I20M"});
    EXPECT_EQ(region.set.resultsByKmerSize, (std::map<int32_t, AssemblyResult*>{{25, second}}));
    EXPECT_EQ(stat->calls - calls, 1u);  // timed only where the paths were found
}

TEST(PathHaplotypes, RunningOutOfMemoryReachesTheCaller) {
    const std::vector<std::string> snp = {LEFT + ">A:5r", LEFT + ">G:3", "A>" + RIGHT + ":5r", "G>" + RIGHT + ":3"};
    {
        PathRegion warmUp(LEFT + "A" + RIGHT);
        warmUp.find();
    }
    for (long failing : {0, 3, 8}) {
        PathRegion region(LEFT + "A" + RIGHT);
        region.drawnResult(snp, 10);
        region.drawnResult(snp, 25);
        failAsOutOfMemory = true;
        allocationsBeforeFailure = failing;
        EXPECT_THROW(region.find(), std::bad_alloc) << failing;
        allocationsBeforeFailure = -1;
    }
}

TEST(PathHaplotypes, AGraphWithoutItsResultReachesTheCallerAsTheSetsText) {
    PathRegion region(LEFT + "A" + RIGHT);
    region.drawnResult({LEFT + ">A:5r", LEFT + ">G:3", "A>" + RIGHT + ":5r", "G>" + RIGHT + ":3"}, 10);
    region.resultOfGraph.clear();
    try {
        region.find();
        ADD_FAILURE() << "nothing thrown";
    } catch (const char* text) {
        EXPECT_STREQ(text, "input assembly result == NULL");
    }
}

TEST(PathHaplotypes, SameHaplotypesOrderCigarsAndScoresOnEveryRun) {
    std::mt19937 random(9);
    const std::string window = randomBases(random, 120);
    const std::vector<std::string> candidates = candidatesOf(random, window, 40);
    std::vector<std::string> first;
    for (int run = 0; run < 3; ++run) {
        PathRegion region(window);
        region.addPaths(region.result(10), pathsOf(candidates));
        std::vector<std::string> described;
        for (const Haplotype* h : region.set.haplotypes) described.push_back(h->toString());
        if (run == 0) first = described;
        else EXPECT_EQ(described, first);
    }
}
