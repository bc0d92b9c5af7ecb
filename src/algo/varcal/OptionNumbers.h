#pragma once
#include <cstdint>
#include <string>

// Numbers of VarCal's options, read strictly: the whole text must be one
// decimal number of the kind asked for and within the given bounds. Every
// refusal is a std::invalid_argument naming the algorithm, the option and
// the text ("VarCal: invalid --partsize 0: must be at least 1"), so that a
// typo never runs as 0 and a large value never wraps.
int64_t readOptionInteger(const std::string& algo, const char* option, const char* text, int64_t lowest,
                          int64_t highest);
// A finite decimal number (no hexadecimal, infinity or NaN).
double readOptionReal(const std::string& algo, const char* option, const char* text);

// The refusal of a value that reads well but breaks a rule of the option.
[[noreturn]] void refuseOptionValue(const std::string& algo, const char* option, const std::string& text,
                                    const std::string& rule);
