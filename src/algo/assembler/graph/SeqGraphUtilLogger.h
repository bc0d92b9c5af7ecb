#pragma once

class Logger;

// The logger of the sequence-graph simplification, tagged "SeqGraphUtil";
// made at start-up.
Logger& seq_graph_util_logger();
