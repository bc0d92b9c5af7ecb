#pragma once

// The engines keep every probability scaled by 2^120 so that float matrices
// do not underflow on long reads; the result subtracts log10 of the scale.
inline constexpr double ENGINE_SCALE = 0x1p120;

enum class EngineLayout { ReadByHaplotype, HaplotypeByRead };

// log10(2^120) of one engine family and element type: the double constant
// through the double logarithm, the float one through the float logarithm
// (widened). Computed once, however many units ask.
template <class T>
double engine_scale_log10(EngineLayout layout);

// Start-up step: computes the four constants before any thread exists.
void init_engine_scale_constants();
