#pragma once
#include <cstdint>
#include <string>

// Base letters as the assembler counts them: A, C, G and T (either case) are
// 0 to 3, and every other byte shares code 4, so an IUPAC letter, an 'N' or a
// stray byte all land in one successor slot of the kmer factory.
struct BaseCodes {
    BaseCodes();

    uint8_t index[256];
    // One-letter texts the assembler builds haplotype and event strings from.
    const std::string textA{"A"};
    const std::string textC{"C"};
    const std::string textG{"G"};
    const std::string textT{"T"};
    const std::string textN{"N"};
    const std::string textD{"D"};
};

// The process-wide table; built at start-up (init_base_codes) and only read
// afterwards, so any thread may use it.
const BaseCodes& base_codes();
void init_base_codes();

// The code of one base byte.
inline uint8_t baseIndex(char base) {
    return base_codes().index[static_cast<uint8_t>(base)];
}
