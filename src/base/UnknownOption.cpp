#include "base/UnknownOption.h"

#include <cstring>

namespace {
// The option of the table that the long name given (without "--" and any
// "=value") stands for, as getopt_long takes it: the whole name, or the
// start of exactly one name. Null for none.
const option* long_option_named(const std::string& given, const option* table) {
    const option* found = nullptr;
    int starts = 0;
    for (const option* entry = table; entry && entry->name; ++entry) {
        if (given == entry->name) return entry;
        if (strncmp(entry->name, given.c_str(), given.size()) == 0) {
            found = entry;
            ++starts;
        }
    }
    return starts == 1 ? found : nullptr;
}

bool short_option_needs_value(int letter, const char* short_options) {
    const char* at = letter > 0 && letter != ':' ? strchr(short_options, letter) : nullptr;
    return at && at[1] == ':';
}
}  // namespace

UnknownOption unknown_option(const std::string& name, int answer, int argc, char** argv, const char* short_options,
                             const option* long_options) {
    const std::string head = name + ": unknown option ";
    // getopt took an option the algorithm does not handle: no value is amiss.
    const bool refused = answer == '?';
    const int letter = refused ? optopt : answer;
    // getopt has moved past the argument it refused unless it stopped inside
    // a cluster of short options ("-xv"), where only the letter tells.
    const char* text = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    const bool long_form = strncmp(text, "--", 2) == 0 && text[2] != '\0';
    if (long_form) {
        const char* equals = strchr(text, '=');
        const std::string given = equals ? std::string(text, size_t(equals - text)) : std::string(text);
        const option* entry = long_option_named(given.substr(2), long_options);
        // A known long option is refused only for its value: optopt holds
        // the option's val then (0 for an unknown name, and in a table of
        // zeros).
        const bool this_option = !entry || letter == 0 || letter == entry->val;
        if (entry && refused && this_option) {
            if (entry->has_arg == required_argument && !equals) return {head + given + " without a value", given};
            if (entry->has_arg == no_argument && equals) return {head + text, given};
        }
        if (this_option) return {head + given, given};
    }
    if (letter > 0 && letter < 256) {
        const std::string given = std::string("-") + char(letter);
        if (refused && short_option_needs_value(letter, short_options))
            return {head + given + " without a value", given};
        return {head + given, given};
    }
    return {head + text, text};
}
