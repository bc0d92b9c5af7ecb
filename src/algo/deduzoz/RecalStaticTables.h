#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The constant tables of recalibration, shared by the counting side and by
// loaded tables. Built once at start-up (init_recal_static_tables) and only
// read afterwards, so every thread may use them without a lock.

// 256 entries: A/a 0, C/c 1, G/g 2, T/t 3, '*' 0, every other byte 4.
void makeBaseIndexTable(std::vector<uint32_t>& table);
// The letter of base index 0 to 3.
void makeBaseLetters(std::vector<char>& letters);
// 256 entries: each byte itself, except the four bases in either case, which
// become their upper-case complement.
void makeComplementTable(std::vector<char>& table);
// The letter of event 0 to 2: substitution, insertion, deletion.
void makeEventTypeLetters(std::vector<char>& letters);
// maxDiff + 1 entries: log10(0.9 * e^(-2 i^2)); where that is not finite, the
// most negative double, so that a far candidate quality can never win.
void makeLog10QualPrior(std::vector<double>& prior, int maxDiff);
// names[i] -> i.
void makeNameIndex(std::map<std::string, int>& map, const std::string* names, int n);
// Platform alias -> platform code; codes 4 and 7 have no alias.
void makePlatformMap(std::map<std::string, int>& map);

inline constexpr int RECAL_PRIOR_MAX_DIFF = 40;

struct RecalStaticTables {
    RecalStaticTables();

    // The five tables of a table file, in file order.
    const std::array<std::string, 5> tableNames{"Arguments", "Quantized", "RecalTable0", "RecalTable1",
                                                "RecalTable2"};
    std::vector<double> log10QualPrior;
    std::vector<uint32_t> baseIndex;
    std::vector<char> complement;
    std::vector<char> eventTypeLetters;
    std::vector<char> baseLetters;
    std::map<std::string, int> platforms;  // alias -> code, visited in byte order
    std::map<std::string, int> platformNameIndex;
    std::map<std::string, int> flowPlatformNameIndex;
};

const RecalStaticTables& recal_static_tables();
// Start-up step; does nothing once the tables exist.
void init_recal_static_tables();
