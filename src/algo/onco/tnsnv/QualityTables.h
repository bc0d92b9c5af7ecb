#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "algo/onco/tnsnv/PileupElement.h"

// The quality and base tables of the tumor/normal SNV caller, and the
// per-read terms of its tumor LOD. Each TNsnv owns its own set: the base
// quality threshold is an option of the algorithm, and two TNsnv groups of
// one run count with their own. Read-only once built.
//
// Base indexes are A 0, C 1, G 2, T 3; 4 is no base. Qualities run 0..256.
struct QualityTables {
    static constexpr int QUALITIES = 257;
    static constexpr uint8_t NO_BASE = 4;

    explicit QualityTables(int minBaseQual);

    uint8_t baseIndex[256];              // 'A' 0, 'C' 1, 'G' 2, 'T' 3, any other byte 4
    double qualErrorProb[QUALITIES];     // e(q) = 10^(-q/10)
    double qualLog10OtherBase[QUALITIES];  // log10(2 e(q) / 3)
    int passMinBaseQual[QUALITIES];      // q >= min_base_qual
    int isQ20[QUALITIES];                // q > 19
    // [reference r][alternate a][observed b][quality q]: log10 of the
    // observation at allele fraction 0; the test b = r comes first.
    double nullModelLog10[4][4][4][QUALITIES];

    // log10 P(b | r, a, f) - nullModelLog10[r][a][b][q]: what one read base
    // adds to a tumor LOD at allele fraction f. A base of another letter
    // than r and a adds nothing. A quality-0 base (error probability 1)
    // carries no information and adds nothing either: the formula would
    // give an infinite or undefined term there.
    double lodTerm(int r, int a, int b, int q, double f) const;
};

// The 10 diploid genotypes: index k(k+1)/2 + j of the base pair {j, k},
// j <= k: AA, AC, CC, AG, CG, GG, AT, CT, GT, TT.
inline constexpr int GENOTYPE_COUNT = 10;
inline constexpr char GENOTYPE_BASES[GENOTYPE_COUNT][3] = {"AA", "AC", "CC", "AG", "CG",
                                                          "GG", "AT", "CT", "GT", "TT"};
inline constexpr int genotypeIndex(int j, int k) { return j <= k ? k * (k + 1) / 2 + j : j * (j + 1) / 2 + k; }

// The tumor LOD of a pileup at allele fraction f: the sum of the lodTerm of
// every element whose flags hold every bit of mask; 0 for none.
double calcTumorLod(const QualityTables& tables, const std::vector<PileupElement>& pileup, uint32_t mask, int r,
                    int a, double f);

// One engine's memory of the LOD terms it computed: deep data asks for the
// same few qualities at the same fractions (1/depth and its neighbours) at
// position after position, and each term costs a logarithm. A term comes
// back bit for bit as computed, so sums are as without the memory.
class LodTermCache {
public:
    double term(const QualityTables& tables, int r, int a, int b, int q, double f) {
        uint64_t fraction;
        std::memcpy(&fraction, &f, sizeof fraction);
        const uint32_t key = uint32_t(r) | uint32_t(a) << 2 | uint32_t(b) << 4 | uint32_t(q) << 6 | 1u << 15;
        uint64_t h = (fraction ^ (uint64_t(key) << 32)) * 0x9E3779B97F4A7C15ull;
        Entry& entry = entries[(h >> 52) & (ENTRIES - 1)];
        if (entry.key != key || entry.fraction != fraction) {
            entry.key = key;
            entry.fraction = fraction;
            entry.value = tables.lodTerm(r, a, b, q, f);
        }
        return entry.value;
    }

private:
    static constexpr size_t ENTRIES = 4096;
    struct Entry {
        uint64_t fraction = 0;
        uint32_t key = 0;  // 0: empty
        double value = 0;
    };
    std::vector<Entry> entries = std::vector<Entry>(ENTRIES);
};
