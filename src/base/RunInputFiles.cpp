#include "base/RunInputFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/CreatedFiles.h"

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

// The folder a new file of path is made in, as given.
std::string folder_of(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

// Why the run could not make a new file in folder, as an errno value; 0 when
// it can: the folder must be there and let it add a name (access() holds
// for the superuser too, but for a read-only file system).
int folder_refusal(const std::string& folder) {
    struct stat status;
    if (stat(folder.c_str(), &status) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    return access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// Why the run could not write path, as an errno value; 0 when it can. A
// file that exists is written in place (truncated, or a device or a pipe
// as it is); a new one needs its folder, which is then named in folder.
int write_refusal(const std::string& path, std::string& folder) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return EISDIR;
        return access(path.c_str(), W_OK) == 0 ? 0 : errno;
    }
    folder = folder_of(path);
    return folder_refusal(folder);
}

std::string refusal_reason(const std::string& folder, int error) {
    return (folder.empty() ? "" : "folder " + folder + ": ") + std::strerror(error);
}

[[noreturn]] void refuse_parts(const std::string& base, const std::string& input) {
    throw std::invalid_argument("Cannot write the part files " + base + "_N: the input file " + input +
                                " is one of them");
}

// The parts of base begin with this: its folder normalized (the parts are
// created under their own names beside the output, which may itself be a
// link, so only the folder's links are followed), its name and "_".
std::string part_prefix(const std::string& base) {
    return (fs::path(normalized_folder(base)) / fs::path(base).filename()).string() + "_";
}

// Calls found with each existing file of base's folder that bears the name
// of one of base's parts.
template <class Found>
void for_each_existing_part(const std::string& base, Found found) {
    const std::string name = fs::path(base).filename().string() + "_";
    std::error_code error;
    for (fs::directory_iterator entry(normalized_folder(base), error), end; !error && entry != end;
         entry.increment(error)) {
        if (is_part_name(entry->path().filename().string(), name)) found(entry->path().string());
    }
}

// Whether a and b were noted by one option of one algorithm.
template <class A, class B>
bool same_writer(const A& a, const B& b) {
    return a.algorithm == b.algorithm && a.label == b.label;
}

// How a second writer of a file is told: "another X" when both have one label.
std::string other_writer(const std::string& label, const std::string& first) {
    return first == label ? "another " + first : first;
}
}  // namespace

RunInputFiles::File RunInputFiles::describe(const std::string& path) {
    File file;
    file.path = path;
    file.normalized = normalized(path);
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        file.exists = true;
        file.regular = S_ISREG(status.st_mode);
        file.device = status.st_dev;
        file.inode = status.st_ino;
    }
    return file;
}

void RunInputFiles::add_input(const std::string& path) {
    if (!path.empty()) files_.push_back(describe(path));
}

void RunInputFiles::add_indexed_vcf_input(const std::string& path) {
    if (path.empty()) return;
    add_input(path);
    add_input(path + ".tbi");
    add_input(path + ".idx");
}

void RunInputFiles::start_algorithm() { ++algorithm_; }

void RunInputFiles::add_output(const std::string& path, const std::string& label) {
    if (path.empty()) return;
    File file = describe(path);
    file.label = label;
    file.algorithm = algorithm_;
    outputs_.push_back(std::move(file));
}

void RunInputFiles::add_part_files(const std::string& base, const std::string& label) {
    // A device's or a pipe's parts go to a folder the run makes afresh,
    // where no input or other output can be.
    if (!base.empty() && !CreatedFiles::is_stream(base))
        part_families_.push_back({base, part_prefix(base), label, algorithm_});
}

void RunInputFiles::check() const {
    for (const File& output : outputs_) check_output(output.path);
    for (const PartFamily& family : part_families_) check_part_files(family.base);
    check_outputs_apart();
    check_writable();
}

bool RunInputFiles::same_file(const File& a, const File& b) {
    return a.exists && b.exists ? a.device == b.device && a.inode == b.inode : a.normalized == b.normalized;
}

const RunInputFiles::File* RunInputFiles::find_in(const std::vector<File>& list, const std::string& path) {
    const File wanted = describe(path);
    for (const File& file : list)
        if (same_file(file, wanted)) return &file;
    return nullptr;
}

const std::string* RunInputFiles::find_input(const std::string& path) const {
    const File* input = find_in(files_, path);
    return input ? &input->path : nullptr;
}

void RunInputFiles::check_output(const std::string& path) const {
    if (const File* input = find_in(files_, path))
        throw std::invalid_argument("Cannot write " + path + ": it is the input file " + input->path);
}

void RunInputFiles::check_part_files(const std::string& base) const {
    if (CreatedFiles::is_stream(base)) return;
    const std::string prefix = part_prefix(base);
    for (const File& file : files_)
        if (is_part_name(file.normalized, prefix)) refuse_parts(base, file.path);

    // A part's name may already be taken by an input under another name (a
    // hard link, a link to it): creating the part would truncate the input.
    for_each_existing_part(base, [&](const std::string& part) {
        if (const File* input = find_in(files_, part)) refuse_parts(base, input->path);
    });
}

void RunInputFiles::check_outputs_apart() const {
    for (size_t later = 0; later < outputs_.size(); ++later) {
        const File& file = outputs_[later];
        for (size_t earlier = 0; earlier < later; ++earlier) {
            const File& first = outputs_[earlier];
            if (same_writer(first, file)) continue;
            // A device or a pipe keeps no content that a later write could replace.
            if (!same_file(first, file) || (file.exists && !file.regular)) continue;
            throw std::invalid_argument("Cannot write " + file.path + " for " + file.label + ": " +
                                        other_writer(file.label, first.label) + " writes it too" +
                                        (first.path == file.path ? "" : ", as " + first.path));
        }
    }
    for (size_t later = 0; later < part_families_.size(); ++later) {
        const PartFamily& family = part_families_[later];
        for (size_t earlier = 0; earlier < later; ++earlier) {
            const PartFamily& first = part_families_[earlier];
            if (same_writer(first, family) || first.prefix != family.prefix) continue;
            throw std::invalid_argument("Cannot write the part files " + family.base + "_N for " + family.label +
                                        ": " + other_writer(family.label, first.label) +
                                        " writes part files of that name too");
        }
        check_parts_against_outputs(family);
    }
}

void RunInputFiles::check_parts_against_outputs(const PartFamily& family) const {
    auto refuse = [&family](const File& output) {
        throw std::invalid_argument("Cannot write " + output.path + " for " + output.label +
                                    ": it is one of the part files " + family.base + "_N that " +
                                    other_writer(output.label, family.label) + " writes");
    };
    for (const File& output : outputs_)
        if (!same_writer(output, family) && is_part_name(output.normalized, family.prefix)) refuse(output);
    // Nor may a part's name already be an output under another name (a hard
    // link, a link to it): creating the part would truncate the output.
    for_each_existing_part(family.base, [&](const std::string& path) {
        const File part = describe(path);
        for (const File& output : outputs_)
            if (!same_writer(output, family) && output.regular && output.device == part.device &&
                output.inode == part.inode)
                refuse(output);
    });
}

bool RunInputFiles::indexes_stream(const File& output) const {
    for (const File& stream : outputs_) {
        if (!same_writer(stream, output) || !CreatedFiles::is_stream(stream.path)) continue;
        for (const char* suffix : {".bai", ".crai", ".tbi", ".idx"})
            if (output.path == stream.path + suffix) return true;
    }
    return false;
}

void RunInputFiles::check_writable() const {
    for (const File& output : outputs_) {
        if (indexes_stream(output)) continue;
        std::string folder;
        if (const int error = write_refusal(output.path, folder))
            throw std::invalid_argument("Cannot write " + output.path + " for " + output.label + ": " +
                                        refusal_reason(folder, error));
    }
    for (const PartFamily& family : part_families_) {
        const std::string folder = folder_of(family.base);
        if (const int error = folder_refusal(folder))
            throw std::invalid_argument("Cannot write the part files " + family.base + "_N for " + family.label +
                                        ": " + refusal_reason(folder, error));
    }
}
