/*
 * Sets up the realigner from its command line and hands out its engines. The constructor parses
 * the options, checks that reference, BAM input and one output are there, and only then loads the
 * interval list and opens the known-sites files. It also notes which read groups come from
 * excluded platforms. Engines get a pointer to this object along with their own context.
 */
#include "algo/preprocess/realign/Realigner.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/preprocess/realign/RealignDebug.h"
#include "base/OptionNumbers.h"
#include "base/QuietGetopt.h"
#include "base/RunInputFiles.h"
#include "base/UnknownOption.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfFile.h"

namespace {

// Starts at 1 and stays far below the character codes, so no value can clash with 'k' or with the
// '?' that getopt_long returns on an error.
enum Option { OPT_CHUNK_SIZE = 1, OPT_BAM_COMPRESSION, OPT_OUTPUT_FORMAT, OPT_CRAM_OPTIONS, OPT_INTERVAL_LIST };

const struct option realigner_options[] = {
    {"known_sites", required_argument, nullptr, 'k'},
    {"chunk_size", required_argument, nullptr, OPT_CHUNK_SIZE},
    {"bam_compression", required_argument, nullptr, OPT_BAM_COMPRESSION},
    {"output_format", required_argument, nullptr, OPT_OUTPUT_FORMAT},
    {"cram_options", required_argument, nullptr, OPT_CRAM_OPTIONS},
    {"interval_list", required_argument, nullptr, OPT_INTERVAL_LIST},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// Their reads carry homopolymer-length errors that look like indels
// everywhere: realigning them does more harm than good.
bool isExcludedPlatform(const char* platform) {
    // The match is exact and case-sensitive; a group without a platform is not excluded.
    return platform &&
           (strcmp(platform, "454") == 0 || strcmp(platform, "LS454") == 0 || strcmp(platform, "IONTORRENT") == 0);
}

Realigner::Realigner(ShardContext* ctx, int argc, char** argv) : ReadWriter(ctx, argv[0]) {
    record_command_line(argc, argv);
    {
        const QuietGetopt quiet;
        optind = 0;  // glibc restarts its scanner fully only from 0
        for (int c; (c = getopt_long(argc, argv, "k:", realigner_options, nullptr)) != -1;) {
            switch (c) {
                case 'k':
                    // The option may be repeated; each use adds a file, kept in command-line
                    // order.
                    knownSitePaths_.emplace_back(optarg);
                    requireVcfContigsFit(ctx->ref, optarg, name, false);
                    break;
                case OPT_CHUNK_SIZE: chunkSize_ = option_int(name, "chunk_size", optarg); break;
                case OPT_BAM_COMPRESSION: bam_compression_ = option_int(name, "bam_compression", optarg); break;
                case OPT_OUTPUT_FORMAT: output_format_ = optarg; break;
                case OPT_CRAM_OPTIONS: cram_options_ = optarg; break;
                case OPT_INTERVAL_LIST: intervalListPath_ = optarg; break;
                default: throw unknown_option(name, c, argc, argv, "k:", realigner_options);
            }
        }
    }
    // glibc moves positional arguments behind the options, so whatever starts at optind is the
    // output, and it must be exactly one.
    const int positional = argc - optind;
    if (positional < 1) throw std::invalid_argument("Realigner: missing output file");
    if (positional > 1) throw std::invalid_argument(name + ": extra argument after output");
    if (!ctx->ref)
        throw std::invalid_argument(name + (ctx->cache ? ": missing reference" : ": missing reference and bam input"));
    if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");
    check_output_format();
    output_path_ = output_argument(argv[optind]);
    modes |= 1 << MODE_SHARDED;

    // Has to follow the reference check above, as loadIntervalList reads the contigs through
    // ctx->ref.
    if (!intervalListPath_.empty()) loadIntervalList(intervalListPath_);
    for (const std::string& path : knownSitePaths_) knownSites_.push_back(std::make_unique<VCFCache>(path.c_str()));

    // A set dbglevel, even one that is no number and so reads as 0, also lifts the ban on running
    // with intervals.
    if (const char* level = getenv("dbglevel"))
        realignDebugLevel = int32_t(strtol(level, nullptr, 10));
    else if (ctx->intervals)
        throw std::invalid_argument(name + ": interval is not supported");

    // One excluded group among others gives any true and all false. With no read groups both flags
    // keep their initial values.
    for (const ReadGroup& group : ctx->cache->header.read_groups) {
        if (isExcludedPlatform(group.platform))
            anyGroupExcluded_ = true;
        else
            allGroupsExcluded_ = false;
    }
}

// Defined where VCFCache is a complete type, which destroying the pointers in knownSites_
// requires.
Realigner::~Realigner() = default;

// hasIntervalList_ is set only after the list has loaded and its contigs match the reference; both
// failures throw and leave intervals_ untouched.
void Realigner::loadIntervalList(const std::string& path) {
    IntervalList list;
    if (!list.load(path)) throw std::runtime_error(name + ": Failed to load interval list " + path);
    std::vector<Contig> contigs;
    std::map<std::string, int> numbers;
    ctx->ref->getContigs(contigs, numbers);
    if (!list.checkContigs(contigs, 0))
        throw std::runtime_error(name + ": the contig lists in target list and reference file are not matched");
    hasIntervalList_ = true;
    list.addTo(intervals_);
}

// Works from the stored paths, so every file read through an option must be added here too.
void Realigner::list_files(RunInputFiles& files) const {
    ReadWriter::list_files(files);
    if (!intervalListPath_.empty()) files.add_input(intervalListPath_);
    for (const std::string& path : knownSitePaths_) files.add_indexed_vcf_input(path);
}

std::unique_ptr<Algo::Engine> Realigner::create_engine(ShardContext* engineCtx, int) {
    return std::make_unique<Engine>(engineCtx, this);
}

// The static builder is constructed on the first call only, so calling this again does not
// register twice.
void register_realigner() { static TemplateAlgoBuilder<Realigner> builder("Realigner"); }
