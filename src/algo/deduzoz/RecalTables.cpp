/*
 * Loads a recalibration table file into ordered maps, one line at a time. The constructor calls
 * load, which walks the tables in a fixed order and hands each data row to the parser of that
 * table. The order matters: the first table fills arguments, against which the later row parsers
 * check cycles and contexts. The quality and covariate parsers also widen the quality range of the
 * row's read group and event. A parser that returns false ends the load, while a row skipped with
 * a message returns true. A set not loaded table-only then goes on to buildLookup.
 */
#include "algo/deduzoz/RecalTables.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "algo/deduzoz/RecalCounts.h"
#include "algo/deduzoz/RecalQuality.h"

namespace {

const char* const WRONG_FORMAT = "Error: wrong format for quality table";
// Indexed by a table's position in the file, as is TABLE_COLUMNS. The column counts there must
// equal the field counts the row parsers ask of rowFields: 2, 3, 6, 6 and 8.
const char* const TABLE_NAMES[] = {"Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"};
constexpr int64_t TABLE_COLUMNS[] = {2, 3, 6, 6, 8};
constexpr int64_t TABLE_COUNT = 5;

// Returns false in every case, so a caller can report and give up in one return statement.
bool fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return false;
}

// Pieces between any of the separator characters; adjacent separators
// count as one, so no piece is empty.
std::vector<std::string> splitFields(const std::string& text, const char* separators) {
    // With a tab as separator, "a", two tabs and "b" give two fields, not three. An empty column
    // therefore shortens a row, and rowFields refuses it.
    std::vector<std::string> fields;
    size_t at = text.find_first_not_of(separators);
    while (at != std::string::npos) {
        const size_t end = text.find_first_of(separators, at);
        fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
    return fields;
}

std::string trimmed(const std::string& line) {
    // std::isspace is undefined for negative values, which a plain char may hold for bytes above
    // 127, hence the cast.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto begin = std::find_if_not(line.begin(), line.end(), space);
    // The backward search stops at begin, so a blank line gives an empty string instead of
    // crossing iterators. base() turns the reverse position into the one just after the last kept
    // character.
    const auto end = std::find_if_not(line.rbegin(), std::string::const_reverse_iterator(begin), space).base();
    return std::string(begin, end);
}

// A row's fields, or none after the message when their count is not count.
bool rowFields(const std::string& line, size_t count, std::string& row, std::vector<std::string>& fields) {
    // Trimming also drops the carriage return of a CRLF line, which would otherwise stick to the
    // last field and spoil text comparisons. The trimmed row goes back to the caller for its
    // messages.
    row = trimmed(line);
    fields = splitFields(row, "\t");
    if (fields.size() == count) return true;
    return fail("Error: there should be " + std::to_string(count) + " tokens in this line: " + row);
}

// Decimal with an optional sign; reading stops at the first other
// character, no digits give 0, and a value past the 64-bit range stays at
// its end.
int64_t readInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// A count: decimal, reading stops at the first other character; negative
// ones are refused, and one past the 64-bit range stays at its end.
bool readCount(const std::string& text, uint64_t& value) {
    const char* digits = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*digits))) ++digits;
    // The sign is handled before strtoull, which accepts a minus and wraps the result: "-5" would
    // come back as 2^64 - 5. Blanks are skipped first because strtoull skips them too.
    if (*digits == '-') {
        if (std::strtoll(digits, nullptr, 10) != 0) return false;
        value = 0;  // "-0", or no digits at all
        return true;
    }
    value = std::strtoull(digits, nullptr, 10);
    return true;
}

// strtod takes "nan" and "inf"; no count or quality may be either.
bool readFinite(const std::string& text, double& value) {
    value = std::strtod(text.c_str(), nullptr);
    return std::isfinite(value);
}

// An error count in whole errors, stored in units of 2^-24 and rounded as
// the writer's fixed point is.
bool readErrors(const std::string& text, uint64_t& errors) {
    double value = 0;
    if (!readFinite(text, value)) return false;
    // With units of 2^-24, 1.5 errors become 25165824. Rounding comes before the range test, so a
    // tiny negative such as -0.00000001 becomes zero and passes. A product that overflows to
    // infinity fails the upper bound, and converting it to an integer would be undefined.
    const double scaled = std::nearbyint(value * RECAL_ERROR_SCALE);
    // Converted only inside the range of the cell's count.
    if (!(scaled >= 0 && scaled < 18446744073709551616.0)) return false;
    errors = static_cast<uint64_t>(scaled);
    return true;
}

bool readEntry(const std::string& reported, const std::string& observations, const std::string& errors,
               RecalEntry& entry) {
    // No caller passes an empirical quality, so the entry gets -1 in its place.
    entry.empiricalQuality = -1;
    // Parsing stops at the first bad field and can leave the entry half filled. Callers store it
    // only after a true result.
    if (!readFinite(reported, entry.reportedQuality) || !readCount(observations, entry.observations) ||
        !readErrors(errors, entry.errors))
        return fail(WRONG_FORMAT);
    return true;
}

// A quality the tables store in a byte: one outside its range would be cut
// to its low byte and pass for another quality, so it is refused by name.
bool readQualityByte(const std::string& text, int64_t low, const char* field, int8_t& value) {
    // The number is tested at 64 bits and narrowed only afterwards; cut to a byte first, 300 would
    // turn into 44.
    const int64_t number = readInteger(text);
    if (number < low || number > RECAL_QUALITY_COUNT - 1)
        return fail("Error: invalid table file: " + std::string(field) + " " + text);
    value = int8_t(number);
    return true;
}

// A number past the 64-bit range is held at its end by readInteger, so it still fails the bounds
// here.
bool readBounded(const std::string& text, int64_t low, int64_t high, int32_t& value) {
    const int64_t number = readInteger(text);
    if (number < low || number > high) return fail(WRONG_FORMAT);
    value = int32_t(number);
    return true;
}

// Only the exact lower-case words count; for other text the value is left as it was.
bool readBoolean(const std::string& text, bool& value) {
    if (text != "true" && text != "false") return false;
    value = text == "true";
    return true;
}

}  // namespace

// Takes one key and value pair. A key that matches none of the names is ignored and the row still
// counts as parsed, so extra arguments do not stop a load.
bool RecalArguments::parseRow(const std::string& line) {
    std::string row;
    std::vector<std::string> fields;
    if (!rowFields(line, 2, row, fields)) return false;
    const std::string& key = fields[0];
    const std::string& value = fields[1];
    // Tested before the keys so that "null" keeps the member's present value; further down it
    // would be stored as text or read as the number 0.
    if (value == "null") return true;
    if (key == "binary_tag_name") binary_tag_name = value;
    else if (key == "default_platform") default_platform = value;
    else if (key == "force_platform") force_platform = value;
    else if (key == "covariate") covariate = splitFields(value, ",");
    else if (key == "deletions_default_quality") return readQualityByte(value, -1, "deletions_default_quality", deletions_default_quality);
    else if (key == "insertions_default_quality") return readQualityByte(value, -1, "insertions_default_quality", insertions_default_quality);
    else if (key == "low_quality_tail") return readQualityByte(value, 0, "low_quality_tail", low_quality_tail);
    else if (key == "mismatches_default_quality") return readQualityByte(value, -1, "mismatches_default_quality", mismatches_default_quality);
    // These size the tables and the lookup arrays built from them.
    else if (key == "indels_context_size") return readBounded(value, 1, 6, indels_context_size);
    else if (key == "mismatches_context_size") return readBounded(value, 1, 6, mismatches_context_size);
    else if (key == "maximum_cycle_value") return readBounded(value, 1, 10000, maximum_cycle_value);
    else if (key == "quantizing_levels") return readBounded(value, 1, RECAL_QUALITY_COUNT, quantizing_levels);
    else if (key == "no_standard_covs") return readBoolean(value, no_standard_covs);
    else if (key == "run_without_dbsnp") return readBoolean(value, run_without_dbsnp);
    return true;
}

// Needs the map resized beforehand, since size bounds the quality. A quality outside it, such as
// 40 in a map of 40 entries, is reported and skipped without failing the load.
bool QuantizationMap::parseRow(const std::string& line) {
    std::string row;
    std::vector<std::string> fields;
    if (!rowFields(line, 3, row, fields)) return false;
    const int64_t quality = readInteger(fields[0]);
    if (quality < 0 || quality >= size) {
        std::fprintf(stderr, "Error: the quantization level %lld exceeds the maximum %d in this line: %s\n",
                     static_cast<long long>(quality), size, row.c_str());
        return true;
    }
    // Both fields are read before either array is written, so a refused row changes nothing. A
    // repeated quality overwrites the earlier one.
    uint64_t count = 0;
    if (!readCount(fields[1], count)) return fail(WRONG_FORMAT);
    int8_t score = 0;
    if (!readQualityByte(fields[2], 0, "QuantizedScore", score)) return false;
    counts[size_t(quality)] = count;
    quantized[size_t(quality)] = static_cast<uint8_t>(score);
    return true;
}

// The reason for a failure is already on standard error from load; the exception adds just the
// path.
RecalTables::RecalTables(const std::string& path, bool tableOnly) {
    if (!load(path, ":", tableOnly))
        throw std::invalid_argument("Error: DeduZoz failed to load table file " + path);
}

// Uses find because operator[] would insert unknown names, and the lookup is shared by several
// threads.
int32_t RecalTables::getReadGroupIndex(const std::string& name) const {
    const auto found = readGroupIndex.find(name);
    return found == readGroupIndex.end() ? -1 : found->second;
}

RecalTables::QualityRanges& RecalTables::qualityRanges(const std::string& readGroup) {
    // The low end starts above the high end, which marks a range without rows. try_emplace leaves
    // a range that is already there untouched.
    const std::pair<uint8_t, uint8_t> none{255, 0};
    return qualityRangeByName.try_emplace(readGroup, QualityRanges{none, none, none}).first->second;
}

namespace {

// The quality index of a row, or -1 after the warning when the row is
// skipped: negative qualities and indexes above maxQuality have no cell.
int32_t rowQualityIndex(const std::string& quality, int event, int32_t maxQuality, const std::string& row) {
    const int64_t plain = readInteger(quality);
    const int64_t index = plain + recalQualityOffset(event);
    if (plain < 0) {
        std::fprintf(stderr, "Warning: skip this negative score %s in this line: %s\n", quality.c_str(), row.c_str());
        return -1;
    }
    // The limit of 255 keeps the later casts to uint8_t exact. It applies to the index with the
    // event's offset added, not to the plain quality.
    if (index > maxQuality || index > 255) {
        std::fprintf(stderr, "Warning: skip this large score %s in this line: %s\n", quality.c_str(), row.c_str());
        return -1;
    }
    return int32_t(index);
}

// Starting from (255, 0), index 30 gives (30, 30), and a following 12 gives (12, 30).
void widen(std::pair<uint8_t, uint8_t>& range, int32_t index) {
    range.first = std::min(range.first, uint8_t(index));
    range.second = std::max(range.second, uint8_t(index));
}

}  // namespace

bool RecalTables::parseReadGroupRow(const std::string& line) {
    std::string row;
    std::vector<std::string> fields;
    if (!rowFields(line, 6, row, fields)) return false;
    const int event = eventTypeIndex(fields[1]);
    // Events 0 to 2 index the three ranges of a read group, so 3 must end the load before it is
    // used.
    if (event == 3) return false;
    RecalEntry entry;
    if (!readEntry(fields[3], fields[4], fields[5], entry)) return false;
    // Called for its side effect: the read group gets an entry with empty ranges even if no
    // quality row for it follows.
    qualityRanges(fields[0]);
    readGroupTable[fields[0]][event] = entry;
    return true;
}

bool RecalTables::parseQualityRow(const std::string& line) {
    std::string row;
    std::vector<std::string> fields;
    if (!rowFields(line, 6, row, fields)) return false;
    const int event = eventTypeIndex(fields[2]);
    if (event == 3) return false;
    const int32_t index = rowQualityIndex(fields[1], event, arguments.maxQuality, row);
    if (index < 0) return true;
    RecalEntry entry;
    // The reported quality is the row's own quality text, without the event offset that is part of
    // the index.
    if (!readEntry(fields[1], fields[4], fields[5], entry)) return false;
    widen(qualityRanges(fields[0])[size_t(event)], index);
    qualityTable[fields[0]][event][uint8_t(index)] = entry;
    return true;
}

bool RecalTables::parseCovariateRow(const std::string& line) {
    std::string row;
    std::vector<std::string> fields;
    if (!rowFields(line, 8, row, fields)) return false;
    const int event = eventTypeIndex(fields[4]);
    if (event == 3) return false;
    const int32_t index = rowQualityIndex(fields[1], event, arguments.maxQuality, row);
    if (index < 0) return true;
    RecalEntry entry;
    if (!readEntry(fields[1], fields[6], fields[7], entry)) return false;
    const std::string& value = fields[2];
    const std::string& covariate = fields[3];
    widen(qualityRanges(fields[0])[size_t(event)], index);
    if (covariate == "Cycle") {
        // The number serves the limit check and the running extremes; the map key remains the
        // field's text.
        const int64_t cycle = readInteger(value);
        if (cycle < -int64_t(arguments.maximum_cycle_value) || cycle > arguments.maximum_cycle_value) {
            std::fprintf(stderr, "Warning: skip this large cycle %lld in this line: %s\n",
                         static_cast<long long>(cycle), row.c_str());
            return true;
        }
        minCycle = std::min(minCycle, int32_t(cycle));
        maxCycle = std::max(maxCycle, int32_t(cycle));
    } else if (covariate == "Context") {
        // The required length depends on the event, so one file can hold contexts of two lengths.
        const int32_t size = arguments.contextSize(event);
        if (int64_t(value.size()) != size)
            return fail("Error: length of context " + value + " does not meet the requirement in this line: " + row);
        // Contexts become array keys of two bits per base.
        if (value.find_first_not_of("ACGT") != std::string::npos) return fail(WRONG_FORMAT);
    }
    CovariateTable& table = covariate == "Context" ? contextTable : cycleTable;
    table[fields[0]][event][uint8_t(index)][value] = entry;
    return true;
}

bool RecalTables::load(const std::string& path, const std::string& separators, bool tableOnly) {
    std::ifstream in(path);
    if (!in) return fail("Error: failed to open table file " + path);
    const std::string readFailure = "Error: failed to read table file " + path;
    std::string line;
    if (!std::getline(in, line)) return fail(readFailure);
    std::vector<std::string> fields = splitFields(line, separators.c_str());
    if (fields.size() < 3) return fail(WRONG_FORMAT);
    const int64_t tables = readInteger(fields[2]);
    // Each table takes four lines besides its rows: sizes, name, column titles and a closing line.
    // One with 17 rows spans 21 lines.
    for (int64_t i = 0; i < tables; ++i) {
        if (!std::getline(in, line)) return fail(readFailure);
        fields = splitFields(line, separators.c_str());
        if (fields.size() < 4) return fail(WRONG_FORMAT);
        const int64_t columns = readInteger(fields[2]);
        const int64_t rows = readInteger(fields[3]);
        if (!std::getline(in, line)) return fail(readFailure);
        fields = splitFields(line, separators.c_str());
        if (fields.size() < 3) return fail(WRONG_FORMAT);
        const std::string& name = fields[2];
        // Must precede the name check, which would read past the end of TABLE_NAMES.
        if (i >= TABLE_COUNT) return fail("Error: unsupported table " + name);
        if (name != TABLE_NAMES[i])
            return fail("Error: expecting " + std::to_string(i) + "-th table " + TABLE_NAMES[i] + " but got " + name);
        if (!std::getline(in, line)) return fail(readFailure);
        if (columns != TABLE_COLUMNS[i])
            return fail("Error: there should be " + std::to_string(TABLE_COLUMNS[i]) + " columns but got " +
                        std::to_string(columns) + " in this table: " + name);
        if (i == 1) {
            // The map has one entry per quality index at most.
            if (rows < 0 || rows > RECAL_QUALITY_COUNT) return fail(WRONG_FORMAT);
            // Done before the rows, because parseRow checks each quality against this size.
            quantization.resize(int32_t(rows));
        }
        for (int64_t r = 0; r < rows; ++r) {
            if (!std::getline(in, line)) return fail("Error: table file terminates prematurely: " + path);
            bool parsed = false;
            switch (i) {
                case 0: parsed = arguments.parseRow(line); break;
                case 1: parsed = quantization.parseRow(line); break;
                case 2: parsed = parseReadGroupRow(line); break;
                case 3: parsed = parseQualityRow(line); break;
                default: parsed = parseCovariateRow(line); break;
            }
            if (!parsed) return false;
        }
        // Consumes the closing line without looking at it. It has to exist after the last table
        // too, or the load fails.
        if (!std::getline(in, line)) return fail(readFailure);
    }
    // A table-only set keeps its maps: the plot reads them.
    return tableOnly || buildLookup();
}
