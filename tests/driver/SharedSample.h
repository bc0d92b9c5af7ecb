#pragma once
// The files of the shared sample data that the slow caller checks read.
#include <string>

struct SharedFiles {
    std::string reference, sample, truth, highconf;
    bool complete() const { return !reference.empty() && !sample.empty() && !truth.empty() && !highconf.empty(); }
};
