/*
 * Opens the alignment inputs a run shares, settles the one contig list it works with, and gives a
 * Walker its own clones. open_read_inputs comes first: settle_contigs reads the merged header of
 * the cache it builds, and list_input_files the index names it notes. open_walker_inputs then
 * works from the opened handles, the loaded tables and the settled contigs. Handles and caches are
 * given plain pointers to objects that RunInputs and WalkerInputs own, so the order of release
 * matters.
 */
#include "driver/RunInputs.h"

#include <sys/stat.h>

#include <stdexcept>

#include "base/RunInputFiles.h"
#include "driver/DriverOptions.h"
#include "driver/PieceList.h"
#include "readdata/cram/CRAMHandle.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/index/BamIndex.h"

RunInputs::~RunInputs() { close(); }

// A second call finds the containers empty, so the destructor may follow an explicit close(). The
// index file names and the contig list stay filled.
void RunInputs::close() {
    cache.reset();
    handles.clear();
    indexes.clear();
    // clear() alone promises no order of destruction for a vector's elements; resetting them one
    // by one makes it the load order.
    for (std::unique_ptr<RecalTables>& tables : recal_tables) tables.reset();
    recal_tables.clear();
}

// The pointers are borrowed and end with close(); position i is the table of the i-th -q.
std::vector<QualityRecalibrator*> RunInputs::recalibrators() const {
    std::vector<QualityRecalibrator*> out;
    for (const std::unique_ptr<RecalTables>& tables : recal_tables) out.push_back(tables.get());
    return out;
}

WalkerInputs::~WalkerInputs() {
    // The cache was built over plain pointers to the clones, so it must go first.
    cache.reset();
    clones.clear();
}

namespace {
// An input given twice would have its reads counted twice: every depth,
// allele count and duplicate set doubled without a word.
void refuse_repeated_inputs(const std::vector<std::string>& paths) {
    RunInputFiles seen;
    for (const std::string& path : paths) {
        // The earlier path comes back in its own spelling, which tells a repeated path from a
        // second name for one file.
        if (const std::string* earlier = seen.find_input(path)) {
            if (*earlier == path) throw std::invalid_argument("The input -i " + path + " is given twice");
            throw std::invalid_argument("The input -i " + path + " is the same file as the input -i " + *earlier);
        }
        // Added only after the lookup, or a path would find itself.
        seen.add_input(path);
    }
}
}  // namespace

void open_read_inputs(DriverOptions& options, RunInputs& inputs, std::ostringstream& summary) {
    refuse_repeated_inputs(options.inputs);
    summary << "input file size:";
    for (const std::string& path : options.inputs) {
        struct stat status;
        // A file whose size cannot be had is written as -1 and does not end the run here: a
        // 500-byte file and a missing one give "500 -1".
        summary << ' ' << (stat(path.c_str(), &status) == 0 ? int64_t(status.st_size) : -1);
    }
    summary << '\n';

    for (const std::string& path : options.inputs) {
        std::unique_ptr<BamImpl> handle = make_alignment_handle(path.c_str());
        if (auto* cram = dynamic_cast<CRAMHandle*>(handle.get())) {
            if (!options.ref) throw std::invalid_argument("cram input needs reference");
            cram->open("r");
            if (!options.cram_read_options.empty()) cram->set_cram_options(options.cram_read_options);
            cram->set_reference(options.ref.get());
            auto index = std::make_unique<CramIndex>(path, "", "0");
            inputs.index_files.push_back(index->index_file);
            // Moving the unique_ptr into indexes leaves the index object where it is, so this
            // pointer stays good.
            handle->set_index(index.get());
            inputs.indexes.push_back(std::move(index));
            ++inputs.cram_count;
        } else {
            handle->open("r");
            auto index = std::make_unique<BamIndex>(path, 0, "0");
            index->load(path.c_str());
            index->print(stderr);
            inputs.index_files.push_back(index->index_file);
            handle->set_index(index.get());
            inputs.indexes.push_back(std::move(index));
        }
        // Pushed once per input like the index and its file name, so position i means the same
        // input in all three vectors.
        inputs.handles.push_back(std::move(handle));
    }
    // Without inputs there is no cache to attach tables to, so the -q files are not loaded either.
    if (inputs.handles.empty()) return;

    std::vector<BamImpl*> handles;
    for (const auto& handle : inputs.handles) handles.push_back(handle.get());
    inputs.cache = std::make_unique<ReadCache>(handles);
    if (options.qual_cal.empty()) return;
    for (const std::string& path : options.qual_cal)
        inputs.recal_tables.push_back(std::make_unique<RecalTables>(path, false));
    inputs.cache->setDeduZozTables(inputs.recalibrators());
}

void list_input_files(const DriverOptions& options, const RunInputs& inputs, RunInputFiles& files) {
    if (options.ref) {
        files.add_input(options.ref->path());
        files.add_input(options.ref->index_path());
    }
    for (size_t i = 0; i < inputs.handles.size(); ++i) {
        files.add_input(inputs.handles[i]->path);
        files.add_input(inputs.index_files[i]);
    }
    for (const std::string& path : options.interval_files) files.add_input(path);
    for (const std::string& path : options.qual_cal) files.add_input(path);
}

namespace {
// A contig's number is its position in the list; a name that occurs twice keeps the later one.
void take_contigs(const std::vector<Contig>& source, RunInputs& inputs) {
    inputs.contigs = source;
    inputs.contig_numbers.clear();
    for (size_t i = 0; i < inputs.contigs.size(); ++i)
        inputs.contig_numbers[inputs.contigs[i].name] = int(i);
}
}  // namespace

bool settle_contigs(DriverOptions& options, RunInputs& inputs) {
    // The contig list stays empty in this mode.
    if (options.mode == MODE_NON_TRAVERSAL) return true;
    IntervalList* intervals = options.interval_list.get();
    std::vector<Contig> reference;
    std::map<std::string, int> numbers;
    if (options.ref) options.ref->getContigs(reference, numbers);
    if (inputs.cache) {
        MergedBamHeader& header = inputs.cache->header;
        if (options.ref) {
            if (check_bam_contigs(header, reference, false) < 0) return false;
            if (intervals && !intervals->checkContigs(reference, 0)) return false;
        }
        // With reads, the merged header gives the numbering even when there is a reference: a
        // header listing chr2, chr1 makes chr2 number 0.
        take_contigs(header.contigs, inputs);
        if (intervals && !intervals->checkContigs(inputs.contigs, 1)) return false;
    } else if (options.ref) {
        options.ref->getContigs(inputs.contigs, inputs.contig_numbers);
    }
    // A region typed on the command line names a contig of the reference (of
    // the reads without one); a target file's entries on other contigs are
    // only warned of as the pieces are cut.
    if (!check_region_items(options.ref ? reference : inputs.contigs, "--interval", options.interval_strings))
        return false;
    // Outside sharded mode neither shard check runs; in it, the second runs only if the first
    // passes.
    return options.mode != MODE_SHARDED || (check_region_items(inputs.contigs, "--shard", options.shard_values) &&
                                            check_shard_regions(inputs.contigs, options.shards));
}

bool open_walker_inputs(const RunInputs& run, const FastaReference* reference, thread_coop* pool,
                        WalkerInputs& out) {
    if (run.handles.empty()) return true;
    std::vector<BamImpl*> clones;
    for (const auto& handle : run.handles) {
        out.clones.emplace_back(handle->clone());
        if (auto* cram = dynamic_cast<CRAMHandle*>(out.clones.back().get())) cram->set_reference(reference);
        if (pool && out.clones.back()->set_thread_pool(pool) < 0)
            throw std::runtime_error("Failed to read " + handle->path + " on the thread pool");
        clones.push_back(out.clones.back().get());
    }
    out.cache = std::make_unique<ReadCache>(clones);
    if (!run.recal_tables.empty()) out.cache->setDeduZozTables(run.recalibrators(), true);
    // The clones are held to the settled list, so settle_contigs must have succeeded before a
    // Walker gets here.
    return check_bam_contigs(out.cache->header, run.contigs, false) >= 0;
}
