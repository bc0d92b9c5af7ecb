// The calls of an active region with haplotypes: its events, the reads'
// likelihoods against the haplotypes, the reads realigned to their best
// haplotypes, then per event position the site's alleles, the reads' allele
// likelihoods, the genotype likelihoods and the record, with the region's
// reference confidence written around the records in "gvcf" mode.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "algo/vcall/AlleleCount.h"

#include "algo/assembler/align/Haplotype.h"
#include "algo/assembler/align/SmithWaterman.h"
#include "algo/vcall/rozazazedu/Phaser.h"
#include "algo/vcall/ReadRealigner.h"
#include "algo/vcall/RealignedRead.h"
#include "algo/vcall/PhredScale.h"
#include "algo/vcall/SiteAlleles.h"
#include "algo/vcall/SiteReads.h"
#include "algo/vcall/rozazazedu/RegionLikelihoods.h"
#include "algo/vcall/rozazazedu/Rozazazedu.h"
#include "base/Log10Tables.h"
#include "base/ProfileStat.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/Contig.h"

namespace {
// Marks a read that has no say. The loops over the likelihood tables test just the first cell of a
// read's row, so writing NaN there takes the whole read out.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The log10 of zero: the neutral start for both the maxima and the log-space sums below, and the
// likelihood of an allele that no haplotype supports.
constexpr double MINUS_INFINITY = -std::numeric_limits<double>::infinity();
}  // namespace

// Runs the stages in the order their data needs. The event table also fills haplotypeAlleles,
// which give the matrix its columns; the clips give its rows. Row m belongs to clip m of both
// regionClips and working, and column h to haplotype h, so neither list may be reordered or
// filtered once the matrix exists.
void Rozazazedu::Engine::calcRegion(const GenomeLoc& trimmed, const GenomeLoc& padded, const Haplotype& refHaplotype,
                                    const std::vector<const Haplotype*>& haplotypes, std::vector<ReadClip>& flankClips,
                                    ReadList& regionReads) {
    EventTable events;
    std::vector<Allele> haplotypeAlleles;
    {
        static ProfileStat* const stat = get_profile_stat("build_variants");
        ScopedTimer timer(stat);
        buildEventTable(haplotypes, refHaplotype, haplotypeAlleles, events);
    }
    std::vector<ReadClip> regionClips;
    {
        static ProfileStat* const stat = get_profile_stat("clip_region");
        ScopedTimer timer(stat);
        clipReads(Locus(padded.start), Locus(padded.stop), uint8_t(min_base_qual), regionReads, regionClips);
    }
    const char* contig = ctx->piece.contig;
    // A bit mask for debug output on stderr: 8 prints the region's size and turns on the
    // likelihood job's debugging, 16 does the same for the realignment and its dump.
    const int level = dbglocLevel(Locus(trimmed.start), Locus(trimmed.stop));
    const size_t rows = regionClips.size(), columns = haplotypeAlleles.size();
    if (level & 8)
        fprintf(stderr, "+%s:%u-%u R%luxH%lu\n", contig, unsigned(trimmed.start), unsigned(trimmed.stop),
                static_cast<unsigned long>(rows), static_cast<unsigned long>(columns));
    std::vector<double> matrix;
    {
        static ProfileStat* const stat = get_profile_stat("pairhmm");
        ScopedTimer timer(stat);
        LikelihoodJob job;
        job.pairHmm = &pairHmm;
        job.pool = ctx->pool;
        job.chunkCells = phmm_chunk_size;
        job.debugSelector = (level & 8) ? -1 : 0;
        job.debugOut = (level & 8) ? stderr : nullptr;
        job.contig = contig;
        job.begin = uint32_t(trimmed.start);
        job.end = uint32_t(trimmed.stop);
        computeRegionLikelihoods(job, regionClips, haplotypeAlleles, matrix);
    }
    // The realigner works on a copy because both versions are needed later: the genotypes use the
    // realigned clips, while the reference confidence inside the active region is computed from
    // the untouched regionClips.
    std::vector<ReadClip> working = regionClips;
    // Declared outside the timed block, so that whatever the realigner stores here stays alive
    // until callRegion has finished with the working clips.
    std::vector<std::unique_ptr<RealignedRead>> realigned;
    {
        static ProfileStat* const stat = get_profile_stat("realign");
        ScopedTimer timer(stat);
        SMITHWATERMAN::SWPairwiseAlignment aligner(SOFTCLIP);
        realignClipsToBestHaplotypes(working, matrix, haplotypes, refHaplotype, level & 16, aligner, realigned);
    }
    if (level & 16) dumpRealignment(haplotypes, working, matrix);
    realignedClips(trimmed, haplotypes, working, matrix);
    static ProfileStat* const stat = get_profile_stat("call_region");
    ScopedTimer timer(stat);
    RegionCalls calls{trimmed, padded, haplotypeAlleles, events, matrix, working, regionClips, flankClips, regionReads};
    callRegion(calls);
}

// Prints the haplotypes first and then one line per read with its likelihoods in the same
// haplotype order. Starts are stored from zero and printed from one, so a stored 99 appears as
// 100.
void Rozazazedu::Engine::dumpRealignment(const std::vector<const Haplotype*>& haplotypes,
                                         const std::vector<ReadClip>& working, const std::vector<double>& matrix) {
    const size_t columns = haplotypes.size();
    for (const Haplotype* hap : haplotypes) {
        fprintf(stderr, "%s\t%d\t%lu\t%s\t", hap->isRef ? "REF" : "HAP", hap->genomeLoc.start + 1,
                static_cast<unsigned long>(hap->length), hap->cigar.toString().c_str());
        // Written by length, so the bases need no terminating zero.
        fwrite(hap->bases, 1, hap->length, stderr);
        fputc('\n', stderr);
    }
    for (size_t m = 0; m < working.size(); ++m) {
        // A NaN in the first column means that the read was not scored, so its row is left out of
        // the dump.
        if (std::isnan(matrix[m * columns])) continue;
        const ReadClip& clip = working[m];
        fprintf(stderr, "%s\t%u\t%d\t%s", clip.read->name, unsigned(clip.ref_start + 1), clip.end - clip.start,
                clip.read->getCigarString().c_str());
        for (size_t h = 0; h < columns; ++h) fprintf(stderr, "\t%f", matrix[m * columns + h]);
        fputc('\n', stderr);
    }
}

// The reference confidence of the pending range, from the flank clips on
// both sides of the active region and the region clips inside it.
void Rozazazedu::Engine::pendingRefConfidence(RegionCalls& calls) {
    // Splits the pending range in three and lets each part fill the same arrays, indexed from
    // pendingStart. With 1000-1400 pending and 1100-1300 active, the left flank is 1000-1100, the
    // region's own clips cover 1100-1300, and the right flank is 1300-1400. The reference buffer
    // must still cover the whole range.
    static ProfileStat* const stat = get_profile_stat("calc_inactive");
    ScopedTimer timer(stat);
    const Locus pendingStart = doneStart, pendingEnd = doneEnd;
    const Locus activeBegin = Locus(calls.trimmed.start), activeEnd = Locus(calls.trimmed.stop);
    const Locus length = Locus(ctx->contig->length);
    // The activity pass used these buffers too, so its values have to go first. The arrays are
    // taken after this call because it may reallocate the storage behind them.
    resetPositionBuffers(pendingEnd - pendingStart);
    const char* ref = refBuffer.data() + (pendingStart - refStart);
    const RefConfArrays arrays = refConfArrays();
    // Clips the reads again for one flank and does nothing when the flank is empty. The clip
    // window reaches PADDING beyond the flank, so reads crossing its edge keep some context. Both
    // flanks share calls.flankClips, so the caller's clips there do not survive this.
    auto flank = [&](Locus from, Locus to, Locus clipBegin, Locus clipEnd) {
        if (from >= to) return;
        clipReads(clipBegin, clipEnd, uint8_t(min_base_qual), calls.reads, calls.flankClips);
        refConfidence.calcRefConfidence(*table, from, to, pendingStart, std::min(clipEnd, refEnd), ref,
                                        calls.flankClips, arrays);
    };
    // The comparison with PADDING keeps the subtraction from passing below zero near the contig's
    // start; the minimum with length does the same job at its end.
    flank(pendingStart, std::min(activeBegin, pendingEnd), pendingStart > PADDING ? pendingStart - PADDING : 0,
          std::min<Locus>(activeBegin + PADDING, length));
    refConfidence.calcRefConfidence(*table, std::max(activeBegin, pendingStart), std::min(activeEnd, pendingEnd),
                                    pendingStart, std::min(Locus(calls.padded.stop), refEnd), ref, calls.regionClips,
                                    arrays);
    flank(std::max(activeEnd, pendingStart), pendingEnd, activeEnd > PADDING ? activeEnd - PADDING : 0,
          std::min<Locus>(pendingEnd + PADDING, length));
}

// Writes the part from..to of the arrays that pendingRefConfidence filled, so that call must come
// first and doneStart must not move in between. With doneStart 1000, from 1150 and ploidy 2 the
// offset is 150, and the likelihoods start at 150 * 3 = 450.
void Rozazazedu::Engine::addPendingBlocks(Locus from, Locus to) {
    if (from >= to) return;
    const size_t offset = from - doneStart;
    add_ref_confidence(from, to, refBuffer.data() + (from - refStart),
                       reinterpret_cast<const int32_t*>(coverage.data()) + offset,
                       matrix.data() + offset * size_t(ploidy + 1), ploidy);
}

// Walks the events in position order. The cursor is the end of what has been written so far: in
// "gvcf" mode the gap between it and the next record becomes reference blocks. While it still
// equals pendingStart, no record has been emitted, and both the lazy confidence pass and the
// ending below rely on that.
void Rozazazedu::Engine::callRegion(RegionCalls& calls) {
    const bool gvcf = emitMode == EMIT_GVCF;
    const Locus pendingStart = doneStart, pendingEnd = doneEnd;
    const Locus activeBegin = Locus(calls.trimmed.start), activeEnd = Locus(calls.trimmed.stop);
    Locus cursor = pendingStart;
    // Events outside the active region, such as those in the padding, are not called here. The
    // table is sorted by position, so a single range holds the ones that count.
    const auto first = calls.events.lower_bound(activeBegin);
    auto last = first;
    while (last != calls.events.end() && last->first < activeEnd) ++last;

    alleleBases.clear();
    std::unique_ptr<Phaser> phaser;
    // Phasing needs the records of the whole region together, so write_record holds them in
    // pendingRecords, where the phaser can reach them through its pointer.
    if (phasing != 0) {
        bufferRecords = true;
        phaser = std::make_unique<BuggyPhaser>(&calls.haplotypeAlleles, &pendingRecords);
    }
    std::vector<std::vector<int>> lists;
    std::vector<uint8_t> marks(calls.haplotypeAlleles.size(), 0);
    for (auto it = first; it != last; ++it) {
        const Locus p = it->first;
        std::vector<RegionEvent>& records = it->second;
        const int32_t widest = widest_event(records);
        const bool allSingleBase = buildSiteAlleles(records, widest, lists, marks);
        // The likelihoods come before the limit because limitAlleles ranks the alternatives by the
        // scores summed here.
        fillAlleleLikelihoods(calls, p, widest, lists);
        limitAlleles(lists);
        // Counted after limitAlleles, which may drop alleles and repack alleleTable: this number
        // is the table's row stride from here on. The extra one is the reference, in column 0.
        const size_t alleles = siteAlleles.size() + 1;
        fillGenotypeLikelihoods(calls, alleles);
        double qual = 0;
        const int called = genotype_site(siteAlleles, siteLikelihoods, qual, emitMode, allSingleBase, callConf, emitConf);
        if (called == 0) continue;
        if (gvcf) {
            // Done at the first emitted record, so a region without any skips this work. That
            // record moves the cursor past pendingStart, so later records find the arrays ready
            // and do not fill them again.
            if (cursor == pendingStart) pendingRefConfidence(calls);
            // A site inside an earlier record's REF lies before the cursor and has no gap to fill.
            if (p > cursor) addPendingBlocks(cursor, p);
        }
        // The annotators see only the reads over the site itself.
        for (size_t m = 0; m < calls.working.size(); ++m)
            if (!read_near_site(calls.working[m], p, widest, 0)) alleleTable[m * alleles] = NaN;
        // Drops the trailing bases that all the counted alleles share with the reference. With
        // widest 5 and suffixes of 3 and 2, trim is min(4, 3, 2) = 2, so REF keeps 3 bases and
        // each alternative loses 2. Starting at widest - 1 leaves at least one REF base.
        int32_t trim = widest - 1;
        for (const Allele& a : siteAlleles) {
            if (isNonRefAllele(a)) continue;
            if (called > 0 && a.length == 0) continue;
            trim = std::min(trim, a.refSuffix);
        }
        for (Allele& a : siteAlleles) {
            // NON_REF has no bases of its own, and shortening an allele of length 0 would make its
            // length negative.
            if (isNonRefAllele(a) || a.length == 0) continue;
            a.length -= trim;
            a.refTail = 0;
        }
        const Allele reference{refBuffer.data() + (p - refStart), widest - trim, 0};
        emit_variant(p, &reference, siteAlleles, siteLikelihoods, nullptr, qual, &calls.working, alleleTable.data());
        // A site inside an earlier site's REF does not move the cursor back.
        cursor = std::max(cursor, p + Locus(widest - trim));
        // The haplotype lists were cut together with siteAlleles, so entry a + 1 still belongs to
        // alternative a, and entry 0 to the reference.
        if (phaser) phaser->addVariant(siteAlleles, lists);
    }
    // The phaser has to finish while the records are still held; after the next block they are
    // written.
    if (phaser) {
        phaser->finish(header->samples.empty() ? "" : header->samples[0].c_str());
        phaser.reset();
    }
    if (bufferRecords) {
        // Switched off before the loop, or write_record would put each record straight back into
        // pendingRecords. It also lets the blocks after the last record go out directly.
        bufferRecords = false;
        std::vector<VariantContext> held;
        held.swap(pendingRecords);
        for (VariantContext& record : held) write_record(record);
    }
    if (!gvcf) return;
    if (cursor == pendingStart) {
        // Nothing was written: the whole range from the flank clips, on
        // buffers reset from what the activity pass left behind.
        addRefConfidence(pendingStart, pendingEnd, std::min<Locus>(pendingEnd + PADDING, Locus(ctx->contig->length)),
                         calls.flankClips);
    } else {
        addPendingBlocks(cursor, pendingEnd);
    }
}

// Fills siteAlleles and the parallel haplotype lists, and returns whether every event replaces one
// base by one. In "gvcf" mode NON_REF is added last, with an empty list so that both stay the same
// length; limitAlleles and fillAlleleLikelihoods depend on its last place.
bool Rozazazedu::Engine::buildSiteAlleles(std::vector<RegionEvent>& records, int32_t widest,
                                          std::vector<std::vector<int>>& lists, std::vector<uint8_t>& marks) {
    bool allSingleBase = true;
    for (const RegionEvent& e : records)
        if (e.refLength != 1 || e.altLength != 1) allSingleBase = false;
    build_site_alleles(records, widest, alleleBases, siteAlleles, alleleRecords, lists, marks);
    if (emitMode == EMIT_GVCF) {
        siteAlleles.push_back(non_ref_allele());
        siteAlleles.back().refTail = 0;
        lists.push_back({});
    }
    return allSingleBase;
}

// Turns likelihoods per haplotype into likelihoods per allele: an allele gets the read's best
// value over the haplotypes that carry it. Reads too far from the site or without scores keep the
// NaN row set at the start.
void Rozazazedu::Engine::fillAlleleLikelihoods(const RegionCalls& calls, Locus p, int32_t widest,
                                               const std::vector<std::vector<int>>& lists) {
    const size_t alleles = siteAlleles.size() + 1, rows = calls.working.size();
    const size_t columns = calls.haplotypeAlleles.size();
    const bool gvcf = emitMode == EMIT_GVCF;
    alleleTable.assign(rows * alleles, NaN);
    scores.assign(alleles, 0.0);
    for (size_t m = 0; m < rows; ++m) {
        // The genotypes hear reads up to two bases beside the site.
        if (!read_near_site(calls.working[m], p, widest, 2)) continue;
        const double* row = calls.matrix.data() + m * columns;
        if (std::isnan(row[0])) continue;
        double* out = alleleTable.data() + m * alleles;
        const size_t real = gvcf ? alleles - 1 : alleles;
        for (size_t l = 0; l < real; ++l) {
            double best = MINUS_INFINITY;
            for (int h : lists[l])
                if (!std::isnan(row[h]) && row[h] > best) best = row[h];
            out[l] = best;
            // Sums over the reads of all samples together, so the allele limit is one choice for
            // the whole site.
            scores[l] += best;
        }
        if (gvcf) {
            // NON_REF gets the read's second best value. With -1, -3 and -7 the best is -1 and the
            // second -3, giving -1 - 2 = -3. If two alleles tie for the best, the second equals
            // it; with one finite value it is minus infinity.
            double best = MINUS_INFINITY, second = MINUS_INFINITY;
            for (size_t l = 0; l < real; ++l) {
                if (out[l] > best) {
                    second = best;
                    best = out[l];
                } else if (out[l] > second) {
                    second = out[l];
                }
            }
            // No finite value: the read says nothing of other alleles.
            out[real] = best == MINUS_INFINITY ? NaN : best - (best - second);
        }
    }
    // Zero puts the reference at the top of the ranking in limitAlleles as long as the other sums
    // are not positive, so it takes none of the places meant for alternatives.
    scores[0] = 0;
    if (gvcf) scores[alleles - 1] = 0;
}

// Keeps the max_alt_alleles best alternatives in their original order and shrinks the table, lists
// and scores to match; a limit of zero or less means no limit. With scores 0, -5, -9, -7, -12 and
// a limit of 2, the sorted scores are -12, -9, -7, -5, 0 and the threshold is the one at index 4 -
// 2, -7. The alternatives with -5 and -7 stay.
void Rozazazedu::Engine::limitAlleles(std::vector<std::vector<int>>& lists) {
    const bool gvcf = emitMode == EMIT_GVCF;
    // NON_REF is no candidate: it always stays, after the real alleles.
    const size_t real = siteAlleles.size() - (gvcf ? 1 : 0);
    const size_t keep = size_t(max_alt_alleles);
    if (max_alt_alleles <= 0 || real <= keep) return;
    std::vector<double> sorted(scores.begin(), scores.begin() + std::ptrdiff_t(real + 1));
    std::sort(sorted.begin(), sorted.end());
    const double threshold = sorted[real - keep];
    // Counts how many of the kept places belong to scores equal to the threshold. With -5, -7, -7
    // and a limit of 2 there is one such place, and the earlier of the two equal alternatives gets
    // it.
    size_t ties = 0;
    for (size_t i = real - keep; i <= real; ++i)
        if (sorted[i] == threshold) ++ties;
    std::vector<size_t> kept;
    for (size_t a = 0; a < real && kept.size() < keep; ++a) {
        const double score = scores[a + 1];
        if (score > threshold) {
            kept.push_back(a);
        } else if (score == threshold && ties > 0) {
            --ties;
            kept.push_back(a);
        }
    }
    if (gvcf) kept.push_back(real);
    // The old stride must be read before siteAlleles is swapped below, since the table is still
    // laid out by it.
    const size_t alleles = siteAlleles.size() + 1, rows = alleleTable.size() / alleles;
    const size_t newAlleles = kept.size() + 1;
    // In place, front to back: a row's kept values never move up past
    // values still to be read.
    for (size_t m = 0; m < rows; ++m) {
        alleleTable[m * newAlleles] = alleleTable[m * alleles];
        for (size_t k = 0; k < kept.size(); ++k) alleleTable[m * newAlleles + k + 1] = alleleTable[m * alleles + kept[k] + 1];
    }
    alleleTable.resize(rows * newAlleles);
    std::vector<Allele> keptAlleles;
    std::vector<std::vector<int>> keptLists{lists[0]};
    std::vector<double> keptScores{scores[0]};
    for (size_t a : kept) {
        keptAlleles.push_back(siteAlleles[a]);
        keptLists.push_back(lists[a + 1]);
        keptScores.push_back(scores[a + 1]);
    }
    siteAlleles.swap(keptAlleles);
    lists.swap(keptLists);
    scores.swap(keptScores);
}

// Multiplies the evidence of each sample's reads per genotype, as sums of log10 values. A
// genotype's likelihood for one read is the mean over its allele copies. Both passes over the
// genotypes must list them in the same order, because the index g alone ties a value to its
// genotype.
void Rozazazedu::Engine::fillGenotypeLikelihoods(const RegionCalls& calls, size_t alleles) {
    const int32_t copies = ploidy;
    std::vector<int32_t> counts(alleles, 0);
    for (size_t s = 0; s < siteLikelihoods.size(); ++s) {
        GenotypeLikelihoods& sample = siteLikelihoods[s];
        sample.ploidy = copies;
        sample.likelihoods.clear();
        if (copies == 2) {
            // Diploid genotypes run 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, so three alleles give six
            // entries.
            for (size_t a2 = 0; a2 < alleles; ++a2)
                for (size_t a1 = 0; a1 <= a2; ++a1) sample.likelihoods.push_back(0);
        } else if (copies > 0) {
            std::fill(counts.begin(), counts.end(), 0);
            counts[0] = copies;
            do {
                sample.likelihoods.push_back(0);
            } while (next_genotype(counts.data(), int(alleles)));
        }
        bool anyRead = false;
        const double log10Ploidy = copies > 0 ? std::log10(double(copies)) : 0;
        for (size_t m = 0; m < calls.working.size(); ++m) {
            const double* x = alleleTable.data() + m * alleles;
            if (std::isnan(x[0]) || size_t(read_sample_or_first(*calls.working[m].read, siteLikelihoods.size())) != s) continue;
            anyRead = true;
            size_t g = 0;
            if (copies == 2) {
                // The mean of two likelihoods: for -1 and -4 it is log10(0.1 + 0.0001) - log10(2),
                // about -1.30. A homozygous genotype gives back the allele's own value.
                for (size_t a2 = 0; a2 < alleles; ++a2)
                    for (size_t a1 = 0; a1 <= a2; ++a1)
                        sample.likelihoods[g++] += log10_sum_log10(x[a2], x[a1]) - log10Ploidy;
            } else if (copies > 0) {
                std::fill(counts.begin(), counts.end(), 0);
                counts[0] = copies;
                do {
                    // Weights each allele by its number of copies: with ploidy 3 and counts 2 and
                    // 1 the value is log10(2 * 10^x[0] + 10^x[1]) - log10(3).
                    double sum = MINUS_INFINITY;
                    for (size_t a = 0; a < alleles; ++a)
                        sum = log10_sum_log10(sum, log10_int<double>(counts[a]) + x[a]);
                    sample.likelihoods[g++] += sum - log10Ploidy;
                } while (next_genotype(counts.data(), int(alleles)));
            }
        }
        // Without reads the row stays flat at zero, which favours no genotype, and needs no
        // quantising.
        if (!anyRead) {
            std::fill(sample.likelihoods.begin(), sample.likelihoods.end(), 0.0);
            continue;
        }
        // Taken before the loop changes the values, since all of them are quantised against the
        // same best one.
        const double best = *std::max_element(sample.likelihoods.begin(), sample.likelihoods.end());
        for (double& gl : sample.likelihoods) gl = quantised_log10(gl, best);
    }
}
