// The index a CRAM output writes: its .crai as samtools writes one and the
// .bai derived from it, the temporary name until finish(), and nothing left
// behind by an index that was not finished.
#include "readdata/cram/CramIndexWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/io/GzipFile.h"
#include "support/TestSupport.h"
#include "CramFixtures.h"

namespace {
namespace fs = std::filesystem;

using cram_fixtures::fixture_target_count;
using cram_fixtures::gunzip;

// A failed read is recorded without ending the test, so the caller goes on with whatever entries
// were filled in; the reason is printed with the path.
std::vector<CraiEntry> read_entries(const std::string& crai) {
    std::vector<CraiEntry> entries;
    std::string reason;
    EXPECT_TRUE(read_crai_file(crai, entries, reason)) << crai << ": " << reason;
    return entries;
}

// Bare names in a set, so the unspecified order of directory iteration does not matter;
// subdirectories are listed too.
std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(dir)) names.insert(item.path().filename().string());
    return names;
}

// Gathers the six fields into a tuple, which gives the comparison in the round trip its ==.
auto fields(const CraiEntry& e) {
    return std::make_tuple(e.refid, e.start, e.span, e.container_offset, e.slice_offset, e.slice_size);
}

// Sorted slices of two contigs, three to a container, then unplaced ones;
// offsets past 4 GiB so that the wide field is wide.
std::vector<CraiEntry> synthetic_entries(int count) {
    std::vector<CraiEntry> entries;
    for (int i = 0; i < count; ++i) {
        // Half the entries go to contig 0 and the last five are unplaced. With 3000 entries,
        // 0-1499 are on contig 0, 1500-2994 on contig 1 and 2995-2999 unplaced; with 10, contig 1
        // gets none, and a single entry is unplaced.
        const int32_t refid = i < count / 2 ? 0 : i < count - 5 ? 1 : -1;
        const int32_t start = refid < 0 ? 0 : 1 + 100 * (refid == 0 ? i : i - count / 2);
        const int64_t container = (int64_t(5) << 32) + int64_t(i / 3) * 70000;
        // Entry 4 of a large set starts at 401 in the second container, 70000 past the base, at
        // slice offset 20200 with size 19004. A span of 150 against a step of 100 makes neighbours
        // on a contig overlap.
        entries.push_back(CraiEntry{refid, start, refid < 0 ? 0 : 150, container, 200 + (i % 3) * 20000, 19000 + i});
    }
    return entries;
}
}  // namespace

TEST(CramIndexWriter, FixtureEntriesGiveSamtoolsCraiAndItsBai) {
    const std::string fixture = test_data("cram30.cram.crai");
    TempDir dir;
    const std::string output = dir.file("copy.cram");
    CramIndexHelper helper(output, fixture_target_count());
    EXPECT_TRUE(fs::exists(helper.temporary_path()));
    for (const CraiEntry& entry : read_entries(fixture)) helper.add(entry);
    helper.finish();

    // Compares the unpacked text, since equal text may be compressed to different bytes.
    EXPECT_EQ(gunzip(output + ".crai"), gunzip(fixture));
    crai_to_bai(fixture, dir.file("expected.bai"), fixture_target_count());
    EXPECT_EQ(read_file(output + ".bai"), read_file(dir.file("expected.bai")));
    // The exact listing also shows that the temporary file is gone after finish().
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"copy.cram.crai", "copy.cram.bai", "expected.bai"}));
}

TEST(CramIndexWriter, EntriesAroundTheWriteBatchRoundTrip) {
    // Zero entries must still give both files; the others fall just below, at and above 1024, and
    // 3000 passes it more than once.
    for (const int count : {0, 1, 1023, 1024, 1025, 3000}) {
        // A fresh folder for each count, so that no index of an earlier round can pass for this
        // one.
        TempDir dir;
        const std::string output = dir.file("x.cram");
        const std::vector<CraiEntry> entries = synthetic_entries(count);
        CramIndexHelper helper(output, 2);
        for (const CraiEntry& entry : entries) helper.add(entry);
        helper.finish();

        const std::vector<CraiEntry> read = read_entries(output + ".crai");
        // Stops here on a size mismatch, because the loop below indexes both vectors by the same
        // i.
        ASSERT_EQ(read.size(), entries.size()) << count << " entries";
        for (size_t i = 0; i < read.size(); ++i) ASSERT_EQ(fields(read[i]), fields(entries[i])) << "entry " << i;
        EXPECT_TRUE(fs::exists(output + ".bai")) << count << " entries";
    }
}

TEST(CramIndexWriter, MergingIsRefused) {
    TempDir dir;
    CramIndexHelper helper(dir.file("x.cram"), 1);
    CramIndexHelper other(dir.file("y.cram"), 1);
    for (const bool whole : {false, true}) {
        try {
            whole ? helper.merge(&other, 0) : helper.merge_one(&other, 0, 0);
            ADD_FAILURE() << "merge " << whole << " did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), whole ? "CramIndexHelper::merge not implemented"
                                         : "CramIndexHelper::merge_one not implemented");
        }
    }
}

TEST(CramIndexWriter, UnfinishedIndexLeavesNothing) {
    TempDir dir;
    {
        CramIndexHelper helper(dir.file("x.cram"), 2);
        // More than one batch, so that part of the index reached the file.
        for (const CraiEntry& entry : synthetic_entries(2500)) helper.add(entry);
        // Without this check, the empty folder expected below would also pass if nothing had ever
        // been written.
        EXPECT_TRUE(fs::exists(helper.temporary_path()));
    }
    EXPECT_TRUE(files_in(dir.path()).empty());

    // A .bai that cannot be written takes the renamed .crai with it.
    fs::create_directory(dir.file("y.cram.bai"));
    CramIndexHelper helper(dir.file("y.cram"), 2);
    for (const CraiEntry& entry : synthetic_entries(10)) helper.add(entry);
    EXPECT_THROW(helper.finish(), std::runtime_error);
    // The helper is still alive here, so the cleanup is the work of the failing finish(), not of
    // the destructor. The directory blocking the .bai name stays.
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"y.cram.bai"});
}

TEST(CramIndexWriter, UnwritablePlaceIsRefusedAtOnce) {
    TempDir dir;
    write_file(dir.file("plain"), "");
    // The first parent folder does not exist; the second is a regular file used as a folder, which
    // gives a different errno.
    const struct {
        std::string output;
        int error;
    } cases[] = {
        {dir.file("missing/x.cram"), ENOENT},
        {dir.file("plain/x.cram"), ENOTDIR},
    };
    for (const auto& c : cases) {
        try {
            // The constructor itself must throw, before any entry is added, and the message names
            // the final .crai rather than the temporary file.
            CramIndexHelper helper(c.output, 1);
            ADD_FAILURE() << c.output << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "cannot open file " + c.output + ".crai, " + strerror(c.error));
        }
    }
}
