#include "algo/varcal/JavaRandom.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/ByteOrder.h"

namespace JavaUtil {
namespace {
constexpr uint64_t MULTIPLIER = 0x5DEECE66DULL;
constexpr uint64_t ADDEND = 0xBULL;
constexpr uint64_t MASK = (1ULL << 48) - 1;
// 2^-53: the weight of the lowest of a double's 53 random bits.
constexpr double DOUBLE_UNIT = 1.0 / double(1ULL << 53);
constexpr int SEED_BYTES = 4;

uint32_t highWord(double x) {
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    return uint32_t(bits >> 32);
}

double withHighWord(double x, uint32_t high) {
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    bits = (uint64_t(high) << 32) | (bits & 0xFFFFFFFFULL);
    memcpy(&x, &bits, sizeof x);
    return x;
}

// The natural logarithm as Java's StrictMath computes it (the fdlibm
// method): the C library's log may round the last bit otherwise, and one
// such bit changes every later deviate. x = 2^k (1 + f) with 1 + f in
// [sqrt(2)/2, sqrt(2)); log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)) with
// s = f / (2 + f) and R a minimax polynomial. Defined for every x > 0;
// the generator calls it on (0, 1).
double strictLog(double x) {
    constexpr double LN2_HI = 6.93147180369123816490e-01;  // 3fe62e42 fee00000
    constexpr double LN2_LO = 1.90821492927058770002e-10;  // 3dea39ef 35793c76
    constexpr double TWO54 = 1.80143985094819840000e+16;   // 43500000 00000000
    constexpr double LG1 = 6.666666666666735130e-01;       // 3FE55555 55555593
    constexpr double LG2 = 3.999999999940941908e-01;       // 3FD99999 9997FA04
    constexpr double LG3 = 2.857142874366239149e-01;       // 3FD24924 94229359
    constexpr double LG4 = 2.222219843214978396e-01;       // 3FCC71C5 1D8E78AF
    constexpr double LG5 = 1.818357216161805012e-01;       // 3FC74664 96CB03DE
    constexpr double LG6 = 1.531383769920937332e-01;       // 3FC39A09 D078C69F
    constexpr double LG7 = 1.479819860511658591e-01;       // 3FC2F112 DF3E5244

    int32_t hx = int32_t(highWord(x));
    int k = 0;
    if (hx < 0x00100000) {  // subnormal, zero or negative
        if (x == 0) return -std::numeric_limits<double>::infinity();
        if (x < 0) return std::numeric_limits<double>::quiet_NaN();
        k -= 54;
        x *= TWO54;
        hx = int32_t(highWord(x));
    }
    if (hx >= 0x7ff00000) return x + x;
    k += (hx >> 20) - 1023;
    hx &= 0x000fffff;
    const int32_t i = (hx + 0x95f64) & 0x100000;
    x = withHighWord(x, uint32_t(hx | (i ^ 0x3ff00000)));  // x or x/2 into [sqrt(2)/2, sqrt(2))
    k += i >> 20;
    const double f = x - 1.0;
    const double dk = double(k);
    if ((0x000fffff & (2 + hx)) < 3) {  // |f| < 2^-20
        if (f == 0) return k == 0 ? 0.0 : dk * LN2_HI + dk * LN2_LO;
        const double r = f * f * (0.5 - 0.33333333333333333 * f);
        return k == 0 ? f - r : dk * LN2_HI - ((r - dk * LN2_LO) - f);
    }
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (LG2 + w * (LG4 + w * LG6));
    const double t2 = z * (LG1 + w * (LG3 + w * (LG5 + w * LG7)));
    const double r = t2 + t1;
    if (((hx - 0x6147a) | (0x6b851 - hx)) > 0) {
        const double hfsq = 0.5 * f * f;
        return k == 0 ? f - (hfsq - s * (hfsq + r)) : dk * LN2_HI - ((hfsq - (s * (hfsq + r) + dk * LN2_LO)) - f);
    }
    return k == 0 ? f - s * (f - r) : dk * LN2_HI - ((s * (f - r) - dk * LN2_LO) - f);
}
}  // namespace

void Random::seedWith(int64_t seed) {
    state_ = (uint64_t(seed) ^ MULTIPLIER) & MASK;
    haveCached_ = false;
}

void Random::step() { state_ = (state_ * MULTIPLIER + ADDEND) & MASK; }

void Random::skip(int count) {
    for (int i = 0; i < count; ++i) step();
}

uint32_t Random::nextBits(int bits) {
    step();
    return uint32_t(state_ >> (48 - bits));
}

double Random::nextDouble() {
    const uint64_t high = nextBits(26);
    const uint64_t low = nextBits(27);
    return double((high << 27) + low) * DOUBLE_UNIT;
}

double Random::nextGaussian() {
    if (haveCached_) {
        haveCached_ = false;
        return cached_;
    }
    double a, b, q;
    do {
        a = 2 * nextDouble() - 1;
        b = 2 * nextDouble() - 1;
        q = a * a + b * b;
    } while (q >= 1);  // q = 0 is taken as it comes
    const double m = std::sqrt(-2 * strictLog(q) / q);
    cached_ = b * m;
    haveCached_ = true;
    return a * m;
}

int64_t readRandomSeed(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot read a random seed from ") + path + ": " + strerror(errno));
    unsigned char bytes[SEED_BYTES];
    size_t got = 0;
    std::string failure;
    while (got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n > 0) {
            got += size_t(n);
        } else if (n == 0) {
            failure = "the file ended after " + std::to_string(got) + " of " + std::to_string(SEED_BYTES) + " bytes";
            break;
        } else if (errno != EINTR) {
            failure = strerror(errno);
            break;
        }
    }
    ::close(fd);
    if (!failure.empty())
        throw std::runtime_error(std::string("cannot read a random seed from ") + path + ": " + failure);
    return load_le<int32_t>(bytes);
}
}  // namespace JavaUtil
