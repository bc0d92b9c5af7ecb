/*
 * Sets up a joint genotyping run over several gVCF inputs and reports the trouble met in them. The
 * constructor parses the options, takes the one remaining argument as the output path, then opens
 * every input and merges its header into the joint one, throwing on the first thing that does not
 * fit. Paths, sample maps and warning flags share one index per input, so their order must stay
 * the same. The merged header is stripped of gVCF lines only after the last input. The warning
 * methods each speak once per input for the whole run, whichever thread comes first.
 */
#include "algo/vcall/ridororid/RIDOrorid.h"

#include <getopt.h>
#include <strings.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/OptionNumbers.h"
#include "base/QuietGetopt.h"
#include "base/RunInputFiles.h"
#include "base/UnknownOption.h"
#include "readdata/vcf/VcfFile.h"

namespace {
// Numbering starts at 1 to stay clear of both the 0 that getopt_long returns for flag options and
// the letters of the short options.
enum Option { OPT_CALL_CONF = 1, OPT_EMIT_CONF, OPT_EMIT_MODE };

const struct option ridororid_options[] = {
    {"dbsnp", required_argument, nullptr, 'd'},
    {"vcf", required_argument, nullptr, 'v'},
    {"call_conf", required_argument, nullptr, OPT_CALL_CONF},
    {"emit_conf", required_argument, nullptr, OPT_EMIT_CONF},
    {"emit_mode", required_argument, nullptr, OPT_EMIT_MODE},
    {nullptr, 0, nullptr, 0},
};

// What the inputs' gVCF nature brings that a joint VCF does not have, and
// the keys whose input values the joint site computes anew.
const char* const removed_definitions[][2] = {
    {"ALT", "NON_REF"}, {"INFO", "END"},  {"FORMAT", "MIN_DP"}, {"FORMAT", "SB"}, {"INFO", "AC"},
    {"INFO", "AF"},     {"INFO", "AN"},   {"INFO", "MLEAC"},    {"INFO", "MLEAF"}, {"INFO", "QD"},
    {"INFO", "FS"},     {"INFO", "SOR"},  {"INFO", "MQ"},       {"INFO", "RAW_MQ"},
};

bool has_block_meta(const VCFHeader& header) {
    // compare() on a line shorter than nine characters simply finds a difference, so short lines
    // need no check of their own.
    for (const std::string& line : header.meta)
        if (line.compare(0, 9, "GVCFBlock") == 0) return true;
    return false;
}

// Every "GVCFBlock...=" line goes with the other lines of its key; one
// without "=" after the prefix stays.
void remove_block_meta(VCFHeader& header) {
    // The index does not move after a removal, because the following line has slid into its place.
    for (size_t i = 0; i < header.meta.size();) {
        const std::string& line = header.meta[i];
        const size_t equals = line.compare(0, 9, "GVCFBlock") == 0 ? line.find('=', 9) : std::string::npos;
        if (equals == std::string::npos) {
            ++i;
            continue;
        }
        // substr() makes a copy of the key, which matters since line refers into the very list
        // that removeMeta changes. The key ends before the first "=" after the prefix.
        header.removeMeta(line.substr(0, equals).c_str());
    }
}
}  // namespace

RIDOrorid::RIDOrorid(ShardContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    parse_options(argc, argv);
    // parse_options leaves optind at the first argument that is no option, so this reads the
    // scanner's state and must come right after it.
    const int left = argc - optind;
    if (left < 1) throw std::invalid_argument(name + ": missing output file");
    if (left > 1) throw std::invalid_argument(name + ": extra argument after output");
    outputPath = output_argument(argv[optind]);
    if (!ctx->ref) throw std::invalid_argument(name + ": missing reference");
    if (inputPaths.empty()) throw std::invalid_argument(name + ": missing input vcf files");
    // Needs the complete list of input paths, and fills sampleMaps, which the column warning later
    // reads.
    merge_input_headers();
    // Whatever annotations were requested before are replaced by the fixed set below.
    requestedAnnotations.clear();
    for (const char* key : {"AC", "AF", "AN", "MLEAC", "MLEAF", "QD", "MQ", "FS", "SOR", "InbreedingCoeff",
                            "ExcessHet"})
        add_annotation(key);
    // One flag per input and kind of warning. They are atomic because engines on several threads
    // may report the same input, and sit in plain arrays because atomics cannot be moved as a
    // vector would need.
    warned = std::make_unique<std::atomic<bool>[]>(inputPaths.size());
    warnedColumns = std::make_unique<std::atomic<bool>[]>(inputPaths.size());
    for (size_t i = 0; i < inputPaths.size(); ++i) warned[i] = warnedColumns[i] = false;
}

RIDOrorid::~RIDOrorid() = default;

void RIDOrorid::parse_options(int argc, char** argv) {
    const QuietGetopt quiet;
    optind = 0;  // glibc restarts its scanner fully only from 0
    for (int c; (c = getopt_long(argc, argv, "d:v:", ridororid_options, nullptr)) != -1;) {
        switch (c) {
            case 'd': set_dbsnp(optarg); break;
            case 'v':
                inputPaths.emplace_back(optarg);
                requireVcfContigsFit(ctx->ref, optarg, name, true);
                break;
            case OPT_CALL_CONF: callConf = option_double(name, "call_conf", optarg); break;
            case OPT_EMIT_CONF: emitConf = option_double(name, "emit_conf", optarg); break;
            case OPT_EMIT_MODE:
                // Upper and lower case are the same here, so "ALL" and "all" both work.
                if (strcasecmp(optarg, "variant") == 0)
                    emitMode = EMIT_VARIANT;
                else if (strcasecmp(optarg, "all") == 0)
                    emitMode = EMIT_ALL;
                else
                    throw std::invalid_argument(name + ": unknown emit mode " + optarg);
                break;
            // The option string and table handed on here must match the ones given to getopt_long
            // above; change them together.
            default: throw unknown_option(name, c, argc, argv, "d:v:", ridororid_options);
        }
    }
}

// Returns an empty text when the columns are usable. Otherwise the text completes the caller's
// sentence "Input file ... has ...", so new cases should be worded as something a file has.
std::string gvcf_columns_fault(const VCFHeader& header) {
    if (!header.columnLine) return "no #CHROM line";
    if (header.samples.empty()) return "no sample in its #CHROM line";
    for (size_t i = 0; i < header.samples.size(); ++i) {
        if (header.samples[i].empty()) return "an empty sample name in its #CHROM line";
        // Comparing with the earlier names only is enough to meet each pair once.
        for (size_t j = 0; j < i; ++j)
            if (header.samples[j] == header.samples[i])
                return "sample " + header.samples[i] + " twice in its #CHROM line";
    }
    return {};
}

// Samples of an input that an earlier input has too share that one's
// column, which holds the earlier input's values only.
void RIDOrorid::warn_repeated_samples(const VCFHeader& input, const std::vector<int>& sampleMap,
                                      const std::string& path) const {
    std::string repeated;
    // A negative entry marks a sample that got no column of its own from this input;
    // mergeGenotypes skips such entries too.
    for (size_t s = 0; s < sampleMap.size(); ++s)
        if (sampleMap[s] < 0) repeated += (repeated.empty() ? "" : ", ") + input.samples[s];
    if (!repeated.empty())
        fprintf(stderr, "%s: Warning: sample %s of %s is in an earlier input too; its column holds the earlier "
                "input's values only\n", name.c_str(), repeated.c_str(), path.c_str());
}

void RIDOrorid::merge_input_headers() {
    // Sized before the loop so that entry i belongs to input i.
    sampleMaps.resize(inputPaths.size());
    for (size_t i = 0; i < inputPaths.size(); ++i) {
        const std::string& path = inputPaths[i];
        open_input(path);
        VCFHeader input;
        // open_input has just appended this input's reader, so back() is the right one.
        inputReaders.back()->readHeader(input);
        // All three marks are required: the NON_REF allele, the END key of reference blocks and at
        // least one GVCFBlock line. An ordinary VCF lacking any of them is refused before it can
        // touch the joint header.
        if (!input.findDefinition("ALT", "NON_REF") || !input.findDefinition("INFO", "END") ||
            !has_block_meta(input))
            throw std::invalid_argument(name + ": Input file " + path + " is not a gvcf file");
        const std::string fault = gvcf_columns_fault(input);
        if (!fault.empty()) throw std::invalid_argument(name + ": Input file " + path + " has " + fault);
        // Besides joining the headers, merge() fills this input's map from its sample columns to
        // the joint samples.
        if (!header.merge(input, sampleMaps[i]))
            throw std::invalid_argument(name + ": Incompatible input file " + path);
        warn_repeated_samples(input, sampleMaps[i], path);
    }
    // Done after the loop, as merging a further input could bring the same lines in again.
    remove_block_meta(header);
    for (const auto& [cls, id] : removed_definitions) header.removeDefinition(cls, id);
}

void RIDOrorid::open_input(const std::string& path) {
    // Cleared so that a value left by some earlier call is not mistaken below for a lack of
    // descriptors.
    errno = 0;
    try {
        inputReaders.push_back(std::make_unique<VCFCache>(path.c_str()));
    } catch (const std::runtime_error& error) {
        // Only the process limit (EMFILE) and the system limit (ENFILE) get the longer message;
        // any other failure goes on unchanged.
        if (errno != EMFILE && errno != ENFILE) throw;
        // The run ends here: give the descriptors back first, so that what
        // follows (and any checking tool in the process) can open files.
        inputReaders.clear();
        // Every input stays open for the whole run: say which limit the
        // inputs outnumber.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        throw std::runtime_error(std::string(error.what()) + "\n" + name + ": cannot keep " +
                                 std::to_string(inputPaths.size()) + " input files open at once: the limit is " +
                                 std::to_string(limit.rlim_cur) + " open files (ulimit -n)");
    }
}

void RIDOrorid::list_files(RunInputFiles& files) const {
    VariantCallAlgo::list_files(files);
    for (const std::string& path : inputPaths) files.add_indexed_vcf_input(path);
}

std::unique_ptr<Algo::Engine> RIDOrorid::create_engine(ShardContext* engineCtx, int) {
    try {
        return std::make_unique<Engine>(engineCtx, this);
    } catch (const std::bad_alloc&) {
        // Names the algorithm in the message, which a bare bad_alloc could not do.
        throw std::runtime_error(name + ": out of memory for an engine");
    }
}

void RIDOrorid::warn_unusable_values(size_t input, const char* contig, uint32_t pos) {
    // exchange() sets the flag and returns its old value in one step, so of several threads
    // arriving together just one prints. The range test comes first because it guards the array
    // access.
    if (input >= inputPaths.size() || warned[input].exchange(true)) return;
    fprintf(stderr,
            "%s: Warning: sample values of %s that do not fit their record's alleles, first at %s:%u; those "
            "samples are not genotyped there\n",
            name.c_str(), inputPaths[input].c_str(), contig ? contig : "", pos + 1);
}

void RIDOrorid::warn_sample_columns(size_t input, const char* contig, uint32_t pos) {
    // Uses flags separate from those of warn_unusable_values, so that one kind of warning does not
    // silence the other for the same input. Both print pos + 1, turning a position counted from 0
    // into the 1-based one of VCF.
    if (input >= inputPaths.size() || warnedColumns[input].exchange(true)) return;
    fprintf(stderr,
            "%s: Warning: records of %s whose sample columns are not the %zu its header names, first at %s:%u; "
            "the samples without a column are not genotyped there\n",
            name.c_str(), inputPaths[input].c_str(), sampleMaps[input].size(), contig ? contig : "", pos + 1);
}

// The static local is built on the first call and only then; further calls do nothing.
void register_ridororid() { static TemplateAlgoBuilder<RIDOrorid> builder("RIDOrorid"); }
