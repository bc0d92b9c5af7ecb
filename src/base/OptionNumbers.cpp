#include "base/OptionNumbers.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {
// strtoll and strtod skip leading blanks and take "0x1f", "inf" and "nan"
// (strtod); none of these is a plain decimal number.
bool starts_plainly(const char* text) {
    const char* digits = (*text == '+' || *text == '-') ? text + 1 : text;
    return (*digits >= '0' && *digits <= '9') || (*digits == '.' && digits[1] >= '0' && digits[1] <= '9');
}

bool has_hex_prefix(const char* text) {
    const char* digits = (*text == '+' || *text == '-') ? text + 1 : text;
    return digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
}

[[noreturn]] void refuse(const std::string& algorithm, const char* option, const char* text) {
    throw std::invalid_argument(algorithm + ": invalid " + option + " " + text);
}
}  // namespace

bool read_whole_int64(const char* text, int64_t& value) {
    if (!text) return false;
    const char* digits = (*text == '+' || *text == '-') ? text + 1 : text;
    if (*digits < '0' || *digits > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno == ERANGE || *end != '\0') return false;
    value = parsed;
    return true;
}

bool read_whole_double(const char* text, double& value) {
    if (!text) return false;
    const char* digits = (*text == '+' || *text == '-') ? text + 1 : text;
    // An infinite confidence ("never call") is a setting users write out.
    if (strcasecmp(digits, "inf") == 0 || strcasecmp(digits, "infinity") == 0) {
        value = *text == '-' ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (!starts_plainly(text) || has_hex_prefix(text)) return false;
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    // Digits that overflow give an infinity the text did not ask for; an
    // underflow to zero or a denormal is still the number meant, near enough.
    if (*end != '\0' || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

int64_t option_int64(const std::string& algorithm, const char* option, const char* text, int64_t low,
                     int64_t high) {
    int64_t value = 0;
    if (!read_whole_int64(text, value) || value < low || value > high) refuse(algorithm, option, text);
    return value;
}

int32_t option_int(const std::string& algorithm, const char* option, const char* text, int32_t low,
                   int32_t high) {
    return int32_t(option_int64(algorithm, option, text, low, high));
}

double option_double(const std::string& algorithm, const char* option, const char* text, double low,
                     double high) {
    double value = 0;
    if (!read_whole_double(text, value) || !(value >= low && value <= high)) refuse(algorithm, option, text);
    return value;
}
