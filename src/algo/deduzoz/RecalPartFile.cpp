// The binary part file of a counting set: the raw counts of one sharded run,
// added up with the other parts by a merge run.
#include "algo/deduzoz/RecalPartFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/deduzoz/RecalCounts.h"
#include "algo/deduzoz/RecalOutputFile.h"
#include "base/ByteOrder.h"

static_assert(sizeof(RecalEntry) == 32 && alignof(RecalEntry) == 8,
              "cells are stored as their four fields, written and read as they lie in memory");

namespace {

template <class T>
void appendNumber(std::string& out, T value) {
    char bytes[sizeof(T)];
    store_le<T>(bytes, value);
    out.append(bytes, sizeof bytes);
}

void appendString(std::string& out, const std::string& text) {
    appendNumber<int32_t>(out, int32_t(text.size()));
    out += text;
}

void appendArguments(std::string& out, const RecalArguments& arguments) {
    appendNumber<int32_t>(out, arguments.maxQuality);
    appendString(out, arguments.binary_tag_name);
    appendNumber<int32_t>(out, int32_t(arguments.covariate.size()));
    for (const std::string& covariate : arguments.covariate) appendString(out, covariate);
    appendString(out, arguments.default_platform);
    appendNumber<int8_t>(out, arguments.deletions_default_quality);
    appendString(out, arguments.force_platform);
    appendNumber<int32_t>(out, arguments.indels_context_size);
    appendNumber<int8_t>(out, arguments.insertions_default_quality);
    appendNumber<int8_t>(out, arguments.low_quality_tail);
    appendNumber<int32_t>(out, arguments.maximum_cycle_value);
    appendNumber<int32_t>(out, arguments.mismatches_context_size);
    appendNumber<int8_t>(out, arguments.mismatches_default_quality);
    appendNumber<uint8_t>(out, arguments.no_standard_covs ? 1 : 0);
    appendNumber<int32_t>(out, arguments.quantizing_levels);
    appendNumber<double>(out, arguments.globalQualityPrior);
    appendNumber<uint8_t>(out, arguments.run_without_dbsnp ? 1 : 0);
    appendNumber<int32_t>(out, arguments.preserveQualityBelow);
    appendNumber<int32_t>(out, arguments.quantizeOnApply);
    appendNumber<uint8_t>(out, arguments.lowQualityEnd);
}

// The dimensions after the arguments, as a part stores them.
struct PartDimensions {
    int32_t qualityCount = 0;
    int32_t eventBlockCells[RECAL_EVENT_COUNT] = {0, 0, 0};
    int32_t minInterestingQuality = 0;
    int32_t mismatchContextCells = 0;
    int32_t indelContextCells = 0;
    int32_t minCycle = 0;
    int32_t maxCycle = 0;

    static PartDimensions of(const RecalCounts& counts) {
        PartDimensions d;
        d.qualityCount = counts.qualityCount;
        std::copy(std::begin(counts.eventBlockCells), std::end(counts.eventBlockCells), d.eventBlockCells);
        d.minInterestingQuality = counts.minInterestingQuality;
        d.mismatchContextCells = counts.mismatchContextCells;
        d.indelContextCells = counts.indelContextCells;
        d.minCycle = counts.minCycle;
        d.maxCycle = counts.maxCycle;
        return d;
    }
    bool operator==(const PartDimensions& other) const {
        return std::memcmp(this, &other, sizeof other) == 0;  // int32 fields only: no padding
    }
};

void appendDimensions(std::string& out, const PartDimensions& d) {
    appendNumber<int32_t>(out, d.qualityCount);
    for (int32_t cells : d.eventBlockCells) appendNumber<int32_t>(out, cells);
    appendNumber<int32_t>(out, d.minInterestingQuality);
    appendNumber<int32_t>(out, d.mismatchContextCells);
    appendNumber<int32_t>(out, d.indelContextCells);
    appendNumber<int32_t>(out, d.minCycle);
    appendNumber<int32_t>(out, d.maxCycle);
}

// Reads a part file front to back. Every length and count is checked
// against the bytes the file still holds before anything is allocated for
// it, so that a damaged file fails instead of asking for gigabytes.
class PartReader {
public:
    explicit PartReader(const std::string& path) : path_(path) {
        file_ = std::fopen(path.c_str(), "rb");
        struct stat status;
        // Only a regular file tells how many bytes it holds.
        if (file_ && (fstat(fileno(file_), &status) != 0 || !S_ISREG(status.st_mode))) {
            std::fclose(file_);
            file_ = nullptr;
        }
        if (!file_) throw std::runtime_error("Error: failed to open part file " + path);
        remaining_ = uint64_t(status.st_size);
    }
    ~PartReader() {
        if (file_) std::fclose(file_);
    }
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    void bytes(void* into, uint64_t size) {
        if (size > remaining_ || std::fread(into, 1, size, file_) != size) cut();
        remaining_ -= size;
    }
    template <class T>
    T number() {
        char raw[sizeof(T)];
        bytes(raw, sizeof raw);
        return load_le<T>(raw);
    }
    // Fails as cut when the file holds fewer than size more bytes.
    void need(uint64_t size) const {
        if (size > remaining_) cut();
    }
    bool flag(const char* field) {
        const uint8_t value = number<uint8_t>();
        if (value > 1) invalid(std::string(field) + " is neither 0 nor 1");
        return value == 1;
    }
    // A count of items of at least itemBytes each, which must all fit in the
    // rest of the file.
    int32_t count(uint64_t itemBytes, const char* what) {
        const int32_t n = number<int32_t>();
        if (n < 0) invalid(std::string("negative ") + what);
        if (uint64_t(n) * itemBytes > remaining_) cut();
        return n;
    }
    std::string text() {
        std::string value(size_t(count(1, "string length")), '\0');
        bytes(value.data(), value.size());
        return value;
    }

    [[noreturn]] void cut() const { throw std::runtime_error("File " + path_ + " terminated unexpectedly"); }
    [[noreturn]] void invalid(const std::string& why) const {
        throw std::runtime_error("Error: invalid part file " + path_ + ": " + why);
    }

private:
    std::string path_;
    FILE* file_ = nullptr;
    uint64_t remaining_ = 0;
};

RecalArguments readArguments(PartReader& in) {
    RecalArguments arguments;
    arguments.maxQuality = in.number<int32_t>();
    arguments.binary_tag_name = in.text();
    arguments.covariate.resize(size_t(in.count(4, "covariate count")));
    for (std::string& covariate : arguments.covariate) covariate = in.text();
    arguments.default_platform = in.text();
    arguments.deletions_default_quality = in.number<int8_t>();
    arguments.force_platform = in.text();
    arguments.indels_context_size = in.number<int32_t>();
    arguments.insertions_default_quality = in.number<int8_t>();
    arguments.low_quality_tail = in.number<int8_t>();
    arguments.maximum_cycle_value = in.number<int32_t>();
    arguments.mismatches_context_size = in.number<int32_t>();
    arguments.mismatches_default_quality = in.number<int8_t>();
    arguments.no_standard_covs = in.flag("no_standard_covs");
    arguments.quantizing_levels = in.number<int32_t>();
    arguments.globalQualityPrior = in.number<double>();
    arguments.run_without_dbsnp = in.flag("run_without_dbsnp");
    arguments.preserveQualityBelow = in.number<int32_t>();
    arguments.quantizeOnApply = in.number<int32_t>();
    arguments.lowQualityEnd = in.number<uint8_t>();
    return arguments;
}

PartDimensions readDimensions(PartReader& in) {
    PartDimensions d;
    d.qualityCount = in.number<int32_t>();
    for (int32_t& cells : d.eventBlockCells) cells = in.number<int32_t>();
    d.minInterestingQuality = in.number<int32_t>();
    d.mismatchContextCells = in.number<int32_t>();
    d.indelContextCells = in.number<int32_t>();
    d.minCycle = in.number<int32_t>();
    d.maxCycle = in.number<int32_t>();
    return d;
}

// Every number of the arguments and dimensions within what counting can
// have written. The sizes bound a read group's cells (the table reader
// takes the same ranges); the qualities index quality arrays or are added
// to, so a damaged one would read out of range or overflow.
void checkArgumentRanges(const RecalArguments& a, const PartDimensions& d, PartReader& in) {
    auto within = [&](int64_t value, int64_t low, int64_t high, const char* name) {
        if (value < low || value > high) in.invalid(std::string(name) + " " + std::to_string(value));
    };
    within(a.maxQuality, 1, RECAL_QUALITY_COUNT - 1, "maxQuality");
    within(a.mismatches_context_size, 1, 6, "mismatches_context_size");
    within(a.indels_context_size, 1, 6, "indels_context_size");
    within(a.maximum_cycle_value, 1, 10000, "maximum_cycle_value");
    within(a.quantizing_levels, 1, RECAL_QUALITY_COUNT, "quantizing_levels");
    // A default quality of -1 stands for none.
    within(a.deletions_default_quality, -1, RECAL_QUALITY_COUNT - 1, "deletions_default_quality");
    within(a.insertions_default_quality, -1, RECAL_QUALITY_COUNT - 1, "insertions_default_quality");
    within(a.mismatches_default_quality, -1, RECAL_QUALITY_COUNT - 1, "mismatches_default_quality");
    within(a.low_quality_tail, 0, RECAL_QUALITY_COUNT - 1, "low_quality_tail");
    within(a.preserveQualityBelow, 0, RECAL_QUALITY_COUNT, "preserveQualityBelow");
    within(a.quantizeOnApply, 0, RECAL_QUALITY_COUNT, "quantizeOnApply");
    within(a.lowQualityEnd, 0, RECAL_QUALITY_COUNT - 1, "lowQualityEnd");
    if (std::isnan(a.globalQualityPrior) || std::isinf(a.globalQualityPrior))
        in.invalid("globalQualityPrior " + std::to_string(a.globalQualityPrior));
    within(d.minInterestingQuality, 0, RECAL_QUALITY_COUNT - 1, "minInterestingQuality");
}

// The sums every counted base leaves in a read group's cells (the counting's
// addEventCounts), checked so that a damaged cell is refused instead of
// merged into the table: each base adds one observation and the same error
// fraction to its quality cell, one context cell and one cycle cell of that
// quality, so each quality cell holds exactly what its row of context cells
// and its row of cycle cells hold; the read-group cell counts every base,
// also those above maxQuality that reach no quality cell, and its errors are
// the read's sum rounded once per read instead of once per base; and no cell
// has more errors than observations.
class CellChecker {
public:
    CellChecker(const RecalCounts& shape, PartReader& in) : shape_(shape), in_(in) {}

    void check(const std::string& readGroup, RecalEntry* cells) {
        readGroup_ = &readGroup;
        event_ = nullptr;
        for (int32_t i = 0; i < shape_.cellsPerReadGroup; ++i) {
            const RecalEntry& cell = cells[i];
            if (!(cell.reportedQuality == 0 && cell.empiricalQuality == -1))
                fail("cell " + std::to_string(i) + " holds qualities a count has not");
            if (Wide(cell.errors) > Wide(cell.observations) << 24)
                fail("cell " + std::to_string(i) + " has more errors than observations");
        }
        for (int event = 0; event < RECAL_EVENT_COUNT; ++event) checkEvent(shape_.eventCells(cells, event), event);
    }

private:
    using Wide = unsigned __int128;
    struct Sum {
        Wide observations = 0, errors = 0;
        void add(const RecalEntry& cell) {
            observations += cell.observations;
            errors += cell.errors;
        }
        bool holds(const RecalEntry& cell) const { return observations == cell.observations && errors == cell.errors; }
    };

    void checkEvent(const RecalEventCells& block, int event) {
        static const char* const letters[RECAL_EVENT_COUNT] = {"M", "I", "D"};
        event_ = letters[event];
        Sum qualities;
        for (int32_t q = 0; q < shape_.qualityCount; ++q) {
            const RecalEntry& quality = block.quality[q];
            Sum contexts, cycles;
            for (int32_t key = 0; key < block.contextWidth; ++key) contexts.add(block.contextCell(q, key));
            for (int32_t key = 0; key < block.cycleWidth; ++key) cycles.add(block.cycleCell(q, key));
            const std::string row = " cells of quality index " + std::to_string(q) + " do not add up to its count";
            if (!contexts.holds(quality)) fail("the context" + row);
            if (!cycles.holds(quality)) fail("the cycle" + row);
            qualities.add(quality);
        }
        const RecalEntry& all = *block.readGroup;
        const Wide observations = all.observations, errors = all.errors;
        const Wide above = observations >= qualities.observations ? observations - qualities.observations : 0;
        const bool fits = observations >= qualities.observations && errors + observations >= qualities.errors &&
                          errors <= qualities.errors + observations + (above << 24);
        if (!fits) fail("the read-group cell does not fit the counts of its quality cells");
    }

    [[noreturn]] void fail(const std::string& why) const {
        in_.invalid("read group " + *readGroup_ + (event_ ? std::string(", event ") + event_ : std::string()) + ": " +
                    why);
    }

    const RecalCounts& shape_;
    PartReader& in_;
    const std::string* readGroup_ = nullptr;
    const char* event_ = nullptr;
};

bool sameArguments(const RecalArguments& a, const RecalArguments& b) {
    // The prior by its bits: a NaN prior matches itself.
    return a.maxQuality == b.maxQuality && a.binary_tag_name == b.binary_tag_name && a.covariate == b.covariate &&
           a.default_platform == b.default_platform && a.deletions_default_quality == b.deletions_default_quality &&
           a.force_platform == b.force_platform && a.indels_context_size == b.indels_context_size &&
           a.insertions_default_quality == b.insertions_default_quality && a.low_quality_tail == b.low_quality_tail &&
           a.maximum_cycle_value == b.maximum_cycle_value &&
           a.mismatches_context_size == b.mismatches_context_size &&
           a.mismatches_default_quality == b.mismatches_default_quality &&
           a.no_standard_covs == b.no_standard_covs && a.quantizing_levels == b.quantizing_levels &&
           std::memcmp(&a.globalQualityPrior, &b.globalQualityPrior, sizeof(double)) == 0 &&
           a.run_without_dbsnp == b.run_without_dbsnp && a.preserveQualityBelow == b.preserveQualityBelow &&
           a.quantizeOnApply == b.quantizeOnApply && a.lowQualityEnd == b.lowQualityEnd;
}

}  // namespace

void writeRecalPart(const RecalCounts& counts, RecalOutputFile& file) {
    std::string head;
    appendArguments(head, counts.arguments);
    appendDimensions(head, PartDimensions::of(counts));
    appendNumber<int32_t>(head, counts.readGroupCount());
    file.write(head);
    for (int32_t readGroup = 0; readGroup < counts.readGroupCount(); ++readGroup) {
        const RecalEntry* cells = counts.readGroupCells(readGroup);
        head.clear();
        appendNumber<int32_t>(head, cells ? counts.cellsPerReadGroup : 0);
        if (cells)
            appendString(head, size_t(readGroup) < counts.readGroupNames.size()
                                   ? counts.readGroupNames[size_t(readGroup)]
                                   : std::string());
        file.write(head);
        // Little-endian host (ByteOrder.h): the cells' bytes are the file's.
        if (cells) file.write(cells, size_t(counts.cellsPerReadGroup) * sizeof(RecalEntry));
    }
}

std::vector<std::unique_ptr<RecalEntry[]>> RecalCounts::loadPart(const std::string& path) {
    PartReader in(path);
    const RecalArguments partArguments = readArguments(in);
    const PartDimensions partDimensions = readDimensions(in);
    checkArgumentRanges(partArguments, partDimensions, in);
    // The stored dimensions must be those the arguments give, or cells
    // would be added at the wrong places.
    RecalCounts shape(0);
    shape.arguments = partArguments;
    shape.minInterestingQuality = partDimensions.minInterestingQuality;
    shape.applyArguments();
    if (!(PartDimensions::of(shape) == partDimensions)) in.invalid("dimensions that do not follow its arguments");
    bool holdsCells = partLoaded_;
    for (const auto& cells : cells_) holdsCells = holdsCells || cells != nullptr;
    if (holdsCells && !(sameArguments(partArguments, arguments) && PartDimensions::of(*this) == partDimensions))
        throw std::runtime_error("Error: part file " + path + " was counted with other arguments than the earlier parts");

    const int32_t readGroups = in.count(4, "read-group count");
    // Every part of one merge counted the same inputs' read groups.
    if (holdsCells && readGroups != readGroupCount())
        throw std::runtime_error("Error: part file " + path + " has " + std::to_string(readGroups) +
                                 " read groups where the earlier parts have " + std::to_string(readGroupCount()));
    std::vector<std::unique_ptr<RecalEntry[]>> result(static_cast<size_t>(readGroups));
    std::vector<std::string> names(static_cast<size_t>(readGroups));
    const uint64_t cellBytes = uint64_t(shape.cellsPerReadGroup) * sizeof(RecalEntry);
    CellChecker checker(shape, in);
    for (int32_t readGroup = 0; readGroup < readGroups; ++readGroup) {
        const int32_t cellCount = in.number<int32_t>();
        if (cellCount == 0) continue;
        if (cellCount != shape.cellsPerReadGroup)
            in.invalid("read group " + std::to_string(readGroup) + " has " + std::to_string(cellCount) + " cells, not " +
                       std::to_string(shape.cellsPerReadGroup));
        names[size_t(readGroup)] = in.text();
        in.need(cellBytes);
        std::unique_ptr<RecalEntry[]> cells(new RecalEntry[size_t(cellCount)]);
        in.bytes(cells.get(), cellBytes);
        checker.check(names[size_t(readGroup)], cells.get());
        result[size_t(readGroup)] = std::move(cells);
    }
    // Parts of one merge come from runs over the same inputs: index i is the
    // same read group in each.
    for (int32_t readGroup = 0; readGroup < readGroups && readGroup < readGroupCount(); ++readGroup) {
        if (!result[size_t(readGroup)] || size_t(readGroup) >= readGroupNames.size()) continue;
        const std::string& known = readGroupNames[size_t(readGroup)];
        if ((cells_[size_t(readGroup)] || !known.empty()) && known != names[size_t(readGroup)])
            throw std::runtime_error("Error: part file " + path + " has read group " + names[size_t(readGroup)] +
                                     " at index " + std::to_string(readGroup) + " where the earlier parts have " +
                                     known);
    }

    // Only a part read whole and consistent changes this set.
    arguments = partArguments;
    minInterestingQuality = partDimensions.minInterestingQuality;
    applyArguments();
    partLoaded_ = true;
    if (size_t(readGroups) > cells_.size()) cells_.resize(size_t(readGroups));
    if (readGroupNames.size() < cells_.size()) readGroupNames.resize(cells_.size());
    for (int32_t readGroup = 0; readGroup < readGroups; ++readGroup)
        if (result[size_t(readGroup)]) readGroupNames[size_t(readGroup)] = names[size_t(readGroup)];
    return result;
}

void RecalCounts::addPart(std::vector<std::unique_ptr<RecalEntry[]>>& arrays) {
    if (arrays.size() > cells_.size())
        throw std::invalid_argument("RecalCounts::addPart: more cell arrays than read groups");
    for (size_t readGroup = 0; readGroup < arrays.size(); ++readGroup) {
        std::unique_ptr<RecalEntry[]>& part = arrays[readGroup];
        if (!part) continue;
        std::unique_ptr<RecalEntry[]>& own = cells_[readGroup];
        if (!own) {
            own = std::move(part);
            continue;
        }
        bool overflow = false;
        for (int32_t i = 0; i < cellsPerReadGroup; ++i) {
            RecalEntry& cell = own[size_t(i)];
            overflow |= __builtin_add_overflow(cell.observations, part[size_t(i)].observations, &cell.observations);
            overflow |= __builtin_add_overflow(cell.errors, part[size_t(i)].errors, &cell.errors);
        }
        part.reset();
        // No run counts that many bases; wrapped counts would pass for few.
        if (overflow)
            throw std::runtime_error("Error: the counts of read group " +
                                     (readGroup < readGroupNames.size() ? readGroupNames[readGroup] : std::string()) +
                                     " exceed 2^64 when added up");
    }
}

void RecalCounts::merge(RecalCounts& other) {
    if (other.cellsPerReadGroup != cellsPerReadGroup)
        throw std::invalid_argument("RecalCounts::merge: counts of other dimensions");
    addPart(other.cells_);
}
