// The tables CoverageMetrics writes per partition type: interval summary
// rows as intervals close, and the end-of-run files.
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "algo/metrics/coverage/CoverageMetrics.h"
#include "readdata/genome/Interval.h"

namespace {
// A zero total returns before the division, whatever the divisor. The 1e-12 lifts exact ties
// before two-decimal printing: 1 / 8 = 0.125 would round half to even as 0.12, but comes out as
// 0.13.
double mean_of(int64_t total, int64_t divisor) { return total == 0 ? 0.0 : double(total) / double(divisor) + 1e-12; }

// c[i]: the observations in bin i and every bin above it.
std::vector<int64_t> cumulative(const std::vector<int64_t>& histogram) {
    std::vector<int64_t> sums(histogram);
    // Runs from the top bin down so that each sum already holds everything above it: {5, 3, 2}
    // becomes {10, 5, 2}. The i-- > 1 test ends at bin 0 and also handles an empty histogram.
    for (size_t i = sums.size(); i-- > 1;) sums[i - 1] += sums[i];
    return sums;
}
}  // namespace

// Throws instead of returning a status, so callers can write to the file right away.
void CoverageMetrics::openTable(CoverageTextFile& file, const std::string& path) const {
    if (!file.open(path, "w"))
        throw std::invalid_argument(name + ": cannot open file " + path + ", " + strerror(errno));
}

// Ends the header line, so the caller must write the leading columns first. Columns follow the key
// order of entries and then thresholds_, the same order in which the rows are filled through
// writeEntryValues(); change both together.
void CoverageMetrics::writeEntryColumns(CoverageTextFile& file, const EntryStats& entries) const {
    for (const auto& [key, stats] : entries) {
        const std::string entry = partitionEntryName(key);
        const char* e = entry.c_str();
        file.print("\t%s_total_cvg\t%s_mean_cvg\t%s_granular_Q1\t%s_granular_median\t%s_granular_Q3", e, e, e, e, e);
        for (const int32_t threshold : thresholds_) file.print("\t%s_%%_above_%d", e, threshold);
    }
    file.write("\n", 1);
}

void CoverageMetrics::writeEntryValues(CoverageTextFile& file, const std::string& prefix, const DepthStats& stats,
                                       double mean) const {
    // Works on a copy because the entry is const and may never have been sized: granular() reads
    // the bin definition even when count is 0.
    DepthStats sized = stats;
    if (!sized.definition) sized.definition = &histogram_;
    file.print("%s%ld\t%.2f\t%s\t%s\t%s", prefix.c_str(), stats.total, mean, sized.granular(0.25).c_str(),
               sized.granular(0.5).c_str(), sized.granular(0.75).c_str());
    for (const int32_t threshold : thresholds_) file.print("\t%.1f", sized.percentAbove(threshold));
}

void CoverageMetrics::writeIntervalRow(int32_t type, const Interval& interval, const CoverageStats& stats,
                                       const EntryStats& entries) {
    std::unique_ptr<CoverageTextFile>& file = interval_summaries_[type];
    // The first interval of a type opens its table and fixes the header from its own entries, so
    // later intervals need the same entries for their columns to line up. The file stays in
    // interval_summaries_ for the next row.
    if (!file) {
        file = std::make_unique<CoverageTextFile>();
        openTable(*file, outputFileName(type, "interval_summary"));
        file->write("Target\ttotal_coverage\taverage_coverage");
        writeEntryColumns(*file, entries);
    }
    // The label is one-based and inclusive, so only begin is shifted: begin 100 and end 200 print
    // as 101-200.
    file->print("%s:%u-%u\t%ld\t%.2f", interval.contig, interval.begin + 1, interval.end, stats.total,
                double(stats.total) / double(stats.loci) + 1e-12);
    for (const auto& [key, entry] : entries) writeEntryValues(*file, "\t", entry, mean_of(entry.total, stats.loci));
    file->write("\n", 1);
}

void CoverageMetrics::writeSummaries() {
    for (const auto& [type, entries] : run_stats_.partitions) {
        CoverageTextFile file;
        openTable(file, outputFileName(type, "summary"));
        file.write("sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3");
        for (const int32_t threshold : thresholds_) file.print("\t%%_bases_above_%d", threshold);
        file.write("\n", 1);
        for (const auto& [key, stats] : entries) {
            // Each entry's total is divided by the run's loci, not by the entry's own count, so
            // the means share one denominator.
            writeEntryValues(file, partitionEntryName(key) + "\t", stats, mean_of(stats.total, run_stats_.loci));
            file.write("\n", 1);
        }
        file.print("%s\t%ld\t%.2f\tN/A\tN/A\tN/A\n", "Total", run_stats_.total,
                   double(run_stats_.total) / double(run_stats_.loci) + 1e-12);
        file.close();
    }
}

void CoverageMetrics::writeStatistics() {
    for (const auto& [type, entries] : run_stats_.partitions) {
        if (entries.empty()) continue;
        CoverageTextFile file;
        openTable(file, outputFileName(type, "statistics"));
        // The first entry sets the number of columns, which relies on the entries of a type having
        // equally many bins.
        const size_t n = entries.begin()->second.histogram.size();
        const std::vector<int32_t>& bounds = histogram_.bounds;
        auto bound = [&](size_t i) { return i < bounds.size() ? bounds[i] : histogram_.high; };
        file.write("Sources_of_reads");
        // Written as i + 1 < n because n is unsigned and n - 1 would wrap for n = 0. The last bin
        // has no upper bound and gets its own label below.
        for (size_t i = 0; i + 1 < n; ++i) file.print("\tfrom_%d_to_%d)", bound(i), bound(i + 1));
        if (n > 0) file.print("\tfrom_%d_to_inf", bound(n - 1));
        file.write("\n", 1);
        for (const auto& [key, stats] : entries) {
            file.write(partitionEntryName(key));
            for (const int64_t count : stats.histogram) file.print("\t%ld", count);
            file.write("\n", 1);
        }
        file.close();
    }
}

void CoverageMetrics::writeCumulative(bool proportions) {
    for (const auto& [type, entries] : run_stats_.partitions) {
        if (entries.empty()) continue;
        CoverageTextFile file;
        openTable(file, outputFileName(type, proportions ? "cumulative_coverage_proportions"
                                                         : "cumulative_coverage_counts"));
        const size_t n = entries.begin()->second.histogram.size();
        file.write("\t");
        for (size_t i = 0; i < n; ++i) file.print("\tgte_%d", histogram_.bounds[i]);
        file.write("\n", 1);
        for (const auto& [key, stats] : entries) {
            file.write(partitionEntryName(key));
            const std::vector<int64_t> sums = cumulative(stats.histogram);
            for (const int64_t sum : sums) {
                // sums[0] counts all observations of the entry, so sums of {10, 5, 2} print as
                // 1.00, 0.50 and 0.20.
                if (proportions)
                    file.print("\t%.2f", double(sum) / double(sums[0]));
                else
                    file.print("\t%ld", sum);
            }
            file.write("\n", 1);
        }
        file.close();
    }
}

void CoverageMetrics::writeIntervalStatistics() {
    for (const auto& [type, rows] : interval_rows_) {
        if (rows.empty()) continue;
        CoverageTextFile file;
        openTable(file, outputFileName(type, "interval_statistics"));
        const size_t n = rows[0].histogram.size();
        file.write("\t");
        for (size_t i = 0; i < n; ++i) file.print("\tdepth>=%d", histogram_.bounds[i]);
        file.write("\n", 1);
        // Row k stands for at least k + 1 samples, so the first row is one sample. Summing from
        // the top bin turns counts per bin into counts at or above each column's bound.
        for (size_t k = 0; k < rows.size(); ++k) {
            file.print("At_least_%zu_samples", k + 1);
            for (const int64_t sum : cumulative(rows[k].histogram)) file.print("\t%ld", sum);
            file.write("\n", 1);
        }
        file.close();
    }
}

void CoverageMetrics::writeGeneSummaries() {
    std::map<int32_t, std::unique_ptr<CoverageTextFile>> files;
    for (const GeneEntry& gene : gene_entries_) {
        for (const auto& [type, entries] : gene.stats.partitions) {
            std::unique_ptr<CoverageTextFile>& file = files[type];
            // Tables are opened before the zero-total test below, so a type gets its header even
            // if no gene has coverage. It also guarantees that files[type] is set for each type of
            // this gene when its rows are written.
            if (file) continue;
            file = std::make_unique<CoverageTextFile>();
            openTable(*file, outputFileName(type, "gene_summary"));
            file->write("Gene\ttotal_coverage\taverage_coverage");
            writeEntryColumns(*file, entries);
        }
        if (gene.stats.total == 0) continue;
        for (const auto& [type, entries] : gene.stats.partitions) {
            CoverageTextFile& file = *files[type];
            file.print("%s\t%ld\t%.2f", gene.name, gene.stats.total,
                       double(gene.stats.total) / double(gene.stats.loci) + 1e-12);
            for (const auto& [key, stats] : entries) {
                // Unlike the interval and run tables, this mean divides by the entry's own count.
                const double mean = stats.total == 0 ? 1e-12 : double(stats.total) / double(stats.count) + 1e-12;
                writeEntryValues(file, "\t", stats, mean);
            }
            file.write("\n", 1);
        }
    }
    for (auto& [type, file] : files) file->close();
}
