// Loading score-info files and finding a read's mate record in them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/preprocess/dedup/MateInfo.h"
#include "algo/preprocess/dedup/ScoreTestReads.h"
#include "base/ByteOrder.h"
#include "readdata/vcf/VCFRecord.h"
#include "support/TestSupport.h"

namespace {
// Data lines cut the way the VCF reader hands them out.
class VcfLines {
public:
    // Cuts one line in place: each tab becomes a NUL, so a column can be read as a C string from
    // its offset. A line with fewer than seven tabs makes tabs.at throw std::out_of_range, so the
    // test stops instead of reading past the text.
    const VCFRecord* add(const std::string& line) {
        std::string& text = texts_.emplace_back(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        VCFRecord& record = records_.emplace_back();
        // The record borrows the stored copy, not the caller's string. From here on bytes are only
        // overwritten, so the pointer stays good.
        record.line = text.data();
        std::vector<size_t> tabs;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\t') {
                tabs.push_back(i);
                text[i] = '\0';
            }
        // VCF positions count from 1 and the record's from 0: "101" becomes 100.
        record.pos = int32_t(strtol(text.data() + tabs.at(0) + 1, nullptr, 10)) - 1;
        record.col[VCFRecord::INFO] = int32_t(tabs.at(6) + 1);
        list.push_back(&record);
        return &record;
    }
    // What load() takes, in the order the lines were added. That order matters, because the first
    // record of a key wins.
    std::vector<const VCFRecord*> list;

private:
    // Deques, because adding at the end leaves the earlier elements where they are. A growing
    // vector would move its strings, and a short string keeps its bytes inside the object, so
    // record.line would dangle.
    std::deque<std::string> texts_;
    std::deque<VCFRecord> records_;
};

// Seven tabs put info in the eighth column, where add() looks for it. The default 101 matches
// reads that start at 100.
std::string info_line(const std::string& info, int pos = 101) {
    return "chr1\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\t" + info + "\n";
}

// A "table" record with the given head fields and name bytes.
std::string table_record(int32_t contig, int32_t start, int32_t score, int32_t flags, const std::string& name,
                         int32_t length = INT32_MIN) {
    // A head of seven little-endian int32 fields, 28 bytes, followed by the name without a
    // terminator. A record named "r1" therefore takes 30 bytes, which the byte offsets in the
    // damage cases rely on.
    std::string bytes(kScoreInfoTableHead, '\0');
    // The end is always start + 100, so a record at 700 reads back with end 800. INT32_MIN means
    // "use the real name size", which leaves 0 and negative lengths free for damaged records.
    const int32_t fields[] = {contig, start, start + 100, start, flags, score,
                              length == INT32_MIN ? int32_t(name.size()) : length};
    for (size_t i = 0; i < 7; ++i) store_le<int32_t>(&bytes[4 * i], fields[i]);
    return bytes + name;
}

// The read is placed on contig 0; a test that needs another contig sets tid afterwards. The flags
// tell the two reads of a pair apart by 0x40 and 0x80: 65 and 67 are first reads, 129 and 131
// second reads.
RecordSpec mate_of(const char* name, uint16_t flag, int32_t pos, int32_t mtid, int32_t mpos) {
    RecordSpec spec;
    spec.name = name;
    spec.flag = flag;
    spec.tid = 0;
    spec.pos = pos;
    spec.mtid = mtid;
    spec.mpos = mpos;
    return spec;
}
}  // namespace

// The vcf lookup goes by the asking read's own start, its name and its number in the pair. The
// line at 101 is start 100, so r1/131 at 100 finds it.
TEST(MateInfoByVcf, ReadsTheFiveInfoFields) {
    VcfLines lines;
    lines.add(info_line("12;100;300;67;r1"));
    MateInfoByVcf mates;
    mates.load(lines.list);
    TestReads reads;
    // The line was written by the first read (67) at its mate's start: the
    // second read asks.
    const ScoreInfo* found = mates.lookup(reads.add(mate_of("r1", 131, 100, 0, 5000)));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->five_prime, 12);
    EXPECT_EQ(found->end, 100);
    EXPECT_EQ(found->score, 300);
    EXPECT_EQ(found->flags, 67);
    // Each miss changes one thing against the hit above: first the read number, since 67 is the
    // writer itself, then the start, then the name.
    EXPECT_EQ(mates.lookup(reads.add(mate_of("r1", 67, 100, 0, 5000))), nullptr);
    EXPECT_EQ(mates.lookup(reads.add(mate_of("r1", 131, 101, 0, 5000))), nullptr);
    EXPECT_EQ(mates.lookup(reads.add(mate_of("r2", 131, 100, 0, 5000))), nullptr);
}

// A line passes with five fields and a name that is not empty, however long. Six fields with an
// extra one before the name get a message of their own that asks for a rerun; four fields, seven
// fields or an empty name count as corruption.
TEST(MateInfoByVcf, InfoFieldCounts) {
    struct Case {
        std::string info;
        const char* error;  // null: accepted
    };
    const std::string long_name(5000, 'n');  // far past any fixed line buffer
    const Case cases[] = {
        {"12;100;300;67;r1", nullptr},
        {"12;100;300;67;" + long_name, nullptr},
        {"12;100;300;67;0;r1", "Dedup: score_info format changed. Please rerun algo ZuvirAdadodevu."},
        {"12;100;300;r1", "Dedup: score info fie is in incorrect format or corrupted"},
        {"12;100;300;67;", "Dedup: score info fie is in incorrect format or corrupted"},
        {"12;100;300;67;r1;x;y", "Dedup: score info fie is in incorrect format or corrupted"},
    };
    for (const Case& c : cases) {
        VcfLines lines;
        lines.add(info_line(c.info));
        MateInfoByVcf mates;
        if (!c.error) {
            // The info is cut to 40 characters so that a failure does not print the 5000-character
            // name.
            EXPECT_NO_THROW(mates.load(lines.list)) << c.info.substr(0, 40);
            continue;
        }
        try {
            mates.load(lines.list);
            ADD_FAILURE() << "accepted " << c.info;
        } catch (const std::runtime_error& e) {
            // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// Each load replaces the window; of one key the first record stays.
TEST(MateInfoByVcf, FirstRecordOfAKeyWinsAndLoadsReplace) {
    MateInfoByVcf mates;
    TestReads reads;
    Read& asking = reads.add(mate_of("r1", 131, 100, 0, 5000));
    VcfLines lines;
    // Both lines share start, name and read number and differ only in the score, 3 against 9, so
    // the score tells which one was kept.
    lines.add(info_line("1;2;3;67;r1"));
    lines.add(info_line("1;2;9;67;r1"));
    mates.load(lines.list);
    ASSERT_NE(mates.lookup(asking), nullptr);
    EXPECT_EQ(mates.lookup(asking)->score, 3);
    // A second holder, because lines.list still contains r1 and loading it again would not show
    // that the old window is gone.
    VcfLines next;
    next.add(info_line("1;2;3;67;r2"));
    mates.load(next.list);
    EXPECT_EQ(mates.lookup(asking), nullptr);
}

// The table lookup goes by the mate's contig and start as the asking read gives them, plus the
// name and the other read number. File a holds both reads of r1, the empty file adds nothing and
// is no error, and file b repeats the key 1:700 with score 99, which must lose to 11.
TEST(MateInfoByMap, LoadsTableFilesFirstFileWins) {
    TempDir dir;
    const std::vector<std::string> files = {dir.file("a"), dir.file("empty"), dir.file("b")};
    write_file(files[0], table_record(1, 700, 11, 65, "r1") + table_record(0, 100, 12, 129, "r1"));
    write_file(files[1], "");
    write_file(files[2], table_record(1, 700, 99, 65, "r1") + table_record(1, 800, 13, 65, std::string(254, 'z')));
    // The 2 is the number of contigs in the run, so valid indexes are 0 and 1. The file list is
    // passed by pointer and is needed until load() has read it.
    MateInfoByMap mates(&files, 2);
    mates.load();
    TestReads reads;
    // The second read of r1 (at 0:100) asks for its mate at 1:700.
    const ScoreInfo* found = mates.lookup(reads.add(mate_of("r1", 129, 100, 1, 700)));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->score, 11);
    EXPECT_EQ(found->end, 800);
    EXPECT_EQ(found->flags, 65);
    const ScoreInfo* other = mates.lookup(reads.add(mate_of("r1", 65, 700, 0, 100)));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->score, 12);
    const std::string longest(254, 'z');
    // 254 characters is the longest name accepted; 255 is refused in the damage cases. No record
    // lies at this read's own start, 0:5, so the hit comes from the mate's place alone.
    ASSERT_NE(mates.lookup(reads.add(mate_of(longest.c_str(), 129, 5, 1, 800))), nullptr);
    EXPECT_EQ(mates.lookup(reads.add(mate_of("r1", 65, 100, 1, 700))), nullptr);  // its own record
    EXPECT_EQ(mates.lookup(reads.add(mate_of("r1", 129, 100, 7, 700))), nullptr);  // no such contig
}

// A damaged file stops the load with an error that names the file and the cause. Where a byte is
// given, it is the start of the bad record, not the place where the data ran out.
TEST(MateInfoByMap, RefusesDamagedFilesByName) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // 30 bytes long, so a bad record placed after it is reported at byte 30.
    const std::string good = table_record(0, 10, 1, 65, "r1");
    const Case cases[] = {
        {"a truncated head", good + good.substr(0, 10), "truncated record at byte 30"},
        {"a truncated name", table_record(0, 10, 1, 65, "abc", 5), "truncated record at byte 0"},
        {"an empty name", table_record(0, 10, 1, 65, "", 0), "name length 0 at byte 0"},
        {"a name past the BAM limit", table_record(0, 10, 1, 65, std::string(255, 'n')), "name length 255"},
        {"a negative name length", good + table_record(0, 10, 1, 65, "r1", -3), "name length -3 at byte 30"},
        {"a contig past the run's", table_record(2, 10, 1, 65, "r1"), "contig index 2 outside the run's 2"},
        {"a negative contig", table_record(-1, 10, 1, 65, "r1"), "contig index -1"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::vector<std::string> files = {dir.file("bad")};
        write_file(files[0], c.bytes);
        MateInfoByMap mates(&files, 2);
        try {
            mates.load();
            ADD_FAILURE() << "accepted " << c.what;
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            // File and cause are searched for separately, so the wording between them is left
            // open.
            EXPECT_NE(text.find("Dedup: score info file " + files[0] + " is in incorrect format or corrupted"),
                      std::string::npos) << c.what << ": " << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
        }
    }
}

// A file that cannot be opened is std::invalid_argument, while a damaged one is
// std::runtime_error. Neither derives from the other, so a caller that catches one misses the
// other.
TEST(MateInfoByMap, MissingFile) {
    TempDir dir;
    const std::vector<std::string> files = {dir.file("none")};
    MateInfoByMap mates(&files, 2);
    try {
        mates.load();
        ADD_FAILURE() << "loaded a missing file";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Dedup: Cannot open score info file " + files[0] + ", No such file or directory");
    }
}

// Both runs build the same key: whatever the format, each read of a pair on
// two contigs finds its mate's record and never its own, also when the two
// start at the same position.
TEST(MateInfo, EachReadFindsItsMateNeverItself) {
    TestReads reads;
    RecordSpec first = mate_of("pair", 65 | 0x20, 300, 1, 300);
    // '5' is Phred 20, and ten bases of it add up to 200. The second read keeps its default
    // qualities and scores 300, so the scores show whose record was found.
    first.qual = std::string(10, '5');  // score 200
    RecordSpec second = mate_of("pair", 129 | 0x10, 300, 0, 300);
    // Moves the second read to contig 1, which makes the two reads point at each other: 0:300 and
    // 1:300.
    second.tid = 1;
    Read& w = reads.add(first);
    Read& r = reads.add(second);
    const char* contigs[] = {"chr1", "chr2"};

    TempDir dir;
    const std::vector<std::string> files = {dir.file("table")};
    VcfLines lines;
    {
        MemoryFile table, vcf;
        // One ScoreInfo feeds both formats, so a difference between the lookups can only come from
        // the format. The vcf line is written under the mate's contig, hence the mtid index.
        for (Read* read : {&w, &r}) {
            const ScoreInfo info = make_score_info(*read);
            ASSERT_TRUE(write_score_info_table(table.get(), *read, info));
            ASSERT_TRUE(write_score_info_vcf(vcf.get(), contigs[read->mtid], *read, info));
        }
        write_file(files[0], table.text());
        const std::string text = vcf.text();
        // Hands over one line at a time without its newline. The step to next + 1 counts on a
        // newline closing the last line too.
        for (size_t at = 0, next; at < text.size(); at = next + 1) {
            next = text.find('\n', at);
            lines.add(text.substr(at, next - at));
        }
    }
    MateInfoByMap by_map(&files, 2);
    by_map.load();
    MateInfoByVcf by_vcf;
    // Both lines go into one window although they belong to two contigs. They share the start 300
    // and the name, so only the read number keeps a read from finding its own record.
    by_vcf.load(lines.list);
    const std::vector<const MateInfoImpl*> lookups = {&by_map, &by_vcf};
    for (const MateInfoImpl* mates : lookups) {
        const ScoreInfo* for_r = mates->lookup(r);
        const ScoreInfo* for_w = mates->lookup(w);
        ASSERT_TRUE(for_r && for_w);
        EXPECT_EQ(for_r->score, 200);
        // The stored flags are the writer's flag with bit 16 set above it, a bit the 16-bit flag
        // itself cannot reach: 97 becomes 65633.
        EXPECT_EQ(for_r->flags, int32_t(1 << 16 | w.flag));
        EXPECT_EQ(for_w->score, 300);
        // The second read is on the reverse strand, so its 5' base is its last one, and end is one
        // past that.
        EXPECT_EQ(for_w->five_prime, int32_t(r.end) - 1);
    }
}

// Records that name no read of the window although reads start at their
// place: each format's record of one pair, at 1000 on contig 0, names the
// read stored there ("table": the writing read w/65; "vcf": its mate w/129,
// which asks for it). A place where nothing starts (a read cut out) and the
// range's ends do not count.
TEST(MateInfo, ForeignRecordsNameNoReadWhereReadsStart) {
    TempDir dir;
    const std::vector<std::string> files = {dir.file("table")};
    write_file(files[0], table_record(0, 1000, 10, 65, "w"));
    MateInfoByMap by_map(&files, 2);
    by_map.load();
    VcfLines lines;
    // Position 1001 is start 1000, the same place as the table record. Both lookups are loaded
    // once and then asked by every case.
    lines.add(info_line("1000;1100;10;65;w", 1001));
    MateInfoByVcf by_vcf;
    by_vcf.load(lines.list);
    // Hides the library's Read inside this test; the loop below turns each one into a real read.
    struct Read {
        const char* name;
        uint16_t flag;
        int32_t pos;
    };
    struct Case {
        const char* what;
        std::vector<Read> reads;  // in start order
        uint32_t from, to;
        int32_t contig;
        uint64_t table, vcf;  // foreign records counted
    };
    // The range takes from and leaves out to: 1000 to 1001 counts the record, 0 to 1000 does not.
    // With w/129 at 1000 the vcf record has its reader and counts 0, while the table record names
    // w/65, who is absent, and counts 1.
    const Case cases[] = {
        {"nothing starts there", {{"a", 65, 999}, {"b", 65, 1001}}, 0, 2000, 0, 0, 0},
        {"another read starts there", {{"a", 65, 999}, {"b", 65, 1000}}, 0, 2000, 0, 1, 1},
        {"the table's read among others", {{"b", 65, 1000}, {"w", 65, 1000}, {"c", 65, 1000}}, 0, 2000, 0, 0, 1},
        {"the vcf's read among others", {{"b", 65, 1000}, {"w", 129, 1000}}, 0, 2000, 0, 1, 0},
        {"range after the record", {{"b", 65, 1000}}, 1001, 2000, 0, 0, 0},
        {"range ending at the record", {{"b", 65, 1000}}, 0, 1000, 0, 0, 0},
        {"range starting at the record", {{"b", 65, 1000}}, 1000, 1001, 0, 1, 1},
        {"another contig", {{"b", 65, 1000}}, 0, 2000, 1, 0, 1},
    };
    for (const Case& c : cases) {
        // Owns the reads that the list only points to, so it has to outlive both calls below.
        TestReads held;
        ReadList reads;
        for (const Read& r : c.reads) {
            RecordSpec spec = mate_of(r.name, r.flag, r.pos, 1, 5000);
            spec.tid = c.contig;
            reads.push_back(&held.add(spec));
        }
        EXPECT_EQ(by_map.foreign_records(c.contig, c.from, c.to, reads), c.table) << "table: " << c.what;
        // The window holds the records of its contig only: the contig is not asked.
        EXPECT_EQ(by_vcf.foreign_records(c.contig, c.from, c.to, reads), c.vcf) << "vcf: " << c.what;
    }
}
