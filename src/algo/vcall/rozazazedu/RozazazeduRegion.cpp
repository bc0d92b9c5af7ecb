// Active-region processing of the Rozazazedu engine: each region's reads
// are clipped to it with padding, assembled into candidate haplotypes and
// trimmed to the span of variation; a region without any, and every stretch
// between regions, becomes reference confidence in "gvcf" mode.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "algo/assembler/ActiveRegionTrimmer.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/ClipQualities.h"
#include "algo/assembler/align/Haplotype.h"
#include "algo/vcall/rozazazedu/ReadEvidence.h"
#include "algo/vcall/rozazazedu/Rozazazedu.h"
#include "base/Logger.h"
#include "base/ProfileStat.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"

namespace {

// Region debug texts of different threads never interleave: a region that
// prints holds this from its first line to its end.
std::mutex debug_mutex;

}  // namespace

// Writes one tab-separated line per clip: its index, the read name, the start on the reference
// counted from 1 (ref_start 99 prints 100), the clipped bases and, when the read has them, their
// qualities. clip.start and clip.end are half-open offsets into the read.
void dumpClips(FILE* out, const std::vector<ReadClip>& clips) {
    std::vector<uint8_t> scratch;
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& clip = clips[i];
        Read* read = clip.read;
        fprintf(out, "R%zu\t%s\t%u\t", i, read->name, unsigned(clip.ref_start + 1));
        const char* bases = read->getSeq();
        fwrite(bases + clip.start, 1, size_t(clip.end - clip.start), out);
        // In BAM a first quality of 0xff means the read has no qualities, so the column is left
        // out.
        if (read->len > 0 && read->qual && read->qual[0] != 0xff) {
            const uint8_t* quals = clipQualities(clip, scratch);
            fputc('\t', out);
            // Qualities print as in FASTQ, offset by 33: 30 becomes character 63, '?'.
            for (int32_t k = clip.start; k < clip.end; ++k) fputc(char(quals[k] + 33), out);
        }
        fputc('\n', out);
    }
}

// 0 means no debug output. Callers here print a region's headings for a level above 0, test bit 2
// for the clips and bit 4 for the trimmer's text.
int Rozazazedu::Engine::dbglocLevel(Locus begin, Locus end) const {
    const DebugRegions& debug = rozazazedu_debug_regions();
    if (debug.regions.empty()) return 0;
    return debug.levelOf(ctx->piece.contig, begin, end);
}

// Replaces reads and the reference window with those of [begin, end). False means that no
// reference base was obtained; reads is then empty.
bool Rozazazedu::Engine::fetchRegion(Locus begin, Locus end) {
    reads.clear();
    {
        static ProfileStat* const stat = get_profile_stat("fetch_ref");
        ScopedTimer timer(stat);
        refBuffer.resize(end - begin);
        // An empty range skips the fetch and counts as 0 bases, which fails below.
        const int fetched = end > begin ? ctx->ref->fetch(ctx->piece.contig, begin, end, refBuffer.data()) : 0;
        if (fetched < 1) return false;
        refStart = begin;
        // The window follows what was fetched, not what was asked: begin 1000 with 150 bases gives
        // 1150. The reads are then requested for this window.
        refEnd = begin + Locus(fetched);
    }
    static ProfileStat* const stat = get_profile_stat("fetch_region");
    ScopedTimer timer(stat);
    ctx->cache->getReads(refStart, refEnd, READ_MASK, reads);
    std::erase_if(reads, [](const Read* read) { return read->mapq < MIN_MAPPING_QUALITY; });
    return true;
}

// The pointers lead into the engine's own buffers, so they must be taken after
// resetPositionBuffers has prepared these and not be kept past the next reset.
RefConfArrays Rozazazedu::Engine::refConfArrays() {
    RefConfArrays arrays;
    arrays.likelihoods = matrix.data();
    arrays.sampleStride = sampleStride;
    arrays.samples = samples;
    arrays.coverage = coverage.data();
    arrays.indelCounts = extents.data();
    return arrays;
}

// Reference confidence of [begin, end) from the clips of the current
// fetch, into GQ blocks.
void Rozazazedu::Engine::addRefConfidence(Locus begin, Locus end, Locus fetchEnd,
                                          const std::vector<ReadClip>& fromClips) {
    static ProfileStat* const stat = get_profile_stat("calc_inactive");
    ScopedTimer timer(stat);
    resetPositionBuffers(end - begin);
    if (begin < refStart || end > refEnd) return;  // no reference there: nothing to block
    // refBuffer begins at refStart: with refStart 900 and begin 1000, ref points at offset 100.
    const char* ref = refBuffer.data() + (begin - refStart);
    refConfidence.calcRefConfidence(*table, begin, end, begin, std::min(fetchEnd, refEnd), ref, fromClips,
                                     refConfArrays());
    // Must follow calcRefConfidence, which was handed these same coverage and matrix buffers
    // through refConfArrays.
    add_ref_confidence(begin, end, ref, reinterpret_cast<const int32_t*>(coverage.data()), matrix.data(), ploidy);
}

// Reads are fetched and clipped over the padded stretch, so those reaching in from the sides
// count, but confidence is emitted for [begin, end) alone.
void Rozazazedu::Engine::calcInactive(Locus begin, Locus end) {
    const Locus length = Locus(ctx->contig->length);
    const Locus xBegin = begin > PADDING ? begin - PADDING : 0;
    // The sum is made in 64 bits so that an end near the top of Locus cannot wrap before it is
    // capped at the contig length.
    const Locus xEnd = Locus(std::min<uint64_t>(length, uint64_t(end) + PADDING));
    clips.clear();
    if (fetchRegion(xBegin, xEnd)) {
        static ProfileStat* const stat = get_profile_stat("clip_region");
        ScopedTimer timer(stat);
        clipReads(xBegin, xEnd, uint8_t(min_base_qual), reads, clips);
    }
    const int level = dbglocLevel(xBegin, xEnd);
    // Deferred, so that threads without debug output never wait for the mutex. Once taken, it is
    // held until the function returns.
    std::unique_lock<std::mutex> debugging(debug_mutex, std::defer_lock);
    if (level > 0) {
        debugging.lock();
        const char* contig = ctx->piece.contig;
        // Half-open positions counted from 0 become inclusive ones counted from 1: begin 99, end
        // 200 prints 100-200.
        fprintf(stderr, "@%s:%u-%u ", contig, begin + 1, end);
        fprintf(stderr, "%s:%u-%u\n", contig, xBegin + 1, xEnd);
        if (level & 2) dumpClips(stderr, clips);
    }
    addRefConfidence(begin, end, xEnd, clips);
    clips.clear();
    reads.clear();
}

// Expects regions in ascending order, since doneEnd marks how far the piece is covered.
void Rozazazedu::Engine::processRegion(const Interval& r) {
    const ShardPiece& piece = ctx->piece;
    // The gap before the region goes first, which keeps the output in order. It must also precede
    // the fetch below, because calcInactive overwrites the same reads, clips and reference buffer.
    // Touching regions leave no gap.
    if (emitMode == EMIT_GVCF && doneEnd < r.begin)
        for (const Interval& stretch : splitByIntervals(doneEnd, r.begin)) calcInactive(stretch.begin, stretch.end);
    doneStart = r.begin;
    doneEnd = r.end;

    const char* contig = piece.contig;
    const Locus length = Locus(ctx->contig->length);
    const Interval x{contig, r.begin > PADDING ? r.begin - PADDING : 0,
                     Locus(std::min<uint64_t>(length, uint64_t(r.end) + PADDING))};
    clips.clear();
    const bool fetched = fetchRegion(x.begin, x.end);
    if (fetched) {
        static ProfileStat* const stat = get_profile_stat("clip_region");
        ScopedTimer timer(stat);
        clipReads(x.begin, x.end, uint8_t(min_base_qual), reads, clips);
    }
    const int level = dbglocLevel(x.begin, x.end);
    std::unique_lock<std::mutex> debugging(debug_mutex, std::defer_lock);
    if (level > 0) {
        debugging.lock();
        fprintf(stderr, "@%s:%u-%u ", contig, r.begin + 1, r.end);
        fprintf(stderr, "%s:%u-%u\n", contig, x.begin + 1, x.end);
        if (level & 2) dumpClips(stderr, clips);
    }
    // The depth is read before the window is trimmed to r.end, and both happen before the return
    // below, so the window moves on even when the fetch failed.
    const uint32_t depth = depthWindow.minMeanDepth(r.begin, r.end);
    depthWindow.trim(r.end);
    if (!fetched) return;

    // Spans the bases really fetched, so it ends at refEnd, which may fall short of x.end. The
    // location and the single M operator use the same length.
    std::unique_ptr<Haplotype> refHaplotype(Haplotype::view(refBuffer.data(), refEnd - refStart, true));
    refHaplotype->genomeLoc = GenomeLoc{0, int32_t(x.begin), int32_t(refEnd), contig};
    refHaplotype->cigar.push_back({int32_t(refEnd - refStart), CigarOperator::M});
    AssemblyResultSet set;
    {
        static ProfileStat* const stat = get_profile_stat("assemble_region");
        ScopedTimer timer(stat);
        assembleReads(x, *refHaplotype, depth, set);
    }
    GenomeLoc trimmed, padded;
    std::vector<const Haplotype*> trimmedList;
    // Without a reference haplotype or any candidates, trimmedList stays empty and the region is
    // treated as one without variation.
    if (set.refHaplotype && !set.haplotypes.empty()) {
        static ProfileStat* const stat = get_profile_stat("trim_region");
        ScopedTimer timer(stat);
        const GenomeLoc active{0, int32_t(r.begin), int32_t(r.end), contig};
        // The germline trimming keeps its own padding whatever other callers
        // of the run use.
        trimActiveRegion(active, int(PADDING), TrimmingSettings(), set.refHaplotype, set.haplotypes, trimmed, padded,
                         trimmedList, emitMode == EMIT_GVCF, (dbglocLevel(r.begin, r.end) & 4) ? stderr : nullptr);
    }
    // Takes ownership of the trimmed haplotypes, so they are freed even if a later call throws.
    // trimmedList keeps the plain pointers for calcRegion.
    std::vector<std::unique_ptr<const Haplotype>> owned(trimmedList.begin(), trimmedList.end());
    if (owned.empty()) {
        if (emitMode == EMIT_GVCF) addRefConfidence(r.begin, r.end, x.end, clips);
    } else {
        if (level > 0) fprintf(stderr, "#%s:%u-%u\n", contig, unsigned(trimmed.start + 1), unsigned(trimmed.stop));
        // Cleared even without a dbsnp source, so that calcRegion never meets the records of an
        // earlier region.
        dbsnpRecords.clear();
        if (dbsnp) {
            static ProfileStat* const stat = get_profile_stat("fetch_db");
            ScopedTimer timer(stat);
            dbsnp->advance(Locus(trimmed.start), Locus(trimmed.stop));
            dbsnp->fetch(Locus(trimmed.start), Locus(trimmed.stop), dbsnpRecords);
        }
        static ProfileStat* const stat = get_profile_stat("calc_region");
        ScopedTimer timer(stat);
        calcRegion(trimmed, padded, *refHaplotype, trimmedList, clips, reads);
    }
    clips.clear();
    reads.clear();
}

// Runs one assembly over the engine's current clips and leaves the haplotypes in set. The level is
// that of the padded region, as in processRegion, which therefore already holds the debug mutex
// when it is above 0.
void Rozazazedu::Engine::assembleReads(const Interval& x, const Haplotype& refHaplotype, uint32_t depth,
                                       AssemblyResultSet& set) {
    RegionAssembly assembly;
    assembly.assembleMode = assemble_mode;
    assembly.resampleDepth = resample_depth;
    assembly.pruneFactor = prune_factor;
    // These pointers lead to engine members, which outlive the local assembly.
    assembly.featureGraph = &fg;
    assembly.kmerSizes = &kmerSizes_;
    assembly.logger = &rozazazedu_logger();
    assembly.assemble(x, refHaplotype, clips, depth, dbglocLevel(x.begin, x.end), set);
}
