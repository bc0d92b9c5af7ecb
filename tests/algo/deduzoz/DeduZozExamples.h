#pragma once
// The examples shipped with the project that the recalibration runs read:
// the chr17 sample and its reference.
#include <string>

#include "support/TestSupport.h"

namespace deduzoz_examples {

inline const std::string examples = std::string(KORVINTA_TEST_DATA) + "/../../examples";
inline const std::string reference = examples + "/ref.fa";
inline const std::string sample = examples + "/sample_chr17.bam";

}  // namespace deduzoz_examples
