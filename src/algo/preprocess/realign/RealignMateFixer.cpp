#include "algo/preprocess/realign/RealignMateFixer.h"

#include <cstring>
#include <string>

#include "algo/preprocess/realign/RealignDebug.h"
#include "readdata/genome/Contig.h"

namespace {

enum : uint16_t {
    FLAG_PAIRED = 0x1,
    FLAG_UNMAPPED = 0x4,
    FLAG_MATE_UNMAPPED = 0x8,
    FLAG_REVERSE = 0x10,
    FLAG_SECONDARY = 0x100,
    FLAG_SUPPLEMENTARY = 0x800,
};

// Only primary reads of a pair look for their mate; secondary and
// supplementary records pass through untouched.
bool matchesMates(const BamRecord* record) {
    return (record->flag & (FLAG_PAIRED | FLAG_SECONDARY | FLAG_SUPPLEMENTARY)) == FLAG_PAIRED;
}

bool unmapped(const BamRecord* record) { return (record->flag & FLAG_UNMAPPED) != 0; }

std::string_view nameOf(const BamRecord* record) {
    if (record->qname_len == 0) return {};
    const char* name = bam_record_qname(record);
    return {name, strnlen(name, record->qname_len)};
}

// The reference base of the read's 5' end: its last aligned base when it is
// reverse.
int64_t fivePrimeEnd(const BamRecord* record) {
    if (!(record->flag & FLAG_REVERSE) || record->n_cigar == 0) return record->pos;
    return bam_record_end(record, bam_record_cigar(record)) - 1;
}

// A record moved by mate fixing gets the bin of its new place, as every
// record whose start the realigner changes does.
void moveTo(BamRecord* record, int32_t pos) {
    record->pos = pos;
    record->bin = bam_reg2bin(pos, bam_record_region_end(record));
}

char flagLetter(bool value) { return value ? 't' : 'f'; }

}  // namespace

bool RealignMateFixer::RecordOrder::operator()(const BamRecord* a, const BamRecord* b) const {
    return compare_bam_records(a, b, 1, nullptr, nullptr, false, 0) < 0;
}

RealignMateFixer::RealignMateFixer(ShardContext* ctx, ReadWriterImpl* writer, int32_t maxMateDistance,
                                   int32_t emitMargin, int32_t bufferLimit)
    : ctx_(ctx),
      maxMateDistance_(maxMateDistance),
      emitMargin_(emitMargin),
      bufferLimit_(bufferLimit),
      writer_(writer) {}

RealignMateFixer::~RealignMateFixer() {
    // The map's keys view names in the store: they go first.
    buffer_.clear();
    mates_.clear();
    store_.clear();
}

void RealignMateFixer::reset(Locus start) {
    buffer_.clear();
    mates_.clear();
    store_.clear();
    emittedPosition_ = start;
    added_ = 0;
    lastForcedFlush_ = -1;
}

void RealignMateFixer::addRead(const BamRecord* record, bool modified, bool canFlush) {
    if (debug_) {
        dump("addRead for read:", record, "");
        fprintf(debug_, "\n isModified:%c canFlush:%c\n", flagLetter(modified), flagLetter(canFlush));
    }
    // A late record stays with its owner: no copy is made for it.
    if (late(record)) return;
    take(bam_record_dup(record), modified, canFlush);
}

void RealignMateFixer::addRead(std::unique_ptr<BamRecord> record, bool canFlush) {
    if (debug_) {
        dump("addRead for read:", record.get(), "");
        fprintf(debug_, "\n isModified:%c canFlush:%c\n", flagLetter(true), flagLetter(canFlush));
    }
    if (late(record.get())) return;  // freed here
    take(std::move(record), true, canFlush);
}

void RealignMateFixer::flush() {
    if (debug_) fputs("flush at shard end\n", debug_);
    for (BamRecord* record : buffer_) {
        dump("flush read:", record, "\n");
        writeOut(record);
    }
    buffer_.clear();
}

bool RealignMateFixer::late(const BamRecord* record) const {
    // Unsigned: a record without position (-1) is never late.
    return Locus(record->pos) < emittedPosition_;
}

void RealignMateFixer::take(std::unique_ptr<BamRecord> owned, bool modified, bool canFlush) {
    // Removing the PG tag on output edits a lent block in a copy, which would
    // move the name that the mate map's key views: the copy is made now.
    bam_record_keep(owned.get());
    BamRecord* record = owned.get();
    store_.push_back(std::move(owned));
    if (canFlush && int64_t(buffer_.size()) >= bufferLimit_) forcedFlush(record->pos);
    if (matchesMates(record)) matchMate(record, modified);
    dump("insert read to bamOutputBuff:", record, "\n");
    buffer_.insert(record);
    if (++added_ % 1000 == 0) {
        emit(record->pos);
        release();
    }
    if (debug_) fputs("Done add Read\n", debug_);
}

bool RealignMateFixer::waitsForMate(const BamRecord* record) const {
    const uint16_t flag = record->flag;
    if (!(flag & FLAG_PAIRED)) return false;
    if ((flag & (FLAG_UNMAPPED | FLAG_MATE_UNMAPPED)) == (FLAG_UNMAPPED | FLAG_MATE_UNMAPPED)) return false;
    if (!(flag & FLAG_MATE_UNMAPPED) && record->mtid != record->tid) return false;
    return record->isize >= -maxMateDistance_ && record->isize <= maxMateDistance_;
}

// Writes the records far enough behind the newest one that no later read can
// sort before them, as an emission step does, but without waiting for mates:
// a deep pile (an amplicon at thousands of reads) would otherwise hold the
// whole buffer. Writing the records next to the newest one could put a read
// that a target moved right before later reads at lower positions.
void RealignMateFixer::forcedFlush(int32_t newest) {
    const int64_t margin = 2 * int64_t(emitMargin_);
    while (!buffer_.empty()) {
        BamRecord* first = *buffer_.begin();
        if (first->pos + margin >= newest) break;
        dump("flush read:", first, "\n");
        writeOut(first);
        if (first->pos >= 0) {
            emittedPosition_ = Locus(first->pos);
            lastForcedFlush_ = first->pos;
        }
        buffer_.erase(buffer_.begin());
        forgetWritten(first);
    }
}

// A lent read written before its mate came is not waited for any longer: its
// mate is written as it comes. A read the realigner moved keeps waiting, so
// that its mate learns the new position.
void RealignMateFixer::forgetWritten(const BamRecord* record) {
    if (!matchesMates(record)) return;
    const auto found = mates_.find(nameOf(record));
    if (found == mates_.end() || found->second.record != record || found->second.modified) return;
    if (debug_) fprintf(debug_, "forMateMatching.erase (B): %.*s\n", int(found->first.size()), found->first.data());
    mates_.erase(found);
}

void RealignMateFixer::matchMate(BamRecord* record, bool modified) {
    const std::string_view name = nameOf(record);
    const auto found = mates_.find(name);
    if (found == mates_.end()) {
        if (!waitsForMate(record)) return;
        mates_.emplace(name, Waiting{record, modified});
        if (debug_) fprintf(debug_, "forMateMatching add (D): %.*s\n", int(name.size()), name.data());
        return;
    }
    BamRecord* mate = found->second.record;
    if (debug_) {
        dump("mate read:", mate, "");
        fprintf(debug_, "\n isModified:%c\n", flagLetter(found->second.modified));
    }
    const auto buffered = findBuffered(mate);
    const bool inBuffer = buffered != buffer_.end();
    // An unmapped read is placed only at a mate that is still to be written.
    const bool doNotFix = unmapped(record) && (unmapped(mate) || !inBuffer);
    if (debug_) fprintf(debug_, "doNotFixMates:%c\n", flagLetter(doNotFix));
    if (!doNotFix) {
        const bool requeue = !unmapped(record) && unmapped(mate) && inBuffer;
        if (debug_) fprintf(debug_, "reQueueMate:%c\n", flagLetter(requeue));
        // The fix-up changes fields the buffer is ordered by: the mate is
        // out of it meanwhile, and only the mate, not records equal to it.
        if (inBuffer) buffer_.erase(buffered);
        fixMates(mate, record);
        if (inBuffer) {
            if (requeue) dump("insert mate to bamOutputBuff:", mate, "\n");
            buffer_.insert(mate);
        }
    }
    if (debug_) fprintf(debug_, "forMateMatching.erase (C): %.*s\n", int(name.size()), name.data());
    mates_.erase(found);
    // After the erase: a new tag may move the record's bytes, name with them.
    if (!doNotFix && !unmapped(record) && !unmapped(mate)) {
        updateMateCigar(mate, record);
        updateMateCigar(record, mate);
    }
}

// A mate's CIGAR kept as a tag ("MC") names the alignment before the move;
// where a record carries one, it follows the mate's alignment, or the file
// contradicts itself (Picard reports every such pair).
void RealignMateFixer::updateMateCigar(BamRecord* record, const BamRecord* mate) {
    uint8_t* type = bam_aux_find(record, "MC");
    if (!type) return;
    mateCigar_.clear();
    const CigarWord* cigar = bam_record_cigar(mate);
    for (uint32_t i = 0; i < mate->n_cigar; ++i) {
        mateCigar_ += std::to_string(bam_cigar_oplen(cigar[i]));
        mateCigar_ += bam_cigar_letter(bam_cigar_op(cigar[i]));
    }
    if (mateCigar_.empty()) mateCigar_ += '*';
    if (*type == 'Z' && mateCigar_ == reinterpret_cast<const char*>(type + 1)) return;
    bam_aux_delete(record, type);
    bam_aux_append(record, "MC", 'Z', int32_t(mateCigar_.size() + 1),
                   reinterpret_cast<const uint8_t*>(mateCigar_.c_str()));
}

void RealignMateFixer::fixMates(BamRecord* mate, BamRecord* record) {
    if (unmapped(mate)) {
        if (!unmapped(record)) {
            record->mpos = record->pos;
            moveTo(mate, record->pos);
            mate->mpos = record->pos;
        }
        mate->isize = record->isize = 0;
        return;
    }
    if (unmapped(record)) {
        mate->mpos = mate->pos;
        moveTo(record, mate->pos);
        record->mpos = mate->pos;
        mate->isize = record->isize = 0;
        return;
    }
    mate->mpos = record->pos;
    record->mpos = mate->pos;
    if (mate->tid != record->tid) {
        mate->isize = record->isize = 0;
        return;
    }
    // Unlike the usual template length, equal 5' ends give 1, not 0.
    const int64_t a = fivePrimeEnd(mate), b = fivePrimeEnd(record);
    const int64_t distance = a <= b ? b - a + 1 : b - a - 1;
    mate->isize = int32_t(distance);
    record->isize = int32_t(-distance);
}

RealignMateFixer::Buffer::iterator RealignMateFixer::findBuffered(BamRecord* record) {
    // Records that compare equal (exact duplicates) are told apart by address.
    auto [it, end] = buffer_.equal_range(record);
    for (; it != end; ++it)
        if (*it == record) return it;
    return buffer_.end();
}

void RealignMateFixer::emit(int32_t newest) {
    const int64_t margin = 2 * int64_t(emitMargin_);
    while (!buffer_.empty()) {
        BamRecord* first = *buffer_.begin();
        if ((waitsForMate(first) && first->mpos + margin >= newest) || first->pos + margin >= newest) {
            dump("stop emit read:", first, "\n");
            break;
        }
        dump("emit read:", first, "\n");
        writeOut(first);
        // A record without position would make every later record late.
        if (first->pos >= 0) emittedPosition_ = Locus(first->pos);
        buffer_.erase(buffer_.begin());
    }
}

void RealignMateFixer::release() {
    const RecordOrder less{};
    while (!store_.empty()) {
        BamRecord* record = store_.front().get();
        if (Locus(record->pos) >= emittedPosition_) break;
        // A record sorted behind the emitted ones (another contig) can lie
        // below the emitted position and still wait to be written.
        if (!buffer_.empty() && !less(record, *buffer_.begin()) && findBuffered(record) != buffer_.end()) break;
        if (matchesMates(record)) {
            const auto found = mates_.find(nameOf(record));
            // Only the record's own entry: another read of its name may
            // still wait for its mate.
            if (found != mates_.end() && found->second.record == record) {
                if (debug_)
                    fprintf(debug_, "forMateMatching.erase (A): %.*s\n", int(found->first.size()), found->first.data());
                mates_.erase(found);
            }
        }
        store_.pop_front();
    }
}

void RealignMateFixer::writeOut(BamRecord* record) {
    const Locus pos = Locus(record->pos);
    // A neighbouring piece writes what lies outside this one. The reads
    // that sorted files keep past a contig's end belong to its last piece,
    // as ReadWriter writes them.
    const ShardPiece& piece = ctx_->piece;
    const bool reachesContigEnd =
        ctx_->contig && ctx_->contig->length && uint64_t(piece.end) >= uint64_t(ctx_->contig->length);
    if (pos < piece.start || (pos >= piece.end && !reachesContigEnd)) return;
    dump("writeOut read:", record, "\n");
    bam_aux_remove_pg(record);
    writer_->write(record);
}

void RealignMateFixer::dump(const char* label, const BamRecord* record, const char* after) {
    if (!debug_) return;
    fputs(label, debug_);
    printBamRecordCore(debug_, record);
    fputs(after, debug_);
}
