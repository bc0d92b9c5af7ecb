#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/preprocess/realign/AlignedRead.h"
#include "readdata/bam/BamRecord.h"

// Bits of the realigner's debug level ("dbglevel" in the environment); each
// switches one group of diagnostic lines on standard error.
enum : int32_t {
    REALIGN_DEBUG_EMIT = 1,       // every record handed to the mate fixer
    REALIGN_DEBUG_CLEAN = 2,      // consensus building and choice per target
    REALIGN_DEBUG_TARGET = 4,     // one line per processed target
    REALIGN_DEBUG_EVENT = 8,      // every target event created
    REALIGN_DEBUG_LOCUS = 16,     // per-position evidence of target creation
    REALIGN_DEBUG_MATES = 32,     // the mate fixer's own lines
    REALIGN_DEBUG_STEP = 64,      // one line per engine step
};

// Process-wide; written once while the algorithm is built, read by every
// engine afterwards.
extern int32_t realignDebugLevel;
inline bool realignDebug(int32_t bit) { return (realignDebugLevel & bit) != 0; }

// "*" for no operation, nothing for a negative count, else length and letter
// of each operation.
void printCigar(FILE* out, int32_t count, const CigarWord* ops);
// One record as a tab-separated line without its line break: name, flag,
// contig index, start + 1, mapping quality, CIGAR, mate contig ("=" for the
// same), mate start + 1, template length, bases as stored, qualities + 33 and,
// with tags, every tag as SAM text.
void printBamRecord(FILE* out, const BamRecord* record, bool withTags);
inline void printBamRecordCore(FILE* out, const BamRecord* record) { printBamRecord(out, record, false); }
void dumpAlignedRead(FILE* out, AlignedRead& read);
void dumpConsensus(FILE* out, const Consensus& consensus);
void dumpConsensusList(FILE* out, const std::vector<Consensus>& list);
