/*
 * Runs damaged score files and partial metrics files through their loaders and checks what was
 * taken. For a score file the raw bytes are walked again, record by record, and each record is
 * looked up through a read built to be the mate of its writer. The field walker steps through the
 * same layout to point out where damage matters.
 */
#include "fuzz/ScoreInfoTargets.h"

#include <string>
#include <vector>

#include "algo/preprocess/dedup/DuplicationMetrics.h"
#include "algo/preprocess/dedup/MateInfo.h"
#include "base/ByteOrder.h"
#include "readdata/RecordBuilder.h"
#include "readdata/reads/Read.h"

namespace {
// The contig list the fixture was written with: chr17, chr20.
constexpr size_t kContigs = 2;

// The read that asks for the record at offset: the mate of its writer.
void expect_found(const MateInfoByMap& mates, ByteView data, size_t offset) {
    // The caller has already checked that the head and the name lie inside the data.
    const uint8_t* head = data.data() + offset;
    const int32_t length = load_le<int32_t>(head + 24);
    RecordSpec asking;
    asking.name.assign(reinterpret_cast<const char*>(head) + kScoreInfoTableHead, size_t(length));
    const uint32_t writer_flag = load_le<uint32_t>(head + 16);
    // The asking read is the other one of the pair: a first read (0x40) is sought by a second
    // (0x81), otherwise by a first (0x41).
    asking.flag = (writer_flag & 0x40) ? 0x81 : 0x41;
    asking.mtid = load_le<int32_t>(head);
    asking.mpos = load_le<int32_t>(head + 4);
    BamRecord record = make_record(asking);
    Read read;
    read.fromBam(&record);
    if (!mates.lookup(read))
        throw FuzzContractBroken{"a record taken at byte " + std::to_string(offset) + " is not found"};
}
}  // namespace

std::vector<Field> score_info_table_fields(ByteView data) {
    std::vector<Field> fields;
    // A length that leaves the data ends the walk, but its own two fields are already listed and
    // can still be damaged.
    for (size_t at = 0; data.size() - at >= kScoreInfoTableHead;) {
        fields.push_back({at, 4});
        fields.push_back({at + 24, 4});
        const int32_t length = load_le<int32_t>(data.data() + at + 24);
        if (length < 0 || size_t(length) > data.size() - at - kScoreInfoTableHead) break;
        at += kScoreInfoTableHead + size_t(length);
    }
    return fields;
}

void run_score_info_table_target(ByteView input, FuzzContext& context) {
    const std::vector<std::string> files = {context.write("input.tab", input)};
    MateInfoByMap mates(&files, kContigs);
    if (!context.attempt([&] { mates.load(); })) return;
    for (size_t at = 0; at < input.size();) {
        if (input.size() - at < kScoreInfoTableHead)
            throw FuzzContractBroken{"a truncated record at byte " + std::to_string(at) + " was taken"};
        const int32_t length = load_le<int32_t>(input.data() + at + 24);
        // The lower bound is tested first, so a negative length never reaches the conversion to
        // size_t.
        if (length < 1 || length > kMaxScoreInfoName || input.size() - at - kScoreInfoTableHead < size_t(length))
            throw FuzzContractBroken{"a name length " + std::to_string(length) + " was taken"};
        expect_found(mates, input, at);
        at += kScoreInfoTableHead + size_t(length);
    }
}

void run_partial_metrics_target(ByteView input, FuzzContext& context) {
    const std::string path = context.write("partial.txt", input);
    std::vector<LibraryCounters> counters;
    std::vector<std::string> names;
    if (!context.attempt([&] { loadPartialMetricsFile(path, counters, names); })) return;
    // More names than counters are accepted; a counter without a name is not.
    if (counters.size() > names.size())
        throw FuzzContractBroken{"counters of " + std::to_string(counters.size()) + " libraries for " +
                                 std::to_string(names.size()) + " names were taken"};
}
