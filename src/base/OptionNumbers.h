#pragma once
#include <cstdint>
#include <limits>
#include <string>

// Numbers given to an algorithm's options ("--ploidy 2", "--call_conf 30").
// Every algorithm reads its numeric options through these, so that a value
// past the type's range or with text after the number is refused instead of
// wrapping ("--ploidy 4294967298" is no ploidy of 2) or being cut short
// ("--min_base_qual 2O" is no 2).
//
// The whole text must be one base-10 number: an optional sign, digits and,
// for the real numbers, a fraction and an exponent, or "inf" / "infinity"
// (any case, an infinite confidence being a real setting); no blanks, no
// "0x", no "nan", no digits past the double range. The value must lie in
// [low, high] (by default the whole range of the result type). Anything else throws std::invalid_argument with the text
// algorithm + ": invalid " + option + " " + text, for example
// "Genotyper: invalid ploidy 4294967298".
//
// Use inside a getopt loop:
//   case OPT_PLOIDY: ploidy = option_int(name, "ploidy", optarg, 1, MAX_PLOIDY); break;
//   case OPT_CALL_CONF: callConf = option_double(name, "call_conf", optarg); break;
int32_t option_int(const std::string& algorithm, const char* option, const char* text,
                   int32_t low = std::numeric_limits<int32_t>::min(),
                   int32_t high = std::numeric_limits<int32_t>::max());
int64_t option_int64(const std::string& algorithm, const char* option, const char* text,
                     int64_t low = std::numeric_limits<int64_t>::min(),
                     int64_t high = std::numeric_limits<int64_t>::max());
double option_double(const std::string& algorithm, const char* option, const char* text,
                     double low = -std::numeric_limits<double>::infinity(),
                     double high = std::numeric_limits<double>::infinity());

// The checks above without the message: true when the whole text is one
// base-10 integer that fits int64_t, or one real number. For the
// parsers of option values with more structure ("1-10,20-30").
bool read_whole_int64(const char* text, int64_t& value);
bool read_whole_double(const char* text, double& value);
