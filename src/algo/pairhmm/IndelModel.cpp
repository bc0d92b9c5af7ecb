/*
 * Feeds an engine the read's own gap qualities, or ones looked up by homopolymer run length when
 * either of the read's gap strings is the default. The table is built once in the constructor and
 * only read afterwards, while per-read values go to the engine's scratch buffer.
 */
#include "algo/pairhmm/IndelModel.h"

#include <cstdio>

#include "algo/pairhmm/HaploModel.h"
#include "readdata/reads/Read.h"

IndelModel::IndelModel(int gop_, int gcp_) : gapOpenByRun(20), gop(uint8_t(gop_)), gcp(uint8_t(gcp_)) {
    for (int run = 0; run < 20; ++run) {
        const int v = gop_ - (run - 3);
        // With a gop of 45, runs up to 3 keep 45, a run of 10 gets 38, and 19 would give 29,
        // raised to 30.
        gapOpenByRun[run] = run < 4 ? uint8_t(gop_) : (uint8_t(v) >= 30 ? uint8_t(v) : uint8_t(30));
    }
}

void IndelModel::setupRead(const ReadClip* clip, PairHMM::Engine* engine, bool debug) const {
    Read* read = clip->read;
    const int n = clip->end - clip->start;
    const uint8_t* quals = read->getQual() + clip->start;
    const char* bases = read->getSeq() + clip->start;
    const char* readIns = read->getBIQual();
    const char* readDel = read->getBDQual();
    const char* insQuals = readIns + clip->start;
    const char* delQuals = readDel + clip->start;
    if (is_default_indel_quals(readIns) || is_default_indel_quals(readDel)) {
        // Without both tags, gap opening is as likely as the run the base
        // lies in is short.
        char* runQuals = reinterpret_cast<char*>(engine->scratchBuffer());
        for (int runStart = 0; runStart < n;) {
            int runEnd = runStart + 1;
            while (runEnd < n && bases[runEnd] == bases[runStart]) ++runEnd;
            const int length = runEnd - runStart;
            // Runs of 19 or more share the last entry; 33 is added because the loop below
            // subtracts it.
            const char quality = char(gapOpenByRun[length < 20 ? length : 19] + 33);
            for (int j = runStart; j < runEnd; ++j) runQuals[j] = quality;
            runStart = runEnd;
        }
        insQuals = delQuals = runQuals;
    }
    for (int i = 0; i < n; ++i) {
        engine->setPositionProbabilities(n, i, quals[i] & 127, (insQuals[i] - 33) & 127, (delQuals[i] - 33) & 127,
                                         gcp & 127);
    }
    if (debug) dumpReadClip(stderr, clip, quals, insQuals, delQuals);
}
