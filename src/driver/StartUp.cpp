#include "driver/StartUp.h"

#include "base/Algo.h"
#include "base/Log10Tables.h"
#include "base/Logger.h"
#include "base/ProfileStat.h"

void static_startup() {
    FileLoggerEngine::process_engine();
    algo_registry();
    init_log10_tables();
    init_profile_stats();
}
