#include "base/RunInputFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// Absolute, without "." and "..", with every link that exists along the
// path followed (a missing tail is kept as written).
std::string normalized(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return fs::path(path).lexically_normal().string();
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : resolved.string();
}

// The folder of path, normalized; "." for a bare file name.
std::string normalized_folder(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    return normalized(folder.empty() ? "." : folder.string());
}

// Whether the text from at on is one or more digits; at moves past them.
bool take_digits(const std::string& name, size_t& at) {
    const size_t first = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    return at > first;
}

// Whether name is one of the part files of prefix (an output's name and
// "_"): prefix and a piece number, or the sorting merger's temporary files,
// prefix, "tmp_", a group number, maybe "_" and a place, and the suffixes
// its steps add.
bool is_part_name(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    size_t at = prefix.size();
    if (take_digits(name, at)) return at == name.size();
    if (name.compare(at, 4, "tmp_") != 0) return false;
    at += 4;
    if (!take_digits(name, at)) return false;
    if (at < name.size() && name[at] == '_') {
        ++at;
        if (!take_digits(name, at)) return false;
    }
    const std::string suffix = name.substr(at);
    for (const char* known : {"", ".tmp", ".idx", ".gz", ".gz.tbi"})
        if (suffix == known) return true;
    return false;
}

[[noreturn]] void refuse_parts(const std::string& base, const std::string& input) {
    throw std::invalid_argument("Cannot write the part files " + base + "_N: the input file " + input +
                                " is one of them");
}
}  // namespace

void RunInputFiles::add_input(const std::string& path) {
    if (path.empty()) return;
    File file;
    file.path = path;
    file.normalized = normalized(path);
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        file.exists = true;
        file.device = status.st_dev;
        file.inode = status.st_ino;
    }
    files_.push_back(std::move(file));
}

void RunInputFiles::add_indexed_vcf_input(const std::string& path) {
    if (path.empty()) return;
    add_input(path);
    add_input(path + ".tbi");
    add_input(path + ".idx");
}

void RunInputFiles::add_output(const std::string& path) {
    if (!path.empty()) outputs_.push_back(path);
}

void RunInputFiles::add_part_files(const std::string& base) {
    if (!base.empty()) part_bases_.push_back(base);
}

void RunInputFiles::check() const {
    for (const std::string& path : outputs_) check_output(path);
    for (const std::string& base : part_bases_) check_part_files(base);
}

const RunInputFiles::File* RunInputFiles::find(const std::string& path) const {
    struct stat status;
    const bool exists = stat(path.c_str(), &status) == 0;
    const std::string name = normalized(path);
    for (const File& file : files_) {
        const bool same = exists && file.exists ? file.device == status.st_dev && file.inode == status.st_ino
                                                : file.normalized == name;
        if (same) return &file;
    }
    return nullptr;
}

void RunInputFiles::check_output(const std::string& path) const {
    if (const File* input = find(path))
        throw std::invalid_argument("Cannot write " + path + ": it is the input file " + input->path);
}

void RunInputFiles::check_part_files(const std::string& base) const {
    // The parts are created under their own names beside the output, which
    // may itself be a link: only the folder's links are followed.
    const std::string folder = normalized_folder(base);
    const std::string name = fs::path(base).filename().string();
    const std::string prefix = (fs::path(folder) / name).string() + "_";
    for (const File& file : files_)
        if (is_part_name(file.normalized, prefix)) refuse_parts(base, file.path);

    // A part's name may already be taken by an input under another name (a
    // hard link, a link to it): creating the part would truncate the input.
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (!is_part_name(entry->path().filename().string(), name + "_")) continue;
        if (const File* input = find(entry->path().string())) refuse_parts(base, input->path);
    }
}
