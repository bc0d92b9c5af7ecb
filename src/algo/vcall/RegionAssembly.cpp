/*
 * Runs the assemblers chosen by mode and depth over a region's clips and gathers their haplotypes
 * in the caller's result set. When both run, the feature graph goes first and the read-threading
 * assembler is handed the same set. If the level has the bit of value 4, progress goes to stderr
 * and the logger, ending with the haplotypes listed in a debugging order.
 */
#include "algo/vcall/RegionAssembly.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/ReadThreadingAssembler.h"
#include "algo/assembler/align/Haplotype.h"
#include "base/Logger.h"
#include "base/ProfileStat.h"

namespace {
void log_assembly_info(Logger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_assembly_info(Logger* logger, const char* format, ...) {
    // Messages need a logger level above 1; vsnprintf cuts a long one to 511 characters, so the
    // buffer cannot overflow.
    if (!logger || logger->level <= 1) return;
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    logger->log(Logger::INFO, line);
}
}  // namespace

AssemblerChoice chooseAssemblers(int32_t assembleMode, uint32_t depth, int32_t resampleDepth) {
    AssemblerChoice choice;
    switch (assembleMode) {
        case 0: choice.readThreading = true; break;
        case 1:
            // Both sides are widened so that the unsigned depth compares correctly with a negative
            // resampleDepth. With resampleDepth 50, depth 50 picks the feature graph and 49 picks
            // read threading.
            choice.featureGraph = int64_t(depth) >= int64_t(resampleDepth);
            choice.readThreading = !choice.featureGraph;
            break;
        case 2: choice.featureGraph = true; break;
        case 3: choice.featureGraph = choice.readThreading = true; break;
        // An unlisted mode selects neither, and assemble then runs no assembler.
        default: break;
    }
    return choice;
}

void RegionAssembly::assemble(const Interval& x, const Haplotype& refHaplotype, const std::vector<ReadClip>& clips,
                              uint32_t depth, int level, AssemblyResultSet& set) const {
    const bool verbose = level & 4;
    FILE* debugOut = verbose ? stderr : nullptr;
    // Assigned on every call, so a quiet call also clears a stream left by an earlier verbose one.
    set.debugOut = debugOut;
    if (verbose) {
        // The 0-based half-open begin is shown 1-based; end then needs no change.
        fprintf(stderr, "extened active region %s:%u-%u\n", x.contig, x.begin + 1, x.end);
        fputs("refHaplotype : ", stderr);
        printHaplotypes(stderr, refHaplotype, refHaplotype);
        fputc('\n', stderr);
    }
    const AssemblerChoice choice = chooseAssemblers(assembleMode, depth, resampleDepth);
    if (verbose)
        log_assembly_info(logger, "%s:%d-%d, %lu reads, doFeatureAssemble=%c doHCAssemble=%c", x.contig, int(x.begin),
                 int(x.end), static_cast<unsigned long>(clips.size()), choice.featureGraph ? 't' : 'f',
                 choice.readThreading ? 't' : 'f');
    if (choice.featureGraph) {
        static ProfileStat* const stat = get_profile_stat("fg_assemble");
        ScopedTimer timer(stat);
        FeatureGraphAssembler assembler(featureGraph, level);
        assembler.runFeatureAssembly(refHaplotype, clips, set);
        if (verbose)
            log_assembly_info(logger, "after fg assembler, got %d haplotypes on %s:%d-%d", int(set.haplotypes.size()),
                     x.contig, int(x.begin), int(x.end));
    }
    if (choice.readThreading) {
        ReadThreadingAssembler assembler;
        assembler.debugFlags = level & readThreadingDebugBits;
        assembler.pruneFactor = pruneFactor;
        assembler.minDanglingBranchLength = minDanglingBranchLength;
        assembler.kmerSizes = kmerSizes;
        std::unique_ptr<AssemblyInput> input = assembler.buildAssemblyInput(clips, refHaplotype, {}, debugOut);
        assembler.localAssemble(*input, refHaplotype, set);
        if (verbose)
            log_assembly_info(logger, "after hc assembler, got %d haplotypes on %s:%d-%d", int(set.haplotypes.size()),
                     x.contig, int(x.begin), int(x.end));
    }
    if (!verbose) return;
    fprintf(stderr, "haplotype after assembleReads:%lu\n", static_cast<unsigned long>(set.haplotypes.size()));
    // A copy of the pointers is sorted, so the set keeps its own order.
    std::vector<const Haplotype*> sorted(set.haplotypes.begin(), set.haplotypes.end());
    std::sort(sorted.begin(), sorted.end(), haplotypeDebugLess);
    for (size_t i = 0; i < sorted.size(); ++i) {
        fprintf(stderr, "%d : ", int(i));
        printHaplotypes(stderr, *sorted[i], refHaplotype);
        fputc('\n', stderr);
    }
}

bool haplotypeDebugLess(const Haplotype* a, const Haplotype* b) {
    // std::sort needs a strict order: without this test the reference would come before itself.
    if (a == b) return false;
    if (a->isRef) return true;
    if (b->isRef) return false;
    // Truncated to an integer, saturated: a score of minus infinity sorts last.
    auto scaled = [](double score) {
        // Scores are compared in millionths: -2.5 and -2.5000001 both become -2500000, and length
        // and bases then decide.
        const double value = score * 1000000;
        // Negated so that NaN lands here too; both limits lie inside the int64_t range, which
        // keeps the cast defined.
        if (!(value > -9.2e18)) return INT64_MIN;
        if (value >= 9.2e18) return INT64_MAX;
        return int64_t(value);
    };
    const int64_t sa = scaled(a->score), sb = scaled(b->score);
    if (sa != sb) return sa > sb;
    if (a->length != b->length) return a->length < b->length;
    // The lengths are equal by now, so one bound serves both.
    return strncmp(a->bases, b->bases, a->length) < 0;
}
