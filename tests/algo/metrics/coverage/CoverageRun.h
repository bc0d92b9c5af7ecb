#pragma once
// One coverage run through the real binary, which the end-to-end and the
// peer tests of the folder both drive.
#include <string>
#include <vector>

#include "support/TestSupport.h"

inline ProcessResult run_coverage(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args = driver;
    args.push_back("--algo");
    args.push_back("CoverageMetrics");
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}
