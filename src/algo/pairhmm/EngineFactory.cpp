/*
 * Maps an engine name to an engine object and gives each thread its own engines. The name comes
 * from the phmm environment variable when that is set, otherwise from the processor's instruction
 * sets. selectEngines() turns it into the thread's primary engine and, for a single-precision one,
 * a double-precision twin. prepareRun() resolves the same name to decide on flush-to-zero.
 */
#include "algo/pairhmm/EngineFactory.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/pairhmm/EngineSlots.h"
#include "algo/pairhmm/PairHMM.h"
#include "algo/pairhmm/VectorEngines.h"

namespace {
template <class Engine>
std::unique_ptr<PairHMM::Engine> make_engine() {
    return std::make_unique<Engine>();
}

struct NamedEngine {
    const char* name;
    std::unique_ptr<PairHMM::Engine> (*make)();
};

constexpr NamedEngine ENGINES[] = {
    {"drh", make_engine<EngineRH<double>>},        {"dhr", make_engine<EngineHR<double>>},
    {"drhsse", make_engine<EngineRHSSE<double>>},  {"dhrsse", make_engine<EngineHRSSE<double>>},
    {"drhavx", make_engine<EngineRHAVX<double>>},  {"dhravx", make_engine<EngineHRAVX<double>>},
    {"frh", make_engine<EngineRH<float>>},         {"fhr", make_engine<EngineHR<float>>},
    {"frhsse", make_engine<EngineRHSSE<float>>},   {"fhrsse", make_engine<EngineHRSSE<float>>},
    {"frhavx", make_engine<EngineRHAVX<float>>},   {"fhravx", make_engine<EngineHRAVX<float>>},
};

// Scalar names have three letters and vector names append an instruction set: "drh" gives false,
// "fhravx" true. An unknown name also gives false, so prepareRun() lets it pass and
// selectEngines() reports it.
bool is_vector_engine(const std::string& name) {
    for (const NamedEngine& e : ENGINES) {
        if (name == e.name) return name.size() > 3;
    }
    return false;
}

[[noreturn]] void unknown_engine(const std::string& name) {
    std::string message = "Unknown pair-HMM engine \"" + name + "\" in phmm; the engines are";
    for (const char* known : ENGINE_NAMES) message += std::string(" ") + known;
    throw std::runtime_error(message);
}
}  // namespace

const char* automatic_engine_name(const InstructionSets& sets) {
    if (sets.avx) return "fhravx";
    return sets.sse41 ? "frhsse" : "frh";
}

std::string run_engine_name() {
    const char* forced = getenv("phmm");
    return forced ? forced : automatic_engine_name(processor_instruction_sets());
}

EngineSlots& thread_engine_slots() {
    thread_local EngineSlots slots;
    return slots;
}

std::unique_ptr<PairHMM::Engine> PairHMM::createEngine(const char* name) {
    for (const NamedEngine& e : ENGINES) {
        if (strcmp(name, e.name) == 0) return e.make();
    }
    return nullptr;
}

void PairHMM::selectEngines() {
    EngineSlots& slots = thread_engine_slots();
    if (slots.primary) return;
    std::string name = run_engine_name();
    std::unique_ptr<Engine> primary = createEngine(name.c_str());
    if (!primary) unknown_engine(name);
    std::unique_ptr<Engine> twin;
    // Same layout and instruction set in double: "fhravx" gets the twin "dhravx". A double primary
    // gets none.
    if (name[0] != 'd') {
        name[0] = 'd';
        twin = createEngine(name.c_str());
    }
    // Filled last, so an unknown name throws while the slots are still empty.
    slots.primary = std::move(primary);
    slots.twin = std::move(twin);
}

void PairHMM::prepareRun() {
    if (is_vector_engine(run_engine_name())) set_flush_to_zero();
}
