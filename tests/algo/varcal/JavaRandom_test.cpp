// The recalibration's generator against java.util.Random of OpenJDK, bit
// for bit (the sequences in tests/data/java_random, made by its make.sh),
// the shuffle, and the seed from the random device.
#include "algo/varcal/JavaRandom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {
using JavaUtil::Random;

// Copies the object's bytes, so two doubles compare equal only when every bit agrees. With == on
// doubles, 0.0 and -0.0 would pass as the same result.
uint64_t bitsOf(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Zero-padded to 16 digits, so the text has one form for each bit pattern: 1.0 becomes
// 3ff0000000000000.
std::string hexBits(double value) {
    char text[32];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bitsOf(value)));
    return text;
}

// Seeds and then discards the warm-up steps. Every kind in ours() except unwarmedDouble draws from
// a generator prepared this way.
Random warmed(int64_t seed) {
    Random random(seed);
    random.skip(Random::WARM_UP_STEPS);
    return random;
}

// One line of the expected file: seed, kind, values.
struct JavaLine {
    int64_t seed = 0;
    std::string kind;
    std::vector<std::string> values;
};

std::vector<JavaLine> javaLines() {
    std::vector<JavaLine> lines;
    std::istringstream in(read_file(test_data("java_random/expected.txt")));
    for (std::string text; std::getline(in, text);) {
        // Blank lines and lines starting with # carry no case.
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        JavaLine line;
        fields >> line.seed >> line.kind;
        for (std::string value; fields >> value;) line.values.push_back(value);
        lines.push_back(line);
    }
    return lines;
}

// Our sequence of the kind, in the expected file's notation.
std::vector<std::string> ours(const JavaLine& line) {
    std::vector<std::string> values;
    Random random = warmed(line.seed);
    // The expected line decides how many values are drawn, so both vectors have equal length for
    // the plain draw kinds.
    const size_t count = line.values.size();
    if (line.kind == "nextDouble") {
        for (size_t i = 0; i < count; ++i) values.push_back(hexBits(random.nextDouble()));
    } else if (line.kind == "nextBoolean") {
        for (size_t i = 0; i < count; ++i) values.push_back(random.nextBoolean() ? "1" : "0");
    } else if (line.kind == "nextGaussian") {
        for (size_t i = 0; i < count; ++i) values.push_back(hexBits(random.nextGaussian()));
    } else if (line.kind == "nextInt") {
        for (size_t i = 0; i < count; ++i) values.push_back(std::to_string(random.nextInt()));
    } else if (line.kind == "mixed") {
        for (const std::string& call : line.values) {
            // Only the letter before the colon is used here, to choose the call; any letter other
            // than G, D or B draws an int. Interleaving the calls also checks that they share one
            // state in the right order.
            const char c = call[0];
            const std::string value = c == 'G'   ? hexBits(random.nextGaussian())
                                      : c == 'D' ? hexBits(random.nextDouble())
                                      : c == 'B' ? std::string(random.nextBoolean() ? "1" : "0")
                                                 : std::to_string(random.nextInt());
            values.push_back(std::string(1, c) + ":" + value);
        }
    } else if (line.kind == "unwarmedDouble") {
        Random fresh(line.seed);
        for (size_t i = 0; i < count; ++i) values.push_back(hexBits(fresh.nextDouble()));
    } else if (line.kind == "gaussianDigest") {
        // The first value is the number of draws, the second the digest over them, which lets one
        // short line cover a long sequence. The xor and the wrapping 64-bit multiplication by an
        // odd number are both reversible, so a single differing draw always changes the digest.
        const int draws = std::stoi(line.values[0]);
        uint64_t digest = 0xcbf29ce484222325ULL;
        for (int i = 0; i < draws; ++i) digest = (digest ^ bitsOf(random.nextGaussian())) * 0x100000001b3ULL;
        char text[32];
        snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
        values = {line.values[0], text};
    } else if (line.kind == "shuffle10") {
        std::vector<int> list(10);
        std::iota(list.begin(), list.end(), 0);
        JavaUtil::shuffleData(list.begin(), list.end(), random);
        for (int v : list) values.push_back(std::to_string(v));
        // The double drawn after the shuffle shows that the shuffle left the generator in the
        // expected state, not just the list in the expected order.
        values.push_back("next");
        values.push_back(hexBits(random.nextDouble()));
    } else {
        ADD_FAILURE() << "unknown kind " << line.kind;
    }
    return values;
}

TEST(JavaRandom, EqualsJavaUtilRandomBitForBit) {
    const std::vector<JavaLine> lines = javaLines();
    // Without a minimum, an empty expected file would pass with nothing compared.
    ASSERT_GE(lines.size(), 9u * 8u);
    for (const JavaLine& line : lines) EXPECT_EQ(ours(line), line.values) << "seed " << line.seed << " " << line.kind;
}

TEST(JavaRandom, SeedingStepsAndCachedDeviate) {
    // The seeding constant cancels itself; 1 flips its lowest bit.
    EXPECT_EQ(Random(0x5DEECE66D).state(), 0u);
    EXPECT_EQ(Random(1).state(), 0x5DEECE66CULL);
    // -1 is a seed like any other: every bit flipped, cut to 48.
    EXPECT_EQ(Random(-1).state(), ~0x5DEECE66DULL & 0xFFFFFFFFFFFFULL);

    Random plain(47382911), warm = warmed(47382911);
    // The warm-up must change the first draw. This line also advances warm by one draw, which the
    // state comparison below relies on.
    EXPECT_NE(bitsOf(plain.nextDouble()), bitsOf(warm.nextDouble()));
    Random again = warmed(47382911);
    again.nextDouble();
    EXPECT_EQ(again.state(), warm.state());

    // The second deviate of a pair comes from the cache, the state untouched.
    Random gauss(5);
    gauss.nextGaussian();
    const uint64_t after = gauss.state();
    gauss.nextGaussian();
    EXPECT_EQ(gauss.state(), after);
    // Reseeding drops a cached deviate.
    Random cached(9), fresh(9);
    // Leaves the second deviate of the pair in the cache. If seedWith kept it, the next call would
    // return it instead of the first deviate for seed 9.
    cached.nextGaussian();
    cached.seedWith(9);
    EXPECT_EQ(bitsOf(cached.nextGaussian()), bitsOf(fresh.nextGaussian()));

    // The largest double below 1 is the most nextDouble can give.
    EXPECT_LT(double((1ULL << 53) - 1) / double(1ULL << 53), 1.0);
}

TEST(JavaRandom, ShuffleDrawsOncePerElementAfterTheFirst) {
    struct Case {
        size_t n;
        int draws;  // nextDouble calls: two steps each
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {7, 6}};
    for (const Case& c : cases) {
        Random shuffled(3), counted(3);
        std::vector<int> list(c.n);
        std::iota(list.begin(), list.end(), 0);
        JavaUtil::shuffleData(list.begin(), list.end(), shuffled);
        // Both generators start from seed 3, so equal states mean equal step counts: 7 elements
        // take 6 draws, hence 12 steps.
        counted.skip(2 * c.draws);
        EXPECT_EQ(shuffled.state(), counted.state()) << c.n;
        // Sorting must give back 0 to n-1, so no element was lost or doubled.
        std::vector<int> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(sorted[i], int(i));
    }
    // Two elements: j = (int) (u * 2) % 2, exchanged also when j = i.
    Random draw(11), shuffle(11);
    // A draw below 0.5 gives j = 0 and swaps the pair; from 0.5 up, j = 1 and the last element is
    // exchanged with itself, leaving the order as it was.
    const int j = int(draw.nextDouble() * 2) % 2;
    std::vector<char> pair{'a', 'b'};
    JavaUtil::shuffleData(pair.begin(), pair.end(), shuffle);
    const std::vector<char> expected = j == 0 ? std::vector<char>{'b', 'a'} : std::vector<char>{'a', 'b'};
    EXPECT_EQ(pair, expected);
}

TEST(JavaRandom, SeedFromTheRandomDevice) {
    TempDir dir;
    const std::string four = dir.file("four");
    // The explicit length keeps the zero bytes, which would otherwise end the string. Read with
    // the lowest byte first, the four bytes are 0x80000001, which is -2147483647 as a signed
    // 32-bit value.
    write_file(four, std::string("\x01\x00\x00\x80", 4));
    EXPECT_EQ(JavaUtil::readRandomSeed(four.c_str()), -2147483647LL);  // sign-extended
    // Only the first four bytes count, giving 0x7ffffffe. The literal is split because the e of
    // extra is a hex digit and would be taken into the \x7f escape.
    write_file(four, std::string("\xfe\xff\xff\x7f" "extra", 9));
    EXPECT_EQ(JavaUtil::readRandomSeed(four.c_str()), 2147483646LL);

    struct Failure {
        std::string path;
        std::string reason;
    } failures[] = {
        {dir.file("short"), "the file ended after 3 of 4 bytes"},
        {dir.file("absent"), "No such file or directory"},
        {dir.path(), "Is a directory"},
    };
    // Three bytes, one short of a seed. The path named absent is never written, so opening it has
    // to fail.
    write_file(dir.file("short"), "abc");
    for (const Failure& f : failures) {
        try {
            JavaUtil::readRandomSeed(f.path.c_str());
            // Reached only if no exception was thrown.
            ADD_FAILURE() << f.path << " gave a seed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot read a random seed from " + f.path + ": " + f.reason);
        }
    }
    // The default source gives an unpredictable value, so only the absence of an exception can be
    // checked.
    EXPECT_NO_THROW(JavaUtil::readRandomSeed());
}
}  // namespace
