/*
 * Calls SNPs and indels from read pileups, one half-open step of positions at a time. The
 * algorithm object parses the options and builds the likelihood table before any engine exists.
 * For each step an engine loads the reference and the known variants, collects the reads, gathers
 * indel candidates and sums table rows into per-sample pileup rows, then walks the positions and
 * genotypes those that qualify. The next step reuses the same buffers, so pointers into them last
 * for one step only.
 */
#include "algo/vcall/genotyper/Genotyper.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "base/Log10Tables.h"
#include "base/OptionNumbers.h"
#include "base/ProfileStat.h"
#include "base/QuietGetopt.h"
#include "base/UnknownOption.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"

namespace {
// Excluded from every step: unmapped, secondary, QC-failed and duplicate
// reads; the engine adds its own filter bits.
constexpr uint32_t EXCLUDED_FLAGS = 0x704;

enum Option { OPT_VAR_TYPE = 1, OPT_CALL_CONF, OPT_EMIT_CONF, OPT_EMIT_MODE, OPT_MIN_BASE_QUAL, OPT_PLOIDY };

const struct option genotyper_options[] = {
    {"dbsnp", required_argument, nullptr, 'd'},
    {"var_type", required_argument, nullptr, OPT_VAR_TYPE},
    {"call_conf", required_argument, nullptr, OPT_CALL_CONF},
    {"emit_conf", required_argument, nullptr, OPT_EMIT_CONF},
    {"emit_mode", required_argument, nullptr, OPT_EMIT_MODE},
    {"min_base_qual", required_argument, nullptr, OPT_MIN_BASE_QUAL},
    {"ploidy", required_argument, nullptr, OPT_PLOIDY},
    {nullptr, 0, nullptr, 0},
};

// Returns the type as bits, 1 for SNPs and 2 for indels, so BOTH is 3; 0 marks bad text and is
// left for the constructor to reject.
int32_t parse_var_type(const char* text) {
    if (strcasecmp(text, "SNP") == 0) return 1;
    if (strcasecmp(text, "INDEL") == 0) return 2;
    if (strcasecmp(text, "BOTH") == 0) return 3;
    // A number stands for the bits; any other text is no variant type.
    int64_t value = 0;
    return read_whole_int64(text, value) && value >= 1 && value <= 3 ? int32_t(value) : 0;
}
}  // namespace

Genotyper::Genotyper(ShardContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    parse_options(argc, argv);
    if (optind >= argc) throw std::invalid_argument(name + ": missing output file");
    if (argc - optind > 1) throw std::invalid_argument(name + ": extra argument after output");
    outputPath = output_argument(argv[optind]);
    if (!ctx->ref && !ctx->cache) throw std::invalid_argument(name + ": missing reference and bam input");
    if (!ctx->ref) throw std::invalid_argument(name + ": missing reference");
    if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");
    if (param.var_type < 1 || param.var_type > 3) throw std::invalid_argument(name + ": invalid variant type");
    static ProfileStat* const stat = get_profile_stat("init_lookup");
    ScopedTimer timer(stat);
    try {
        table.init_lookup(param);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(name + ": out of memory for the base likelihood table");
    }
}

Genotyper::~Genotyper() = default;

void Genotyper::parse_options(int argc, char** argv) {
    const QuietGetopt quiet;
    optind = 0;  // glibc restarts its scanner fully only from 0
    for (int c; (c = getopt_long(argc, argv, "d:", genotyper_options, nullptr)) != -1;) {
        switch (c) {
            case 'd': set_dbsnp(optarg); break;
            case OPT_VAR_TYPE: param.var_type = parse_var_type(optarg); break;
            case OPT_CALL_CONF: callConf = option_double(name, "call_conf", optarg); break;
            case OPT_EMIT_CONF: emitConf = option_double(name, "emit_conf", optarg); break;
            case OPT_EMIT_MODE: set_emit_mode(optarg, false); break;
            case OPT_MIN_BASE_QUAL: param.min_base_qual = option_int(name, "min_base_qual", optarg, 0, 255); break;
            case OPT_PLOIDY:
                // The rows grow as C(ploidy + 3, 3): past the cap the table
                // would not fit any memory.
                param.ploidy = option_int(name, "ploidy", optarg, 1, BaseLikelihoodTable::MAX_PLOIDY);
                break;
            default: throw unknown_option(name, c, argc, argv, "d:", genotyper_options);
        }
    }
}

void Genotyper::setup() {
    VariantCallAlgo::setup();
    // Every thread's engines round alike only when the flush-to-zero mode is
    // the same everywhere.
    if (param.var_type & 2) PairHMM::prepareRun();
}

std::unique_ptr<Algo::Engine> Genotyper::create_engine(ShardContext* engineCtx, int) {
    try {
        return std::make_unique<Engine>(engineCtx, this);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(name + ": out of memory for an engine");
    }
}

// The table is only pointed to, so the algorithm must outlive its engines. The header's sample
// list must be final by now: likelihoods gets one entry per sample here, and resetPileup sizes the
// rows from it.
Genotyper::Engine::Engine(ShardContext* ctx, Genotyper* algo)
    : VariantCallAlgo::Engine(ctx, algo), param(algo->param), pairHmm(45, 10), table(&algo->table) {
    genotypeIndex.counts.assign(4, 0);
    likelihoods.resize(header->samples.size());
    for (GenotypeLikelihoods& sample : likelihoods) sample.ploidy = param.ploidy;
    if (param.ploidy != 1 && param.ploidy != 2) genotypes = genotyper_genotypes(param.ploidy, 4);
}

Genotyper::Engine::~Engine() = default;

// capacity is both the allocated length and the distance between samples in sample_row. After a
// step of 1000 positions, one of 400 still finds the second sample at row 1000, so each sample is
// zeroed on its own.
void Genotyper::Engine::resetPileup(uint32_t length) {
    const size_t samples = likelihoods.size();
    const size_t stride = size_t(table->stride);
    if (capacity < length) {
        try {
            // Freeing the old rows first keeps two buffers from being held at once; their contents
            // are not needed.
            rows.clear();
            rows.shrink_to_fit();
            rows.resize(stride * samples * length);
            counts.resize(length);
            indelEvents.resize(length);
        } catch (const std::bad_alloc&) {
            throw std::runtime_error(algo->name + ": out of memory for the pileup of " + std::to_string(length) +
                                     " positions");
        }
        capacity = length;
    }
    for (size_t s = 0; s < samples; ++s) std::fill_n(sample_row(s, 0), stride * length, 0.0);
    std::fill_n(counts.begin(), length, PileupCount{});
}

void Genotyper::Engine::advance_to(Locus from, Locus to) {
    start = to;  // no later step needs the reads before this one's end
    if (to <= from) return;
    resetPileup(to - from);
    const bool snps = param.var_type & 1;
    const bool indels = param.var_type & 2;
    uint32_t stepEnd;
    {
        static ProfileStat* const stat = get_profile_stat("fetch_ref");
        ScopedTimer timer(stat);
        // Indels get 200 extra bases on both sides. The arithmetic is unsigned, hence the clamps:
        // a from of 150 gives 0 instead of wrapping, 1000 gives 800.
        windowStart = indels ? (from <= 199 ? 0 : from - 200) : from;
        const uint32_t wantedEnd = indels ? (to > LOCUS_MAX - 200 ? LOCUS_MAX : to + 200) : to;
        windowBases.resize(wantedEnd - windowStart);
        const int fetched = ctx->ref->fetch(ctx->piece.contig, windowStart, wantedEnd, windowBases.data());
        if (fetched <= 0) return;
        windowEnd = windowStart + uint32_t(fetched);
        // The left margin alone can make the fetch succeed: with from 1000 and a contig of 900
        // bases, 100 bases arrive from 800 on and none belongs to the step.
        if (windowEnd <= from) return;
        // Any reference letter other than A, C, G, T has no genotype: it
        // counts as N, in the pileup, in the haplotypes and in the alleles
        // an indel record writes.
        for (size_t k = 0; k < size_t(fetched); ++k)
            if (genotyper_base_code[uint8_t(windowBases[k])] > 3) windowBases[k] = 'N';
        stepStart = from;
        stepRef = windowBases.data() + (from - windowStart);
        // Everything below stops at the last fetched base, as ref_code reads through stepRef
        // without a bounds check.
        stepEnd = std::min(to, windowEnd);
    }
    if (dbsnp) {
        static ProfileStat* const stat = get_profile_stat("fetch_db");
        ScopedTimer timer(stat);
        dbsnp->advance(from, stepEnd);
        dbsnpRecords.clear();
        dbsnp->fetch(from, stepEnd, dbsnpRecords);
    }
    stepReads.clear();
    {
        static ProfileStat* const stat = get_profile_stat("fetch");
        ScopedTimer timer(stat);
        ctx->cache->getReads(from, stepEnd, extraExclusion | EXCLUDED_FLAGS, stepReads);
    }
    // Without reads there is nothing to call, except under EMIT_ALL, where the site loop below
    // also takes positions of depth 0.
    if (stepReads.empty() && emitMode != EMIT_ALL) return;
    if (indels) {
        static ProfileStat* const stat = get_profile_stat("calc_indel");
        ScopedTimer timer(stat);
        findIndelCandidates(stepReads, from, stepEnd);
    }
    if (snps) {
        if (param.ploidy == 2) {
            {
                static ProfileStat* const stat = get_profile_stat("find_overlaps");
                ScopedTimer timer(stat);
                // The mates are split off a copy because the genotyping calls below still take the
                // whole of stepReads. Only ploidy 2 has table rows for pairs of mate bases.
                readCopy = stepReads;
                pairList.clear();
                extractOverlappingMates(readCopy, pairList);
            }
            static ProfileStat* const stat = get_profile_stat("calc_snp");
            ScopedTimer timer(stat);
            addReads(readCopy, from, stepEnd);
            addOverlappingPairs(pairList, from, stepEnd);
        } else {
            static ProfileStat* const stat = get_profile_stat("calc_snp");
            ScopedTimer timer(stat);
            addReads(stepReads, from, stepEnd);
        }
    }
    static ProfileStat* const stat = get_profile_stat("variant");
    ScopedTimer timer(stat);
    // The framework expects sites in ascending order. At one position the SNP model goes first,
    // because the indel model must know whether a record was already written there.
    for (uint32_t i = from; i < stepEnd; ++i) {
        bool snpWritten = false;
        if (snps) {
            // With SNPs on, a position whose reference base is N is passed over whole, its indel
            // candidates included.
            if (ref_code(i) > 3) continue;
            const PileupCount& count = counts[i - from];
            // Deleted bases may make up at most 5% of the pileup: 19 counted bases and 1 deletion
            // give 20 * 0.05 = 1 and pass, 18 and 1 give 0.95 and fail. EMIT_ALL skips the test.
            if (emitMode == EMIT_ALL ||
                (count.depth > 0 && double(count.depth + count.deletions) * 0.05 >= double(count.deletions)))
                snpWritten = genotypeSnp(i, from, stepEnd, stepReads);
        }
        if (indels && candidates.count(i)) genotypeIndel(i, from, stepEnd, stepReads, snpWritten);
    }
}

// The builder is a function-local static, so it is constructed on the first call and later calls
// add nothing.
void register_genotyper() { static TemplateAlgoBuilder<Genotyper> builder("Genotyper"); }
