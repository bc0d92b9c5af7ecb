#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

// Symbolic ALT alleles ("<NON_REF>", "<*:DEL>", "<DEL>"...) travel through
// the callers as one-byte alleles whose byte, below 32, is a code into this
// table. Codes 4 and 14 are fixed; every other name gets a code of its own the
// first time it is looked up and is written back as the text it came from,
// so distinct names stay distinct. Code 0 is never handed out.
//
// Readers of VCF inputs on several threads may meet new names at the same
// time: lookups of new names take the table's lock, and a code's text is
// published only once it is complete, so writers read it without the lock.
class SymbolicAlleleTable {
public:
    static constexpr int CODE_COUNT = 32;

    SymbolicAlleleTable();
    SymbolicAlleleTable(const SymbolicAlleleTable&) = delete;
    SymbolicAlleleTable& operator=(const SymbolicAlleleTable&) = delete;

    // A pointer to a static byte holding the code of the len bytes at text,
    // valid for the whole run (an allele of length 1). An unknown name takes
    // the next free code; throws std::runtime_error when none is left.
    const char* lookup(const char* text, size_t len);
    // The text of a code, or null for a byte no name was given.
    const std::string* text(unsigned char code) const;

private:
    const char* find(const char* text, size_t len) const;

    std::mutex mutex_;
    std::array<std::string, CODE_COUNT> names_;
    std::array<std::atomic<bool>, CODE_COUNT> named_{};
};

// The table of the process, built at start-up.
SymbolicAlleleTable& symbolic_allele_table();

// The process table's code for a symbolic allele text (see
// SymbolicAlleleTable::lookup).
const char* lookupSymbolicAllele(const char* text, size_t len);
