// The per-sample genotype fields of an emitted site (GT, PL, GQ, AD, DP,
// SB and the PGT fix) and the read helpers that the annotators share.
#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "algo/vcall/AnnotationContext.h"
#include "algo/vcall/PhredScale.h"
#include "algo/vcall/SiteReads.h"
#include "base/Algo.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/CigarBlock.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace {
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

bool uses_dropped_allele(const AnnotationContext& context, const std::vector<int32_t>& counts) {
    for (size_t a = 1; a < counts.size(); ++a)
        if (counts[a] != 0 && !allele_kept(context, a)) return true;
    return false;
}

std::string no_call_text(int ploidy) {
    std::string text = ".";
    for (int i = 1; i < ploidy; ++i) text += "/.";
    return text;
}

// GT over the kept alleles: a dropped ALT takes no output index, so the best
// genotype [1, 0, 1] with the first ALT dropped reads "0/1".
std::string genotype_text(const AnnotationContext& context, const std::vector<int32_t>& counts) {
    std::string text;
    unsigned index = 0;
    for (size_t a = 0; a < counts.size(); ++a) {
        if (!allele_kept(context, a)) continue;
        for (int32_t copy = 0; copy < counts[a]; ++copy) {
            text += '/';
            text += format_unsigned(index);
        }
        ++index;
    }
    return text.empty() ? text : text.substr(1);
}

// Per-read scratch of the second pass, kept by each thread from site to site.
struct ReadCounts {
    std::vector<int32_t> depth;      // per sample
    std::vector<int32_t> alleles;    // per sample and raw allele index
    std::vector<int32_t> strands;    // per sample: REF fwd, REF rev, ALT fwd, ALT rev

    void reset(size_t samples, size_t alleleCount) {
        depth.assign(samples, 0);
        alleles.assign(samples * alleleCount, 0);
        strands.assign(samples * 4, 0);
    }
};

ReadCounts& read_counts() {
    thread_local ReadCounts counts;
    return counts;
}

// Pileup only: a read's base at the site counts for the allele that starts
// with it (later alleles win a shared first base) and, when it is A, C, G
// or T, for the depth.
void count_pileup(const AnnotationContext& context, size_t samples, ReadCounts& counts) {
    const size_t alleleCount = context.alts->size() + 1;
    std::array<uint8_t, 256> alleleOfBase;
    alleleOfBase.fill(255);
    for (size_t a = 0; a < alleleCount; ++a) {
        const Allele& allele = a == 0 ? *context.ref : (*context.alts)[a - 1];
        if (allele.length > 0) alleleOfBase[uint8_t(allele.bases[0])] = uint8_t(a);
    }
    for (Read* read : *context.pileup) {
        if (read->pos > context.pos) break;
        if (read->end <= context.pos) continue;
        const int s = read_sample(*read, samples);
        if (s < 0 || !sample_called(context, size_t(s))) continue;
        int32_t offset;
        char base;
        if (!read_base_at(*read, context.pos, offset, base)) continue;
        const uint8_t allele = alleleOfBase[uint8_t(base)];
        if (allele != 255) ++counts.alleles[size_t(s) * alleleCount + allele];
        if (is_acgt(base)) ++counts.depth[size_t(s)];
    }
}

// Reads with allele likelihoods. A diploid sample (or any sample without a
// pileup) counts each read's preferred kept allele; with a pileup every read
// of the sample that overlaps the site counts for the depth, without one
// only the reads that count for an allele. Another ploidy beside a pileup
// takes its depth from the base at the site.
void count_reads(const AnnotationContext& context, size_t samples, ReadCounts& counts) {
    const size_t alleleCount = context.alts->size() + 1;
    const bool pileup = context.pileup != nullptr;
    const bool strands = context.emitMode == EMIT_GVCF;
    const std::vector<ReadClip>& reads = *context.reads;
    for (size_t r = 0; r < reads.size(); ++r) {
        Read* read = reads[r].read;
        const int s = read_sample(*read, samples);
        if (s < 0 || !sample_called(context, size_t(s))) continue;
        const double* row = read_row(context, r);
        int32_t* alleles = &counts.alleles[size_t(s) * alleleCount];
        double diff = 0;
        const int kept = best_kept_allele(*context.alts, row, diff);
        const bool countsAllele = kept >= 0 && diff > ALLELE_MARGIN;
        if (countsAllele) ++alleles[kept];
        if (!pileup || (*context.likelihoods)[size_t(s)].ploidy == 2) {
            if (pileup ? !row_outside_site(row) : countsAllele) ++counts.depth[size_t(s)];
            if (!strands) continue;
            const int best = best_allele(*context.alts, row, diff);
            if (best < 0 || diff <= ALLELE_MARGIN || !allele_kept(context, size_t(best))) continue;
            const bool reverse = read->flag & 0x10;
            ++counts.strands[size_t(s) * 4 + (best == 0 ? 0 : 2) + (reverse ? 1 : 0)];
        } else {
            int32_t offset;
            char base;
            if (read_base_at(*read, context.pos, offset, base) && is_acgt(base)) ++counts.depth[size_t(s)];
        }
    }
}

// Joint genotyping of gVCF inputs: a phased hom-ALT genotype is written
// "1|1" whatever phase the inputs gave.
void fix_phased_genotype(VariantContext& record, const AnnotationContext& context, size_t s, const char* name) {
    if (record.getFormat(name, "PGT").empty() || (*context.likelihoods)[s].ploidy != 2) return;
    const std::vector<int32_t>& counts = context.bestGenotypes[s];
    if (counts.empty() || counts[0] != 0) return;
    for (size_t a = 1; a < counts.size(); ++a) {
        if (counts[a] == 2 && allele_kept(context, a)) {
            record.eraseFormat(name, "PGT");
            record.addFormat(name, "PGT", "%s", "1|1");
            return;
        }
    }
}

// The depths and allele counts of every called sample.
void fill_read_fields(VariantContext& record, const AnnotationContext& context) {
    const std::vector<std::string>& names = context.header->samples;
    const size_t samples = names.size();
    if (!context.pileup && !context.reads) {
        for (size_t s = 0; s < samples; ++s)
            if (sample_called(context, s)) fix_phased_genotype(record, context, s, names[s].c_str());
        return;
    }
    const size_t alleleCount = context.alts->size() + 1;
    ReadCounts& counts = read_counts();
    counts.reset(samples, alleleCount);
    if (context.reads)
        count_reads(context, samples, counts);
    else
        count_pileup(context, samples, counts);
    for (size_t s = 0; s < samples; ++s) {
        if (!sample_called(context, s)) continue;
        const char* name = names[s].c_str();
        if (context.variantType != 0) {
            for (size_t a = 0; a < alleleCount; ++a)
                if (allele_kept(context, a)) record.addFormatInt(name, "AD", counts.alleles[s * alleleCount + a]);
        }
        record.addFormatInt(name, "DP", counts.depth[s]);
        const bool strandCounted = context.reads && (!context.pileup || (*context.likelihoods)[s].ploidy == 2);
        if (context.emitMode == EMIT_GVCF && strandCounted) {
            const int32_t* sb = &counts.strands[s * 4];
            record.addFormat(name, "SB", "%d,%d,%d,%d", sb[0], sb[1], sb[2], sb[3]);
        }
    }
}

}  // namespace

bool read_offset_at(const Read& read, uint32_t pos, int32_t mask, int32_t& offset) {
    if (!fragment_covers(read, pos)) return false;
    CigarBlock block;
    read.initBlocks(&block, pos, pos + 1, mask);
    while (read.nextBlock(&block)) {
        if (block.ref_start > pos) return false;
        if (block.ref_end <= pos) continue;
        offset = block.read_start == block.read_end ? block.read_start - 1
                                                    : block.read_start + int32_t(pos - block.ref_start);
        return true;
    }
    return false;
}

void clip_to_fragment(const Read& read, uint32_t& begin, uint32_t& end) {
    begin = std::max(begin, read.pos);
    end = std::min(end, read.end);
    const int64_t t = read.isize;
    if (t == 0 || t > 100) return;
    if ((read.flag & 0x1) == 0 || (read.flag & 0xC) != 0) return;
    const bool reverse = read.flag & 0x10;
    if (reverse == bool(read.flag & 0x20)) return;
    const int64_t mate = read.mpos == LOCUS_MAX ? -1 : int64_t(read.mpos);
    if (reverse) {
        if (int64_t(read.end) > mate + 1) begin = uint32_t(std::max<int64_t>(begin, mate));
    } else if (int64_t(read.pos) <= mate + t) {
        end = uint32_t(std::min<int64_t>(end, int64_t(read.pos) + (t < 0 ? -t : t) + 1));
    }
}

namespace {
int best_of_row(const std::vector<Allele>& alts, const double* row, double& diff, bool keptOnly) {
    if (!row || std::isnan(row[0])) return -1;
    int best = 0;
    double bestValue = row[0], second = -std::numeric_limits<double>::infinity();
    for (size_t a = 1; a <= alts.size(); ++a) {
        if (keptOnly && alts[a - 1].length == 0) continue;
        const double value = row[a];
        if (value > bestValue) {
            second = bestValue;
            bestValue = value;
            best = int(a);
        } else if (value > second) {
            second = value;
        }
    }
    diff = bestValue - second;
    return best;
}
}  // namespace

int best_allele(const std::vector<Allele>& alts, const double* row, double& diff) {
    return best_of_row(alts, row, diff, false);
}

int best_kept_allele(const std::vector<Allele>& alts, const double* row, double& diff) {
    return best_of_row(alts, row, diff, true);
}

std::string format_unsigned(unsigned value) {
    char text[16];
    return std::string(text, size_t(std::to_chars(text, text + sizeof text, value).ptr - text));
}

void AnnotationContext::fill_record(VariantContext& record) {
    variantType = 0;
    for (const Allele& alt : *alts) {
        if (alt.length == 0) continue;
        if (alt.length != ref->length)
            variantType |= VARIANT_LENGTH_CHANGE;
        else if (!(alt == *ref))
            variantType |= alt.length == 1 ? VARIANT_SNP : VARIANT_MNP;
    }
    record.chrom = context && context->piece.contig ? context->piece.contig : "";
    record.pos = int(pos);
    record.end = int(pos + uint32_t(ref->length));
    record.ref = *ref;
    record.alts.clear();
    for (const Allele& alt : *alts)
        if (alt.length != 0) record.alts.push_back(alt);
    record.qual = qual;
}

void AnnotationContext::fill_genotypes(VariantContext& record) {
    const std::vector<std::string>& names = header->samples;
    const size_t alleleCount = alts->size() + 1;
    bestGenotypes.assign(names.size(), {});
    std::vector<int32_t> counts(alleleCount), values;
    double gqSum = 0, gqSquares = 0;
    int gqCount = 0;
    for (size_t s = 0; s < names.size(); ++s) {
        const char* name = names[s].c_str();
        GenotypeLikelihoods* sample = s < likelihoods->size() ? &(*likelihoods)[s] : nullptr;
        const int ploidy = sample ? sample->ploidy : 2;
        if (!sample || sample->likelihoods.empty()) {
            record.addFormat(name, "GT", "%s", no_call_text(ploidy).c_str());
            continue;
        }
        // The genotypes in VCF order; one with a copy of a dropped ALT uses
        // up its likelihood but takes no part.
        const std::vector<double>& gl = sample->likelihoods;
        std::fill(counts.begin(), counts.end(), 0);
        counts[0] = ploidy;
        values.clear();
        int64_t best = INT64_MAX, second = INT64_MAX, sum = 0;
        for (size_t i = 0; i < gl.size(); ++i) {
            if (i > 0 && !next_genotype(counts.data(), int(counts.size()))) break;
            if (uses_dropped_allele(*this, counts)) continue;
            const int32_t value = saturated_round(-10.0 * gl[i]);
            values.push_back(value);
            sum += value;
            if (value < best) {
                second = best;
                best = value;
                bestGenotypes[s] = counts;
            } else if (value < second) {
                second = value;
            }
        }
        const int64_t evaluated = int64_t(values.size());
        if (evaluated < int64_t(gl.size())) sum -= evaluated * best;
        if (sum < 1 && variantType != 0) {
            record.addFormat(name, "GT", "%s", no_call_text(ploidy).c_str());
            sample->likelihoods.clear();
            bestGenotypes[s].clear();
            continue;
        }
        // Beyond 100 genotypes the PL list of a polyploid sample would
        // dwarf the line; a diploid sample always gets it.
        if (variantType != 0 && (evaluated <= 100 || ploidy == 2))
            for (int32_t value : values) record.addFormatInt(name, "PL", saturated_int32(int64_t(value) - best));
        record.addFormat(name, "GT", "%s", genotype_text(*this, bestGenotypes[s]).c_str());
        if (variantType != 0) {
            const int64_t quality = second == INT64_MAX ? INT32_MAX : std::min<int64_t>(second - best, INT32_MAX);
            gqSum += double(quality);
            gqSquares += double(quality) * double(quality);
            ++gqCount;
            record.addFormatInt(name, "GQ", int(std::min<int64_t>(quality, 99)));
        }
    }
    gqMean = gqCount ? gqSum / gqCount : NAN_VALUE;
    gqStdDev = gqCount >= 2 ? std::sqrt((gqSquares - gqMean * gqSum) / (gqCount - 1)) : NAN_VALUE;
    fill_read_fields(record, *this);
}
