// Real reads of the shared sample against the reference and sample1's two
// haplotypes around truth indels (tests/data/make-pairhmm-pairs.sh), through
// the driver with the genotyper's model, for every engine this processor runs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/pairhmm/DriverTestSupport.h"
#include "algo/pairhmm/EngineFactory.h"
#include "algo/pairhmm/IndelModel.h"
#include "base/InstructionSets.h"
#include "support/TestSupport.h"

namespace {
// Checks pair-HMM likelihoods of stored windows of reads and haplotypes against an oracle, once
// per engine name. load_windows parses the data file into windows, as_model_gives replays a read
// through the model so that the oracle works from the engine's own inputs, and the test compares
// the resulting matrices cell by cell. An engine this processor lacks still gets a matrix, left at
// zero, so positions in byEngine match positions in ENGINE_NAMES.
struct PairWindow {
    std::string region;
    std::vector<std::string> haps;
    // Held by pointer so that a read keeps its address when the vector grows; the clips are made
    // from those raw addresses and need the reads alive.
    std::vector<std::unique_ptr<TestRead>> reads;
    std::vector<ReadClip> clips;
};

std::vector<PairWindow> load_windows() {
    std::ifstream in(test_data("pairhmm_pairs.txt"));
    std::vector<PairWindow> windows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind, a, b, c;
        // HAP takes its sequence from the second field, READ its bases from the third and
        // qualities from the fourth. Both need a WINDOW line before them, as they add to
        // windows.back().
        fields >> kind >> a >> b >> c;
        if (kind == "WINDOW") {
            windows.emplace_back();
            windows.back().region = a;
        } else if (kind == "HAP") {
            windows.back().haps.push_back(a);
        } else if (kind == "READ") {
            std::vector<uint8_t> quals;
            // Qualities are text with an offset of 33: 'I' is 73 and gives 40.
            for (char q : c) quals.push_back(uint8_t(q - 33));
            windows.back().reads.push_back(std::make_unique<TestRead>(b, quals, 60));
        }
    }
    for (auto& w : windows) {
        for (auto& r : w.reads) w.clips.push_back(whole_clip(r.get()));
    }
    return windows;
}

// The read as the model hands it to an engine, for the oracle.
EngineRead as_model_gives(const PairHMM::Model& model, const ReadClip& clip) {
    const RecordingEngine recorded = setup_read(model, clip);
    // The end of a clip is exclusive. The oracle gets one gcp for the whole read, that of position
    // 0, and at() throws if the model set up no position.
    EngineRead read{std::string(clip.read->getSeq() + clip.start, size_t(clip.end - clip.start)),
                    recorded.column(&RecordingEngine::Position::qual), recorded.column(&RecordingEngine::Position::ins),
                    recorded.column(&RecordingEngine::Position::del), recorded.positions.at(0).gcp};
    return read;
}

bool runs_here(const char* name) {
    const InstructionSets& sets = processor_instruction_sets();
    return strstr(name, "avx") ? sets.avx : strstr(name, "sse") ? sets.sse41 : true;
}

TEST(PairHMMRealPairs, EveryEngineFollowsTheOracleAndLayoutsAgree) {
    build_tables();
    std::vector<PairWindow> windows = load_windows();
    ASSERT_EQ(windows.size(), 3u);
    int belowFloatRange = 0;
    for (PairWindow& w : windows) {
        SCOPED_TRACE(w.region);
        ASSERT_EQ(w.haps.size(), 3u);
        // Fails only when all three haplotypes are equal: for A, A, B it compares A with B.
        ASSERT_NE(w.haps[0], w.haps[1] == w.haps[0] ? w.haps[2] : w.haps[1]);  // the indel is in a haplotype
        const std::vector<Allele> haplotypes = alleles_of(w.haps, 0);
        const size_t H = haplotypes.size();
        // Must have the same arguments as the PairHMM below, or oracle and engines would work from
        // different penalties.
        const IndelModel model(45, 10);
        std::vector<double> expected;
        for (const ReadClip& clip : w.clips) {
            const EngineRead read = as_model_gives(model, clip);
            // Haplotypes run fastest, as in the matrix: with H = 3, read 2 and haplotype 1 are
            // cell 7.
            for (const std::string& hap : w.haps) expected.push_back(oracle_log10(read, hap));
        }
        std::vector<std::vector<double>> byEngine;
        for (const char* name : ENGINE_NAMES) {
            std::vector<double> matrix(w.clips.size() * H, 0.0);
            if (runs_here(name)) {
                on_fresh_thread(name, [&] {
                    PairHMM(45, 10).computeLikelihoods(w.clips, haplotypes, matrix.data(), 0,
                                                       unsigned(w.clips.size()), 0);
                });
            }
            byEngine.push_back(matrix);
            if (!runs_here(name)) continue;
            for (size_t c = 0; c < matrix.size(); ++c) {
                // Floats near 64 lie about 7.6e-6 apart, so 1e-9 asks for a finer result than a
                // float holds, even from engines whose name does not start with 'd'.
                const bool exact = name[0] == 'd' || expected[c] < -64.12;
                belowFloatRange += expected[c] < -64.12;
                EXPECT_NEAR(matrix[c], expected[c], exact ? 1e-9 : 1e-4) << name << " cell " << c;
            }
        }
        // Scalar read-by-haplotype and haplotype-by-read, per precision.
        EXPECT_EQ(byEngine[0], byEngine[1]);
        // Exact equality, with no tolerance. The indices depend on the order of ENGINE_NAMES.
        EXPECT_EQ(byEngine[6], byEngine[7]);
    }
    // Without a cell under -64.12 the tight tolerance would go untested for the other engines.
    EXPECT_GT(belowFloatRange, 0);
}
}  // namespace
