#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/genome/Contig.h"

class BamImpl;

// One "RG" line of one input. The strings point into the record's own
// attribute map, so they live as long as the record, copies included.
struct ReadGroup {
    const char* id = nullptr;
    std::map<std::string, std::string> attributes;  // every field of the line
    const char* sample = nullptr;    // "SM"; none when absent
    const char* platform = nullptr;  // "PL"
    const char* center = nullptr;    // "CN"
    const char* library = nullptr;   // "LB"
    int32_t index = 0;               // position in MergedBamHeader::read_groups
    int32_t sample_no = -1;          // index in MergedBamHeader::samples; -1 without "SM"

    ReadGroup() = default;
    ReadGroup(const ReadGroup& other);
    ReadGroup(ReadGroup&& other) noexcept;
    ReadGroup& operator=(const ReadGroup& other);
    ReadGroup& operator=(ReadGroup&& other) noexcept;

    // Points the string fields at the current attribute values.
    void bindAttributes();
};

// What the merge needs of one input: its name for the messages and its
// header, none when the input's header could not be read. An input handle
// hands over the header it holds.
struct BamHeaderInput {
    std::string path;
    const BamHeader* header = nullptr;
};

// The headers of all inputs of a run merged into one: the union of their
// contigs with translations between each input's numbering and the merged
// one, their read groups, and the header lines the writers carry over.
// Filled once by merge_bam_headers, reordered once by check_bam_contigs and
// only read afterwards. Not copyable: names and read groups are handed out as
// pointers into it; moving keeps them valid.
class MergedBamHeader {
public:
    std::vector<std::string> paths;                         // per input, in command-line order
    std::vector<std::vector<int>> tid_map;                  // per input: merged index -> input's index, -1
    std::vector<std::vector<const char*>> target_names;     // per input: its target names (keys of contig_index)
    std::map<std::string, int> contig_index;                // name -> merged index; -1 when dropped
    std::vector<Contig> contigs;                            // merged list; names are keys of contig_index
    std::map<std::string, std::string> m5;                  // contig name -> "M5" of its "SQ" lines
    std::vector<std::map<std::string, int>> rg_index;       // per input: read-group ID -> index in read_groups
    std::vector<ReadGroup> read_groups;                     // one per "RG" line of every input
    std::vector<std::string> rg_lines;                      // "RG" lines of the merged header, no line feed
    std::vector<std::string> pg_lines;                      // every "PG" line of every input
    std::vector<std::string> co_lines;                      // every "CO" line of every input
    std::map<std::string, int> sample_index;                // "SM" value -> sample number
    std::vector<const char*> samples;                       // keys of sample_index by number
    std::vector<std::map<std::string, std::string>> rg_rename;  // per input: old ID -> merged ID (lenient merge)

    MergedBamHeader() = default;
    MergedBamHeader(const MergedBamHeader&) = delete;
    MergedBamHeader& operator=(const MergedBamHeader&) = delete;
    MergedBamHeader(MergedBamHeader&&) noexcept = default;
    MergedBamHeader& operator=(MergedBamHeader&&) noexcept = default;

    // The read group named by the record's "RG" tag in the input's header.
    // Called for every read loaded: neither builds a string nor walks a map
    // unless it throws. Throws std::runtime_error when the record has no "RG"
    // tag or its input declares no such group.
    ReadGroup* getReadGroup(const BamRecord* rec, int input);
    // The same, for a record whose reader gave a key to its "RG" value
    // (BamImpl::FetchState::rg_key; 0 none): records of one input with the
    // same nonzero key name the same group, which is then found without
    // looking at the record's bytes. Inline where the key was seen lately:
    // every read loaded comes here.
    ReadGroup* getReadGroup(const BamRecord* rec, int input, uint64_t key) {
        if (key && input >= 0 && size_t(input) < rg_lookups_.size()) {
            const ReadGroupLookup& lookup = rg_lookups_[size_t(input)];
            const size_t at = size_t(key % ReadGroupLookup::KEYED);
            if (lookup.keys[at] == key) return lookup.keyed[at];
        }
        return getKeyedReadGroup(rec, input, key);
    }

    // Contig index in the merged list of the input's target tid; -1 when
    // tid is negative or out of range or the merged list lacks the contig.
    int mergedTid(int input, int32_t tid) const {
        const std::vector<int>& map = merged_tids_[size_t(input)];
        return tid >= 0 && size_t(tid) < map.size() ? map[size_t(tid)] : -1;
    }
    // The input's target index of a merged contig; -1 when it lacks it.
    int inputTid(int input, int merged) const {
        const std::vector<int>& map = tid_map[size_t(input)];
        return merged >= 0 && size_t(merged) < map.size() ? map[size_t(merged)] : -1;
    }

private:
    friend void merge_bam_headers(MergedBamHeader* out, const std::vector<BamHeaderInput>& inputs,
                                  bool strict);
    friend int check_bam_contigs(MergedBamHeader& header, const std::vector<Contig>& reference,
                                 bool allowUnordered);

    // Per input: the IDs its reads may carry in a small open-addressing hash
    // table, with the last hit in front. The IDs are the keys of rg_index.
    struct ReadGroupLookup {
        struct Slot {
            const char* id = nullptr;
            ReadGroup* group = nullptr;
        };
        std::vector<Slot> slots;  // a power of two, at least twice the IDs
        // The last two groups hit, the latest first: reads of one input come
        // in runs of one group, or, merged from two lanes, of two groups in turn.
        Slot recent[2];
        // The groups of the readers' keys seen last, by the key's low bits:
        // a reader's keys of one stretch of the file differ there, and reads
        // of two groups in turn would make a most-recent test miss half the time.
        static constexpr size_t KEYED = 16;
        uint64_t keys[KEYED] = {};
        ReadGroup* keyed[KEYED] = {};

        // The group of the recent slot that match accepts, that slot moved
        // first; null when neither does.
        template <class Match>
        ReadGroup* recentHit(Match match) {
            if (match(recent[0])) return recent[0].group;
            if (!match(recent[1])) return nullptr;
            std::swap(recent[0], recent[1]);
            return recent[0].group;
        }
    };

    // Remade after every change to the tables they index.
    void buildReadGroupLookups();
    void buildMergedTids();
    [[noreturn]] void throwReadGroupError(const BamRecord* rec, int input, const char* id) const;
    // getReadGroup for a key not seen lately (or none): looked up, then kept.
    ReadGroup* getKeyedReadGroup(const BamRecord* rec, int input, uint64_t key);

    std::vector<ReadGroupLookup> rg_lookups_;
    std::vector<std::vector<int>> merged_tids_;  // per input: its index -> merged index, -1
};

// Merges the inputs' headers into out (which must be empty). Every problem is
// reported on standard error; then std::runtime_error("Invalid input BAM
// files") is thrown. The strict merge refuses a read-group ID declared with
// different attributes by two inputs; the lenient one renames it.
void merge_bam_headers(MergedBamHeader* out, const std::vector<BamHeaderInput>& inputs, bool strict);
// The same over input handles, each header taken as BamImpl::get_header
// gives it (read on first need). A header that cannot be read (the handle
// has said why on standard error) is reported by the merge like a missing one.
void merge_bam_headers(MergedBamHeader* out, const std::vector<BamImpl*>& inputs, bool strict);

// Compares a contig list with the reference by name and length. On success
// returns 0 with the list in reference order (contigs the reference lacks
// dropped when allowMissing); otherwise reports each problem on standard
// error and returns -1 with the list unchanged.
int check_contigs(std::vector<Contig>& contigs, const std::vector<Contig>& reference, bool allowMissing);

// Checks the merged contigs against the reference and puts them, and every
// translation, into reference order; also checks that each input lists its
// contigs in that order unless allowUnordered. 0 when nothing was reported.
int check_bam_contigs(MergedBamHeader& header, const std::vector<Contig>& reference, bool allowUnordered);

// A new header: the contigs as targets and the text "HD" line (hdLine, or a
// coordinate-sorted default when none), one "SQ" line per contig (with its "M5" when m5 has
// one), then the "RG", "PG" and "CO" lines, each line ending in a line feed.
BamHeaderPtr build_bam_header(const char* hdLine, const std::vector<Contig>& contigs,
                              const std::map<std::string, std::string>& m5,
                              const std::vector<std::string>& rgLines,
                              const std::vector<std::string>& pgLines,
                              const std::vector<std::string>& coLines);

// "@" + type, then "\t" + key + ":" + value per field; no line feed.
std::string make_header_line(const char* type, const std::vector<std::pair<std::string, std::string>>& fields);
// A header line with the "ID" attribute first and the others in key order.
std::string make_read_group_line(const char* type, const std::map<std::string, std::string>& attributes);
