#pragma once
// The joint caller's fixtures: a reference and the gVCFs of three samples,
// with a copy of one, that the option and the engine tests both run on.
#include <string>

#include "support/TestSupport.h"

namespace ridororid_fixtures {

inline const std::string reference = test_data("ridororid_ref.fa");
inline const std::string inputA = test_data("ridororid_A.g.vcf.gz");
inline const std::string inputB = test_data("ridororid_B.g.vcf.gz");
inline const std::string inputC = test_data("ridororid_C.g.vcf.gz");
inline const std::string inputDup = test_data("ridororid_dup.g.vcf.gz");

}  // namespace ridororid_fixtures
