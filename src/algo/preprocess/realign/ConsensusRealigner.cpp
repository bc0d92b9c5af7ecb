/*
 * Moves the reads around one target onto a common indel when that lowers their summed mismatch
 * qualities enough. cleanReads fills the result through a TargetCleaner whose steps depend on
 * their order: the reads' span sets the window, the window and its coverage decide which known
 * indels become candidates, and reads that differ from the reference add their own indels. A
 * search then scores those reads against the candidates, serially or on a pool with the same
 * outcome. The winner rewrites the reads that prefer it, and ConsensusChoice names both by index
 * into the candidate and read lists.
 */
#include "algo/preprocess/realign/ConsensusRealigner.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <stdexcept>
#include <unordered_set>

#include "algo/preprocess/realign/ConsensusScores.h"
#include "algo/preprocess/realign/RealignDebug.h"
#include "base/ProfileStat.h"
#include "base/thread_coop.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Reference bases kept on each side of the reads, so that an indel near a
// read's end can still be placed.
constexpr int64_t kWindowMargin = 30;
// How far an accepted realignment may move a read.
constexpr int32_t kMaxMove = 200;
// The improvement of the summed mismatch qualities, in tenths, that a move
// must bring.
constexpr double kMinImprovement = 5.0;
constexpr uint16_t kDuplicateFlag = 0x400;


// Duplicates are scored and moved like other reads, but they count neither in the reference sum
// nor in the consensus sums, so copies of one fragment add no weight to an indel.
bool isDuplicate(const Read& read) { return (read.flag & kDuplicateFlag) != 0; }

struct CleanStats {
    ProfileStat* check = get_profile_stat("cleanReads_check");
    ProfileStat* getRange = get_profile_stat("cleanReads_getRange");
    ProfileStat* covered = get_profile_stat("cleanReads_getCoveredByRead");
    ProfileStat* fetchRef = get_profile_stat("cleanReads_fetchRef");
    ProfileStat* byKnown = get_profile_stat("cleanReads_generateAltConByKnown");
    ProfileStat* byRead = get_profile_stat("cleanReads_generateAltConByRead");
    ProfileStat* searchCoop = get_profile_stat("cleanReads_findBestConCoop");
    ProfileStat* search = get_profile_stat("cleanReads_findBestCon");
    ProfileStat* realign = get_profile_stat("cleanReads_realignReads");
};

// The function-local static looks the timers up by name once, on first use; C++ lets one thread do
// this while others that arrive wait for it.
const CleanStats& cleanStats() {
    static const CleanStats stats;
    return stats;
}

// A read's score against one consensus: its best placement there when that
// beats both the reference and its own alignment, else its reference score,
// which leaves it where it is.
int32_t scoreRead(AlignedRead& x, const std::string& bases, int32_t windowStart, int32_t& offset, bool& prefers) {
    const BestOffset best = findBestOffset(*x.read, x.clipHead, x.clipTail, bases, windowStart);
    // A tie with the read's own alignment is accepted, a tie with the reference is not. With
    // alignedScore 40 and mismatchScore 60, a placement scoring 40 is preferred, while one scoring
    // 45 is refused and the read adds 60. The offset is set in both cases but means something only
    // when prefers is true.
    prefers = !(best.score > x.alignedScore || best.score >= x.mismatchScore);
    offset = best.offset;
    return prefers ? best.score : x.mismatchScore;
}

using PairList = std::vector<std::pair<int32_t, int32_t>>;

// One task of the parallel search: the consensuses [begin, end), each given
// up once its running sum passes the best sum any task has finished with.
void findBestConChunk(std::vector<Consensus>& consensuses, const std::vector<std::unique_ptr<AlignedRead>>& altReads,
                      int32_t windowStart, size_t begin, size_t end, std::atomic<int64_t>& sharedBest,
                      std::vector<PairList>& rows) {
    static ProfileStat* const stat = get_profile_stat("cleanReads_findBestConChunk");
    ScopedTimer timer(stat);
    for (size_t k = begin; k < end; ++k) {
        Consensus& c = consensuses[k];
        PairList& row = rows[k];
        c.mismatchSum = 0;
        for (size_t i = 0; i < altReads.size(); ++i) {
            AlignedRead& x = *altReads[i];
            int32_t offset;
            bool prefers;
            const int32_t score = scoreRead(x, c.bases, windowStart, offset, prefers);
            if (prefers) row.emplace_back(int32_t(i), offset);
            if (!isDuplicate(*x.read)) c.mismatchSum += score;
            // Only a sum strictly above the best ends the work, so consensuses that tie are scored
            // to the end and the final choice among them does not depend on thread timing. A sum
            // left unfinished here is already above a finished one and cannot win, so its
            // incomplete row is never used.
            if (sharedBest.load() < c.mismatchSum) break;
        }
        // Lowers sharedBest to this sum unless another task has stored a smaller one. A failed
        // exchange reloads seen, so the comparison is repeated with the current value. A consensus
        // that was given up is above the best and leaves it unchanged.
        int64_t seen = sharedBest.load();
        while (seen > c.mismatchSum && !sharedBest.compare_exchange_weak(seen, c.mismatchSum)) {
        }
    }
}

// One target's window, reads and candidates while it is cleaned.
class TargetCleaner {
public:
    TargetCleaner(const CleanSettings& settings, const TargetEvent& target, const std::vector<Read*>& reads,
                  CleanResult& result)
        : settings_(settings), target_(target), reads_(reads), result_(result) {}

    void run();

private:
    bool tooCloseToFlush() const;
    void printReads() const;
    void findRange();
    void markCovered();
    void fetchWindow();
    void addKnownIndels();
    bool acceptKnownIndel(const VCFRecord& record) const;
    void addReadConsensuses();
    ConsensusChoice search();
    void realign(ConsensusChoice& choice);
    void addConsensus(Consensus&& consensus);
    int32_t windowStart() const { return int32_t(start_); }

    // The cleaner keeps references to its arguments and to the result, so it must not outlive the
    // call that made it.
    const CleanSettings& settings_;
    const TargetEvent& target_;
    const std::vector<Read*>& reads_;
    CleanResult& result_;
    // Soft-clipped bases at the two ends of each read, with the same index as reads_.
    std::vector<int> heads_, tails_;
    int64_t low_ = 0, high_ = 0;  // the reads' span with their clips, and the event
    // Position of window index 0; subtracting it turns a contig position into an index into
    // window_ and covered_.
    Locus start_ = 0;
    // The window is the result's own string, so the fetched bases remain with the caller after the
    // cleaner is gone. result_ must be declared before it, because members are initialised in
    // declaration order.
    std::string& window_ = result_.window;
    // One flag per window base, set where a read's alignment spans it.
    std::vector<uint8_t> covered_;
    std::vector<Consensus> consensuses_;
    // Bases of the candidates taken so far, by which addConsensus drops repeats.
    std::unordered_set<std::string> seen_;
    // The reads that differ from the reference. The search reports reads as indexes into this
    // list, so it must not be reordered before realign has used them.
    std::vector<std::unique_ptr<AlignedRead>> altReads_;
    std::vector<Read*> refReads_;
    // Mismatch sum of altReads_ against the plain reference, without duplicates; run compares it
    // with the best consensus sum.
    int64_t rawTotal_ = 0;
};

bool TargetCleaner::tooCloseToFlush() const {
    // Only the front read is tested, so the reads must come with the leftmost first. With a flush
    // at 10000 and a mate distance of 3000, a target whose first read starts at 13000 is skipped
    // and one starting at 13001 is cleaned.
    ScopedTimer timer(cleanStats().check);
    // A mate already written out by a forced flush could no longer be told
    // where its moved partner went.
    return settings_.lastForcedFlush != -1 &&
           int64_t(reads_.front()->pos) <= int64_t(settings_.lastForcedFlush) + settings_.maxMateDistance;
}

void TargetCleaner::printReads() const {
    // Positions are held from 0 and printed from 1, hence the + 1.
    fprintf(stderr, "clean reads for %s:%d", target_.contig, target_.eventStart + 1);
    if (target_.eventStop > target_.eventStart) fprintf(stderr, "-%d", target_.eventStop + 1);
    fputc('\n', stderr);
    BamRecord scratch;
    for (Read* read : reads_) {
        printBamRecord(stderr, read->asBam(&scratch), false);
        fputc('\n', stderr);
    }
    fputs("-----\n", stderr);
}

void TargetCleaner::findRange() {
    ScopedTimer timer(cleanStats().getRange);
    heads_.resize(reads_.size());
    tails_.resize(reads_.size());
    int64_t readsEnd = 0;
    for (size_t r = 0; r < reads_.size(); ++r) {
        reads_[r]->countHighQualSoftClips(heads_[r], tails_[r], 0);
        readsEnd = std::max(readsEnd, int64_t(reads_[r]->end) + tails_[r]);
    }
    const Read& first = *reads_.front();
    // The clipped bases would lie before the read's start, so the start is moved back by them, but
    // not below 0.
    const int64_t firstStart = int64_t(first.pos) >= heads_[0] ? int64_t(first.pos) - heads_[0] : 0;
    // The span takes in both the reads and the event. A first read at 1000 with 5 clipped bases
    // and an event stop of 1100 give low_ 995 and start_ 965; with the reads ending at 1200, the
    // window then runs to 1230 and has 265 bases.
    low_ = std::max<int64_t>(0, std::min<int64_t>(target_.eventStop, firstStart));
    high_ = std::max<int64_t>(target_.eventStart, readsEnd);
    start_ = Locus(low_ < kWindowMargin ? 0 : low_ - kWindowMargin);
    result_.windowStart = start_;
}

void TargetCleaner::markCovered() {
    ScopedTimer timer(cleanStats().covered);
    // This size is also the window's size, since fetchWindow takes it from here; markCovered
    // therefore has to run first.
    covered_.assign(size_t(high_ + kWindowMargin - start_), 0);
    // The span from pos to end is marked, deletions included and clips excluded. Starting at
    // start_ at the earliest keeps the index from going below 0.
    for (const Read* read : reads_)
        for (Locus p = std::max(read->pos, start_); p < read->end; ++p) covered_[p - start_] = 1;
}

void TargetCleaner::fetchWindow() {
    ScopedTimer timer(cleanStats().fetchRef);
    window_.assign(covered_.size(), '\0');
    // A contig the reference lacks leaves the window all zero bytes, which
    // match no read base.
    if (settings_.reference)
        settings_.reference->fetch(settings_.contig, start_, Locus(high_ + kWindowMargin), window_.data());
}

void TargetCleaner::addConsensus(Consensus&& consensus) {
    // Two indels that yield the same bases are one candidate, and the first one added stays. Known
    // indels are added before those of the reads, so a known one is kept over an equal one from a
    // read.
    if (!seen_.insert(consensus.bases).second) return;
    consensuses_.push_back(std::move(consensus));
}

bool TargetCleaner::acceptKnownIndel(const VCFRecord& record) const {
    const int64_t pos = record.pos, end = record.end;
    // Skips records that lie outside the span of the reads and the event.
    if (end < low_ || pos >= high_) return false;
    const char* ref = record.column(VCFRecord::REF);
    const char* alt = record.column(VCFRecord::ALT);
    const size_t refLength = strlen(ref), altLength = strlen(alt);
    if (refLength == 1 && altLength == 1) return false;
    // A list of alternatives, an allele without a sequence or an empty REF gives no single
    // sequence to build.
    if (strchr(alt, ',') || namesNoSequence(alt) || refLength == 0) return false;
    // One allele must be just the base before the indel, and the other must begin with that base.
    // A to ATG is an insertion and ATG to A a deletion, while AT to GTC is neither and is refused.
    const bool insertion = refLength == 1 && altLength > 1;
    const bool deletion = altLength == 1 && refLength > 1;
    if (!(insertion || deletion) || ref[0] != alt[0]) return false;
    const int64_t n = int64_t(window_.size());
    // Keeps the whole REF inside the window. createConsensus would otherwise throw, which would
    // end the cleaning of the target.
    if (pos < int64_t(start_) || pos + int64_t(refLength) >= int64_t(start_) + n) return false;
    // One base covered by a read is enough; an indel where no read lies could not be supported by
    // any.
    const int64_t coveredEnd = std::min<int64_t>(end - start_, n);
    for (int64_t k = pos - start_; k < coveredEnd; ++k)
        if (covered_[size_t(k)]) return true;
    return false;
}

void TargetCleaner::addKnownIndels() {
    ScopedTimer timer(cleanStats().byKnown);
    std::vector<const VCFRecord*> records;
    if (settings_.knownSites)
        for (const auto& cache : *settings_.knownSites) cache->fetch(Locus(low_), Locus(high_), records);
    // Records in the order of the first read they overlap.
    std::vector<const VCFRecord*> kept;
    // The order decides ties, since the search keeps the earliest of equally good consensuses.
    // Each record is taken once, at the first read it overlaps, and records that overlap no read
    // are dropped.
    std::vector<bool> taken(records.size(), false);
    for (const Read* read : reads_) {
        // All records are placed, so further reads cannot change the order.
        if (kept.size() == records.size()) break;
        for (size_t k = 0; k < records.size(); ++k) {
            if (taken[k]) continue;
            if (int64_t(records[k]->end) >= int64_t(read->pos) && int64_t(records[k]->pos) < int64_t(read->end)) {
                taken[k] = true;
                kept.push_back(records[k]);
            }
        }
    }
    for (const VCFRecord* record : kept) {
        if (!acceptKnownIndel(*record)) continue;
        const char* ref = record->column(VCFRecord::REF);
        addConsensus(createConsensus(window_, start_, Locus(record->pos), int32_t(strlen(ref)),
                                     record->column(VCFRecord::ALT)));
    }
    if (realignDebug(REALIGN_DEBUG_CLEAN)) {
        fputs("altConsenses from knownIndels:\n", stderr);
        dumpConsensusList(stderr, consensuses_);
    }
}

void TargetCleaner::addReadConsensuses() {
    ScopedTimer timer(cleanStats().byRead);
    const bool debug = realignDebug(REALIGN_DEBUG_CLEAN);
    const int32_t n = int32_t(window_.size());
    for (size_t r = 0; r < reads_.size(); ++r) {
        Read& read = *reads_[r];
        // A read without a CIGAR counts as having no mismatch and so goes to the reference reads.
        const int32_t mismatch =
            read.n_cigar == 0 ? 0 : mismatchQualSum(read, window_, windowStart(), heads_[r], tails_[r], 0, INT32_MAX);
        // Such a read gains nothing from a move. It takes no part in the search, and its indel, if
        // it has one, is not proposed.
        if (mismatch <= 0) {
            refReads_.push_back(&read);
            continue;
        }
        AlignedRead& x = *altReads_.emplace_back(std::make_unique<AlignedRead>(&read, heads_[r], tails_[r]));
        // Two aligned stretches mean one gap between them, the only shape from which a read
        // proposes a candidate here.
        const bool ownIndel = alignedOpCount(read) == 2;
        if (ownIndel) {
            x.unclipCigar();
            // The clips are gone from newCigar, so seq starts behind the clipped head and its
            // index is 0. Shifting first makes reads that place the same indel differently within
            // a repeat yield the same candidate.
            x.newCigar = leftAlignIndel(x.newCigar, window_.data(), n, read.getSeq() + heads_[r],
                                        int32_t(read.pos) - windowStart(), 0);
            // A lone deletion that moved to the very front has no match before it. Once it is
            // erased the CIGAR has no indel left, and createConsensusFromRead refuses it.
            if (!x.newCigar.empty() && bam_cigar_op(x.newCigar.front()) == BAM_CDEL)
                x.newCigar.erase(x.newCigar.begin());
        }
        // Both scores must be set before the search, where scoreRead measures every placement
        // against them.
        x.mismatchScore = mismatch;
        x.alignedScore = alignedMismatchSum(read, window_, windowStart());
        // Duplicates are left out here just as in the consensus sums; otherwise the difference of
        // the two would show an improvement that no consensus brought.
        if (!isDuplicate(read)) rawTotal_ += mismatch;
        Consensus consensus;
        if (ownIndel && createConsensusFromRead(window_, start_, x, consensus)) {
            if (debug) {
                fputs("generate consensus by read:\n", stderr);
                dumpAlignedRead(stderr, x);
                dumpConsensus(stderr, consensus);
                fputc('\n', stderr);
            }
            addConsensus(std::move(consensus));
        }
    }
    if (!debug) return;
    fprintf(stderr, "From reads totalRawMismatchSum=%d\n", int32_t(rawTotal_));
    fputs("altConsenses:\n", stderr);
    dumpConsensusList(stderr, consensuses_);
    fputs("refReads:\n", stderr);
    BamRecord scratch;
    for (Read* read : refReads_) {
        printBamRecord(stderr, read->asBam(&scratch), false);
        fputc('\n', stderr);
    }
    fputs("altReads:\n", stderr);
    for (const auto& x : altReads_) dumpAlignedRead(stderr, *x);
}

ConsensusChoice TargetCleaner::search() {
    // The work is counted in pairs of read and consensus. With chunkSize 1000, 400 reads and 10
    // consensuses make 4000 and go to the pool, while a single consensus stays serial because
    // tasks are divided by consensus.
    const int64_t work = int64_t(altReads_.size()) * int64_t(consensuses_.size());
    if (settings_.chunkSize > 0 && settings_.pool && work > settings_.chunkSize && consensuses_.size() >= 2) {
        ScopedTimer timer(cleanStats().searchCoop);
        return findBestConCoop(consensuses_, altReads_, start_, *settings_.pool, settings_.chunkSize);
    }
    ScopedTimer timer(cleanStats().search);
    return findBestCon(consensuses_, altReads_, start_);
}

void TargetCleaner::realign(ConsensusChoice& choice) {
    ScopedTimer timer(cleanStats().realign);
    const bool debug = realignDebug(REALIGN_DEBUG_CLEAN);
    Consensus& best = consensuses_[size_t(choice.best)];
    // The consensus equals the window before refOffset, so the same index fits both sequences. The
    // shift comes before updateRead, which derives the reads' new CIGARs from this one.
    best.cigar = leftAlignIndel(best.cigar, window_.data(), int32_t(window_.size()), best.bases.data(),
                                best.refOffset, best.refOffset);
    if (debug) {
        fputs("left aligned bestConsensus:", stderr);
        dumpConsensus(stderr, best);
        fputs("\nupdated reads:\n", stderr);
    }
    for (const auto& [i, offset] : choice.pairs) {
        // updateRead refuses only a consensus of the wrong shape, so it fails
        // on the first read or never. The reads then still carry the
        // clip-free CIGARs of their own indels, which must not be written.
        if (!updateRead(best, windowStart(), *altReads_[size_t(i)], offset)) return;
    }
    // Asked once all proposals are in place and before anything enters the result, so a refusal
    // leaves every read of the target as it was.
    if (!reducesEntropy(altReads_, window_, windowStart())) return;
    for (const auto& [i, offset] : choice.pairs) {
        std::unique_ptr<AlignedRead>& x = altReads_[size_t(i)];
        // A refused read keeps its own alignment while the others still move.
        if (!x->finalizeUpdate(kMaxMove, settings_.bounds)) continue;
        const int32_t mapq = x->read->mapq;
        // 255 means in SAM that the quality is unknown and stays so. Other values rise by 10 but
        // stop at 254, so none turns into 255: 60 becomes 70 and 250 becomes 254.
        if (mapq != 255) x->realignedMappingQual = std::min(mapq + 10, 254);
        if (debug) dumpAlignedRead(stderr, *x);
        Read* read = x->read;
        // The result now owns the object and the slot in altReads_ is null. Each index occurs once
        // in the pairs, so the loop does not meet it again.
        result_.realigned[read] = std::move(x);
    }
}

void TargetCleaner::run() {
    if (tooCloseToFlush()) return;
    const bool debug = realignDebug(REALIGN_DEBUG_CLEAN);
    if (debug) printReads();
    findRange();
    markCovered();
    fetchWindow();
    if (debug) fprintf(stderr, "leftMostIndex=%d ref=%s\n", int32_t(start_) + 1, window_.c_str());
    addKnownIndels();
    addReadConsensuses();
    ConsensusChoice choice = search();
    // Stays below the threshold when there was no candidate, so realign is never called with best
    // at -1.
    double improvement = -1;
    // A reference sum of 400 against a best sum of 340 gives 6.0 and leads to a move; against 360
    // it gives 4.0 and the reads stay.
    if (choice.best >= 0) improvement = double(rawTotal_ - consensuses_[size_t(choice.best)].mismatchSum) * 0.1;
    if (debug) {
        if (choice.best >= 0) {
            fputs("bestConsensus:", stderr);
            dumpConsensus(stderr, consensuses_[size_t(choice.best)]);
            fputs("\nreadIdx", stderr);
            for (const auto& [i, offset] : choice.pairs) fprintf(stderr, ":%d-%d", i, offset);
            fputc('\n', stderr);
        }
        fprintf(stderr, "realign improve:%lld*0.001\n", std::llround(improvement * 1000));
    }
    if (improvement >= kMinImprovement) realign(choice);
}

}  // namespace

void cleanReads(const CleanSettings& settings, const TargetEvent& target, const std::vector<Read*>& reads,
                CleanResult& result) {
    // The result is emptied before any early return, so a target that is skipped does not show the
    // moves or the window of the one before.
    result.realigned.clear();
    result.window.clear();
    result.windowStart = 0;
    if (reads.empty()) return;
    TargetCleaner(settings, target, reads, result).run();
}

Consensus createConsensus(const std::string& window, Locus windowStart, Locus start, int32_t refLength,
                          const std::string& alt) {
    const int32_t altLength = int32_t(alt.size());
    // Alleles of equal length hold no indel, and the CIGAR below could not express them.
    if (altLength == refLength) throw std::runtime_error("altLen == refLen in createConsensus");
    const int64_t i = int64_t(start) - int64_t(windowStart);
    const int64_t n = int64_t(window.size());
    // Both copies of window bases below rely on this range.
    if (i < 0 || refLength < 0 || i + refLength > n) throw std::out_of_range("indel outside the window");
    Consensus c;
    c.bases.reserve(size_t(n - refLength + altLength));
    c.bases.append(window, 0, size_t(i));
    c.bases += alt;
    c.bases.append(window, size_t(i + refLength));
    // The base before the indel belongs to the first match, and refOffset stays 0 as the CIGAR
    // covers the whole window. With 100 window bases and an indel at index 40, A to ATG gives
    // 41M2I59M and 102 bases, ATG to A gives 41M2D57M and 98 bases.
    if (altLength > refLength) {
        c.cigar.push_back(uint32_t(i + refLength) << 4 | BAM_CMATCH);
        c.cigar.push_back(uint32_t(altLength - refLength) << 4 | BAM_CINS);
    } else {
        c.cigar.push_back(uint32_t(i + altLength) << 4 | BAM_CMATCH);
        c.cigar.push_back(uint32_t(refLength - altLength) << 4 | BAM_CDEL);
    }
    c.cigar.push_back(uint32_t(n - refLength - i) << 4 | BAM_CMATCH);
    return c;
}

bool createConsensusFromRead(const std::string& window, Locus windowStart, AlignedRead& x, Consensus& out) {
    const Read& read = *x.read;
    const int64_t start = x.newStart != -1 ? int64_t(x.newStart) : int64_t(read.pos);
    if (start < int64_t(windowStart)) return false;
    const int64_t n = int64_t(window.size());
    const int64_t i = start - windowStart;
    if (i > n) return false;
    out = Consensus();
    // Everything before the read comes from the window, and refOffset notes where the CIGAR
    // begins. The rest of the window is appended at the end without an operation of its own.
    out.bases.assign(window, 0, size_t(i));
    out.refOffset = int32_t(i);
    const char* seq = x.read->getSeq() + x.clipHead;
    const int64_t readBases = int64_t(read.len) - x.clipHead;
    int64_t j = 0, k = i;
    int indels = 0;
    // Works from the shifted CIGAR where there is one, else from the read's. Clips in the latter
    // match no branch below and are passed over, which fits j counting from behind the clipped
    // head.
    const bool own = x.newCigar.empty();
    const size_t count = own ? read.n_cigar : x.newCigar.size();
    for (size_t c = 0; c < count; ++c) {
        const uint32_t word = own ? uint32_t(read.cigar[c]) : x.newCigar[c];
        const uint32_t op = bam_cigar_op(word);
        const int64_t length = bam_cigar_oplen(word);
        if (isAlignedOp(op) || op == BAM_CREF_SKIP) {
            if (op != BAM_CREF_SKIP) j += length;
            if (k + length > n) return false;
            // Matches take the window's bases, not the read's, so the read's mismatches stay out
            // and the candidate differs from the reference by the indel alone. A skipped region is
            // copied the same way but uses no read bases.
            out.bases.append(window, size_t(k), size_t(length));
            k += length;
            out.cigar.push_back(uint32_t(length) << 4 | BAM_CMATCH);
        } else if (op == BAM_CINS) {
            // An insertion the CIGAR claims beyond the read's bases is no
            // sequence to put in.
            if (j + length > readBases) return false;
            // An unknown base cannot be part of a candidate that other reads are compared with.
            if (memchr(seq + j, 'N', size_t(length))) return false;
            out.bases.append(seq + j, size_t(length));
            j += length;
            ++indels;
            out.cigar.push_back(word);
        } else if (op == BAM_CDEL) {
            k += length;
            ++indels;
            out.cigar.push_back(word);
        }
    }
    // k can pass the window's end through a deletion, which is not checked in the loop. For a read
    // at index 20 with 10M2D15M in a window of 100, k ends at 47 and the finished sequence has 98
    // bases. On false, out may be partly filled.
    if (indels != 1 || k > n) return false;
    out.bases.append(window, size_t(k));
    return true;
}

ConsensusChoice findBestCon(std::vector<Consensus>& consensuses,
                            const std::vector<std::unique_ptr<AlignedRead>>& altReads, Locus windowStart) {
    ConsensusChoice choice;
    PairList pairs;
    for (size_t k = 0; k < consensuses.size(); ++k) {
        Consensus& c = consensuses[k];
        c.mismatchSum = 0;
        pairs.clear();
        bool abandoned = false;
        for (size_t i = 0; i < altReads.size() && !abandoned; ++i) {
            AlignedRead& x = *altReads[i];
            int32_t offset;
            bool prefers;
            const int32_t score = scoreRead(x, c.bases, int32_t(windowStart), offset, prefers);
            if (prefers) pairs.emplace_back(int32_t(i), offset);
            if (!isDuplicate(*x.read)) c.mismatchSum += score;
            // Gives up only when strictly above the best, so a tie is scored to the end and then
            // loses to the earlier consensus in the comparison below.
            abandoned = choice.best >= 0 && consensuses[size_t(choice.best)].mismatchSum < c.mismatchSum;
        }
        if (abandoned) continue;
        if (choice.best < 0 || c.mismatchSum < consensuses[size_t(choice.best)].mismatchSum) {
            choice.best = int32_t(k);
            // The swap hands the list over without copying; pairs then holds the former winner's
            // list, which the next round clears.
            choice.pairs.swap(pairs);
        }
    }
    return choice;
}

ConsensusChoice findBestConCoop(std::vector<Consensus>& consensuses,
                                const std::vector<std::unique_ptr<AlignedRead>>& altReads, Locus windowStart,
                                thread_coop& pool, int32_t chunkSize) {
    if (chunkSize <= 0 || altReads.empty() || consensuses.size() < 2)
        return findBestCon(consensuses, altReads, windowStart);
    // A first decode may move a read's data: done here, before the tasks
    // share the reads.
    for (const auto& x : altReads) x->read->getSeq();
    // Rounded up, so a task has at least one consensus. With chunkSize 1000 and 300 reads a task
    // takes 4 consensuses, and 10 consensuses make 3 tasks.
    const size_t perTask = size_t((int64_t(altReads.size()) + chunkSize - 1) / int64_t(altReads.size()));
    const size_t taskCount = (consensuses.size() + perTask - 1) / perTask;
    // Each task writes only the rows and sums of its own range, so these need no lock; sharedBest
    // is the one value the tasks both read and write.
    std::vector<PairList> rows(consensuses.size());
    std::atomic<int64_t> sharedBest{INT64_MAX};
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::vector<std::future<void>> tasks;
    // With the room reserved, storing a future does not allocate, so a task already submitted
    // cannot lose its future to a failed allocation.
    tasks.reserve(taskCount);
    std::exception_ptr failure;
    try {
        for (size_t begin = 0; begin < consensuses.size(); begin += perTask) {
            const size_t end = std::min(consensuses.size(), begin + perTask);
            // begin and end are copied because they change with each round, while the other locals
            // are shared by reference and must live until the tasks are done.
            tasks.push_back(pool.submit([&, begin, end] {
                findBestConChunk(consensuses, altReads, int32_t(windowStart), begin, end, sharedBest, rows);
            }));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Every task points at this call's locals: all of them end before
    // anything leaves.
    pool.wait_rethrow(tasks.begin(), tasks.end(), failure);

    ConsensusChoice choice;
    // Runs in index order with a strict comparison, so a tie goes to the earliest consensus as in
    // findBestCon. Sums given up early lie above the smallest finished sum and are passed over.
    for (size_t k = 0; k < consensuses.size(); ++k)
        if (choice.best < 0 || consensuses[k].mismatchSum < consensuses[size_t(choice.best)].mismatchSum)
            choice.best = int32_t(k);
    // There are at least two consensuses here, so best is set.
    choice.pairs = std::move(rows[size_t(choice.best)]);
    return choice;
}
