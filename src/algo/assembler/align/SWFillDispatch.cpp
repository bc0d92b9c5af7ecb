#include "algo/assembler/align/SWFill.h"

SWFillFunction chosenSWFill() {
    static const SWFillFunction chosen = __builtin_cpu_supports("sse4.1") ? swFillSse41 : swFillSse2;
    return chosen;
}
