#pragma once
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

namespace JavaUtil {
// The 48-bit linear congruential generator of java.util.Random, to the bit:
// the recalibration's outputs depend on the exact sequence of its numbers,
// and matching Java's sequence lets a few lines of Java check ours. One
// generator is used by one thread at a time.
class Random {
public:
    // The steps a run's generator takes after seeding before its first use.
    static constexpr int WARM_UP_STEPS = 801;

    explicit Random(int64_t seed = 0) { seedWith(seed); }

    // state := (seed XOR 0x5DEECE66D) mod 2^48; forgets a cached deviate.
    void seedWith(int64_t seed);
    // Steps the state count times, the numbers thrown away.
    void skip(int count);
    // One step; the top bits (1 to 32) of the new state, as a non-negative number.
    uint32_t nextBits(int bits);
    // One step; the top 32 bits of the new state as a signed number.
    int32_t nextInt() { return int32_t(nextBits(32)); }
    // Uniform in [0, 1) with 53 random bits: two steps, high part first.
    double nextDouble();
    // One step; bit 47 of the new state.
    bool nextBoolean() { return nextBits(1) != 0; }
    // A standard normal deviate by the polar method; every second call
    // returns the partner of the pair drawn by the call before it.
    double nextGaussian();

    uint64_t state() const { return state_; }

private:
    void step();

    uint64_t state_ = 0;  // below 2^48
    bool haveCached_ = false;
    double cached_ = 0.0;
};

// Shuffles [first, last) in place, Java's way: for i = 1 .. n - 1 in this
// order, the element at i is exchanged with the one at a uniform j in
// [0, i] (also when j = i). n - 1 draws of nextDouble; none for n < 2.
template <class RandomIt>
void shuffleData(RandomIt first, RandomIt last, Random& random) {
    const int64_t n = std::distance(first, last);
    for (int64_t i = 1; i < n; ++i) {
        const int64_t bound = i + 1;
        const int64_t j = int64_t(random.nextDouble() * double(bound)) % bound;
        std::swap(first[i], first[j]);
    }
}

// A seed of 4 bytes read from path (the system's random device), taken as
// a signed 32-bit little-endian number. Throws std::runtime_error naming the
// path and the reason when the file cannot be opened or read, or ends before
// 4 bytes: the read never waits for bytes that will not come.
int64_t readRandomSeed(const char* path = "/dev/urandom");
}  // namespace JavaUtil
