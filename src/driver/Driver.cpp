#include "driver/Driver.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/Algo.h"
#include "base/CreatedFiles.h"
#include "base/ProfileStat.h"
#include "base/RunInputFiles.h"
#include "base/SystemInfo.h"
#include "base/UnknownOption.h"
#include "base/Version.h"
#include "base/thread_coop.h"
#include "driver/DriverOptions.h"
#include "driver/PieceList.h"
#include "driver/RunEnding.h"
#include "driver/RunInputs.h"
#include "driver/ShardScheduler.h"
#include "driver/Walker.h"
#include "readdata/cram/CramRef.h"

namespace {
// Each group is handed to its algorithm as a private copy: getopt_long
// permutes the vector it parses.
class ArgumentCopy {
public:
    ArgumentCopy(char** first, char** last) : storage_(first, last) {
        for (std::string& s : storage_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return int(storage_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

struct UnknownAlgo {
    std::string name;
};

// The run failed: no algorithm completes its outputs, and every file the run
// created goes.
void discard_algorithms(std::vector<std::unique_ptr<Algo>>& algorithms) {
    for (std::unique_ptr<Algo>& algo : algorithms) {
        if (!algo) continue;  // closed and deleted already
        algo->discard();
        algo.reset();
    }
    CreatedFiles::remove_all();
}

// Algorithms in command-line order; each parses its own group.
void add_algorithms(ShardContext& context, char** argv, const std::vector<std::pair<int, int>>& groups,
                    std::ostringstream& summary, std::vector<std::unique_ptr<Algo>>& algorithms) {
    for (const auto& [first, end] : groups) {
        if (end - first < 2) continue;  // "--algo" without a name
        const char* name = argv[first + 1];
        auto found = algo_registry().find(name);
        if (found == algo_registry().end()) throw UnknownAlgo{name};
        ArgumentCopy group(argv + first + 1, argv + end);
        optind = 0;  // glibc resets getopt fully only with 0
        algorithms.push_back(found->second->create(&context, group.argc(), group.argv()));
        summary << ' ' << name;
    }
}

// Every group is parsed, and every file the algorithms will write is checked
// against every file the run reads and every other file it writes, before
// any algorithm opens an output: an algorithm's output may be another's
// input, or another's output. A group that fails ends the run
// before any work: the outputs of the algorithms set up before it go too.
std::vector<std::unique_ptr<Algo>> create_algorithms(ShardContext& context, RunInputFiles& files, char** argv,
                                                     const std::vector<std::pair<int, int>>& groups,
                                                     std::ostringstream& summary) {
    std::vector<std::unique_ptr<Algo>> algorithms;
    try {
        add_algorithms(context, argv, groups, summary, algorithms);
        for (const std::unique_ptr<Algo>& algo : algorithms) {
            files.start_algorithm();
            algo->list_files(files);
        }
        files.check();
        for (const std::unique_ptr<Algo>& algo : algorithms) algo->setup();
    } catch (...) {
        discard_algorithms(algorithms);
        throw;
    }
    return algorithms;
}

// Closes every algorithm's outputs in creation order, then deletes them. A
// failed close is reported and fails the run: the algorithms after it are
// discarded, and every file the run created goes, the outputs completed
// before included, but for those an algorithm keeps and names in its message.
bool close_algorithms(std::vector<std::unique_ptr<Algo>>& algorithms) {
    bool ok = true;
    for (std::unique_ptr<Algo>& algo : algorithms) {
        if (!ok) {
            algo->discard();
        } else {
            try {
                algo->close();
            } catch (const std::bad_alloc&) {
                fprintf(stderr, "Out of memory while closing the outputs of %s\n", algo->name.c_str());
                ok = false;
            } catch (const std::exception& e) {
                fprintf(stderr, "%s\n", e.what());
                ok = false;
            }
        }
        algo.reset();
    }
    if (!ok) CreatedFiles::remove_all();
    return ok;
}

void open_reference(DriverOptions& options, ShardContext& context) {
    if (options.reference.empty()) return;
    options.ref = std::make_unique<FastaReference>(options.reference.c_str());
    context.ref = options.ref.get();
}

// Cuts the genome into pieces and runs one Merger and the Walker threads over
// them. False when there is nothing to traverse or the threads cannot all be
// started (the message is printed); no piece was walked then.
bool traverse(DriverOptions& options, RunInputs& inputs,
              const std::vector<std::unique_ptr<Algo>>& algorithms, thread_coop& pool,
              std::ostringstream& summary, const char*& stage) {
    stage = "cutting the genome into pieces";
    add_unplaced_contig(inputs.contigs, inputs.contig_numbers, options, algorithms);
    PieceList pieces;
    if (!build_piece_list(inputs.contigs, options, summary, pieces)) return false;
    ShardScheduler scheduler(pieces.entries, options);
    stage = "setting up the threads";

    RunShared shared;
    shared.scheduler = &scheduler;
    shared.inputs = &inputs;
    shared.options = &options;
    shared.pool = &pool;
    for (const auto& algo : algorithms) shared.algorithms.push_back(algo.get());

    ScopedTimer timer(get_profile_stat("execute"));
    std::vector<std::function<void()>> mains;
    mains.emplace_back(Merger(&scheduler, shared.algorithms, &pool));
    for (int t = 0; t < options.thread_count; ++t) mains.emplace_back(Walker(shared));
    try {
        pool.spawn_all(std::move(mains));
    } catch (const std::system_error& e) {
        fprintf(stderr, "Cannot start %d threads: %s\n", options.thread_count, e.code().message().c_str());
        return false;
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "Cannot start %d threads: out of memory\n", options.thread_count);
        return false;
    } catch (const std::exception& e) {
        fprintf(stderr, "Cannot start %d threads: %s\n", options.thread_count, e.what());
        return false;
    }
    stage = "traversing";
    pool.join_all();
    return true;
}

// The run failed on its way out: every algorithm's outputs are dropped
// uncompleted before the algorithms go, as they are when a stage fails.
class DiscardOnUnwind {
public:
    explicit DiscardOnUnwind(std::vector<std::unique_ptr<Algo>>& algorithms) : algorithms_(algorithms) {}
    ~DiscardOnUnwind() {
        if (std::uncaught_exceptions() > exceptions_) discard_algorithms(algorithms_);
    }
    DiscardOnUnwind(const DiscardOnUnwind&) = delete;
    DiscardOnUnwind& operator=(const DiscardOnUnwind&) = delete;

private:
    std::vector<std::unique_ptr<Algo>>& algorithms_;
    const int exceptions_ = std::uncaught_exceptions();
};

// The run; stage names what it is doing, for the message when memory runs
// out, which run_driver gives.
int run(int argc, char** argv, const char*& stage) {
    if (argc < 2) {
        print_usage(argv[0]);
        return 0;
    }
    if (strcmp(argv[1], "--version") == 0) {
        fputs(KORVINTA_RELEASE, stdout);
        return 0;
    }

    std::vector<std::pair<int, int>> groups;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--algo") != 0) continue;
        if (!groups.empty()) groups.back().second = i;
        groups.emplace_back(i, argc);
    }
    if (groups.empty()) {
        fputs("Pleae specify at least one algo.\n", stderr);
        print_usage(argv[0]);
        return 1;
    }

    stage = "reading the options";
    DriverOptions options;
    if (!parse_driver_options(options, groups.front().first, argv)) return 1;

    std::ostringstream summary;
    summary << "sw version: " << KORVINTA_RELEASE << '\n';
    summary << build_sysinfo_text();
    summary << "threads: " << options.thread_count << " max " << hardware_thread_count() << '\n';

    thread_coop pool(get_profile_stat("idle"));
    ShardContext context;
    context.mode = options.mode;
    context.command_line = options.command_line;
    context.pool = &pool;
    context.intervals = options.interval_list.get();
    RunInputFiles input_files;

    RunInputs inputs;
    std::vector<std::unique_ptr<Algo>> algorithms;
    DiscardOnUnwind discard_on_unwind(algorithms);
    try {
        stage = "opening the inputs";
        open_reference(options, context);
        open_read_inputs(options, inputs, summary);
        list_input_files(options, inputs, input_files);
        context.cache = inputs.cache.get();
        if (!settle_contigs(options, inputs)) return 1;
        summary << "algo:";
        stage = "setting up the algorithms";
        algorithms = create_algorithms(context, input_files, argv, groups, summary);
        summary << '\n';
        // A CRAM index counts no reads: no total, and per-piece lines without counts.
        if (inputs.cram_count == 0)
            summary << "reads: " << (inputs.cache ? inputs.cache->getTotalReadCount() : 0) << '\n';
        else if (options.debug > 0)
            options.debug += 10;
    } catch (const UnknownAlgo& unknown) {
        fprintf(stderr, "Unknown algo %s\n", unknown.name.c_str());
        print_algo_names();
        return 1;
    } catch (const std::bad_alloc&) {
        throw;  // named by stage
    } catch (const UnknownOption& unknown) {
        // A driver option moved behind "--algo" reads as the algorithm's.
        fprintf(stderr, "%s\n", unknown.what());
        if (is_driver_option(unknown.option()))
            fprintf(stderr, "%s is a driver option: driver options go before the first --algo\n",
                    unknown.option().c_str());
        return 1;
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    if (options.mode != MODE_NON_TRAVERSAL &&
        !traverse(options, inputs, algorithms, pool, summary, stage)) {
        discard_algorithms(algorithms);
        return 1;
    }

    stage = "closing the outputs";
    if (!close_algorithms(algorithms)) return 1;
    context.cache = nullptr;
    inputs.close();
    if (options.ref) CramRef::remove(options.ref.get());
    options.ref.reset();
    options.interval_list.reset();

    stage = "writing the run summary";
    print_profile_stats(summary, false);
    const std::string text = summary.str();
    fwrite(text.data(), 1, text.size(), stderr);
    return 0;
}
}  // namespace

int run_driver(int argc, char** argv) {
    watch_interrupts();
    const char* stage = "reading the command line";
    int status = 1;
    try {
        status = run(argc, argv, stage);
    } catch (const std::bad_alloc&) {
        // Whatever was built when memory ran out is gone by now (the
        // algorithms' outputs dropped uncompleted): what is left is the
        // files the run created.
        fprintf(stderr, "Out of memory while %s\n", stage);
        CreatedFiles::remove_all();
    }
    end_run_from_main();
    // Whatever the run's end, the part files of its device and pipe outputs
    // go with their folder; a run that failed removed it already.
    CreatedFiles::remove_temp_folder();
    return status;
}
