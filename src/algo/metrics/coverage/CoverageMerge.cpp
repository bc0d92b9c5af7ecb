// The Merger's side of CoverageMetrics: piece files appended in piece order,
// statistics added up per interval, intervals closed as the pieces move on.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "algo/metrics/coverage/CoverageMetrics.h"
#include "base/ProfileStat.h"
#include "readdata/genome/Interval.h"

// Appends a piece's rows as raw bytes; they carry no header, which setup() has already written to
// the output.
void CoverageMetrics::copyPieceFile(const std::string& path) {
    CoverageTextFile piece;
    if (!piece.open(path, "r"))
        throw std::invalid_argument(name + ": cannot open file " + path + ", " + strerror(errno));
    char buffer[16384];
    for (size_t got; (got = piece.read(buffer, sizeof buffer)) > 0;) output_.write(buffer, got);
    piece.discard();
}

// Appends rows and adds statistics in the order of the calls, so pieces must come in genome order.
// For pieces A1, A2, B1, the first two add up in interval_stats_; B1 closes A and starts anew.
void CoverageMetrics::merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) {
    static ProfileStat* const merge_stat = get_profile_stat("CoverageMetrics::merge");
    ScopedTimer timer(merge_stat);
    if (!result) return;
    auto* coverage = dynamic_cast<Result*>(result.get());
    if (!coverage) throw std::logic_error(name + ": unexpected piece result");
    if (!coverage->piece_path.empty()) copyPieceFile(coverage->piece_path);
    // Pieces of one interval arrive one after the other: the interval is
    // known by the identity of its record.
    const Interval* interval = piece->source;
    if (!current_interval_) {
        current_interval_ = interval;
        interval_stats_.merge(coverage->stats);
    } else if (current_interval_ == interval) {
        interval_stats_.merge(coverage->stats);
    } else {
        // The finished interval goes into the run's totals and its own rows before the next
        // statement overwrites interval_stats_.
        run_stats_.merge(interval_stats_);
        finishInterval(*current_interval_, interval_stats_);
        interval_stats_ = std::move(coverage->stats);
        current_interval_ = interval;
    }
}

// Ranks one interval's medians over the entries and adds the k-th highest to row k. Medians 12, 30
// and 25 put 30 in row 0, 25 in row 1 and 12 in row 2, so row k tells how deep at least k + 1
// entries were.
void CoverageMetrics::addIntervalMedians(int32_t type, const EntryStats& entries) {
    std::vector<IntervalRow>& rows = interval_rows_[type];
    if (rows.empty()) rows.assign(entries.size(), IntervalRow{std::vector<int64_t>(size_t(histogram_.size()), 0), 0});
    std::vector<int32_t> medians;
    for (const auto& [key, stats] : entries) {
        // The entries are const, so a copy takes the histogram that an entry without one needs for
        // its median.
        DepthStats sized = stats;
        if (!sized.definition) sized.definition = &histogram_;
        medians.push_back(sized.median());
    }
    std::sort(medians.begin(), medians.end(), std::greater<>());
    for (size_t k = 0; k < medians.size() && k < rows.size(); ++k) {
        ++rows[k].histogram[size_t(histogram_.binOf(medians[k]))];
        ++rows[k].count;
    }
}

void CoverageMetrics::finishInterval(const Interval& interval, const CoverageStats& stats) {
    for (const auto& [type, entries] : stats.partitions) {
        addIntervalMedians(type, entries);
        if (!omit_interval_stat) writeIntervalRow(type, interval, stats, entries);
    }
    if (gene_list_) creditGene(interval, stats);
}

// Credits the interval to the first gene found, even if several overlap it. Entry 0 gathers
// intervals without a gene, so gene g sits at g + 1, as buildGeneEntries lays them out.
void CoverageMetrics::creditGene(const Interval& interval, const CoverageStats& stats) {
    std::vector<const int32_t*> genes;
    size_t entry = 0;
    if (gene_list_->findGenes(interval.contig, int32_t(interval.begin), int32_t(interval.end), genes))
        entry = size_t(*genes[0]) + 1;
    gene_entries_[entry].stats.merge(stats);
}

// Closes the last interval, which no later piece did, before any table is written: the run's
// totals and the interval rows need it. Without pieces current_interval_ is null and this step is
// skipped.
void CoverageMetrics::finish() {
    if (current_interval_) {
        run_stats_.merge(interval_stats_);
        finishInterval(*current_interval_, interval_stats_);
        current_interval_ = nullptr;
    }
    if (!omit_sample_stat) writeSummaries();
    if (!omit_sample_stat) writeStatistics();
    if (!omit_locus_stat) {
        writeCumulative(false);
        writeCumulative(true);
    }
    for (auto& [type, file] : interval_summaries_) file->close();
    interval_summaries_.clear();
    if (!omit_interval_stat) writeIntervalStatistics();
    if (!gene_entries_.empty()) writeGeneSummaries();
    output_.close();
}
