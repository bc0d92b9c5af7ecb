#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Removes dataPath + suffix: an index of the other kind, made stale by the
// one just saved, that readers would otherwise take first. False, with a
// line on standard error, when it exists and cannot be removed.
bool remove_stale_index(const char* dataPath, const char* suffix);

// Whether dataPath + ".csi" exists: an index of a kind that is not read,
// for which the remedy differs (one of the kind read must be made).
bool has_csi_index(const std::string& dataPath);

// The one line for a data file without an index that can be read:
// "Failed to find the index of <data>: looked for <a> and <b>; <remedy>",
// naming <data>.csi too when only that is there. The remedy names the
// command that makes the index.
std::string missing_index_message(const std::string& dataPath, const std::vector<std::string>& lookedFor,
                                  const std::string& remedy);

// Reads an index file's little-endian numbers from memory. A count read
// from the file is checked against the bytes that remain before anything
// is sized by it; running out of bytes, or a count that does not fit, sets
// failure and makes every later read fail too.
class IndexBytes {
public:
    explicit IndexBytes(const std::vector<uint8_t>& bytes) : bytes(bytes) {}

    size_t remaining() const { return bytes.size() - at; }
    bool failed() const { return failure != nullptr; }
    // Why reading stopped: the text given to fail(), or null for running out.
    const char* why() const { return failure == OUT_OF_DATA ? nullptr : failure; }
    void fail(const char* reason) {
        if (!failure) failure = reason;
    }

    template <class T>
    bool take(T& value);
    // A 32-bit count of items of at least unit bytes each.
    bool count(int32_t& n, size_t unit);
    // Text up to a NUL, at most limit bytes with it.
    bool text(std::string& out, size_t limit);

private:
    static constexpr const char* OUT_OF_DATA = "";
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    const char* failure = nullptr;
};
