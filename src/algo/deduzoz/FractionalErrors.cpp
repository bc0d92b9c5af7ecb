#include "algo/deduzoz/FractionalErrors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "algo/deduzoz/BaqLanes.h"
#include "algo/deduzoz/ReadElements.h"
#include "algo/deduzoz/RecalCounts.h"

namespace {

constexpr uint8_t NO_BASE = 4;

}  // namespace

uint8_t baqCode(char base) {
    switch (base) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return NO_BASE;
    }
}

char baqBase(char base) { return "acgtn"[baqCode(base)]; }

void spreadBlockErrors(int32_t last, int32_t blockStart, const int32_t* const* flags, double* const* errors) {
    const int32_t from = std::max(0, blockStart - 1);
    const double positions = double(last - from + 1);
    for (int event = 0; event < RECAL_EVENT_COUNT; ++event) {
        int64_t sum = 0;
        for (int32_t i = from; i <= last; ++i) sum += flags[event][i];
        const double average = double(sum) / positions;
        for (int32_t i = from; i <= last; ++i) errors[event][i] = average;
    }
}

void RecalCounts::reserveReadStorage(int32_t queryLength) {
    const size_t n = size_t(std::max(queryLength, 0));
    for (int event = 0; event < RECAL_EVENT_COUNT; ++event) {
        if (errorFlags[event].size() < n) errorFlags[event].resize(n);
        if (fractionalErrors[event].size() < n) fractionalErrors[event].resize(n);
    }
    if (mapStates.size() < n) mapStates.resize(n);
    if (alignmentQualities.size() < n) alignmentQualities.resize(n);
    if (qualityOffsets.size() < n) qualityOffsets.resize(n);
}

BaqModel baqModelOf(double gapOpenProbability, double gapExtensionProbability, int32_t bandWidth,
                    int32_t minBaseQuality, int32_t queryLength, int32_t referenceLength) {
    BaqModel model;
    model.queryLength = queryLength;
    model.referenceLength = referenceLength;
    // The band covers the window's margin and never less than the length
    // difference, so that the last query base can reach the window's end.
    model.halfBand = std::max(std::min(std::max(queryLength, referenceLength), bandWidth),
                              std::abs(referenceLength - queryLength));
    model.width = 2 * model.halfBand + 1;
    const double d = gapOpenProbability, e = gapExtensionProbability;
    const double end = 1.0 / (2.0 * queryLength + 2);
    model.gapOpen = d;
    model.endProbability = end;
    model.matchMatch = (1 - 2 * d) * (1 - end);
    model.matchInsert = d * (1 - end);
    model.matchDelete = d * (1 - end);
    model.insertMatch = (1 - e) * (1 - end);
    model.insertInsert = e * (1 - end);
    model.deleteMatch = 1 - e;
    model.deleteDelete = e;
    model.minBaseQuality = minBaseQuality;
    return model;
}

namespace {

// The quality of an uncertainty as the model defines it, with its logarithm.
uint8_t qualityOfUncertainty(double uncertainty, int32_t minBaseQuality) {
    int32_t quality = 99;
    if (uncertainty > 0) {
        const int32_t q = static_cast<int32_t>(std::min(-4.343 * std::log(uncertainty) + 0.499, 1000.0));
        quality = q > 100 ? 99 : std::max(q, minBaseQuality);
    }
    return static_cast<uint8_t>(quality);
}

// The uncertainty at which -4.343 ln u + 0.499 reaches t, for t = 0..101:
// a quality is t while u lies between entries t + 1 and t.
constexpr int32_t LAST_THRESHOLD = 101;
struct UncertaintyThresholds {
    std::array<double, LAST_THRESHOLD + 2> at;
    UncertaintyThresholds() {
        for (int32_t t = 0; t <= LAST_THRESHOLD + 1; ++t) at[size_t(t)] = std::exp((0.499 - t) / 4.343);
    }
};
const UncertaintyThresholds uncertaintyThresholds;

// Rounding in the logarithm, the product and the sum moves the computed
// quality by far less than 1e-12, which an uncertainty this close (in
// relative terms) to a threshold moves it by more than 4e-9: outside that
// margin the comparison decides as the logarithm would.
constexpr double THRESHOLD_MARGIN = 1e-9;

bool nearThreshold(double uncertainty, double threshold) {
    return std::fabs(uncertainty - threshold) <= THRESHOLD_MARGIN * threshold;
}

}  // namespace

uint8_t baqQualityOfUncertainty(double uncertainty, int32_t minBaseQuality) {
    if (!(uncertainty > 0)) return 99;
    const double* thresholds = uncertaintyThresholds.at.data();
    // Far below the last threshold the quality is past 100, which gives 99.
    if (uncertainty < thresholds[LAST_THRESHOLD] * (1 - THRESHOLD_MARGIN)) return 99;
    if (!(uncertainty <= 1)) return qualityOfUncertainty(uncertainty, minBaseQuality);
    // A first guess from the binary exponent and mantissa: log2 x ~ x - 1
    // on [1, 2) errs by at most 0.09 (a quarter of a quality step), always
    // low, so the quality is the guess's whole part or one less.
    uint64_t bits;
    std::memcpy(&bits, &uncertainty, sizeof bits);
    const int32_t exponent = int32_t((bits >> 52) & 0x7ff) - 1023;
    bits = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1023) << 52);
    double mantissa;  // [1, 2)
    std::memcpy(&mantissa, &bits, sizeof mantissa);
    const double guess = 0.499 - 3.0103 * (double(exponent) + (mantissa - 1));
    // Two steps from at most LAST_THRESHOLD - 2 stay inside the table.
    int32_t t = std::clamp(int32_t(guess) - 1, 0, LAST_THRESHOLD - 2);
    t += uncertainty <= thresholds[t + 1];
    t += uncertainty <= thresholds[t + 1];
    if (!(uncertainty <= thresholds[t] && uncertainty > thresholds[t + 1]) ||
        nearThreshold(uncertainty, thresholds[t]) || nearThreshold(uncertainty, thresholds[t + 1]))
        return qualityOfUncertainty(uncertainty, minBaseQuality);
    return static_cast<uint8_t>(t > 100 ? 99 : std::max(t, minBaseQuality));
}

uint8_t baqQualityOf(double best, double sum, int32_t minBaseQuality) {
    return baqQualityOfUncertainty(sum > 0 ? 1 - best / sum : 0, minBaseQuality);
}

namespace {

constexpr double INSERT_EMISSION = 0.25;

// One read against its reference window. The banded matrices hold, per query
// row, the columns j = k - row + halfBand of the reference bases k near the
// diagonal (both 1-based), three states per cell: match, insertion, deletion.
// With that layout a cell's diagonal predecessor sits at the same j one row
// up and its vertical one at j + 1. Every row is scaled to sum 1 going
// forward, and the backward row by the same factor, so posteriors of one row
// compare without overflow. The match emissions of the forward pass are kept
// for the backward pass.
struct BaqPass : BaqModel {
    const uint8_t* referenceCodes;  // 1-based: entry 0 unused
    const uint8_t* queryCodes;      // 1-based
    const uint8_t* qualities;
    const std::array<std::array<double, 2>, RECAL_QUALITY_COUNT>* emissionPairs;
    double* forward;
    double* backward;
    double* emissions;  // one per cell
    double* rowScales;

    int32_t firstColumn(int32_t row) const { return std::max(1, row - halfBand); }
    int32_t lastColumn(int32_t row) const { return std::min(referenceLength, row + halfBand); }
    size_t rowStart(int32_t row) const { return size_t(row - 1) * size_t(width); }

    void forwardPass() const {
        for (int32_t row = 1; row <= queryLength; ++row) {
            const int32_t first = firstColumn(row), last = lastColumn(row);
            const int32_t shift = halfBand - row;  // j = k + shift
            double* cells = forward + rowStart(row) * 3;
            const double* up = row > 1 ? forward + rowStart(row - 1) * 3 : nullptr;
            double* emission = emissions + rowStart(row);
            const uint8_t queryCode = queryCodes[row];
            // Qualities above the table's last row use that row.
            const auto& pair = (*emissionPairs)[std::min<int32_t>(qualities[row - 1], RECAL_QUALITY_COUNT - 1)];
            const int32_t upLast = row - 1 + halfBand;
            double sum = 0;
            double leftMatch = 0, leftDelete = 0;
            for (int32_t k = first; k <= last; ++k) {
                const int32_t j = k + shift;
                const uint8_t referenceCode = referenceCodes[k];
                const double em = (queryCode == NO_BASE || referenceCode == NO_BASE) ? 1.0
                                  : queryCode == referenceCode                     ? pair[1]
                                                                                    : pair[0];
                emission[j] = em;
                double match = 0, insertion = 0, deletion = 0;
                if (row == 1) {
                    match = em * (1 - gapOpen) / referenceLength;
                    insertion = INSERT_EMISSION * gapOpen / referenceLength;
                } else {
                    if (k > 1) {
                        const double* diagonal = up + size_t(j) * 3;
                        match = em * (diagonal[0] * matchMatch + diagonal[1] * insertMatch + diagonal[2] * deleteMatch);
                    }
                    if (k <= upLast) {
                        const double* above = up + size_t(j + 1) * 3;
                        insertion = INSERT_EMISSION * (above[0] * matchInsert + above[1] * insertInsert);
                    }
                }
                // The first read base is never followed by a deletion.
                if (k > first && row > 1) deletion = leftMatch * matchDelete + leftDelete * deleteDelete;
                double* c = cells + size_t(j) * 3;
                c[0] = match;
                c[1] = insertion;
                c[2] = deletion;
                leftMatch = match;
                leftDelete = deletion;
                sum += match + insertion + deletion;
            }
            const double scale = sum > 0 ? 1 / sum : 1;
            rowScales[row] = scale;
            for (double *c = cells + size_t(first + shift) * 3, *end = cells + size_t(last + shift + 1) * 3; c < end;
                 ++c)
                *c *= scale;
        }
    }

    void backwardPass() const {
        for (int32_t row = queryLength; row >= 1; --row) {
            const int32_t first = firstColumn(row), last = lastColumn(row);
            const int32_t shift = halfBand - row;
            double* cells = backward + rowStart(row) * 3;
            if (row == queryLength) {
                for (int32_t k = last; k >= first; --k) {
                    double* c = cells + size_t(k + shift) * 3;
                    c[0] = endProbability;
                    c[1] = endProbability;
                    c[2] = 0;
                }
            } else {
                const double* below = backward + rowStart(row + 1) * 3;
                const double* belowEmission = emissions + rowStart(row + 1);
                const int32_t belowFirst = firstColumn(row + 1);
                double rightDelete = 0;
                for (int32_t k = last; k >= first; --k) {
                    const int32_t j = k + shift;
                    // (row + 1, k + 1) sits at j one row down, (row + 1, k) at j - 1.
                    double toMatch = 0, toInsert = 0, toDelete = 0;
                    if (k < referenceLength) toMatch = belowEmission[j] * below[size_t(j) * 3];
                    if (k >= belowFirst) toInsert = INSERT_EMISSION * below[size_t(j - 1) * 3 + 1];
                    if (k < last && row > 1) toDelete = rightDelete;
                    double* c = cells + size_t(j) * 3;
                    c[0] = matchMatch * toMatch + matchInsert * toInsert + matchDelete * toDelete;
                    c[1] = insertMatch * toMatch + insertInsert * toInsert;
                    c[2] = deleteMatch * toMatch + deleteDelete * toDelete;
                    rightDelete = c[2];
                }
            }
            const double scale = rowScales[row];
            for (double *c = cells + size_t(first + shift) * 3, *end = cells + size_t(last + shift + 1) * 3; c < end;
                 ++c)
                *c *= scale;
        }
    }

    // Per query base the most probable match or insertion state, and how
    // sure the model is of it.
    void decode(int32_t* states, uint8_t* alignmentQualities, int32_t minBaseQuality) const {
        for (int32_t row = 1; row <= queryLength; ++row) {
            const int32_t shift = halfBand - row;
            const double* f = forward + rowStart(row) * 3;
            const double* b = backward + rowStart(row) * 3;
            double best = 0, sum = 0;
            int32_t state = -1;
            for (int32_t k = firstColumn(row), last = lastColumn(row); k <= last; ++k) {
                const size_t at = size_t(k + shift) * 3;
                const double match = f[at] * b[at], insertion = f[at + 1] * b[at + 1];
                sum += match + insertion;
                if (match > best) {
                    best = match;
                    state = 4 * (k - 1);
                }
                if (insertion > best) {
                    best = insertion;
                    state = 4 * (k - 1) + 1;
                }
            }
            states[row - 1] = state;
            alignmentQualities[row - 1] = baqQualityOf(best, sum, minBaseQuality);
        }
    }
};

}  // namespace

void RecalCounts::computeBaq(const char* reference, int32_t referenceLength, const char* query, int32_t queryLength,
                             const uint8_t* qualities, int32_t* states, uint8_t* baseAlignmentQualities) {
    std::fill(states, states + queryLength, -1);
    std::fill(baseAlignmentQualities, baseAlignmentQualities + queryLength, uint8_t(minBaseQuality));
    if (queryLength <= 0 || referenceLength <= 0) return;
    const BaqModel model =
        baqModelOf(gapOpenProbability, gapExtensionProbability, bandWidth, minBaseQuality, queryLength, referenceLength);
    const size_t cells = size_t(queryLength) * size_t(model.width);
    if (forwardCells.size() < cells * 3) forwardCells.resize(cells * 3);
    if (backwardCells.size() < cells * 3) backwardCells.resize(cells * 3);
    if (emissionCells.size() < cells) emissionCells.resize(cells);
    if (rowScales.size() < size_t(queryLength) + 1) rowScales.resize(size_t(queryLength) + 1);
    if (referenceCodes.size() < size_t(referenceLength) + 1) referenceCodes.resize(size_t(referenceLength) + 1);
    if (queryCodes.size() < size_t(queryLength) + 1) queryCodes.resize(size_t(queryLength) + 1);
    for (int32_t k = 0; k < referenceLength; ++k) referenceCodes[size_t(k) + 1] = baqCode(reference[k]);
    for (int32_t i = 0; i < queryLength; ++i) queryCodes[size_t(i) + 1] = baqCode(query[i]);

    BaqPass pass;
    static_cast<BaqModel&>(pass) = model;
    pass.referenceCodes = referenceCodes.data();
    pass.queryCodes = queryCodes.data();
    pass.qualities = qualities;
    pass.emissionPairs = &emissionPairs;
    // Every cell a pass reads lies in the band and is written earlier in the
    // same call, so the matrices need no clearing.
    pass.forward = forwardCells.data();
    pass.backward = backwardCells.data();
    pass.emissions = emissionCells.data();
    pass.rowScales = rowScales.data();

    pass.forwardPass();
    pass.backwardPass();
    pass.decode(states, baseAlignmentQualities, minBaseQuality);
}

namespace {

// The quality offset of every query base: base quality minus the quality its
// alignment supports. A base whose MAP state is not the match its element
// list claims is capped at the minimum. False on an unknown element kind.
bool qualityOffsetsOf(const int32_t* states, const uint8_t* alignmentQualities, const uint8_t* qualities,
                      int32_t queryLength, const int32_t* elementKinds, const int32_t* elementLengths,
                      int32_t elementCount, int32_t alignStartOffset, int32_t minBaseQuality, uint8_t* offsets) {
    std::fill(offsets, offsets + queryLength, uint8_t(0));
    int32_t readPosition = 0, referenceSum = 0;
    for (int32_t j = 0; j < elementCount; ++j) {
        const int32_t length = elementLengths[j];
        switch (elementKinds[j]) {
        case ELEMENT_MATCH:
            // A CIGAR longer than the query caps nothing past its end.
            for (int32_t i = readPosition; i < readPosition + length && i < queryLength; ++i) {
                const int32_t state = states[i];
                const bool onItsBase =
                    state >= 0 && state % 4 == 0 && state / 4 == alignStartOffset + referenceSum + (i - readPosition);
                const int32_t cap = onItsBase ? std::min<int32_t>(qualities[i], alignmentQualities[i]) : minBaseQuality;
                offsets[i] = static_cast<uint8_t>(qualities[i] - cap);
            }
            readPosition += length;
            referenceSum += length;
            break;
        case ELEMENT_INSERTION:
            readPosition += length;
            break;
        case ELEMENT_DELETION:
            referenceSum += length;
            break;
        case ELEMENT_SOFT_CLIP:
            readPosition += length;
            referenceSum += length;
            break;
        default:
            fprintf(stderr, "Error: unrecognized CIGAR operator2 %d\n", elementKinds[j]);
            return false;
        }
    }
    // An element list that does not cover the query says nothing about it.
    if (readPosition != queryLength) std::fill(offsets, offsets + queryLength, uint8_t(0));
    return true;
}

// Certain bases keep their own flags; each run of uncertain bases shares its
// errors with the base before it and the certain base that ends it.
void spreadFractionalErrors(const uint8_t* offsets, int32_t queryLength, const int32_t* const* flags,
                            double* const* errors) {
    int32_t blockStart = -1;
    for (int32_t i = 0; i < queryLength; ++i) {
        if (offsets[i] != 0) {
            if (blockStart < 0) blockStart = i;
        } else if (blockStart >= 0) {
            spreadBlockErrors(i, blockStart, flags, errors);
            blockStart = -1;
        } else {
            for (int event = 0; event < RECAL_EVENT_COUNT; ++event) errors[event][i] = double(flags[event][i]);
        }
    }
    if (blockStart >= 0) spreadBlockErrors(queryLength - 1, blockStart, flags, errors);
}

}  // namespace

bool RecalCounts::modelRefuses(int32_t referenceLength, int32_t alignedLength) const {
    return alignedLength == 1 || std::abs(int64_t(referenceLength) - alignedLength) > maxLengthDifference;
}

const double* const* RecalCounts::computeFractionalErrors(
    int32_t queryLength, const uint8_t* qualities, const char* bases, const char* reference, int32_t referenceLength,
    const int32_t* elementKinds, const int32_t* elementLengths, int32_t elementCount, int32_t alignStartOffset,
    int32_t firstAligned, int32_t alignedEnd, bool excluded, bool tooClose) {
    if (excluded || tooClose || firstAligned == alignedEnd) return nullptr;
    if (alignedEnd - firstAligned == 1) {
        fputs("Warning: query length is 1. Skip this read\n", stderr);
        return nullptr;
    }
    if (modelRefuses(referenceLength, alignedEnd - firstAligned)) return nullptr;
    reserveReadStorage(queryLength);
    // Bases outside [firstAligned, alignedEnd) keep no state and never match.
    std::fill(mapStates.begin(), mapStates.begin() + queryLength, -1);
    const char* query = bases + firstAligned;
    const uint8_t* queryQualities = qualities + firstAligned;
    int32_t* states = mapStates.data() + firstAligned;
    uint8_t* queryAlignmentQualities = alignmentQualities.data() + firstAligned;
    if (!baqBatch.take(plannedBaqJob, reference, referenceLength, query, alignedEnd - firstAligned, queryQualities,
                       states, queryAlignmentQualities))
        computeBaq(reference, referenceLength, query, alignedEnd - firstAligned, queryQualities, states,
                   queryAlignmentQualities);
    if (!qualityOffsetsOf(mapStates.data(), alignmentQualities.data(), qualities, queryLength, elementKinds,
                          elementLengths, elementCount, alignStartOffset, minBaseQuality, qualityOffsets.data()))
        return nullptr;
    const int32_t* flags[RECAL_EVENT_COUNT] = {errorFlags[0].data(), errorFlags[1].data(), errorFlags[2].data()};
    for (int event = 0; event < RECAL_EVENT_COUNT; ++event)
        fractionalErrorArrays_[event] = fractionalErrors[event].data();
    spreadFractionalErrors(qualityOffsets.data(), queryLength, flags, fractionalErrorArrays_);
    return fractionalErrorArrays_;
}
