/*
 * Turns per-library read counters into the duplication metrics text, and reads the counters back
 * from partial files. A sharded run writes its raw counters under library header lines. Loading
 * such files adds their values up by library index, and any other mode writes the finished table.
 * The table's library size comes from solving an equation numerically by bracketing and bisection,
 * and the same size feeds the histogram printed for a lone library. The counter names are the
 * words of the partial format, so writer and loader share one table.
 */
#include "algo/preprocess/dedup/DuplicationMetrics.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/Algo.h"
#include "base/CheckedFile.h"

// Indexed by the Counter enum, so the order here must follow the enum's. The words are also what
// partial files hold: after a rename, files written earlier no longer load.
const char* const LibraryCounters::names[COUNT] = {
    "chimeric_paired", "duped",    "duped_chimeric_paired", "duped_paired", "duped_unpaired",
    "in_score_map",    "not_in_score_map", "optical_dup",   "paired",       "reads",
    "secondary_supplementary", "unmapped", "unpaired",
};

// The name need not end in a null. Lengths are compared first, so "duped" does not match
// "duped_paired". COUNT means unknown.
LibraryCounters::Counter LibraryCounters::find(const char* name, size_t length) {
    for (int c = 0; c < COUNT; ++c)
        if (strlen(names[c]) == length && memcmp(names[c], name, length) == 0) return Counter(c);
    return COUNT;
}

LibraryCounters& LibraryCounters::operator+=(const LibraryCounters& other) {
    for (int c = 0; c < COUNT; ++c) values[size_t(c)] += other.values[size_t(c)];
    // A counter recorded on either side stays recorded in the sum, even when its value is 0.
    present |= other.present;
    return *this;
}

namespace {
// The share of unique pairs seen, r, against the library size as a
// multiple x of the pairs: r / x - 1 + e^(-1/x) is 0 at the size.
double library_size_equation(double x, double ratio) { return ratio / x - 1 + std::exp(-1 / x); }

// Halves [lower, upper] around the root, f(lower) > 0 > f(upper), until
// the bracket is 1e-10 wide or no double lies between its ends.
void bisect(double ratio, double& lower, double& upper) {
    const double f_lower = library_size_equation(lower, ratio);
    if (f_lower == 0) {
        upper = lower;
        return;
    }
    if (library_size_equation(upper, ratio) == 0) {
        lower = upper;
        return;
    }
    // The lower end only moves to points with the sign of f_lower, so that sign stays valid
    // without recomputing. For large brackets neighbouring doubles lie more than 1e-10 apart; the
    // middle then rounds onto an end, and the break is what stops the loop.
    while (std::fabs(upper - lower) > 1e-10) {
        const double middle = (lower + upper) / 2;
        if (middle == lower || middle == upper) break;
        const double f_middle = library_size_equation(middle, ratio);
        if (std::signbit(f_middle) == std::signbit(f_lower))
            lower = middle;
        else
            upper = middle;
    }
}
}  // namespace

// With 1000 pairs, 200 duplicates and none optical, the ratio is 0.8, the root is about 2.154 and
// the size about 2154.
int64_t estimateLibrarySize(int64_t read_pairs, int64_t duplicate_pairs, int64_t optical_duplicates) {
    // In 64 bits: 32 would wrap above 2^31 pairs.
    const int64_t pairs = read_pairs - optical_duplicates;
    const int64_t unique = read_pairs - duplicate_pairs;
    // Without duplicates beyond the optical ones there is nothing to estimate from: 1000 pairs
    // with 50 duplicates, all optical, give 950 against 950 and return 0. Passing the test also
    // keeps the ratio below 1, which the upper bracket needs to turn negative.
    if (!(pairs > unique && pairs > 0)) return 0;
    const double ratio = double(unique) / double(pairs);
    // Bounds are multiples of the pairs. At a ratio of 0.5 the equation is about -0.13 at 1, so
    // the lower bound drops to 0.1, where it is about 4.
    double lower = 1;
    while (library_size_equation(lower, ratio) <= 0) lower *= 0.1;
    double upper = 1000000;
    while (library_size_equation(upper, ratio) >= 0) {
        upper *= 10;
        // Too few duplicates for doubles to see: no finite size fits.
        if (!std::isfinite(upper)) return 0;
    }
    bisect(ratio, lower, upper);
    return int64_t(std::nearbyint((lower + upper) * 0.5 * double(pairs)));
}

namespace {
void write_partial(FILE* out, const std::vector<LibraryCounters>& counters, const std::vector<std::string>& names) {
    // Header lines come first because the loader checks each index against the libraries it has
    // already read.
    for (const std::string& name : names) fprintf(out, "#LIBRARY %s\n", name.c_str());
    for (size_t i = 0; i < counters.size(); ++i)
        for (int c = 0; c < LibraryCounters::COUNT; ++c)
            if (counters[i].has(LibraryCounters::Counter(c)))
                fprintf(out, "%d %s %" PRIu64 "\n", int(i), LibraryCounters::names[c], counters[i].values[size_t(c)]);
}

// Each row gives the unique pairs expected at i times the sequencing, relative to those seen now.
// With 1000 pairs, 800 unique and a size of 2154, row 1 is about 1.0 and row 2 about 1.63. The
// size must not be 0.
void write_histogram(FILE* out, int64_t pairs, int64_t unique, int64_t size) {
    fputs("\n#HISTOGRAM\nBIN\tVALUE\n", out);
    for (int i = 1; i <= 100; ++i) {
        const double x = (-double(i) * double(pairs)) / double(size);
        fprintf(out, "%.1f\t%f\n", double(i), ((1 - std::exp(x)) * double(size)) / double(unique));
    }
}

void write_table(FILE* out, const std::vector<LibraryCounters>& counters, const std::vector<std::string>& names) {
    using C = LibraryCounters;
    fputs("LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tUNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\t"
          "READ_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n",
          out);
    for (size_t i = 0; i < counters.size(); ++i) {
        const LibraryCounters& c = counters[i];
        // Both reads of a pair are counted, so paired counts are halved; the optical count is used
        // as pairs already.
        const int64_t pairs = int64_t(c.get(C::PAIRED) / 2);
        const int64_t duplicates = int64_t(c.get(C::DUPED_PAIRED) / 2);
        const int64_t optical = int64_t(c.get(C::OPTICAL_DUP));
        // Only unmapped, secondary or supplementary reads: nothing was
        // examined, and nothing is duplicated.
        const double examined = double(c.get(C::PAIRED)) + double(c.get(C::UNPAIRED));
        // A fraction of reads, not a percentage: 400 duplicates in 2000 examined reads print as
        // 0.200000.
        const double percent = examined > 0 ? double(c.get(C::DUPED)) / examined : 0.0;
        const int64_t size = estimateLibrarySize(pairs, duplicates, optical);
        const char* name = i < names.size() ? names[i].c_str() : "";
        fprintf(out, "%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%f\t%" PRId64 "\n",
                name, int64_t(c.get(C::UNPAIRED)), pairs, int64_t(c.get(C::UNMAPPED)),
                int64_t(c.get(C::DUPED_UNPAIRED)), duplicates, optical, percent, size);
        // Written inside the row loop, so with several libraries it would split the table.
        if (size != 0 && counters.size() == 1) write_histogram(out, pairs, pairs - duplicates, size);
    }
}
}  // namespace

void writeDuplicationMetrics(const std::vector<LibraryCounters>& counters, const std::vector<std::string>& names,
                             const std::string& path, int mode) {
    CheckedFile file("Dedup");
    if (!file.open(path, "w")) {
        const std::string reason = std::string(strerror(errno)).substr(0, 255);
        throw std::runtime_error("Failed to open file " + path + " for write, " + reason);
    }
    if (mode == MODE_SHARDED)
        write_partial(file.get(), counters, names);
    else
        write_table(file.get(), counters, names);
    file.close();
}

namespace {
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
// The line buffer getline grows as long lines need.
struct LineBuffer {
    // Null and 0 make getline allocate the buffer itself; copying is deleted because two owners
    // would free it twice.
    char* text = nullptr;
    size_t room = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { free(text); }
};

// "index name value": the index and value in decimal, the name one word;
// false for anything else.
bool parse_counter_line(const char* line, long& index, LibraryCounters::Counter& counter, uint64_t& value) {
    char* end = nullptr;
    // strtol and strtoull set errno on overflow but do not clear it on success, so an old value
    // would reject a good line.
    errno = 0;
    index = strtol(line, &end, 10);
    if (end == line || errno || (*end != ' ' && *end != '\t')) return false;
    const char* name = end + strspn(end, " \t");
    const size_t length = strcspn(name, " \t\r\n");
    counter = LibraryCounters::find(name, length);
    if (counter == LibraryCounters::COUNT) return false;
    const char* number = name + length;
    if (*number != ' ' && *number != '\t') return false;
    number += strspn(number, " \t");
    // strtoull accepts a minus sign and wraps, turning -1 into the largest value.
    if (*number == '-') return false;
    value = strtoull(number, &end, 10);
    if (end == number || errno) return false;
    return end[strspn(end, " \t\r\n")] == '\0';
}
}  // namespace

// Call once per partial file with the same vectors: values accumulate, and the first file with
// libraries supplies the names. When it throws partway, lines already added remain in the
// counters.
void loadPartialMetricsFile(const std::string& path, std::vector<LibraryCounters>& counters,
                            std::vector<std::string>& names) {
    std::unique_ptr<FILE, FileCloser> in(fopen(path.c_str(), "r"));
    if (!in) throw std::invalid_argument(cannot_open_message("Dedup", path));
    const auto unreadable = [&path] { return std::invalid_argument("Dedup: cannot read file " + path); };
    std::vector<std::string> file_names;
    LineBuffer line;
    for (ssize_t length; (length = getline(&line.text, &line.room, in.get())) >= 0;) {
        char* raw = line.text;
        if (length > 0 && raw[length - 1] == '\n') raw[--length] = '\0';
        if (strncmp(raw, "#LIBRARY", 8) == 0) {
            // The whole rest of the line after its one blank: names may hold blanks.
            file_names.emplace_back(length > 8 ? raw + 9 : "");
            continue;
        }
        if (raw[0] == '#') continue;
        long index = 0;
        LibraryCounters::Counter counter = LibraryCounters::COUNT;
        uint64_t value = 0;
        if (!parse_counter_line(raw, index, counter, value)) throw unreadable();
        // Every index must name a library of this file and of the names kept.
        if (index < 0 || size_t(index) >= file_names.size() || (!names.empty() && size_t(index) >= names.size()))
            throw unreadable();
        if (counters.size() <= size_t(index)) counters.resize(size_t(index) + 1);
        counters[size_t(index)].add(counter, value);
    }
    // getline returns -1 both at the end and on a read error; only ferror tells them apart.
    if (ferror(in.get())) throw unreadable();
    if (names.empty()) names = file_names;
    // Libraries without a counter line still get an entry, and so a row in the table.
    if (counters.size() < names.size()) counters.resize(names.size());
}
