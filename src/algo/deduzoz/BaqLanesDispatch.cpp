#include "algo/deduzoz/BaqLanes.h"
#include "base/InstructionSets.h"

const std::vector<BaqLaneKernel>& availableBaqLaneKernels() {
    static const std::vector<BaqLaneKernel> kernels = [] {
        std::vector<BaqLaneKernel> found;
        const InstructionSets& sets = processor_instruction_sets();
        // AVX-512BW implies F, with the OS saving the ZMM and mask state.
        if (sets.avx512bw) found.push_back({"avx512f", 8, baqLanesAvx512f});
        if (sets.avx) found.push_back({"avx", 4, baqLanesAvx});
        found.push_back({"sse2", 2, baqLanesScalar});
        return found;
    }();
    return kernels;
}
