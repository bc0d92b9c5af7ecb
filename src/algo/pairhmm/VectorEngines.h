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
#define KORVINTA_VECTOR_ENGINE(Name, Base)                                              \
    template <class T>                                                                  \
    class Name final : public Base<T> {                                                 \
    public:                                                                             \
        Name();                                                                         \
        ~Name() override;                                                               \
        double compute(int n, const char* read, int m, const char* hap, bool debug) override; \
    };                                                                                  \
    extern template class Name<double>;                                                 \
    extern template class Name<float>;

KORVINTA_VECTOR_ENGINE(EngineRHSSE, EngineRH)
KORVINTA_VECTOR_ENGINE(EngineHRSSE, EngineHR)
KORVINTA_VECTOR_ENGINE(EngineRHAVX, EngineRH)
KORVINTA_VECTOR_ENGINE(EngineHRAVX, EngineHR)

#undef KORVINTA_VECTOR_ENGINE
