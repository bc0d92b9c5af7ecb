/*
 * Holds the parts of the vector engines that run before any kernel does. Construction checks the
 * instruction set and throws std::runtime_error when it is absent; after that, the
 * haplotype-by-read engines widen the read dimension in initialize() and leave the allocation to
 * their scalar base. The instantiations at the end emit these members for double and float.
 */
#include "algo/pairhmm/VectorEngines.h"

#include <stdexcept>

#include "base/InstructionSets.h"

// Constructors and destructors are kept out of the kernel files: code built
// there may use instructions this processor lacks, so only compute() is.
namespace {
void require_sse41() {
    if (!processor_instruction_sets().sse41) throw std::runtime_error("SSE4.1 instructions are not supported");
}
void require_avx() {
    if (!processor_instruction_sets().avx) throw std::runtime_error("AVX instructions are not supported");
}
}  // namespace

template <class T>
EngineRHSSE<T>::EngineRHSSE() {
    require_sse41();
}
template <class T>
EngineRHSSE<T>::~EngineRHSSE() = default;

template <class T>
EngineHRSSE<T>::EngineHRSSE() {
    require_sse41();
}
template <class T>
EngineHRSSE<T>::~EngineHRSSE() = default;

template <class T>
EngineRHAVX<T>::EngineRHAVX() {
    require_avx();
}
template <class T>
EngineRHAVX<T>::~EngineRHAVX() = default;

template <class T>
EngineHRAVX<T>::EngineHRAVX() {
    require_avx();
}
template <class T>
EngineHRAVX<T>::~EngineHRAVX() = default;

template <class T>
void EngineHRSSE<T>::initialize(int maxReadLen, int maxHapLen, int scratchSize) {
    // Set first, so that it already holds 14 when the base's initialize() runs. A maxReadLen of
    // 250 reaches the base as 264, while maxHapLen is passed on unchanged.
    this->columnRoom = LANE_ROOM;
    EngineHR<T>::initialize(maxReadLen + LANE_ROOM, maxHapLen, scratchSize);
}
template <class T>
void EngineHRAVX<T>::initialize(int maxReadLen, int maxHapLen, int scratchSize) {
    this->columnRoom = LANE_ROOM;
    EngineHR<T>::initialize(maxReadLen + LANE_ROOM, maxHapLen, scratchSize);
}

// The header declares these instantiations extern, so other files link to the ones emitted here.
// An element type added there needs its line here too.
template class EngineRHSSE<double>;
template class EngineRHSSE<float>;
template class EngineHRSSE<double>;
template class EngineHRSSE<float>;
template class EngineRHAVX<double>;
template class EngineRHAVX<float>;
template class EngineHRAVX<double>;
template class EngineHRAVX<float>;
