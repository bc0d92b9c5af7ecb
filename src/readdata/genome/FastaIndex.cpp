/*
 * Turns the text of a ".fai" file into an index held two ways: names in file order and entries
 * keyed by name. load_fasta_index takes one line at a time, parse_entry cuts it at the first tab,
 * and scan_number reads the four numbers behind it. The first malformed or repeated row ends the
 * load with -1 and leaves the rows before it in the index.
 */
#include "readdata/genome/FastaIndex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {
// Whole lines of any length through getline.
struct LineBuffer {
    char* data = nullptr;
    size_t capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { free(data); }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_graphic(char c) { return c > ' ' && c < 0x7f; }

// One unsigned decimal after white space, ending at white space or the end of
// the text; false when it is missing, is no number or exceeds max.
bool scan_number(std::string_view& text, uint64_t max, uint64_t& value) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    size_t digits = 0;
    value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        const uint64_t digit = uint64_t(text[digits] - '0');
        // Tested before multiplying, so the value cannot wrap even for a max of UINT64_MAX. With
        // max 4294967295, the value 429496729 still takes a digit 5 but not a 6.
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
        ++digits;
    }
    if (digits == 0 || (digits < text.size() && !is_space(text[digits]))) return false;
    text.remove_prefix(digits);
    return true;
}

bool parse_entry(std::string_view line, std::string& name, FastaIndexEntry& entry) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    size_t name_end = 0;
    while (name_end < tab && is_graphic(line[name_end])) ++name_end;
    // The name stops at the first blank or non-printing byte before the tab, so "chr1 x" is stored
    // as "chr1".
    name.assign(line.substr(0, name_end));

    std::string_view rest = line.substr(tab + 1);
    uint64_t length, offset, line_bases, line_bytes;
    // Text after the fourth number is not looked at, so rows with further columns pass.
    if (!scan_number(rest, UINT32_MAX, length) || !scan_number(rest, UINT64_MAX, offset) ||
        !scan_number(rest, UINT32_MAX, line_bases) || !scan_number(rest, UINT32_MAX, line_bytes))
        return false;
    // The fetch arithmetic divides by the bases per line and steps by the
    // bytes per line; an empty contig is never fetched from.
    if (length > 0 && (line_bases == 0 || line_bytes < line_bases)) return false;
    entry.length = uint32_t(length);
    entry.offset = offset;
    entry.lineBases = uint32_t(line_bases);
    entry.lineBytes = uint32_t(line_bytes);
    return true;
}
}  // namespace

int load_fasta_index(FastaIndex& index, const char* path) {
    FILE* file = fopen(path, "r");
    if (!file) {
        fprintf(stderr, "Failed to open FASTA index file %s: %s\n", path, strerror(errno));
        return -1;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
    LineBuffer line;
    std::string name;
    int line_number = 0;
    for (;;) {
        // Cleared so that a zero after a failed read means no cause was given, and EIO is reported
        // instead.
        errno = 0;
        const ssize_t n = getline(&line.data, &line.capacity, file);
        if (n < 0) break;
        ++line_number;
        FastaIndexEntry entry;
        if (!parse_entry(std::string_view(line.data, size_t(n)), name, entry)) {
            fprintf(stderr, "Malformed FASTA index entry at line %d\n", line_number);
            return -1;
        }
        if (index.entries.count(name)) {
            fprintf(stderr, "Duplicate FASTA index entry at line %d\n", line_number);
            return -1;
        }
        // Taken before the name is appended, so names[entry.number] is the entry's own name.
        entry.number = uint32_t(index.names.size());
        index.entries.emplace(name, entry);
        index.names.push_back(name);
    }
    if (ferror(file)) {
        fprintf(stderr, "Failed to read FASTA index file %s: %s\n", path,
                strerror(errno ? errno : EIO));
        return -1;
    }
    return 0;
}
