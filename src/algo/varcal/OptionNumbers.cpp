/*
 * Turns option texts into numbers or throws. Both readers screen the characters first, let the C
 * library convert, and accept the value only when the conversion stopped at the text's end.
 */
#include "algo/varcal/OptionNumbers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {
// Text a number reader may start on: no blank (strtol would skip it), and
// nothing strtod reads beyond decimal notation.
bool decimalLooking(const char* text) {
    if (*text == '\0' || isspace(static_cast<unsigned char>(*text))) return false;
    for (const char* c = text; *c; ++c)
        if (!isdigit(static_cast<unsigned char>(*c)) && !strchr("+-.eE", *c)) return false;
    return true;
}
}  // namespace

void refuseOptionValue(const std::string& algo, const char* option, const std::string& text, const std::string& rule) {
    throw std::invalid_argument(algo + ": invalid --" + option + " " + text + ": " + rule);
}

int64_t readOptionInteger(const std::string& algo, const char* option, const char* text, int64_t lowest,
                          int64_t highest) {
    char* end = nullptr;
    errno = 0;
    // When the screening fails, end stays null, which the next check refuses just like trailing
    // characters.
    const long long value = decimalLooking(text) ? strtoll(text, &end, 10) : 0;
    if (!end || *end != '\0') refuseOptionValue(algo, option, text, "not a whole number");
    // On overflow strtoll returns the nearest limit of its type, so the sign tells which bound was
    // passed, even when that limit equals the bound itself.
    const bool tooLow = errno == ERANGE ? value < 0 : value < lowest;
    const bool tooHigh = errno == ERANGE ? value > 0 : value > highest;
    if (tooLow) refuseOptionValue(algo, option, text, "must be at least " + std::to_string(lowest));
    if (tooHigh) refuseOptionValue(algo, option, text, "must be at most " + std::to_string(highest));
    return value;
}

double readOptionReal(const std::string& algo, const char* option, const char* text) {
    char* end = nullptr;
    const double value = decimalLooking(text) ? strtod(text, &end) : 0;
    if (!end || *end != '\0') refuseOptionValue(algo, option, text, "not a number");
    // A text such as 1e999 is decimal and read to its end, yet becomes infinity.
    if (!std::isfinite(value)) refuseOptionValue(algo, option, text, "not a finite number");
    return value;
}
