#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "algo/pairhmm/PairHMM.h"
#include "algo/vcall/AlleleCount.h"
#include "algo/vcall/VariantCallAlgo.h"
#include "readdata/genome/Allele.h"
#include "readdata/reads/CigarBlock.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

// The pileup caller: per position of every step, genotype likelihoods are
// sums of precomputed rows (one per observed base and quality) over the
// reads that cover it; the sites whose best genotypes carry another base are
// genotyped and written through the calling framework.
//
//   Genotyper [--var_type SNP|INDEL|BOTH] [-d|--dbsnp KNOWN] [--call_conf X]
//             [--emit_conf Y] [--emit_mode variant|confident|all]
//             [--min_base_qual Q] [--ploidy P] OUTPUT

// Base codes: A 0, C 1, G 2, T 3, every other byte (lower case too) 4.
inline constexpr std::array<uint8_t, 256> genotyper_base_code = [] {
    std::array<uint8_t, 256> codes{};
    codes.fill(4);
    codes['A'] = 0;
    codes['C'] = 1;
    codes['G'] = 2;
    codes['T'] = 3;
    return codes;
}();

// The log10 likelihood rows of one observation per genotype over A, C, G, T
// (VCF genotype order), row length stride (even, zero-padded): per quality
// and base, and for ploidy 2 per pair of overlapping mate bases.
class BaseLikelihoodTable {
public:
    struct Param {
        int32_t var_type = 1;  // bit 0 SNPs, bit 1 indels
        int32_t min_base_qual = 17;
        int32_t ploidy = 2;
    };
    // Ploidy is capped here so that the table fits a sensible memory size.
    static constexpr int32_t MAX_PLOIDY = 32;

    BaseLikelihoodTable() = default;
    BaseLikelihoodTable(const BaseLikelihoodTable&) = delete;
    BaseLikelihoodTable& operator=(const BaseLikelihoodTable&) = delete;

    // Builds the rows; throws std::bad_alloc when the storage cannot be had.
    void init_lookup(const Param& param);

    const double* single(int quality, int base) const { return rows_.get() + (size_t(quality) * 4 + size_t(base)) * size_t(stride); }
    // The rows of a quality pair are made by the first thread that asks for
    // them: a run meets a few hundred of the 65,536 pairs, and making all of
    // them (80 MiB) cost every run a third of a second before any read.
    const double* pair(int q1, int q2, int b1, int b2) const {
        const size_t block = size_t(q1) * 256 + size_t(q2);
        if (!pairReady_[block].load(std::memory_order_acquire)) fill_pair_rows(q1, q2);
        return rows_.get() + (1024 + (block * 4 + size_t(b1)) * 4 + size_t(b2)) * size_t(stride);
    }
    bool has_pairs() const { return ploidy == 2; }

    int32_t ploidy = 0;
    int32_t stride = 0;
    int32_t genotypes = 0;  // C(ploidy + 3, 3)
    int32_t min_base_qual = 0;

private:
    void fill_row(double* row, const double probability[4]) const;
    void fill_pair_rows(int q1, int q2) const;

    struct Free {
        void operator()(double* rows) const { std::free(rows); }
    };
    std::unique_ptr<double, Free> rows_;
    std::vector<std::vector<int32_t>> genotypeCounts_;
    // log10 weights of a true base read as an intermediate one, the same or
    // another, and of the ploidy.
    double diagonal_ = 0, offDiagonal_ = 0, log10Ploidy_ = 0;
    mutable std::unique_ptr<std::atomic<bool>[]> pairReady_;
    mutable std::mutex pairMutex_;
};

// The allele counts of every genotype of ploidy over n alleles, in VCF order.
std::vector<std::vector<int32_t>> genotyper_genotypes(int ploidy, int alleles);

// One indel event after its key position: the deleted reference bases or
// the inserted read bases (the other allele empty), and its support.
struct IndelCandidate {
    Allele ref;
    Allele alt;
    mutable int32_t count = 0;
};
// Ref bases, then alt bases, each byte-wise with a proper prefix first.
struct IndelCandidateLess {
    bool operator()(const IndelCandidate& a, const IndelCandidate& b) const;
};
using IndelCandidateSet = std::set<IndelCandidate, IndelCandidateLess>;

class Genotyper : public VariantCallAlgo {
public:
    using Param = BaseLikelihoodTable::Param;
    class Engine;

    Genotyper(ShardContext* ctx, int argc, char** argv);
    ~Genotyper() override;

    void setup() override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* engineCtx, int index) override;

    Param param;
    BaseLikelihoodTable table;

private:
    void parse_options(int argc, char** argv);
};

class Genotyper::Engine : public VariantCallAlgo::Engine {
public:
    Engine(ShardContext* ctx, Genotyper* algo);
    ~Engine() override;

    void advance_to(Locus from, Locus to) override;

    // Per position of a step: the bases the SNP pileup counted there and
    // the deleted bases over it.
    struct PileupCount {
        int32_t depth = 0;
        int32_t deletions = 0;
    };
    // Per position of a step: the insertions and deletions that reads start
    // right after it, the indel candidates' support.
    struct IndelEventCount {
        int32_t insertions = 0;
        int32_t deletions = 0;
    };

    // Room for length positions per sample; the first length rows and counts
    // zeroed. The buffers only grow.
    void resetPileup(uint32_t length);
    void addReads(const ReadList& reads, uint32_t from, uint32_t end);
    void addOverlappingPairs(const ReadList& pairs, uint32_t from, uint32_t end);
    // True when it wrote a record at pos.
    bool genotypeSnp(uint32_t pos, uint32_t from, uint32_t end, const ReadList& reads);
    void findIndelCandidates(const ReadList& reads, uint32_t from, uint32_t end);
    // snpWritten: the SNP model wrote a record at pos; a site left without
    // an ALT then writes nothing.
    void genotypeIndel(uint32_t pos, uint32_t from, uint32_t end, const ReadList& reads, bool snpWritten);

    double* sample_row(size_t sample, uint32_t offset) {
        return rows.data() + (sample * capacity + offset) * size_t(table->stride);
    }

    Param param;
    uint32_t extraExclusion = 0x50000;
    PairHMM pairHmm;
    const BaseLikelihoodTable* table;
    GenotypeIndex genotypeIndex;
    size_t capacity = 0;
    std::vector<double> rows;
    std::vector<PileupCount> counts;
    std::vector<IndelEventCount> indelEvents;
    const char* stepRef = nullptr;  // the reference base at the step start
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
    std::vector<char> windowBases;
    std::vector<Allele> alts;
    std::vector<GenotypeLikelihoods> likelihoods;
    std::map<uint32_t, IndelCandidateSet> candidates;
    std::vector<char> haplotypeBuffer;
    std::vector<double> readMatrix;

private:
    // The usable range of read within [from, end): false when empty.
    static bool usable_range(const Read& read, uint32_t from, uint32_t end, uint32_t& begin, uint32_t& stop);
    void add_aligned_block(const Read& read, uint32_t blockRef, uint32_t blockEnd, int32_t readOffset,
                           double* sampleRows, uint32_t from);
    void add_deletions(uint32_t refStart, uint32_t refEnd, uint32_t from);
    void add_row(double* target, const double* row) const;
    int ref_code(uint32_t pos) const { return genotyper_base_code[uint8_t(stepRef[pos - stepStart])]; }

    // The usable range of an indel read: from its start in the step to its
    // end, inside its fragment; false when the read is not admitted.
    bool indel_range(const Read& read, uint32_t from, uint32_t& begin, uint32_t& stop) const;

    uint32_t stepStart = 0;
    std::vector<int32_t> sampleDepth;
    std::vector<int32_t> sampleEvents;
    std::vector<ReadClip> siteClips;
    std::vector<ReadClip> oneClip;
    std::vector<Allele> siteHaplotypes;
    ReadList stepReads;
    ReadList readCopy;
    ReadList pairList;
    std::vector<CigarBlock> blocks1;
    std::vector<CigarBlock> blocks2;
    std::vector<std::vector<int32_t>> genotypes;  // every genotype of the ploidy over A, C, G, T
    // Per site allele count, its genotypes (ploidy above 2), made on first use.
    std::vector<std::vector<std::vector<int32_t>>> siteGenotypeSets;
};

void register_genotyper();
