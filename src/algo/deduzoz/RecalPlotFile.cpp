#include "algo/deduzoz/RecalPlotFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "algo/deduzoz/RecalEntry.h"
#include "algo/deduzoz/RecalOutputFile.h"
#include "algo/deduzoz/RecalQuality.h"
#include "algo/deduzoz/RecalTables.h"

const char* const RECAL_PLOT_HEADER =
    "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
    "AverageReportedQuality,Accuracy,Recalibration\n";

namespace {

enum PlotCovariate : int { COVARIATE_CONTEXT = 2, COVARIATE_CYCLE = 3, COVARIATE_QUALITY_SCORE = 4 };

const char* const COVARIATE_NAMES[] = {"Invalid", "Invalid", "Context", "Cycle", "QualityScore"};
const char* const EVENT_NAMES[] = {"Base Substitution", "Base Insertion", "Base Deletion"};

// (read group, covariate, covariate value, event): tuples compare field by
// field and strings byte by byte, the order the rows are written in.
using PlotKey = std::tuple<std::string, int, std::string, int>;
using PlotCells = std::map<PlotKey, RecalEntry>;

// A row joins the cell: the counts add up and the reported quality becomes
// that of the joined error rates, weighted by observations. A row without
// observations brings nothing to weigh, and alone it would make a cell whose
// average is 0 / 0.
void feed(PlotCells& cells, PlotKey&& key, const RecalEntry& row) {
    if (row.observations == 0) return;
    RecalEntry& cell = cells[std::move(key)];
    if (cell.observations == 0) {
        cell.reportedQuality = row.reportedQuality;
        cell.observations = row.observations;
        cell.errors = row.errors;
        return;
    }
    const double before = double(cell.observations), added = double(row.observations);
    const double errorRate = (before * std::pow(10.0, -cell.reportedQuality / 10.0) +
                              added * std::pow(10.0, -row.reportedQuality / 10.0)) /
                             (before + added);
    cell.reportedQuality = -10.0 * std::log10(errorRate);
    cell.observations += row.observations;
    cell.errors += row.errors;
}

void feedQualityRows(const RecalTables& tables, PlotCells& cells) {
    for (const auto& [readGroup, events] : tables.qualityTable)
        for (const auto& [event, qualities] : events)
            for (const auto& [index, row] : qualities) {
                // Insertion and deletion rows sit at their quality + 33; the
                // plot shows the quality of the table row.
                const int quality = int(index) - recalQualityOffset(event);
                feed(cells, PlotKey(readGroup, COVARIATE_QUALITY_SCORE, std::to_string(quality), event), row);
            }
}

void feedCovariateRows(const RecalTables::CovariateTable& table, int covariate, PlotCells& cells) {
    for (const auto& [readGroup, events] : table)
        for (const auto& [event, qualities] : events)
            for (const auto& [quality, values] : qualities)
                for (const auto& [value, row] : values) feed(cells, PlotKey(readGroup, covariate, value, event), row);
}

}  // namespace

void writePlotRows(const RecalTables& tables, RecalOutputFile& out, const std::string& label) {
    PlotCells cells;
    feedQualityRows(tables, cells);
    feedCovariateRows(tables.contextTable, COVARIATE_CONTEXT, cells);
    // The loaded tables keep the Context rows apart and the rows of every
    // other covariate with the cycles: a table file counts no other.
    feedCovariateRows(tables.cycleTable, COVARIATE_CYCLE, cells);

    std::string line;
    for (const auto& [key, cell] : cells) {
        const auto& [readGroup, covariate, value, event] = key;
        const double errors = errorsAsDouble(cell.errors);
        const double empirical =
            empiricalQuality(cell.observations, tables.arguments.maxQuality, cell.reportedQuality, errors);
        char numbers[1024];
        const int length = std::snprintf(numbers, sizeof numbers, "%llu,%.2f,%.2f,%.2f,%.2f,",
                                         static_cast<unsigned long long>(cell.observations), errors, empirical,
                                         cell.reportedQuality, empirical - cell.reportedQuality);
        line.assign(readGroup);
        line.append(",").append(value).append(",").append(COVARIATE_NAMES[covariate]);
        line.append(",").append(EVENT_NAMES[event]).append(",");
        line.append(numbers, size_t(std::min<int>(std::max(length, 0), int(sizeof numbers) - 1)));
        line.append(label).append("\n");
        out.write(line);
    }
}
