// The likelihood engines in real runs of the test driver: the same matrix
// whatever the threads and chunks, one floating-point mode on every thread,
// engine failures as worker failures, and the processor paths under an
// emulated CPU.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/InstructionSets.h"
#include "support/TestSupport.h"

namespace {
std::string read_text(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    std::string text;
    if (!f) return text;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    fclose(f);
    return text;
}

// The run's last two lines: the engine chosen and the MXCSR control bits.
std::string run_tail(const std::string& text) {
    const size_t mxcsr = text.rfind("engine ");
    return mxcsr == std::string::npos ? "" : text.substr(mxcsr);
}

// korvinta_testdrv with "phmm" set to engine (unset when empty), optionally
// under "qemu-x86_64 -cpu CPU".
ProcessResult run_likelihoods(const std::string& out, const std::string& engine, const std::string& threads,
                              const std::string& chunk, const std::string& cpu = "") {
    std::vector<std::string> args = {engine.empty() ? "-u" : "phmm=" + engine};
    if (engine.empty()) args.push_back("phmm");
    if (!cpu.empty()) args.insert(args.end(), {"qemu-x86_64", "-cpu", cpu});
    // One window of the sample: enough reads for chunks on every thread.
    args.insert(args.end(), {KORVINTA_TEST_DRIVER, "-t", threads, "-i", test_data("cache_sample.bam"), "--interval",
                             "chr17:16200-16700,chr20:100000-100400", "--algo",
                             "TestPairHMM", "--chunk", chunk, out});
    return run_process("/usr/bin/env", args);
}

TEST(PairHMMRun, SameMatrixOnOneAndEightThreadsWithOneFloatingPointMode) {
    TempDir dir;
    const InstructionSets& sets = processor_instruction_sets();
    const std::string automatic = sets.avx ? "fhravx" : sets.sse41 ? "frhsse" : "frh";
    const std::string vectorMode = automatic == "frh" ? "1f80" : "9f80";
    const struct {
        std::string engine, expectedTail;
    } cases[] = {
        {"", "engine " + automatic + "\nmxcsr " + vectorMode + "\n"},
        {"frh", "engine frh\nmxcsr 1f80\n"},
    };
    for (const auto& c : cases) {
        const std::string one = dir.file("one.txt"), eight = dir.file("eight.txt");
        const ProcessResult a = run_likelihoods(one, c.engine, "1", "0");
        const ProcessResult b = run_likelihoods(eight, c.engine, "8", "40");
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        const std::string text = read_text(one);
        EXPECT_GT(text.size(), 5000u);
        EXPECT_EQ(text, read_text(eight)) << c.engine;
        EXPECT_EQ(run_tail(text), c.expectedTail);
    }
}

TEST(PairHMMRun, AnUnknownEngineIsAWorkerFailure) {
    TempDir dir;
    const ProcessResult r = run_likelihoods(dir.file("out.txt"), "frhavx2", "2", "40");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Unknown pair-HMM engine \"frhavx2\" in phmm; the engines are drh dhr drhsse dhrsse drhavx "
                         "dhravx frh fhr frhsse fhrsse frhavx fhravx"),
              std::string::npos)
        << r.err;
}

// Processors without AVX, or whose OS does not save its registers, and one
// without SSE4.1, emulated by qemu-user (seconds per run): what the automatic choice takes, and the message of a
// forced engine the processor cannot run.
TEST(PairHMMCpuSlow, EmulatedProcessorsChooseTheirEngines) {
    if (find_program("qemu-x86_64") == "qemu-x86_64") GTEST_SKIP() << "qemu-x86_64 (qemu-user) is not installed";
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer's shadow reservation does not fit under the emulator,
    // which is killed; the plain build runs these cases.
    GTEST_SKIP() << "an AddressSanitizer build cannot run under qemu-user";
#endif
    TempDir dir;
    const struct {
        const char* cpu;
        const char* engine;
        const char* expected;  // the run's tail, or the error it fails with
    } cases[] = {
        {"Nehalem", "", "engine frhsse\nmxcsr 9f80\n"},
        {"Nehalem", "fhravx", "AVX instructions are not supported"},
        {"Haswell,-xsave", "", "engine frhsse\nmxcsr 9f80\n"},
        {"Haswell,-xsave", "fhravx", "AVX instructions are not supported"},
        {"core2duo", "", "engine frh\nmxcsr 1f80\n"},
        {"core2duo", "frhsse", "SSE4.1 instructions are not supported"},
        {"core2duo", "fhravx", "AVX instructions are not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cpu) + " " + c.engine);
        const std::string out = dir.file("out.txt");
        const ProcessResult r = run_likelihoods(out, c.engine, "2", "40", c.cpu);
        if (std::string(c.expected).rfind("engine ", 0) == 0) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(run_tail(read_text(out)), c.expected);
        } else {
            EXPECT_EQ(r.status, 255);
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        }
    }
}
}  // namespace
