/*
 * Helpers shared by the index kinds: removing a leftover index file, wording the error for a
 * missing one, and reading numbers and text from an index held in memory. IndexBytes moves one
 * position forward through the bytes, and its first failure sticks, so a caller may chain reads
 * and check once at the end.
 */
#include "readdata/index/IndexFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ByteOrder.h"

bool remove_stale_index(const char* dataPath, const char* suffix) {
    const std::string stale = std::string(dataPath) + suffix;
    // A device or a pipe of that name is no index of ours.
    struct stat status;
    // lstat does not follow links, so a symbolic link is itself unlinked and its target stays.
    if (lstat(stale.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return true;
    if (unlink(stale.c_str()) == 0 || errno == ENOENT) return true;
    fprintf(stderr, "Failed to remove stale index file %s: %s\n", stale.c_str(), strerror(errno));
    return false;
}

bool has_csi_index(const std::string& dataPath) { return access((dataPath + ".csi").c_str(), F_OK) == 0; }

std::string missing_index_message(const std::string& dataPath, const std::vector<std::string>& lookedFor,
                                  const std::string& remedy) {
    std::string text = "Failed to find the index of " + dataPath + ": looked for ";
    for (size_t i = 0; i < lookedFor.size(); ++i)
        text += (i == 0 ? "" : i + 1 == lookedFor.size() ? " and " : ", ") + lookedFor[i];
    if (has_csi_index(dataPath)) text += ", and " + dataPath + ".csi is a CSI index, which is not read";
    return text + "; " + remedy;
}

template <class T>
bool IndexBytes::take(T& value) {
    if (failure) return false;
    // On a short read neither value nor the position changes.
    if (remaining() < sizeof(T)) {
        failure = OUT_OF_DATA;
        return false;
    }
    value = load_le<T>(bytes.data() + at);
    at += sizeof(T);
    return true;
}

// The template's body is in this file, so other files can link only against the types instantiated
// here.
template bool IndexBytes::take(int32_t&);
template bool IndexBytes::take(uint32_t&);
template bool IndexBytes::take(int64_t&);
template bool IndexBytes::take(uint64_t&);

bool IndexBytes::count(int32_t& n, size_t unit) {
    if (!take(n)) return false;
    if (n < 0) {
        fail("negative count");
        return false;
    }
    if (uint64_t(n) * unit > remaining()) {
        fail("count beyond the end of the file");
        return false;
    }
    return true;
}

bool IndexBytes::text(std::string& out, size_t limit) {
    if (failure) return false;
    // Tells two failures apart: with a limit of 10 and 4 bytes left, no NUL means the data ran
    // out; with 10 or more left, the name is too long.
    const size_t span = std::min(limit, remaining());
    const void* nul = memchr(bytes.data() + at, 0, span);
    if (!nul) {
        failure = span < limit ? OUT_OF_DATA : "unterminated name";
        return false;
    }
    const size_t length = size_t(static_cast<const uint8_t*>(nul) - (bytes.data() + at));
    out.assign(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length + 1;
    return true;
}
