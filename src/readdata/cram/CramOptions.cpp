#include "readdata/cram/CramOptions.h"

#include <cstdio>
#include <set>

#include "base/StringSplit.h"

namespace {
std::set<std::string> all_keys() {
    std::set<std::string> keys(CRAM_WRITE_OPTION_KEYS.begin(), CRAM_WRITE_OPTION_KEYS.end());
    keys.insert(CRAM_READ_OPTION_KEYS.begin(), CRAM_READ_OPTION_KEYS.end());
    return keys;
}
}  // namespace

bool parse_cram_options(const std::string& text, std::map<std::string, std::string>& out) {
    split_key_values(text.c_str(), ",", "=", out);
    const std::set<std::string> known = all_keys();
    for (auto& [key, value] : out) {
        if (!known.count(key)) {
            fprintf(stderr, "Unknown cram option key %s\n", key.c_str());
            return false;
        }
        // A bare key switches its option on.
        if (value.empty()) value.assign(1, '1');
    }
    return true;
}

void print_cram_options() {
    fprintf(stderr, "supported cram options as key/value pairs, separated by \",\":\n");
    for (const std::string& key : all_keys()) fprintf(stderr, "\t%s\n", key.c_str());
}
