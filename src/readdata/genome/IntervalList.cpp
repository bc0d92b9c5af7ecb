/*
 * Loads genomic intervals from a file or a comma-separated string into one list of entries per
 * contig number, as 0-based half-open ranges. For a file, load makes two passes: the first picks
 * one of three formats, and after a rewind the loader for that format fills the entries, which are
 * then sorted and merged. A contig's number is its place in contigNames_ and entries, and
 * contigIndex finds it by name. The "@SQ" lines of a Picard list hand out the numbers in header
 * order, and checkContigs relies on that order when it compares the header with other contigs.
 */
#include "readdata/genome/IntervalList.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "readdata/genome/Interval.h"

// Whole lines of any length: a line cut at a fixed buffer size would lose
// columns or names without a word.
class IntervalList::LineReader {
public:
    // The stream is borrowed: the destructor frees only the buffer that getline allocated, and
    // load closes the file.
    explicit LineReader(FILE* file) : file_(file) {}
    ~LineReader() { free(buffer_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line end; false at the end of the file or
    // on a read error (see failed()).
    bool next(std::string_view& line) {
        // getline gives -1 both at the end of the file and on an error, so a stale errno must not
        // be left to pass for the cause.
        errno = 0;
        ssize_t n = getline(&buffer_, &capacity_, file_);
        if (n < 0) {
            if (ferror(file_)) error_ = errno ? errno : EIO;
            return false;
        }
        ++number_;
        // getline keeps the newline, but the last line of a file may have none.
        if (n > 0 && buffer_[n - 1] == '\n') --n;
        // The view points into the reader's own buffer, so the line, and the columns cut from it,
        // hold only until the next call.
        line = std::string_view(buffer_, size_t(n));
        return true;
    }

    void restart() {
        // rewind also clears the stream's end-of-file mark, which the first pass sets when it runs
        // through the whole file.
        rewind(file_);
        number_ = 0;
        error_ = 0;
    }

    // Lines read so far; lines are numbered from 1.
    int number() const { return number_; }
    bool failed() const { return error_ != 0; }
    const char* error_text() const { return strerror(error_); }

private:
    FILE* file_;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    int number_ = 0;
    int error_ = 0;
};

namespace {
bool is_interval_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The line without leading and trailing white space, cut at every tab.
void split_columns(std::string_view line, std::vector<std::string_view>& columns) {
    columns.clear();
    while (!line.empty() && is_interval_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_interval_space(line.back())) line.remove_suffix(1);
    for (;;) {
        size_t tab = line.find('\t');
        // Without a further tab, substr takes the whole rest, so even an empty line gives one
        // column. Two tabs in a row give an empty column, but trailing ones fell to the trim:
        // "chr1\t5\t9\t\t" has three columns.
        columns.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
}

bool starts_with(std::string_view line, char c) { return !line.empty() && line.front() == c; }

bool starts_with_word(std::string_view line, std::string_view word) {
    // The size test comes first because the view has no terminator that would stop the comparison
    // at its end.
    return line.size() >= word.size() && strncasecmp(line.data(), word.data(), word.size()) == 0;
}

// The "browser" and "track" lines of the UCSC genome browser, which bedtools
// passes over in any case and anywhere in a BED file, as it does empty lines.
bool is_bed_track_line(std::string_view line) {
    return starts_with_word(line, "browser") || starts_with_word(line, "track");
}

// Clamps a count for the %d of a message, where a larger one would not fit.
int as_int(size_t n) { return n > size_t(INT32_MAX) ? INT32_MAX : int(n); }

// Positions and lengths must be plain decimal numbers that fit 32 bits: a
// column that is no number, negative or too large would otherwise become a
// silently wrong region.
bool read_field(std::string_view field, const char* what, int line, const std::string& path,
                uint32_t& out) {
    uint64_t value = 0;
    bool ok = !field.empty();
    for (char c : field) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + uint64_t(c - '0');
        // Checked after each digit, so the sum stays below 42949672960 and cannot wrap in 64 bits:
        // 4294967295 passes and 4294967296 fails.
        if (value > UINT32_MAX) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        // The field is a view into the line, so the precision has to bound what is printed.
        fprintf(stderr, "Invalid %s %.*s at line %d of file %s\n", what, int(field.size()),
                field.data(), line, path.c_str());
        return false;
    }
    out = uint32_t(value);
    return true;
}

// Equal bounds pass, so an empty interval is accepted. The numbers compared are 0-based, while the
// message shows the columns as the file has them.
bool check_order(uint64_t begin, uint64_t end, std::string_view start_text,
                 std::string_view end_text, int line, const std::string& path) {
    if (begin <= end) return true;
    fprintf(stderr, "Interval start %.*s is after end %.*s at line %d of file %s\n",
            int(start_text.size()), start_text.data(), int(end_text.size()), end_text.data(),
            line, path.c_str());
    return false;
}

// The "SN" and "LN" values of an "@SQ" line; a later field replaces an earlier one.
struct SequenceFields {
    std::string_view name, length;
    bool have_name = false, have_length = false;
};

SequenceFields sequence_fields(const std::vector<std::string_view>& columns) {
    SequenceFields fields;
    // Column 0 is the "@SQ" tag itself.
    for (size_t i = 1; i < columns.size(); ++i) {
        const std::string_view field = columns[i];
        const size_t colon = field.find(':');
        const std::string_view tag = field.substr(0, colon);
        // Only the first colon separates, so "SN:HLA:1" gives the name "HLA:1". A field without a
        // colon is all tag, with an empty value.
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1);
        if (tag == "SN") {
            fields.name = value;
            fields.have_name = true;
        } else if (tag == "LN") {
            fields.length = value;
            fields.have_length = true;
        }
    }
    return fields;
}

bool read_strand(std::string_view field, int line, uint8_t& negative) {
    if (field == "-") {
        negative = 1;
    } else if (field == "+") {
        negative = 0;
    } else {
        fprintf(stderr, "Invalid strand flag %.*s at line %d\n", int(field.size()), field.data(),
                line);
        return false;
    }
    return true;
}
}  // namespace

// Returns the number of a name, giving a new name the next free one, and makes sure entries has a
// slot for it: a fourth name gets number 3, and entries then holds at least four lists.
// contigNames_ points into the key stored in contigIndex and not into the argument, which may be a
// temporary. The resize can move the lists, so no reference into entries may be held across a
// call.
int IntervalList::contig_number(const std::string& name) {
    auto [it, inserted] = contigIndex.try_emplace(name, int(contigNames_.size()));
    if (inserted) contigNames_.push_back(it->first.c_str());
    if (entries.size() <= size_t(it->second)) entries.resize(size_t(it->second) + 1);
    return it->second;
}

// Adds to whatever the object already holds. When a loader fails, the rows it had read stay in
// entries, unsorted and unmerged, and a line naming the file follows the loader's own message.
bool IntervalList::load(const std::string& path) {
    FILE* file = fopen(path.c_str(), "r");
    if (!file) {
        fprintf(stderr, "Failed to open file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    LineReader reader(file);

    // The first line that is neither a comment nor a header line decides;
    // an "@HD" line marks a Picard-style list at once. Empty lines and the
    // genome browser's lines say nothing, but a file of browser lines alone
    // is a BED file without intervals.
    bool decided = false;
    bool last_has_tab = false;
    bool any_line = false;
    bool track_lines = false;
    std::string_view line;
    while (!decided && reader.next(line)) {
        any_line = true;
        // Kept for every line, comments included, because the last one decides when no data line
        // turns up.
        last_has_tab = line.find('\t') != std::string_view::npos;
        if (starts_with(line, '#') || line.empty()) continue;
        if (is_bed_track_line(line)) {
            track_lines = true;
            continue;
        }
        if (starts_with(line, '@')) {
            // substr stops at the end of a shorter line, so no length test is needed.
            if (line.substr(0, 4) == "@HD\t") {
                type = PICARD;
                decided = true;
            }
            continue;
        }
        // "chr1\t10\t20" makes the file BED, while "chr1:11-20", the same bases, makes it a list
        // of region strings.
        type = last_has_tab ? BED : REGION_STRINGS;
        decided = true;
    }
    if (!decided) {
        if (reader.failed()) {
            fprintf(stderr, "Failed to read header at line %d: %s\n", reader.number() + 1,
                    reader.error_text());
            fclose(file);
            return false;
        }
        // With no data line to go by, a file ending in a comment with a tab counts as BED, and an
        // empty file as a region list without entries.
        type = track_lines || (any_line && last_has_tab) ? BED : REGION_STRINGS;
    }

    // The first pass has consumed lines that the loader needs, the header among them.
    reader.restart();
    bool ok;
    // Serves as the format of the fprintf below, so each text must keep exactly one %s, for the
    // path.
    const char* failure;
    switch (type) {
        case PICARD:
            ok = load_picard(reader, path);
            failure = "Failed to load Picard style interval list %s\n";
            break;
        case BED:
            ok = load_bed(reader, path);
            failure = "Failed to load BED file %s\n";
            break;
        default:
            ok = load_region_strings(reader, path);
            failure = "Failed to load intervals from file %s\n";
            break;
    }
    // Closed before the result is tested, so that success and failure both release it; the loaders
    // must leave it open.
    fclose(file);
    if (!ok) {
        fprintf(stderr, failure, path.c_str());
        return false;
    }
    // Counted before the merge, so total is the number of intervals read: 10-20 and 15-30 on one
    // contig count as two, though one entry remains.
    total = 0;
    for (const auto& contig_entries : entries) total += contig_entries.size();
    sort_and_merge();
    return true;
}

bool IntervalList::load_bed(LineReader& reader, const std::string& path) {
    std::string_view line;
    std::vector<std::string_view> columns;
    while (reader.next(line)) {
        if (starts_with(line, '#') || line.empty() || is_bed_track_line(line)) continue;
        split_columns(line, columns);
        const int at = reader.number();
        if (columns.size() < 3) {
            fprintf(stderr, "Minimum 3 tab seperated columns expected, got %d at line %d\n",
                    as_int(columns.size()), at);
            return false;
        }
        uint32_t begin, end;
        if (!read_field(columns[1], "start", at, path, begin) ||
            !read_field(columns[2], "end", at, path, end) ||
            !check_order(begin, end, columns[1], columns[2], at, path))
            return false;
        // BED positions are already 0-based and half-open and go in unchanged; columns after the
        // third are ignored. The entry takes its contig pointer from contigNames_, since the
        // column's bytes are overwritten by the next read.
        const int number = contig_number(std::string(columns[0]));
        entries[size_t(number)].push_back({contigNames_[size_t(number)], begin, end, 0, {}});
    }
    // The loop ends in the same way at the end of the file and on a read error; without this test
    // a list cut short would pass as complete.
    if (reader.failed()) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", reader.number() + 1,
                reader.error_text());
        return false;
    }
    return true;
}

bool IntervalList::load_region_strings(LineReader& reader, const std::string&) {
    std::string_view line;
    std::string text;
    while (reader.next(line)) {
        if (starts_with(line, '#')) continue;
        // parse_region cuts its text at the colon and leaves region.contig pointing into it. It
        // therefore gets a copy, which must stay unchanged while region is in use, and line
        // remains whole for the message.
        text.assign(line);
        Interval region;
        if (!parse_region(text.data(), region)) {
            fprintf(stderr, "Failed to parse string %.*s at line %d\n", int(line.size()),
                    line.data(), reader.number());
            return false;
        }
        // An empty line parses as a region with an empty contig name and is dropped here.
        if (region.contig[0] == '\0') continue;
        const int number = contig_number(region.contig);
        // The bounds arrive converted: "chr2:5-9" is 4 to 9 here, and a bare "chr2" runs from 0 to
        // LOCUS_MAX.
        entries[size_t(number)].push_back(
            {contigNames_[size_t(number)], region.begin, region.end, 0, {}});
    }
    if (reader.failed()) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", reader.number() + 1,
                reader.error_text());
        return false;
    }
    return true;
}

bool IntervalList::load_picard(LineReader& reader, const std::string& path) {
    std::string_view line;
    bool have_line = false;
    if (!read_picard_header(reader, path, line, have_line)) return false;
    // Leaves one list per header contig, an empty one where the contig has no targets.
    entries.resize(headerContigs.size());

    // Data lines, the first of which ended the header.
    std::vector<std::string_view> columns;
    // The line that ended the header is handled before another is read; a plain loop over next
    // would lose the first target. If the file ends with the header, have_line is false and the
    // body never runs.
    for (; have_line; have_line = reader.next(line)) {
        if (starts_with(line, '#')) continue;
        split_columns(line, columns);
        if (!add_picard_target(columns, reader.number(), path)) return false;
    }
    if (reader.failed()) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", reader.number() + 1,
                reader.error_text());
        return false;
    }
    return true;
}

bool IntervalList::read_picard_header(LineReader& reader, const std::string& path,
                                      std::string_view& line, bool& have_line) {
    std::vector<std::string_view> columns;
    // Bad "@SQ" lines are counted and the reading goes on, so that one run reports them all before
    // the load fails.
    int errors = 0;
    have_line = false;
    // Up to the first line that is neither comment nor header line.
    while (reader.next(line)) {
        if (starts_with(line, '#')) continue;
        if (!starts_with(line, '@')) {
            have_line = true;
            break;
        }
        split_columns(line, columns);
        // Other header lines, such as "@HD", describe no contig.
        if (columns.size() < 2 || columns[0] != "@SQ") continue;
        if (!add_header_contig(columns, reader.number(), path)) ++errors;
    }
    if (!have_line && reader.failed()) {
        fprintf(stderr, "Failed to read header at line %d: %s\n", reader.number() + 1,
                reader.error_text());
        return false;
    }
    return errors == 0;
}

bool IntervalList::add_header_contig(const std::vector<std::string_view>& columns, int at,
                                     const std::string& path) {
    const SequenceFields fields = sequence_fields(columns);
    if (!fields.have_name) {
        fprintf(stderr, "Missing SN in @SQ line at line %d\n", at);
        return false;
    }
    const std::string contig(fields.name);
    // Has to come before contig_number, which would return the old number for a repeated name
    // without complaint.
    if (contigIndex.count(contig)) {
        fprintf(stderr, "Duplicated SN in @SQ line at line %d\n", at);
        return false;
    }
    // The name gets its number before its length is checked, so after a bad LN contigIndex knows a
    // name that headerContigs lacks. The load fails then, and checkContigs tests the number before
    // it indexes headerContigs.
    const int number = contig_number(contig);
    if (!fields.have_length) {
        fprintf(stderr, "Missing LN in @SQ line at line %d\n", at);
        return false;
    }
    uint32_t contig_length = 0;
    if (!read_field(fields.length, "LN", at, path, contig_length)) return false;
    headerContigs.push_back({contigNames_[size_t(number)], 0, contig_length});
    return true;
}

bool IntervalList::add_picard_target(const std::vector<std::string_view>& columns, int at,
                                     const std::string& path) {
    if (columns.size() != 5) {
        fprintf(stderr, "5 tab seperated columns expected, got %d at line %d\n",
                as_int(columns.size()), at);
        return false;
    }
    // Looked up with find and not contig_number, because a target must not add a contig that the
    // header does not declare.
    auto found = contigIndex.find(std::string(columns[0]));
    if (found == contigIndex.end()) {
        fprintf(stderr, "Cannot find contig %.*s at line %d\n", int(columns[0].size()),
                columns[0].data(), at);
        return false;
    }
    uint32_t start, end;
    if (!read_field(columns[1], "start", at, path, start) ||
        !read_field(columns[2], "end", at, path, end))
        return false;
    if (start == 0) {  // the file is 1-based
        fprintf(stderr, "Invalid start 0 at line %d of file %s\n", at, path.c_str());
        return false;
    }
    // Compared after the shift to 0-based: start 11 with end 10 passes as the empty range 10 to
    // 10, while start 12 with end 10 is refused.
    if (!check_order(uint64_t(start) - 1, end, columns[1], columns[2], at, path)) return false;
    uint8_t negative;
    if (!read_strand(columns[3], at, negative)) return false;
    const size_t number = size_t(found->second);
    // A target past the contig's end is only warned about and keeps its end as written.
    if (end > headerContigs[number].length)
        fprintf(stderr, "Warning: target out of bound at line %d\n", at);
    // An inclusive 1-based end equals the exclusive 0-based one, so only the start moves: 11 to 20
    // becomes 10 to 20. The name is copied because its column lives in the reader's buffer.
    entries[number].push_back(
        {contigNames_[number], start - 1, end, negative, std::string(columns[4])});
    return true;
}

// Sorts each contig's entries and merges them in place. kept is the index of the last merged
// entry, and i runs ahead of it: 10-20, 20-30 and 40-50 become 10-30 and 40-50, with the third
// entry moved into the second slot and the list cut to two. A merged entry keeps the strand of its
// first member.
void IntervalList::sort_and_merge() {
    for (auto& contig_entries : entries) {
        // Without this, the resize to kept + 1 would give an empty contig one entry made of
        // nothing.
        if (contig_entries.empty()) continue;
        // Stable, so that the names of equal entries join in file order.
        std::stable_sort(contig_entries.begin(), contig_entries.end(),
                         [](const IntervalListEntry& a, const IntervalListEntry& b) {
                             return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
                         });
        size_t kept = 0;
        for (size_t i = 1; i < contig_entries.size(); ++i) {
            IntervalListEntry& last = contig_entries[kept];
            IntervalListEntry& next = contig_entries[i];
            // Ends are exclusive, so an entry that begins exactly at last.end touches it and is
            // merged too.
            if (next.begin <= last.end) {
                // The next entry may lie wholly inside the last: 10-50 followed by 20-30 must
                // still end at 50.
                last.end = std::max(last.end, next.end);
                // Names "a" and "b" join as "a|b"; an empty name adds no separator.
                if (!next.name.empty()) {
                    if (last.name.empty())
                        last.name = std::move(next.name);
                    else
                        (last.name += '|') += next.name;
                }
            } else if (++kept != i) {
                // Reached only when a merge has left a gap. With kept equal to i the entry is
                // already in place, and moving it onto itself could lose its name.
                contig_entries[kept] = std::move(next);
            }
        }
        contig_entries.resize(kept + 1);
    }
}

// Appends the regions in the order given, without sorting, merging or changing total. If an item
// is malformed, those before it have already been added.
bool IntervalList::loadString(const char* text) {
    return parse_region_list(text, [&](const Interval& region) {
        // region.contig points into a copy of the text that lives only as long as the parse, so
        // the entry must use the name stored by contig_number.
        const int number = contig_number(region.contig);
        entries[size_t(number)].push_back(
            {contigNames_[size_t(number)], region.begin, region.end, 0, {}});
    });
}

// Hands over bounds only, contig by contig in number order; names and strands stay behind.
void IntervalList::addTo(IntervalMap& map) const {
    for (size_t number = 0; number < entries.size(); ++number)
        for (const IntervalListEntry& entry : entries[number])
            map.add(contigNames_[number], entry.begin, entry.end);
}

const IntervalList::Entries& IntervalList::getTargets() const {
    // Strands and target names are read from Picard rows alone, so other formats have none to
    // offer.
    if (type != PICARD) throw std::runtime_error("Interval list has no target information");
    return entries;
}

// Compares the "@SQ" contigs with the given ones. Mode 0 wants the same number of contigs, with
// equal names and lengths at each position. In another mode the given contigs may be a selection
// of the header's, as long as they keep its order and sizes. A list without header contigs has
// nothing to compare and passes.
bool IntervalList::checkContigs(const std::vector<Contig>& contigs, int mode) const {
    if (headerContigs.empty()) return true;
    if (mode == 0) {
        if (headerContigs.size() != contigs.size()) {
            fprintf(stderr,
                    "interval list header and ref contigs have different number of contigs, %ld "
                    "vs %ld\n",
                    long(headerContigs.size()), long(contigs.size()));
            return false;
        }
        for (size_t i = 0; i < contigs.size(); ++i) {
            const Contig& ours = headerContigs[i];
            const Contig& theirs = contigs[i];
            if (strcmp(ours.name, theirs.name) != 0) {
                fprintf(stderr,
                        "interval list header and ref contigs have different contig name for "
                        "contig %d, %s vs %s\n",
                        int(i), ours.name, theirs.name);
                return false;
            }
            if (ours.length != theirs.length) {
                fprintf(stderr,
                        "interval list header and ref contigs have different length for contig "
                        "%s, %u vs %u\n",
                        ours.name, ours.length, theirs.length);
                return false;
            }
        }
        return true;
    }

    // Below every contig number, so the first contig cannot be out of order.
    int previous = -1;
    for (const Contig& contig : contigs) {
        auto found = contigIndex.find(contig.name);
        if (found == contigIndex.end()) {
            fprintf(stderr, "Contig %s in bam files is not in interval list file header\n",
                    contig.name);
            return false;
        }
        // With a header of A, B and C, the contigs A, C give 0 and 2 and pass, while C, A give 2
        // and 0 and fail. An equal number is let through.
        if (found->second < previous) {
            fprintf(stderr,
                    "Contig %s in bam files is out of order compared to interval list file "
                    "header\n",
                    contig.name);
            return false;
        }
        previous = found->second;
        if (size_t(found->second) >= headerContigs.size()) return false;  // a list that failed to load
        const Contig& ours = headerContigs[size_t(found->second)];
        if (contig.start != ours.start || contig.length != ours.length) {
            fprintf(stderr,
                    "Contig %s in bam file has different size then in the interval list file "
                    "header\n",
                    contig.name);
            return false;
        }
    }
    return true;
}
