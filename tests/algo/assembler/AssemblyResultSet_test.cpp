// The result set of a region: one copy per distinct haplotype, one result
// per kmer size, misuse thrown as C strings, the debug line and the dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/AllocationFailures.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/align/AlignTestSupport.h"

namespace {

// Checks AssemblyResultSet through its public members: which haplotypes and results it accepts,
// what it copies, what it takes over, and what it leaves alone when a call fails. Haplotypes are
// copied in, so the tests keep their originals, whereas an accepted result belongs to the set and
// the tests release() their pointer to it. The counter here is raised by each CountedGraph
// destructor, which makes the deletion of results observable.
int deletedGraphs = 0;

// The destructor overrides a virtual one, so a graph deleted through a SeqGraph pointer is counted
// as well.
struct CountedGraph : GRAPH::SeqGraph {
    CountedGraph(int32_t kmerSize, int32_t* ids) : GRAPH::SeqGraph(kmerSize, ids) {}
    ~CountedGraph() override { ++deletedGraphs; }
};

// Every test graph gets the address of this one counter; static storage keeps it valid for as long
// as any graph lives.
int32_t graphIds = 0;

// The result owns its graph, and the graph's kmer size is what the set files the result under.
std::unique_ptr<AssemblyResult> resultWithKmer(int32_t kmerSize) {
    return std::make_unique<AssemblyResult>(2, std::make_unique<CountedGraph>(kmerSize, &graphIds));
}

// The location's stop follows from the number of bases, so the default start of 100 with 8 bases
// gives 100-108.
std::unique_ptr<Haplotype> haplotype(const char* bases, bool isRef = false, int32_t start = 100) {
    auto h = std::make_unique<Haplotype>(bases, strlen(bases), isRef);
    h->genomeLoc = {0, start, start + int32_t(strlen(bases)), "chr1"};
    return h;
}

// The text a call throws, or "" when it throws nothing.
template <class Call>
std::string thrown(Call&& call) {
    // Only C strings are caught. An exception of another type passes through and fails the test,
    // so it can't be mistaken for a refusal.
    try {
        call();
    } catch (const char* text) {
        return text;
    }
    return "";
}

}  // namespace

TEST(AssemblyResultSet, KeepsOneCopyPerDistinctBases) {
    AssemblyResultSet set;
    auto first = haplotype("ACGTACGT"), same = haplotype("ACGTACGT"), other = haplotype("ACGTACGA");
    // Score and CIGAR are set on the first haplotype only: the second is still refused, so the
    // bases alone decide, and the toString() comparison shows that both values reach the copy.
    first->score = -1.5;
    first->cigar = cigarOf("8M");
    EXPECT_TRUE(set.add(first.get()));
    EXPECT_FALSE(set.add(same.get()));
    EXPECT_TRUE(set.add(other.get()));
    ASSERT_EQ(set.haplotypes.size(), 2u);
    EXPECT_EQ(set.haplotypeSet.size(), 2u);
    const Haplotype& copy = *set.haplotypes[0];
    EXPECT_NE(copy.bases, first->bases);
    EXPECT_TRUE(copy.ownsBases);
    EXPECT_EQ(copy.toString(), first->toString());
    // The copy is the set's own: changing the original leaves it alone.
    first->bases[0] = 'T';
    first->cigar = cigarOf("4M4I");
    EXPECT_EQ(std::string(copy.bases), "ACGTACGT");
    EXPECT_EQ(copy.cigar.toString(), "8M");
    EXPECT_EQ(set.refHaplotype, nullptr);
}

// Adding grows the list by doubling: 200 adds once moved the whole list 200
// times. Every copy is still there, in the order added.
TEST(AssemblyResultSet, AddingGrowsTheListGeometrically) {
    AssemblyResultSet set;
    int moves = 0;
    const Haplotype* const* where = nullptr;
    std::vector<std::string> added;
    for (int i = 0; i < 200; ++i) {
        std::string bases;
        // Writes i as eight base-4 digits, lowest first, so all 200 strings differ: 6 gives
        // GCAAAAAA.
        for (int v = i; bases.size() < 8; v /= 4) bases += "ACGT"[v % 4];
        added.push_back(bases);
        // The argument is a temporary that is gone after this statement, so the final check of the
        // bases also proves that the set made copies.
        ASSERT_TRUE(set.add(haplotype(bases.c_str()).get()));
        if (set.haplotypes.data() != where) ++moves;
        where = set.haplotypes.data();
    }
    // Doubling from 1 reaches 256 in nine allocations, the first one included; growing by one each
    // time would need 200.
    EXPECT_LE(moves, 10);
    ASSERT_EQ(set.haplotypes.size(), 200u);
    for (size_t i = 0; i < added.size(); ++i)
        EXPECT_EQ(std::string(set.haplotypes[i]->bases, size_t(set.haplotypes[i]->length)), added[i]);
}

// An allocation that fails anywhere in an add (the copy, the list's new
// room, the set's node) leaves the set as it was.
TEST(AssemblyResultSet, AFailedAddChangesNothing) {
    AssemblyResultSet set;
    for (const char* bases : {"AAAA", "AAAC", "AAAG", "AAAT", "AACA", "AACC", "AACG", "AACT"})
        set.add(haplotype(bases).get());
    // A precondition of the test: the list has to be full, or the next add would not allocate new
    // room and that failure would go untested.
    ASSERT_EQ(set.haplotypes.size(), set.haplotypes.capacity());
    const auto extra = haplotype("CCCC");
    bool added = false;
    // Allows one more allocation to succeed in each round, so every allocation in add() fails
    // once, until a round gets through. The limit of 10 ends the loop if none does.
    for (long failing = 0; !added && failing < 10; ++failing) {
        allocationsBeforeFailure = failing;
        try {
            added = set.add(extra.get());
        } catch (const std::bad_alloc&) {
            EXPECT_EQ(set.haplotypes.size(), 8u) << failing;
            EXPECT_EQ(set.haplotypeSet.size(), 8u) << failing;
            EXPECT_FALSE(set.holds(extra.get())) << failing;
        }
        // Switches off a failure that was not used up; otherwise it would hit some later
        // allocation outside add().
        allocationsBeforeFailure = -1;
    }
    EXPECT_TRUE(added);
    EXPECT_EQ(set.haplotypes.size(), 9u);
}

TEST(AssemblyResultSet, TheFirstReferenceStoredIsTheReference) {
    AssemblyResultSet set;
    auto alt = haplotype("AAAA"), ref = haplotype("CCCC", true), secondRef = haplotype("GGGG", true);
    EXPECT_TRUE(set.add(alt.get()));
    EXPECT_TRUE(set.add(ref.get()));
    EXPECT_TRUE(set.add(secondRef.get()));
    ASSERT_EQ(set.haplotypes.size(), 3u);
    // It points to the set's own copy, not to the haplotype passed in. The second reference is
    // stored as well but doesn't take over.
    EXPECT_EQ(set.refHaplotype, set.haplotypes[1]);
    EXPECT_EQ(std::string(set.refHaplotype->bases), "CCCC");
}

TEST(AssemblyResultSet, OneResultPerKmerSize) {
    AssemblyResultSet set;
    auto ten = resultWithKmer(10), otherTen = resultWithKmer(10);
    // Without a graph the kmer size is -1, which is a key like any other: the second such result
    // is refused just as the second 10 is.
    auto noGraph = std::make_unique<AssemblyResult>(0, nullptr), otherNoGraph = std::make_unique<AssemblyResult>(0, nullptr);
    EXPECT_TRUE(set.add(ten.get()));
    // Released only after add() has accepted it, so that a throw would leave the result with its
    // unique_ptr.
    AssemblyResult* tenStored = ten.release();
    // The same pointer again is a harmless repeat and returns false; a different result of the
    // same size throws.
    EXPECT_FALSE(set.add(tenStored));
    EXPECT_EQ(thrown([&] { set.add(otherTen.get()); }),
              "a different assembly result with the same kmerSize was already added");
    EXPECT_TRUE(set.add(noGraph.get()));
    AssemblyResult* noGraphStored = noGraph.release();
    EXPECT_EQ(noGraphStored->kmerSize(), -1);
    EXPECT_EQ(thrown([&] { set.add(otherNoGraph.get()); }),
              "a different assembly result with the same kmerSize was already added");
    EXPECT_EQ(set.resultsByKmerSize.size(), 2u);
    EXPECT_EQ(set.resultsByKmerSize.at(10), tenStored);
    EXPECT_EQ(set.resultsByKmerSize.at(-1), noGraphStored);
    EXPECT_EQ(set.kmerSizes, (std::set<int32_t>{-1, 10}));
}

TEST(AssemblyResultSet, NullArgumentsThrowTheirTextsAndChangeNothing) {
    AssemblyResultSet set;
    auto hap = haplotype("ACGT");
    auto result = resultWithKmer(25);
    const Haplotype* noHaplotype = nullptr;
    AssemblyResult* noResult = nullptr;
    EXPECT_EQ(thrown([&] { set.add(noHaplotype); }), "input haplotype == NULL");
    EXPECT_EQ(thrown([&] { set.add(noResult); }), "NULL AssemblyResult");
    EXPECT_EQ(thrown([&] { set.add(noHaplotype, noResult); }), "input haplotype == NULL");
    EXPECT_EQ(thrown([&] { set.add(noHaplotype, result.get()); }), "input haplotype == NULL");
    // The haplotype is valid here, so the empty containers below show that both arguments are
    // checked before either is stored.
    EXPECT_EQ(thrown([&] { set.add(hap.get(), noResult); }), "input assembly result == NULL");
    EXPECT_TRUE(set.haplotypes.empty());
    EXPECT_TRUE(set.haplotypeSet.empty());
    EXPECT_TRUE(set.resultsByKmerSize.empty());
    EXPECT_TRUE(set.kmerSizes.empty());
}

TEST(AssemblyResultSet, PairFormReportsAKnownHaplotypeOnlyOnTheDebugStream) {
    struct Step {
        // The pair form returns true when at least one of the two is new.
        bool newResult, newHaplotype, returns;
        const char* debugText;
    };
    const Step steps[] = {
        {true, true, true, ""},
        {false, true, true, ""},   // a known result and a new haplotype
        {true, false, true, "SW Error: this haplo has already been added\n"},   // a new result, a known haplotype
        {false, false, false, "SW Error: this haplo has already been added\n"},  // both known
    };
    for (bool withDebug : {true, false}) {
        AssemblyResultSet set;
        FILE* debug = tmpfile();
        ASSERT_NE(debug, nullptr);
        if (withDebug) set.debugOut = debug;
        auto first = haplotype("AAAAC"), second = haplotype("AAAAG");
        AssemblyResult* known = nullptr;
        int32_t kmer = 10;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (const Step& step : steps) {
            AssemblyResult* result = known;
            // A fresh kmer size for each new result keeps the set from refusing it as a conflict.
            // The set owns it from here on, and known keeps the pointer for the steps that pass it
            // again.
            if (step.newResult) result = (known = resultWithKmer(kmer++).release());
            // The first step finds the set empty and adds first, the second adds second; later
            // steps repeat first.
            const Haplotype* hap = step.newHaplotype ? (set.haplotypes.empty() ? first.get() : second.get())
                                                      : first.get();
            const long before = ftell(debug);
            EXPECT_EQ(set.add(hap, result), step.returns);
            // Goes back to where this step began and reads only what it wrote. Seeking is also
            // required between writing and reading the same stream, and reading to the end leaves
            // the position right for the next step.
            fseek(debug, before, SEEK_SET);
            std::string text;
            for (int c; (c = fgetc(debug)) != EOF;) text += char(c);
            EXPECT_EQ(text, withDebug ? step.debugText : "");
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(set.haplotypes.size(), 2u);
        EXPECT_EQ(set.kmerSizes, (std::set<int32_t>{10, 11}));
        fclose(debug);
    }
}

TEST(AssemblyResultSet, DumpNamesTheFirstHaplotypeAddedAsTheReference) {
    AssemblyResultSet set;
    std::ostringstream empty;
    set.debugDump(empty);
    EXPECT_EQ(empty.str(), "");
    // Different starts show which haplotype the dump names: 500-504 is the first one added,
    // although only the other is marked as reference.
    auto alt = haplotype("AAAA", false, 500), ref = haplotype("CCCC", true, 100);
    // The larger kmer size goes in first, so the expected 10,25 shows that the dump lists sizes in
    // ascending order.
    EXPECT_TRUE(set.add(alt.get(), resultWithKmer(25).release()));
    EXPECT_TRUE(set.add(ref.get(), resultWithKmer(10).release()));
    std::ostringstream out;
    set.debugDump(out);
    EXPECT_EQ(out.str(),
              "Ref haplotype coords chr1:500-504\n"
              "Haplotype count 2\n"
              "Kmer sizes count 2\n"
              "Kmer sizes values 10,25,\n"
              "Kmer size 10 count 1\n"
              "Kmer size 25 count 1\n");
}

TEST(AssemblyResultSet, DeletesTheResultsItHoldsWithTheirGraphs) {
    // Other tests in the program raise the counter too, so it starts afresh here.
    deletedGraphs = 0;
    // Declared outside the block so that it outlives the set. Its size 10 clashes with a stored
    // result, and the add throws without taking it over.
    auto refused = resultWithKmer(10);
    {
        AssemblyResultSet set;
        set.add(resultWithKmer(10).release());
        auto hap = haplotype("ACGT");
        set.add(hap.get(), resultWithKmer(25).release());
        EXPECT_FALSE(thrown([&] { set.add(refused.get()); }).empty());
    }
    EXPECT_EQ(deletedGraphs, 2);  // the refused result stays its owner's
    refused.reset();
    EXPECT_EQ(deletedGraphs, 3);
}
