/*
 * Hands out one logger, constructed on first call and then shared.
 */
#include "algo/assembler/HCAssemblerLogger.h"

#include "base/Logger.h"

Logger& hc_assembler_logger() {
    static Logger logger("HCAssembler");
    return logger;
}
