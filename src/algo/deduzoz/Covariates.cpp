/*
 * Computes the context and cycle keys of a read's bases, and maps platform text to an index. A
 * caller first trims the low-quality ends with findLowQualityEnds, whose leading and middleCount
 * then bound the windows of computeContextKeys. Cycle keys depend on the platform class: discrete
 * platforms look them up in prepared slots, flow platforms replay the flows over the bases.
 * Results go into arrays the caller supplies, and no state is kept between calls.
 */
#include "algo/deduzoz/Covariates.h"

#include <cstdio>
#include <stdexcept>

#include "algo/deduzoz/RecalQuality.h"
#include "algo/deduzoz/RecalStaticTables.h"

namespace {

// Insertions and deletions next to either read end are not counted by cycle.
constexpr int32_t INDEL_CYCLE_MARGIN = 4;
// Codes 0 to 3 fill one two-bit digit. A 4 would spill into the next digit, so it is tested for
// before any shift.
constexpr uint32_t NON_BASE = 4;

// A format with a single %d simply ignores the second argument. Text beyond 255 characters is cut
// off.
[[noreturn]] void throwFormatted(const char* format, int32_t first, int32_t second = 0) {
    char text[256];
    snprintf(text, sizeof text, format, first, second);
    throw std::invalid_argument(text);
}

bool isDiscretePlatform(int32_t platformIndex) { return platformIndex >= 0 && platformIndex <= 3; }
bool isFlowPlatform(int32_t platformIndex) { return platformIndex >= 5 && platformIndex <= 9; }

// Slides a window of contextSize two-bit digits along the bases. With contextSize 2, codes 1 and 3
// first give 4, still invalid with one base seen, then (4 >> 2) | (3 << 2) = 13.
void forwardContextKeys(const char* bases, int32_t begin, int32_t end, int32_t contextSize, int32_t invalidKey,
                        const uint32_t* codes, int32_t* keys) {
    const int32_t topShift = 2 * (contextSize - 1);
    int32_t running = 0, validBases = 0;
    for (int32_t i = begin; i < end; ++i) {
        const uint32_t code = codes[static_cast<uint8_t>(bases[i])];
        if (code == NON_BASE) {
            // Restarting the count also makes the next contextSize - 1 bases invalid, since their
            // windows would still hold this one.
            running = 0;
            validBases = 0;
        } else {
            running = (running >> 2) | int32_t(code << topShift);
            ++validBases;
        }
        keys[i] = validBases >= contextSize ? running : invalidKey;
    }
}

// Sequencing order runs from the read's end: each base enters complemented
// (3 - code) as the newest, highest digit.
void reverseContextKeys(const char* bases, int32_t begin, int32_t end, int32_t contextSize, int32_t invalidKey,
                        const uint32_t* codes, int32_t* keys) {
    const int32_t topShift = 2 * (contextSize - 1);
    int32_t running = 0, validBases = 0;
    for (int32_t i = end - 1; i >= begin; --i) {
        const uint32_t code = codes[static_cast<uint8_t>(bases[i])];
        if (code == NON_BASE) {
            running = 0;
            validBases = 0;
        } else {
            // The complement is taken only after the non-base test, as 3 - 4 would wrap around in
            // unsigned arithmetic.
            running = (running >> 2) | int32_t((3 - code) << topShift);
            ++validBases;
        }
        keys[i] = validBases >= contextSize ? running : invalidKey;
    }
}

// Shifts the signed cycle so that keys start at 0: with limits -3 and 3, cycle -1 gives 2 and
// cycle 4 gives invalidKey.
int32_t flowKey(int32_t cycle, int32_t minCycle, int32_t maxCycle, int32_t invalidKey) {
    return cycle >= minCycle && cycle <= maxCycle ? cycle - minCycle : invalidKey;
}

// One flow of T, A, C, G per cycle. Any byte outside those four (an N, an
// IUPAC code, a lower-case letter) is passed over like an N: a byte that no
// flow takes must not stall the walk.
void flowCycleKeys(const char* bases, int32_t length, bool secondOfPair, bool reverse, int32_t minCycle,
                   int32_t maxCycle, int32_t invalidKey, int32_t* keys) {
    static constexpr char FLOW_ORDER[4] = {'T', 'A', 'C', 'G'};
    const int32_t step = secondOfPair ? -1 : 1;
    const int32_t direction = reverse ? -1 : 1;
    // Cycles count 1, 2, 3 for a first read and -1, -2, -3 for a second one, so 0 is never
    // assigned.
    int32_t cycle = step;
    int32_t i = reverse ? length - 1 : 0;
    int32_t remaining = length;
    while (remaining > 0) {
        for (char flow : FLOW_ORDER) {
            // A run of equal bases is taken by one flow and shares its cycle. The test of
            // remaining comes first because i may already lie outside the read.
            while (remaining > 0 && bases[i] == flow) {
                keys[i] = flowKey(cycle, minCycle, maxCycle, invalidKey);
                i += direction;
                --remaining;
            }
        }
        cycle += step;
        // The cycle has already advanced here: in TNA the T gets cycle 1, and both N and A get 2.
        if (remaining > 0 && bases[i] != 'T' && bases[i] != 'A' && bases[i] != 'C' && bases[i] != 'G') {
            keys[i] = flowKey(cycle, minCycle, maxCycle, invalidKey);
            i += direction;
            --remaining;
        }
    }
}

}  // namespace

// Only the ends are trimmed: qualities 2, 30, 2, 30, 2 with threshold 2 give leading 1 and
// middleCount 3, the inner 2 included.
void findLowQualityEnds(const uint8_t* qualities, int32_t length, uint8_t threshold, int32_t& leading,
                        int32_t& middleCount) {
    int32_t last = length - 1;
    while (last >= 0 && qualities[last] <= threshold) --last;
    if (last < 0) {
        leading = 0;
        middleCount = 0;
        return;
    }
    int32_t lead = 0;
    while (lead < last && qualities[lead] <= threshold) ++lead;
    leading = lead;
    middleCount = last - lead + 1;
}

const int32_t* computeContextKeys(int32_t length, int32_t contextSize, int32_t invalidKey, const char* bases,
                                  int32_t leading, int32_t middleCount, bool reverse, int32_t* storage) {
    for (int32_t i = 0; i < leading && i < length; ++i) storage[i] = invalidKey;
    // With an empty middle run, leading and middleCount are both 0 and this loop alone marks the
    // whole read invalid.
    for (int32_t i = leading + middleCount; i < length; ++i) storage[i] = invalidKey;
    const uint32_t* codes = recal_static_tables().baseIndex.data();
    const int32_t end = leading + middleCount;
    if (reverse)
        reverseContextKeys(bases, leading, end, contextSize, invalidKey, codes, storage);
    else
        forwardContextKeys(bases, leading, end, contextSize, invalidKey, codes, storage);
    return storage;
}

const int32_t* computeCycleKeys(const char* bases, int32_t length, int32_t platformIndex, bool secondOfPair,
                                bool reverse, int32_t minCycle, int32_t maxCycle, int32_t* indelKeys,
                                int32_t invalidKey, int32_t maximumCycleValue, const int32_t* cycleSlots) {
    if (isDiscretePlatform(platformIndex)) {
        // Must precede the slot arithmetic below, where a longer read would give a negative
        // offset.
        if (length > maximumCycleValue)
            throwFormatted("Error: cycle %d exceeding the maximum allowed: %d", length, maximumCycleValue);
        // The reverse arrays run L .. 1: a read of length bases enters them
        // where its own cycle length begins.
        const int32_t* keys = reverse ? cycleSlots + (maximumCycleValue - length) : cycleSlots;
        // Only the indel keys lose the margins; the returned substitution keys keep them. A read
        // of 10 bases keeps indel keys at positions 4 and 5, one of 8 or fewer keeps none.
        for (int32_t i = 0; i < length; ++i)
            indelKeys[i] = i < INDEL_CYCLE_MARGIN || i >= length - INDEL_CYCLE_MARGIN ? invalidKey : keys[i];
        return keys;
    }
    if (isFlowPlatform(platformIndex)) {
        // One array serves substitutions and indels alike here, and no end margin is applied.
        flowCycleKeys(bases, length, secondOfPair, reverse, minCycle, maxCycle, invalidKey, indelKeys);
        return indelKeys;
    }
    throwFormatted("Error: the specified platform index %d is not supported", platformIndex);
}

int32_t getSupportedPlatformIndex(const std::string& platformText) {
    const int32_t index = getPlatformIndex(platformText);
    // The -1 returned for either index belongs to neither platform class, so passing it on to
    // computeCycleKeys would throw.
    if (index == -1 || index == 1) {
        fprintf(stderr, "Warning: Unsupported platform: %s, no recalibration will be performed. \n",
                platformText.c_str());
        return -1;
    }
    return index;
}
