// The constant tables of recalibration.
#include "algo/deduzoz/RecalStaticTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Checks the recalibration lookup tables in two ways: the make functions fill a local container
// that is compared with literal values, and the shared instance behind recal_static_tables() is
// compared with the same expectations. Whole containers are mostly compared, so an extra or
// missing entry fails as well as a wrong one.
TEST(RecalStaticTables, Log10QualPrior) {
    std::vector<double> prior;
    makeLog10QualPrior(prior, 40);
    ASSERT_EQ(prior.size(), 41u);
    EXPECT_EQ(prior[0], -0.045757490560675115);
    // This is log10(0.9 * e^-2), about -0.914; dividing by ln 10 turns the natural exponent into a
    // decimal one.
    EXPECT_DOUBLE_EQ(prior[1], std::log10(0.9) - 2 / std::log(10.0));
    EXPECT_GT(prior[19], std::numeric_limits<double>::lowest());
    // From distance 20 on, entries hold the lowest finite double, not minus infinity.
    for (int i = 20; i <= 40; ++i) EXPECT_EQ(prior[i], std::numeric_limits<double>::lowest()) << i;
    EXPECT_EQ(recal_static_tables().log10QualPrior, prior);
}

TEST(RecalStaticTables, BaseTables) {
    std::vector<uint32_t> index;
    makeBaseIndexTable(index);
    ASSERT_EQ(index.size(), 256u);
    // Lower-case bases complement to upper case, but bytes without a complement, such as 'n', come
    // back unchanged. '*' shares code 0 with 'A' yet stays '*'.
    const struct {
        char byte;
        uint32_t code;
        char complement;
    } cases[] = {{'A', 0, 'T'}, {'a', 0, 'T'}, {'C', 1, 'G'}, {'c', 1, 'G'}, {'G', 2, 'C'}, {'g', 2, 'C'},
                 {'T', 3, 'A'}, {'t', 3, 'A'}, {'*', 0, '*'}, {'N', 4, 'N'}, {'n', 4, 'n'}, {'=', 4, '='},
                 {'\0', 4, '\0'}};
    std::vector<char> complement;
    makeComplementTable(complement);
    ASSERT_EQ(complement.size(), 256u);
    for (const auto& c : cases) {
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
        EXPECT_EQ(index[uint8_t(c.byte)], c.code) << c.byte;
        EXPECT_EQ(complement[uint8_t(c.byte)], c.complement) << c.byte;
    }
    EXPECT_EQ(index[0xff], 4u);
    EXPECT_EQ(complement[0xff], char(0xff));

    std::vector<char> letters;
    makeBaseLetters(letters);
    EXPECT_EQ(letters, (std::vector<char>{'A', 'C', 'G', 'T'}));
    // The vector still holds four letters here, so the filler must replace them, not append.
    makeEventTypeLetters(letters);
    EXPECT_EQ(letters, (std::vector<char>{'M', 'I', 'D'}));
}

TEST(RecalStaticTables, NamesAndPlatforms) {
    std::map<std::string, int> platforms;
    makePlatformMap(platforms);
    const std::map<std::string, int> expected = {
        {"454", 5},   {"CAPILLARY", 8}, {"COMPLETE", 3}, {"COMPLETE_GENOMICS", 3}, {"HELICOS", 9}, {"ILLUMINA", 0},
        {"IONTORRENT", 6}, {"LS454", 5}, {"PACBIO", 2},  {"SLX", 0}, {"SOLEXA", 0}, {"SOLID", 1}};
    EXPECT_EQ(platforms, expected);

    const std::string names[] = {"LS454", "IONTORRENT"};
    std::map<std::string, int> index;
    makeNameIndex(index, names, 2);
    EXPECT_EQ(index, (std::map<std::string, int>{{"LS454", 0}, {"IONTORRENT", 1}}));

    init_recal_static_tables();
    const RecalStaticTables& tables = recal_static_tables();
    EXPECT_EQ(tables.platformNameIndex,
              (std::map<std::string, int>{{"ILLUMINA", 0}, {"SOLID", 1}, {"PACBIO", 2}, {"COMPLETE_GENOMICS", 3}}));
    // Positions within the flow list, so LS454 is 0 here but 5 in the platform map.
    EXPECT_EQ(tables.flowPlatformNameIndex, index);
    const std::array<std::string, 5> tableNames{"Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"};
    EXPECT_EQ(tables.tableNames, tableNames);
}
