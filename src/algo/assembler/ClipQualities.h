#pragma once
#include <cstdint>
#include <vector>

struct ReadClip;

// The qualities a clip contributes: the read's own, or, with an overlapping
// mate, a copy over the clip's range in which the shared bases keep at most
// 20 where both reads agree and get 0 where they differ. scratch grows to
// the read's length, whatever the read's length; the read is never changed.
// Indexed by read offset, as the read's own qualities are.
const uint8_t* clipQualities(const ReadClip& clip, std::vector<uint8_t>& scratch);
