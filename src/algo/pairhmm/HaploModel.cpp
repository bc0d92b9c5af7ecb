/*
 * Turns a read's base, insertion and deletion qualities into capped values for an engine, and
 * adjusts the finished row of likelihoods. The set-up must run before the engine computes, and the
 * row step only once every haplotype has its value, since it compares them all. The two share no
 * state beyond the model's fixed settings, so const calls from several threads do not disturb each
 * other.
 */
#include "algo/pairhmm/HaploModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "readdata/reads/BAMRead.h"
#include "readdata/reads/Read.h"

namespace {
constexpr double PI = 3.14159265358979323846;

// Mates read the bases they share twice: where they agree the evidence
// counts once (quality at most 20), where they disagree it counts not at all.
const uint8_t* mate_deduplicated_quals(const ReadClip* clip, const uint8_t* quals, const char* bases, int n,
                                       uint8_t* copy) {
    // The read's own qualities stay untouched; copy needs room for n bytes.
    for (int i = 0; i < n; ++i) copy[i] = quals[i];
    const ReadClip* mate = clip->mate;
    const char* mateBases = mate->read->getSeq() + mate->start + mate->overlap_offset;
    for (int k = 0; k < clip->overlap_len; ++k) {
        const int p = clip->overlap_offset + k;
        // Agreeing bases of quality 35 become 20 and those of 12 stay 12; disagreeing ones become
        // 0, which setupRead later turns into 6.
        copy[p] = bases[p] == mateBases[k] ? (copy[p] < 20 ? copy[p] : uint8_t(20)) : uint8_t(0);
    }
    return copy;
}
}  // namespace

HaploModel::HaploModel(int pcrModel_, int gcp_, int sampleIndex_, double log10Cap_)
    : pcrModel(pcrModel_), gcp(gcp_), log10Cap(log10Cap_), sampleIndex(sampleIndex_) {
    if (pcrModel == 0) return;
    const double rate = pcrModel;
    for (int r = 0; r <= 20; ++r) {
        // The cap falls as repeats grow, down to 10: with rate 1, count 0 gives 40, count 10 gives
        // 17, and count 11 gives 8, raised to 10.
        const int cap = int(std::round(41.0 - std::exp(double(r) / (PI * rate))));
        pcrTable.push_back(uint8_t(cap > 10 ? cap : 10));
    }
}

namespace {
// Units are at most 8 bases and most comparisons end on their first base:
// a plain loop, where a call to memcmp per comparison cost more than the
// comparing.
inline bool sameBases(const char* a, const char* b, int length) {
    for (int k = 0; k < length; ++k)
        if (a[k] != b[k]) return false;
    return true;
}
}  // namespace

// In ACACACT with i = 1 the unit AC is seen twice from index 2 and once before it, so the result
// is 3. The caller keeps i below n - 1, so that start is a real base.
int tandemRepeatCount(const char* b, int n, int i) {
    const int start = i + 1;
    int unit = 1, forward = 1;
    const int longest = n - 1 - i < 8 ? n - 1 - i : 8;
    for (int length = 1; length <= longest; ++length) {
        if (start + 2 * length > n) continue;
        int copies = 1;
        while (start + (copies + 1) * length <= n && sameBases(b + start, b + start + copies * length, length))
            ++copies;
        // The shortest repeating unit wins, so AAAA counts as four of A, not two of AA.
        if (copies >= 2) {
            unit = length;
            forward = copies;
            break;
        }
    }
    int backward = 0;
    while (start - (backward + 1) * unit >= 0 && sameBases(b + start, b + start - (backward + 1) * unit, unit))
        ++backward;
    return forward + backward;
}

void HaploModel::setupRead(const ReadClip* clip, PairHMM::Engine* engine, bool debug) const {
    Read* read = clip->read;
    const int n = clip->end - clip->start;
    const char* bases = read->getSeq() + clip->start;
    const uint8_t* quals = read->getQual() + clip->start;
    const char* insQuals = read->getBIQual() + clip->start;
    const char* delQuals = read->getBDQual() + clip->start;
    int cap = read->mapq;
    // With a sample index set, mates are not deduplicated, whichever sample the read belongs to.
    if (sampleIndex != -1) {
        cap = read_sample_index(*read) == sampleIndex ? 60 : read->mapq;
    } else if (clip->mate) {
        quals = mate_deduplicated_quals(clip, quals, bases, n, engine->scratchBuffer());
    }
    for (int i = 0; i < n; ++i) {
        // Gap qualities are stored with an offset of 33, base qualities without; the masks keep
        // all three in the engine's 0..127.
        int q = quals[i] & 127, ins = (insQuals[i] - 33) & 127, del = (delQuals[i] - 33) & 127;
        // The repeat is looked for from the next base on, which the last base lacks.
        if (pcrModel != 0 && i < n - 1) {
            const int count = tandemRepeatCount(bases, n, i);
            const int pcrCap = pcrTable[count < 20 ? count : 20];
            ins = ins < pcrCap ? ins : pcrCap;
            del = del < pcrCap ? del : pcrCap;
        }
        if (ins < 6) ins = 6;
        if (del < 6) del = 6;
        // The cap comes before the test against 18, so a base of quality 30 in a read capped at 15
        // ends at 6.
        q = q < cap ? q : cap;
        if (q < 18) q = 6;
        engine->setPositionProbabilities(n, i, q, ins, del, gcp & 127);
    }
    if (debug) dumpReadClip(stderr, clip, quals, insQuals, delQuals);
}

void HaploModel::postProcess(const ReadClip* clip, double* row, int H, int refIndex) const {
    const int n = clip->end - clip->start;
    const double errors = std::ceil(n * errorRate);
    // A read of 40 bases allows one error and gets -4; one of 120 allows three and gets -8.
    const double threshold = errors < 2 ? errors * -4 : -8;
    double bestAlt = -std::numeric_limits<double>::infinity();
    for (int h = 0; h < H; ++h) {
        if (h != refIndex && row[h] > bestAlt) bestAlt = row[h];
    }
    if (H >= 1) {
        // The floor follows the best non-reference value: a cap of -4.5 and a best of -3 raise
        // anything below -7.5. With only the reference present it is minus infinity and changes
        // nothing.
        const double floor = log10Cap + bestAlt;
        for (int h = 0; h < H; ++h) {
            if (row[h] < floor) row[h] = floor;
        }
    }
    double best = bestAlt;
    if (refIndex >= 0 && row[refIndex] > best) best = row[refIndex];
    // A negative NaN: the callers read its sign as "overlaps the site".
    if (threshold > best) row[0] = -std::numeric_limits<double>::quiet_NaN();
}

void dumpReadClip(FILE* out, const ReadClip* clip, const uint8_t* quals, const char* insQuals, const char* delQuals) {
    const int n = clip->end - clip->start;
    // The start is printed 1-based, so 99 to 150 appears as 100-150.
    fprintf(out, "%s\t%u-%u\t", clip->read->name, unsigned(clip->ref_start) + 1, unsigned(clip->ref_end));
    if (n < 1) {
        // Three tabs keep the column count of a full line.
        fputs("\t\t\t\n", out);
        return;
    }
    fwrite(clip->read->getSeq() + clip->start, 1, size_t(n), out);
    fputc('\t', out);
    for (int i = 0; i < n; ++i) fputc(quals[i] + 33, out);
    fputc('\t', out);
    fwrite(insQuals, 1, size_t(n), out);
    fputc('\t', out);
    fwrite(delQuals, 1, size_t(n), out);
    fputc('\n', out);
}
