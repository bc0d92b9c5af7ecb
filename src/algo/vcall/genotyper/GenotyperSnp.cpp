// The SNP model of the pileup caller: table rows summed per position, and
// the per-site search for the alternate bases the samples' best genotypes
// carry.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>

#include "algo/vcall/AnnotationContext.h"
#include "algo/vcall/PhredScale.h"
#include "algo/vcall/SiteReads.h"
#include "algo/vcall/genotyper/Genotyper.h"
#include "base/Log10Tables.h"
#include "readdata/reads/BAMRead.h"

namespace {
// The index of a letter is its base code. Alleles point straight into this constant with length 1,
// so they need no storage of their own.
constexpr const char* BASE_LETTERS = "ACGT";

// One quality's two log10 terms: the base read right (c) and read as one
// particular other base (e).
void quality_terms(int q, double& c, double& e) {
    // For quality 30, c is log10(0.999) and e is about -3.477, the error being split evenly over
    // three bases. Quality 0 makes c minus infinity.
    c = std::log10(1 - std::pow(10.0, -q / 10.0));
    e = -q / 10.0 - log10_int(3);
}

// A table row added to a pileup row, element by element; the row never
// overlaps the pileup, so the adds may go in vector registers.
inline void add_row_values(double* __restrict target, const double* __restrict row, int32_t stride) {
    for (int32_t k = 0; k < stride; ++k) target[k] += row[k];
}
}  // namespace

// Lists the allele counts of each genotype, starting with all copies on allele 0; two copies over
// four alleles give 10. The position in this list is the column in a table row, so it has to agree
// with the diploid formula lo + hi * (hi + 1) / 2 used in genotypeSnp. At least one allele is
// required.
std::vector<std::vector<int32_t>> genotyper_genotypes(int ploidy, int alleles) {
    std::vector<std::vector<int32_t>> all;
    std::vector<int32_t> counts(size_t(alleles), 0);
    counts[0] = ploidy;
    do
        all.push_back(counts);
    while (next_genotype(counts.data(), alleles));
    return all;
}

// Fills the rows for single bases at once and, for diploids, only reserves room for the rows of
// overlapping pairs, which fill_pair_rows writes on demand.
void BaseLikelihoodTable::init_lookup(const Param& param) {
    ploidy = param.ploidy;
    min_base_qual = param.min_base_qual;
    genotypeCounts_ = genotyper_genotypes(ploidy, 4);
    genotypes = int32_t(genotypeCounts_.size());
    // Rounded up to an even number of doubles: 10 stays 10, while ploidy 4 with its 35 genotypes
    // gets 36.
    stride = (genotypes + 1) & ~1;
    // 256 qualities by 4 bases make 1024 single rows. The diploid pair rows follow them: 256 by
    // 256 qualities by 16 base pairs is 2^20.
    const size_t rowCount = 1024 + (ploidy == 2 ? size_t(1) << 20 : 0);
    // The old table is released before the new one is allocated, so the two never take up memory
    // together.
    rows_.reset();
    pairReady_.reset();
    // Pair rows are written when first asked for, so most of their pages
    // are never touched.
    void* storage = std::malloc(rowCount * size_t(stride) * sizeof(double));
    if (!storage) throw std::bad_alloc();
    rows_.reset(static_cast<double*>(storage));

    const double inf = std::numeric_limits<double>::infinity();
    // The log10 weight of a true base becoming an intermediate one: same
    // base (diagonal) or another; only the diploid model mixes them.
    diagonal_ = ploidy == 2 ? std::log10(1 - 1e-4) : 0.0;
    // Outside the diploid model the minus infinity becomes a factor of 0 in pow, so only the term
    // with i equal to j remains.
    offDiagonal_ = ploidy == 2 ? std::log10(1e-4 / 3) : -inf;
    log10Ploidy_ = log10_int(ploidy);

    double probability[4];
    for (int q = 0; q < 256; ++q) {
        double c, e;
        quality_terms(q, c, e);
        // 10^(M[i][j] + term): only four distinct exponents per quality.
        const double same[2] = {std::pow(10.0, diagonal_ + c), std::pow(10.0, diagonal_ + e)};
        const double other[2] = {std::pow(10.0, offDiagonal_ + c), std::pow(10.0, offDiagonal_ + e)};
        for (int b = 0; b < 4; ++b) {
            for (int i = 0; i < 4; ++i) {
                double sum = 0;
                // Chance of reading b when the true base is i, summed over the intermediate base
                // j. Index 0 picks the term for a right read, index 1 the term for an error.
                for (int j = 0; j < 4; ++j) sum += (i == j ? same : other)[j == b ? 0 : 1];
                probability[i] = sum;
            }
            // Rows are ordered by quality, then base, at index q * 4 + b. add_aligned_block
            // computes the same index by hand, so the two must change together.
            fill_row(rows_.get() + (size_t(q) * 4 + size_t(b)) * size_t(stride), probability);
        }
    }
    if (ploidy != 2) return;
    // The array is value-initialised, so every flag starts as false and no pair block counts as
    // written.
    pairReady_ = std::make_unique<std::atomic<bool>[]>(size_t(256) * 256);
}

// Averages the base probabilities over the genotype's copies. For counts 1, 1, 0, 0 and
// probabilities 0.9 and 0.1 the entry is log10(1.0) - log10(2), or log10(0.5).
void BaseLikelihoodTable::fill_row(double* row, const double probability[4]) const {
    for (int32_t g = 0; g < genotypes; ++g) {
        const std::vector<int32_t>& n = genotypeCounts_[size_t(g)];
        double sum = 0;
        for (int i = 0; i < 4; ++i) sum += n[size_t(i)] * probability[i];
        row[g] = std::log10(sum) - log10Ploidy_;
    }
    // Rows are added over the full stride, padding included, so the padding must hold zeros rather
    // than what malloc left there.
    for (int32_t g = genotypes; g < stride; ++g) row[g] = 0;
}

// Writes all 16 base combinations of one quality pair in one go. The method is const because it
// only completes the table lazily; the mutex keeps two threads from writing the same block.
void BaseLikelihoodTable::fill_pair_rows(int q1, int q2) const {
    std::lock_guard<std::mutex> lock(pairMutex_);
    std::atomic<bool>& ready = pairReady_[size_t(q1) * 256 + size_t(q2)];
    // Another thread may have filled the block while this one waited. The mutex already orders the
    // two, so a relaxed load is enough.
    if (ready.load(std::memory_order_relaxed)) return;
    // Terms left at 0 are factors of 1, so a base of quality 0 has no influence. Calling
    // quality_terms for it would bring in minus infinity instead. addOverlappingPairs relies on
    // this when it passes 0 for a base below the threshold.
    double c1 = 0, e1 = 0, c2 = 0, e2 = 0;
    if (q1 > 0) quality_terms(q1, c1, e1);  // quality 0 adds nothing
    if (q2 > 0) quality_terms(q2, c2, e2);
    // [diagonal?][first term][second term]
    double power[2][2][2];
    for (int d = 0; d < 2; ++d) {
        const double m = d ? diagonal_ : offDiagonal_;
        power[d][0][0] = std::pow(10.0, m + c1 + c2);
        power[d][0][1] = std::pow(10.0, m + c1 + e2);
        power[d][1][0] = std::pow(10.0, m + e1 + c2);
        power[d][1][1] = std::pow(10.0, m + e1 + e2);
    }
    // Pair blocks start after the 1024 single rows, 16 rows each: q1 0 and q2 1 begin at row 1040.
    double* const block = rows_.get() + (1024 + (size_t(q1) * 256 + size_t(q2)) * 16) * size_t(stride);
    double probability[4];
    for (int b1 = 0; b1 < 4; ++b1)
        for (int b2 = 0; b2 < 4; ++b2) {
            for (int i = 0; i < 4; ++i) {
                double sum = 0;
                // Both reads are tied to the same intermediate base j, so its weight enters once.
                // Adding two single rows would treat the mates as independent observations.
                for (int j = 0; j < 4; ++j) sum += power[i == j][j == b1 ? 0 : 1][j == b2 ? 0 : 1];
                probability[i] = sum;
            }
            fill_row(block + size_t(b1 * 4 + b2) * size_t(stride), probability);
        }
    // Set last and with release order, so a thread that sees the flag through an acquire load also
    // sees the finished rows.
    ready.store(true, std::memory_order_release);
}

// Unlike indel_range this cuts the range on both sides and does not test the mapping quality,
// which takes effect later as a cap on each base quality. Clipping to the fragment can empty the
// range, hence the second test.
bool Genotyper::Engine::usable_range(const Read& read, uint32_t from, uint32_t end, uint32_t& begin,
                                     uint32_t& stop) {
    begin = std::max(read.pos, from);
    stop = std::min(read.end, end);
    if (begin >= stop) return false;
    clip_to_fragment(read, begin, stop);
    return begin < stop;
}

void Genotyper::Engine::add_row(double* target, const double* row) const {
    add_row_values(target, row, table->stride);
}

// The block must lie within the step, since rows and counts are indexed from its start without a
// check. Depth goes up at every position with a known reference base, even if the read's base is
// unreadable or its quality too low to add a row.
void Genotyper::Engine::add_aligned_block(const Read& read, uint32_t blockRef, uint32_t blockEnd, int32_t readStart,
                                          double* sampleRows, uint32_t from) {
    Read& view = const_cast<Read&>(read);
    // Everything the loop reads is held in locals: through its stores to
    // rows and counts the compiler would otherwise read members and fields
    // again for every base.
    const char* const seq = view.getSeq() + readStart;
    const uint8_t* const qual = view.getQual() + readStart;
    const char* const ref = stepRef + (blockRef - stepStart);
    PileupCount* const positionCounts = counts.data() + (blockRef - from);
    const int32_t stride = table->stride;
    double* const positionRows = sampleRows + size_t(blockRef - from) * size_t(stride);
    const double* const singleRows = table->single(0, 0);  // quality-major, four bases each
    const int mapq = read.mapq;
    const int minQual = param.min_base_qual;
    const uint32_t length = blockEnd - blockRef;
    // width: the row length, a constant for the diploid rows.
    auto walk = [&](auto width) {
        for (uint32_t k = 0; k < length; ++k) {
            // Without a reference base of A, C, G or T the position gets neither a row nor depth.
            if (genotyper_base_code[uint8_t(ref[k])] > 3) continue;
            const int b = genotyper_base_code[uint8_t(seq[k])];
            if (b < 4) {
                // A base is trusted no more than its alignment: base quality 37 in a read of
                // mapping quality 20 uses the rows for 20.
                const int q = std::min(mapq, int(qual[k]));
                if (q >= minQual)
                    add_row_values(positionRows + size_t(k) * size_t(width),
                                   singleRows + size_t(q * 4 + b) * size_t(width), int32_t(width));
            }
            ++positionCounts[k].depth;
        }
    };
    // Both branches do the same work; only the diploid table has a stride of 10.
    if (stride == 10)
        walk(std::integral_constant<int32_t, 10>());
    else
        walk(stride);
}

// Deletions have their own counter and add neither depth nor a table row. Like depth, they are
// summed over all samples.
void Genotyper::Engine::add_deletions(uint32_t refStart, uint32_t refEnd, uint32_t from) {
    for (uint32_t i = refStart; i < refEnd; ++i)
        if (ref_code(i) <= 3) ++counts[i - from].deletions;
}

// Splits each read into aligned and deleted blocks over its usable range. The likelihoods go to
// the rows of the read's own sample, so reads without a sample are skipped first.
void Genotyper::Engine::addReads(const ReadList& reads, uint32_t from, uint32_t end) {
    for (Read* read : reads) {
        const int s = read_sample(*read, likelihoods.size());
        if (s < 0) continue;
        uint32_t begin, stop;
        if (!usable_range(*read, from, end, begin, stop)) continue;
        double* sampleRows = sample_row(size_t(s), 0);
        CigarBlock block;
        read->initBlocks(&block, begin, stop, CIGAR_CLASS_MATCH | CIGAR_CLASS_DELETION);
        while (read->nextBlock(&block)) {
            if (block.op_class == CIGAR_CLASS_MATCH)
                add_aligned_block(*read, block.ref_start, block.ref_end, block.read_start, sampleRows, from);
            else
                add_deletions(block.ref_start, block.ref_end, from);
        }
    }
}

// Mates sit next to each other in pairs. Where both cover a position they add one joint row,
// elsewhere each adds its own. A read passed here must not go through addReads as well, or its
// bases would be added twice.
void Genotyper::Engine::addOverlappingPairs(const ReadList& pairs, uint32_t from, uint32_t end) {
    const size_t stride = size_t(table->stride);
    const int minQual = param.min_base_qual;
    // Aligned blocks of one read in reference order; deletions counted on the way.
    auto collect = [&](Read& read, std::vector<CigarBlock>& blocks) {
        // Cleared before the range test, so a mate with no usable range leaves an empty list and
        // not the blocks of the previous pair.
        blocks.clear();
        uint32_t begin, stop;
        if (!usable_range(read, from, end, begin, stop)) return;
        CigarBlock block;
        read.initBlocks(&block, begin, stop, CIGAR_CLASS_MATCH | CIGAR_CLASS_DELETION);
        while (read.nextBlock(&block)) {
            if (block.op_class == CIGAR_CLASS_MATCH)
                blocks.push_back(block);
            else
                add_deletions(block.ref_start, block.ref_end, from);
        }
    };
    // The read offset of the aligned base at pos, walking blocks forward
    // from cursor; -1 when none.
    auto offset_at = [](const std::vector<CigarBlock>& blocks, size_t& cursor, uint32_t pos) -> int32_t {
        while (cursor < blocks.size() && blocks[cursor].ref_end <= pos) ++cursor;
        // The cursor never goes back, so successive calls must ask for rising positions. A
        // position between two blocks, such as a deleted one, gives -1.
        if (cursor == blocks.size() || blocks[cursor].ref_start > pos) return -1;
        return blocks[cursor].read_start + int32_t(pos - blocks[cursor].ref_start);
    };
    // Testing k + 1 keeps an empty list from wrapping below zero and leaves out a last read
    // without a mate.
    for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
        Read& first = *pairs[k];
        Read& second = *pairs[k + 1];
        const int s = read_sample(first, likelihoods.size());
        if (s < 0) continue;
        double* sampleRows = sample_row(size_t(s), 0);
        // Each mate counts its own deletions while its blocks are collected, so a deletion seen by
        // both counts twice, in line with the depth of 2 below.
        collect(first, blocks1);
        collect(second, blocks2);
        const char* seq1 = first.getSeq();
        const uint8_t* qual1 = first.getQual();
        const char* seq2 = second.getSeq();
        const uint8_t* qual2 = second.getQual();
        size_t cursor = 0;
        for (const CigarBlock& block : blocks1) {
            for (uint32_t i = block.ref_start; i < block.ref_end; ++i) {
                const int32_t offset2 = offset_at(blocks2, cursor, i);
                if (offset2 < 0) {
                    add_aligned_block(first, i, i + 1, block.read_start + int32_t(i - block.ref_start), sampleRows,
                                      from);
                    continue;
                }
                if (ref_code(i) > 3) continue;
                const int32_t offset1 = block.read_start + int32_t(i - block.ref_start);
                const int b1 = genotyper_base_code[uint8_t(seq1[offset1])];
                const int b2 = genotyper_base_code[uint8_t(seq2[offset2])];
                const int q1 = std::min<int>(first.mapq, qual1[offset1]);
                const int q2 = std::min<int>(second.mapq, qual2[offset2]);
                double* target = sampleRows + size_t(i - from) * stride;
                // If just one mate has a readable base, its single row is used, subject to the
                // quality threshold. If neither has, no row is added, though depth still rises.
                if (b2 > 3) {
                    if (b1 <= 3 && q1 >= minQual) add_row(target, table->single(q1, b1));
                } else if (b1 > 3) {
                    if (q2 >= minQual) add_row(target, table->single(q2, b2));
                } else {
                    // A base below the threshold goes in as quality 0 and so as a factor of 1.
                    // With both at 0 the weights over j sum to 1, and the row adds practically
                    // nothing to any genotype.
                    add_row(target, table->pair(q1 >= minQual ? q1 : 0, q2 >= minQual ? q2 : 0, b1, b2));
                }
                counts[i - from].depth += 2;
            }
        }
        // From here the cursor walks blocks1 instead of blocks2, so it has to start over.
        cursor = 0;
        for (const CigarBlock& block : blocks2) {
            for (uint32_t i = block.ref_start; i < block.ref_end; ++i) {
                // Positions the first mate also aligns were dealt with in the loop above; only
                // those of the second mate alone are left.
                if (offset_at(blocks1, cursor, i) >= 0) continue;
                add_aligned_block(second, i, i + 1, block.read_start + int32_t(i - block.ref_start), sampleRows,
                                  from);
            }
        }
    }
}

// Makes two passes over the samples. The first finds each sample's best genotype over all four
// bases and collects the alternate bases these carry; the second reduces the rows to genotypes of
// the reference and those bases. The reference code is used as an index, so pos must have a known
// base. Returns whether a record was emitted.
bool Genotyper::Engine::genotypeSnp(uint32_t pos, uint32_t from, uint32_t, const ReadList& reads) {
    alts.clear();
    const int refCode = ref_code(pos);
    const uint32_t offset = pos - from;
    const int32_t genotypeCount = table->genotypes;
    const int ploidy = param.ploidy;
    bool anyData = false;
    bool present[4];
    for (size_t s = 0; s < likelihoods.size(); ++s) {
        std::vector<double>& values = likelihoods[s].likelihoods;
        values.clear();
        const double* row = sample_row(s, offset);
        bool data = false;
        // A row of nothing but zeros means no base was added. Such a sample keeps an empty vector,
        // by which the second pass knows to skip it.
        for (int32_t g = 0; g < genotypeCount && !data; ++g) data = row[g] != 0;
        if (!data) continue;
        std::fill_n(present, 4, false);
        double best;
        if (ploidy == 1) {
            int bestBase = refCode;
            // The search starts from the reference and replaces it only on a strictly greater
            // value, so a tie never brings in an alternate base.
            best = row[refCode];
            for (int b = 0; b < 4; ++b)
                if (row[b] > best) best = row[b], bestBase = b;
            present[bestBase] = true;
        } else if (ploidy == 2) {
            int bestJ = refCode, bestK = refCode;
            // Index of the homozygous reference genotype: code 2 gives 2 * 3 / 2 + 2 = 5.
            best = row[refCode * (refCode + 1) / 2 + refCode];
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j <= k; ++j)
                    if (row[k * (k + 1) / 2 + j] > best) best = row[k * (k + 1) / 2 + j], bestJ = j, bestK = k;
            present[bestJ] = present[bestK] = true;
        } else {
            // No head start for the reference here: on a tie the first genotype in list order
            // stays.
            best = -std::numeric_limits<double>::infinity();
            size_t bestG = 0;
            for (int32_t g = 0; g < genotypeCount; ++g)
                if (row[g] > best) best = row[g], bestG = size_t(g);
            for (int b = 0; b < 4; ++b) present[b] = genotypes[bestG][size_t(b)] > 0;
        }
        for (int b = 0; b < 4; ++b) {
            if (!present[b] || b == refCode) continue;
            const Allele alt{BASE_LETTERS + b, 1, 0};
            // A base carried by several samples is listed once. The ALT order is therefore that of
            // first appearance, not of the base codes.
            if (std::find(alts.begin(), alts.end(), alt) == alts.end()) alts.push_back(alt);
        }
        // The best value is parked in the sample's vector until the second pass takes it out
        // again.
        values.push_back(best);
        anyData = true;
    }
    const Allele ref{stepRef + offset, 1, 0};
    double qual = std::numeric_limits<double>::quiet_NaN();
    if (alts.empty()) {
        if (emitMode == EMIT_VARIANT) return false;
        // With no data in any sample, only EMIT_ALL writes a record, with no ALT and a quality of
        // NaN.
        if (!anyData) {
            if (emitMode != EMIT_ALL) return false;
            emit_variant(pos, &ref, alts, likelihoods, &reads, qual, nullptr, nullptr);
            return true;
        }
        alts.push_back(Allele{BASE_LETTERS + (refCode == 0 ? 1 : 0), 1, 0});
    }
    int codes[5];
    // Maps allele numbers to base codes. The reference is never among the ALTs, so at most four
    // entries are used.
    codes[0] = refCode;
    for (size_t a = 0; a < alts.size(); ++a) codes[a + 1] = genotyper_base_code[uint8_t(alts[a].bases[0])];
    const int alleleCount = int(alts.size()) + 1;
    // The genotype lists are kept from site to site, indexed by allele count. The count is between
    // 2 and 4 here, so five slots are enough.
    if (ploidy > 2 && siteGenotypeSets.size() <= size_t(alleleCount)) siteGenotypeSets.resize(5);
    if (ploidy > 2 && siteGenotypeSets[size_t(alleleCount)].empty())
        siteGenotypeSets[size_t(alleleCount)] = genotyper_genotypes(ploidy, alleleCount);
    auto store = [](std::vector<double>& values, double value, double best) {
        values.push_back(quantised_log10(value, best));
    };
    for (size_t s = 0; s < likelihoods.size(); ++s) {
        std::vector<double>& values = likelihoods[s].likelihoods;
        if (values.empty()) continue;
        // Taken out before the clear. It is the maximum over all four bases, and that genotype is
        // among those stored below because its bases are all in alts or the reference.
        const double best = values[0];
        values.clear();
        const double* row = sample_row(s, offset);
        if (ploidy == 1) {
            for (int a = 0; a < alleleCount; ++a) store(values, row[codes[a]], best);
        } else if (ploidy == 2) {
            for (int k = 0; k < alleleCount; ++k)
                for (int j = 0; j <= k; ++j) {
                    // ALTs need not follow the code order, so the pair is sorted before the
                    // lookup. Reference code 2 with ALT code 0 gives 0 + 2 * 3 / 2 = 3.
                    const int lo = std::min(codes[j], codes[k]), hi = std::max(codes[j], codes[k]);
                    store(values, row[lo + hi * (hi + 1) / 2], best);
                }
        } else {
            const std::vector<std::vector<int32_t>>& siteGenotypes = siteGenotypeSets[size_t(alleleCount)];
            values.reserve(siteGenotypes.size());
            for (const std::vector<int32_t>& genotype : siteGenotypes) {
                // Counts from the previous genotype must be cleared, as bases absent from this
                // site have to be zero. The index is read only after recalc has taken in the new
                // counts.
                for (size_t b = 0; b < 4; ++b) genotypeIndex.set(b, 0);
                for (int a = 0; a < alleleCount; ++a) genotypeIndex.set(size_t(codes[a]), genotype[size_t(a)]);
                genotypeIndex.recalc();
                store(values, row[genotypeIndex.index], best);
            }
        }
    }
    // Only a result of 0 suppresses the record. A negative one is still written, whereas
    // genotypeIndel drops it if a SNP record exists.
    if (genotype_site(alts, likelihoods, qual, emitMode, true, callConf, emitConf) == 0) return false;
    emit_variant(pos, &ref, alts, likelihoods, &reads, qual, nullptr, nullptr);
    return true;
}
