#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The per-site arithmetic of the tumor/normal haplotype caller that needs
// no engine: informative reads, the mate rule, allele fractions and
// genotype likelihoods, the downsampling target and generator, tandem
// repeats, and the region-wide event counts. Likelihood rows are log10,
// allele 0 the reference.

// A read is informative when its best allele beats its second by more than
// this.
inline constexpr double INFORMATIVE_MARGIN = 0.2;

// The best and second-best of count values: of values within 1e-6 the
// earliest stays best; both -1 when count < 1 (second -1 when count is 1).
void bestTwoAlleles(const double* values, int count, int* best, int* second);

// The best allele of an informative row, else -1.
int informativeAllele(const double* values, int count);

// Of counts (at least two alleles) summing to total: the smaller of total -
// largest and total - 2 x second largest. 0 for a homozygous or a clean
// heterozygous pattern.
int countPatternScore(std::vector<int> counts, int total);

// The counts to keep when toRemove reads of total must go: of the unchanged
// counts and every removal of toRemove from one allele or half of it from
// each of two, in the order of alleleOrder (pairs x, y over it), the first
// with the lowest pattern score.
std::vector<int> downsampleTarget(const std::vector<int>& counts, int total, int toRemove,
                                  const std::vector<int>& alleleOrder);

// One allele's deterministic removal in clip order: remove reads of an
// allele holding count informative reads. next() says whether the next of
// them goes. The generator's arithmetic is 32-bit two's complement,
// computed in unsigned 32 bits (signed overflow would be undefined) and
// read back as signed.
class DownsampleDraw {
public:
    DownsampleDraw(int32_t count, int32_t remove);
    bool next();

private:
    int32_t remaining_, remove_, state_;
};

// The allele a read votes for between the reference and allele: 0 or
// allele, -1 when their likelihoods lie less than 0.1 apart. The tumor's
// allele fractions and the normal's read counts take the same votes.
int alleleVote(const double* row, int allele);

// The mate rule of two overlapping clips' allele rows: which of the two
// keep their vote. rowLater is the later clip's (r), rowEarlier its mate's
// (m); tumor says whose rule applies.
void overlapRule(const double* rowLater, const double* rowEarlier, int alleles, bool tumor, bool& keepLater,
                 bool& keepEarlier);

// Tumor allele fractions f (one per alternate) and genotype likelihoods tg
// (one per allele) over the rows of the voting tumor clips.
void tumorScores(const std::vector<const double*>& rows, int alleles, std::vector<double>& f,
                 std::vector<double>& tg);
// Normal genotype likelihoods ng (one per allele) over the rows of the
// voting normal clips.
void normalScores(const std::vector<const double*>& rows, int alleles, std::vector<double>& ng);

// The smallest period p <= n / 2 dividing n with bases[i] = bases[i + p];
// n when there is none.
int repeatPeriod(const char* bases, int n);

// The tandem repeat of an indel: ref and alt in the site frame (sharing
// their first base), context the reference after the site's first base.
// False when either unit count is 0 (no RU, STR nor RPA).
struct TandemRepeat {
    std::string unit;
    int refUnits = 0, altUnits = 0;
};
bool tandemRepeat(const char* ref, int refLength, const char* alt, int altLength, const char* context,
                  int contextLength, TandemRepeat& out);

// The region-wide values of n records at positions (site order): ECNT n,
// MIN_ED and MAX_ED the smallest and largest distance from the first (-1
// for none, written ".").
struct EventDistances {
    int count = 0, minDistance = -1, maxDistance = -1;
};
EventDistances eventDistances(const std::vector<int>& positions);
// The filters a record gets from its region's records, beside its own
// names: several events with alternate reads in the normal, or many
// without; events more than two bases apart.
void addRegionFilters(std::set<std::string>& names, int normalAltCount, const EventDistances& distances);
