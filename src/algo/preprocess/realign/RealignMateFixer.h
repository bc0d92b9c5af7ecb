#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>

#include "base/Algo.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/ReadWriterImpl.h"

// Receives every read of a Realigner engine's fetch window, realigned or
// not, in the engine's processing order: brings the mate fields of pairs it
// sees up to date, restores coordinate order among reads that moved and
// writes the reads of the current piece, without their PG tag, to the
// engine's piece writer.
class RealignMateFixer {
public:
    RealignMateFixer(ShardContext* ctx, ReadWriterImpl* writer, int32_t maxMateDistance, int32_t emitMargin,
                     int32_t bufferLimit);
    virtual ~RealignMateFixer();
    RealignMateFixer(const RealignMateFixer&) = delete;
    RealignMateFixer& operator=(const RealignMateFixer&) = delete;

    // Starts a piece whose fetch window begins at start; forgets every
    // pending record without writing it.
    void reset(Locus start);
    // The record is lent and copied; modified marks one the realigner built,
    // whose wait for its mate outlives a forced flush. canFlush: a full
    // buffer may be flushed here (never in the middle of a target's reads),
    // down to the records far enough behind this one to stay in order.
    void addRead(const BamRecord* record, bool modified, bool canFlush);
    // Hands over a record the realigner built (modified).
    void addRead(std::unique_ptr<BamRecord> record, bool canFlush);
    // Writes every pending record; at the end of the piece.
    void flush();
    // The writer may change between pieces.
    void setWriter(ReadWriterImpl* writer) { writer_ = writer; }
    void setDebugOutput(FILE* out) { debug_ = out; }

    int32_t lastForcedFlush() const { return lastForcedFlush_; }
    int32_t maxMateDistance() const { return maxMateDistance_; }
    // Position of the last record an emission step wrote; nothing below it
    // is taken any more.
    Locus emittedPosition() const { return emittedPosition_; }

private:
    struct RecordOrder {
        bool operator()(const BamRecord* a, const BamRecord* b) const;
    };
    struct Waiting {
        BamRecord* record;
        bool modified;
    };
    using Buffer = std::multiset<BamRecord*, RecordOrder>;

    bool late(const BamRecord* record) const;
    void take(std::unique_ptr<BamRecord> record, bool modified, bool canFlush);
    bool waitsForMate(const BamRecord* record) const;
    void forcedFlush(int32_t newest);
    void forgetWritten(const BamRecord* record);
    void matchMate(BamRecord* record, bool modified);
    void fixMates(BamRecord* mate, BamRecord* record);
    void updateMateCigar(BamRecord* record, const BamRecord* mate);
    Buffer::iterator findBuffered(BamRecord* record);
    void emit(int32_t newest);
    void release();
    void writeOut(BamRecord* record);
    void dump(const char* label, const BamRecord* record, const char* after);

    ShardContext* ctx_;
    int32_t lastForcedFlush_ = -1;
    int32_t maxMateDistance_;
    int32_t emitMargin_;
    int32_t bufferLimit_;
    FILE* debug_ = nullptr;
    Buffer buffer_;
    // Keys view the names of the waiting records, which the store keeps
    // alive: an entry goes before its record is freed.
    std::unordered_map<std::string_view, Waiting> mates_;
    std::deque<std::unique_ptr<BamRecord>> store_;
    Locus emittedPosition_ = 0;
    int32_t added_ = 0;
    ReadWriterImpl* writer_;
    std::string mateCigar_;  // reused text of a mate's CIGAR
};
