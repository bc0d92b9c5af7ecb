/*
 * Holds the process-wide table of algorithm builders and the base class defaults: run mode check,
 * output name check, piece bounds and part file names.
 */
#include "base/Algo.h"

#include <stdexcept>

#include "base/CreatedFiles.h"

const char* run_mode_name(int mode) {
    switch (mode) {
        case MODE_TRAVERSAL: return "traversal";
        case MODE_SHARDED: return "sharded traversal";
        case MODE_NON_TRAVERSAL: return "non-traversal";
    }
    return "unknown";
}

void Algo::setup() {
    // Each mode is one bit of modes: mode 1 needs bit value 2. The range test keeps the shift
    // defined.
    if (ctx->mode >= 0 && ctx->mode < 31 && (modes & (1 << ctx->mode))) return;
    throw std::runtime_error("Algo " + name + " does not support " + run_mode_name(ctx->mode) +
                             " mode");
}

std::string Algo::output_argument(const char* value) const {
    if (!value || !*value) throw std::invalid_argument(name + ": empty output file name");
    return value;
}

void Algo::Engine::begin() {
    start = ctx->piece.start;
    end = ctx->piece.end;
}

std::string Algo::Engine::piece_file_name(const std::string& prefix) const {
    return CreatedFiles::part_base(prefix) + "_" + std::to_string(ctx->piece.number);
}

AlgoRegistry& algo_registry() {
    // Built on first use, so builders registering during static initialization find it ready.
    static AlgoRegistry registry;
    return registry;
}

void register_algo_builder(const std::string& name, AlgoBuilder* builder) {
    algo_registry()[name] = builder;
}
