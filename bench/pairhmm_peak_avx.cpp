// The machine's rate of independent 8-lane float multiplies and adds, the
// ceiling the AVX float engine is compared with. Built with -mavx alone and
// called only when the processor and OS run AVX.
#include <immintrin.h>

#include <chrono>

double avx_float_mul_add_rate() {
    constexpr int ACCUMULATORS = 16;  // enough to cover latency on two ports
    __m256 acc[ACCUMULATORS];
    for (int j = 0; j < ACCUMULATORS; ++j) acc[j] = _mm256_set1_ps(1.0f + j * 1e-3f);
    const __m256 scale = _mm256_set1_ps(0.9999999f), shift = _mm256_set1_ps(1e-7f);
    const long iterations = 20'000'000;
    const auto start = std::chrono::steady_clock::now();
    for (long it = 0; it < iterations; ++it) {
        for (int j = 0; j < ACCUMULATORS; ++j) acc[j] = _mm256_add_ps(_mm256_mul_ps(acc[j], scale), shift);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    float sink[8];
    __m256 total = acc[0];
    for (int j = 1; j < ACCUMULATORS; ++j) total = _mm256_add_ps(total, acc[j]);
    _mm256_storeu_ps(sink, total);
    volatile float keep = sink[0];
    (void)keep;
    return double(iterations) * ACCUMULATORS * 8 * 2 / seconds;  // lane multiplies and adds per second
}
