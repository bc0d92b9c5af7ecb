#include "algo/pairhmm/PairHMM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algo/pairhmm/DriverTestSupport.h"
#include "algo/pairhmm/EngineFactory.h"
#include "algo/pairhmm/EngineHR.h"
#include "algo/pairhmm/EngineSlots.h"
#include "algo/pairhmm/HaplotypeLists.h"
#include "base/InstructionSets.h"

namespace {
bool engine_runs_here(const char* name) {
    const InstructionSets& sets = processor_instruction_sets();
    if (strstr(name, "avx")) return sets.avx;
    if (strstr(name, "sse")) return sets.sse41;
    return true;
}

// Reads of one window: exact copies, mismatches, and one far from every
// haplotype (its float result underflows), against a shuffled list.
struct Window {
    std::string ref = random_bases(80, 21);
    std::vector<std::string> haps;
    DriverReads reads;

    Window() {
        haps = edited_haplotypes(ref, 5);
        std::swap(haps[0], haps[4]);  // the driver sorts them itself
        for (unsigned r = 0; r < 6; ++r) {
            std::string bases = ref.substr(r * 7, 30 + r * 5);
            for (unsigned e = 0; e < r * r; ++e) bases[(e * 11 + r) % bases.size()] = 'A';
            reads.add(varied_read(bases, r + 1));
        }
        // Gap extensions cost about one unit per base: a long foreign read
        // falls well below the float range.
        reads.add(uniform_read(random_bases(100, 777), 40));
        reads.clip();
    }
};

std::vector<double> compute_window(Window& w, const char* engine, int reference = -1) {
    std::vector<double> matrix(w.reads.clips.size() * w.haps.size(), 0.0);
    const std::vector<Allele> haplotypes = alleles_of(w.haps, reference);
    on_fresh_thread(engine, [&] {
        PairHMM hmm(45, 10);
        hmm.computeLikelihoods(w.reads.clips, haplotypes, matrix.data(), 0, unsigned(w.reads.clips.size()), 0);
    });
    return matrix;
}

class PairHMMEngines : public ::testing::TestWithParam<const char*> {};

TEST_P(PairHMMEngines, RowsFollowTheOracleWithTheTwinBelowTheFloatRange) {
    build_tables();
    if (!engine_runs_here(GetParam())) GTEST_SKIP() << "this processor cannot run " << GetParam();
    Window w;
    const std::vector<double> matrix = compute_window(w, GetParam());
    bool twinRan = false;
    for (size_t i = 0; i < w.reads.clips.size(); ++i) {
        for (size_t h = 0; h < w.haps.size(); ++h) {
            const double expected = oracle_log10(w.reads.engineReads[i], w.haps[h]);
            const double tolerance = GetParam()[0] == 'd' || expected < -64.12 ? 1e-9 : 1e-4;
            twinRan = twinRan || expected < -64.5;
            EXPECT_NEAR(matrix[i * w.haps.size() + h], expected, tolerance) << i << "," << h;
            if (h > 0 && w.haps[h] == w.haps[h - 1]) {
                EXPECT_EQ(matrix[i * w.haps.size() + h], matrix[i * w.haps.size() + h - 1]);
            }
        }
    }
    EXPECT_TRUE(twinRan);
}

INSTANTIATE_TEST_SUITE_P(Names, PairHMMEngines, ::testing::ValuesIn(ENGINE_NAMES),
                         [](const auto& info) { return std::string(info.param); });

TEST(PairHMM, FloatResultsBelowTheFloorAreTheDoubleEngines) {
    build_tables();
    Window w;
    const std::vector<double> exact = compute_window(w, "drh");
    const std::vector<double> twin = compute_window(w, "frh");
    int recomputed = 0;
    for (size_t c = 0; c < exact.size(); ++c) {
        if (exact[c] < -64.5) {
            EXPECT_EQ(twin[c], exact[c]);
            ++recomputed;
        }
    }
    EXPECT_GT(recomputed, 0);
    EXPECT_FALSE(recomputeInDouble(-64.12));
    EXPECT_TRUE(recomputeInDouble(std::nextafter(-64.12, -100.0)));
    EXPECT_FALSE(recomputeInDouble(std::numeric_limits<double>::quiet_NaN()));
}

TEST(PairHMM, SkippedRowsStayAndEmptyListsChangeNothing) {
    build_tables();
    Window w;
    const size_t H = w.haps.size();
    std::vector<double> matrix(w.reads.clips.size() * H, 1.0);
    matrix[0] = std::numeric_limits<double>::quiet_NaN();
    matrix[2 * H] = -std::numeric_limits<double>::quiet_NaN();
    std::vector<double> before = matrix;
    const std::vector<Allele> haplotypes = alleles_of(w.haps);
    on_fresh_thread("frh", [&] {
        PairHMM hmm(45, 10);
        hmm.computeLikelihoods(w.reads.clips, {}, matrix.data(), 0, unsigned(w.reads.clips.size()), 0);
        EXPECT_EQ(memcmp(matrix.data(), before.data(), matrix.size() * sizeof(double)), 0);
        // Only skipped rows in the range: the thread's engines exist anyway.
        hmm.computeLikelihoods(w.reads.clips, haplotypes, matrix.data(), 2, 3, 0);
        EXPECT_NE(thread_engine_slots().primary, nullptr);
        EXPECT_NE(thread_engine_slots().twin, nullptr);
        hmm.computeLikelihoods(w.reads.clips, haplotypes, matrix.data(), 0, unsigned(w.reads.clips.size()), 0);
    });
    for (size_t c = 0; c < H; ++c) {
        EXPECT_EQ(memcmp(&matrix[c], &before[c], sizeof(double)), 0);
        EXPECT_EQ(memcmp(&matrix[2 * H + c], &before[2 * H + c], sizeof(double)), 0);
        EXPECT_NE(matrix[H + c], 1.0);
    }
}

TEST(PairHMM, ThreadsOnDisjointRowRangesFillTheSameMatrix) {
    build_tables();
    Window w;
    const std::vector<double> alone = compute_window(w, "fhr");
    const std::vector<Allele> haplotypes = alleles_of(w.haps);
    std::vector<double> shared(alone.size(), 0.0);
    PairHMM hmm(45, 10);
    std::vector<std::thread> threads;
    on_fresh_thread("fhr", [&] {
        const unsigned reads = unsigned(w.reads.clips.size());
        for (unsigned first = 0; first < reads; first += 2) {
            threads.emplace_back([&, first] {
                hmm.computeLikelihoods(w.reads.clips, haplotypes, shared.data(), first, std::min(first + 2, reads), 0);
            });
        }
        for (auto& t : threads) t.join();
    });
    EXPECT_EQ(memcmp(shared.data(), alone.data(), alone.size() * sizeof(double)), 0);
}

TEST(PairHMM, DebugIndexSelectsOneReadAndOneCell) {
    build_tables();
    Window w;
    const size_t H = w.haps.size();
    std::vector<double> matrix(w.reads.clips.size() * H, 0.0);
    const std::vector<Allele> haplotypes = alleles_of(w.haps, 1);
    std::string output;
    on_fresh_thread("drh", [&] {
        PairHMM hmm(45, 10);
        testing::internal::CaptureStderr();
        hmm.computeLikelihoods(w.reads.clips, haplotypes, matrix.data(), 0, unsigned(w.reads.clips.size()),
                               int(2 * H + 2));
        output = testing::internal::GetCapturedStderr();
    });
    // The read line of read 2 only, one haplotype line (haplotype 1, the
    // reference), and per haplotype one "sum" line.
    const std::string readLine = std::string("read1\t101-") + std::to_string(100 + w.reads.clips[2].end) + "\t";
    EXPECT_EQ(output.find(readLine), 0u);
    EXPECT_EQ(output.find("read1\t", 1), std::string::npos);
    EXPECT_NE(output.find("REF\t" + w.haps[1] + "\n"), std::string::npos);
    EXPECT_EQ(output.find("HAP\t"), std::string::npos);
    size_t sums = 0;
    for (size_t p = output.find("sum = "); p != std::string::npos; p = output.find("sum = ", p + 1)) ++sums;
    EXPECT_EQ(sums, H);
}

TEST(PairHMM, EngineChoiceAndItsFailures) {
    EXPECT_STREQ(automatic_engine_name({true, true}), "fhravx");
    EXPECT_STREQ(automatic_engine_name({true, false}), "frhsse");
    EXPECT_STREQ(automatic_engine_name({false, false}), "frh");
    for (const char* name : ENGINE_NAMES) {
        if (engine_runs_here(name)) {
            EXPECT_NE(PairHMM::createEngine(name), nullptr) << name;
        }
    }
    EXPECT_EQ(PairHMM::createEngine("fRH"), nullptr);
    EXPECT_EQ(PairHMM::createEngine(""), nullptr);
    Window w;
    std::vector<double> matrix(w.reads.clips.size() * w.haps.size(), 0.0);
    const std::vector<Allele> haplotypes = alleles_of(w.haps);
    try {
        on_fresh_thread("avx2", [&] {
            PairHMM(45, 10).computeLikelihoods(w.reads.clips, haplotypes, matrix.data(), 0, 1, 0);
        });
        FAIL() << "an unknown engine ran";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown pair-HMM engine \"avx2\" in phmm; the engines are drh dhr drhsse dhrsse "
                               "drhavx dhravx frh fhr frhsse fhrsse frhavx fhravx");
    }
    EXPECT_EQ(matrix[0], 0.0);
}
}  // namespace

namespace {
// The haplotype model floors a row at the best non-reference value: which
// column is the reference shows in the floor. Of two flagged haplotypes the
// later one is the reference.
TEST(PairHMM, TheLastFlaggedHaplotypeIsTheReference) {
    build_tables();
    const std::string good = random_bases(60, 3);
    std::string near = good;
    near[30] = near[30] == 'A' ? 'C' : 'A';
    const std::vector<std::string> haps{near, good, random_bases(60, 4)};
    TestRead read(good.substr(10, 40), std::vector<uint8_t>(40, 30), 60);
    const std::vector<ReadClip> clips{whole_clip(&read)};
    auto row_with = [&](std::vector<int> flags) {
        std::vector<Allele> alleles = alleles_of(haps);
        for (size_t h = 0; h < alleles.size(); ++h) alleles[h].refTail = flags[h];
        std::vector<double> row(3, 0.0);
        on_fresh_thread("drh", [&] { PairHMM(0, 10, -4.5).computeLikelihoods(clips, alleles, row.data(), 0, 1, 0); });
        return row;
    };
    const std::vector<double> twoFlagged = row_with({1, 1, 0}), secondOnly = row_with({0, 1, 0});
    const std::vector<double> none = row_with({0, 0, 0});
    EXPECT_EQ(twoFlagged, secondOnly);
    EXPECT_NE(twoFlagged[2], none[2]);
    EXPECT_DOUBLE_EQ(twoFlagged[2], twoFlagged[0] - 4.5);  // floored at the best alternative, near
    EXPECT_DOUBLE_EQ(none[2], none[1] - 4.5);              // with none, at the best of all
}
}  // namespace

namespace {
// Haplotypes whose predecessor in the visiting order shares a shorter
// ending than one visited before it: a change near the start sorts them
// apart, a change near the end groups their endings. Each case is one list;
// the planned engine must give the unplanned one's bits and copy columns
// where the list allows it.
struct EndingCase {
    const char* name;
    std::vector<int> starts, ends;  // changed positions of the ref
    bool copies;
    std::vector<std::vector<int>> more = {};  // more haplotypes, by their changed positions
};

std::vector<std::string> ending_haplotypes(const std::string& ref, const EndingCase& c) {
    auto changed = [](std::string h, int pos) {
        h[size_t(pos)] = h[size_t(pos)] == 'A' ? 'C' : 'A';
        return h;
    };
    std::vector<std::string> haps{ref};
    for (int start : c.starts) {
        haps.push_back(changed(ref, start));
        for (int end : c.ends) {
            haps.push_back(changed(changed(ref, start), end));
            haps.push_back(changed(ref, end));
        }
    }
    for (const std::vector<int>& positions : c.more) {
        std::string h = ref;
        for (int pos : positions) h = changed(h, pos);
        haps.push_back(h);
    }
    std::sort(haps.begin(), haps.end());
    return haps;
}

// The last list sorts so that a visit copies a run of columns, most of them
// only for their first read row, and the last haplotype, in its place right
// after that visit, shares an ending with it that ends inside the run: its
// backward pass may not start from the run's columns in place. Kept in
// place, a column a later visit starts from must have been copied whole.
const EndingCase ENDING_CASES[] = {
    {"one start change, two end changes", {3}, {80, 84}, true},
    {"two start changes, one end change", {2, 6}, {70}, true},
    {"one change", {40}, {}, false},
    {"a run of first rows", {}, {}, true, {{50, 66, 78}, {62, 86, 88}, {3, 84}, {2, 74, 84}, {2, 3, 74, 84, 86}}},
};

TEST_P(PairHMMEngines, ColumnsKeptForLaterHaplotypesGiveTheUnplannedBits) {
    build_tables();
    if (!engine_runs_here(GetParam())) GTEST_SKIP() << "this processor cannot run " << GetParam();
    const std::string ref = random_bases(90, 5);
    const bool haplotypeByRead = strstr(GetParam(), "hr") != nullptr;
    for (const EndingCase& c : ENDING_CASES) {
        const std::vector<std::string> haps = ending_haplotypes(ref, c);
        const std::vector<Allele> alleles = alleles_of(haps);
        std::vector<int> order(haps.size());
        for (size_t h = 0; h < haps.size(); ++h) order[h] = int(h);
        std::vector<EngineRead> reads;
        for (unsigned r = 0; r < 4; ++r) reads.push_back(varied_read(ref.substr(r * 9, 40 + r * 10), r + 3));
        reads.push_back(uniform_read(random_bases(60, 99), 30));  // fits no haplotype
        int maxHap = 0;
        for (const std::string& h : haps) maxHap = std::max(maxHap, int(h.size()));
        std::unique_ptr<PairHMM::Engine> planned = PairHMM::createEngine(GetParam());
        std::unique_ptr<PairHMM::Engine> unplanned = PairHMM::createEngine(GetParam());
        for (PairHMM::Engine* e : {planned.get(), unplanned.get()}) e->initialize(90, maxHap, 90);
        planned->planVisits(alleles, order);
        for (const EngineRead& read : reads) {
            load_read(*planned, read);
            load_read(*unplanned, read);
            for (const std::string& h : haps) {
                const double a = planned->compute(read.size(), read.bases.data(), int(h.size()), h.data(), false);
                const double b = unplanned->compute(read.size(), read.bases.data(), int(h.size()), h.data(), false);
                EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << c.name << ": " << a << " against " << b;
            }
        }
        long copied = 0;
        if (auto* e = dynamic_cast<EngineHR<float>*>(planned.get())) copied = e->copiedColumns();
        if (auto* e = dynamic_cast<EngineHR<double>*>(planned.get())) copied = e->copiedColumns();
        EXPECT_EQ(copied > 0, haplotypeByRead && c.copies) << c.name;
    }
}

TEST(PairHMM, AHaplotypeOutsideThePlanEndsIt) {
    build_tables();
    const std::string ref = random_bases(90, 5);
    for (const EndingCase& c : ENDING_CASES) {
        if (!c.copies) continue;
        const std::vector<std::string> haps = ending_haplotypes(ref, c);
        std::vector<int> order(haps.size());
        for (size_t h = 0; h < haps.size(); ++h) order[h] = int(h);
        // The plan is of the list without its last haplotype; the reads visit
        // the whole list, the last one in the place of each other one in turn
        // (after the visits that copied columns too). The plan knows its
        // haplotypes by their bytes' addresses, as the driver's list gives
        // them: the visits pass the planned strings themselves.
        const std::vector<std::string> planned(haps.begin(), haps.end() - 1);
        order.pop_back();
        const std::vector<Allele> alleles = alleles_of(planned);
        for (size_t outsider = 1; outsider + 1 < haps.size(); ++outsider) {
            std::vector<const std::string*> visited;
            for (const std::string& h : planned) visited.push_back(&h);
            visited.push_back(&haps.back());
            std::swap(visited[outsider], visited.back());
            EngineHR<float> engine, oracle;
            engine.initialize(60, 90, 60);
            oracle.initialize(60, 90, 60);
            engine.planVisits(alleles, order);
            // The first read ends with the haplotypes, where the endings
            // differ.
            for (unsigned r = 0; r < 4; ++r) {
                const EngineRead read = varied_read(ref.substr(40 - r * 13, 50), r + 11);
                load_read(engine, read);
                load_read(oracle, read);
                for (const std::string* h : visited) {
                    const int m = int(h->size());
                    const double a = engine.compute(read.size(), read.bases.data(), m, h->data(), false);
                    const double b = oracle.compute(read.size(), read.bases.data(), m, h->data(), false);
                    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << c.name << ": outsider " << outsider << ", read " << r;
                }
            }
            if (outsider + 2 == haps.size()) {
                EXPECT_GT(engine.copiedColumns(), 0) << c.name;  // the plan was followed
            }
        }
    }
}
}  // namespace
