// The VAredodureva engine's piece calls and its activity pass: per window,
// the screening test of TumorActivity, restricted to the run's intervals,
// feeds the tracker, whose active regions go to the region pipeline, and
// the depth window, which chooses the assembler of a region.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "algo/onco/varedodureva/VAredodureva.h"
#include "algo/vcall/PieceIntervals.h"
#include "base/ProfileStat.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"

namespace {
// The activity pass trails the fetched reads by this much, so that the
// reads of a position are all in the cache when it is scored.
constexpr Locus TRAILING = 100;
constexpr uint32_t MIN_REGION = 50;
constexpr uint32_t MAX_REGION = 300;
}  // namespace

VAredodureva::Engine::Engine(ShardContext* ctx, VAredodureva* owner)
    : VariantCallAlgo::Engine(ctx, owner),
      VAredodureva::Param(owner->param),
      algo(owner),
      pairhmm(owner->param.pcr_indel_model, 10, owner->normal_sample_index, -4.5) {
    tracker.init(50, 17, 1e-5);
    for (const auto& reader : owner->cosmic_vcfs) cosmic_vcfs.push_back(std::make_unique<VCFCache>(*reader));
    for (const auto& reader : owner->pon_vcfs) pon_vcfs.push_back(std::make_unique<VCFCache>(*reader));
    activitySettings.min_base_qual = min_base_qual;
    activitySettings.min_map_qual = min_map_qual;
    activitySettings.min_tumor_allele_frac = min_tumor_allele_frac;
    activitySettings.min_init_tumor_lod = min_init_tumor_lod;
    activitySettings.tumor_sample = owner->tumor_sample_index;
    activitySettings.normal_sample = owner->normal_sample_index;
    assembly.assembleMode = assemble_mode;
    assembly.resampleDepth = resample_depth;
    assembly.pruneFactor = int32_t(prune_factor);
    // Dangling ends are recovered however short: a somatic allele may sit
    // near a read's end.
    assembly.minDanglingBranchLength = 0;
    assembly.featureGraph = &fg;
    assembly.kmerSizes = &kmer_sizes;
    assembly.logger = &varedodureva_logger();
    assembly.readThreadingDebugBits = 4;
}

VAredodureva::Engine::~Engine() = default;

void VAredodureva::Engine::begin() {
    VariantCallAlgo::Engine::begin();
    if (unplaced_piece()) return;
    const ShardPiece& piece = ctx->piece;
    const Interval* interval = piece_interval(piece);
    tracker.reset(int32_t(interval ? interval->begin : piece.start));
    const Locus m = std::max<Locus>(tracker.margin(), 100);
    // The activity before the piece is the previous piece's too: both cut
    // the same regions there and agree on which of them is whose.
    start = RegionOwnership::activity_start(piece.start, interval ? interval->begin : piece.start, m);
    end = Locus(std::min<uint64_t>(ctx->contig->length, uint64_t(end) + m + 600));
    ownership.reset(piece.start, piece.end);
    depth_window.reset(start, int32_t(resample_read_len));
    for (auto& reader : cosmic_vcfs) reader->setContig(piece.contig);
    for (auto& reader : pon_vcfs) reader->setContig(piece.contig);
}

void VAredodureva::Engine::advance_to(Locus from, Locus to) {
    if (unplaced_piece()) return;
    const Locus d = from > TRAILING ? from - TRAILING : 0;
    const Locus d2 = to > TRAILING ? to - TRAILING : 0;
    if (from == ctx->piece.start && start < d) computeActivity(start, d);
    computeActivity(d, d2);
    if (to == ctx->piece.end && d2 < end) computeActivity(d2, end);
    processRegions();
}

std::unique_ptr<Algo::Result> VAredodureva::Engine::finish_piece() {
    if (!unplaced_piece()) {
        // Activity past the interval's end is dropped; all the rest is final.
        const Interval* interval = piece_interval(ctx->piece);
        tracker.flush(interval ? interval->end : ctx->piece.end);
        processRegions();
    }
    return VariantCallAlgo::Engine::finish_piece();
}

void VAredodureva::Engine::computeActivity(Locus from, Locus to) {
    if (to <= from) return;
    const char* contig = ctx->piece.contig;
    Locus stop;
    {
        static ProfileStat* const stat = get_profile_stat("fetch_ref");
        ScopedTimer timer(stat);
        ref_bases.resize(to - from);
        const int fetched = ctx->ref->fetch(contig, from, to, ref_bases.data());
        // The window lies inside the contig: no bases means the reference
        // could not be read, and going on would call nothing there.
        if (fetched < 1)
            throw std::runtime_error(algo->name + ": cannot read the reference bases of " + contig + ":" +
                                     std::to_string(from + 1) + "-" + std::to_string(to));
        ref_start = from;
        ref_end = stop = from + Locus(fetched);
    }
    {
        static ProfileStat* const stat = get_profile_stat("fetch");
        ScopedTimer timer(stat);
        reads.clear();
        ctx->cache->getReads(from, stop, READ_MASK, reads);
    }
    const size_t k = stop - from;
    activity.reset(from, k);
    const int level = debugLevel(from, stop);
    if (level & 0xc0)
        for (size_t j = 0; j < k; ++j) activity.setDebugLevel(j, debugLevel(from + Locus(j), from + Locus(j) + 1));
    if (reads.empty()) return;
    {
        static ProfileStat* const stat = get_profile_stat("calc");
        ScopedTimer timer(stat);
        activity.score(reads, ref_bases.data(), activitySettings);
    }
    // The reference buffer now marks the positions inside the run's
    // intervals: only those may become active.
    char* mask = ref_bases.data();
    std::fill_n(mask, k, char(0));
    mark_piece_intervals(ctx->piece, from, stop, mask);
    probabilities.resize(k);
    extents.assign(k, 0);
    depths.resize(k);
    for (size_t j = 0; j < k; ++j) {
        probabilities[j] = mask[j] && activity.locus_flags[j] == 0 ? 1.0 : 0.0;
        depths[j] = uint32_t(activity.locus_stats[j].depth);
    }
    if (level & 0x40) activity.printLoci(contig, mask);
    static ProfileStat* const stat = get_profile_stat("tracker");
    ScopedTimer timer(stat);
    tracker.addValues(from, stop, probabilities.data(), extents.data());
    depth_window.append(from, stop, depths.data());
}

void VAredodureva::Engine::processRegions() {
    static ProfileStat* const stat = get_profile_stat("region");
    ScopedTimer timer(stat);
    uint32_t regionStart = 0, regionEnd = 0;
    while (tracker.nextRegion(regionStart, regionEnd, MIN_REGION, MAX_REGION)) {
        const RegionOwnership::Claim part = ownership.claim(regionStart, regionEnd);
        if (part.empty()) continue;
        for (const Interval& region : split_by_piece_intervals(ctx->piece, part.begin, part.end, MAX_REGION))
            processRegion(region);
    }
    // The driver may release the reads before this.
    start = regionEnd > TRAILING ? regionEnd - TRAILING : 0;
}
