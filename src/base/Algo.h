#pragma once
#include <map>
#include <memory>
#include <string>

#include "base/Locus.h"

// Run objects an algorithm may see; defined by the layers that own them.
struct Interval;
struct Contig;
class FastaReference;
class ReadCache;
class IntervalList;
class RunInputFiles;
class thread_coop;

enum RunMode : int32_t { MODE_TRAVERSAL = 0, MODE_SHARDED = 1, MODE_NON_TRAVERSAL = 2 };
const char* run_mode_name(int mode);

// One piece of the genome, or one entry of the piece list.
struct ShardPiece {
    const char* contig = nullptr;  // points at the name in the run's contig list
    Locus start = 0;
    Locus end = 0;
    int32_t interval = 0;  // position of the run interval it was cut from
    int32_t number = 0;
    const Interval* source = nullptr;
};

// What an algorithm and each engine see of the run. Owns nothing but the
// command-line copy.
struct ShardContext {
    int32_t mode = MODE_TRAVERSAL;
    ShardPiece piece;
    const Contig* contig = nullptr;
    FastaReference* ref = nullptr;
    ReadCache* cache = nullptr;
    IntervalList* intervals = nullptr;
    std::string command_line;
    thread_coop* pool = nullptr;
};

// Base of every algorithm: one object per "--algo" group, alive for the run.
// The constructor parses the group and may read files, but opens nothing for
// writing: the driver first collects every algorithm's files (list_files)
// and refuses an output that is an input of the run, then calls setup, which
// opens the outputs. Outputs are closed by close(), which the driver calls
// before deleting the algorithm, so that a failed close reaches the user;
// destructors only release.
class Algo {
public:
    class Engine;

    // One piece's result for one algorithm, owned by the driver until merge.
    class Result {
    public:
        virtual ~Result() = default;
        // Bytes held while waiting for the Merger, counted against the
        // scheduler's memory capacity.
        virtual int64_t size() const { return 1024; }
    };

    // Per-thread worker of one algorithm; processes the pieces of one Walker.
    class Engine {
    public:
        Engine(ShardContext* ctx, Algo* algo) : ctx(ctx), algo(algo) {}
        virtual ~Engine() = default;
        virtual void begin();
        virtual void advance_to(Locus from, Locus to) = 0;
        virtual void process_no_coor() {}
        virtual std::unique_ptr<Result> finish_piece() = 0;

        // The name of a per-piece temporary file: prefix + "_" + piece
        // number, in the run's temporary folder when prefix names a device or
        // a pipe (CreatedFiles::part_base).
        std::string piece_file_name(const std::string& prefix) const;

        ShardContext* ctx;
        Algo* algo;
        Locus start = 0;  // first base still needed
        Locus end = 0;    // one past the last base needed
    };

    Algo(ShardContext* ctx, std::string name) : ctx(ctx), name(std::move(name)) {}
    virtual ~Algo() = default;
    Algo(const Algo&) = delete;
    Algo& operator=(const Algo&) = delete;

    // Names every file the options make the algorithm read (with the
    // indexes beside them) and write (outputs, their indexes, part and
    // temporary files). Called once, after every group is parsed.
    virtual void list_files(RunInputFiles&) const {}
    // Checks the run mode and opens the outputs.
    virtual void setup();
    virtual void merge(const ShardPiece* piece, std::unique_ptr<Result> result) = 0;
    virtual std::unique_ptr<Engine> create_engine(ShardContext* ctx, int index) = 0;
    virtual void release_engine(std::unique_ptr<Engine> engine) { engine.reset(); }
    virtual bool can_skip_no_coor() { return true; }
    virtual void finish() {}
    // Completes and closes the outputs; throws on failure. Called once by the
    // owner before deletion.
    virtual void close() {}
    // The run failed: releases the outputs without completing them. Called
    // instead of close(), also when setup did not run or failed; never
    // throws. The driver then removes every file the run created.
    virtual void discard() {}

    // The output file named by the algorithm's command-line group. An empty
    // name is an option error: the outputs and their part files ("_0",
    // "_1"...) would land under made-up names in the working folder.
    std::string output_argument(const char* value) const;

    ShardContext* ctx;
    std::string name;
    int32_t modes = 1 << MODE_TRAVERSAL;
};

// Factory registered under an algorithm name; builders live for the process.
class AlgoBuilder {
public:
    // Constructs the algorithm, which parses its group (argv[0] is the name)
    // and opens nothing for writing; failures are exceptions.
    virtual std::unique_ptr<Algo> create(ShardContext* ctx, int argc, char** argv) = 0;

protected:
    ~AlgoBuilder() = default;
};

using AlgoRegistry = std::map<std::string, AlgoBuilder*>;
// The process-wide registry in byte order of the names.
AlgoRegistry& algo_registry();
// A later registration of a name replaces the earlier builder.
void register_algo_builder(const std::string& name, AlgoBuilder* builder);

template <class T>
class TemplateAlgoBuilder final : public AlgoBuilder {
public:
    explicit TemplateAlgoBuilder(const char* name) { register_algo_builder(name, this); }
    std::unique_ptr<Algo> create(ShardContext* ctx, int argc, char** argv) override {
        return std::make_unique<T>(ctx, argc, argv);
    }
};
