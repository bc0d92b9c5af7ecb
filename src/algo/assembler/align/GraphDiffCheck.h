#pragma once
#include <string>

// The comparison of the assembler's graph dumps with dumps kept in a
// directory, a debugging aid: its directory prefix is empty and its switch
// is off for every run; nothing in a run changes either.
struct GraphDiffCheck {
    std::string directoryPrefix;
    bool enabled = false;
};

const GraphDiffCheck& checkGraphDiff();

// Builds the check's settings during start-up.
void init_graph_diff_check();
