#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/Locus.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/IntervalMap.h"

// One entry of an interval list; contig points at the list's own copy of the
// name.
struct IntervalListEntry {
    const char* contig = nullptr;
    Locus begin = 0;
    Locus end = 0;
    uint8_t negative = 0;  // 1 for the "-" strand
    std::string name;      // empty when the source has none
};

// A target list: a BED file, a Picard-style interval list with an "@HD"/"@SQ"
// header, a file of region strings, or a comma-separated list of region
// strings. The list owns every name; entries and header contigs point into
// contigIndex, so the list is never copied (a move keeps the pointers valid).
// Loaders report on standard error and return false.
class IntervalList {
public:
    enum Type : int { REGION_STRINGS = 0, PICARD = 1, BED = 2 };
    using Entries = std::vector<std::vector<IntervalListEntry>>;

    IntervalList() = default;
    IntervalList(const IntervalList&) = delete;
    IntervalList& operator=(const IntervalList&) = delete;
    IntervalList(IntervalList&&) = default;
    IntervalList& operator=(IntervalList&&) = default;

    // Reads an interval file of any of the three kinds, then sorts and merges
    // each contig's entries. On failure the list may hold what was read.
    bool load(const std::string& path);
    // Appends the comma-separated region strings of text without sorting or
    // merging; total is left alone.
    bool loadString(const char* text);
    // Appends every entry, contig by contig in number order, to the map.
    void addTo(IntervalMap& map) const;
    // The per-contig entries of a Picard-style list; throws
    // std::runtime_error for the other kinds.
    const Entries& getTargets() const;
    // Mode 0: the list's header against the reference contigs. Mode 1: the
    // read-header contigs against the list's header. A list without header
    // contigs always passes.
    bool checkContigs(const std::vector<Contig>& contigs, int mode) const;

    int type = REGION_STRINGS;
    std::vector<Contig> headerContigs;  // from the "@SQ" lines, in file order
    std::map<std::string, int> contigIndex;
    Entries entries;  // indexed by contig number
    size_t total = 0;  // entries read from a file, before merging

private:
    class LineReader;
    // The number of a contig, given the next one when it is new.
    int contig_number(const std::string& name);
    bool load_bed(LineReader& reader, const std::string& path);
    bool load_region_strings(LineReader& reader, const std::string& path);
    bool load_picard(LineReader& reader, const std::string& path);
    // The steps of load_picard. The header ends at its first data line,
    // handed back in line when have_line. A header or data line that fails
    // is reported and gives false.
    bool read_picard_header(LineReader& reader, const std::string& path, std::string_view& line,
                            bool& have_line);
    bool add_header_contig(const std::vector<std::string_view>& columns, int at,
                           const std::string& path);
    bool add_picard_target(const std::vector<std::string_view>& columns, int at,
                           const std::string& path);
    void sort_and_merge();

    std::vector<const char*> contigNames_;  // by contig number
};
