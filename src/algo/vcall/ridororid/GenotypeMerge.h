#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/vcall/AlleleCount.h"
#include "readdata/genome/Allele.h"

struct VCFRecord;
class VariantContext;

// One input's record at a joint site. In alts the third field of every
// allele is its merge index: 0 for "<NON_REF>", -1 for an allele that only
// stands for a deletion spanning the site ("*"), k for the k-th merged
// allele. An allele of length 0 takes no part in the site.
struct JointEvent {
    const VCFRecord* record = nullptr;
    const char* ref = nullptr;
    int refLength = 0;
    bool startsAtSite = false;
    std::vector<Allele> alts;
};

// The FORMAT values of one output sample gathered at a site.
struct GenotypeAttr {
    std::vector<int32_t> alleleDepths;  // REF first, one per merged allele; empty without AD
    int32_t depth = 0;                  // DP, replaced by MIN_DP
    std::vector<std::pair<std::string, std::string>> extraFields;  // passed on unchanged

    void reset() {
        alleleDepths.clear();
        depth = 0;
        extraFields.clear();
    }
};

// Reused lists of mergeGenotypes.
struct GenotypeScratch {
    std::vector<int32_t> values;
    std::vector<int32_t> depths;
    std::vector<int32_t> mergedCounts;
    std::vector<int32_t> inputCounts;
    std::vector<int32_t> spanning;  // input allele numbers standing for "*"
    GenotypeIndex input;
    // Per FORMAT key of the record: what it is.
    std::vector<int8_t> keyKinds;
    std::vector<std::string_view> keys;
    // Set by the caller: whether the merged list ends with "*".
    bool starLast = false;
    // Set by mergeGenotypes: whether the record had another number of
    // sample columns than the input's map has samples.
    bool columnsDiffer = false;
};

// A site's INFO values, per key: whether every value was written as a plain
// unsigned integer, and the values. Keys stay between sites so that their
// lists are reused; an empty list is no value.
using VariantAttr = std::map<std::string, std::pair<bool, std::vector<double>>, std::less<>>;

// Empties list and appends the integer value of each comma-separated item
// of the value [text, text + length); "." reads as 0. Returns the number of
// items that were "." or no integer.
int parseIntList(const char* text, size_t length, std::vector<int32_t>& list);

// Carries one input's samples over onto the merged alleles: the allele map
// (merged allele -> input allele, alleleMap.size() = merged count + 1), the
// likelihoods in merged genotype order and the FORMAT values of every sample
// the input's map gives a column. A sample whose values cannot be carried
// over (a PL count other than C(P + A, P), a "." or negative PL, an AD count
// other than A + 1, no GT or PL before it) keeps an empty likelihood list: it
// is not genotyped here. Returns the number of such samples. A sample
// without a column is not genotyped either, but that is the record's fault,
// not its values': it sets scratch.columnsDiffer instead, as extra columns
// do.
int mergeGenotypes(const JointEvent& event, const std::vector<int>& sampleMap, std::vector<int32_t>& alleleMap,
                   GenotypeScratch& scratch, std::vector<GenotypeLikelihoods>& likelihoods,
                   std::vector<GenotypeAttr>& attributes);

// The FORMAT AD, DP and passed-on values of the input's genotyped samples;
// returns their depth sum. A sample without AD reports its whole depth as
// REF depth; AD has a value for REF and for every merged allele still kept.
int32_t addSampleAttributes(VariantContext& record, const std::vector<std::string>& sampleNames,
                            const std::vector<int>& sampleMap, const std::vector<Allele>& mergedAlts,
                            std::vector<GenotypeLikelihoods>& likelihoods, std::vector<GenotypeAttr>& attributes);

// Gathers the numeric INFO values of one input's record; a record that
// started before the site gives only DP. When the record gives no DP the
// input's depth sum stands for it.
void gatherInfo(VariantAttr& info, const char* infoText, bool startsAtSite, int32_t depthSum);

// Writes every gathered key into the record and empties the lists: DP as
// the integer sum, RAW_MQ as the sum with two decimals, any other key as its
// upper median, an integer when all its values were.
void annotateAttributes(VariantContext& record, VariantAttr& info);
