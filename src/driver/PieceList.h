#pragma once
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/Algo.h"
#include "readdata/genome/Interval.h"
#include "readdata/genome/IntervalMap.h"

struct DriverOptions;

// The genome of a run cut once: run intervals from the contigs and the
// --interval targets, then piece-list entries cut at the --shard regions.
struct PieceList {
    std::vector<Interval> run_intervals;  // entries point into it
    std::vector<ShardPiece> entries;
};

// Appends the unplaced-read contig "NO_COOR" unless it may be skipped.
void add_unplaced_contig(std::vector<Contig>& contigs, std::map<std::string, int>& contig_numbers,
                         DriverOptions& options, const std::vector<std::unique_ptr<Algo>>& algorithms);

// Checks every item of the region strings given to option (each value cut
// at its commas) against the contigs: an item whose contig is none of them
// ("chr20:100,000-150,000" is the items chr20:100, 000-150 and 000) would
// restrict the run to nothing there, and the run would end as if the region
// held nothing. The unplaced reads ("NO_COOR") are a region of their own.
// False after the message naming the item.
bool check_region_items(const std::vector<Contig>& contigs, const char* option,
                        const std::vector<std::string>& values);

// Checks every --shard region of a known contig against its end: a region
// that starts past it would cut an empty piece list and the run would end
// with empty outputs. False after the message naming the region.
bool check_shard_regions(const std::vector<Contig>& contigs, const IntervalMap& shards);

// Builds the run intervals and the entries; writes the "contig:" summary
// line. Returns false after "Empty input intervals" when nothing is left.
bool build_piece_list(const std::vector<Contig>& contigs, DriverOptions& options,
                      std::ostringstream& summary, PieceList& out);
