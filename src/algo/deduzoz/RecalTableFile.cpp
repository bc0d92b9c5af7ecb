// The text table file of a counting set.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/deduzoz/QualityQuantizer.h"
#include "algo/deduzoz/RecalCounts.h"
#include "algo/deduzoz/RecalOutputFile.h"
#include "algo/deduzoz/RecalPartFile.h"
#include "algo/deduzoz/RecalQuality.h"
#include "algo/deduzoz/RecalStaticTables.h"
#include "base/Log10Tables.h"

namespace {

const char* const TABLE_PREFIX = "#:KORVINTA_QCAL_TABLE:";
const char* const EVENT_LETTERS[RECAL_EVENT_COUNT] = {"M", "I", "D"};

// Rows are gathered and written in large pieces. The EmpiricalQuality of the
// quality and covariate tables keeps the decimals of the number written
// before it, as the format has always had it: 2 after any Errors value, 6
// before the first.
class TableText {
public:
    // The slack above BUFFER_SIZE leaves room for the line that crosses the limit. The file is
    // held by reference and must outlive this object.
    explicit TableText(RecalOutputFile& file) : file_(file) { text_.reserve(BUFFER_SIZE + 4096); }

    TableText& operator<<(const std::string& text) {
        text_ += text;
        return *this;
    }
    TableText& operator<<(const char* text) {
        text_ += text;
        return *this;
    }
    TableText& integer(int64_t value) { return format("%lld", static_cast<long long>(value)); }
    TableText& count(uint64_t value) { return format("%llu", static_cast<unsigned long long>(value)); }
    // Remembers the decimals for later fixedAsBefore calls, so the order of the calls is part of
    // the output format.
    TableText& fixed(double value, int decimals) {
        decimals_ = decimals;
        return format("%.*f", decimals, value);
    }
    // Leaves the remembered decimals as they are: after fixed(x, 2), a quality of 37 is written as
    // 37.00.
    TableText& fixedAsBefore(double value) { return format("%.*f", decimals_, value); }
    // Ends a line; writes out the buffer once it is large.
    void endLine() {
        text_ += '\n';
        // The size is checked only at line ends, so a piece written from here consists of whole
        // lines.
        if (text_.size() >= BUFFER_SIZE) flush();
    }
    // Nothing calls this on destruction: the owner must flush after the last line, or the text
    // still in the buffer is lost.
    void flush() {
        file_.write(text_);
        text_.clear();
    }

private:
    static constexpr size_t BUFFER_SIZE = size_t(1) << 16;

    // The attribute counts the implicit this as argument 1, which makes the pattern argument 2.
    __attribute__((format(printf, 2, 3))) TableText& format(const char* pattern, ...) {
        char number[64];
        va_list args;
        va_start(args, pattern);
        const int length = std::vsnprintf(number, sizeof number, pattern, args);
        va_end(args);
        // vsnprintf returns the length it wanted, which can exceed the buffer, or a negative
        // number on failure. The clamp appends at most 63 characters and nothing on failure.
        text_.append(number, size_t(std::min<int>(std::max(length, 0), int(sizeof number) - 1)));
        return *this;
    }

    RecalOutputFile& file_;
    std::string text_;
    int decimals_ = 6;
};

// A negative index becomes a huge size_t and so also falls back to the empty name. That name is
// static because a reference to it is returned.
const std::string& readGroupName(const RecalCounts& counts, int32_t readGroup) {
    static const std::string unnamed;
    return size_t(readGroup) < counts.readGroupNames.size() ? counts.readGroupNames[size_t(readGroup)] : unnamed;
}

// Writes two prefixed lines, first the size and then the name, followed by the column names. rows
// is text because the Arguments table puts a semicolon after its count, giving "2:17;".
void writeTableHead(TableText& out, int columns, const std::string& rows, const char* name, const char* description,
                    const char* header) {
    out << TABLE_PREFIX;
    out.integer(columns) << ":" << rows;
    out.endLine();
    out << TABLE_PREFIX << name << ":" << description;
    out.endLine();
    out << header;
    out.endLine();
}

void writeArguments(const RecalArguments& arguments, TableText& out) {
    auto text = [](const std::string& value) { return value.empty() ? std::string("null") : value; };
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    auto number = [](int64_t value) { return std::to_string(value); };
    // The keys stand in byte order. The covariate list, recalibration_report and the two solid_
    // values are fixed texts that do not depend on the arguments. The row count in the head is
    // taken from this array, so it follows when a row is added.
    const std::pair<const char*, std::string> rows[] = {
        {"binary_tag_name", text(arguments.binary_tag_name)},
        {"covariate", "ReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate"},
        {"default_platform", text(arguments.default_platform)},
        {"deletions_default_quality", number(arguments.deletions_default_quality)},
        {"force_platform", text(arguments.force_platform)},
        {"indels_context_size", number(arguments.indels_context_size)},
        {"insertions_default_quality", number(arguments.insertions_default_quality)},
        {"low_quality_tail", number(arguments.low_quality_tail)},
        {"maximum_cycle_value", number(arguments.maximum_cycle_value)},
        {"mismatches_context_size", number(arguments.mismatches_context_size)},
        {"mismatches_default_quality", number(arguments.mismatches_default_quality)},
        {"no_standard_covs", flag(arguments.no_standard_covs)},
        {"quantizing_levels", number(arguments.quantizing_levels)},
        {"recalibration_report", "null"},
        {"run_without_dbsnp", flag(arguments.run_without_dbsnp)},
        {"solid_nocall_strategy", "THROW_EXCEPTION"},
        {"solid_recal_mode", "SET_Q_ZERO"},
    };
    writeTableHead(out, 2, std::to_string(std::size(rows)) + ";", "Arguments",
                   "Recalibration argument collection values used in this run", "Argument\tValue");
    for (const auto& [key, value] : rows) {
        out << key << "\t" << value;
        out.endLine();
    }
    // An empty line closes the table; the other tables end the same way.
    out.endLine();
}

// The reported quality of each read group and event, estimated from its
// quality cells, whose empirical qualities are computed on the way and feed
// the quantization histogram. NaN where no quality cell has observations:
// such a (read group, event) gets no RecalTable0 row.
std::vector<double> estimateReportedQualities(RecalCounts& counts, uint64_t* histogram) {
    const std::vector<double>& errorProbability = log10_tables<double>().error_prob;
    // One flat array, indexed by readGroup * RECAL_EVENT_COUNT + event. Entries start as NaN and
    // stay so for read groups without cells.
    std::vector<double> estimates(size_t(counts.readGroupCount()) * RECAL_EVENT_COUNT, std::nan(""));
    for (int32_t readGroup = 0; readGroup < counts.readGroupCount(); ++readGroup) {
        RecalEntry* cells = counts.readGroupCells(readGroup);
        if (!cells) continue;
        for (int event = 0; event < RECAL_EVENT_COUNT; ++event) {
            const RecalEventCells block = counts.eventCells(cells, event);
            const int32_t offset = recalQualityOffset(event);
            uint64_t sumObservations = 0;
            double sumExpected = 0;
            for (int32_t k = 0; k < counts.qualityCount; ++k) {
                RecalEntry& cell = block.quality[k];
                if (cell.observations == 0) continue;
                // Undoes the index shift of the event: index 78 of an insertion block is quality
                // 45.
                const int32_t quality = k - offset;
                // The result is stored in the cell because writeQualityTable only prints it. This
                // function must therefore run before that table is written.
                cell.empiricalQuality = empiricalQuality(cell.observations, counts.arguments.maxQuality,
                                                         double(quality), errorsAsDouble(cell.errors));
                // Weighted by observations rather than by cells, with all read groups and events
                // sharing one histogram. The quality is already a whole number, so lround only
                // converts the type.
                histogram[size_t(std::lround(cell.empiricalQuality))] += cell.observations;
                sumObservations += cell.observations;
                // A negative plain quality (an index below 33) has no entry; its
                // error probability is above 1 and capped there.
                sumExpected += double(cell.observations) * (quality >= 0 ? errorProbability[size_t(quality)] : 1.0);
            }
            // The estimate is the quality of the mean expected error rate, not the mean quality.
            // 900 observations at quality 20 and 100 at quality 10 expect 9 + 10 = 19 errors in
            // 1000, which gives about 17.21.
            if (sumObservations != 0)
                estimates[size_t(readGroup) * RECAL_EVENT_COUNT + size_t(event)] =
                    -10 * std::log10(sumExpected / double(sumObservations));
        }
    }
    return estimates;
}

void writeQuantized(const RecalCounts& counts, const uint64_t* histogram, TableText& out) {
    QuantizationMap map;
    // The map must be filled from the finished histogram before any row is written, as both the
    // counts and the quantized scores below are read from it.
    quantizeQualities(histogram, counts.arguments.quantizing_levels, counts.minInterestingQuality,
                      counts.arguments.maxQuality, map);
    writeTableHead(out, 3, std::to_string(RECAL_QUALITY_COUNT), "Quantized", "Quality quantization map",
                   "QualityScore\tCount\tQuantizedScore");
    // Every quality gets a row, even one with no observations, so the row count in the head is a
    // constant.
    for (int32_t q = 0; q < RECAL_QUALITY_COUNT; ++q) {
        out.integer(q) << "\t";
        out.count(map.counts[size_t(q)]) << "\t";
        out.integer(map.quantized[size_t(q)]);
        out.endLine();
    }
    out.endLine();
}

void writeReadGroupTable(RecalCounts& counts, const std::vector<double>& estimates, TableText& out) {
    // Both the counting pass and the writing pass ask this one test, which keeps the row count in
    // the head equal to the rows that follow. A cell needs observations of its own and an estimate
    // that is not NaN.
    auto written = [&](int32_t readGroup, int event, const RecalEntry& cell) {
        return cell.observations != 0 && !std::isnan(estimates[size_t(readGroup) * RECAL_EVENT_COUNT + size_t(event)]);
    };
    // The head comes before the rows and carries their number, so the cells are walked twice.
    uint64_t rows = 0;
    for (int32_t readGroup = 0; readGroup < counts.readGroupCount(); ++readGroup)
        if (RecalEntry* cells = counts.readGroupCells(readGroup))
            for (int event = 0; event < RECAL_EVENT_COUNT; ++event)
                rows += written(readGroup, event, *counts.eventCells(cells, event).readGroup);
    writeTableHead(out, 6, std::to_string(rows), "RecalTable0", "",
                   "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors");
    for (int32_t readGroup = 0; readGroup < counts.readGroupCount(); ++readGroup) {
        RecalEntry* cells = counts.readGroupCells(readGroup);
        if (!cells) continue;
        for (int event = 0; event < RECAL_EVENT_COUNT; ++event) {
            RecalEntry& cell = *counts.eventCells(cells, event).readGroup;
            if (!written(readGroup, event, cell)) continue;
            const double estimate = estimates[size_t(readGroup) * RECAL_EVENT_COUNT + size_t(event)];
            // The prior is centred on the fractional estimate here, not on a whole quality. For
            // 17.21 the candidates 17 and 18 are both less than 1 away and share the highest
            // prior.
            cell.empiricalQuality = empiricalQuality(cell.observations, counts.arguments.maxQuality, estimate,
                                                     errorsAsDouble(cell.errors));
            out << readGroupName(counts, readGroup) << "\t" << EVENT_LETTERS[event] << "\t";
            out.fixed(cell.empiricalQuality, 4) << "\t";
            out.fixed(estimate, 4) << "\t";
            out.count(cell.observations) << "\t";
            // This last number of the row also leaves 2 as the remembered decimals, which the
            // first EmpiricalQuality of the next table picks up.
            out.fixed(errorsAsDouble(cell.errors), 2);
            out.endLine();
        }
    }
    out.endLine();
}

void writeQualityTable(const RecalCounts& counts, TableText& out) {
    // Counts with the same condition that the writing loop below uses to skip cells; change both
    // together or the head will disagree with the rows.
    uint64_t rows = 0;
    for (int32_t readGroup = 0; readGroup < counts.readGroupCount(); ++readGroup)
        if (RecalEntry* cells = counts.readGroupCells(readGroup))
            for (int event = 0; event < RECAL_EVENT_COUNT; ++event)
                for (int32_t k = 0; k < counts.qualityCount; ++k)
                    rows += counts.eventCells(cells, event).quality[k].observations != 0;
    writeTableHead(out, 6, std::to_string(rows), "RecalTable1", "",
                   "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors");
    for (int32_t readGroup = 0; readGroup < counts.readGroupCount(); ++readGroup) {
        RecalEntry* cells = counts.readGroupCells(readGroup);
        if (!cells) continue;
        for (int event = 0; event < RECAL_EVENT_COUNT; ++event) {
            const RecalEventCells block = counts.eventCells(cells, event);
            for (int32_t k = 0; k < counts.qualityCount; ++k) {
                const RecalEntry& cell = block.quality[k];
                if (cell.observations == 0) continue;
                out << readGroupName(counts, readGroup) << "\t";
                out.integer(k - recalQualityOffset(event)) << "\t" << EVENT_LETTERS[event] << "\t";
                // Printed as estimateReportedQualities stored it; nothing is computed here.
                out.fixedAsBefore(cell.empiricalQuality) << "\t";
                out.count(cell.observations) << "\t";
                out.fixed(errorsAsDouble(cell.errors), 2);
                out.endLine();
            }
        }
    }
    out.endLine();
}

// Visits the written covariate cells: every context cell, then every cycle
// cell, each in read-group, event, quality and key order; the out-of-range
// columns are never visited. visit(readGroup, event, quality index, cell,
// isContext, key).
template <class Visit>
void forEachCovariateCell(const RecalCounts& counts, Visit visit) {
    // Two full walks over the read groups, so that no cycle cell comes before the last context
    // cell of any read group.
    for (const bool context : {true, false})
        for (int32_t readGroup = 0; readGroup < counts.readGroupCount(); ++readGroup) {
            RecalEntry* cells = counts.readGroupCells(readGroup);
            if (!cells) continue;
            for (int event = 0; event < RECAL_EVENT_COUNT; ++event) {
                const RecalEventCells block = counts.eventCells(cells, event);
                // The last column collects the out-of-range values, and taking 1 off the width
                // leaves it out. makeCycleSlots likewise puts such cycles just after the last real
                // one.
                const int32_t width = (context ? block.contextWidth : block.cycleWidth) - 1;
                for (int32_t k = 0; k < counts.qualityCount; ++k)
                    for (int32_t key = 0; key < width; ++key) {
                        // The cell is handed on as a mutable reference although counts is const,
                        // which lets the visitor store a quality in it.
                        RecalEntry& cell = context ? block.contextCell(k, key) : block.cycleCell(k, key);
                        if (cell.observations != 0) visit(readGroup, event, k, cell, context, key);
                    }
            }
        }
}

void writeCovariateTable(RecalCounts& counts, TableText& out) {
    uint64_t rows = 0;
    // The first walk only counts. Using the same visitor for both walks guarantees that the head
    // matches the rows.
    forEachCovariateCell(counts, [&](int32_t, int, int32_t, RecalEntry&, bool, int32_t) { ++rows; });
    writeTableHead(out, 8, std::to_string(rows), "RecalTable2", "",
                   "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\t"
                   "Observations\tErrors");
    const std::vector<char>& letters = recal_static_tables().baseLetters;
    // Room for at most 15 bases and the terminator, so the context size of an event must not go
    // beyond that.
    char contextText[16];
    forEachCovariateCell(counts, [&](int32_t readGroup, int event, int32_t k, RecalEntry& cell, bool context,
                                     int32_t key) {
        const int32_t quality = k - recalQualityOffset(event);
        // Unlike the quality cells, covariate cells get their empirical quality only now, while
        // they are written. The prior is centred on the quality of the row, with the event's shift
        // taken off.
        cell.empiricalQuality = empiricalQuality(cell.observations, counts.arguments.maxQuality, double(quality),
                                                 errorsAsDouble(cell.errors));
        out << readGroupName(counts, readGroup) << "\t";
        out.integer(quality) << "\t";
        if (context) {
            // The size is asked for per event, as it can differ between them. With size 3, key 27
            // is 01 10 11 in binary and reads from the low end as 3, 2, 1, which gives "TGC".
            const int32_t size = counts.arguments.contextSize(event);
            // The first-sequenced base sits in the lowest two bits.
            for (int32_t i = 0; i < size; ++i) contextText[i] = letters[size_t((key >> (2 * i)) & 3)];
            contextText[size] = '\0';
            out << contextText << "\tContext\t";
        } else {
            // Turns the column back into a cycle: with minCycle -100, column 101 is cycle 1. The
            // sum is made in 64 bits so that it cannot overflow.
            out.integer(int64_t(key) + counts.minCycle) << "\tCycle\t";
        }
        out << EVENT_LETTERS[event] << "\t";
        out.fixedAsBefore(cell.empiricalQuality) << "\t";
        out.count(cell.observations) << "\t";
        out.fixed(errorsAsDouble(cell.errors), 2);
        out.endLine();
    });
    out.endLine();
}

// Writes the tables in file order, but the estimates have to come before the Quantized table. They
// fill the histogram it needs, the empirical qualities that the quality table prints and the
// values that decide which read-group rows exist.
void writeTableText(RecalCounts& counts, RecalOutputFile& file) {
    TableText out(file);
    out << "#:KORVINTA_QCAL_TABLE.V1:5";
    out.endLine();
    writeArguments(counts.arguments, out);
    // Starts at zero because estimateReportedQualities only adds to it.
    uint64_t histogram[RECAL_QUALITY_COUNT] = {};
    const std::vector<double> estimates = estimateReportedQualities(counts, histogram);
    writeQuantized(counts, histogram, out);
    writeReadGroupTable(counts, estimates, out);
    writeQualityTable(counts, out);
    writeCovariateTable(counts, out);
    // Writes the remainder that never reached BUFFER_SIZE, which for a small table is the whole
    // text.
    out.flush();
}

// The largest error count of any cell, in whole errors, to judge how many
// bits the fixed-point errors need.
void reportMaxError(const RecalCounts& counts) {
    // Compares the raw fixed-point counts over the flat cell array of each read group, and
    // converts only the largest one.
    uint64_t largest = 0;
    for (int32_t readGroup = 0; readGroup < counts.readGroupCount(); ++readGroup)
        if (const RecalEntry* cells = counts.readGroupCells(readGroup))
            for (int32_t i = 0; i < counts.cellsPerReadGroup; ++i) largest = std::max(largest, cells[i].errors);
    // The conversion drops the fraction. A maximum of 1000 whole errors has 54 leading zero bits
    // and is reported as 10 bits.
    const auto maxError = static_cast<uint64_t>(errorsAsDouble(largest));
    const int bits = maxError == 0 ? 0 : 64 - std::countl_zero(maxError);
    std::fprintf(stderr, "maxError = %llu, %d bits\n", static_cast<unsigned long long>(maxError), bits);
}

}  // namespace

// Writes the counts to path as a binary part or as text; an empty path means that no output is
// wanted. The text form also stores empirical qualities in the cells, so the call changes the
// counting set.
void RecalCounts::writeTable(const std::string& path, bool binaryPart) {
    if (path.empty()) return;
    if (std::getenv("DeduZoz_print_max_error")) reportMaxError(*this);
    // Opened outside the try block: if the constructor throws, there is no file object to discard.
    RecalOutputFile file(path, binaryPart);
    try {
        if (binaryPart)
            writeRecalPart(*this, file);
        else
            writeTableText(*this, file);
        // Closed inside the try block, so an exception while closing discards the output just as
        // one while writing does.
        file.close();
    } catch (...) {
        // The output is given up before the exception goes on, so the caller still learns of the
        // failure.
        file.discard();
        throw;
    }
}
