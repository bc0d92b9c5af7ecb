#include "algo/vcall/rozazazedu/Rozazazedu.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "algo/assembler/align/Haplotype.h"
#include "algo/vcall/AssemblyOptions.h"
#include "base/Logger.h"
#include "base/OptionNumbers.h"
#include "base/ProfileStat.h"
#include "base/QuietGetopt.h"
#include "base/RunInputFiles.h"
#include "base/UnknownOption.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/VcfHandle.h"

namespace {
enum Option {
    OPT_CALL_CONF = 1,
    OPT_EMIT_CONF,
    OPT_EMIT_MODE,
    OPT_GQ_BANDS,
    OPT_MERGE,
    OPT_MAX_ALT_ALLELES,
    OPT_MIN_BASE_QUAL,
    OPT_PCR_INDEL_MODEL,
    OPT_PHASING,
    OPT_PHMM_CHUNK_SIZE,
    OPT_PLOIDY,
    OPT_PRUNE_FACTOR,
    OPT_ASSEMBLE_MODE,
    OPT_RESAMPLE_DEPTH,
    OPT_RESAMPLE_READ_LEN,
    OPT_FG_MIN_BASE_QUAL,
    OPT_FG_MIN_DEPTH,
    OPT_FG_MIN_INDEL_SUPPORT,
    OPT_FG_MIN_INDEL_RATIO,
    OPT_FG_MIN_SNP_SUPPORT,
    OPT_FG_MIN_SNP_RATIO,
    OPT_FG_MIN_SCAFFOLD_SUPPORT,
    OPT_FG_MAX_HAPLOTYPE,
    OPT_FG_EXTEND_SOFTCLIP,
    OPT_FG_EXTEND_SOFTCLIP_THRESH,
};

const struct option rozazazedu_options[] = {
    {"dbsnp", required_argument, nullptr, 'd'},
    {"call_conf", required_argument, nullptr, OPT_CALL_CONF},
    {"emit_conf", required_argument, nullptr, OPT_EMIT_CONF},
    {"emit_mode", required_argument, nullptr, OPT_EMIT_MODE},
    {"gq_bands", required_argument, nullptr, OPT_GQ_BANDS},
    {"merge", no_argument, nullptr, OPT_MERGE},
    {"max_alt_alleles", required_argument, nullptr, OPT_MAX_ALT_ALLELES},
    {"min_base_qual", required_argument, nullptr, OPT_MIN_BASE_QUAL},
    {"pcr_indel_model", required_argument, nullptr, OPT_PCR_INDEL_MODEL},
    {"phasing", required_argument, nullptr, OPT_PHASING},
    {"phmm_chunk_size", required_argument, nullptr, OPT_PHMM_CHUNK_SIZE},
    {"ploidy", required_argument, nullptr, OPT_PLOIDY},
    {"prune_factor", required_argument, nullptr, OPT_PRUNE_FACTOR},
    {"assemble_mode", required_argument, nullptr, OPT_ASSEMBLE_MODE},
    {"resample_depth", required_argument, nullptr, OPT_RESAMPLE_DEPTH},
    {"resample_read_len", required_argument, nullptr, OPT_RESAMPLE_READ_LEN},
    {"fg_min_base_qual", required_argument, nullptr, OPT_FG_MIN_BASE_QUAL},
    {"fg_min_depth", required_argument, nullptr, OPT_FG_MIN_DEPTH},
    {"fg_min_indel_support", required_argument, nullptr, OPT_FG_MIN_INDEL_SUPPORT},
    {"fg_min_indel_ratio", required_argument, nullptr, OPT_FG_MIN_INDEL_RATIO},
    {"fg_min_snp_support", required_argument, nullptr, OPT_FG_MIN_SNP_SUPPORT},
    {"fg_min_snp_ratio", required_argument, nullptr, OPT_FG_MIN_SNP_RATIO},
    {"fg_min_scaffold_support", required_argument, nullptr, OPT_FG_MIN_SCAFFOLD_SUPPORT},
    {"fg_max_haplotype", required_argument, nullptr, OPT_FG_MAX_HAPLOTYPE},
    {"fg_extend_softclip", required_argument, nullptr, OPT_FG_EXTEND_SOFTCLIP},
    {"fg_extend_softclip_thresh", required_argument, nullptr, OPT_FG_EXTEND_SOFTCLIP_THRESH},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

Logger& rozazazedu_logger() {
    static Logger logger("Rozazazedu");
    return logger;
}

DebugRegions& rozazazedu_debug_regions() {
    static DebugRegions regions;
    return regions;
}

int32_t Rozazazedu::default_max_alt_alleles(int32_t ploidy) {
    // C(ploidy + m, m), grown one m at a time; exact in 128 bits since each
    // step divides evenly and the value stops just past a million.
    unsigned __int128 count = uint64_t(ploidy) + 1;  // m = 1
    for (int64_t m = 2;; ++m) {
        count = count * (uint64_t(ploidy) + uint64_t(m)) / uint64_t(m);
        if (count > 1000000) return int32_t(m - 1);
    }
}

Rozazazedu::Rozazazedu(ShardContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    parse_options(argc, argv);
    const int left = argc - optind;
    if (left < 1) throw std::invalid_argument(name + ": missing output file");
    if (!mergeOnly && left > 1) throw std::invalid_argument(name + ": extra argument after output");
    outputPath = output_argument(argv[optind]);
    if (mergeOnly) {
        if (ctx->mode != MODE_NON_TRAVERSAL)
            throw std::invalid_argument(name + ": --merge must not have input reference or bam files");
        if (left == 1) throw std::invalid_argument(name + ": no partial files for merge");
        // Merged in close(): a later group's option error must not leave a
        // complete-looking output behind.
        partialFiles.assign(argv + optind + 1, argv + argc);
        return;
    }
    if (!ctx->ref && !ctx->cache) throw std::invalid_argument(name + ": missing reference and bam input");
    if (!ctx->ref) throw std::invalid_argument(name + ": missing reference");
    if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");

    if (emitMode == EMIT_GVCF) {
        callConf = 0;
        emitConf = 0;
        for (const char* key : {"AC", "AF", "AN", "FS", "SOR", "QD", "MQ"}) remove_annotation(key);
        add_annotation("RAW_MQ");
    } else {
        param.phasing = 0;
    }
    remove_annotation("MQ0");
    if (param.phasing != 0 && param.ploidy == 2) {
        header.addFormat("PGT", "1", "String",
                         "\"Physical phasing haplotype information, describing how the alternate alleles are "
                         "phased in relation to one another\"");
        header.addFormat("PID", "1", "String",
                         "\"Physical phasing ID information, where each unique ID within a given sample (but not "
                         "across samples) connects records within a phasing group\"");
    } else if (param.ploidy != 2) {
        if (param.phasing > 0) throw std::invalid_argument(name + ": phasing is only support for diploid samples");
        param.phasing = 0;
    }
    if (param.max_alt_alleles == 0) param.max_alt_alleles = default_max_alt_alleles(param.ploidy);
    try {
        refConfTable.init(param.ploidy);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(name + ": out of memory for the reference-confidence table");
    }
    if (const char* value = getenv("dbgloc")) rozazazedu_debug_regions().parse(name, value);
}

Rozazazedu::~Rozazazedu() = default;

void Rozazazedu::parse_options(int argc, char** argv) {
    const QuietGetopt quiet;
    optind = 0;  // glibc restarts its scanner fully only from 0
    auto number = [this](const char* option, int32_t low = INT32_MIN, int32_t high = INT32_MAX) {
        return option_int(name, option, optarg, low, high);
    };
    auto real = [this](const char* option) { return option_double(name, option, optarg); };
    int index = -1;
    for (int c; (c = getopt_long(argc, argv, "d:", rozazazedu_options, &index)) != -1; index = -1) {
        // The assembly options are the somatic caller's too; an assemble
        // mode above 3 keeps its meaning here: no assembly, every active
        // region reference confidence.
        if (c != '?' && index >= 0 &&
            set_assembly_option(name, rozazazedu_options[index].name, optarg, INT32_MAX, param))
            continue;
        switch (c) {
            case 'd': set_dbsnp(optarg); break;
            case OPT_CALL_CONF: callConf = real("call_conf"); break;
            case OPT_EMIT_CONF: emitConf = real("emit_conf"); break;
            case OPT_EMIT_MODE: set_emit_mode(optarg, true); break;
            case OPT_GQ_BANDS:
                if (!parse_gq_bands(gqBands, optarg)) throw std::invalid_argument(name + ": invalid GQ bands " + optarg);
                break;
            case OPT_MERGE: mergeOnly = true; break;
            case OPT_MAX_ALT_ALLELES: param.max_alt_alleles = number("max_alt_alleles", 0); break;
            case OPT_PHASING: param.phasing = number("phasing"); break;
            // Beyond the cap the per-position rows of every engine would not
            // fit any memory.
            case OPT_PLOIDY: param.ploidy = number("ploidy", 1, MAX_PLOIDY); break;
            default: throw unknown_option(name, c, argc, argv, "d:", rozazazedu_options);
        }
    }
}

void Rozazazedu::list_files(RunInputFiles& files) const {
    VariantCallAlgo::list_files(files);
    // A partial file's index is read with it: an output named like it would
    // be removed with the failed run's files.
    for (const std::string& partial : partialFiles) files.add_indexed_vcf_input(partial);
}

void Rozazazedu::setup() {
    if (mergeOnly) {
        // The merge copies the parts' compressed blocks (or plain bytes) as
        // they are: the parts and the output must be of one kind. A part is
        // what its bytes are, the output what its name makes it; a part that
        // cannot be read is left to the merge, which names the reason.
        // Checked after the files, so that an output that is an input is
        // named so.
        const bool compressed = path_ends_with_gz(outputPath);
        for (const std::string& partial : partialFiles)
            if (access(partial.c_str(), R_OK) == 0 &&
                (file_compression(partial.c_str()) != FileCompression::PLAIN) != compressed)
                throw std::invalid_argument(name + ": cannot merge the " +
                                            (compressed ? "plain partial file " : "compressed partial file ") +
                                            partial + " into the " + (compressed ? "compressed" : "plain") +
                                            " output " + outputPath + ": parts and output must all be compressed "
                                            "(an output is when its name ends in .gz), or none");
    }
    VariantCallAlgo::setup();
    if (ctx->mode == MODE_NON_TRAVERSAL) return;
    // Every thread's engines round alike only when the flush-to-zero mode is
    // the same everywhere.
    PairHMM::prepareRun();
}

void Rozazazedu::close() {
    if (!mergeOnly) return VariantCallAlgo::close();
    std::vector<const char*> paths;
    for (const std::string& partial : partialFiles) paths.push_back(partial.c_str());
    merge_partial_files(int(paths.size()), paths.data());
}

std::unique_ptr<Algo::Engine> Rozazazedu::create_engine(ShardContext* engineCtx, int) {
    try {
        return std::make_unique<Engine>(engineCtx, this);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(name + ": out of memory for an engine");
    }
}

void register_rozazazedu() { static TemplateAlgoBuilder<Rozazazedu> builder("Rozazazedu"); }
