// The plain fuzz driver that CTest runs: for every target and fixture, a
// fixed number of seeded damaged copies, each run through the target; first
// the regression inputs of tests/data/fuzz/<target>/ as they are. A crash,
// a hang or a sanitizer report names the case and how to replay it.
//
//   korvinta_fuzz [--iterations N] [--seed S] [--target NAME] [--fixture NAME]
//                 [--first I] [--save FILE] [--input FILE] [--timeout SECONDS]
//                 [--shard K/N] [--verbose] [--list]
//
// --shard K/N runs only the damaged cases whose iteration leaves K modulo N
// (and the regression inputs in shard 0): N runs with K = 0 .. N-1 make
// exactly the cases of one run, which CTest runs side by side.
//
// --first with --iterations 1 and --save FILE writes one case's damaged bytes
// and prints its damage instead of running it; --input runs a target over a
// file as it is. --verbose keeps the readers' messages and prints each
// case's damage before it runs.
//
// Long runs belong in a sanitizer build (-DKORVINTA_SANITIZE=ON, as CI's
// ./build-sanitize, with UBSAN_OPTIONS=halt_on_error=1), with other seeds
// than CI's. A GCC build keeps UBSan in a runtime of its own
// that does not tell us when it stops the program: the last case --verbose
// printed is then the one.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/CRAMHandle.h"
#include "support/TestSupport.h"

extern "C" {
// Present only in a build with a sanitizer runtime.
void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

// The codec allocates and frees buffers of a megabyte and more for every
// container it writes (a compressor's tables, a slice's arrays), and
// AddressSanitizer maps each anew. Zeroing the shadow of such a buffer by
// mapping fresh pages over it, as it does past 64 KB, made the next
// buffer fault them in again: a third of a shard's page faults. Cleared in
// place the pages stay. The checks are the same; ASAN_OPTIONS still sets
// any option, this one too.
const char* __asan_default_options() __attribute__((used));
const char* __asan_default_options() { return "clear_shadow_mmap_threshold=1073741824"; }
}

namespace {
// About 10 to 20 seconds for the whole run in a RelWithDebInfo build.
constexpr long DEFAULT_ITERATIONS = 800;

struct Options {
    long iterations = DEFAULT_ITERATIONS;
    uint64_t seed = 1;
    long first = 0;
    std::string target;
    std::string fixture;
    std::string save;
    std::string input;
    unsigned timeout = 20;
    long shard = 0;
    long shards = 1;
    bool verbose = false;
    bool list = false;
};

[[noreturn]] void usage(const std::string& problem) {
    // Descriptor 2: stdio's stderr may already be silenced.
    const std::string line = "korvinta_fuzz: " + problem + "\n";
    const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    exit(2);
}

void parse_shard(const std::string& text, Options& options) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) usage("--shard wants K/N");
    options.shard = std::stol(text.substr(0, slash));
    options.shards = std::stol(text.substr(slash + 1));
    if (options.shards < 1 || options.shard < 0 || options.shard >= options.shards) usage("--shard wants K/N with K < N");
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage("missing value of " + name);
            return argv[++i];
        };
        if (name == "--iterations") options.iterations = std::stol(value());
        else if (name == "--seed") options.seed = std::stoull(value());
        else if (name == "--first") options.first = std::stol(value());
        else if (name == "--target") options.target = value();
        else if (name == "--fixture") options.fixture = value();
        else if (name == "--save") options.save = value();
        else if (name == "--input") options.input = value();
        else if (name == "--timeout") options.timeout = unsigned(std::stoul(value()));
        else if (name == "--shard") parse_shard(value(), options);
        else if (name == "--verbose") options.verbose = true;
        else if (name == "--list") options.list = true;
        else usage("unknown option " + name);
    }
    return options;
}

// ------------------------------------------------ reporting a dying case

// The readers explain every refusal on standard error; thousands of cases
// would bury a finding. Their messages go through stdio's stderr, which is
// pointed at /dev/null; ours, and the sanitizers' reports, are written to
// descriptor 2 directly and stay.
char dying_case[512] = "no case running";

// Straight to descriptor 2: safe in a signal handler, and past the
// silenced stdio stream.
void write_text(const char* text) {
    const ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

void say(const std::string& text) { write_text((text + "\n").c_str()); }

void print_dying_case() {
    write_text("korvinta_fuzz: died in ");
    write_text(dying_case);
    write_text("\n");
}

void on_fatal_signal(int signal_number) {
    if (signal_number == SIGALRM) write_text("korvinta_fuzz: the case did not finish in time (a hang)\n");
    print_dying_case();
    const int raised = signal_number == SIGALRM ? SIGABRT : signal_number;
    signal(raised, SIG_DFL);
    raise(raised);
}

void install_reporting(bool verbose) {
    if (!verbose) {
        FILE* quiet = fopen("/dev/null", "w");
        if (!quiet) usage("cannot open /dev/null");
        stderr = quiet;
    }
    if (__sanitizer_set_death_callback) {
        // The sanitizers catch the faults and report them themselves.
        __sanitizer_set_death_callback(print_dying_case);
    } else {
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) signal(s, on_fatal_signal);
    }
    signal(SIGABRT, on_fatal_signal);
    signal(SIGALRM, on_fatal_signal);
}

// ------------------------------------------------ running cases

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) usage("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every case writes its input, and often copies of fixtures, over the
// files of the case before. On a disk file system each truncation waits
// for the journal: a shard spent more time waiting than working, and a
// fifth of its CPU in the kernel. The same files in memory behave the same
// for the readers, so the scratch folder goes there unless TMPDIR says
// otherwise.
void keep_scratch_in_memory() {
    const char* memory = "/dev/shm";
    std::error_code ignored;
    if (!getenv("TMPDIR") && std::filesystem::is_directory(memory, ignored) && access(memory, W_OK | X_OK) == 0)
        setenv("TMPDIR", memory, 0);
}

struct Tally {
    long cases = 0;
    long findings = 0;
};

void run_one(const FuzzTarget& target, ByteView input, FuzzContext& context, const std::string& name,
             const Options& options, Tally& tally) {
    snprintf(dying_case, sizeof dying_case, "%s", name.c_str());
    alarm(options.timeout);
    const std::string finding = run_fuzz_case(target, input, context);
    alarm(0);
    ++tally.cases;
    if (finding.empty()) return;
    ++tally.findings;
    say("FINDING in " + name + ": " + finding);
}

std::string replay_line(const FuzzTarget& target, const std::string& fixture, const Options& options, long i) {
    return std::string("target ") + target.name + ", fixture " + fixture + ", seed " + std::to_string(options.seed) +
           ", iteration " + std::to_string(i) + " (replay: korvinta_fuzz --target " + target.name + " --fixture " +
           fixture + " --seed " + std::to_string(options.seed) + " --first " + std::to_string(i) +
           " --iterations 1 --save case.bin)";
}

// The fixture a regression input was made from: the longest corpus name
// that starts its file name, else the target's first fixture.
std::string fixture_of(const FuzzTarget& target, const std::string& file_name) {
    std::string best = target.corpus.front();
    size_t best_length = 0;
    for (const std::string& fixture : target.corpus)
        if (file_name.rfind(fixture, 0) == 0 && fixture.size() > best_length) best = fixture, best_length = fixture.size();
    return best;
}

void run_regressions(const FuzzTarget& target, FuzzContext& context, const Options& options, Tally& tally) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KORVINTA_FUZZ_REGRESSIONS) / target.name;
    if (!fs::is_directory(dir)) return;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        context.fixture = fixture_of(target, file.filename().string());
        const Bytes input = read_bytes(file.string());
        run_one(target, input, context, std::string("regression input ") + file.string(), options, tally);
    }
}

void run_damaged(const FuzzTarget& target, const std::string& fixture, FuzzContext& context, const Options& options,
                 Tally& tally) {
    const Bytes original = read_bytes(test_data(fixture));
    context.fixture = fixture;
    for (long i = options.first; i < options.first + options.iterations; ++i) {
        if (i % options.shards != options.shard) continue;
        Rng rng(case_seed(options.seed, target.name, fixture, uint64_t(i)));
        std::vector<std::string> steps;
        const Bytes input = damage_for(target, original, rng, options.verbose || !options.save.empty() ? &steps : nullptr);
        if (!options.save.empty()) {
            std::ofstream(options.save, std::ios::binary)
                .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
            say("saved iteration " + std::to_string(i) + " to " + options.save + "; run it alone with: korvinta_fuzz --target " +
                target.name + " --fixture " + fixture + " --input " + options.save);
            for (const std::string& step : steps) say("  damage: " + step);
            return;
        }
        for (const std::string& step : steps) say("case " + std::to_string(i) + ": " + step);
        run_one(target, input, context, replay_line(target, fixture, options, i), options, tally);
    }
}
}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    if (options.list) {
        for (const FuzzTarget& target : fuzz_targets()) {
            std::string line = target.name;
            for (const std::string& fixture : target.corpus) line += " " + fixture;
            printf("%s\n", line.c_str());
        }
        return 0;
    }
    if (!options.target.empty() && !find_fuzz_target(options.target)) usage("no such target");
    if (!options.input.empty() && options.target.empty()) usage("--input needs --target");
    if (!options.save.empty() && (options.target.empty() || options.fixture.empty()))
        usage("--save needs --target and --fixture");
    register_cram_format();
    register_bam_format();
    install_reporting(options.verbose);

    keep_scratch_in_memory();
    TempDir scratch;
    Tally total;
    for (const FuzzTarget& target : fuzz_targets()) {
        if (!options.target.empty() && options.target != target.name) continue;
        FuzzContext context(scratch.path(), KORVINTA_TEST_DATA);
        Tally tally;
        const auto start = std::chrono::steady_clock::now();
        if (!options.input.empty()) {
            const std::string file_name = std::filesystem::path(options.input).filename().string();
            context.fixture = options.fixture.empty() ? fixture_of(target, file_name) : options.fixture;
            run_one(target, read_bytes(options.input), context, "input " + options.input, options, tally);
        } else {
            if (options.save.empty() && options.shard == 0) run_regressions(target, context, options, tally);
            for (const std::string& fixture : target.corpus)
                if (options.fixture.empty() || options.fixture == fixture)
                    run_damaged(target, fixture, context, options, tally);
        }
        if (!options.save.empty()) return 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        printf("%-5s %6ld cases, %7ld steps accepted, %7ld refused, %ld findings, %.1f s\n", target.name, tally.cases,
               context.accepted, context.refused, tally.findings, seconds);
        fflush(stdout);
        total.cases += tally.cases;
        total.findings += tally.findings;
    }
    printf("%ld cases, %ld findings\n", total.cases, total.findings);
    return total.findings == 0 ? 0 : 1;
}
