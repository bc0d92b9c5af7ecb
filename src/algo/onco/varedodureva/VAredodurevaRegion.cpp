// The VAredodureva engine's region pipeline: each active region's reference
// and reads are fetched with padding, the reads clipped and assembled into
// candidate haplotypes, the region trimmed to the span of variation, and the
// region calculation turns the haplotypes into candidate events and every
// read clip's likelihood against every haplotype.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

#include "algo/assembler/ActiveRegionTrimmer.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/ClipQualities.h"
#include "algo/assembler/align/Haplotype.h"
#include "algo/assembler/align/SmithWaterman.h"
#include "algo/onco/varedodureva/VAredodureva.h"
#include "algo/vcall/ReadRealigner.h"
#include "base/ProfileStat.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"

namespace {
// Reference and reads around a region, on either side.
constexpr Locus REGION_PADDING = 100;
// The trimmed region's padding.
constexpr int TRIM_PADDING = 100;
// Inclusive limit for tumor and normal clips alike: 30 bases pass, 29 do not.
constexpr int32_t MIN_CLIP_BASES = 30;
// Applied by passesBaseFilter to clips that are not the normal's; 20 itself passes.
constexpr uint8_t MIN_CLIP_MAPQ = 20;
// Likelihoods closer than this are a tie: the lower haplotype wins.
constexpr double TIE_TOLERANCE = 1e-6;

// Serialises the debug text of regions across the Walker threads.
std::mutex& debug_lock() {
    // A function-local static is built on first use, and C++ makes that initialisation
    // thread-safe, so the lock exists for whichever thread comes first.
    static std::mutex lock;
    return lock;
}

// Any sample other than the normal is shown as T.
char sample_letter(const Read& read, int32_t normalSampleIndex) {
    return read_sample_index(read) == normalSampleIndex ? 'N' : 'T';
}

void print_clip_bases(FILE* out, const ReadClip& clip, std::vector<uint8_t>& scratch) {
    Read* read = clip.read;
    fwrite(read->getSeq() + clip.start, 1, size_t(clip.end - clip.start), out);
    // A first quality of 0xff is BAM's mark for a read stored without qualities. The quality
    // column and its tab are then left out.
    if (read->len > 0 && read->qual && read->qual[0] != 0xff) {
        const uint8_t* quals = clipQualities(clip, scratch);
        fputc('\t', out);
        // The qualities are indexed by offset in the read, not in the clip, and shown in the
        // Phred+33 form of SAM and FASTQ.
        for (int32_t k = clip.start; k < clip.end; ++k) fputc(char(quals[k] + 33), out);
    }
    fputc('\n', out);
}
}  // namespace

// Finds the first event at or after the span's start and checks that it lies before the end. For a
// span of 100 to 200 an event at 100 counts and one at 200 does not.
bool hasEventInside(const EventTable& events, const Interval& span) {
    const auto it = events.lower_bound(span.begin);
    return it != events.end() && it->first < span.end;
}

// Decides whether a clip is worth scoring against the haplotypes. Length is tested first for both
// samples; after that a normal clip passes whatever its mapping quality, so that weak evidence in
// the normal still reaches the later steps.
bool passesBaseFilter(const ReadClip& clip, int32_t normalSampleIndex) {
    if (clip.end - clip.start < MIN_CLIP_BASES) return false;
    if (read_sample_index(*clip.read) == normalSampleIndex) return true;
    return clip.read->mapq >= MIN_CLIP_MAPQ && !(clip.read->filter & READ_FILTER_MATE_OTHER_CONTIG);
}

// A clip fits poorly when no haplotype reaches a threshold scaled to its length; one haplotype at
// or above it is enough to keep the clip. With no haplotypes the answer is true. A NaN row would
// also come out as poor, so calcRegion skips those before asking.
bool isPoorFit(const ReadClip& clip, const double* row, int haplotypes) {
    // The allowance is 2 percent of the clip's bases, rounded up and worth 4 each, capped at -8. A
    // clip of 30 bases gives 1 and a threshold of -4; 51 bases give 2 and -8; 400 bases give 8 but
    // still -8.
    const double m = std::ceil(0.02 * double(clip.end - clip.start));
    const double threshold = m < 2 ? -4 * m : -8;
    for (int h = 0; h < haplotypes; ++h)
        if (row[h] >= threshold) return false;
    return true;
}

// Lists one clip per line with its index, sample letter, read name, one-based start and mapping
// quality, followed by its bases.
void printReadClips(FILE* out, const std::vector<ReadClip>& clips, int32_t normalSampleIndex) {
    std::vector<uint8_t> scratch;
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& clip = clips[i];
        fprintf(out, "R%d\t%c\t%s\t%u\t%d\t", int(i), sample_letter(*clip.read, normalSampleIndex), clip.read->name,
                unsigned(clip.ref_start + 1), int(clip.read->mapq));
        print_clip_bases(out, clip, scratch);
    }
}

void VAredodureva::Engine::printFetchedReads(FILE* out) const {
    fputs("org reads\n", out);
    for (size_t i = 0; i < region_reads.size(); ++i) {
        Read* read = region_reads[i];
        fprintf(out, "R%d\t%c\t%s\t%u\t%d\t", int(i), sample_letter(*read, algo->normal_sample_index), read->name,
                unsigned(read->pos + 1), int(read->mapq));
        fwrite(read->getSeq(), 1, size_t(read->len), out);
        fputc('\t', out);
        // As SAM shows them: "*" for a read stored without qualities.
        if (read->len > 0 && read->qual && read->qual[0] != 0xff)
            for (int32_t k = 0; k < read->len; ++k) fputc(char(read->qual[k] + 33), out);
        else
            fputc('*', out);
        fprintf(out, "\t%s\n", read->n_cigar ? read->getCigarString().c_str() : "*");
    }
}

// Loads the reference and then the reads of the same span. On failure the read list is empty, but
// ref_start and ref_end keep their former values, so the caller must not use them.
bool VAredodureva::Engine::fetchRegion(Locus begin, Locus end) {
    region_reads.clear();
    {
        static ProfileStat* const stat = get_profile_stat("fetch_ref");
        ScopedTimer timer(stat);
        ref_bases.resize(end - begin);
        const int fetched = end > begin ? ctx->ref->fetch(ctx->piece.contig, begin, end, ref_bases.data()) : 0;
        // The test comes before the span is updated and before any read is fetched: a region
        // without reference bases has nothing to assemble.
        if (fetched < 1) return false;
        ref_start = begin;
        // The end follows the number of bases obtained, not the number asked for, so a short fetch
        // also narrows the span the reads are taken from.
        ref_end = begin + Locus(fetched);
    }
    static ProfileStat* const stat = get_profile_stat("fetch_region");
    ScopedTimer timer(stat);
    ctx->cache->getReads(ref_start, ref_end, READ_MASK, region_reads);
    return true;
}

// Takes one active region from fetching to calling. The padded span serves assembly, the trimmed
// span decides where sites may be called, and calcRegion is reached when trimming leaves at least
// one haplotype.
void VAredodureva::Engine::processRegion(const Interval& region) {
    const Locus rs = region.begin, re = region.end;
    // Clamped at the contig's start, because subtracting from a smaller unsigned position would
    // wrap: a region at 40 is padded to 0, one at 250 to 150.
    const Locus fs = rs > REGION_PADDING ? rs - REGION_PADDING : 0;
    // The sum is made in 64 bits so that it cannot overflow before being cut to the contig's
    // length.
    const Locus fe = Locus(std::min<uint64_t>(uint64_t(re) + REGION_PADDING, ctx->contig->length));
    const char* contig = ctx->piece.contig;
    region_clips.clear();
    const bool fetched = fetchRegion(fs, fe);
    if (fetched) {
        static ProfileStat* const stat = get_profile_stat("clip_region");
        ScopedTimer timer(stat);
        ReadClip clip;
        // These clips feed the assembler and take reads of mapping quality 20 or more from either
        // sample. calcRegion cuts its own clips from region_reads later, so a normal read dropped
        // here can still count as evidence.
        for (Read* read : region_reads)
            if (read->mapq > 19 && read->getClip(fs, fe, uint8_t(min_base_qual), &clip, true))
                region_clips.push_back(clip);
        std::sort(region_clips.begin(), region_clips.end(), ReadClipLess);
    }
    const int level = debugLevel(fs, fe);
    // The lock is created open and taken when the region is debugged. It is then held until the
    // function returns, so the text calcRegion prints for this region stays in one piece too.
    std::unique_lock<std::mutex> debugging(debug_lock(), std::defer_lock);
    if (level > 0) {
        debugging.lock();
        fprintf(stderr, "@%s:%u-%u ", contig, rs + 1, re);
        fprintf(stderr, "%s:%u-%u\n", contig, fs + 1, fe);
        if (level & 2) {
            printFetchedReads(stderr);
            printReadClips(stderr, region_clips, algo->normal_sample_index);
        }
    }
    // The region's own depth measure chooses its assembler; the depths
    // before it are needed no more.
    const uint32_t depth = depth_window.minAverage(rs, re);
    // The window is trimmed after its minimum average has been read and before the early return
    // below, so a region whose fetch failed still releases its depths.
    depth_window.trim(re);
    if (!fetched) return;

    std::unique_ptr<Haplotype> refHaplotype(Haplotype::view(ref_bases.data(), ref_end - ref_start, true));
    refHaplotype->genomeLoc = GenomeLoc{0, int32_t(fs), int32_t(ref_end), contig};
    // The reference haplotype matches itself over its full length, hence a single M operation.
    refHaplotype->cigar.push_back({int32_t(ref_end - ref_start), CigarOperator::M});
    const Interval window{contig, fs, ref_end};
    AssemblyResultSet set;
    {
        static ProfileStat* const stat = get_profile_stat("assemble_region");
        ScopedTimer timer(stat);
        assembly.assemble(window, *refHaplotype, region_clips, depth, level, set);
    }
    GenomeLoc trimmed, padded;
    std::vector<const Haplotype*> trimmedList;
    // Assembly may yield no haplotypes. The trimmed list then stays empty and the calculation
    // below is skipped.
    if (set.refHaplotype && !set.haplotypes.empty()) {
        static ProfileStat* const stat = get_profile_stat("trim_region");
        ScopedTimer timer(stat);
        const GenomeLoc active{0, int32_t(rs), int32_t(re), contig};
        trimActiveRegion(active, TRIM_PADDING, algo->trimming, set.refHaplotype, set.haplotypes, trimmed, padded,
                         trimmedList, false, (debugLevel(rs, re) & 0x20) ? stderr : nullptr);
    }
    // Takes ownership of the trimmed haplotypes. trimmedList goes on holding plain pointers to
    // them for calcRegion, so they have to live until that call is over; they are freed when the
    // function returns.
    std::vector<std::unique_ptr<const Haplotype>> owned(trimmedList.begin(), trimmedList.end());
    if (!owned.empty()) {
        if (level > 0) fprintf(stderr, "#%s:%u-%u\n", contig, unsigned(trimmed.start + 1), unsigned(trimmed.stop));
        static ProfileStat* const stat = get_profile_stat("calc_region");
        ScopedTimer timer(stat);
        // The first span bounds the sites that may be called, the second the reads that are
        // clipped. The wider one lets reads beside the active part contribute.
        calcRegion(Interval{contig, Locus(trimmed.start), Locus(trimmed.stop)},
                   Interval{contig, Locus(padded.start), Locus(padded.stop)}, *refHaplotype, trimmedList,
                   region_reads);
    }
    region_clips.clear();
    region_reads.clear();
}

// Scores the region's reads against its haplotypes and hands over to callSites. Row r means the
// same clip in clips, realigned_clips, clipstatus, mate_index and hap_likelihoods, so none of them
// may be reordered or filtered alone.
void VAredodureva::Engine::calcRegion(const Interval& activeSpan, const Interval& paddedSpan,
                                      const Haplotype& refHaplotype, const std::vector<const Haplotype*>& haplotypes,
                                      const ReadList& reads) {
    // The readers are moved to the padded span before callSites, whose sites query them position
    // by position.
    if (dbsnp) dbsnp->advance(paddedSpan.begin, paddedSpan.end);
    for (auto& reader : cosmic_vcfs) reader->advance(paddedSpan.begin, paddedSpan.end);
    for (auto& reader : pon_vcfs) reader->advance(paddedSpan.begin, paddedSpan.end);
    const int level = debugLevel(activeSpan.begin, activeSpan.end);
    const int32_t normalIndex = algo->normal_sample_index;
    {
        static ProfileStat* const stat = get_profile_stat("build_variants");
        ScopedTimer timer(stat);
        // Fills hap_alleles, which sets the number of likelihood columns, and the table of events
        // by position that callSites walks.
        buildEventTable(haplotypes, refHaplotype, hap_alleles, events_by_pos);
    }
    // Sites are the events inside the trimmed span alone: without one, the
    // likelihoods and the realignment would go unread. A debugged region
    // still lists them.
    if (level == 0 && !hasEventInside(events_by_pos, activeSpan)) return;
    {
        static ProfileStat* const stat = get_profile_stat("clip_region");
        ScopedTimer timer(stat);
        clipReadsWithMates(paddedSpan.begin, paddedSpan.end, 0, reads, clips, mate_index, false);
        if (level & 32) printReadClips(stderr, clips, normalIndex);
    }
    const size_t rows = clips.size(), columns = hap_alleles.size();
    {
        static ProfileStat* const stat = get_profile_stat("pairhmm");
        ScopedTimer timer(stat);
        clipstatus.assign(rows, 0);
        hap_likelihoods.assign(rows * columns, 0.0);
        for (size_t r = 0; r < rows; ++r) {
            // A failing clip keeps its row, so that indexes stay aligned, but gets NaN in the
            // first column. Later steps test that one cell to recognise it, which is why the row's
            // first value must not be overwritten for such clips.
            if (passesBaseFilter(clips[r], normalIndex))
                clipstatus[r] |= CLIP_PASS_BASE_FILTER;
            else if (columns > 0)
                hap_likelihoods[r * columns] = std::numeric_limits<double>::quiet_NaN();
        }
        if (level & 16) {
            fputs("reads after filtering:\n", stderr);
            std::vector<uint8_t> scratch;
            for (size_t r = 0; r < rows; ++r) {
                if (!(clipstatus[r] & CLIP_PASS_BASE_FILTER)) continue;
                const ReadClip& clip = clips[r];
                fprintf(stderr, "R%d\t%c\t%s\t%u\t%d\t", int(r), sample_letter(*clip.read, normalIndex),
                        clip.read->name, unsigned(clip.ref_start + 1), int(clip.read->mapq));
                print_clip_bases(stderr, clip, scratch);
            }
        }
        if (level & 8)
            fprintf(stderr, "+%s:%u-%u R%luxH%lu\n", activeSpan.contig, activeSpan.begin, activeSpan.end,
                    static_cast<unsigned long>(rows), static_cast<unsigned long>(columns));
        LikelihoodJob job;
        job.pairHmm = &pairhmm;
        job.pool = ctx->pool;
        // The chunk size is unsigned while the job takes a signed 32-bit number, so larger
        // settings are capped instead of turning negative.
        job.chunkCells = int32_t(std::min<uint32_t>(phmm_chunk_size, INT32_MAX));
        job.debugSelector = (level & 8) ? -1 : 0;
        job.debugOut = (level & 8) ? stderr : nullptr;
        job.contig = activeSpan.contig;
        job.begin = activeSpan.begin;
        job.end = activeSpan.end;
        computeLikelihoodRows(job, clips, hap_alleles, hap_likelihoods);
    }
    {
        static ProfileStat* const stat = get_profile_stat("realign");
        ScopedTimer timer(stat);
        realigned.clear();
        // Realignment works on a copy; clips keeps the original placement, whose lengths and reads
        // are still used below.
        realigned_clips = clips;
        SMITHWATERMAN::SWPairwiseAlignment aligner(SOFTCLIP);
        realignClipsToBestHaplotypes(realigned_clips, hap_likelihoods, haplotypes, refHaplotype, level & 16, aligner,
                                     realigned, TIE_TOLERANCE);
    }
    for (size_t r = 0; r < rows && columns > 0; ++r) {
        const double* row = hap_likelihoods.data() + r * columns;
        // A NaN row belongs to a clip that failed the base filter. It gets no model bit and cannot
        // become a candidate at any site.
        if (std::isnan(row[0])) continue;
        // The likelihoods of a poor fit stay in the table; lacking this bit is what keeps the clip
        // out of the sites' votes. The bits have to be complete before callSites, which carries
        // them from site to site.
        if (!isPoorFit(clips[r], row, int(columns))) clipstatus[r] |= CLIP_PASS_MODEL_FILTER;
    }
    if (level & 16) printLikelihoods(haplotypes);
    callSites(activeSpan, refHaplotype, level);
    // The realigned clips serve this region alone and are dropped once its records have been
    // written.
    realigned_clips.clear();
    realigned.clear();
}

void VAredodureva::Engine::printClipLine(size_t r) const {
    const ReadClip& clip = realigned_clips[r];
    fprintf(stderr, "%s\t%u\t%d\t%s\t%c\n", clip.read->name, unsigned(clip.ref_start + 1), int(clip.end - clip.start),
            clip.read->getCigarString().c_str(), sample_letter(*clip.read, algo->normal_sample_index));
}

// A row holds the reference's likelihood first and then one value per alternate, in the order of
// alt_alleles.
void VAredodureva::Engine::printAlleleRow(size_t r) const {
    const size_t alleles = alt_alleles.size() + 1;
    for (size_t a = 0; a < alleles; ++a) fprintf(stderr, "\t%f", allele_likelihoods[r * alleles + a]);
    fputc('\n', stderr);
}

void VAredodureva::Engine::printClipsWithRows(int mask) const {
    for (int pass = 0; pass < 2; ++pass)
        for (size_t r = 0; r < realigned_clips.size(); ++r) {
            // Every bit of the mask must be set. The first pass prints the normal's clips, the
            // second all others.
            if ((clipstatus[r] & mask) != mask || isNormal(r) != (pass == 0)) continue;
            printClipLine(r);
            printAlleleRow(r);
        }
}

void VAredodureva::Engine::printLikelihoods(const std::vector<const Haplotype*>& haplotypes) const {
    for (const Haplotype* hap : haplotypes) {
        fprintf(stderr, "%s\t%d\t%lu\t%s\t", hap->isRef ? "REF" : "HAP", hap->genomeLoc.start + 1,
                static_cast<unsigned long>(hap->length), hap->cigar.toString().c_str());
        fwrite(hap->bases, 1, hap->length, stderr);
        fputc('\n', stderr);
    }
    const size_t columns = hap_alleles.size();
    // Normal clips first, then the tumor's; the tumor's sample index is
    // that of the tumor sample's name.
    const int32_t tumor = algo->tumor_sample_index;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t r = 0; r < realigned_clips.size(); ++r) {
            // Rows without the model bit are left out, which covers both clips that failed the
            // base filter and poor fits.
            if (!(clipstatus[r] & CLIP_PASS_MODEL_FILTER)) continue;
            const ReadClip& clip = realigned_clips[r];
            // The sample is read from the original clip, while the position and CIGAR printed come
            // from the realigned one.
            const bool isTumor = read_sample_index(*clips[r].read) == tumor;
            if (isTumor != (pass == 1)) continue;
            fprintf(stderr, "%s\t%u\t%d\t%s\t%c\n", clip.read->name, unsigned(clip.ref_start + 1),
                    int(clip.end - clip.start), clip.read->getCigarString().c_str(),
                    read_sample_index(*clips[r].read) == algo->normal_sample_index ? 'N' : 'T');
            for (size_t h = 0; h < columns; ++h) fprintf(stderr, "\t%f", hap_likelihoods[r * columns + h]);
            fputc('\n', stderr);
        }
    }
}
