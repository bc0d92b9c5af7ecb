#include "readdata/vcf/GQBlock.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "readdata/io/IOHandle.h"

namespace {
// One byte of the stream, or -1 at end of input or on a read error.
int next_char(IOHandle* in) {
    unsigned char c;
    return in->read(&c, 1) == 1 ? int(c) : -1;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

struct ParsedInt {
    int value = 0;
    bool sign = false;
    bool digits = false;
    bool tooLarge = false;

    // A field that must hold a number: digits, and a value that fits.
    bool isNumber() const { return digits && !tooLarge; }
};

// Parses a number starting with the character first; ch gets the character
// that ended it, or READ_INT_TOO_LARGE as soon as the value leaves an int.
ParsedInt parse_int(IOHandle* in, int first, int& ch) {
    ParsedInt parsed;
    int c = first;
    bool negative = false;
    if (c == '+' || c == '-') {
        parsed.sign = true;
        negative = c == '-';
        c = next_char(in);
    }
    const int64_t limit = int64_t(INT_MAX) + (negative ? 1 : 0);
    int64_t value = 0;
    while (is_digit(c)) {
        parsed.digits = true;
        value = value * 10 + (c - '0');
        if (value > limit) {
            parsed.tooLarge = true;
            ch = READ_INT_TOO_LARGE;
            return parsed;
        }
        c = next_char(in);
    }
    ch = c;
    parsed.value = int(negative ? -value : value);
    return parsed;
}

// A run of equal values: (value, count).
using Runs = std::vector<std::pair<int, int>>;

// Reads a run list that ends with a TAB, checking the counts against limit
// before anything is expanded, so a damaged line cannot ask for memory it
// does not describe. total gets the number of values.
bool read_runs(IOHandle* in, Runs& runs, size_t limit, size_t& total) {
    runs.clear();
    total = 0;
    int c = next_char(in);
    while (c != '\t' && c >= 0) {
        const ParsedInt value = parse_int(in, c, c);
        if (!value.isNumber()) return false;
        int count = 1;
        if (c == 'x') {
            const ParsedInt parsed = parse_int(in, next_char(in), c);
            if (!parsed.isNumber()) return false;
            count = parsed.value;
        }
        if (count < 1 || size_t(count) > limit - total) return false;
        runs.emplace_back(value.value, count);
        total += size_t(count);
        if (c != '+') break;
        c = next_char(in);
        if (c == '\t') return false;  // a '+' must be followed by an item
    }
    return c == '\t';
}

template <class T>
void expand_runs(const Runs& runs, std::vector<T>& values) {
    values.clear();
    for (const auto& [value, count] : runs) values.insert(values.end(), size_t(count), T(value));
}

// The bases field: each base followed by its run length minus one when
// longer than one; ends with a TAB.
bool read_base_runs(IOHandle* in, Runs& runs, size_t limit, size_t& total) {
    runs.clear();
    total = 0;
    int c = next_char(in);
    while (c != '\t' && c >= 0) {
        if (c == '\n') return false;
        const int base = c;
        const ParsedInt more = parse_int(in, next_char(in), c);
        if (more.tooLarge || (more.sign && !more.digits) || more.value < 0) return false;
        if (size_t(more.value) + 1 > limit - total) return false;
        runs.emplace_back(base, more.value + 1);
        total += size_t(more.value) + 1;
    }
    return c == '\t';
}

// A number field ended by a TAB.
bool read_tab_field(IOHandle* in, int& value) {
    int c;
    const ParsedInt parsed = parse_int(in, next_char(in), c);
    value = parsed.value;
    return parsed.isNumber() && c == '\t';
}

// The PL list: values joined by ',' ending the line, or the line end alone.
bool read_min_pl(IOHandle* in, std::vector<int>& minPL) {
    minPL.clear();
    int c = next_char(in);
    if (c == '\n') return true;
    for (;;) {
        const ParsedInt parsed = parse_int(in, c, c);
        if (!parsed.isNumber()) return false;
        minPL.push_back(parsed.value);
        if (c != ',') return c == '\n';
        c = next_char(in);
    }
}

void append_int_runs(std::string& text, const std::vector<int>& values) {
    char item[40];
    size_t i = 0;
    while (i < values.size()) {
        size_t run = 1;
        while (i + run < values.size() && values[i + run] == values[i]) ++run;
        const char separator = i + run < values.size() ? '+' : '\t';
        const int length = run == 1 ? snprintf(item, sizeof item, "%d%c", values[i], separator)
                                    : snprintf(item, sizeof item, "%dx%zu%c", values[i], run, separator);
        text.append(item, size_t(length));
        i += run;
    }
    if (values.empty()) text += '\t';
}

void append_base_runs(std::string& text, const std::vector<char>& bases) {
    char count[24];
    size_t i = 0;
    while (i < bases.size()) {
        size_t run = 1;
        while (i + run < bases.size() && bases[i + run] == bases[i]) ++run;
        text += bases[i];
        if (run > 1) text.append(count, size_t(snprintf(count, sizeof count, "%zu", run - 1)));
        i += run;
    }
}
}  // namespace

int readInt(IOHandle* in, int& ch) {
    const ParsedInt parsed = parse_int(in, ch ? ch : next_char(in), ch);
    return parsed.tooLarge ? 0 : parsed.value;
}

void writeIntRuns(IOHandle* out, const std::vector<int>& values) {
    std::string text;
    append_int_runs(text, values);
    out->write(text.data(), text.size());
}

bool readIntRuns(IOHandle* in, std::vector<int>& values) {
    Runs runs;
    size_t total = 0;
    if (!read_runs(in, runs, values.size(), total) || total != values.size()) return false;
    expand_runs(runs, values);
    return true;
}

void GQBlock::clear(uint32_t position) {
    gqLow = -1;
    gqHigh = -1;
    start = position;
    end = position;
    minPL.clear();
    GQ.clear();
    DP.clear();
    bases.clear();
}

bool GQBlock::writeLine(IOHandle* out, const char* contig) const {
    std::string text;
    char head[128];
    const int length = snprintf(head, sizeof head, "#FGQB\t%d\t%d\t%d\t", int(end - start), gqLow, gqHigh);
    text.append(head, size_t(length));
    text += contig;
    text.append(head, size_t(snprintf(head, sizeof head, "\t%u\t", start + 1)));
    append_base_runs(text, bases);
    text += '\t';
    append_int_runs(text, DP);
    append_int_runs(text, GQ);
    for (size_t i = 0; i < minPL.size(); ++i)
        text.append(head, size_t(snprintf(head, sizeof head, i + 1 < minPL.size() ? "%d," : "%d", minPL[i])));
    text += '\n';
    out->write(text.data(), text.size());
    return out->error() == 0;
}

namespace {
// The fields after the tag, read into a fresh block so that a line rejected
// halfway leaves the caller's block as it was.
bool read_block_fields(IOHandle* in, GQBlock& block, char* contigBuf, int bufLen) {
    int length, start;
    if (!read_tab_field(in, length) || !read_tab_field(in, block.gqLow) || !read_tab_field(in, block.gqHigh))
        return false;
    const ssize_t n = in->read_until(contigBuf, size_t(bufLen - 1), '\t');
    if (n <= 0 || contigBuf[n - 1] != '\t' || std::memchr(contigBuf, '\n', size_t(n))) return false;
    contigBuf[n - 1] = '\0';
    if (!read_tab_field(in, start) || start < 1 || length < 0) return false;
    block.start = uint32_t(start - 1);
    block.end = block.start + uint32_t(length);

    Runs baseRuns, depthRuns, qualityRuns;
    size_t total = 0;
    const size_t size = size_t(length);
    if (!read_base_runs(in, baseRuns, size, total) || total != size) return false;
    if (!read_runs(in, depthRuns, size, total) || total != size) return false;
    if (!read_runs(in, qualityRuns, size, total) || total != size) return false;
    if (!read_min_pl(in, block.minPL)) return false;
    expand_runs(baseRuns, block.bases);
    expand_runs(depthRuns, block.DP);
    expand_runs(qualityRuns, block.GQ);
    return true;
}
}  // namespace

bool GQBlock::readLine(IOHandle* in, char* contigBuf, int bufLen) {
    if (bufLen < 2) return false;
    const int64_t at = in->tell();
    char tag[6];
    const ssize_t n = at < 0 ? -1 : in->read_until(tag, sizeof tag, '\t');
    if (n < 0) return false;
    if (n != ssize_t(sizeof tag) || std::memcmp(tag, "#FGQB\t", sizeof tag) != 0) {
        // Not ours: the line stays for whoever reads the stream next.
        // A BGZF seek answers 0, a plain one the offset: only failure is negative.
        if (in->seek(at, SEEK_SET) < 0) return false;
        clear();
        contigBuf[0] = '\0';
        return true;
    }
    GQBlock block;
    if (!read_block_fields(in, block, contigBuf, bufLen)) {
        contigBuf[0] = '\0';
        return false;
    }
    *this = std::move(block);
    return true;
}
