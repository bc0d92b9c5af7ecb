#pragma once
// A genotyped site built by hand for the genotype-field and annotator tests:
// REF and ALT alleles, per-sample likelihoods, reads of given samples, and
// the AnnotationContext that emission would build from them.
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/AnnotationContext.h"
#include "algo/vcall/Annotator.h"
#include "base/Algo.h"
#include "readdata/RecordBuilder.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace site_test {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
// Row markers of the read-likelihood matrix: the read overlaps the site but
// was not used (sign bit set), or it does not overlap it (sign bit clear).
inline double overlapping_marker() { return -std::numeric_limits<double>::quiet_NaN(); }
inline double outside_marker() { return std::numeric_limits<double>::quiet_NaN(); }

// Reads of the samples S0, S1, ...; sample -1 gives a read without read group.
class TestReads {
public:
    explicit TestReads(int samples) {
        for (int s = 0; s < samples; ++s) groups_.emplace_back().sample_no = s;
    }
    Read* add(const RecordSpec& spec, int sample) {
        BamRecord rec = make_record(spec);
        reads_.push_back(std::make_unique<BAMRead>(&rec, sample >= 0 ? &groups_[size_t(sample)] : nullptr, false));
        return reads_.back().get();
    }

private:
    std::deque<ReadGroup> groups_;
    std::vector<std::unique_ptr<BAMRead>> reads_;
};

// A read of one base per CIGAR M position: bases at 0-based pos on.
inline RecordSpec read_spec(int32_t pos, const std::string& cigar, const std::string& seq, uint8_t mapq = 60,
                            uint16_t flag = 0, const std::string& qual = "") {
    RecordSpec spec;
    spec.pos = pos;
    spec.cigar = cigar;
    spec.seq = seq;
    spec.mapq = mapq;
    spec.flag = flag;
    spec.qual = qual;
    return spec;
}

inline ReadClip clip_of(Read* read) {
    ReadClip clip;
    clip.read = read;
    clip.start = 0;
    clip.end = read->len;
    clip.ref_start = int32_t(read->pos);
    clip.ref_end = int32_t(read->end);
    return clip;
}

class Site {
public:
    // pos 0-based; samples S0.. with the given ploidy and no likelihoods.
    Site(uint32_t pos, const std::string& refBases, const std::vector<std::string>& altBases, int samples,
         int ploidy = 2)
        : refText(refBases), altTexts(altBases.begin(), altBases.end()) {
        shard.piece.contig = "chr1";
        for (int s = 0; s < samples; ++s) header.addSample(("S" + std::to_string(s)).c_str());
        ref = Allele{refText.data(), int(refText.size()), 1};
        for (const std::string& text : altTexts) alts.push_back(Allele{text.data(), int(text.size()), 0});
        likelihoods.resize(size_t(samples));
        for (GenotypeLikelihoods& gl : likelihoods) gl.ploidy = ploidy;
        context.pos = pos;
        context.ref = &ref;
        context.alts = &alts;
        context.qual = 50;
        context.likelihoods = &likelihoods;
        context.alleleCounts = &counts;
        context.header = &header;
        context.context = &shard;
    }
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // An ALT given by its symbolic code ("<NON_REF>").
    void set_symbolic_alt(size_t alt, const char* code) { alts[alt] = Allele{code, 1, 0}; }
    void drop(size_t alt) { alts[alt].length = 0; }
    void set(size_t sample, std::vector<double> gl, int ploidy = 2) {
        likelihoods[sample].ploidy = ploidy;
        likelihoods[sample].likelihoods = std::move(gl);
    }
    void set_pileup(ReadList reads) {
        pileup = std::move(reads);
        context.pileup = &pileup;
    }
    // Reads with their likelihood rows (REF, then every ALT).
    void set_reads(const std::vector<Read*>& reads, const std::vector<std::vector<double>>& rows) {
        clips.clear();
        matrix.clear();
        for (size_t i = 0; i < reads.size(); ++i) {
            clips.push_back(clip_of(reads[i]));
            matrix.insert(matrix.end(), rows[i].begin(), rows[i].end());
        }
        context.reads = &clips;
        context.readLikelihoods = matrix.data();
    }

    // The genotype step of emission, as emit_variant runs it.
    void fill() {
        context.fill_record(record);
        context.fill_genotypes(record);
    }

    // Values of a FORMAT key of sample s joined by commas; "-" when absent.
    std::string format(size_t s, const char* key) const {
        return joined(record.getFormat(sample(s), key), has_format(s, key));
    }
    std::string info(const char* key) const { return joined(record.getInfo(key), record.info.count(key) != 0); }
    bool has_format(size_t s, const char* key) const {
        auto found = record.samples.find(sample(s));
        return found != record.samples.end() && found->second.count(key) != 0;
    }
    const char* sample(size_t s) const { return header.samples[s].c_str(); }

    std::string refText;
    std::deque<std::string> altTexts;
    Allele ref;
    std::vector<Allele> alts;
    VCFHeader header;
    ShardContext shard;
    std::vector<GenotypeLikelihoods> likelihoods;
    AlleleCountResult counts;
    ReadList pileup;
    std::vector<ReadClip> clips;
    std::vector<double> matrix;
    VariantContext record;
    AnnotationContext context;

private:
    static std::string joined(const VariantContext::ValueList& values, bool present) {
        if (!present) return "-";
        std::string text;
        for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + values[i];
        return text;
    }
};

// Runs the annotator that serves key with every key of its table enabled
// for the call, as if an algorithm had asked for all of them.
inline void annotate_with_all_keys(const char* key, Site& site) {
    register_germline_annotators();
    Annotator* annotator = annotator_registry().at(key);
    AnnotationKeys keys;
    for (const HeaderDef* row = annotator->definitions; row->id; ++row) keys.insert(row->id);
    const AnnotationKeys* saved = site.context.enabledKeys;
    site.context.enabledKeys = &keys;
    annotator->annotate(site.record, site.context);
    site.context.enabledKeys = saved;
}

}  // namespace site_test
