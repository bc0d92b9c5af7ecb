// The duplication table, the library-size estimate and the partial files
// of sharded runs.
#include "algo/preprocess/dedup/DuplicationMetrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Algo.h"
#include "support/TestSupport.h"

namespace {
using C = LibraryCounters;

LibraryCounters counters(uint64_t paired, uint64_t duped_paired, uint64_t optical, uint64_t unpaired = 0,
                         uint64_t duped = 0) {
    LibraryCounters c;
    c.add(C::PAIRED, paired);
    c.add(C::DUPED_PAIRED, duped_paired);
    c.add(C::OPTICAL_DUP, optical);
    c.add(C::UNPAIRED, unpaired);
    c.add(C::DUPED, duped);
    c.add(C::READS, paired + unpaired);
    return c;
}

std::string table_of(const std::vector<LibraryCounters>& libraries, const std::vector<std::string>& names) {
    TempDir dir;
    writeDuplicationMetrics(libraries, names, dir.file("m.txt"), MODE_TRAVERSAL);
    return read_file(dir.file("m.txt"));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
}  // namespace

TEST(DuplicationMetrics, LibrarySize) {
    struct Case {
        int64_t pairs, duplicates, optical, size;
    };
    const Case cases[] = {
        {1000, 100, 0, 4661},
        {1000, 0, 0, 0},      // no duplicate: nothing to estimate
        {1000, 100, 100, 0},  // every duplicate optical
        {0, 0, 0, 0},
        // One duplicate among 10^8 pairs: no finite size in doubles; the
        // search ends.
        {100000000, 1, 0, 0},
        // Counts above 2^31 keep their values.
        {3000000000, 300000000, 0, 13983000000},
    };
    for (const Case& c : cases) {
        const int64_t size = estimateLibrarySize(c.pairs, c.duplicates, c.optical);
        if (c.size > 4661)  // the large case is the small one scaled, up to rounding in the bisection
            EXPECT_NEAR(double(size), double(c.size), 1e6) << c.pairs;
        else
            EXPECT_EQ(size, c.size) << c.pairs << " " << c.duplicates << " " << c.optical;
    }
}

// One library gets the histogram of expected unique pairs at 1 to 100 times
// the sequencing.
TEST(DuplicationMetrics, TableOfOneLibrary) {
    const std::vector<std::string> lines = lines_of(table_of({counters(2000, 200, 0, 0, 200)}, {"lib 1"}));
    ASSERT_EQ(lines.size(), 105u);
    EXPECT_EQ(lines[0],
              "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tUNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\t"
              "READ_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE");
    EXPECT_EQ(lines[1], "lib 1\t0\t1000\t0\t0\t100\t0\t0.100000\t4661");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "#HISTOGRAM");
    EXPECT_EQ(lines[4], "BIN\tVALUE");
    EXPECT_EQ(lines[5], "1.0\t1.000005");
    EXPECT_EQ(lines[104], "100.0\t5.178889");
}

// Several libraries never get a histogram; a library without examined
// reads shows 0, not NaN; 10^8 pairs with one duplicate show size 0.
TEST(DuplicationMetrics, TableRows) {
    LibraryCounters unmapped_only;
    unmapped_only.add(C::READS, 5);
    unmapped_only.add(C::UNMAPPED, 5);
    const std::string text = table_of({counters(2000, 200, 0, 7, 3), LibraryCounters(), unmapped_only,
                                       counters(200000000, 2, 0)},
                                      {"a", "", "c", "d"});
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[1], "a\t7\t1000\t0\t0\t100\t0\t0.001495\t4661");
    EXPECT_EQ(lines[2], "\t0\t0\t0\t0\t0\t0\t0.000000\t0");
    EXPECT_EQ(lines[3], "c\t0\t0\t5\t0\t0\t0\t0.000000\t0");
    EXPECT_EQ(lines[4], "d\t0\t100000000\t0\t0\t1\t0\t0.000000\t0");
}

TEST(DuplicationMetrics, UncreatableFile) {
    TempDir dir;
    const std::string path = dir.file("none/m.txt");
    try {
        writeDuplicationMetrics({LibraryCounters()}, {"a"}, path, MODE_TRAVERSAL);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open file " + path + " for write, No such file or directory");
    }
}

// A sharded run's files add up, counter by counter and library by library;
// names with blanks and the empty name come back whole; the names are the
// first file's.
TEST(DuplicationMetrics, PartialFilesMerge) {
    TempDir dir;
    LibraryCounters a = counters(10, 2, 1), b = counters(4, 0, 0, 3, 1);
    writeDuplicationMetrics({a, b}, {"first lib", ""}, dir.file("p1"), MODE_SHARDED);
    EXPECT_EQ(read_file(dir.file("p1")),
              "#LIBRARY first lib\n#LIBRARY \n0 duped 0\n0 duped_paired 2\n0 optical_dup 1\n0 paired 10\n"
              "0 reads 10\n0 unpaired 0\n1 duped 1\n1 duped_paired 0\n1 optical_dup 0\n1 paired 4\n1 reads 7\n"
              "1 unpaired 3\n");
    write_file(dir.file("p2"), "#LIBRARY other\n#LIBRARY x\n# a comment\n1 paired 6\n0 unmapped 5\n");
    std::vector<LibraryCounters> sums;
    std::vector<std::string> names;
    loadPartialMetricsFile(dir.file("p1"), sums, names);
    loadPartialMetricsFile(dir.file("p2"), sums, names);
    EXPECT_EQ(names, (std::vector<std::string>{"first lib", ""}));
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums[0].get(C::PAIRED), 10u);
    EXPECT_EQ(sums[0].get(C::UNMAPPED), 5u);
    EXPECT_EQ(sums[1].get(C::PAIRED), 10u);
    EXPECT_TRUE(sums[1].has(C::DUPED));
    EXPECT_FALSE(sums[1].has(C::UNMAPPED));
}

TEST(DuplicationMetrics, DamagedPartialFiles) {
    TempDir dir;
    const std::string path = dir.file("p");
    const char* const damaged[] = {
        "#LIBRARY a\n-1 paired 2\n",         // negative library
        "#LIBRARY a\n1 paired 2\n",          // beyond the names
        "#LIBRARY a\n0 paired\n",            // no value
        "#LIBRARY a\n0 paired 2 3\n",        // more fields
        "#LIBRARY a\n0 no_such_counter 2\n",
        "#LIBRARY a\nzero paired 2\n",
        "#LIBRARY a\n0 paired -2\n",
        "#LIBRARY a\n\n",
    };
    for (const char* text : damaged) {
        write_file(path, text);
        std::vector<LibraryCounters> sums;
        std::vector<std::string> names;
        try {
            loadPartialMetricsFile(path, sums, names);
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Dedup: cannot read file " + path) << text;
        }
    }
    // A counter name longer than any line buffer is still only a bad name.
    write_file(path, "#LIBRARY a\n0 " + std::string(100000, 'x') + " 1\n");
    std::vector<LibraryCounters> sums;
    std::vector<std::string> names;
    EXPECT_THROW(loadPartialMetricsFile(path, sums, names), std::invalid_argument);
    EXPECT_THROW(loadPartialMetricsFile(dir.file("missing"), sums, names), std::invalid_argument);
}
