#pragma once
#include <cstdint>
#include <string>

// Covariate keys of a read's bases. Counting and applying compute them with
// these same two functions, so that the keys one run writes are the keys
// another reads back. Both work in caller-owned storage: nothing is
// allocated per read.

// The middle run of a read for the context covariate: bases at either end
// whose quality is at most threshold stay out of every context window.
// leading = the bases before the run, middleCount = its length (0 when no
// base is above the threshold).
void findLowQualityEnds(const uint8_t* qualities, int32_t length, uint8_t threshold, int32_t& leading,
                        int32_t& middleCount);

// The context key of every base: the k bases ending at it in sequencing order
// (complemented for a reverse-strand read), the first-sequenced base in the
// lowest two bits; invalidKey (4^k) where the window leaves the middle run or
// holds a non-base. storage holds at least length keys; the keys of bases
// 0 .. length-1 come back as a pointer into it.
const int32_t* computeContextKeys(int32_t length, int32_t contextSize, int32_t invalidKey, const char* bases,
                                  int32_t leading, int32_t middleCount, bool reverse, int32_t* storage);

// The cycle keys of a read of length bases. The substitution keys come back
// as a pointer, into cycleSlots (the read's own slot array, of
// maximumCycleValue entries) on a discrete platform, into indelKeys on a flow
// platform. The insertion and deletion keys are written to indelKeys (length
// entries). A discrete read longer than maximumCycleValue, and a platform of
// neither class, throw std::invalid_argument.
const int32_t* computeCycleKeys(const char* bases, int32_t length, int32_t platformIndex, bool secondOfPair,
                                bool reverse, int32_t minCycle, int32_t maxCycle, int32_t* indelKeys,
                                int32_t invalidKey, int32_t maximumCycleValue, const int32_t* cycleSlots);

// The platform code of a read group's platform text, or -1 with a warning on
// standard error when recalibration does not support it.
int32_t getSupportedPlatformIndex(const std::string& platformText);
