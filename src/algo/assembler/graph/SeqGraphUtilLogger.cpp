/*
 * Hands out one shared logger, constructed on the first call.
 */
#include "algo/assembler/graph/SeqGraphUtilLogger.h"

#include "base/Logger.h"

Logger& seq_graph_util_logger() {
    static Logger logger("SeqGraphUtil");
    return logger;
}
