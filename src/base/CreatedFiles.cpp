#include "base/CreatedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {
using FileKey = std::pair<dev_t, ino_t>;

struct Registry {
    std::mutex lock;
    std::map<FileKey, std::string> paths;  // where each noted file was noted
    bool removed = false;                  // remove_all ran: the run is over
    std::string temp_folder;               // made on first need
    std::map<std::string, std::string> part_bases;  // of each stream output, in temp_folder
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

// Something other than a regular file is at path. Opening it may wait for
// another process: a pipe waits for its reader, a device may wait too.
bool stream_at(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && !S_ISREG(status.st_mode);
}

// Whether path names its file through a process's descriptor link
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1): whatever the descriptor is open
// on, a file beside that name would be in /dev or /proc.
bool descriptor_link(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path name = fs::absolute(path, error);
    for (int links = 0; !error && links < 40; ++links) {
        // The links of the folders resolved, the name's own not yet.
        const fs::path folder = fs::canonical(name.parent_path(), error);
        if (error) return false;
        if (folder.filename() == "fd" && folder.parent_path().parent_path() == "/proc") return true;
        const fs::path at = folder / name.filename();
        if (!fs::is_symlink(at, error)) return false;
        const fs::path target = fs::read_symlink(at, error);
        name = target.is_absolute() ? target : folder / target;
    }
    return false;
}

// The run's temporary folder, made now when there is none; the caller holds
// the registry's lock. output names the stream it is made for.
const std::string& temp_folder(Registry& r, const std::string& output) {
    if (!r.temp_folder.empty()) return r.temp_folder;
    const char* tmpdir = getenv("TMPDIR");
    const std::string parent = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string folder = parent + "/korvinta-XXXXXX";
    // A folder made once remove_all has run would outlive the run.
    if (r.removed) errno = ECANCELED;
    else if (mkdtemp(folder.data())) return r.temp_folder = folder;
    throw std::runtime_error("cannot create a folder for the part files of " + output + " in " + parent + ", " +
                             strerror(errno) + " (TMPDIR names the folder it is made in)");
}

// The folder is the run's alone (mkdtemp made it, readable by us only):
// whatever is in it goes. The caller holds the registry's lock.
void remove_folder(Registry& r) noexcept {
    if (r.temp_folder.empty()) return;
    std::error_code error;
    try {
        std::filesystem::remove_all(r.temp_folder, error);
    } catch (...) {
        // Out of memory while listing it: the folder stays, the run ends all the same.
    }
    r.temp_folder.clear();
    r.part_bases.clear();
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
    if (stream_at(path)) return ::open(path, flags | O_CLOEXEC, mode);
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
    remove_folder(r);
}

bool CreatedFiles::is_stream(const std::string& path) { return stream_at(path.c_str()) || descriptor_link(path); }

std::string CreatedFiles::part_base(const std::string& path) {
    if (!is_stream(path)) return path;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.part_bases.find(path);
    if (found != r.part_bases.end()) return found->second;
    // Numbered: two streams may have one name in different folders.
    const std::string base = temp_folder(r, path) + "/" + std::to_string(r.part_bases.size() + 1) + "-" +
                             std::filesystem::path(path).filename().string();
    return r.part_bases.emplace(path, base).first->second;
}

void CreatedFiles::remove_temp_folder() noexcept {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    remove_folder(r);
}
