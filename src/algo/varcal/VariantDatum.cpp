#include "algo/varcal/VariantDatum.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/OptionNumbers.h"
#include "base/StringSplit.h"
#include "readdata/vcf/VCFRecord.h"

namespace {
// A run of base letters (IUPAC codes included, any case): an allele that
// changes the sequence in a way the annotations describe.
bool isBaseRun(std::string_view allele) {
    for (char c : allele)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// The kinds one ALT allele adds to a record's mask.
int alleleKind(std::string_view ref, std::string_view allele) {
    if (allele.empty() || allele == ref || !isBaseRun(allele)) return 0;
    if (allele.size() != ref.size()) return VAR_INDEL;
    return ref.size() == 1 ? VAR_SNP : VAR_MNP;
}
}  // namespace

// FILTER cut at ";": PASS in any case, "." and empty pieces let a record
// through, and so do the ignored names; any other name stops it.
bool passesFilters(std::string_view filter, const FilterSet& ignoredFilters) {
    while (true) {
        const size_t semicolon = filter.find(';');
        const std::string_view name = filter.substr(0, semicolon);
        if (!name.empty() && name != "." && !(name.size() == 4 && strncasecmp(name.data(), "PASS", 4) == 0) &&
            ignoredFilters.find(name) == ignoredFilters.end())
            return false;
        if (semicolon == std::string_view::npos) return true;
        filter.remove_prefix(semicolon + 1);
    }
}

namespace {
// One value per name from the INFO items ("KEY=VALUE" or a flag "KEY",
// cut at ";"): the last item of the key decides; an absent key, a flag and
// an empty value are missing (NaN); other values are read as strtod reads
// them, so "." is 0. A value that reads as infinite ("inf", "1e400") is
// missing too, as "nan" is: the normalisation and the models have no
// place for it, and one such value would make the whole run's scores NaN.
void readInfoValues(const char* info, const std::vector<std::string>& names, std::vector<double>& values) {
    const size_t n = names.size();
    // Room for a few annotations without touching the heap per record.
    constexpr size_t LOCAL = 16;
    const char* localFound[LOCAL];
    std::vector<const char*> heapFound;
    const char** found = localFound;
    if (n > LOCAL) {
        heapFound.resize(n);
        found = heapFound.data();
    }
    for (size_t j = 0; j < n; ++j) found[j] = nullptr;

    for (const char* item = info;;) {
        const char* end = strchr(item, ';');
        if (!end) end = item + strlen(item);
        const char* equals = static_cast<const char*>(memchr(item, '=', size_t(end - item)));
        const std::string_view key(item, size_t((equals ? equals : end) - item));
        // An item without "=" or with nothing after it has an empty value.
        const char* value = equals && equals + 1 < end ? equals + 1 : nullptr;
        for (size_t j = 0; j < n; ++j)
            if (key == names[j]) found[j] = value ? value : "";
        if (*end == '\0') break;
        item = end + 1;
    }
    values.resize(n);
    constexpr double MISSING = std::numeric_limits<double>::quiet_NaN();
    for (size_t j = 0; j < n; ++j) {
        const double value = found[j] && *found[j] ? strtod(found[j], nullptr) : MISSING;
        values[j] = std::isfinite(value) ? value : MISSING;
    }
}
}  // namespace

int classifyAlleles(std::string_view ref, std::string_view alt, uint16_t* altCount) {
    int mask = 0;
    size_t pieces = 0;
    while (true) {
        const size_t comma = alt.find(',');
        mask |= alleleKind(ref, alt.substr(0, comma));
        ++pieces;
        if (comma == std::string_view::npos) break;
        alt.remove_prefix(comma + 1);
    }
    if (altCount) *altCount = uint16_t(std::min<size_t>(pieces, std::numeric_limits<uint16_t>::max()));
    return mask;
}

bool parseVariantDatum(const VCFRecord& record, VariantDatum& point, const std::vector<std::string>& names,
                       int32_t contig, const FilterSet& ignoredFilters) {
    const char* ref = record.column(VCFRecord::REF);
    point.pos = uint32_t(record.pos);
    point.refLen = uint32_t(strlen(ref));
    point.contig = contig;
    point.snp = point.typeMask == VAR_SNP && point.altCount == 1;
    if (point.snp) {
        // A<->G and C<->T in the same letter case.
        const int distance = std::abs(record.column(VCFRecord::ALT)[0] - ref[0]);
        point.ti = distance == 6 || distance == 17;
    }
    point.qual = strtod(record.column(VCFRecord::QUAL), nullptr);
    if (!passesFilters(record.column(VCFRecord::FILTER), ignoredFilters)) return false;
    readInfoValues(record.column(VCFRecord::INFO), names, point.annotations);
    return true;
}

double phredToLog10Odds(double phred) {
    const double p = 1.0 - std::pow(10.0, -phred / 10.0);
    return std::log10(p) - std::log10(1.0 - p);
}

int32_t parseVarType(const std::string& algorithm, const char* text) {
    static const struct {
        const char* name;
        int32_t type;
    } kinds[] = {{"SNP", VAR_SNP}, {"INDEL", VAR_INDEL}, {"BOTH", VAR_SNP | VAR_INDEL}};
    for (const auto& kind : kinds)
        if (strcasecmp(text, kind.name) == 0) return kind.type;
    return option_int(algorithm, "var_type", text, VAR_SNP, VAR_SNP | VAR_INDEL);
}

void addFilterNames(const char* list, FilterSet& filters) {
    std::vector<std::string> names;
    split_string(list, ",", names);
    for (std::string& filterName : names)
        if (filterName != ".") filters.insert(std::move(filterName));
}
