#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"

// The pair-HMM tests have a TestRead of their own, and a test program may
// link files of both, or compile them in one unity batch: a namespace keeps
// the two types (and their inline members) apart, and a file that wants the
// short name says so itself.
namespace assembler_test {

// A read view over test strings, as the read cache hands it out; align()
// places it on the reference with a CIGAR.
struct TestRead {
    TestRead(const std::string& readName, const std::string& readBases, uint8_t quality)
        : name(readName), bases(readBases), quals(readBases.size(), quality) {
        bind();
    }
    void bind() {
        read.name = name.data();
        read.seq = bases.data();
        read.qual = quals.data();
        read.len = int32_t(bases.size());
    }
    // Aligned from pos with cigarText ("2M1I1M"), at mapping quality mapq.
    TestRead& align(Locus pos, const std::string& cigarText, uint8_t mapq = 60) {
        cigarWords = parse_cigar(cigarText);
        read.cigar = reinterpret_cast<CigarWord*>(cigarWords.data());
        read.n_cigar = uint32_t(cigarWords.size());
        read.pos = pos;
        read.end = pos;
        for (uint32_t word : cigarWords)
            if (bam_cigar_consumes_ref(bam_cigar_op(word))) read.end += bam_cigar_oplen(word);
        read.mapq = mapq;
        return *this;
    }
    std::string name, bases;
    std::vector<uint8_t> quals;
    std::vector<uint32_t> cigarWords;
    BAMRead read;
};

}  // namespace assembler_test
