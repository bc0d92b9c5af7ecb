/*
 * Parses and checks the key=value options of CRAM inputs and outputs. Parsing splits the text into
 * a map, rejects unknown keys, fills in bare ones and tests each value against a table of ranges;
 * a map built elsewhere can go through the same value checks on its own. Both paths end with the
 * test for options that exclude each other. Turning a value into a number is a separate step
 * without checks, so it belongs after them.
 */
#include "readdata/cram/CramOptions.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>

#include "base/StringSplit.h"

namespace {
// The set drops the duplicate of "verbose", which both key lists hold, and gives the sorted order
// in which the keys are printed.
std::set<std::string> all_keys() {
    std::set<std::string> keys(CRAM_WRITE_OPTION_KEYS.begin(), CRAM_WRITE_OPTION_KEYS.end());
    keys.insert(CRAM_READ_OPTION_KEYS.begin(), CRAM_READ_OPTION_KEYS.end());
    return keys;
}

// The numbers a key takes. The handles pass them to the codec as int32;
// bases_per_container is the writer's own count of bases.
struct NumberRange {
    const char* key;
    int64_t least;
    int64_t most;
};
// A key without a row here, such as "prefix" or "version", takes any text, so a new numeric key
// needs its row. A range of exactly 0 to 1 also selects the shorter message for switches.
constexpr NumberRange NUMBER_RANGES[] = {
    {"verbose", 0, INT32_MAX},
    {"reads_per_slice", 1, CRAM_MOST_READS_PER_SLICE},
    {"slices_per_container", 1, INT32_MAX},
    {"bases_per_container", 1, INT64_MAX},
    {"embed_ref", 0, 1},
    {"no_ref", 0, 1},
    {"use_bzip2", 0, 1},
    {"use_rans", 0, 1},
    {"use_lzma", 0, 1},
    {"multi_ref_per_slice", 0, 1},
    // The levels of the block compressors; the codec takes others as one of these.
    {"compression_level", 0, 9},
    {"decode_md", 0, 1},
    {"ignore_md5", 0, 1},
    {"slice_bam_cache_max", 0, INT32_MAX},
    {"ignore_crc32", 0, 1},
};

const NumberRange* number_range(const std::string& key) {
    for (const NumberRange& range : NUMBER_RANGES)
        if (key == range.key) return &range;
    return nullptr;
}

// The number that the whole of text writes in base 10, with an optional
// sign; false for anything else, and for one beyond int64.
bool whole_number(const std::string& text, int64_t& value) {
    // Index of the first digit: 1 for "+5", 0 for "5". Empty text and a lone sign both leave it
    // equal to the size and are refused below.
    size_t digits = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    if (digits == text.size()) return false;
    // strtoll alone would skip leading blanks and stop quietly at the first stray character, so "
    // 5" and "5x" have to be refused here.
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long long number = strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    value = number;
    return true;
}

constexpr const char* WRITTEN_VERSIONS[] = {"2.0", "2.1", "3.0"};

// A missing key counts as off. The value must have passed cram_option_problem before, as both
// callers of check_combination ensure.
bool switched_on(const std::map<std::string, std::string>& options, const char* key) {
    auto found = options.find(key);
    return found != options.end() && cram_option_number(found->second) != 0;
}

// Values right each alone that the codec cannot take together: it crashes
// when asked to embed the reference it is told not to use.
bool check_combination(const std::map<std::string, std::string>& options) {
    if (!switched_on(options, "embed_ref") || !switched_on(options, "no_ref")) return true;
    fprintf(stderr, "cram options embed_ref=1 and no_ref=1 exclude each other\n");
    return false;
}
}  // namespace

bool parse_cram_options(const std::string& text, std::map<std::string, std::string>& out) {
    split_key_values(text.c_str(), ",", "=", out);
    const std::set<std::string> known = all_keys();
    // Runs over the whole map, so entries that out held before the call are checked too. The
    // reference lets a bare key's value be filled in place.
    for (auto& [key, value] : out) {
        if (!known.count(key)) {
            fprintf(stderr, "Unknown cram option key %s\n", key.c_str());
            return false;
        }
        // Has to come before the bare-key rule, which would otherwise turn a missing version into
        // "1".
        if (value.empty() && key == "version") {
            fprintf(stderr, "cram option version needs a value: %s\n", cram_written_versions());
            return false;
        }
        // A bare key switches its option on.
        if (value.empty()) value.assign(1, '1');
        const std::string problem = cram_option_problem(key, value);
        if (!problem.empty()) {
            fprintf(stderr, "cram option %s=%s: %s\n", key.c_str(), value.c_str(), problem.c_str());
            return false;
        }
    }
    return check_combination(out);
}

void print_cram_options() {
    fprintf(stderr, "supported cram options as key/value pairs, separated by \",\":\n");
    for (const std::string& key : all_keys()) fprintf(stderr, "\t%s\n", key.c_str());
}

std::string cram_option_problem(const std::string& key, const std::string& value) {
    const NumberRange* range = number_range(key);
    if (!range) return {};
    int64_t number = 0;
    // For reads_per_slice, "0" parses but lies below 1, so it falls through to "not a whole number
    // from 1 to 10000000".
    if (whole_number(value, number) && number >= range->least && number <= range->most) return {};
    if (range->least == 0 && range->most == 1) return "not 0 or 1";
    return "not a whole number from " + std::to_string(range->least) + " to " + std::to_string(range->most);
}

int64_t cram_option_number(const std::string& value) { return strtoll(value.c_str(), nullptr, 10); }

// Keys are not checked here: an unknown one has no range and passes. An empty value of a numeric
// key is refused, not read as "1".
bool check_cram_option_values(const std::map<std::string, std::string>& options) {
    for (const auto& [key, value] : options) {
        const std::string problem = cram_option_problem(key, value);
        if (problem.empty()) continue;
        fprintf(stderr, "cram option %s=%s: %s\n", key.c_str(), value.c_str(), problem.c_str());
        return false;
    }
    return check_combination(options);
}

bool cram_version_written(const std::string& version) {
    for (const char* written : WRITTEN_VERSIONS)
        if (version == written) return true;
    return false;
}

const char* cram_written_versions() {
    // Built once and kept for the rest of the process, so the returned pointer stays valid for
    // callers.
    static const std::string text = [] {
        std::string list;
        const size_t count = std::size(WRITTEN_VERSIONS);
        // With three versions, i = 0 gets no separator, i = 1 gets a comma since 2 < 3, and i = 2
        // gets " or ".
        for (size_t i = 0; i < count; ++i)
            list += std::string(i == 0 ? "" : i + 1 < count ? ", " : " or ") + WRITTEN_VERSIONS[i];
        return list;
    }();
    return text.c_str();
}
