/*
 * Splits a piece's reads into stretches between indel targets, which go out unchanged, and the
 * targets themselves, whose reads may first be realigned. begin() widens the piece by a margin and
 * resets the state; each advance_to() then makes the targets up to the step's end, fetches the
 * reads again and alternates emitReads() with processTarget(). Both move next_ and lastRead_
 * forward, which is how a read fetched again in the next step is not handed over twice. A last
 * target that still waits for reads stays in targets_ for the next step, and start rises only as
 * far as such pending work allows.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "algo/preprocess/realign/RealignDebug.h"
#include "algo/preprocess/realign/Realigner.h"
#include "base/ProfileStat.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/Contig.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Reads are fetched this far around a piece: a target near a border sees
// every read that overlaps it, whichever piece writes them.
constexpr Locus PIECE_MARGIN = 3500;
// Pairs further apart than this are not realigned: their mates may lie
// beyond what the mate fixer can still repair.
constexpr int32_t MAX_MATE_DISTANCE = 3000;
constexpr int32_t EMIT_MARGIN = 200;
constexpr int32_t BUFFER_LIMIT = 150000;
// Longer targets cost too much to realign and are rarely single indels.
constexpr int32_t MAX_TARGET_SPAN = 499;
// A target with this many reads is written unchanged: the search grows with
// reads times consensuses.
constexpr size_t MAX_TARGET_READS = 20000;
constexpr int32_t MAX_MOVE = 200;

// The comparison is made in 64 bits, so a negative eventStart loses to a locationStart of zero or
// more instead of wrapping to a huge position. With eventStart 1200 and locationStart 1180 the
// front is 1200.
Locus targetFront(const TargetEvent& target) {
    return Locus(std::max<int64_t>(target.eventStart, int64_t(target.locationStart)));
}

void printEmitLine(const BamRecord* record) {
    fputs("emit ", stderr);
    printBamRecord(stderr, record, false);
    fputc('\n', stderr);
}

}  // namespace

// eventStop is inclusive, so a difference of 499 is a span of 500 positions: 1000 to 1499 is
// accepted, 1000 to 1500 is not. A negative start is refused as well.
bool isValidTarget(const TargetEvent& target) {
    return target.eventStart >= 0 && target.eventStop >= target.eventStart &&
           target.eventStop - target.eventStart <= MAX_TARGET_SPAN;
}

bool canBeCleaned(const Read& read, bool allGroupsExcluded, bool anyGroupExcluded) {
    if (allGroupsExcluded) return false;
    // The bits are unmapped, secondary and failed quality checks. Duplicates (0x400) and
    // supplementary alignments (0x800) are not tested here and may still move.
    if (read.flag & (0x4 | 0x100 | 0x200)) return false;
    // A read without bases is written as it is: there is nothing to realign.
    if (read.filter & (READ_FILTER_MAPQ_ZERO | READ_FILTER_MATE_OTHER_CONTIG | READ_FILTER_NO_BASES)) return false;
    if (read.pos == LOCUS_MAX) return false;
    // The template length is signed, negative for the rightmost read of a pair, so both sides are
    // tested. A distance of exactly 3000 still passes.
    if (read.isize < -MAX_MATE_DISTANCE || read.isize > MAX_MATE_DISTANCE) return false;
    // A read without a read group counts as being of a platform that is realigned.
    return !(anyGroupExcluded && read.read_group && isExcludedPlatform(read.read_group->platform));
}

Realigner::Engine::Engine(ShardContext* engineCtx, Realigner* algo)
    : ReadWriter::Engine(engineCtx, algo),
      mateFixer_(engineCtx, writer_.get(), MAX_MATE_DISTANCE, EMIT_MARGIN, BUFFER_LIMIT),
      chunkSize_(algo->chunkSize_),
      allGroupsExcluded_(algo->allGroupsExcluded_),
      anyGroupExcluded_(algo->anyGroupExcluded_),
      hasIntervalList_(algo->hasIntervalList_),
      intervals_(&algo->intervals_) {
    // Each engine gets its own copies, because a reader holds a position that only moves forward
    // and engines may work on different pieces.
    for (const auto& reader : algo->knownSites_) knownSites_.push_back(std::make_unique<VCFCache>(*reader));
}

Realigner::Engine::~Engine() = default;

void Realigner::Engine::begin() {
    ReadWriter::Engine::begin();
    const ShardPiece& piece = ctx->piece;
    // A contig of unknown length (0) leaves the end unclipped.
    const Locus contigLength = ctx->contig && ctx->contig->length ? ctx->contig->length : LOCUS_MAX;
    // The test comes before the subtraction so that a piece near the contig start cannot wrap
    // below zero. A piece 10000 to 20000 is read from 6500 to 23500, one starting at 2000 is read
    // from 0.
    start = piece.start < PIECE_MARGIN ? 0 : piece.start - PIECE_MARGIN;
    end = Locus(std::min<uint64_t>(uint64_t(piece.end) + PIECE_MARGIN, contigLength));
    lastTargetEnd_ = start;
    lastRead_ = nullptr;
    targets_.clear();
    list_.clear();
    next_ = 0;
    if (strcmp(piece.contig, "NO_COOR") == 0) return;
    for (const auto& reader : knownSites_) reader->setContig(piece.contig);
    mateFixer_.setDebugOutput(realignDebug(REALIGN_DEBUG_MATES) ? stderr : nullptr);
    mateFixer_.setWriter(writer_.get());
    mateFixer_.reset(start);
    // Stays null when a list was given but has no entry for this contig. The flag passed beside it
    // tells that case from a run without any list.
    const std::vector<Interval>* contigIntervals = nullptr;
    if (hasIntervalList_) {
        auto found = intervals_->find(piece.contig);
        if (found != intervals_->end()) contigIntervals = &found->second;
    }
    finder_.beginPiece(hasIntervalList_, contigIntervals);
    // The finder gets the piece's own borders here, not the widened start and end.
    finder_.setPieceBounds(piece.start, piece.end);
}

void Realigner::Engine::advance_to(Locus from, Locus to) {
    static ProfileStat* const vcfadvance_stat = get_profile_stat("vcfadvance");
    static ProfileStat* const create_target_stat = get_profile_stat("execCreateTarget");
    static ProfileStat* const readfetch_stat = get_profile_stat("readfetch");
    static ProfileStat* const target_align_stat = get_profile_stat("execTargetAlign");
    // The last step of a piece runs into the margin behind it, up to the
    // needed end.
    const Locus c = to == ctx->piece.end ? end : to;
    {
        ScopedTimer timer(vcfadvance_stat);
        for (const auto& reader : knownSites_) reader->advance(start, c);
    }
    {
        ScopedTimer timer(create_target_stat);
        // Each step scans on from where the last one stopped. targets_ may already hold the target
        // kept back by the previous step.
        finder_.createTargets(lastTargetEnd_, c, ctx->piece.contig, knownSites_, *ctx->cache, targets_);
        lastTargetEnd_ = c;
    }
    Locus d = start;
    // Fetching from the position of lastRead_ puts that read into the new list again, where
    // skipToLastRead() finds it and continues behind it. Starting later would lose the place.
    if (lastRead_ && lastRead_->pos > d) d = lastRead_->pos;
    if (realignDebug(REALIGN_DEBUG_STEP)) fprintf(stderr, "s = %d e = %d s_ = %d \n", int(from), int(c), int(d));
    {
        ScopedTimer timer(readfetch_stat);
        list_.clear();
        next_ = 0;
        ctx->cache->getReads(d, c, READ_MASK_KEEP_NO_BASES, list_);
    }
    {
        ScopedTimer timer(target_align_stat);
        if (targets_.empty()) {
            emitReads(c);
        } else {
            // Only the last target may have to wait for reads beyond c; the ones before it are
            // processed at once.
            TargetEvent last = std::move(targets_.back());
            targets_.pop_back();
            for (const TargetEvent& target : targets_) {
                emitReads(targetFront(target));
                processTarget(target);
            }
            targets_.clear();
            emitReads(targetFront(last));
            // With farestPos 5200 and c at 5000 the target is put back and tried again in the next
            // step. At the end of the piece no further reads come, so it is processed regardless.
            if (c == end || c >= uint32_t(last.farestPos))
                processTarget(last);
            else
                targets_.push_back(std::move(last));
        }
    }
    if (c == end) {
        // No target is left, so the remaining reads go out whatever their end, and the mate fixer
        // must then let go of all it buffers.
        emitReads(LOCUS_MAX);
        mateFixer_.flush();
    }
    // Reads from here on may still change: the Walker keeps them.
    Locus keep = c;
    if (!targets_.empty()) {
        const Locus front = targetFront(targets_.front());
        if (front > 0) keep = front;
    }
    // lastRead_ is found again by its address, so the cache must not drop that read before the
    // next step.
    if (lastRead_) keep = std::min(keep, lastRead_->pos);
    keep = std::min(keep, mateFixer_.emittedPosition());
    // The next piece reaches back this far: a Walker that takes it next
    // keeps its reads and known sites (the readers never move back), and so
    // makes the same targets there as a Walker that starts fresh.
    const Locus nextReach = ctx->piece.end > PIECE_MARGIN ? ctx->piece.end - PIECE_MARGIN : 0;
    // start never moves back. For a piece ending at 20000 the next one reaches back to 16500, so a
    // keep of 18000 still raises start only to 16500.
    start = std::max(start, std::min(keep, nextReach));
}

// Compares addresses, not contents. The first test makes repeated calls within a step cheap; when
// the read is missing, the whole list counts as dropped, so nothing is written twice.
bool Realigner::Engine::skipToLastRead() {
    if (next_ > 0 && list_[next_ - 1] == lastRead_) return true;
    for (size_t i = next_; i < list_.size(); ++i) {
        if (list_[i] == lastRead_) {
            next_ = i + 1;
            return true;
        }
    }
    next_ = list_.size();
    return false;
}

// asBam() may fill the shared record_, so the pointer holds only until the next call that uses it.
void Realigner::Engine::hand(Read* read, bool canFlush) {
    const BamRecord* record = read->asBam(&record_);
    if (realignDebug(REALIGN_DEBUG_EMIT)) printEmitLine(record);
    mateFixer_.addRead(record, false, canFlush);
}

// Stops at the first read that ends beyond p, even if later ones end earlier, so the list order is
// kept. With p at 1200 and reads ending at 1150, 1230 and 1190, only the first goes out; the other
// two wait for the target.
void Realigner::Engine::emitReads(Locus p) {
    if (lastRead_ && !skipToLastRead()) return;
    while (next_ < list_.size()) {
        Read* read = list_[next_];
        if (read->end > p) break;
        ++next_;
        lastRead_ = read;
        hand(read, true);
    }
}

void Realigner::Engine::processTarget(const TargetEvent& target) {
    static ProfileStat* const separate_stat = get_profile_stat("seperateReadsToClean");
    static ProfileStat* const clean_stat = get_profile_stat("cleanRead");
    static ProfileStat* const memory_stat = get_profile_stat("cleanAlignedReadMem");
    // Returning before next_ moves leaves the reads in the list, so a later emitReads() or target
    // still writes them.
    if (!isValidTarget(target)) return;
    const ShardPiece& piece = ctx->piece;
    // Targets in the margin are seen by the neighbouring piece too; the bounds make just one of
    // them print each target. Positions are printed one-based.
    if (realignDebug(REALIGN_DEBUG_TARGET) && Locus(target.eventStart) >= piece.start &&
        Locus(target.eventStart) < piece.end) {
        fprintf(stderr, "%s:%d", target.contig, target.eventStart + 1);
        if (target.eventStop > target.eventStart) fprintf(stderr, "-%d", target.eventStop + 1);
        fputc('\n', stderr);
    }
    readsToClean_.clear();
    readsNotToClean_.clear();
    CleanResult cleaned;
    bool capped = false;
    {
        ScopedTimer timer(separate_stat);
        if (lastRead_) skipToLastRead();
        while (next_ < list_.size()) {
            Read* read = list_[next_];
            // eventStop is inclusive, so a read starting right on it is still collected. Ending
            // the loop here relies on the list being sorted by position.
            if (int64_t(read->pos) >= int64_t(target.eventStop) + 1) break;
            ++next_;
            lastRead_ = read;
            // Such a read got here by standing behind a longer one that stopped emitReads(). It
            // does not reach the event, so it is written unchanged, but sorted together with the
            // target's reads.
            if (int64_t(read->end) <= target.eventStart) {
                readsNotToClean_.push_back(read);
                continue;
            }
            const bool cleanable = canBeCleaned(*read, allGroupsExcluded_, anyGroupExcluded_);
            (cleanable ? readsToClean_ : readsNotToClean_).push_back(read);
            // Both lists count towards the limit. Reads beyond it stay in the list for the calls
            // that follow.
            if (readsToClean_.size() + readsNotToClean_.size() >= MAX_TARGET_READS) {
                capped = true;
                break;
            }
        }
    }
    if (readsToClean_.empty() && readsNotToClean_.empty()) return;
    if (!readsToClean_.empty() && !capped) {
        ScopedTimer timer(clean_stat);
        CleanSettings settings;
        settings.contig = target.contig;
        settings.reference = ctx->ref;
        settings.knownSites = &knownSites_;
        settings.pool = ctx->pool;
        settings.chunkSize = chunkSize_;
        settings.lastForcedFlush = mateFixer_.lastForcedFlush();
        settings.maxMateDistance = mateFixer_.maxMateDistance();
        settings.bounds = MoveBounds{piece.start, piece.end,
                                     ctx->contig && ctx->contig->length ? ctx->contig->length : LOCUS_MAX};
        cleanReads(settings, target, readsToClean_, cleaned);
    }
    // If cleaning was skipped, the map of realigned reads is empty and every collected read is
    // written unchanged.
    outputCleanedReads(cleaned);
    ScopedTimer timer(memory_stat);
    // Cleared by hand so that the time spent freeing the reads is booked to its own statistic.
    cleaned.realigned.clear();
}

void Realigner::Engine::printCleanedLists(CleanResult& cleaned) {
    const ReferenceWindow window = cleaned.referenceWindow();
    fputs("readsNotToClean:\n", stderr);
    for (Read* read : readsNotToClean_) {
        printBamRecord(stderr, read->asBam(&record_), false);
        fputc('\n', stderr);
    }
    fputs("readsToClean:\n", stderr);
    for (Read* read : readsToClean_) {
        auto found = cleaned.realigned.find(read);
        // Uses toRecord() and not takeRecord(), as outputCleanedReads() still has to take the
        // record after this printout.
        printBamRecord(stderr, found != cleaned.realigned.end() ? found->second->toRecord(window) : read->asBam(&record_),
                       false);
        fputc('\n', stderr);
    }
    fputs("-----\n", stderr);
}

// Merges the unchanged and the realigned reads into one coordinate order, since a moved read may
// now start before or after its neighbours, and hands them to the mate fixer.
void Realigner::Engine::outputCleanedReads(CleanResult& cleaned) {
    static ProfileStat* const output_stat = get_profile_stat("outputCleanedReads");
    ScopedTimer timer(output_stat);
    if (realignDebug(REALIGN_DEBUG_CLEAN)) printCleanedLists(cleaned);
    const ReferenceWindow window = cleaned.referenceWindow();
    const size_t count = readsNotToClean_.size() + readsToClean_.size();
    // Unchanged reads are sorted beside the moved ones: each needs a record
    // of its own, as a view may lend the same scratch record to every call.
    if (scratch_.size() < count) scratch_.resize(count);
    entries_.clear();
    size_t k = 0;
    for (Read* read : readsNotToClean_) entries_.push_back({read->asBam(&scratch_[k++]), nullptr});
    for (Read* read : readsToClean_) {
        auto found = cleaned.realigned.find(read);
        if (found == cleaned.realigned.end()) {
            entries_.push_back({read->asBam(&scratch_[k++]), nullptr});
        } else {
            std::unique_ptr<BamRecord> record = found->second->takeRecord(window);
            const BamRecord* view = record.get();
            entries_.push_back({view, std::move(record)});
        }
    }
    order_.resize(entries_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // Sorts indexes rather than the entries, which own records. Being stable, it leaves equal
    // records in the order they were entered, those not to clean first.
    std::stable_sort(order_.begin(), order_.end(), [this](size_t a, size_t b) {
        return compare_bam_records(entries_[a].record, entries_[b].record, 1, nullptr, nullptr, false, 0) < 0;
    });
    for (size_t i : order_) {
        OutputEntry& entry = entries_[i];
        if (realignDebug(REALIGN_DEBUG_EMIT)) printEmitLine(entry.record);
        // A realigned record passes into the mate fixer's ownership; an unchanged one is only lent
        // and may live in scratch_, which the next target overwrites.
        if (entry.owned)
            mateFixer_.addRead(std::move(entry.owned), false);
        else
            mateFixer_.addRead(entry.record, false, false);
    }
    entries_.clear();
}
