#pragma once
// A CIGAR as the realigner tests compare it: "10M1I4M".
#include <cstdint>
#include <string>

#include "algo/preprocess/realign/AlignedRead.h"
#include "readdata/bam/BamRecord.h"

inline std::string cigarText(const CigarOps& cigar) {
    std::string text;
    for (uint32_t word : cigar) text += std::to_string(bam_cigar_oplen(word)) + bam_cigar_letter(bam_cigar_op(word));
    return text;
}
