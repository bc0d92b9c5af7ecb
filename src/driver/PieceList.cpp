/*
 * Turns the contig list and the region options into the pieces a run works on. The unplaced contig
 * has to be appended before the piece list is built, because run intervals are taken from the
 * contig list in its order. Targets are clipped to their contigs first; a sharded run then
 * intersects the result with the shard regions, while other modes take one entry per run interval.
 * The two checks only read their arguments and report the first region that does not fit the
 * contigs.
 */
#include "driver/PieceList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/StringSplit.h"
#include "driver/DriverOptions.h"

namespace {
bool is_unplaced(const char* contig) { return strcmp(contig, "NO_COOR") == 0; }

std::vector<Contig>::const_iterator find_contig(const std::vector<Contig>& contigs, const char* name) {
    return std::find_if(contigs.begin(), contigs.end(),
                        [&](const Contig& c) { return c.name && strcmp(name, c.name) == 0; });
}

// Consumes options.intervals: matched contigs are erased, so what remains at the end is unknown.
// Call it once per run, since an emptied map reads as no restriction and would yield whole
// contigs. The intervals keep the contigs' name pointers, so those names must outlive them.
void build_run_intervals(const std::vector<Contig>& contigs, DriverOptions& options,
                         std::vector<Interval>& out) {
    if (options.intervals.empty()) {
        for (const Contig& c : contigs) out.push_back({c.name, c.start, c.start + c.length});
        return;
    }
    merge_intervals(options.intervals);
    for (const Contig& c : contigs) {
        auto found = options.intervals.find(c.name);
        if (found == options.intervals.end()) continue;
        const Locus contig_end = c.start + c.length;
        for (const Interval& target : found->second) {
            // On a contig spanning 0 to 1000, target 900-1500 becomes 900-1000 and target
            // 1500-2000 becomes the empty 1000-1000.
            const Locus end = std::min(contig_end, target.end);
            // A target beyond the contig's end becomes an empty interval
            // rather than one that ends before it begins.
            const Locus begin = std::min(std::max(c.start, target.begin), end);
            out.push_back({c.name, begin, end});
        }
        options.intervals.erase(found);
    }
    for (const auto& unknown : options.intervals)
        fprintf(stderr, "Unknown contig %s, ignored\n", unknown.first.c_str());
}

// Walks intervals and regions together with a cursor that only moves forward within a contig,
// which relies on both being in ascending order. Entries store the address of their interval, so
// the vector must not grow or be copied away from them afterwards.
void cut_at_shards(const std::vector<Interval>& intervals, IntervalMap& shards,
                   std::vector<ShardPiece>& out) {
    merge_intervals(shards);
    const std::vector<Interval>* regions = nullptr;
    size_t cursor = 0;
    const char* previous = nullptr;
    for (size_t j = 0; j < intervals.size(); ++j) {
        const Interval& interval = intervals[j];
        if (!previous || strcmp(previous, interval.contig) != 0) {
            auto found = shards.find(interval.contig);
            regions = found == shards.end() ? nullptr : &found->second;
            cursor = 0;
            previous = interval.contig;
        }
        if (!regions) continue;
        auto emit = [&](const Interval& region) {
            out.push_back({interval.contig, std::max(region.begin, interval.begin),
                           std::min(region.end, interval.end), int32_t(j), 0, &interval});
        };
        // The unplaced interval is 0 to 0, so the overlap test below would drop a region starting
        // at 0; the first region is emitted without that test.
        if (is_unplaced(interval.contig)) {
            if (cursor < regions->size()) emit((*regions)[cursor]);
            continue;
        }
        while (cursor < regions->size() && (*regions)[cursor].end <= interval.begin) ++cursor;
        // Intervals 100-200 and 300-400 with region 150-350 give 150-200, then, as the cursor
        // stayed on that region, 300-350.
        while (cursor < regions->size() && (*regions)[cursor].begin < interval.end) {
            emit((*regions)[cursor]);
            // A region reaching past this interval may reach into the next.
            if ((*regions)[cursor].end > interval.end) break;
            ++cursor;
        }
    }
}

// A region as it was typed: one open to the contig's end shows no end.
std::string region_text(const Interval& region) {
    std::string text = format_region(region);
    // Searching for the last dash leaves dashes inside a contig name alone.
    if (region.end == LOCUS_MAX) text.erase(text.rfind('-') + 1);
    return text;
}
}  // namespace

bool check_region_items(const std::vector<Contig>& contigs, const char* option,
                        const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        std::vector<std::string> items;
        split_string(value.c_str(), ",", items);
        for (const std::string& item : items) {
            // The parser gets a writable copy, so the message can still quote the item as given.
            std::string text = item;
            Interval region;
            // Every item parsed when the options were read; an empty one
            // names no region.
            if (!parse_region(text.data(), region) || !*region.contig || is_unplaced(region.contig)) continue;
            if (find_contig(contigs, region.contig) != contigs.end()) continue;
            fprintf(stderr, "Unknown contig %s in %s %s", region.contig, option, item.c_str());
            if (value.find(',') != std::string::npos)
                fprintf(stderr, ", an item of %s: commas separate regions", value.c_str());
            fputc('\n', stderr);
            return false;
        }
    }
    return true;
}

bool check_shard_regions(const std::vector<Contig>& contigs, const IntervalMap& shards) {
    for (const auto& [name, regions] : shards) {
        // The unplaced reads are a region of their own, whether or not the
        // run walks them.
        if (is_unplaced(name.c_str()) || regions.empty()) continue;
        const auto contig = find_contig(contigs, name.c_str());
        if (contig == contigs.end()) continue;  // refused by its item
        for (const Interval& region : regions) {
            // Only the start is tested: on a contig of 0 to 1000, a start of 999 passes and 1000
            // is refused. An overhanging end is clipped when the pieces are cut.
            if (!contig->length || region.begin < contig->start + contig->length) continue;
            fprintf(stderr, "--shard %s lies past the end of %s (%u bases)\n", region_text(region).c_str(),
                    name.c_str(), contig->length);
            return false;
        }
    }
    return true;
}

void add_unplaced_contig(std::vector<Contig>& contigs, std::map<std::string, int>& contig_numbers,
                         DriverOptions& options, const std::vector<std::unique_ptr<Algo>>& algorithms) {
    bool all_skip = true;
    for (const auto& algo : algorithms) all_skip = all_skip && algo->can_skip_no_coor();
    if (all_skip) options.skip_no_coor = 1;  // also when no algorithm was created
    if (options.skip_no_coor) return;
    // Taken before the append, so the number equals the new contig's index.
    contig_numbers["NO_COOR"] = int(contigs.size());
    contigs.push_back({"NO_COOR", 0, 0});
}

bool build_piece_list(const std::vector<Contig>& contigs, DriverOptions& options,
                      std::ostringstream& summary, PieceList& out) {
    build_run_intervals(contigs, options, out.run_intervals);
    if (out.run_intervals.empty()) {
        fputs("Empty input intervals\n", stderr);
        return false;
    }
    if (options.mode != MODE_SHARDED) {
        for (size_t j = 0; j < out.run_intervals.size(); ++j) {
            const Interval& interval = out.run_intervals[j];
            out.entries.push_back(
                {interval.contig, interval.begin, interval.end, int32_t(j), 0, &interval});
        }
    } else {
        cut_at_shards(out.run_intervals, options.shards, out.entries);
    }
    // Sums the entries, not the run intervals, so a sharded run reports the bases left after
    // cutting. With zero bases, as when only unplaced reads are walked, the line is omitted and
    // the call still succeeds.
    int64_t bases = 0;
    for (const ShardPiece& entry : out.entries) bases += int64_t(entry.end) - entry.start;
    if (bases > 0)
        summary << "contig: " << out.run_intervals.size() << " intervals " << bases << " bases\n";
    return true;
}
