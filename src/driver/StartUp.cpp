#include "driver/StartUp.h"

#include "base/Algo.h"
#include "base/Logger.h"
#include "base/ProfileStat.h"

void static_startup() {
    FileLoggerEngine::process_engine();
    algo_registry();
    init_profile_stats();
}
