// CTest takes a test whose output shows GoogleTest's "[  SKIPPED ]" line for
// skipped, whatever its exit status, and GoogleTest skips every test of a
// suite whose SetUpTestSuite failed: a broken fixture would pass as a skip.
// Such a run ends here, failed, before any of its tests is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {
class FailedSetUpEndsTheRun : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& test) override {
        const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
        if (suite == nullptr || !suite->ad_hoc_test_result().Failed()) return;
        std::printf("[  FAILED  ] %s: its SetUpTestSuite failed, so %s and the suite's other tests do not run\n",
                    suite->name(), test.name());
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new FailedSetUpEndsTheRun);
    return true;
}();
}  // namespace
