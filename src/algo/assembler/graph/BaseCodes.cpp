/*
 * Builds the base-to-code table once, on the first call.
 */
#include "algo/assembler/graph/BaseCodes.h"

BaseCodes::BaseCodes() {
    for (uint8_t& code : index) code = 4;
    const char* const letters = "ACGT";
    for (uint8_t code = 0; code < 4; ++code) {
        index[static_cast<uint8_t>(letters[code])] = code;
        // Setting bit 0x20 makes an ASCII capital small: 'A' 0x41 becomes 'a' 0x61.
        index[static_cast<uint8_t>(letters[code] | 0x20)] = code;
    }
}

const BaseCodes& base_codes() {
    static const BaseCodes codes;
    return codes;
}

void init_base_codes() {
    base_codes();
}
