/*
 * Checks the shared log10 tables and the functions that read them: single entries against a data
 * file, then sums, normalization, factorials, binomials and growth. Many expected values are built
 * from the table entries and compared with ==, so they hold only while a function reads the same
 * entry and adds in the same order. The tables belong to the process and must be initialized
 * before use, which the fixture class does for its tests and the growth test does for itself.
 */
#include "base/Log10Tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

namespace {
constexpr double INF = std::numeric_limits<double>::infinity();

class Log10TablesTest : public ::testing::Test {
protected:
    // Runs before every test of the fixture, so repeated initialization must be harmless. The
    // references below are bound earlier, at construction, so initialization has to fill these
    // same objects and not replace them.
    void SetUp() override { init_log10_tables(); }
    const Log10Tables<double>& d = log10_tables<double>();
    const Log10Tables<float>& f = log10_tables<float>();
};

template <class T>
const std::vector<T>& table(const Log10Tables<T>& set, const std::string& name) {
    // The last return is the fallback, so a further table in the data file needs its own line
    // here.
    if (name == "log10_of") return set.log10_of;
    if (name == "log10_factorial") return set.log10_factorial;
    if (name == "jacobian") return set.jacobian;
    if (name == "error_prob") return set.error_prob;
    return set.match_to_match;
}

// Near the correctly rounded value: within a relative 1e-14 for doubles (the
// C library's log10 is off by a few units in the last place near 1, where the
// jacobian's entries are tiny) and within one unit in the last place for floats.
bool close_to_exact(double value, double exact, double relative) {
    // A relative margin fails at both ends: around 0 it shrinks to nothing, and infinity minus
    // infinity is NaN, which no comparison accepts.
    if (exact == 0 || std::isinf(exact)) return value == exact;
    return std::fabs(value - exact) <= relative * std::fabs(exact);
}
}  // namespace

// The fixture redoes each entry's recipe independently (see the script that
// made it): the tables must hold its C-library values bit for bit and be
// mathematically right.
TEST_F(Log10TablesTest, TablesMatchIndependentlyComputedEntries) {
    EXPECT_EQ(d.log10_of.size(), 201u);
    EXPECT_EQ(d.log10_factorial.size(), 201u);
    EXPECT_EQ(d.jacobian.size(), 80001u);
    EXPECT_EQ(d.error_prob.size(), 128u);
    EXPECT_EQ(d.match_to_match.size(), 32640u);
    EXPECT_EQ(f.log10_of.size(), 201u);
    EXPECT_EQ(f.jacobian.size(), 80001u);
    EXPECT_EQ(f.match_to_match.size(), 32640u);

    // Each line holds a table name, an index, and the exact and C library values, first for double
    // and then for float.
    std::istringstream lines(read_file(test_data("log10_tables.txt")));
    std::string name, exact_double, libm_double, exact_float, libm_float;
    size_t index, checked = 0;
    while (lines >> name >> index >> exact_double >> libm_double >> exact_float >> libm_float) {
        SCOPED_TRACE(name + " " + std::to_string(index));
        const std::vector<double>& doubles = table(d, name);
        const std::vector<float>& floats = table(f, name);
        ASSERT_LT(index, doubles.size());
        const double want = strtod(libm_double.c_str(), nullptr);
        const float want_float = float(strtod(libm_float.c_str(), nullptr));
        // Bit for bit: == would also accept -0 for +0.
        EXPECT_EQ(std::signbit(doubles[index]), std::signbit(want));
        EXPECT_EQ(doubles[index], want) << std::hexfloat << doubles[index] << " " << want;
        EXPECT_EQ(floats[index], want_float) << std::hexfloat << floats[index] << " " << want_float;
        EXPECT_TRUE(close_to_exact(doubles[index], strtod(exact_double.c_str(), nullptr), 1e-14));
        EXPECT_TRUE(close_to_exact(floats[index], strtod(exact_float.c_str(), nullptr), 0x1p-23));
        ++checked;
    }
    // A data file that is empty or cut short ends the loop early without a failed comparison; the
    // count turns that into a failure.
    EXPECT_GT(checked, 800u);
}

TEST_F(Log10TablesTest, SumOfTwoLog10Values) {
    const std::vector<double>& jd = d.jacobian;
    const std::vector<float>& jf = f.jacobian;
    // The sum is the larger value plus a jacobian entry chosen by the difference in steps of
    // 0.0001, rounded. 7.99996 is 79999.6 steps and reads entry 80000, the last; 0.00005 is half a
    // step and reads entry 1. From 8 on the smaller value adds nothing.
    const struct {
        const char* label;
        double a, b, want;
    } cases[] = {
        {"-inf first", -INF, 3, 3},
        {"-inf second", 3, -INF, 3},
        {"both -inf", -INF, -INF, -INF},
        {"equal", -2.5, -2.5, -2.5 + jd[0]},
        {"difference 8 is cut off", 0, -8, 0},
        {"just below 8 reads the last entry", 0, -7.99996, 0 + jd[80000]},
        {"half away from zero", -1, -1.00005, -1 + jd[1]},
        {"order does not matter", -1.00005, -1, -1 + jd[1]},
        {"two +inf", INF, INF, INF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(log10_sum_log10(c.a, c.b), c.want);
    }
    // A NaN never indexes the table; it comes out as NaN.
    EXPECT_TRUE(std::isnan(log10_sum_log10(std::nan(""), 0.0)));
    EXPECT_TRUE(std::isnan(log10_sum_log10(0.0, std::nan(""))));
    EXPECT_EQ(log10_sum_log10(-1.0, -1.00005, -INF), -1 + jd[1]);
    // The last two values are summed first, then the first joins them. Rounding to table steps
    // makes the grouping show in the result, so another order could fail this ==.
    EXPECT_EQ(log10_sum_log10(-3.0, -1.0, -1.0), log10_sum_log10(-3.0, -1.0 + jd[0]));

    // The float variant reads the float table and adds in float.
    EXPECT_EQ(log10_sum_log10(-2.5f, -2.5f), -2.5f + jf[0]);
    EXPECT_EQ(log10_sum_log10(0.0f, -8.0f), 0.0f);
    EXPECT_EQ(log10_sum_log10(0.0f, -7.99996f), jf[80000]);
    EXPECT_EQ(log10_sum_log10(-1.0001f, -1.0f), -1.0f + jf[1]);
    EXPECT_EQ(log10_sum_log10(-float(INF), 3.0f), 3.0f);
}

TEST_F(Log10TablesTest, SumRangeAndNormalize) {
    const double log10_2 = d.log10_of[2];
    std::vector<double> v = {0, 0};
    // An empty range sums to zero, whose log10 is -inf. The same holds below when all entries are
    // -inf, where subtracting the maximum would give NaN.
    EXPECT_EQ(log10_sum_range(v.data(), v.data()), -INF);
    EXPECT_EQ(log10_sum_range(v.data(), v.data() + 2), log10_2);
    EXPECT_EQ(log10_sum_range(std::vector<double>{-INF, -INF}, 0), -INF);
    // The end index is exclusive: 1 to 3 takes the two -1 entries and leaves out both -9s.
    EXPECT_EQ(log10_sum_range(std::vector<double>{-9, -1, -1, -9}, 1, 3), -1 + log10_2);
    EXPECT_NEAR(log10_sum_range(std::vector<double>{-1, -2, -3}, 0), std::log10(0.111), 1e-15);
    EXPECT_FLOAT_EQ(log10_sum_range(std::vector<float>{0, 0}, 0), float(log10_2));

    // With the last flag set, only the maximum is subtracted: taking away -1 gives -2, 0, -1, and
    // the values need not sum to one.
    std::vector<double> shifted = {-3, -1, -2};
    normalize_log10(shifted, true, true);
    EXPECT_EQ(shifted, (std::vector<double>{-2, 0, -1}));
    std::vector<double> probabilities = {0, 0};
    normalize_log10(probabilities, false, false);
    EXPECT_EQ(probabilities, (std::vector<double>{0.5, 0.5}));
    // With only the first flag set, the result is normalized but stays in log10. Two equal entries
    // become one half each, whatever their common value was.
    std::vector<double> logs = {-7, -7};
    normalize_log10(logs, true, false);
    for (double l : logs) EXPECT_DOUBLE_EQ(l, -log10_2);
    std::vector<float> floats = {-1, -1, -1, -1};
    normalize_log10(floats, false, false);
    for (float p : floats) EXPECT_FLOAT_EQ(p, 0.25f);
    std::vector<double> empty;
    normalize_log10(empty, false, false);
    EXPECT_TRUE(empty.empty());
}

TEST_F(Log10TablesTest, IntegerFunctions) {
    volatile double runtime_201 = 201, runtime_202 = 202;  // no compile-time folding
    // The table ends at index 200, so 200 is looked up and 201 is computed on the spot.
    EXPECT_EQ(log10_int(0), -INF);
    EXPECT_EQ(log10_int(200), d.log10_of[200]);
    EXPECT_EQ(log10_int(201), std::log10(runtime_201));
    EXPECT_EQ(log10_int<float>(201), float(std::log10(runtime_201)));
    EXPECT_TRUE(std::isnan(log10_int(-1)));
    EXPECT_TRUE(std::isnan(log10_int<float>(-1)));

    EXPECT_EQ(log10_factorial(0), 0);
    EXPECT_EQ(log10_factorial(200), d.log10_factorial[200]);
    EXPECT_EQ(log10_factorial<float>(200), f.log10_factorial[200]);
    // Past the table the factorial comes from lgamma: 201! is gamma(202), and the constant is
    // log10(e), which turns a natural logarithm into a log10. The table adds up logarithms
    // instead, so the next line joins the two with a tolerance.
    EXPECT_EQ(log10_factorial(201), std::lgamma(runtime_202) * 0.4342944819032518);
    EXPECT_NEAR(log10_factorial(201), log10_factorial(200) + std::log10(201.0), 1e-10);
    EXPECT_TRUE(std::isnan(log10_factorial(-1)));

    EXPECT_TRUE(std::isnan(log10_binomial_coefficient(3, 4)));
    EXPECT_TRUE(std::isnan(log10_binomial_coefficient(-1, 0)));
    EXPECT_EQ(log10_binomial_coefficient(4, 0), 0);
    // Subtracted in the function's order, since another order could round differently.
    EXPECT_EQ(log10_binomial_coefficient(4, 2),
              d.log10_factorial[4] - d.log10_factorial[2] - d.log10_factorial[2]);
    EXPECT_NEAR(log10_binomial_coefficient(300, 150), 88.972016221921, 1e-9);

    // log10p up to 1e-18 counts as certainty (c = 0); above it is NaN.
    EXPECT_EQ(log10_binomial_probability(3, 1, 1e-18), log10_binomial_coefficient(3, 1) + 1e-18);
    EXPECT_TRUE(std::isnan(log10_binomial_probability(3, 1, 2e-18)));
    EXPECT_TRUE(std::isnan(log10_binomial_probability(3, 1, 2e-18f)));
    // One success in two tries at one half: 2 * 0.5 * 0.5 = 0.5.
    EXPECT_NEAR(log10_binomial_probability(2, 1, std::log10(0.5)), std::log10(0.5), 1e-15);
    // The probability is 0.1, so this is 120 * 0.1^3 * 0.9^7 = 0.057395628.
    EXPECT_NEAR(log10_binomial_probability(10, 3, -1.0f), std::log10(0.057395628), 1e-5);
}

TEST(Log10TablesGrow, ExtendsLikeTheConstruction) {
    init_log10_tables();
    Log10Tables<double> grown;
    grown.grow(5);  // from empty: entry 0 first
    EXPECT_EQ(grown.log10_of[0], -INF);
    EXPECT_EQ(grown.log10_factorial[0], 0);
    grown.grow(300);
    grown.grow(10);  // never shrinks
    ASSERT_EQ(grown.log10_of.size(), 300u);
    const Log10Tables<double>& d = log10_tables<double>();
    // Growing in steps must give the same bits as the shared tables hold.
    for (int i = 0; i < 201; ++i) {
        EXPECT_EQ(grown.log10_of[i], d.log10_of[i]);
        EXPECT_EQ(grown.log10_factorial[i], d.log10_factorial[i]);
    }
    EXPECT_EQ(grown.log10_of[299], log10_int(299));
    // Each factorial entry is the one before it plus the log10 of its index, so growth has to
    // carry on from the last entry.
    EXPECT_EQ(grown.log10_factorial[299], grown.log10_factorial[298] + grown.log10_of[299]);
    // This call acts on the shared tables, whose size of 201 other tests assert, so it asks for
    // less than they hold.
    grow_log10_tables(100);  // already larger: nothing happens
    EXPECT_EQ(d.log10_of.size(), 201u);
}
