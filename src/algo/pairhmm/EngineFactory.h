#pragma once
#include <string>

#include "base/InstructionSets.h"

// The twelve engine names, precision + layout + instruction set.
inline constexpr const char* ENGINE_NAMES[12] = {"drh",    "dhr",    "drhsse", "dhrsse", "drhavx", "dhravx",
                                                  "frh",    "fhr",    "frhsse", "fhrsse", "frhavx", "fhravx"};

// The automatic choice: "fhravx" with AVX, else "frhsse" with SSE4.1, else "frh".
const char* automatic_engine_name(const InstructionSets& sets);
// The engine a thread of this run selects: "phmm" when set, else automatic.
std::string run_engine_name();
