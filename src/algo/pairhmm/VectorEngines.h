#pragma once
#include "algo/pairhmm/EngineHR.h"
#include "algo/pairhmm/EngineRH.h"

// The vector engines: each keeps its scalar base's storage, initialize() and
// setPositionProbabilities() and replaces compute(), whose kernels live in
// VectorEngineKernel.h, compiled once with -msse4.1 and once with -mavx.
// Constructing one on a processor without its instruction set throws.
//
// Forward values equal the scalar base's bit for bit; backward lanes group
// their products differently, so results agree within rounding.
#define KORVINTA_VECTOR_ENGINE(Name, Base, ...)                                         \
    template <class T>                                                                  \
    class Name final : public Base<T> {                                                 \
    public:                                                                             \
        Name();                                                                         \
        ~Name() override;                                                               \
        double compute(int n, const char* read, int m, const char* hap, bool debug) override; \
        __VA_ARGS__                                                                     \
    };                                                                                  \
    extern template class Name<double>;                                                 \
    extern template class Name<float>;

// The haplotype-by-read engines size their columns for reads LANE_ROOM
// bases longer than asked (2W - 2 for the widest lanes): lane blocks that
// run past either end of a read write there whole rows of values no one
// reads. They keep as many columns past the longest haplotype, where the
// last block of a pass, full like every other, computes columns no one
// reads.
#define KORVINTA_LANE_ROOM                                                              \
    static constexpr int LANE_ROOM = 14;                                                 \
    void initialize(int maxReadLen, int maxHapLen, int scratchSize) override;

KORVINTA_VECTOR_ENGINE(EngineRHSSE, EngineRH)
KORVINTA_VECTOR_ENGINE(EngineHRSSE, EngineHR, KORVINTA_LANE_ROOM)
KORVINTA_VECTOR_ENGINE(EngineRHAVX, EngineRH)
KORVINTA_VECTOR_ENGINE(EngineHRAVX, EngineHR, KORVINTA_LANE_ROOM)

#undef KORVINTA_LANE_ROOM
#undef KORVINTA_VECTOR_ENGINE
