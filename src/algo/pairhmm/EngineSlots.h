#pragma once
#include <memory>

#include "algo/pairhmm/PairHMM.h"

// The calling thread's engines: the primary one and, when it works in
// float, its double twin for results that underflow. Filled by the thread's
// first likelihood call and kept for the thread's life.
struct EngineSlots {
    std::unique_ptr<PairHMM::Engine> primary;
    std::unique_ptr<PairHMM::Engine> twin;
};

EngineSlots& thread_engine_slots();
