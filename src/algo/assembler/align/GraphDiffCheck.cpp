/*
 * Hands out one shared settings object, built on first use.
 */
#include "algo/assembler/align/GraphDiffCheck.h"

const GraphDiffCheck& checkGraphDiff() {
    static const GraphDiffCheck settings;
    return settings;
}

void init_graph_diff_check() { checkGraphDiff(); }
