#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/deduzoz/BaqLanes.h"

class RecalCounts;

// Base alignment qualities of many reads at once: reads of one shape (query
// and window length) share the lanes of a vector kernel, one read per lane,
// and the rest go through the scalar model. Counting queues the reads of a
// stretch, runs the batch, and then takes each read's result in its own
// order, so the tables are those of read-by-read counting.
class BaqBatch {
public:
    void clear();
    // Queues one read's model inputs, which must stay valid until run();
    // returns its job number. Both lengths above 0.
    int32_t add(const char* reference, int32_t referenceLength, const char* query, int32_t queryLength,
                const uint8_t* qualities);
    size_t size() const { return jobs_.size(); }
    // Computes every queued job with counts' model.
    void run(RecalCounts& counts);
    // Copies job's states and alignment qualities out when its inputs are
    // these; false, and nothing copied, otherwise.
    bool take(int32_t job, const char* reference, int32_t referenceLength, const char* query, int32_t queryLength,
              const uint8_t* qualities, int32_t* states, uint8_t* alignmentQualities) const;

    // The lane kernels to use, widest first; all the processor has unless a
    // test narrows them. Empty: every job takes the scalar model.
    std::vector<BaqLaneKernel> kernels = availableBaqLaneKernels();

    // The last lane run's matrices, lane-interleaved as BaqLaneInputs has
    // them, for tests to hold against the scalar model's.
    const double* laneForward() const { return forward_.data(); }
    const double* laneBackwardRows() const { return backwardRows_.data(); }
    const double* laneRowScales() const { return rowScales_.data(); }

private:
    struct Job {
        const char* reference;
        int32_t referenceLength;
        const char* query;
        int32_t queryLength;
        const uint8_t* qualities;
        size_t resultStart;
    };
    // Runs jobs order_[from, from + count) of one shape on kernel, padding
    // its spare lanes with copies of the last job whose results go nowhere.
    void runLanes(RecalCounts& counts, const BaqLaneKernel& kernel, size_t from, int32_t count);

    std::vector<Job> jobs_;
    std::vector<int32_t> order_;
    std::vector<int32_t> states_;
    std::vector<uint8_t> qualities_;
    // Lane-interleaved inputs and scratch of the kernels.
    std::vector<double> referenceCodes_, queryCodes_, mismatchEmissions_, matchEmissions_;
    std::vector<double> forward_, emissions_, backwardRows_, rowScales_;
    std::vector<int32_t> spareStates_;
    std::vector<uint8_t> spareQualities_;
};
