#include "driver/DriverOptions.h"

#include <getopt.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/OptionNumbers.h"
#include "readdata/cram/CramOptions.h"

int32_t progress_enabled = 1;

namespace {
enum LongOnly {
    OPT_INTERVAL = 256,
    OPT_PASSTHRU,
    OPT_SKIP_NO_COOR,
    OPT_SCHEDULER_CAPACITY,
    OPT_SCHEDULER_MEMORY_CAPACITY,
    OPT_SHARD,
    OPT_SHARD_PARAM,
    OPT_DEBUG,
    OPT_PROGRESS,
    OPT_CRAM_READ_OPTIONS,
};

// Also the order of the usage text.
const struct option option_table[] = {
    {"reference", required_argument, nullptr, 'r'},
    {"input", required_argument, nullptr, 'i'},
    {"qual_cal", required_argument, nullptr, 'q'},
    {"thread_count", required_argument, nullptr, 't'},
    {"interval", required_argument, nullptr, OPT_INTERVAL},
    {"passthru", no_argument, nullptr, OPT_PASSTHRU},
    {"skip_no_coor", no_argument, nullptr, OPT_SKIP_NO_COOR},
    {"scheduler_capacity", required_argument, nullptr, OPT_SCHEDULER_CAPACITY},
    {"scheduler_memory_capacity", required_argument, nullptr, OPT_SCHEDULER_MEMORY_CAPACITY},
    {"shard", required_argument, nullptr, OPT_SHARD},
    {"shard_param", required_argument, nullptr, OPT_SHARD_PARAM},
    {"debug", required_argument, nullptr, OPT_DEBUG},
    {"progress", required_argument, nullptr, OPT_PROGRESS},
    {"cram_read_options", required_argument, nullptr, OPT_CRAM_READ_OPTIONS},
    {nullptr, 0, nullptr, 0},
};

const char short_options[] = "r:i:q:t:";

// Base-10 number as strtol reads it: text that is no number gives 0 and
// trailing text is ignored. Returns false when the value overflows.
bool read_number(const char* text, long long& value, const char** rest = nullptr) {
    char* end = nullptr;
    errno = 0;
    value = strtoll(text, &end, 10);
    if (rest) *rest = end;
    return errno != ERANGE;
}

bool invalid(const char* name, const char* value) {
    fprintf(stderr, "Invalid %s %s\n", name, value);
    return false;
}

// A negative capacity would make the scheduler wait for ever, so capacities
// must be non-negative and fit their fields.
bool parse_capacity(const char* value, int32_t& out) {
    long long number;
    if (!read_number(value, number) || number < 0 || number > INT32_MAX)
        return invalid("scheduler_capacity", value);
    out = int32_t(number);
    return true;
}

bool parse_memory_capacity(const char* value, int64_t& out) {
    long long number;
    const char* unit;
    if (!read_number(value, number, &unit) || number < 0)
        return invalid("scheduler_memory_capacity", value);
    int shift = 0;
    switch (*unit) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        case '\0': break;
        default: return invalid("scheduler_memory_capacity", value);
    }
    if (number > (LLONG_MAX >> shift)) return invalid("scheduler_memory_capacity", value);
    out = int64_t(number) << shift;
    return true;
}

// A value naming a readable file is an interval file, anything else a list
// of region strings. Each list's targets join the map; the last list is kept
// for the contig checks of the run. A value that holds no interval is noted
// in empty_values.
bool load_interval_option(const char* value, DriverOptions& out, std::vector<std::string>& empty_values) {
    auto list = std::make_unique<IntervalList>();
    const bool is_file = access(value, R_OK) == 0;
    const bool loaded = is_file ? list->load(value) : list->loadString(value);
    if (!loaded) return false;
    (is_file ? out.interval_files : out.interval_strings).push_back(value);
    const auto& entries = list->entries;
    if (std::all_of(entries.begin(), entries.end(), [](const auto& contig) { return contig.empty(); }))
        empty_values.push_back(value);
    list->addTo(out.intervals);
    out.interval_list = std::move(list);
    return true;
}

// An --interval without any interval leaves the run unrestricted, as if it
// had not been given; an empty BED file usually means a mistake, so say so.
void warn_of_empty_interval_values(const std::vector<std::string>& empty_values, const DriverOptions& out) {
    const bool whole_genome = out.intervals.empty() && out.mode != MODE_NON_TRAVERSAL;
    const char* consequence = whole_genome ? ": the whole genome is traversed" : "";
    for (const std::string& value : empty_values)
        fprintf(stderr, "Warning: --interval %s holds no interval%s\n", value.c_str(), consequence);
}

// The most tasks (threads of every process) the system lets run at once,
// and what sets that.
struct TaskLimit {
    long long count;
    const char* source;
};

long long read_proc_number(const char* path) {
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    long long value = -1;
    if (fscanf(file, "%lld", &value) != 1) value = -1;
    fclose(file);
    return value;
}

TaskLimit task_limit() {
    // The kernel's own bound on process numbers, which every thread takes
    // one of: what holds where /proc cannot be read.
    TaskLimit limit{4194304, "the kernel's largest process number"};
    auto lower = [&limit](long long count, const char* source) {
        if (count > 0 && count < limit.count) limit = {count, source};
    };
    lower(read_proc_number("/proc/sys/kernel/threads-max"), "kernel.threads-max");
    lower(read_proc_number("/proc/sys/kernel/pid_max"), "kernel.pid_max");
    // The kernel does not hold the superuser to RLIMIT_NPROC.
    struct rlimit processes;
    if (geteuid() != 0 && getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY)
        lower(static_cast<long long>(processes.rlim_cur), "RLIMIT_NPROC");
    return limit;
}

// A traversal builds a Walker for every thread before it starts any: a count
// that the system could never run would only exhaust memory on the way (two
// billion Walkers), so it is refused before anything is built. A count
// within the bound can still fail to start (other processes hold tasks too,
// or their stacks do not fit): the traversal reports that when it happens.
bool thread_count_can_run(int32_t thread_count) {
    const TaskLimit limit = task_limit();
    // Beside the Walkers: the Merger and the main thread.
    if (int64_t(thread_count) + 2 <= limit.count) return true;
    fprintf(stderr, "Cannot start %d threads: the system runs at most %lld (%s)\n", thread_count, limit.count,
            limit.source);
    return false;
}

// One number of --shard_param, the text up to the slash or after it; an
// empty text keeps the number as it is. A zero length or step would make the
// piece loop endless, and a number past 32 bits once wrapped to a small one
// (4294967297 was a piece of one base).
bool read_shard_number(const std::string& text, uint32_t& number) {
    if (text.empty()) return true;
    int64_t value = 0;
    if (!read_whole_int64(text.c_str(), value) || value < 1 || value > int64_t(UINT32_MAX)) return false;
    number = uint32_t(value);
    return true;
}

// "length/step": the piece length, then the step; a missing number keeps
// its value.
bool parse_shard_param(const char* value, uint32_t& piece_length, uint32_t& step) {
    const std::string text = value;
    const size_t slash = text.find('/');
    uint32_t length = piece_length, advance = step;
    if (!read_shard_number(text.substr(0, slash), length) ||
        (slash != std::string::npos && !read_shard_number(text.substr(slash + 1), advance)))
        return invalid("shard_param", value);
    piece_length = length;
    step = advance;
    return true;
}
}  // namespace

int hardware_thread_count() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);  // 0 means unknown: never run without a Walker
}

bool is_driver_option(const std::string& given) {
    if (given.size() == 2 && given[0] == '-' && given[1] != '-' && given[1] != ':')
        return strchr(short_options, given[1]) != nullptr;
    if (given.size() <= 2 || given.compare(0, 2, "--") != 0) return false;
    const std::string name = given.substr(2, given.find('=') - 2);
    // As getopt_long takes it: the whole name, or the start of one name alone.
    int starts = 0;
    for (const struct option* o = option_table; o->name; ++o) {
        if (name == o->name) return true;
        if (strncmp(o->name, name.c_str(), name.size()) == 0) ++starts;
    }
    return starts == 1;
}

void print_usage(const char* program) {
    fprintf(stderr, "Usage: %s options --algo $algo algo_options\n", program);
    fputs("\nOptions:\n", stderr);
    for (const struct option* o = option_table; o->name; ++o) {
        if (o->val < 256)
            fprintf(stderr, "  -%c, --%s\n", o->val, o->name);
        else
            fprintf(stderr, "      --%s\n", o->name);
    }
    print_algo_names();
}

void print_algo_names() {
    fputs("\nAvailable algos:\n", stderr);
    for (const auto& entry : algo_registry()) fprintf(stderr, "  %s\n", entry.first.c_str());
}

bool parse_driver_options(DriverOptions& out, int argc, char** argv) {
    out.thread_count = hardware_thread_count();
    out.command_line = argv[0];
    for (int i = 1; i < argc; ++i) {
        out.command_line += ' ';
        out.command_line += argv[i];
    }

    std::vector<std::string> empty_interval_values;
    optind = 0;  // a full reset of glibc's getopt
    for (;;) {
        int c = getopt_long(argc, argv, short_options, option_table, nullptr);
        if (c == -1) break;
        long long number;
        switch (c) {
            case 'r': out.reference = optarg; break;
            case 'i': out.inputs.push_back(optarg); break;
            case 'q': out.qual_cal.push_back(optarg); break;
            case 't':
                if (!read_number(optarg, number) || number <= 0 || number > INT32_MAX) {
                    fprintf(stderr, "Invalid thread count %s\n", optarg);
                    return false;
                }
                out.thread_count = int32_t(number);
                break;
            case OPT_INTERVAL:
                if (!load_interval_option(optarg, out, empty_interval_values)) return false;
                break;
            case OPT_PASSTHRU: out.passthru = true; break;
            case OPT_SKIP_NO_COOR: out.skip_no_coor = 1; break;
            case OPT_SCHEDULER_CAPACITY:
                if (!parse_capacity(optarg, out.scheduler_capacity)) return false;
                break;
            case OPT_SCHEDULER_MEMORY_CAPACITY:
                if (!parse_memory_capacity(optarg, out.scheduler_memory_capacity)) return false;
                break;
            case OPT_SHARD:
                out.shard_given = true;
                out.shard_values.push_back(optarg);
                if (!parse_interval_string(optarg, out.shards)) return false;
                break;
            case OPT_SHARD_PARAM:
                if (!parse_shard_param(optarg, out.piece_length, out.step)) return false;
                break;
            case OPT_DEBUG:
                read_number(optarg, number);
                out.debug = int32_t(number);
                break;
            case OPT_PROGRESS:
                read_number(optarg, number);
                progress_enabled = int32_t(number);
                break;
            case OPT_CRAM_READ_OPTIONS:
                if (!parse_cram_options(optarg, out.cram_read_options)) {
                    print_cram_options();
                    return false;
                }
                break;
            default:
                fputs("Unknown option\n", stderr);
                print_usage(argv[0]);
                return false;
        }
    }
    // An argument that is no option (a second input without its -i, say)
    // would otherwise be passed over, and the run made without it.
    if (optind < argc) {
        fprintf(stderr, "%s: unexpected argument '%s'\n", argv[0], argv[optind]);
        fputs("Unknown option\n", stderr);
        print_usage(argv[0]);
        return false;
    }

    if (out.passthru || (out.inputs.empty() && out.reference.empty()))
        out.mode = MODE_NON_TRAVERSAL;
    else
        out.mode = out.shard_given ? MODE_SHARDED : MODE_TRAVERSAL;
    if (out.mode == MODE_NON_TRAVERSAL && out.shard_given) {
        fputs("Non-sharded mode with --shard options\n", stderr);
        return false;
    }
    // Only a traversal starts threads.
    if (out.mode != MODE_NON_TRAVERSAL && !thread_count_can_run(out.thread_count)) return false;
    warn_of_empty_interval_values(empty_interval_values, out);
    return true;
}
