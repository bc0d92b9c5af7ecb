/*
 * Maps symbolic allele texts to one-byte codes and back, through one table shared by the process.
 * A lookup scans without the lock first, and only a miss takes the lock to claim the lowest free
 * code. Once set, a code's name and flag never change, which keeps unlocked reads valid.
 */
#include "readdata/vcf/SymbolicAllele.h"

#include <cstring>
#include <stdexcept>

#include "readdata/genome/Allele.h"

namespace {
// The bytes the returned pointers point at: code c lives at CODES[c].
constexpr std::array<char, SymbolicAlleleTable::CODE_COUNT> make_codes() {
    std::array<char, SymbolicAlleleTable::CODE_COUNT> codes{};
    for (int c = 0; c < SymbolicAlleleTable::CODE_COUNT; ++c) codes[size_t(c)] = char(c);
    return codes;
}
constexpr std::array<char, SymbolicAlleleTable::CODE_COUNT> CODES = make_codes();
}  // namespace

SymbolicAlleleTable::SymbolicAlleleTable() {
    names_[Allele::STAR_DELETION_CODE] = "<*:DEL>";
    names_[Allele::NON_REF_CODE] = "<NON_REF>";
    named_[Allele::STAR_DELETION_CODE].store(true, std::memory_order_release);
    named_[Allele::NON_REF_CODE].store(true, std::memory_order_release);
}

const char* SymbolicAlleleTable::find(const char* text, size_t len) const {
    for (int code = 1; code < CODE_COUNT; ++code) {
        if (!named_[size_t(code)].load(std::memory_order_acquire)) continue;
        const std::string& name = names_[size_t(code)];
        if (name.size() == len && std::memcmp(name.data(), text, len) == 0) return &CODES[size_t(code)];
    }
    return nullptr;
}

const char* SymbolicAlleleTable::lookup(const char* text, size_t len) {
    // The fixed names need no lock: they are named before any thread starts.
    if (const char* known = find(text, len)) return known;
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread may have added this name since the first scan; without a second one it would
    // get two codes.
    if (const char* known = find(text, len)) return known;
    for (int code = 1; code < CODE_COUNT; ++code) {
        // Relaxed is enough: after construction, flags change only under the mutex held here.
        if (named_[size_t(code)].load(std::memory_order_relaxed)) continue;
        names_[size_t(code)].assign(text, len);
        // Set after the name is written: the acquire loads in find and text then see the whole
        // name.
        named_[size_t(code)].store(true, std::memory_order_release);
        return &CODES[size_t(code)];
    }
    // With two of the 31 usable codes fixed, the 30th new name ends here.
    throw std::runtime_error("No symbolic allele code left for " + std::string(text, len) + ": at most " +
                             std::to_string(CODE_COUNT - 1) + " distinct symbolic alleles can be told apart");
}

const std::string* SymbolicAlleleTable::text(unsigned char code) const {
    // The range test must come first: 'A' (65) would index past the 32 entries.
    if (code >= CODE_COUNT || !named_[code].load(std::memory_order_acquire)) return nullptr;
    return &names_[code];
}

SymbolicAlleleTable& symbolic_allele_table() {
    static SymbolicAlleleTable table;
    return table;
}

const char* lookupSymbolicAllele(const char* text, size_t len) { return symbolic_allele_table().lookup(text, len); }
