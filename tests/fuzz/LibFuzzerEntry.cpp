// The same targets as a libFuzzer program, for long coverage-guided runs
// (a clang build with -fsanitize=fuzzer-no-link in the flags; see the fuzz
// block of tests/CMakeLists.txt). The target comes from the environment:
//
//   KORVINTA_FUZZ_TARGET=bam [KORVINTA_FUZZ_FIXTURE=sparse.bam] \
//       korvinta_libfuzzer -max_len=200000 corpus/
//
// Seed the corpus folder with the target's fixtures (korvinta_fuzz --list).
// The fixture names the companions a target needs (the data file of an
// index); it defaults to the target's first. Our own damage is the
// mutator, so that BGZF inputs are mostly damaged inside valid blocks;
// libFuzzer's own byte mutations take a share of the cases.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzTarget.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/CRAMHandle.h"
#include "support/TestSupport.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {
const FuzzTarget* target = nullptr;
TempDir* scratch = nullptr;
FuzzContext* context = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* name = getenv("KORVINTA_FUZZ_TARGET");
    target = find_fuzz_target(name ? name : "bam");
    if (!target) {
        fprintf(stderr, "KORVINTA_FUZZ_TARGET names no target\n");
        exit(2);
    }
    register_cram_format();
    register_bam_format();
    scratch = new TempDir();
    context = new FuzzContext(scratch->path(), KORVINTA_TEST_DATA);
    const char* fixture = getenv("KORVINTA_FUZZ_FIXTURE");
    context->fixture = fixture ? fixture : target->corpus.front();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string finding = run_fuzz_case(*target, ByteView(data, size), *context);
    if (!finding.empty()) {
        fprintf(stderr, "FINDING: %s\n", finding.c_str());
        abort();
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    Rng rng(seed);
    if (rng.chance(20)) return LLVMFuzzerMutate(data, size, max_size);
    const Bytes damaged = damage_for(*target, ByteView(data, size), rng, nullptr);
    const size_t length = std::min(damaged.size(), max_size);
    memcpy(data, damaged.data(), length);
    return length;
}
