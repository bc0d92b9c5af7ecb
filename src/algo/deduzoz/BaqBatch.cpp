/*
 * Queues reads, groups them by shape and computes their base alignment qualities with vector
 * kernels or, for a read left on its own, with counts.computeBaq. add() reserves a slice of the
 * two shared result arrays for each job, run() fills the slices in an order of its own, and take()
 * copies one slice back out by job number. The order of calls is therefore clear(), add() for each
 * read, run(), then take(). Both routes write to the same slices, so a caller cannot tell which
 * one served a job.
 */
#include "algo/deduzoz/BaqBatch.h"

#include <algorithm>
#include <cstring>

#include "algo/deduzoz/FractionalErrors.h"
#include "algo/deduzoz/RecalCounts.h"

namespace {

// Grows storage when it is too small and never shrinks it, so scratch is reused between lane runs.
// Old contents stay in place, so callers must write a cell before reading it. A later, larger
// request on the same vector can move the data and leave the earlier pointer dangling.
template <class T>
T* sized(std::vector<T>& storage, size_t n) {
    if (storage.size() < n) storage.resize(n);
    return storage.data();
}

}  // namespace

// Job numbers start again from 0 after this. The scratch vectors are kept because runLanes resizes
// them on demand.
void BaqBatch::clear() {
    jobs_.clear();
    states_.clear();
    qualities_.clear();
}

int32_t BaqBatch::add(const char* reference, int32_t referenceLength, const char* query, int32_t queryLength,
                      const uint8_t* qualities) {
    // The slice is remembered as an offset, not a pointer, because a later add() may move the
    // arrays. Reads of 100, 150 and 80 bases get starts 0, 100 and 250.
    const size_t start = states_.size();
    states_.resize(start + size_t(queryLength));
    qualities_.resize(start + size_t(queryLength));
    jobs_.push_back({reference, referenceLength, query, queryLength, qualities, start});
    return int32_t(jobs_.size() - 1);
}

void BaqBatch::run(RecalCounts& counts) {
    order_.resize(jobs_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = int32_t(i);
    // Sorting brings jobs of one shape next to each other, which the grouping loop below relies
    // on. The final comparison by job number makes the order total, so it does not depend on how
    // std::sort treats ties.
    std::sort(order_.begin(), order_.end(), [this](int32_t a, int32_t b) {
        const Job &x = jobs_[size_t(a)], &y = jobs_[size_t(b)];
        if (x.queryLength != y.queryLength) return x.queryLength < y.queryLength;
        if (x.referenceLength != y.referenceLength) return x.referenceLength < y.referenceLength;
        return a < b;
    });
    // Each turn takes one run [from, to) of equal shape; the inner loop advances from up to to,
    // where the next shape begins.
    for (size_t from = 0; from < order_.size();) {
        const Job& shape = jobs_[size_t(order_[from])];
        size_t to = from + 1;
        while (to < order_.size() && jobs_[size_t(order_[to])].queryLength == shape.queryLength &&
               jobs_[size_t(order_[to])].referenceLength == shape.referenceLength)
            ++to;
        while (from < to) {
            const size_t left = to - from;
            // The widest kernel when the jobs fill it, else the narrowest
            // that holds them all: a wide kernel costs about what a narrow
            // one does, so padding beats a second call. A single job is
            // cheapest without lanes.
            const BaqLaneKernel* chosen = nullptr;
            // This relies on kernels being ordered widest first. With 8, 4 and 2 lanes, 11 jobs
            // first take the 8-lane kernel; the 3 left over settle on 4 lanes with one spare,
            // since 2 lanes would not hold them.
            if (left >= 2)
                for (const BaqLaneKernel& kernel : kernels)
                    if (!chosen || size_t(kernel.lanes) >= left) chosen = &kernel;

            if (!chosen) {
                const Job& job = jobs_[size_t(order_[from])];
                counts.computeBaq(job.reference, job.referenceLength, job.query, job.queryLength, job.qualities,
                                  states_.data() + job.resultStart, qualities_.data() + job.resultStart);
                ++from;
                continue;
            }
            const int32_t count = int32_t(std::min(left, size_t(chosen->lanes)));
            runLanes(counts, *chosen, from, count);
            from += size_t(count);
        }
    }
}

// Transposes the jobs into lane-interleaved arrays, then lets the kernel write straight into each
// job's result slice.
void BaqBatch::runLanes(RecalCounts& counts, const BaqLaneKernel& kernel, size_t from, int32_t count) {
    const size_t lanes = size_t(kernel.lanes);
    const Job& shape = jobs_[size_t(order_[from])];
    const BaqModel model = baqModelOf(counts.gapOpenProbability, counts.gapExtensionProbability, counts.bandWidth,
                                      counts.minBaseQuality, shape.queryLength, shape.referenceLength);
    const size_t rows = size_t(model.queryLength), columns = size_t(model.referenceLength);
    // Rows and columns are 1-based in the kernel, hence the extra entry; the entries at index 0
    // are left unset.
    double* referenceCodes = sized(referenceCodes_, (columns + 1) * lanes);
    double* queryCodes = sized(queryCodes_, (rows + 1) * lanes);
    double* mismatch = sized(mismatchEmissions_, (rows + 1) * lanes);
    double* match = sized(matchEmissions_, (rows + 1) * lanes);
    int32_t* spareStates = sized(spareStates_, rows);
    uint8_t* spareQualities = sized(spareQualities_, rows);
    // These arrays bound a kernel to 16 lanes.
    int32_t* states[16];
    uint8_t* qualities[16];
    for (size_t lane = 0; lane < lanes; ++lane) {
        const bool spare = lane >= size_t(count);
        // With 3 jobs on 4 lanes, lane 3 reads the job of lane 2. Its input is real, so the lane
        // computes ordinary values, but its output goes to the spare buffers, which the spare
        // lanes share.
        const Job& job = jobs_[size_t(order_[from + std::min(lane, size_t(count) - 1)])];
        states[lane] = spare ? spareStates : states_.data() + job.resultStart;
        qualities[lane] = spare ? spareQualities : qualities_.data() + job.resultStart;
        for (size_t k = 0; k < columns; ++k) referenceCodes[(k + 1) * lanes + lane] = baqCode(job.reference[k]);
        for (size_t i = 0; i < rows; ++i) {
            queryCodes[(i + 1) * lanes + lane] = baqCode(job.query[i]);
            // Qualities above the table's last row use that row.
            const auto& pair = counts.emissionPairs[std::min<size_t>(job.qualities[i], RECAL_QUALITY_COUNT - 1)];
            mismatch[(i + 1) * lanes + lane] = pair[0];
            match[(i + 1) * lanes + lane] = pair[1];
        }
    }
    const size_t cells = rows * size_t(model.width) * lanes;
    BaqLaneInputs inputs;
    inputs.referenceCodes = referenceCodes;
    inputs.queryCodes = queryCodes;
    inputs.mismatchEmissions = mismatch;
    inputs.matchEmissions = match;
    inputs.forward = sized(forward_, cells * 3);
    inputs.emissions = sized(emissions_, cells);
    // Two rows are enough, because a backward row depends only on the row below it.
    inputs.backwardRows = sized(backwardRows_, 2 * size_t(model.width) * 3 * lanes);
    inputs.rowScales = sized(rowScales_, (rows + 1) * lanes);
    inputs.states = states;
    inputs.qualities = qualities;
    kernel.run(model, inputs);
}

bool BaqBatch::take(int32_t job, const char* reference, int32_t referenceLength, const char* query,
                    int32_t queryLength, const uint8_t* qualities, int32_t* states,
                    uint8_t* alignmentQualities) const {
    if (job < 0 || size_t(job) >= jobs_.size()) return false;
    const Job& j = jobs_[size_t(job)];
    // The inputs are compared by address and length, not by content. The check catches a job
    // number that belongs to another read, for which the caller gets false.
    if (j.reference != reference || j.referenceLength != referenceLength || j.query != query ||
        j.queryLength != queryLength || j.qualities != qualities)
        return false;
    std::memcpy(states, states_.data() + j.resultStart, size_t(queryLength) * sizeof(int32_t));
    std::memcpy(alignmentQualities, qualities_.data() + j.resultStart, size_t(queryLength));
    return true;
}
