/*
 * Fills the lookup tables for bases, events, platforms and the quality prior. The constructor runs
 * the make functions one after another, and recal_static_tables hands out the single read-only
 * object they fill.
 */
#include "algo/deduzoz/RecalStaticTables.h"

#include <cmath>
#include <limits>

void makeBaseIndexTable(std::vector<uint32_t>& table) {
    table.assign(256, 4);
    const char* const letters = "ACGT";
    for (uint32_t code = 0; code < 4; ++code) {
        table[static_cast<uint8_t>(letters[code])] = code;
        // Bit 0x20 turns an upper-case ASCII letter into its lower-case form, 'A' 0x41 into 'a'
        // 0x61.
        table[static_cast<uint8_t>(letters[code] | 0x20)] = code;
    }
    table['*'] = 0;
}

void makeBaseLetters(std::vector<char>& letters) { letters = {'A', 'C', 'G', 'T'}; }

void makeComplementTable(std::vector<char>& table) {
    table.resize(256);
    // Identity first, so bytes that the loop below leaves alone, such as 'N', map to themselves.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<char>(i);
    const char* const bases = "ACGT";
    const char* const complements = "TGCA";
    for (int i = 0; i < 4; ++i) {
        table[static_cast<uint8_t>(bases[i])] = complements[i];
        table[static_cast<uint8_t>(bases[i] | 0x20)] = complements[i];
    }
}

void makeEventTypeLetters(std::vector<char>& letters) { letters = {'M', 'I', 'D'}; }

void makeLog10QualPrior(std::vector<double>& prior, int maxDiff) {
    prior.resize(size_t(maxDiff) + 1);
    for (int i = 0; i <= maxDiff; ++i) {
        // i = 1 gives about -0.914. From i = 20 on, e^(-800) and smaller underflow to 0 and the
        // logarithm is minus infinity, which is replaced below.
        const double value = std::log10(0.9 * std::exp(-2.0 * double(i) * double(i)));
        prior[i] = std::fabs(value) > std::numeric_limits<double>::max() ? std::numeric_limits<double>::lowest()
                                                                          : value;
    }
}

void makeNameIndex(std::map<std::string, int>& map, const std::string* names, int n) {
    // A name that occurs twice keeps its last index.
    for (int i = 0; i < n; ++i) map[names[i]] = i;
}

void makePlatformMap(std::map<std::string, int>& map) {
    map = {{"ILLUMINA", 0}, {"SLX", 0},     {"SOLEXA", 0},     {"SOLID", 1},     {"PACBIO", 2},
           {"COMPLETE_GENOMICS", 3},        {"COMPLETE", 3},   {"LS454", 5},     {"454", 5},
           {"IONTORRENT", 6}, {"CAPILLARY", 8}, {"HELICOS", 9}};
}

RecalStaticTables::RecalStaticTables() {
    makeLog10QualPrior(log10QualPrior, RECAL_PRIOR_MAX_DIFF);
    makeBaseIndexTable(baseIndex);
    makeComplementTable(complement);
    makeEventTypeLetters(eventTypeLetters);
    makeBaseLetters(baseLetters);
    makePlatformMap(platforms);
    // These indexes are positions in the list, not platform codes: LS454 below gets 0 here but has
    // code 5 in platforms.
    const std::string names[] = {"ILLUMINA", "SOLID", "PACBIO", "COMPLETE_GENOMICS"};
    makeNameIndex(platformNameIndex, names, 4);
    const std::string flowNames[] = {"LS454", "IONTORRENT"};
    makeNameIndex(flowPlatformNameIndex, flowNames, 2);
}

const RecalStaticTables& recal_static_tables() {
    // A function-local static is built on the first call, and threads that arrive meanwhile wait
    // for it.
    static const RecalStaticTables tables;
    return tables;
}

void init_recal_static_tables() { recal_static_tables(); }
