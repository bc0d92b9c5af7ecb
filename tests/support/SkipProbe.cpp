// Suites that the skip marker of every test program is tried on
// (TestLabels in tests/layers); a program of its own, which CTest does not
// run, so that its failures stay its own.
#include <gtest/gtest.h>

class SetUpFails : public testing::Test {
protected:
    static void SetUpTestSuite() { ADD_FAILURE() << "the fixture broke"; }
};
TEST_F(SetUpFails, Runs) {}

TEST(Skips, Skipped) { GTEST_SKIP() << "nothing to run here"; }
TEST(Passes, Passed) {}
TEST(Fails, Failed) { ADD_FAILURE() << "this one fails"; }
