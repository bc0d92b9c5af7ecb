/*
 * Runs base-quality recalibration in one of three ways, chosen in the constructor from the run
 * mode and options. When counting, each engine fills its own RecalCounts, release_engine adds them
 * to the shared counts_ under a mutex, and close writes the table or part file. When merging, the
 * constructor itself loads the part files into counts_, and close writes the sum. When plotting,
 * close turns the given tables into one comma-separated file. Read groups must be registered
 * before an engine is created, because the engine sizes its counts and resolves its indexes from
 * them.
 */
#include "algo/deduzoz/DeduZoz.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "algo/deduzoz/Covariates.h"
#include "algo/deduzoz/RecalCounting.h"
#include "algo/deduzoz/RecalCounts.h"
#include "algo/deduzoz/RecalOutputFile.h"
#include "algo/deduzoz/RecalPlotFile.h"
#include "algo/deduzoz/RecalTables.h"
#include "base/QuietGetopt.h"
#include "base/RunInputFiles.h"
#include "base/UnknownOption.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfFile.h"

namespace {

// Small values from 1 up stay clear of the character 'k', of the '?' that getopt returns for an
// error and of its closing -1.
enum Option { OPT_MERGE = 1, OPT_PLOT, OPT_BEFORE, OPT_AFTER, OPT_QCAL };

const struct option deduzoz_options[] = {
    {"known_sites", required_argument, nullptr, 'k'},
    {"merge", no_argument, nullptr, OPT_MERGE},
    {"plot", no_argument, nullptr, OPT_PLOT},
    {"before", required_argument, nullptr, OPT_BEFORE},
    {"after", required_argument, nullptr, OPT_AFTER},
    {"qcal", required_argument, nullptr, OPT_QCAL},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

class DeduZoz::Engine : public Algo::Engine {
public:
    Engine(ShardContext* ctx, DeduZoz* algo);
    ~Engine() override;
    void begin() override;
    void advance_to(Locus from, Locus to) override;
    std::unique_ptr<Algo::Result> finish_piece() override;

    // Declared before the step counter, which refers to all three.
    RecalCounts counts;

private:
    // One entry per read group of the header, in header order, including groups that cannot be
    // counted.
    std::vector<RecalCounts::ReadGroupPair> pairs_;
    // Owns this engine's readers; knownSiteReaders_ holds plain pointers to the same objects, in
    // the same order.
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    std::vector<VCFCache*> knownSiteReaders_;
    // Constructed while pairs_ and knownSiteReaders_ are still empty; the constructor's body fills
    // them afterwards.
    RecalStepCounter counter_;
};

// counts_ starts without read groups: addReadGroups supplies them when counting, and loadParts
// adds the part files when merging.
DeduZoz::DeduZoz(ShardContext* ctx, int argc, char** argv)
    : Algo(ctx, argv[0]), counts_(std::make_unique<RecalCounts>(0)) {
    parseOptions(argc, argv);
    // getopt_long has moved the positional arguments behind the options, so they run from optind
    // to argc: the output first, then the part files of a merge.
    const int positional = argc - optind;
    if (positional < 1) throw std::invalid_argument("DeduZoz: missing output file");
    if (positional > 1 && !merge_) throw std::invalid_argument(name + ": extra argument after output");
    outputPath_ = output_argument(argv[optind]);
    modes = (1 << MODE_TRAVERSAL) | (1 << MODE_SHARDED) | (1 << MODE_NON_TRAVERSAL);

    if (ctx->mode == MODE_NON_TRAVERSAL) {
        if (!merge_ && !plot_)
            throw std::invalid_argument(
                "DeduZoz: --merge or --plot option is expected, or missing input reference and bam files");
        if (merge_ && plot_) throw std::invalid_argument("DeduZoz: --merge and --plot options are mutally exclusive");
        if (merge_) {
            if (positional < 2) throw std::invalid_argument("DeduZoz: no partial files for merge");
            partPaths_.assign(argv + optind + 1, argv + argc);
            loadParts();
        } else {
            static const char* const labels[3] = {"Before", "After", "QCal"};
            // The order is fixed by the slots, not by the command line: giving --qcal before
            // --before still lists Before first. Tables not given are left out.
            for (int i = 0; i < 3; ++i)
                if (!plotTables_[i].empty()) plotInputs_.emplace_back(plotTables_[i], labels[i]);
            if (plotInputs_.empty()) throw std::invalid_argument("DeduZoz: no input for plot");
        }
        // The checks below demand a reference and reads, which merge and plot runs do not have.
        return;
    }

    if (merge_) throw std::invalid_argument("DeduZoz: --merge must not have input reference or bam files");
    if (plot_) throw std::invalid_argument("DeduZoz: --plot must not have input reference or bam files");
    if (!ctx->ref)
        throw std::invalid_argument(name + (ctx->cache ? ": missing reference" : ": missing reference and bam input"));
    if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");
    addReadGroups();
    // These are the originals from which every engine makes its own copies.
    for (const std::string& path : knownSitePaths_) knownSites_.push_back(std::make_unique<VCFCache>(path.c_str()));
}

void DeduZoz::parseOptions(int argc, char** argv) {
    const QuietGetopt quiet;
    optind = 0;  // glibc restarts its scanner fully only from 0
    for (int c; (c = getopt_long(argc, argv, "k:", deduzoz_options, nullptr)) != -1;) {
        switch (c) {
            case 'k':
                knownSitePaths_.emplace_back(optarg);
                requireVcfContigsFit(ctx->ref, optarg, name, false);
                break;
            case OPT_MERGE: merge_ = true; break;
            case OPT_PLOT: plot_ = true; break;
            case OPT_BEFORE: plotTables_[0] = optarg; break;
            case OPT_AFTER: plotTables_[1] = optarg; break;
            case OPT_QCAL: plotTables_[2] = optarg; break;
            default: throw unknown_option(name, c, argc, argv, "k:", deduzoz_options);
        }
    }
}

// A part that cannot be read fails the run here, before any output exists:
// a table short of a shard's counts would pass for the whole run's.
// A part given twice would count its shard twice: refused by name, and by
// device and inode for one reached under another name.
void DeduZoz::loadParts() {
    struct Seen {
        // Points into partPaths_, which must not change while the parts are being loaded.
        const std::string* path;
        bool exists;
        dev_t device;
        ino_t inode;
    };
    std::vector<Seen> seen;
    for (const std::string& path : partPaths_) {
        struct stat status;
        // A failed stat is no error at this point. It only switches off the device and inode
        // comparison for this part, while the comparison by name still applies.
        const bool exists = stat(path.c_str(), &status) == 0;
        for (const Seen& earlier : seen) {
            if (*earlier.path == path) throw std::runtime_error("Error: part file " + path + " is given twice");
            if (exists && earlier.exists && earlier.device == status.st_dev && earlier.inode == status.st_ino)
                throw std::runtime_error("Error: part file " + path + " is the same file as part file " +
                                         *earlier.path);
        }
        // The arrays are released at the end of each round, so they do not pile up with the number
        // of parts.
        std::vector<std::unique_ptr<RecalEntry[]>> arrays = counts_->loadPart(path);
        counts_->addPart(arrays);
        // The zeros of a part without status are never compared, because both exists flags are
        // tested first.
        seen.push_back({&path, exists, exists ? status.st_dev : 0, exists ? status.st_ino : 0});
    }
}

// Defined here because the unique_ptr members need the complete RecalCounts and VCFCache types to
// delete them; the header only declares both.
DeduZoz::~DeduZoz() = default;

void DeduZoz::addReadGroups() {
    const std::vector<ReadGroup>& groups = ctx->cache->header.read_groups;
    // The run still goes on after this warning, and close writes a table without any read groups
    // from the header.
    if (groups.empty()) {
        fputs("Warning: No read group or platform information. DeduZoz is skipped!\n", stderr);
        return;
    }
    for (const ReadGroup& group : groups) {
        // A group lacking its name or platform gets no index in either map. The engine constructor
        // repeats the same test before it looks one up.
        if (!group.id) {
            fputs("Warning: Missing read group name for DeduZoz!\n", stderr);
            if (!group.platform) fputs("Warning: Missing platform information for DeduZoz!\n", stderr);
            continue;
        }
        if (!group.platform) {
            fputs("Warning: Missing platform information for DeduZoz!\n", stderr);
            continue;
        }
        readGroupIndexes_.emplace(group.id, counts_->addReadGroup(group.id));
        // An unsupported platform is stored as -1 rather than left out, so the engines' lookup by
        // platform text still finds an entry. Groups with the same platform share one entry.
        platformIndexes_[group.platform] = getSupportedPlatformIndex(group.platform);
    }
}

void DeduZoz::list_files(RunInputFiles& files) const {
    for (const std::string& path : knownSitePaths_) files.add_indexed_vcf_input(path);
    for (const std::string& path : partPaths_) files.add_input(path);
    for (const auto& input : plotInputs_) files.add_input(input.first);
    files.add_output(outputPath_, name + " output");
}

// Pieces carry no counts, so there is nothing to add; release_engine does the adding.
void DeduZoz::merge(const ShardPiece*, std::unique_ptr<Algo::Result>) {}

std::unique_ptr<Algo::Engine> DeduZoz::create_engine(ShardContext* engineCtx, int) {
    return std::make_unique<Engine>(engineCtx, this);
}

// The cast relies on create_engine making no other engine type. The lock keeps two engines
// released at the same time from adding into counts_ together.
void DeduZoz::release_engine(std::unique_ptr<Algo::Engine> engine) {
    const std::lock_guard<std::mutex> lock(mutex_);
    counts_->merge(static_cast<Engine&>(*engine).counts);
    engine.reset();
}

void DeduZoz::close() {
    // Only a plot run fills plotInputs_, and its constructor refuses an empty list, so this test
    // alone tells it from counting and merging.
    if (!plotInputs_.empty())
        writePlot();
    else
        counts_->writeTable(outputPath_, ctx->mode == MODE_SHARDED);
}

// One table is loaded at a time. A plot short of an input, or cut off by a
// failed write, is removed rather than left to pass for the comparison.
void DeduZoz::writePlot() {
    RecalOutputFile file(outputPath_, "csv file", "DeduZoz: failed to open csv file " + outputPath_ + " for writing");
    try {
        file.write(RECAL_PLOT_HEADER);
        for (const auto& [path, label] : plotInputs_) {
            const RecalTables tables(path, true);
            writePlotRows(tables, file, label);
        }
        // Closing inside the try block means that a failure to finish the file also discards it.
        file.close();
    } catch (...) {
        file.discard();
        throw;
    }
}

// The group count is read once, here, so a read group added to the algorithm later would have no
// room in this engine's counts.
DeduZoz::Engine::Engine(ShardContext* engineCtx, DeduZoz* algo)
    : Algo::Engine(engineCtx, algo),
      counts(algo->counts_->readGroupCount()),
      counter_(counts, pairs_, knownSiteReaders_) {
    if (engineCtx->cache) {
        for (const ReadGroup& group : engineCtx->cache->header.read_groups) {
            RecalCounts::ReadGroupPair pair;
            if (group.id && group.platform) {
                // at() finds both entries because addReadGroups stored them under the same
                // condition; a group that is not in the maps would throw std::out_of_range.
                pair.tableIndex = algo->readGroupIndexes_.at(group.id);
                pair.platformIndex = algo->platformIndexes_.at(group.platform);
            }
            // Pushed even for an unusable group, which keeps the default pair. Skipping it would
            // shift the indexes of all groups after it.
            pairs_.push_back(pair);
        }
    }
    for (const auto& reader : algo->knownSites_) {
        // Each engine gets its own copy, so engines do not share one reader object. The plain
        // pointer stays valid when knownSites_ grows, since only the unique_ptr moves.
        knownSites_.push_back(std::make_unique<VCFCache>(*reader));
        knownSiteReaders_.push_back(knownSites_.back().get());
    }
}

DeduZoz::Engine::~Engine() = default;

void DeduZoz::Engine::begin() {
    Algo::Engine::begin();
    counter_.beginPiece(ctx->piece.contig);
}

void DeduZoz::Engine::advance_to(Locus from, Locus to) {
    // A missing contig or a length of 0 falls back to LOCUS_MAX, which leaves the step without a
    // real contig limit.
    const int64_t contigLength =
        ctx->contig && ctx->contig->length ? int64_t(ctx->contig->length) : int64_t(LOCUS_MAX);
    start = counter_.countStep(*ctx->cache, *ctx->ref, ctx->piece, contigLength, from, to);
}

// The counts stay in the engine across pieces and are handed over once, on release.
std::unique_ptr<Algo::Result> DeduZoz::Engine::finish_piece() { return std::make_unique<Result>(); }

// The static builder is made on the first call and lives until the program ends; further calls
// register nothing more.
void register_deduzoz() { static TemplateAlgoBuilder<DeduZoz> builder("DeduZoz"); }
