/*
 * Prepares a tumor/normal calling run, from the command line to the engines. The constructor
 * parses the options, checks that reference and reads are present, and matches the given sample
 * names to the sample indexes of the input header; a refusal there is an exception thrown before
 * setup runs. setup then opens the extra VCF files, completes the output header and opens the
 * writer. create_engine hands each engine a pointer to this object, which holds the settings,
 * sample indexes and open VCF caches.
 */
#include "algo/onco/varedodureva/VAredodureva.h"

#include <getopt.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <stdexcept>

#include "algo/onco/SomaticSamples.h"
#include "algo/onco/varedodureva/TumorNormalAnnotators.h"
#include "algo/vcall/AssemblyOptions.h"
#include "base/Logger.h"
#include "base/OptionNumbers.h"
#include "base/QuietGetopt.h"
#include "base/RunInputFiles.h"
#include "base/UnknownOption.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VcfFile.h"

namespace {
// The values share one switch with the short option 'd' (100) and the error result '?' (63), so
// the numbering from 1 must stay clear of both.
enum Option {
    OPT_MIN_BASE_QUAL = 1,
    OPT_PCR_INDEL_MODEL,
    OPT_PHASING,
    OPT_PHMM_CHUNK_SIZE,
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
    OPT_NORMAL_SAMPLE,
    OPT_TUMOR_SAMPLE,
    OPT_DBSNP,
    OPT_COSMIC,
    OPT_PON,
    OPT_DETECT_PON,
    OPT_PON_SAMPLE,
    OPT_MIN_INIT_TUMOR_LOD,
    OPT_MIN_INIT_NORMAL_LOD,
    OPT_MIN_TUMOR_LOD,
    OPT_MIN_NORMAL_LOD,
    OPT_MAX_NORMAL_ALT_CNT,
    OPT_MAX_NORMAL_ALT_QSUM,
    OPT_MAX_NORMAL_ALT_FRAC,
    OPT_MIN_TUMOR_ALLELE_FRAC,
    OPT_TUMOR_CONTAMINATION_FRAC,
    OPT_NORMAL_CONTAMINATION_FRAC,
    OPT_CONTAMINATION_DOWNSAMPLE_MODE,
};

// parse_options hands the name found here to set_assembly_option before it looks at the number. A
// name that is neither taken there nor given a case in the switch ends as an unknown option.
const struct option varedodureva_options[] = {
    {"min_base_qual", required_argument, nullptr, OPT_MIN_BASE_QUAL},
    {"pcr_indel_model", required_argument, nullptr, OPT_PCR_INDEL_MODEL},
    {"phasing", required_argument, nullptr, OPT_PHASING},
    {"phmm_chunk_size", required_argument, nullptr, OPT_PHMM_CHUNK_SIZE},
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
    {"normal_sample", required_argument, nullptr, OPT_NORMAL_SAMPLE},
    {"tumor_sample", required_argument, nullptr, OPT_TUMOR_SAMPLE},
    {"dbsnp", required_argument, nullptr, OPT_DBSNP},
    {"cosmic", required_argument, nullptr, OPT_COSMIC},
    {"pon", required_argument, nullptr, OPT_PON},
    {"detect_pon", no_argument, nullptr, OPT_DETECT_PON},
    {"pon_sample", required_argument, nullptr, OPT_PON_SAMPLE},
    {"min_init_tumor_lod", required_argument, nullptr, OPT_MIN_INIT_TUMOR_LOD},
    {"min_init_normal_lod", required_argument, nullptr, OPT_MIN_INIT_NORMAL_LOD},
    {"min_tumor_lod", required_argument, nullptr, OPT_MIN_TUMOR_LOD},
    {"min_normal_lod", required_argument, nullptr, OPT_MIN_NORMAL_LOD},
    {"max_normal_alt_cnt", required_argument, nullptr, OPT_MAX_NORMAL_ALT_CNT},
    {"max_normal_alt_qsum", required_argument, nullptr, OPT_MAX_NORMAL_ALT_QSUM},
    {"max_normal_alt_frac", required_argument, nullptr, OPT_MAX_NORMAL_ALT_FRAC},
    {"min_tumor_allele_frac", required_argument, nullptr, OPT_MIN_TUMOR_ALLELE_FRAC},
    {"tumor_contamination_frac", required_argument, nullptr, OPT_TUMOR_CONTAMINATION_FRAC},
    {"normal_contamination_frac", required_argument, nullptr, OPT_NORMAL_CONTAMINATION_FRAC},
    {"contamination_downsample_mode", required_argument, nullptr, OPT_CONTAMINATION_DOWNSAMPLE_MODE},
    {nullptr, 0, nullptr, 0},
};

// The germline annotations the base requests by default, none of which
// this caller writes.
const char* const GERMLINE_DEFAULTS[] = {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR",
                                         "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                                         "InbreedingCoeff", "ExcessHet"};

// Each key needs a row in the tables of TumorNormalAnnotators.cpp, or setup reports it as unknown
// and leaves it out of the header.
const char* const SOMATIC_ANNOTATIONS[] = {"ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG",
                                           "QSS",      "RPA",      "RU",       "STR"};
}  // namespace

// The logger is built on the first call, so it can be used at any point of the program's start,
// and C++ makes that first call thread-safe.
Logger& varedodureva_logger() {
    static Logger logger("Onco2Algo");
    return logger;
}

// The order of the steps matters: optind is meaningful only after parse_options, and
// identify_samples reads the header through ctx->cache, so the null checks come before it. The
// tumor-only warning comes last of the checks, so a run refused for its samples never prints it.
VAredodureva::VAredodureva(ShardContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    trimming.snpPadding = 50;
    parse_options(argc, argv);
    const int left = argc - optind;
    if (left < 1) throw std::invalid_argument(name + ": missing output file");
    if (left > 1) throw std::invalid_argument(name + ": extra argument after output");
    outputPath = output_argument(argv[optind]);
    // The reference is tested first, and its message also names the reads when both are absent, so
    // the user learns of both at once.
    if (!ctx->ref) throw std::invalid_argument(name + (ctx->cache ? ": missing reference" : ": missing reference and bam input"));
    if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");
    // Debug regions are taken from the environment variable dbgloc, not from an option.
    if (const char* value = getenv("dbgloc")) debugRegions.parse(name, value);
    identify_samples();
    if (normal_sample_name.empty()) warn_tumor_only();
    emitMode = EMIT_VARIANT;
    // Takes the germline keys out here; setup later puts in the caller's own.
    for (const char* key : GERMLINE_DEFAULTS) remove_annotation(key);
}

VAredodureva::~VAredodureva() = default;

// Fills param, the sample names and the VCF paths, and leaves optind at the first argument that is
// not an option, where the constructor expects the output file. Bad values and unknown options end
// in an exception.
void VAredodureva::parse_options(int argc, char** argv) {
    const QuietGetopt quiet;
    optind = 0;  // glibc restarts its scanner fully only from 0
    // Every number is checked against its range: a wrapped negative count,
    // a fraction past 1 or an infinite threshold would run without a word
    // and call something else.
    auto count = [this](const char* option) { return uint32_t(option_int(name, option, optarg, 0, INT32_MAX)); };
    auto fraction = [this](const char* option) { return option_double(name, option, optarg, 0, 1); };
    // The finite bounds shut out infinities, while every finite double, negative ones included, is
    // allowed.
    auto lod = [this](const char* option) { return option_double(name, option, optarg, -DBL_MAX, DBL_MAX); };
    // A threshold kept in single precision must stay finite once narrowed.
    auto narrow_lod = [this](const char* option) {
        return float(option_double(name, option, optarg, -FLT_MAX, FLT_MAX));
    };
    int index = -1;
    // getopt_long sets index for long options only, so it goes back to -1 after each one. Without
    // that, -d after --min_base_qual would still show the earlier index, and its path would be
    // offered to set_assembly_option as a base quality.
    for (int c; (c = getopt_long(argc, argv, "d:", varedodureva_options, &index)) != -1; index = -1) {
        // A '?' result carries no usable value, so it skips this step and reaches the default
        // case, which throws.
        if (c != '?' && index >= 0 &&
            set_assembly_option(name, varedodureva_options[index].name, optarg, MAX_ASSEMBLE_MODE, param))
            continue;
        switch (c) {
            // When the option gets as far as this switch, its value is dropped without an error.
            case OPT_PHASING: break;
            case OPT_NORMAL_SAMPLE: normal_sample_name = optarg; break;
            // Both options set the same name, so a panel-of-normals sample is handled as the tumor
            // sample; if both are given, the later one wins.
            case OPT_TUMOR_SAMPLE:
            case OPT_PON_SAMPLE: tumor_sample_name = optarg; break;
            case 'd':
            case OPT_DBSNP: set_dbsnp(optarg); break;
            // This option and pon may be repeated: each use adds a path, where a repeated sample
            // name replaces the earlier one.
            case OPT_COSMIC: cosmic_paths.emplace_back(optarg); break;
            case OPT_PON: pon_paths.emplace_back(optarg); break;
            case OPT_DETECT_PON: param.detect_pon = true; break;
            case OPT_MIN_INIT_TUMOR_LOD: param.min_init_tumor_lod = narrow_lod("min_init_tumor_lod"); break;
            case OPT_MIN_INIT_NORMAL_LOD: param.min_init_normal_lod = lod("min_init_normal_lod"); break;
            case OPT_MIN_TUMOR_LOD: param.min_tumor_lod = narrow_lod("min_tumor_lod"); break;
            case OPT_MIN_NORMAL_LOD: param.min_normal_lod = lod("min_normal_lod"); break;
            case OPT_MAX_NORMAL_ALT_CNT: param.max_normal_alt_cnt = count("max_normal_alt_cnt"); break;
            case OPT_MAX_NORMAL_ALT_QSUM: param.max_normal_alt_qsum = count("max_normal_alt_qsum"); break;
            case OPT_MAX_NORMAL_ALT_FRAC: param.max_normal_alt_frac = fraction("max_normal_alt_frac"); break;
            case OPT_MIN_TUMOR_ALLELE_FRAC:
                // The range is checked in double precision; 0 and 1 are exact in float, so the
                // narrowed value stays within it.
                param.min_tumor_allele_frac = float(fraction("min_tumor_allele_frac"));
                break;
            case OPT_TUMOR_CONTAMINATION_FRAC:
                param.tumor_contamination_frac = fraction("tumor_contamination_frac");
                break;
            case OPT_NORMAL_CONTAMINATION_FRAC:
                param.normal_contamination_frac = fraction("normal_contamination_frac");
                break;
            // 0 removes each allele's first reads, 1 draws them.
            case OPT_CONTAMINATION_DOWNSAMPLE_MODE:
                param.contamination_downsample_mode = option_int(name, "contamination_downsample_mode", optarg, 0, 1);
                break;
            default: throw unknown_option(name, c, argc, argv, "d:", varedodureva_options);
        }
    }
}

// Turns the two sample names into the indexes that reads are later compared with. Every read group
// must belong to one of the two samples, so an input with a third sample is refused, and so is a
// tumor-only run on reads that still hold a normal sample.
void VAredodureva::identify_samples() {
    const std::vector<ReadGroup>& groups = ctx->cache->header.read_groups;
    // Every refusal says what was given and what the inputs hold.
    auto refuse = [&](const std::string& complaint) {
        // Throws, so the code after a call to refuse may rely on the condition having been met.
        throw std::invalid_argument(name + ": " + complaint + ": " +
                                    samples_given_and_held(tumor_sample_name, normal_sample_name, groups));
    };
    // One name for both would make every normal read a tumor read.
    if (!normal_sample_name.empty() && normal_sample_name == tumor_sample_name)
        refuse("the tumor and the normal sample are both " + tumor_sample_name);
    for (const ReadGroup& group : groups) {
        // A group without a sample is neither side: taking it for the
        // normal would weigh another person's reads against the tumor.
        if (!group.sample || !*group.sample || group.sample_no < 0)
            refuse(std::string("read group ") + (group.id ? group.id : "") + " has no sample name (SM)");
        const int32_t index = group.sample_no;
        // Several read groups of one sample share its number and pass here. The "multiple"
        // refusals below are therefore reached only when the same name appears under two different
        // numbers.
        if (index == tumor_sample_index || index == normal_sample_index) continue;
        if (tumor_sample_name == group.sample) {
            if (tumor_sample_index >= 0) refuse("multiple tumor sample id");
            tumor_sample_index = index;
        } else if (normal_sample_name == group.sample) {
            if (normal_sample_index >= 0) refuse("multiple normal sample id");
            normal_sample_index = index;
        } else {
            // An empty normal_sample_name cannot match by accident, since groups with an empty
            // sample name were refused above.
            throw std::invalid_argument(
                unmatched_sample_message(name, group, tumor_sample_name, normal_sample_name, groups));
        }
    }
    // Reached with no tumor when the header has no read groups, or when all of them belong to the
    // normal.
    if (tumor_sample_index < 0) refuse("no tumor sample id");
    if (!normal_sample_name.empty() && normal_sample_index < 0) refuse("no normal sample id");
}

// Without a normal every site's normal LOD is 0: a positive initial normal
// LOD lets no site through, and a site let through is a germline risk.
// A user who left out the normal by mistake learns it before the run.
void VAredodureva::warn_tumor_only() const {
    // The longest result of %g for a double, such as -1.79769e+308, has 13 characters and fits.
    char threshold[32];
    snprintf(threshold, sizeof threshold, "%g", param.min_init_normal_lod);
    std::string line = name + ": Warning: a tumor-only run (no --normal_sample) writes no PASS record: every normal "
                       "LOD is 0, so ";
    // With a threshold of 2.2 a LOD of 0 fails everywhere, so no record appears. With 0 or -1 it
    // passes, and the sites are written with the germline_risk filter. The two messages tell the
    // user which of these to expect.
    if (param.min_init_normal_lod > 0)
        line += std::string("no site passes --min_init_normal_lod ") + threshold +
                " (0 or less lets sites through, each then filtered germline_risk)\n";
    else
        line += std::string("every site that passes --min_init_normal_lod ") + threshold +
                " is filtered germline_risk\n";
    fputs(line.c_str(), stderr);
}

// The base class lists its own files first; the cosmic and pon paths are kept in this class and
// have to be added here, as indexed VCF inputs.
void VAredodureva::list_files(RunInputFiles& files) const {
    VariantCallAlgo::list_files(files);
    for (const std::string& path : cosmic_paths) files.add_indexed_vcf_input(path);
    for (const std::string& path : pon_paths) files.add_indexed_vcf_input(path);
}

// Each step rests on earlier ones: the contig check comes before the VCF caches are opened, the
// keys are added before the loop that declares them, and the writer is opened after the header is
// complete.
void VAredodureva::setup() {
    // Set before Algo::setup so that the base already sees the sharded mode when it runs.
    modes |= 1 << MODE_SHARDED;
    Algo::setup();
    // Both lists are checked in full before the first of their files is opened as a cache.
    for (const std::vector<std::string>* paths : {&cosmic_paths, &pon_paths})
        for (const std::string& path : *paths) requireVcfContigsFit(ctx->ref, path, name, false);
    if (!dbsnpPath.empty()) dbsnp = std::make_unique<VCFCache>(dbsnpPath.c_str());
    for (const std::string& path : cosmic_paths) cosmic_vcfs.push_back(std::make_unique<VCFCache>(path.c_str()));
    for (const std::string& path : pon_paths) pon_vcfs.push_back(std::make_unique<VCFCache>(path.c_str()));
    add_header_lines();
    for (const char* key : SOMATIC_ANNOTATIONS) add_annotation(key);
    // This caller's keys come from its own annotators, never from the
    // shared registry (see TumorNormalAnnotators.h).
    for (const std::string& key : requestedAnnotations) {
        // Set only when the lookup succeeds, so the continue below also keeps a null row from
        // being read. An unknown key costs a message, not the run.
        const HeaderDef* row = nullptr;
        if (!find_tumor_normal_annotator(key, row)) {
            fprintf(stderr, "Unknown annotation %s\n", key.c_str());
            continue;
        }
        enabledAnnotations.insert(key);
        if (row->kind != 0)
            header.addFormat(row->id, row->number, row->type, row->description);
        else
            header.addInfo(row->id, row->number, row->type, row->description);
    }
    // The output names its columns by role and not by the input's sample names. The NORMAL column
    // is there in a tumor-only run too, so the number of columns does not change.
    header.samples.clear();
    header.addSample("TUMOR");
    header.addSample("NORMAL");
    open_writer();
    // Every thread's engines round alike only when the flush-to-zero mode is
    // the same everywhere.
    PairHMM::prepareRun();
}

// Declares the FILTER, FORMAT and INFO keys that are fixed for this caller; the annotation keys
// are added by setup from their own tables. The names are spelled out again wherever records are
// filled, so a renamed key or filter must be changed in both places.
void VAredodureva::add_header_lines() {
    static const char* const filters[][2] = {
        {"alt_allele_in_normal", "\"Evidence seen in the normal sample\""},
        {"clustered_events", "\"Clustered events observed in the tumor\""},
        {"germline_risk", "\"Evidence indicates this site is germline, not somatic\""},
        {"homologous_mapping_event", "\"More than three events were observed in the tumor\""},
        {"multi_event_alt_allele_in_normal", "\"Multiple events observed in tumor and normal\""},
        {"panel_of_normals", "\"Seen in at least 2 samples in the panel of normals\""},
        {"str_contraction", "\"Site filtered due to contraction of short tandem repeat region\""},
        {"t_lod_fstar", "\"Tumor does not meet likelihood threshold\""},
        {"triallelic_site", "\"Site filtered because more than two alt alleles pass tumor LOD\""},
    };
    // VCF wants descriptions in double quotes, and the texts carry their own, so a new entry needs
    // the escaped quotes as well.
    for (const auto& filter : filters) header.addDefinition("FILTER", filter[0], "Description", filter[1], nullptr);
    header.addStandardFormat("AD");
    header.addFormat("AF", "1", "Float", "\"Allele fraction of the event in the tumor\"");
    header.addFormat("DP", "1", "Integer",
                     "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
    header.addStandardFormat("GQ");
    header.addStandardFormat("GT");
    header.addFormat("PGT", "1", "String",
                     "\"Physical phasing haplotype information, describing how the alternate alleles are phased in "
                     "relation to one another\"");
    header.addFormat("PID", "1", "String",
                     "\"Physical phasing ID information, where each unique ID within a given sample (but not across "
                     "samples) connects records within a phasing group\"");
    header.addStandardFormat("PL");
    header.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
    header.addInfo("ECNT", "1", "String", "\"Number of events in this haplotype\"");
    header.addInfo("HCNT", "1", "String", "\"Number of haplotypes that support this variant\"");
    // EventDistances measures from the region's first event, not between neighbours: events at
    // 100, 103 and 110 have distances 3 and 10, which become MIN_ED and MAX_ED.
    header.addInfo("MAX_ED", "1", "Integer", "\"Maximum distance between events in this active region\"");
    header.addInfo("MIN_ED", "1", "Integer", "\"Minimum distance between events in this active region\"");
    header.addInfo("NLOD", "1", "String", "\"Normal LOD score\"");
    header.addInfo("PON", "1", "String", "\"Count from Panel of Normals\"");
    header.addInfo("TLOD", "1", "String", "\"Tumor LOD score\"");
}

// Releases the caches this class owns before the base class drops its own state.
void VAredodureva::discard() {
    cosmic_vcfs.clear();
    pon_vcfs.clear();
    VariantCallAlgo::discard();
}

// The second argument is not used. Only a failed allocation is turned into an error that names the
// algorithm; other exceptions from the engine's constructor pass through unchanged.
std::unique_ptr<Algo::Engine> VAredodureva::create_engine(ShardContext* engineCtx, int) {
    try {
        return std::make_unique<Engine>(engineCtx, this);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(name + ": out of memory for an engine");
    }
}

// The static builder is constructed on the first call, so calling this again does not create a
// second one.
void register_varedodureva() { static TemplateAlgoBuilder<VAredodureva> builder("VAredodureva"); }
