// One step of a TNsnv engine: the reads, reference and known sites of the
// window, then stage 1 (counting every position) and stage 2 (the tumor LOD
// of the alternates left). Stage 3 and the judgement follow in
// TNsnvPileups.cpp and TNsnvEvaluate.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "algo/onco/tnsnv/TNsnv.h"
#include "base/ProfileStat.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/CigarBlock.h"
#include "readdata/reads/ReadCache.h"

namespace {
// Reads left out of every count: unmapped, secondary, QC-failed, duplicate.
constexpr uint32_t EXCLUDED_READS = 0x704;
// Reference bases kept on each side of the window, for the noisy-read test
// and the context of a call.
constexpr Locus REFERENCE_MARGIN = 350;

ProfileStat* timer_stat(const char* name) { return get_profile_stat(name); }
}  // namespace

TNsnv::Engine::Side TNsnv::Engine::sideOf(const Read& read) const {
    // A read of no assigned sample (no read group) is evidence of neither.
    const int32_t sample = read.read_group ? read.read_group->sample_no : -1;
    // Without this test a read numbered -1 would match normalId, which stays -1 when there is no
    // normal sample.
    if (sample < 0) return NO_SIDE;
    if (sample == caller->samples.tumorId) return TUMOR_SIDE;
    if (sample == caller->samples.normalId) return NORMAL_SIDE;
    return NO_SIDE;
}

// Positions outside the fetched stretch read as 'N', so callers need no range check of their own.
// The answer reflects the last fetchReference, so startLoci must run after that.
char TNsnv::Engine::refAt(Locus p) const {
    if (p < refStart || p - refStart >= refBases.size()) return 'N';
    return refBases[p - refStart];
}

// Handles the window from..to in a fixed order: reads, reference, known sites, fresh per-position
// state, then the stages. Each stage narrows what the one before left: screenCandidates fills
// candidates1 and prefix1, selectInitLodCandidates fills candidates2 and prefix2, and a later
// stage runs just when the preceding list holds a position.
void TNsnv::Engine::advance_to(Locus from, Locus to) {
    static ProfileStat* const execStat = timer_stat("Engine_exec");
    ScopedTimer timer(execStat);
    // The step that finishes the piece asks for reads up to end instead of to. The max at the
    // fetch keeps the range from falling short of the window should end be smaller.
    const Locus fetchEnd = to == ctx->piece.end ? end : to;
    start = to;  // no later step needs the reads before this one's end
    if (!pieceOpen || from >= to) return;
    winFrom = from;
    winTo = to;
    reads.clear();
    {
        static ProfileStat* const stat = timer_stat("fetch");
        ScopedTimer fetchTimer(stat);
        if (ctx->cache) ctx->cache->getReads(from, std::max(fetchEnd, to), EXCLUDED_READS, reads);
    }
    // With no reads nothing is touched and no alternate can gain a count, so the window is done.
    // With out_all_locus the positions are still to be judged, so the work goes on with empty
    // counts.
    if (reads.empty() && !param.out_all_locus) return;
    fetchReference();
    fetchKnownSites();
    startLoci();
    markKnownSites();
    {
        static ProfileStat* const stat = timer_stat("find_overlaps");
        ScopedTimer overlapTimer(stat);
        // The loops below take pairs two at a time, a fragment's mates at i and i + 1, and singles
        // one by one, so a read must not stay in both lists or its bases would count twice.
        singles = reads;
        pairs.clear();
        extractOverlappingPairs(singles, pairs);
    }
    if (debugWindow && (caller->debugRegions.level & 4)) printStepReads();
    {
        static ProfileStat* const stat = timer_stat("stage1");
        ScopedTimer stageTimer(stat);
        for (Read* read : singles) countCoverage(*read);
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) countCoveragePairs(*pairs[i], *pairs[i + 1]);
        // Needs the full counts of singles and pairs, since the fraction of each alternate is
        // fixed here and used in every stage 2 term.
        screenCandidates();
    }
    // prefix1 starts at 0 and grows by one per candidate, so equal ends mean stage 1 kept nothing.
    // prefix2 then stays all zero from startLoci, and stage 3 is skipped as well.
    if (prefix1.front() != prefix1.back()) {
        static ProfileStat* const stat = timer_stat("stage2");
        ScopedTimer stageTimer(stat);
        for (Read* read : singles) accumulateInitLod(*read);
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) accumulateInitLodPairs(*pairs[i], *pairs[i + 1]);
        selectInitLodCandidates();
    }
    if (prefix2.front() != prefix2.back()) {
        static ProfileStat* const stat = timer_stat("stage3");
        ScopedTimer stageTimer(stat);
        buildPileups();
        evaluateCandidates();
        // Room for 1000 elements stays; a deep position's room goes.
        for (auto* pileups : {&tumorPileups, &normalPileups})
            for (std::vector<PileupElement>& pileup : *pileups) {
                if (pileup.capacity() > PILEUP_ROOM) {
                    // clear() keeps a vector's capacity, so the swap with an empty one is what
                    // gives the memory back. reserve then restores the usual room.
                    std::vector<PileupElement>().swap(pileup);
                    pileup.reserve(PILEUP_ROOM);
                }
                pileup.clear();
            }
    }
}

void TNsnv::Engine::fetchReference() {
    static ProfileStat* const stat = timer_stat("fetch_ref");
    ScopedTimer timer(stat);
    // A window 1000-2000 fetches 650-2350, which is 1700 bases. A window starting at 200 fetches
    // from 0, since taking off the whole margin would pass the contig's start.
    refStart = winFrom > REFERENCE_MARGIN ? winFrom - REFERENCE_MARGIN : 0;
    const Locus refEnd = winTo + REFERENCE_MARGIN;
    // Positions that the fetch does not fill keep this 'N', which startLoci then marks as
    // SKIP_NOT_ACGT.
    refBases.assign(refEnd - refStart, 'N');
    const int got = ctx->ref->fetch(ctx->piece.contig, refStart, refEnd, refBases.data());
    // Without the reference of the window no position can be judged, and a
    // run that went on would leave a hole in every output.
    if (got < 1)
        throw std::runtime_error(caller->name + ": cannot read the reference at " + ctx->piece.contig + ":" +
                                 std::to_string(refStart + 1) + "-" + std::to_string(refEnd));
}

void TNsnv::Engine::fetchKnownSites() {
    static ProfileStat* const stat = timer_stat("fetch_db");
    ScopedTimer timer(stat);
    dbsnpRecords.clear();
    cosmicRecords.clear();
    ponRecords.clear();
    if (dbsnp) {
        dbsnp->advance(winFrom, winTo);
        dbsnp->fetch(winFrom, winTo, dbsnpRecords);
    }
    for (std::unique_ptr<VCFCache>& reader : cosmic) {
        reader->advance(winFrom, winTo);
        reader->fetch(winFrom, winTo, cosmicRecords);
    }
    for (std::unique_ptr<VCFCache>& reader : pon) {
        reader->advance(winFrom, winTo);
        reader->fetch(winFrom, winTo, ponRecords);
    }
}

// Resets all per-position state, indexed by position - winFrom. It runs after fetchReference,
// because refAt decides SKIP_NOT_ACGT, and before markKnownSites, whose flags the reset would
// wipe.
void TNsnv::Engine::startLoci() {
    const size_t n = winTo - winFrom;
    loci.assign(n, LocusState{});
    skip.assign(n, 0);
    // One entry more than there are positions, so prefix[b] - prefix[a] gives the number of
    // candidates in a half-open stretch a..b even when b is the window's end.
    prefix1.assign(n + 1, 0);
    prefix2.assign(n + 1, 0);
    candidates1.clear();
    candidates2.clear();
    mateSlots.assign(n, MateSlot{});
    const char* contig = ctx->piece.contig;
    const DebugRegions& debug = caller->debugRegions;
    debugWindow = !debug.regions.empty() && debug.levelOf(contig, winFrom, winTo) != 0;
    for (size_t i = 0; i < n; ++i) {
        LocusState& locus = loci[i];
        locus.position = winFrom + Locus(i);
        if (debugWindow) {
            locus.debugLevel = debug.levelOf(contig, locus.position, locus.position + 1);
            if (locus.debugLevel)
                fprintf(stderr, "debugLevel=%d at %s:%d\n", locus.debugLevel, contig, int(locus.position));
        }
        // The flag keeps a position out of screening, so it gets neither candidates nor a coverage
        // track value, though reads may still be counted there.
        if (tables.baseIndex[uint8_t(refAt(locus.position))] > 3) skip[i] |= SKIP_NOT_ACGT;
    }
}

void TNsnv::Engine::markKnownSites() {
    static ProfileStat* const stat = timer_stat("fetch_vcf");
    ScopedTimer timer(stat);
    struct Kind {
        const std::vector<const VCFRecord*>& records;
        uint8_t flag;
        const char* label;
    };
    for (const Kind& kind : {Kind{dbsnpRecords, LocusState::DBSNP_SITE, "dbsnp"},
                             Kind{cosmicRecords, LocusState::COSMIC_SITE, "cosmic"},
                             Kind{ponRecords, LocusState::PON_SITE, "pon"}}) {
        for (const VCFRecord* record : kind.records) {
            // Only the record's start marks a site; its alleles are not read.
            if (record->pos < int32_t(winFrom) || record->pos >= int32_t(winTo)) continue;
            // The window test has to come first: for a record that starts before the window, even
            // one reaching into it, this subtraction would index outside loci.
            LocusState& locus = loci[size_t(record->pos) - winFrom];
            locus.flags |= kind.flag;
            // When several records start at one position, the last one's id or pointer replaces
            // the earlier one.
            if (kind.flag == LocusState::DBSNP_SITE) locus.dbsnpId = record->column(VCFRecord::ID);
            if (kind.flag == LocusState::PON_SITE) locus.ponRecord = record;
            if (locus.debugLevel & 1)
                fprintf(stderr, "%s event %s:%d-%d\n", kind.label, record->chrom(), int(record->pos),
                        int(record->end));
        }
    }
}

void TNsnv::Engine::printStepReads() const {
    const char* contig = ctx->piece.contig;
    fprintf(stderr, "single reads in %s:%d-%d %d\n", contig, int(winFrom), int(winTo), int(singles.size()));
    for (size_t i = 0; i < singles.size(); ++i) {
        fprintf(stderr, "%d\t", int(i));
        print_read(stderr, *singles[i], contig);
    }
    fprintf(stderr, "overlaps reads in %s:%d-%d %d\n", contig, int(winFrom), int(winTo), int(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i) {
        fprintf(stderr, "%d\t", int(i));
        print_read(stderr, *pairs[i], contig);
    }
}

// ---- stage 1 ----

__attribute__((always_inline)) inline void TNsnv::Engine::countBase(Side side, uint8_t base, uint8_t quality,
                                                                   LocusState& locus) const {
    // The tumor needs a count per base for the allele fractions, the normal only its depth. Table
    // entries are added instead of testing the quality, which saves a branch per base, and the Q20
    // count does not depend on the minimum-quality count.
    if (side == TUMOR_SIDE) {
        locus.tumorCount[base] += tables.passMinBaseQual[quality];
        locus.tumorQ20 += tables.isQ20[quality];
    } else if (side == NORMAL_SIDE) {
        locus.normalCount += tables.passMinBaseQual[quality];
        locus.normalQ20 += tables.isQ20[quality];
    }
}

// Adds a read taken on its own to the counts of its side. Match and deletion blocks both mark
// positions as touched, while bases count from match blocks alone, so a deleted position can get a
// track value with depth 0.
void TNsnv::Engine::countCoverage(Read& read) {
    const Side side = sideOf(read);
    if (side == NO_SIDE) return;
    Locus start = std::max(read.pos, winFrom), stop = std::min(read.end, winTo);
    clip_short_fragment(read, start, stop);
    if (start >= stop) return;
    CigarBlock block;
    if (has_indel(read)) {
        read.initBlocks(&block, start, stop, CIGAR_CLASS_DELETION);
        while (read.nextBlock(&block))
            for (Locus p = block.ref_start; p < block.ref_end; ++p) loci[p - winFrom].flags |= LocusState::TOUCHED;
    }
    const char* bases = read.getSeq();
    const uint8_t* quals = read.getQual();
    read.initBlocks(&block, start, stop, CIGAR_CLASS_MATCH);
    while (read.nextBlock(&block)) {
        LocusState* locus = &loci[block.ref_start - winFrom];
        const Locus length = block.ref_end - block.ref_start;
        // A read without mapping quality only touches; the bases a read
        // lacks (no SEQ) count nowhere.
        const Locus counted = read.mapq == 0 || block.read_start >= read.len
                                  ? 0
                                  : std::min<Locus>(length, Locus(read.len - block.read_start));
        for (Locus i = 0; i < length; ++i) locus[i].flags |= LocusState::TOUCHED;
        const char* base = bases + block.read_start;
        const uint8_t* quality = quals + block.read_start;
        for (Locus i = 0; i < counted; ++i) {
            const uint8_t index = tables.baseIndex[uint8_t(base[i])];
            if (index <= 3) countBase(side, index, quality[i], locus[i]);
        }
    }
}

// Writes what one mate shows at each position into mateSlots, under bits of its own, so the two
// mates can be compared position by position afterwards. The caller must zero slot.work after use,
// or the marks would leak into the next pair.
void TNsnv::Engine::markMate(Read& read, int mate, Locus start, Locus stop, bool candidatesOnly) {
    clip_short_fragment(read, start, stop);
    if (start >= stop) return;
    const uint8_t baseBit = mate ? SECOND_BASE : FIRST_BASE;
    const uint8_t deletedBit = mate ? SECOND_DELETED : FIRST_DELETED;
    const char* bases = read.getSeq();
    const uint8_t* quals = read.getQual();
    const uint8_t touched = candidatesOnly ? 0 : LocusState::TOUCHED;
    auto markBase = [&](MateSlot& slot, int32_t offset) {
        const uint8_t base = tables.baseIndex[uint8_t(bases[offset])];
        if (base > 3) return;
        slot.work |= baseBit;
        slot.base[mate] = base;
        slot.quality[mate] = quals[offset];
    };
    CigarBlock block;
    read.initBlocks(&block, start, stop, CIGAR_CLASS_MATCH | CIGAR_CLASS_DELETION);
    while (read.nextBlock(&block)) {
        if (block.ref_start >= block.ref_end) continue;
        const bool deletion = block.op_class == CIGAR_CLASS_DELETION;
        const size_t first = block.ref_start - winFrom, length = block.ref_end - block.ref_start;
        if (candidatesOnly) {
            // At stage 2 only the candidates of list 1 inside the block.
            for (int32_t c = prefix1[first]; c < prefix1[first + length]; ++c) {
                const Locus p = candidates1[size_t(c)];
                // Read offset and reference position advance together inside a match block: with
                // read_start 40 and ref_start 500, position 507 is at offset 47. A deletion has no
                // read base, so its branch ignores the offset.
                const int32_t offset = block.read_start + int32_t(p - block.ref_start);
                if (deletion)
                    mateSlots[p - winFrom].work |= deletedBit;
                else if (offset < read.len)
                    markBase(mateSlots[p - winFrom], offset);
            }
            continue;
        }
        MateSlot* slots = &mateSlots[first];
        LocusState* locus = &loci[first];
        for (size_t i = 0; i < length; ++i) locus[i].flags |= touched;
        if (deletion) {
            for (size_t i = 0; i < length; ++i) slots[i].work |= deletedBit;
            continue;
        }
        // The bases a read lacks (no SEQ) mark nothing.
        const size_t counted =
            block.read_start >= read.len ? 0 : std::min(length, size_t(read.len - block.read_start));
        for (size_t i = 0; i < counted; ++i) markBase(slots[i], block.read_start + int32_t(i));
    }
}

// base and quality may be left over from an earlier pair, as only slot.work is zeroed; hasBase
// tells whether they belong to this one.
__attribute__((always_inline)) inline MateObservation TNsnv::Engine::mateAt(const MateSlot& slot, int mate) {
    MateObservation seen;
    seen.hasBase = slot.work & (mate ? SECOND_BASE : FIRST_BASE);
    seen.deleted = slot.work & (mate ? SECOND_DELETED : FIRST_DELETED);
    seen.base = slot.base[mate];
    seen.quality = slot.quality[mate];
    return seen;
}

// Counts a fragment with two mates at most once per position. Both mates are marked, then
// choose_mate_base picks which one speaks, and that one's base alone is counted. The side is read
// from the first mate and applied to both.
void TNsnv::Engine::countCoveragePairs(Read& first, Read& second) {
    const Side side = sideOf(first);
    if (side == NO_SIDE) return;
    const Locus begin = std::max(std::min(first.pos, second.pos), winFrom);
    const Locus stop = std::min(std::max(first.end, second.end), winTo);
    if (begin >= stop) return;
    markMate(first, 0, std::max(first.pos, winFrom), std::min(first.end, winTo), false);
    markMate(second, 1, std::max(second.pos, winFrom), std::min(second.end, winTo), false);
    const bool preferNonRef = side == NORMAL_SIDE || param.detect_pon;
    const bool mapped[2] = {first.mapq > 0, second.mapq > 0};
    // The walk spans both mates and any gap between them, so every slot marked above is visited
    // and zeroed.
    for (Locus p = begin; p < stop; ++p) {
        const size_t i = p - winFrom;
        MateSlot& slot = mateSlots[i];
        if (!slot.work) continue;
        const uint8_t ref = tables.baseIndex[uint8_t(refAt(p))];
        const MateChoice choice = choose_mate_base(mateAt(slot, 0), mateAt(slot, 1), ref, preferNonRef);
        slot.work = 0;
        if (choice == MateChoice::NONE) continue;
        const int mate = choice == MateChoice::SECOND ? 1 : 0;
        // A chosen mate with mapping quality 0 counts nothing, and the other mate does not step
        // in.
        if (mapped[mate]) countBase(side, slot.base[mate], slot.quality[mate], loci[i]);
    }
}

void TNsnv::Engine::screenCandidates() {
    const bool withNormal = caller->samples.normalId >= 0;
    const size_t n = winTo - winFrom;
    for (size_t i = 0; i < n; ++i) {
        // The running count is carried over before any continue, so skipped positions have valid
        // entries too. With winFrom 100 and candidates 105 and 130, prefix1[5] is 0, prefix1[6] is
        // 1 and prefix1[31] is 2. A block 110-140 then reads entries 1 and 2, which selects
        // candidates1[1], position 130.
        prefix1[i + 1] = prefix1[i];
        if (skip[i]) continue;
        LocusState& locus = loci[i];
        locus.tumorDepth = locus.tumorCount[0] + locus.tumorCount[1] + locus.tumorCount[2] + locus.tumorCount[3];
        const bool germline = locus.germlineSite();
        // A tumor depth of 14 with a normal depth of 8 makes an ordinary position covered; at a
        // germline site the normal needs 19. Without a normal sample the tumor depth alone
        // decides.
        const bool normalCovered = locus.normalCount >= (germline ? 19 : 8);
        const bool tumorCovered = locus.tumorDepth > 13;
        if (withNormal ? normalCovered && tumorCovered : tumorCovered) locus.flags |= LocusState::COVERED;
        if (locus.debugLevel)
            fprintf(stderr,
                    "tumor_final_depth=%d normal_final_depth=%d isTumorCovered=%c isNormalCovered=%c isGermline=%c "
                    "noNormal=%c covered=%c\n",
                    int(locus.tumorDepth), int(locus.normalCount), tumorCovered ? 't' : 'f',
                    normalCovered ? 't' : 'f', germline ? 't' : 'f', withNormal ? 'f' : 't',
                    locus.flags & LocusState::COVERED ? 't' : 'f');
        if (locus.flags & LocusState::TOUCHED) writeCoverageTracks(locus);
        locus.refBase = refAt(locus.position);
        const int r = tables.baseIndex[uint8_t(locus.refBase)];
        bool any = false;
        for (int k = 0; k < 4; ++k) {
            if (k == r) {
                locus.status[k] = ALT_REFERENCE;
                continue;
            }
            // Only the alternate and reference counts enter: 5 of k and 95 of r give 0.05,
            // whatever the other two bases count. A sum of 0 yields 0 in place of a division by
            // zero.
            const int64_t sum = locus.tumorCount[k] + locus.tumorCount[r];
            locus.fraction[k] = sum < 1 ? 0 : double(locus.tumorCount[k]) / double(sum);
            if (locus.fraction[k] < param.min_tumor_allele_frac && !param.out_all_locus)
                locus.status[k] = ALT_LOW_FRACTION;
            any = any || locus.status[k] == ALT_CANDIDATE;
        }
        if (!any) {
            skip[i] |= SKIP_STAGE1;
            continue;
        }
        candidates1.push_back(locus.position);
        ++prefix1[i + 1];
    }
    // The closing winTo is an end mark. It is not counted in prefix1, so ranges taken from prefix1
    // never reach it.
    candidates1.push_back(winTo);
}

void TNsnv::Engine::writeCoverageTracks(const LocusState& locus) {
    TrackValues values;
    values.covered = locus.flags & LocusState::COVERED;
    values.q20Covered = locus.tumorQ20 > 19 && locus.normalQ20 > 19;
    values.power = tumorPowerAt(locus.tumorDepth);
    if (caller->samples.normalId >= 0) values.power *= normalPowerAt(locus.normalCount, locus.germlineSite());
    values.tumorDepth = locus.tumorDepth;
    values.normalDepth = locus.normalCount;
    writeTrackValues(locus.position, values);
}

double TNsnv::Engine::tumorPowerAt(int64_t depth) {
    const TumorPowerCalculator& calculator = caller->tumorPower;
    // The depth is 64-bit but the calculator takes an int, so a huge depth is capped instead of
    // wrapping round.
    return tumorPowerCache.get(int(std::min<int64_t>(depth, INT32_MAX)),
                               [&](int n) { return calculator.power(n); });
}

double TNsnv::Engine::normalPowerAt(int64_t depth, bool dbsnpSite) {
    const NormalPowerCalculator& calculator = dbsnpSite ? caller->dbsnpNormalPower : caller->normalPower;
    // Each calculator has a cache of its own: the key is the depth alone, and a shared cache would
    // mix the powers of the two kinds of site.
    PowerCache& cache = dbsnpSite ? dbsnpNormalPowerCache : normalPowerCache;
    return cache.get(int(std::min<int64_t>(depth, INT32_MAX)), [&](int n) { return calculator.power(n); });
}

// ---- stage 2 ----

bool TNsnv::Engine::touches(const Read& read, const std::vector<int32_t>& prefix) const {
    // Two prefix entries tell whether the read spans a candidate, without walking its CIGAR. start
    // < stop is checked first, because a read outside the window would give an index out of range.
    const Locus start = std::max(read.pos, winFrom), stop = std::min(read.end, winTo);
    return start < stop && prefix[start - winFrom] != prefix[stop - winFrom];
}

// Adds one observed base to the running LOD of every alternate still in play, also when the base
// is the reference or a third allele. The terms use the stage 1 fractions, so screenCandidates
// must have finished.
void TNsnv::Engine::updateInitLod(LocusState& locus, int r, int b, int q) {
    for (int k = 0; k < 4; ++k)
        if (locus.status[k] == ALT_CANDIDATE) locus.initLod[k] += lodTerms.term(tables, r, k, b, q, locus.fraction[k]);
}

void TNsnv::Engine::accumulateInitLod(Read& read) {
    if (sideOf(read) != TUMOR_SIDE || read.mapq == 0 || !touches(read, prefix1)) return;
    Locus start = std::max(read.pos, winFrom), stop = std::min(read.end, winTo);
    clip_short_fragment(read, start, stop);
    if (start >= stop) return;
    const char* bases = read.getSeq();
    const uint8_t* quals = read.getQual();
    CigarBlock block;
    read.initBlocks(&block, start, stop, CIGAR_CLASS_MATCH);
    while (read.nextBlock(&block)) {
        if (block.ref_start >= block.ref_end) continue;
        const int32_t a = prefix1[block.ref_start - winFrom], b = prefix1[block.ref_end - winFrom];
        for (int32_t c = a; c < b; ++c) {
            const Locus p = candidates1[size_t(c)];
            const int32_t offset = block.read_start + int32_t(p - block.ref_start);
            // Candidates ascend, so the later ones in this block lie at still higher offsets and
            // the loop can stop.
            if (offset >= read.len) break;
            const uint8_t base = tables.baseIndex[uint8_t(bases[offset])];
            const uint8_t q = quals[offset];
            if (base > 3 || q < param.min_base_qual) continue;
            LocusState& locus = loci[p - winFrom];
            updateInitLod(locus, tables.baseIndex[uint8_t(locus.refBase)], base, q);
        }
    }
}

void TNsnv::Engine::accumulateInitLodPairs(Read& first, Read& second) {
    if (sideOf(first) != TUMOR_SIDE) return;
    const bool firstTouches = touches(first, prefix1), secondTouches = touches(second, prefix1);
    if (!firstTouches && !secondTouches) return;
    // A mate that spans no candidate has nothing to mark. The loop below covers the candidates of
    // both mates, so it zeroes each slot marked here.
    if (firstTouches) markMate(first, 0, std::max(first.pos, winFrom), std::min(first.end, winTo), true);
    if (secondTouches) markMate(second, 1, std::max(second.pos, winFrom), std::min(second.end, winTo), true);
    const Locus begin = std::max(std::min(first.pos, second.pos), winFrom);
    const Locus stop = std::min(std::max(first.end, second.end), winTo);
    if (begin >= stop) return;
    const bool mapped[2] = {first.mapq > 0, second.mapq > 0};
    for (int32_t c = prefix1[begin - winFrom]; c < prefix1[stop - winFrom]; ++c) {
        const size_t i = candidates1[size_t(c)] - winFrom;
        MateSlot& slot = mateSlots[i];
        if (!slot.work) continue;
        LocusState& locus = loci[i];
        const uint8_t r = tables.baseIndex[uint8_t(locus.refBase)];
        // Only tumor pairs get this far, so the preference for a non-reference base comes down to
        // detect_pon, the same answer stage 1 gives for the tumor.
        const MateChoice choice = choose_mate_base(mateAt(slot, 0), mateAt(slot, 1), r, param.detect_pon);
        slot.work = 0;
        if (choice == MateChoice::NONE) continue;
        const int mate = choice == MateChoice::SECOND ? 1 : 0;
        if (slot.quality[mate] < param.min_base_qual || !mapped[mate]) continue;
        updateInitLod(locus, r, slot.base[mate], slot.quality[mate]);
    }
}

void TNsnv::Engine::selectInitLodCandidates() {
    size_t next = 0;  // into candidates1
    const size_t n = winTo - winFrom;
    for (size_t i = 0; i < n; ++i) {
        // i and next move through the window and the ascending candidate list together. Each i
        // must be visited, since prefix2 needs an entry per position, and the next + 1 test keeps
        // the end mark from being taken as a candidate.
        prefix2[i + 1] = prefix2[i];
        if (next + 1 >= candidates1.size() || candidates1[next] != winFrom + i) continue;
        ++next;
        if (skip[i]) continue;
        LocusState& locus = loci[i];
        bool any = false;
        for (int k = 0; k < 4; ++k) {
            if (locus.status[k] != ALT_CANDIDATE) continue;
            // A LOD equal to the minimum stays in, and with out_all_locus no alternate is dropped
            // here.
            if (locus.initLod[k] >= param.min_init_tumor_lod || param.out_all_locus)
                any = true;
            else
                locus.status[k] = ALT_LOW_INIT_LOD;
        }
        if (!any) {
            skip[i] |= SKIP_STAGE2;
            continue;
        }
        candidates2.push_back(locus.position);
        ++prefix2[i + 1];
    }
    candidates2.push_back(winTo);
}
