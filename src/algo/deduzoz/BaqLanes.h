#pragma once
#include <cstdint>
#include <vector>

// The base alignment quality model of one read shape: query and window
// length fix the band and every transition, so reads of one shape follow the
// same control flow and can share vector lanes, one read per lane.
struct BaqModel {
    int32_t queryLength = 0, referenceLength = 0;
    int32_t halfBand = 0, width = 0;
    double gapOpen = 0, endProbability = 0;
    double matchMatch = 0, matchInsert = 0, matchDelete = 0, insertMatch = 0, insertInsert = 0, deleteMatch = 0,
           deleteDelete = 0;
    int32_t minBaseQuality = 0;
};

// The model of a query of queryLength bases against a window of
// referenceLength (both above 0).
BaqModel baqModelOf(double gapOpenProbability, double gapExtensionProbability, int32_t bandWidth,
                    int32_t minBaseQuality, int32_t queryLength, int32_t referenceLength);

// The alignment quality of a query base from its best posterior and the sum
// of its posteriors. Not inline: the lane kernels, compiled with their own
// instruction sets, call this one copy.
uint8_t baqQualityOf(double best, double sum, int32_t minBaseQuality);
// The same from the uncertainty, sum > 0 ? 1 - best / sum : 0.
uint8_t baqQualityOfUncertainty(double uncertainty, int32_t minBaseQuality);

// The inputs of a lane kernel, lane-interleaved by the caller: element
// [i * W + lane] belongs to lane `lane` of a kernel with W lanes. Rows and
// window positions are 1-based, as in the scalar model; base codes are 0 to
// 3, 4 for anything else.
struct BaqLaneInputs {
    const double* referenceCodes;  // (referenceLength + 1) * W
    const double* queryCodes;      // (queryLength + 1) * W
    const double* mismatchEmissions;  // (queryLength + 1) * W, p / 3 of the row's quality
    const double* matchEmissions;     // (queryLength + 1) * W, 1 - p
    // Scratch: queryLength * width * 3 * W, queryLength * width * W,
    // 2 * width * 3 * W and (queryLength + 1) * W doubles.
    double* forward;
    double* emissions;
    double* backwardRows;
    double* rowScales;
    // Per lane, queryLength entries each.
    int32_t* const* states;
    uint8_t* const* qualities;
};

// Every lane does the scalar model's operations in its order, so each lane's
// states and qualities equal computeBaq's for that read bit for bit.
using BaqLanesFunction = void (*)(const BaqModel& model, const BaqLaneInputs& inputs);

struct BaqLaneKernel {
    const char* name;
    int32_t lanes;
    BaqLanesFunction run;
};

// Each built in its own unit with its own instruction set
// (BaqLanesKernel.h): two lanes of SSE2, four of AVX, eight of AVX-512F.
void baqLanesScalar(const BaqModel& model, const BaqLaneInputs& inputs);
void baqLanesAvx(const BaqModel& model, const BaqLaneInputs& inputs);
void baqLanesAvx512f(const BaqModel& model, const BaqLaneInputs& inputs);

// The kernels this processor can run, widest first (BaqLanesDispatch.cpp).
const std::vector<BaqLaneKernel>& availableBaqLaneKernels();
