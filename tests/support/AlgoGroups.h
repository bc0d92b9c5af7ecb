#pragma once
// One run with a group of the same algorithm per case, each group's
// options ending in its own output: every group works alone, as in a run
// of its own, and an instrumented start of the binary costs more than a
// small case's work, so a table of cases that differ only in a group's
// options goes through one start.
#include <string>
#include <vector>

// The groups joined into one argument list, "--algo ALGO" before every
// group but the first (whose own "--algo ALGO" the caller's runner puts).
inline std::vector<std::string> joined_groups(const std::string& algo,
                                              const std::vector<std::vector<std::string>>& groups) {
    std::vector<std::string> joined;
    for (const std::vector<std::string>& group : groups) {
        if (!joined.empty()) joined.insert(joined.end(), {"--algo", algo});
        joined.insert(joined.end(), group.begin(), group.end());
    }
    return joined;
}
