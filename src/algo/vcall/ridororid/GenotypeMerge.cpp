// Joint genotyping carries every input's sample values over onto the site's
// merged alleles, and merges the inputs' FORMAT and INFO values into the
// joint record. Inputs are untrusted text: a sample whose values do not fit
// its record's alleles is left ungenotyped rather than read out of range.
#include "algo/vcall/ridororid/GenotypeMerge.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VariantContext.h"

namespace {
// The values are stored in GenotypeScratch::keyKinds, a list of int8_t, one per FORMAT key, so
// that merge_sample can switch on a number for every sample instead of comparing key texts again.
enum KeyKind : int8_t { KEY_EXTRA, KEY_GT, KEY_PL, KEY_AD, KEY_DP, KEY_MIN_DP, KEY_GQ };

// Merged genotypes beyond this many would make the likelihood list of one
// sample larger than any site can be genotyped with.
constexpr uint64_t MAX_GENOTYPES = 10000000;

KeyKind key_kind(std::string_view key) {
    if (key == "GT") return KEY_GT;
    if (key == "PL") return KEY_PL;
    if (key == "AD") return KEY_AD;
    if (key == "DP") return KEY_DP;
    if (key == "MIN_DP") return KEY_MIN_DP;
    // GQ has a kind of its own only so that it is not taken for KEY_EXTRA: merge_sample does
    // nothing with it, so the input's value is dropped instead of being passed on.
    if (key == "GQ") return KEY_GQ;
    return KEY_EXTRA;
}

// C(ploidy + alleles, ploidy), or limit + 1 once it passes limit.
uint64_t genotype_count(uint64_t ploidy, uint64_t alleles, uint64_t limit) {
    unsigned __int128 count = 1;
    for (uint64_t i = 1; i <= alleles; ++i) {
        // After step i the count is C(ploidy + i, i), so multiplying first makes the division
        // exact. Ploidy 2 with 2 alternate alleles runs 1 * 3 / 1 = 3, then 3 * 4 / 2 = 6. The
        // 128-bit product cannot overflow, since count was at most the 64-bit limit before it.
        count = count * (ploidy + i) / i;
        // Stopping here keeps the loop short for absurd ploidies, and limit + 1 can never equal a
        // list size passed as the limit.
        if (count > limit) return limit + 1;
    }
    return uint64_t(count);
}

// strtol's value of an integer text, saturated to int; "." and a text that
// is no number read as 0.
int32_t read_int(std::string_view text) {
    if (text.empty() || text == ".") return 0;
    const char* at = text.data();
    const char* end = at + text.size();
    bool negative = false;
    if (*at == '+' || *at == '-') negative = *at++ == '-';
    int64_t value = 0;
    // Capping at 2^32 after every digit keeps the next value * 10 far inside int64_t however long
    // the text is, while still lying outside int on either side, so the clamp below saturates:
    // "2147483648" gives 2147483647. Reading stops at the first character that is no digit, so
    // "12x" gives 12.
    for (; at < end && *at >= '0' && *at <= '9'; ++at)
        value = std::min<int64_t>(value * 10 + (*at - '0'), INT64_C(1) << 32);
    if (negative) value = -value;
    return int32_t(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// Stricter than read_int, which takes whatever digits lead the text: here an optional sign and
// then nothing but digits, at least one of them. An empty text, ".", "+" and "1.5" all fail.
bool is_number(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Unlike is_number this refuses a sign, and it accepts an empty text; gatherInfo has dropped empty
// values before it asks.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The value of field f of a sample column, or an empty view past its last.
struct SampleValues {
    // Views into the record's own text, so they are good only as long as that text is. The list
    // keeps its capacity from one column to the next.
    std::vector<std::string_view> values;

    void split(std::string_view column) {
        values.clear();
        size_t at = 0;
        while (true) {
            const size_t colon = column.find(':', at);
            // There is always at least one value: an empty column yields one empty view, and a
            // trailing colon yields an empty last one.
            values.push_back(column.substr(at, colon == std::string_view::npos ? colon : colon - at));
            if (colon == std::string_view::npos) return;
            at = colon + 1;
        }
    }
};

void read_format_keys(const char* format, GenotypeScratch& scratch) {
    scratch.keys.clear();
    scratch.keyKinds.clear();
    const std::string_view text(format);
    // Without any key merge_sample finds no GT, so every sample present in the record counts as
    // unusable.
    if (text.empty()) return;
    size_t at = 0;
    while (true) {
        const size_t colon = text.find(':', at);
        const std::string_view key = text.substr(at, colon == std::string_view::npos ? colon : colon - at);
        // The key is a view into the record's FORMAT column and must not be used once that text is
        // gone. keys and keyKinds grow together, so one index serves both.
        scratch.keys.push_back(key);
        scratch.keyKinds.push_back(key_kind(key));
        if (colon == std::string_view::npos) return;
        at = colon + 1;
    }
}

// Entries 1.. of the map: the input's NON_REF allele, or REF without one,
// then the input's own number of every merged allele it carries; "*" takes
// the first allele standing for a spanning deletion.
void fill_allele_map(const JointEvent& event, std::vector<int32_t>& alleleMap, GenotypeScratch& scratch) {
    int32_t nonRef = 0;
    for (size_t i = 0; i < event.alts.size(); ++i) {
        if (event.alts[i].mergedNumber == 0 && event.alts[i].length != 0) {
            nonRef = int32_t(i + 1);
            break;
        }
    }
    // The default goes in first and the alleles the input does carry overwrite it. With alts
    // {merged 2, NON_REF} and a map of 4 entries, nonRef is 2 and the map ends as 0, 2, 1, 2:
    // merged alleles 1 and 3 borrow the NON_REF values.
    std::fill(alleleMap.begin(), alleleMap.end(), nonRef);
    alleleMap[0] = 0;
    scratch.spanning.clear();
    for (size_t i = 0; i < event.alts.size(); ++i) {
        const Allele& alt = event.alts[i];
        if (alt.length == 0) continue;
        const int32_t number = int32_t(i + 1);
        if (alt.mergedNumber > 0 && size_t(alt.mergedNumber) < alleleMap.size()) {
            alleleMap[size_t(alt.mergedNumber)] = number;
        } else if (alt.mergedNumber < 0) {
            // Only when the merged list ends with "*" does the last entry belong to it; otherwise
            // back() is an ordinary allele and must stay as it is. The later candidates are just
            // collected, for choose_spanning_allele to weigh per sample.
            if (scratch.spanning.empty() && scratch.starLast) alleleMap.back() = number;
            scratch.spanning.push_back(number);
        }
    }
}

// Of several alleles standing for "*", the one whose homozygous genotype is
// the most likely; the earliest on a tie.
void choose_spanning_allele(const std::vector<int32_t>& pl, int32_t ploidy, GenotypeScratch& scratch,
                            std::vector<int32_t>& alleleMap) {
    if (scratch.spanning.size() < 2 || !scratch.starLast) return;
    int32_t best = scratch.spanning[0];
    int32_t bestValue = INT_MAX;
    for (int32_t allele : scratch.spanning) {
        // In VCF order the homozygous genotype of allele a is the last one formed from alleles 0
        // to a, hence the count minus one: for ploidy 2 and allele 2 that is 6 - 1 = 5, genotype
        // 2/2. A count past the list comes back as size + 1, giving an index the next test
        // refuses.
        const uint64_t at = genotype_count(uint64_t(ploidy), uint64_t(allele), pl.size()) - 1;
        if (at < pl.size() && pl[at] < bestValue) {
            bestValue = pl[at];
            best = allele;
        }
    }
    // The map is shared by all samples of the record. Each choice starts afresh from the first
    // candidate and always writes the entry, so an earlier sample's choice does not leak into this
    // one.
    alleleMap.back() = best;
}

// The sample's likelihoods over the merged genotypes, in VCF order; false
// when there would be too many of them.
bool append_likelihoods(const std::vector<int32_t>& pl, int32_t ploidy, const std::vector<int32_t>& alleleMap,
                        GenotypeScratch& scratch, std::vector<double>& out) {
    const size_t n = alleleMap.size();
    if (ploidy == 2) {
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j <= i; ++j) {
                const int64_t a = alleleMap[i], b = alleleMap[j];
                // The map need not keep the alleles' order, so the pair is sorted before it is
                // turned into an index. With the map 0, 2, 1, 2 merged genotype 1/2 becomes input
                // alleles 1 and 2, index 1 + 2 * 3 / 2 = 4. merge_sample has checked the PL count,
                // so the index is in range.
                const int64_t low = std::min(a, b), high = std::max(a, b);
                // PL is -10 times the base 10 logarithm of the likelihood, so -0.1 turns it back:
                // 30 becomes -3.
                out.push_back(-0.1 * pl[size_t(low + high * (high + 1) / 2)]);
            }
        }
        return true;
    }
    if (genotype_count(uint64_t(ploidy), n - 1, MAX_GENOTYPES) > MAX_GENOTYPES) return false;
    std::vector<int32_t>& merged = scratch.mergedCounts;
    merged.assign(n, 0);
    // All copies on REF is the first genotype in VCF order; next_genotype steps on from there.
    merged[0] = ploidy;
    GenotypeIndex& input = scratch.input;
    std::vector<int32_t>& copies = scratch.inputCounts;
    const size_t inputAlleles = size_t(*std::max_element(alleleMap.begin(), alleleMap.end())) + 1;
    do {
        // set() below covers only the alleles up to inputAlleles, so counts left by a sample or
        // record with more alleles have to be wiped first.
        std::fill(input.counts.begin(), input.counts.end(), 0);
        copies.assign(inputAlleles, 0);
        // Several merged alleles may stand on the same input allele, so their copies add up rather
        // than replace each other.
        for (size_t k = 0; k < n; ++k) copies[size_t(alleleMap[k])] += merged[k];
        for (size_t a = 0; a < copies.size(); ++a) input.set(a, copies[a]);
        input.recalc();
        // Values appended before this point are left in out; mergeGenotypes clears them when the
        // sample fails.
        if (input.index < 0 || size_t(input.index) >= pl.size()) return false;
        out.push_back(-0.1 * pl[size_t(input.index)]);
    } while (next_genotype(merged.data(), int(n)));
    return true;
}

// One sample column of the input; false when its values cannot be used.
bool merge_sample(const JointEvent& event, std::string_view column, std::vector<int32_t>& alleleMap,
                  GenotypeScratch& scratch, GenotypeLikelihoods& likelihoods, GenotypeAttr& attribute) {
    static thread_local SampleValues sample;
    sample.split(column);
    // A column may leave out trailing fields, and values beyond the last key have no meaning, so
    // only the common part is read.
    const size_t fields = std::min(sample.values.size(), scratch.keys.size());
    const uint64_t altCount = event.alts.size();
    int32_t ploidy = -1;
    // The first pass settles the ploidy, the likelihoods and with them the allele "*" stands on.
    // Ploidy -1 means no GT seen so far, and PL cannot be checked without it.
    for (size_t f = 0; f < fields; ++f) {
        const std::string_view value = sample.values[f];
        switch (scratch.keyKinds[f]) {
            case KEY_GT:
                ploidy = 1;
                // Ploidy is the number of separators plus one, whatever the alleles: "0/1" and
                // "./." give 2, "0" and "." give 1.
                for (char c : value) ploidy += c == '/' || c == '|';
                likelihoods.ploidy = ploidy;
                break;
            case KEY_PL: {
                if (ploidy < 0) return false;
                std::vector<int32_t>& pl = scratch.values;
                if (parseIntList(value.data(), value.size(), pl)) return false;
                // Phred-scaled likelihoods are never negative; read as such
                // they would favour every genotype at once.
                if (std::any_of(pl.begin(), pl.end(), [](int32_t v) { return v < 0; })) return false;
                // This equality is what the indexing in append_likelihoods rests on. A diploid
                // sample with two alternate alleles must have exactly 6 values.
                if (genotype_count(uint64_t(ploidy), altCount, pl.size()) != pl.size()) return false;
                choose_spanning_allele(pl, ploidy, scratch, alleleMap);
                if (!append_likelihoods(pl, ploidy, alleleMap, scratch, likelihoods.likelihoods)) return false;
                break;
            }
            case KEY_DP: attribute.depth = read_int(value); break;
            default: break;
        }
    }
    if (ploidy < 0) return false;
    // AD and MIN_DP wait for a second pass because field order is not fixed:
    // choose_spanning_allele may change the map while PL is read, and MIN_DP has to win over DP
    // even when it comes first.
    for (size_t f = 0; f < fields; ++f) {
        const std::string_view value = sample.values[f];
        const int8_t kind = scratch.keyKinds[f];
        if (kind == KEY_AD) {
            std::vector<int32_t>& ad = scratch.depths;
            if (value == ".") {
                ad.assign(altCount + 1, 0);
            } else {
                // Unread items do not matter here, unlike for PL: a "." among the depths counts as
                // 0, and only a wrong number of items rejects the sample.
                parseIntList(value.data(), value.size(), ad);
                if (ad.size() != altCount + 1) return false;
            }
            attribute.alleleDepths.clear();
            // The depths follow the same map as the likelihoods. AD 10,5,1 under the map 0, 2, 1,
            // 2 becomes 10,1,5,1, so one input depth can appear for several merged alleles.
            for (int32_t allele : alleleMap) attribute.alleleDepths.push_back(ad[size_t(allele)]);
        } else if (kind == KEY_MIN_DP && value != ".") {
            attribute.depth = read_int(value);
        }
        if ((kind == KEY_EXTRA || kind == KEY_MIN_DP) && value != ".")
            attribute.extraFields.emplace_back(std::string(scratch.keys[f]), std::string(value));
    }
    return true;
}
}  // namespace

// An empty text or a trailing comma still yields an item, read as 0 and counted as unread.
// "10,.,3" gives 10, 0, 3 and returns 1.
int parseIntList(const char* text, size_t length, std::vector<int32_t>& list) {
    list.clear();
    int unread = 0;
    const char* end = text + length;
    const char* item = text;
    while (true) {
        const char* comma = static_cast<const char*>(memchr(item, ',', size_t(end - item)));
        const std::string_view value(item, size_t((comma ? comma : end) - item));
        if (!is_number(value)) ++unread;
        list.push_back(read_int(value));
        if (!comma) return unread;
        item = comma + 1;
    }
}

int mergeGenotypes(const JointEvent& event, const std::vector<int>& sampleMap, std::vector<int32_t>& alleleMap,
                   GenotypeScratch& scratch, std::vector<GenotypeLikelihoods>& likelihoods,
                   std::vector<GenotypeAttr>& attributes) {
    scratch.columnsDiffer = false;
    if (alleleMap.empty()) return 0;
    read_format_keys(event.record->column(VCFRecord::FORMAT), scratch);
    // Keys and map depend only on the record, so both are set up once before the walk over its
    // columns.
    fill_allele_map(event, alleleMap, scratch);
    int unusable = 0;
    const char* column = event.record->column(VCFRecord::FIRST_SAMPLE);
    bool present = *column != '\0';
    for (size_t c = 0; c < sampleMap.size(); ++c) {
        // The map still has a sample but the columns have run out. The walk goes on all the same,
        // so that the remaining samples are emptied.
        scratch.columnsDiffer |= !present;
        const char* tab = present ? strchr(column, '\t') : nullptr;
        const size_t length = present ? (tab ? size_t(tab - column) : strlen(column)) : 0;
        const int s = sampleMap[c];
        // A column whose map entry is negative is stepped over without being read.
        if (s >= 0 && size_t(s) < likelihoods.size()) {
            GenotypeLikelihoods& sample = likelihoods[size_t(s)];
            GenotypeAttr& attribute = attributes[size_t(s)];
            // Cleared even when the column is absent, or the sample would keep its values from an
            // earlier site.
            sample.likelihoods.clear();
            attribute.reset();
            if (present && !merge_sample(event, std::string_view(column, length), alleleMap, scratch, sample,
                                         attribute)) {
                // merge_sample can fail halfway, with some likelihoods and fields already stored.
                // An empty likelihood list is the mark of a sample not genotyped here, so nothing
                // partial may remain.
                sample.likelihoods.clear();
                attribute.reset();
                ++unusable;
            }
        }
        if (present) {
            present = tab != nullptr;
            if (tab) column = tab + 1;
        }
    }
    // A column left over: the record has more samples than its header.
    scratch.columnsDiffer |= present && !sampleMap.empty();
    return unusable;
}

int32_t addSampleAttributes(VariantContext& record, const std::vector<std::string>& sampleNames,
                            const std::vector<int>& sampleMap, const std::vector<Allele>& mergedAlts,
                            std::vector<GenotypeLikelihoods>& likelihoods, std::vector<GenotypeAttr>& attributes) {
    int32_t depthSum = 0;
    const size_t alleleCount = mergedAlts.size() + 1;
    for (int s : sampleMap) {
        // Relies on mergeGenotypes having run with the same sampleMap: an empty likelihood list
        // means there is nothing to report or to add to the depth sum.
        if (s < 0 || size_t(s) >= likelihoods.size() || likelihoods[size_t(s)].likelihoods.empty()) continue;
        GenotypeAttr& attribute = attributes[size_t(s)];
        const char* name = sampleNames[size_t(s)].c_str();
        if (attribute.alleleDepths.size() != alleleCount) {
            // With depth 12 and two merged alleles AD becomes 12,0,0.
            attribute.alleleDepths.assign(alleleCount, 0);
            attribute.alleleDepths[0] = attribute.depth;
        }
        for (size_t k = 0; k < alleleCount; ++k)
            if (k == 0 || mergedAlts[k - 1].length != 0) record.addFormatInt(name, "AD", attribute.alleleDepths[k]);
        record.addFormatInt(name, "DP", attribute.depth);
        for (const auto& [key, value] : attribute.extraFields) record.addFormat(name, key.c_str(), "%s", value.c_str());
        depthSum += attribute.depth;
    }
    return depthSum;
}

void gatherInfo(VariantAttr& info, const char* infoText, bool startsAtSite, int32_t depthSum) {
    static const std::string_view skipped[] = {"AC", "AF", "AN", "MLEAC", "MLEAF", "END", "DB", "ExcessHet"};
    bool gaveDepth = false;
    const std::string_view text(infoText);
    // The bound is inclusive so that the walk ends by at passing text.size(): the last entry ends
    // at text.size() and sets at one beyond it. An empty text is one empty entry, dropped below
    // for want of "=".
    for (size_t at = 0; at <= text.size();) {
        const size_t semicolon = std::min(text.find(';', at), text.size());
        const std::string_view entry = text.substr(at, semicolon - at);
        at = semicolon + 1;
        const size_t equals = entry.find('=');
        const std::string_view key = entry.substr(0, equals);
        if (startsAtSite ? std::find(std::begin(skipped), std::end(skipped), key) != std::end(skipped)
                         : key != "DP")
            continue;
        if (equals == std::string_view::npos || equals + 1 == entry.size()) continue;
        const std::string_view value = entry.substr(equals + 1);
        // strtod must stop exactly at the entry's end: a list or a text is
        // no value. The entry is copied since the INFO column goes on.
        char number[64];
        // At most 63 characters fit beside the terminating NUL.
        if (value.size() >= sizeof number) continue;
        memcpy(number, value.data(), value.size());
        number[value.size()] = '\0';
        char* stop = nullptr;
        const double parsed = strtod(number, &stop);
        // NaN would break the median's sort; an infinity is no measure.
        if (stop != number + value.size() || !std::isfinite(parsed)) continue;
        const bool integer = all_digits(value);
        // Depths add up as integers; a fractional one is no depth.
        if (key == "DP" && !integer) continue;
        auto found = info.find(key);
        if (found == info.end())
            found = info.emplace(std::string(key), std::make_pair(true, std::vector<double>())).first;
        // annotateAttributes empties the lists but leaves the flag as it was, so the first value
        // of a new site has to set it back to true before it is combined with this value's own
        // form. One "2.5" among integers makes the key a float for the site.
        if (found->second.second.empty()) found->second.first = true;
        found->second.first = found->second.first && integer;
        found->second.second.push_back(parsed);
        gaveDepth = gaveDepth || key == "DP";
    }
    // A depth the record states itself wins; otherwise the sum passed in is added, even when it is
    // 0.
    if (gaveDepth) return;
    auto found = info.find(std::string_view("DP"));
    if (found == info.end()) found = info.emplace("DP", std::make_pair(true, std::vector<double>())).first;
    if (found->second.second.empty()) found->second.first = true;
    found->second.second.push_back(double(depthSum));
}

// To be called once a site's inputs have all gone through gatherInfo, since it uses up the lists.
void annotateAttributes(VariantContext& record, VariantAttr& info) {
    for (auto& [key, entry] : info) {
        std::vector<double>& values = entry.second;
        // The key was seen at an earlier site but has no value at this one, so nothing is written
        // for it.
        if (values.empty()) continue;
        if (key == "DP" || key == "RAW_MQ") {
            double sum = 0;
            for (double value : values) sum += value;
            if (key == "DP")
                record.addInfoInt(key.c_str(), int(std::clamp(sum, double(INT_MIN), double(INT_MAX))));
            else
                record.addInfoFloat(key.c_str(), sum);
        } else {
            // For an even count this takes the upper of the two middle values: 1, 3, 5, 9 gives
            // index 2, which is 5. No averaging is done, so integers stay integers.
            std::sort(values.begin(), values.end());
            const double median = values[values.size() / 2];
            if (entry.first)
                record.addInfoInt(key.c_str(), int(std::clamp(median, double(INT_MIN), double(INT_MAX))));
            else
                record.addInfoFloat(key.c_str(), median);
        }
        // Without this the next site would count these values again.
        values.clear();
    }
}
