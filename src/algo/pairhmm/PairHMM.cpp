/*
 * Fills rows of a read-by-haplotype matrix using the calling thread's engines. Haplotypes are
 * sorted and the primary engine is sized and told the order before any read is handled; each read
 * is then set up once, computed against every haplotype and post-processed as a row. Results too
 * small for the primary are redone by the twin, if there is one. The sort changes only the order
 * of work, not the matrix columns.
 */
#include "algo/pairhmm/PairHMM.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <numeric>

#include "algo/pairhmm/EngineSlots.h"
#include "algo/pairhmm/HaploModel.h"
#include "algo/pairhmm/IndelModel.h"

// A comparison with NaN is false, so NaN is not recomputed.
bool recomputeInDouble(double result) { return result < -64.12; }

namespace {

// Haplotypes by their bases as unsigned bytes, a prefix first: neighbours
// share prefixes, which the engines reuse.
void sort_visiting_order(const std::vector<Allele>& haplotypes, std::vector<int>& order) {
    order.resize(haplotypes.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&haplotypes](int a, int b) {
        const Allele& x = haplotypes[size_t(a)];
        const Allele& y = haplotypes[size_t(b)];
        const int common = x.length < y.length ? x.length : y.length;
        // memcmp compares unsigned bytes, and a tie goes to the shorter: AC, ACG, AT. The guard
        // skips the call when either haplotype is empty.
        const int c = common > 0 ? memcmp(x.bases, y.bases, size_t(common)) : 0;
        return c != 0 ? c < 0 : x.length < y.length;
    });
}

// One read's cells as the model and engines of the thread compute them.
struct ReadPass {
    const PairHMM::Model& model;
    const std::vector<Allele>& haplotypes;
    const std::vector<int>& order;
    EngineSlots& slots;
    int maxReadLen, maxHapLen, scratchSize;
    int debugIndex;
    size_t H;

    void run(const ReadClip& clip, size_t readIndex, double* row) const {
        // A negative index prints everything, 0 nothing, and a positive one is a cell number plus
        // one: with H = 4, 7 means cell 6, read 1 and haplotype 2.
        const bool debug = debugIndex < 0 || (debugIndex > 0 && readIndex == size_t(debugIndex - 1) / H);
        model.setupRead(&clip, slots.primary.get(), debug);
        const char* readBases = clip.read->getSeq() + clip.start;
        const int readLen = clip.end - clip.start;
        for (int h : order) {
            const Allele& hap = haplotypes[size_t(h)];
            if (debugIndex < 0 || (debugIndex > 0 && size_t(debugIndex - 1) == readIndex * H + size_t(h))) {
                fprintf(stderr, "%s\t", hap.isReference() ? "REF" : "HAP");
                fwrite(hap.bases, 1, size_t(hap.length), stderr);
                fputc('\n', stderr);
            }
            double r = slots.primary->compute(readLen, readBases, hap.length, hap.bases, debug);
            if (recomputeInDouble(r) && slots.twin) {
                // The twin holds its own probabilities, and those of an earlier read may still be
                // in it, so it is sized and set up again before computing.
                slots.twin->initialize(maxReadLen, maxHapLen, scratchSize);
                model.setupRead(&clip, slots.twin.get(), debug);
                r = slots.twin->compute(readLen, readBases, hap.length, hap.bases, debug);
            }
            // Stored by original index, not by visiting position.
            row[h] = r;
        }
    }
};
}  // namespace

PairHMM::PairHMM(int gop, int gcp) : model_(std::make_unique<IndelModel>(gop, gcp)) {}

PairHMM::PairHMM(int pcrModel, int gcp, double log10Cap)
    : model_(std::make_unique<HaploModel>(pcrModel, gcp, -1, log10Cap)) {}

PairHMM::PairHMM(int pcrModel, int gcp, int sampleIndex, double log10Cap)
    : model_(std::make_unique<HaploModel>(pcrModel, gcp, sampleIndex, log10Cap)) {}

PairHMM::~PairHMM() = default;

void PairHMM::computeLikelihoods(const std::vector<ReadClip>& reads, const std::vector<Allele>& haplotypes,
                                 double* matrix, unsigned first, unsigned last, int debugIndex) {
    const size_t H = haplotypes.size();
    // Later code divides by H and reads row[0], so an empty list must stop here.
    if (H == 0) return;
    thread_local std::vector<int> order;  // reused: no allocation per call once grown
    sort_visiting_order(haplotypes, order);
    int maxHapLen = 0, refIndex = -1;
    for (size_t h = 0; h < H; ++h) {
        if (haplotypes[h].length > maxHapLen) maxHapLen = haplotypes[h].length;
        if (haplotypes[h].isReference()) refIndex = int(h);
    }
    int maxReadLen = 0;
    // Only this call's rows count towards the size, as no other read reaches the engine.
    for (unsigned i = first; i < last; ++i) {
        const int length = reads[i].end - reads[i].start;
        if (length > maxReadLen) maxReadLen = length;
    }
    EngineSlots& slots = thread_engine_slots();
    if (!slots.primary) selectEngines();
    const int scratchSize = model_->bufferSize(maxReadLen);
    // Sizing must precede planVisits, which relies on an initialised engine.
    slots.primary->initialize(maxReadLen, maxHapLen, scratchSize);
    slots.primary->planVisits(haplotypes, order);
    const ReadPass pass{*model_, haplotypes, order, slots, maxReadLen, maxHapLen, scratchSize, debugIndex, H};
    for (unsigned i = first; i < last; ++i) {
        double* row = matrix + size_t(i) * H;
        // This reads the row before anything is computed, so the caller must have given element 0
        // a value.
        if (std::isnan(row[0])) continue;
        pass.run(reads[i], i, row);
        model_->postProcess(&reads[i], row, int(H), refIndex);
    }
}
