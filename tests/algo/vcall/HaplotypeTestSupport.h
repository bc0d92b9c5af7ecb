#pragma once
// Haplotypes written as their bases and CIGAR, for the region tests.
#include <memory>
#include <string>

#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/Haplotype.h"

namespace haplotype_test {
// A haplotype at 1000 with its CIGAR against the reference, e.g. "3M2D5M".
inline std::unique_ptr<Haplotype> cigar_haplotype(const std::string& bases, const std::string& cigar,
                                                  bool isRef = false) {
    auto hap = std::make_unique<Haplotype>(bases.c_str(), bases.size(), isRef);
    hap->genomeLoc = GenomeLoc{0, 1000, 1000 + int32_t(bases.size()), "chr20"};
    int32_t length = 0;
    for (char c : cigar) {
        if (c >= '0' && c <= '9') {
            length = length * 10 + (c - '0');
            continue;
        }
        hap->cigar.push_back({length, c == 'M' ? CigarOperator::M : c == 'I' ? CigarOperator::I : CigarOperator::D});
        length = 0;
    }
    return hap;
}
}  // namespace haplotype_test
