/*
 * Does the arithmetic behind somatic calls on rows of log10 allele likelihoods, with the reference
 * at index 0. overlapRule settles which of two overlapping mates to keep, while tumorScores and
 * normalScores sum rows into one score per allele, the tumor's resting on fractions from
 * alleleVote. Separate helpers thin out allele counts, measure tandem repeats and name filters for
 * nearby events. The free functions share no state; DownsampleDraw alone carries some from call to
 * call.
 */
#include "algo/onco/varedodureva/SomaticSupport.h"

#include <algorithm>
#include <cmath>

#include "base/Log10Tables.h"

namespace {
// A later value must exceed an earlier one by more than this to displace it, so near ties go to
// the lower index.
constexpr double TIE = 1e-6;
// Reads whose allele likelihoods differ by less do not vote for either.
constexpr double VOTE_MARGIN = 0.1;
// A mate's best allele must beat its second by more to count as a vote.
constexpr double MATE_MARGIN = 0.001;
constexpr double LOG10_2 = 0.3010299956639812;

// The mate rule's own best and second: strictly greater values win, the
// reference first.
double mate_margin(const double* row, int alleles, int& best) {
    best = 0;
    int second = -1;
    for (int a = 1; a < alleles; ++a) {
        if (row[a] > row[best]) {
            second = best;
            best = a;
        } else if (second < 0 || row[a] > row[second]) {
            second = a;
        }
    }
    // A single allele has no second. NaN fails the > tests in overlapRule, which then compares the
    // best values instead.
    return second < 0 ? std::nan("") : row[best] - row[second];
}
}  // namespace

void bestTwoAlleles(const double* values, int count, int* best, int* second) {
    *best = *second = -1;
    for (int i = 0; i < count; ++i) {
        if (*best < 0 || values[i] > values[*best] + TIE) {
            *second = *best;
            *best = i;
        } else if (*second < 0 || values[i] > values[*second] + TIE) {
            *second = i;
        }
    }
}

int informativeAllele(const double* values, int count) {
    int best = -1, second = -1;
    bestTwoAlleles(values, count, &best, &second);
    if (best < 0 || second < 0) return -1;
    return values[best] - values[second] > INFORMATIVE_MARGIN ? best : -1;
}

int countPatternScore(std::vector<int> counts, int total) {
    std::sort(counts.begin(), counts.end());
    const size_t n = counts.size();
    if (n == 0) return total;
    if (n == 1) return total - counts[0];
    // Counts 4, 6 and 10 with total 20 give min(20 - 10, 20 - 12) = 8.
    return std::min(total - counts[n - 1], total - 2 * counts[n - 2]);
}

std::vector<int> downsampleTarget(const std::vector<int>& counts, int total, int toRemove,
                                  const std::vector<int>& alleleOrder) {
    std::vector<int> target = counts;
    if (toRemove <= 0) return target;
    int bestScore = countPatternScore(counts, total);
    const int half = toRemove / 2;
    std::vector<int> candidate;
    // Tries taking all of toRemove from one allele (x == y) or half from each of two, and keeps
    // the lowest score. Counts 10 and 6, total 16, removing 4: taking from the first leaves 6 and
    // 6 of 12, which scores 0 against 4 at the start. Only a strictly lower score replaces the
    // target, so alleleOrder breaks ties.
    for (int x : alleleOrder) {
        for (int y : alleleOrder) {
            candidate = counts;
            int remaining;
            if (x == y) {
                candidate[x] = std::max(0, candidate[x] - toRemove);
                remaining = candidate[x] + total - counts[x];
            } else {
                candidate[x] = std::max(0, candidate[x] - half);
                candidate[y] = std::max(0, candidate[y] - half);
                remaining = candidate[x] + candidate[y] + total - counts[x] - counts[y];
            }
            const int score = countPatternScore(candidate, remaining);
            if (score < bestScore) {
                bestScore = score;
                target = candidate;
            }
        }
    }
    return target;
}

DownsampleDraw::DownsampleDraw(int32_t count, int32_t remove)
    : remaining_(count), remove_(remove), state_(int32_t(uint32_t(count) * 32719u + uint32_t(remove))) {}

bool DownsampleDraw::next() {
    if (remove_ < 1) {
        --remaining_;
        return false;
    }
    // The wrapped product read as signed; % keeps the dividend's sign.
    const int32_t mixed = int32_t(uint32_t(state_) * 32719u + 32722u);
    // x stays below remaining_, so once remove_ equals remaining_ each further item is taken. That
    // makes count calls remove exactly the number asked for, provided it does not exceed count. A
    // negative x is below remove_ and takes the item too.
    const int32_t x = (mixed % 32749) % remaining_;
    state_ = x;
    --remaining_;
    if (x < remove_) {
        --remove_;
        return true;
    }
    return false;
}

int alleleVote(const double* row, int allele) {
    // Written as a negation so that NaN, as from two minus infinities, gives no vote. -2 against
    // -2.05 differs by 0.05 and gives none either.
    if (!(std::fabs(row[0] - row[allele]) >= VOTE_MARGIN)) return -1;
    return row[0] > row[allele] ? 0 : allele;
}

void overlapRule(const double* rowLater, const double* rowEarlier, int alleles, bool tumor, bool& keepLater,
                 bool& keepEarlier) {
    keepLater = keepEarlier = true;
    int bestLater = 0, bestEarlier = 0;
    const double dLater = mate_margin(rowLater, alleles, bestLater);
    const double dEarlier = mate_margin(rowEarlier, alleles, bestEarlier);
    if (dLater > MATE_MARGIN && dEarlier > MATE_MARGIN && bestLater != bestEarlier) {
        // The mates clearly disagree here. The tumor drops both; the normal keeps one that backs
        // an alternate, the earlier mate if both do.
        if (tumor) {
            keepLater = keepEarlier = false;
        } else if (bestEarlier != 0) {
            keepLater = false;
        } else {
            keepEarlier = false;
        }
        return;
    }
    // The mate that explains the pair better speaks for both.
    if (rowEarlier[bestEarlier] > rowLater[bestLater])
        keepLater = false;
    else
        keepEarlier = false;
}

void tumorScores(const std::vector<const double*>& rows, int alleles, std::vector<double>& f,
                 std::vector<double>& tg) {
    const int alts = alleles - 1;
    std::vector<int> counts(size_t(alleles), 0);
    for (const double* row : rows)
        for (int k = 1; k <= alts; ++k) {
            const int vote = alleleVote(row, k);
            if (vote >= 0) ++counts[size_t(vote)];
        }
    f.assign(size_t(alts), 0.0);
    for (int k = 1; k <= alts; ++k) {
        const int sum = counts[0] + counts[size_t(k)];
        f[size_t(k - 1)] = sum > 0 ? double(counts[size_t(k)]) / double(sum) : 0.0;
    }
    tg.assign(size_t(alleles), 0.0);
    for (const double* row : rows) {
        tg[0] += row[0];
        for (int k = 1; k <= alts; ++k) {
            // The read is scored under a mix with share fk of allele k and 1 - fk of the
            // reference. With one alternate, 3 votes for it and 7 for the reference give fk 0.3.
            const double fk = f[size_t(k - 1)];
            tg[size_t(k)] += log10_sum_log10(std::log10(fk) + row[k], row[0] + std::log10(1 - fk));
        }
    }
}

void normalScores(const std::vector<const double*>& rows, int alleles, std::vector<double>& ng) {
    ng.assign(size_t(alleles), 0.0);
    for (const double* row : rows) {
        ng[0] += row[0];
        // The mix has both shares fixed at one half, hence the subtraction of log10(2).
        for (int k = 1; k < alleles; ++k) ng[size_t(k)] += log10_sum_log10(row[k], row[0]) - LOG10_2;
    }
}

int repeatPeriod(const char* bases, int n) {
    for (int p = 1; p <= n / 2; ++p) {
        // A period must divide n, so ATAT gives 2 but ATA gives 3.
        if (n % p) continue;
        int i = 0;
        while (i < n - p && bases[i] == bases[i + p]) ++i;
        if (i == n - p) return p;
    }
    return n;
}

namespace {
// Leading characters of text[0, length) that follow unit cyclically from
// phase.
int cycle_run(const char* text, int length, const std::string& unit, int phase) {
    const int u = int(unit.size());
    int i = 0;
    while (i < length && text[i] == unit[size_t((phase + i) % u)]) ++i;
    return i;
}
}  // namespace

bool tandemRepeat(const char* ref, int refLength, const char* alt, int altLength, const char* context,
                  int contextLength, TandemRepeat& out) {
    const bool refLonger = refLength >= altLength;
    const char* longer = refLonger ? ref : alt;
    const int length = refLonger ? refLength : altLength;
    out = TandemRepeat{};
    if (length < 2) return false;
    const int u = repeatPeriod(longer + 1, length - 1);
    out.unit.assign(longer + 1, size_t(u));
    // Units of a text: the repeat after its anchor, then into the
    // reference after the site when the whole tail repeats.
    auto tail = [&](const char* text, int n) { return cycle_run(text + 1, n - 1, out.unit, 0); };
    auto extension = [&](int n) { return cycle_run(context, contextLength, out.unit, n - 1); };
    // Ref CATAT, alt CAT and context ATATG give the unit AT. The reference tail repeats throughout
    // and runs on for 4 bases, so refUnits is (4 + 4) / 2 - 2 = 2 and base is 2; altUnits is (2 +
    // 4) / 2 - 2 = 1.
    const int mRef = tail(ref, refLength);
    int base;
    if (mRef == refLength - 1) {
        out.refUnits = (refLength - 1 + extension(refLength)) / u - (refLength - 1) / u;
        base = (refLength - 1) / u;
    } else {
        out.refUnits = 0;
        base = mRef / u;
    }
    const int mAlt = tail(alt, altLength);
    out.altUnits = (mAlt == altLength - 1 ? (altLength - 1 + extension(altLength)) / u : mAlt / u) - base;
    return out.refUnits != 0 && out.altUnits != 0;
}

EventDistances eventDistances(const std::vector<int>& positions) {
    EventDistances d;
    d.count = int(positions.size());
    for (size_t j = 1; j < positions.size(); ++j) {
        // Distances are taken from the first position alone: 10, 12 and 17 give 2 and 7. That
        // position has to be the smallest, as a negative minimum means unset.
        const int distance = positions[j] - positions[0];
        if (d.minDistance < 0 || distance < d.minDistance) d.minDistance = distance;
        if (distance > d.maxDistance) d.maxDistance = distance;
    }
    return d;
}

void addRegionFilters(std::set<std::string>& names, int normalAltCount, const EventDistances& distances) {
    const int n = distances.count;
    // alt_allele_in_normal must already be in names to suppress the two filters below;
    // clustered_events is judged without regard to it.
    if (!names.count("alt_allele_in_normal") && n >= 2) {
        if (normalAltCount >= 1)
            names.insert("multi_event_alt_allele_in_normal");
        else if (n >= 3)
            names.insert("homologous_mapping_event");
    }
    if (n >= 2 && distances.maxDistance > 2) names.insert("clustered_events");
}
