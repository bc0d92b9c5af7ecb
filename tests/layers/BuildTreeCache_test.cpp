// The build tree's cache of work that several test processes share: made by
// the first to ask, reused while its inputs stay as they were, made anew
// when one changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/BuildTreeCache.h"
#include "support/TestSupport.h"

TEST(BuildTreeCache, MadeOnceWhileTheInputsStay) {
    TempDir dir;
    const std::string input = dir.file("input");
    write_file(input, "one");
    const std::string name = "self-test-" + std::to_string(getpid());
    int makes = 0;
    auto ask = [&] {
        return build_tree_cache(name, {input}, [&](const std::string& folder) {
            ++makes;
            write_file(folder + "/copy", read_file(input));
        });
    };
    const std::string folder = ask();
    EXPECT_EQ(read_file(folder + "/copy"), "one");
    EXPECT_EQ(ask(), folder);
    EXPECT_EQ(makes, 1);
    // Another size, so that the change shows whatever the clock's grain.
    write_file(input, "three");
    EXPECT_EQ(read_file(ask() + "/copy"), "three");
    EXPECT_EQ(makes, 2);
    std::filesystem::remove_all(folder);
    for (const char* suffix : {".stamp", ".lock"}) std::filesystem::remove(folder + suffix);
}
