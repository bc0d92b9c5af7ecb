#include "base/CreatedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {
using FileKey = std::pair<dev_t, ino_t>;

struct Registry {
    std::mutex lock;
    std::map<FileKey, std::string> paths;  // where each noted file was noted
    bool removed = false;                  // remove_all ran: the run is over
};

Registry& registry() {
    static Registry* const instance = new Registry;  // outlives every thread that may still fail
    return *instance;
}

// The regular file path names itself, links not followed.
bool regular_file_at(const std::string& path, FileKey& key) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    key = {status.st_dev, status.st_ino};
    return true;
}

// Notes the file open on fd; the caller holds the registry's lock.
void note_file(Registry& r, int fd, const char* path) {
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) r.paths[{status.st_dev, status.st_ino}] = path;
}

// Whether opening path may wait for another process: a pipe waits for its
// reader, a device may wait too.
bool may_block(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && !S_ISREG(status.st_mode);
}

int open_flags(const char* mode) {
    const bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        case 'r':
            if (plus) return O_RDWR;
            break;
    }
    return -1;
}
}  // namespace

int CreatedFiles::open(const char* path, int flags, mode_t mode) {
    // Nothing of the run's is noted there, and holding the lock through an
    // open that waits for a reader would hold up every other thread.
    if (may_block(path)) return ::open(path, flags | O_CLOEXEC, mode);
    // A file is created and noted under the lock, so that a thread ending
    // the run (remove_all, then exit) never misses one made meanwhile.
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.removed) {
        errno = ECANCELED;
        return -1;
    }
    const int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0) note_file(r, fd, path);
    return fd;
}

FILE* CreatedFiles::fopen(const char* path, const char* mode) {
    const int flags = open_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = open(path, flags);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, mode);
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

bool CreatedFiles::remove(const std::string& path) noexcept {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    FileKey key;
    auto found = regular_file_at(path, key) ? r.paths.find(key) : r.paths.end();
    if (found == r.paths.end()) {
        errno = ENOENT;
        return false;
    }
    if (unlink(path.c_str()) != 0) return false;
    r.paths.erase(found);
    return true;
}

void CreatedFiles::renamed(const std::string& from, const std::string& to) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    FileKey key;
    if (!regular_file_at(to, key)) return;
    auto found = r.paths.find(key);
    if (found != r.paths.end() && found->second == from) found->second = to;
}

void CreatedFiles::keep(const std::string& path) noexcept {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    FileKey key;
    if (regular_file_at(path, key)) r.paths.erase(key);
}

void CreatedFiles::remove_all() noexcept {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& [key, path] : r.paths) {
        FileKey now;
        if (regular_file_at(path, now) && now == key) unlink(path.c_str());
    }
    r.paths.clear();
    r.removed = true;
}
