#pragma once
#include <cstdint>

// What the haplotype caller asks of its reads' evidence, in every step that
// weighs it (activity, reference confidence, region likelihoods).

// Reads mapped below this quality count nowhere.
constexpr uint8_t MIN_MAPPING_QUALITY = 20;
// A deleted base counts as a non-reference base of this quality.
constexpr int DELETION_QUALITY = 30;
