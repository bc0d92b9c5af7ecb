#include "readdata/genome/FastaReference.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/FileError.h"
#include "readdata/io/IOHandleFactory.h"

namespace {
// A copy's read buffer: large enough that a Walker stepping along a contig
// reads the file in few calls.
constexpr size_t BUFFER_SIZE = 65536;

constexpr char kInvalidInput[] = "Invalid input file";

[[noreturn]] void invalid_input() { throw std::invalid_argument(kInvalidInput); }

bool file_exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// "<path>.fai", else the path with the extension of its file name replaced
// (ref.fa gives ref.fai); empty when neither exists. A dot in a directory
// name is no extension.
std::string find_index(const std::string& path) {
    std::string candidate = path + ".fai";
    if (file_exists(candidate)) return candidate;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        candidate = path.substr(0, dot) + ".fai";
        if (file_exists(candidate)) return candidate;
    }
    return {};
}

// Where a compressed FASTA's plain copy goes: its name without the
// compressed file's extension, or with ".fa" added where it has none.
std::string plain_name(const std::string& path) {
    for (const char* extension : {".gz", ".bgz"}) {
        const size_t length = strlen(extension);
        if (path.size() > length && path.compare(path.size() - length, length, extension) == 0)
            return path.substr(0, path.size() - length);
    }
    return path + ".fa";
}

// Byte offset of base p of a contig; in 128 bits so that a row describing a
// contig beyond any real file cannot wrap around.
unsigned __int128 base_offset(const FastaIndexEntry& entry, uint64_t p) {
    return (unsigned __int128)entry.offset +
           (unsigned __int128)(p / entry.lineBases) * entry.lineBytes + p % entry.lineBases;
}

// One byte of the file, or -1 past its end or on a read error.
int byte_at(int fd, uint64_t offset) {
    unsigned char c;
    ssize_t n;
    do {
        n = pread(fd, &c, 1, off_t(offset));
    } while (n < 0 && errno == EINTR);
    return n == 1 ? c : -1;
}

bool is_line_end(int c) { return c == '\n' || c == '\r'; }

// Whether a row of the index still lands on its contig's bases: the header
// line ends just before the first base, and a line end (or the file's end)
// follows the first line and the last base. A FASTA rewrapped, or with a
// header or bases edited, after its index was made fails here at a few
// bytes a contig, where every fetch would read header text and line ends as
// bases.
bool layout_matches(int fd, uint64_t size, const FastaIndexEntry& entry) {
    if (entry.length == 0) return true;
    if (entry.offset == 0 || byte_at(fd, entry.offset - 1) != '\n') return false;
    auto ends_line = [&](uint64_t at) { return at >= size || is_line_end(byte_at(fd, at)); };
    if (entry.length > entry.lineBases && entry.lineBytes > entry.lineBases &&
        !ends_line(entry.offset + entry.lineBases))
        return false;
    return ends_line(uint64_t(base_offset(entry, entry.length - 1)) + 1);
}

// Upper-cases letters only: gap and stop symbols ('-', '*') and every other
// byte pass as they are.
void copy_upper(char* out, const char* in, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char c = in[i];
        out[i] = (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c;
    }
}
}  // namespace

struct FastaReference::File {
    int fd = -1;
    uint64_t size = 0;
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd >= 0) ::close(fd);  // read-only: nothing can be lost on close
    }
};

FastaReference::FastaReference(const char* path) : path_(path) {
    auto file = std::make_shared<File>();
    file->fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file->fd < 0)
        throw_file_error<std::invalid_argument>("Failed to open FASTA file", path, strerror(errno), kInvalidInput);
    struct stat status;
    if (fstat(file->fd, &status) != 0)
        throw_file_error<std::invalid_argument>("Failed to open FASTA file", path, strerror(errno), kInvalidInput);
    // Copies read with positioned reads, which a pipe or device cannot serve.
    if (!S_ISREG(status.st_mode)) {
        fprintf(stderr, "FASTA file %s is not a regular file\n", path);
        invalid_input();
    }
    file->size = uint64_t(status.st_size);
    // A bgzipped FASTA comes with the .fai that samtools makes for it, whose
    // offsets count uncompressed bytes: taken for a plain file's, it would
    // be refused at its first contig, blaming the index.
    if (file_compression(path) != FileCompression::PLAIN) {
        const std::string plain = plain_name(path_);
        fprintf(stderr,
                "FASTA file %s is compressed, and only plain FASTA is read: decompress it and index the plain file "
                "with: bgzip -dc %s > %s && samtools faidx %s\n",
                path, path, plain.c_str(), plain.c_str());
        invalid_input();
    }

    const std::string index_path = find_index(path_);
    if (index_path.empty()) {
        fprintf(stderr, "Failed to find FASTA index file for %s\n", path);
        invalid_input();
    }
    auto index = std::make_shared<FastaIndex>();
    if (load_fasta_index(*index, index_path.c_str()) != 0) invalid_input();

    // Every base the index promises must lie inside the file, so that a
    // fetch never reads past its end or from another file's layout.
    for (const std::string& name : index->names) {
        const FastaIndexEntry& entry = index->entries.find(name)->second;
        const unsigned __int128 last =
            entry.length == 0 ? entry.offset : base_offset(entry, entry.length - 1) + 1;
        if (last > file->size) {
            fprintf(stderr, "FASTA index entry for %s at line %u lies outside FASTA file %s\n",
                    name.c_str(), entry.number + 1, path);
            invalid_input();
        }
        if (!layout_matches(file->fd, file->size, entry)) {
            fprintf(stderr, "FASTA index entry for %s at line %u does not match FASTA file %s\n", name.c_str(),
                    entry.number + 1, path);
            invalid_input();
        }
    }
    index_ = std::move(index);
    file_ = std::move(file);
    indexPath_ = index_path;
}

FastaReference::FastaReference(const FastaReference& other)
    : path_(other.path_), indexPath_(other.indexPath_), index_(other.index_), file_(other.file_) {}

FastaReference::~FastaReference() = default;

bool FastaReference::fill(uint64_t offset, const char* contig) {
    if (!buffer_) buffer_ = std::make_unique<char[]>(BUFFER_SIZE);
    ssize_t n;
    do {
        n = pread(file_->fd, buffer_.get(), BUFFER_SIZE, off_t(offset));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        bufferLength_ = 0;
        if (n < 0)
            fprintf(stderr, "Error reading FASTA file %s: %s\n", path_.c_str(), strerror(errno));
        else
            fprintf(stderr, "Truncated contig %s in FASTA file %s\n", contig, path_.c_str());
        return false;
    }
    bufferStart_ = offset;
    bufferLength_ = size_t(n);
    return true;
}

int FastaReference::fetch(const char* contig, Locus begin, Locus end, char* out) {
    auto found = index_->entries.find(contig);
    if (found == index_->entries.end()) return -1;
    const FastaIndexEntry& entry = found->second;
    if (begin >= end || begin >= entry.length) return 0;
    end = std::min(end, entry.length);
    if (end - begin > Locus(INT_MAX)) {
        // The count would not fit the result.
        fprintf(stderr, "Cannot fetch %u bases of contig %s at once from FASTA file %s\n",
                end - begin, contig, path_.c_str());
        return -1;
    }

    // Line by line: the bases of one line are contiguous in the file.
    uint64_t p = begin;
    while (p < end) {
        const uint64_t column = p % entry.lineBases;
        uint64_t run = std::min<uint64_t>(entry.lineBases - column, end - p);
        uint64_t offset = entry.offset + (p / entry.lineBases) * entry.lineBytes + column;
        p += run;
        while (run > 0) {
            if (offset < bufferStart_ || offset >= bufferStart_ + bufferLength_) {
                if (!fill(offset, contig)) return -1;
            }
            const size_t n = size_t(std::min<uint64_t>(run, bufferStart_ + bufferLength_ - offset));
            copy_upper(out, buffer_.get() + (offset - bufferStart_), n);
            out += n;
            offset += n;
            run -= n;
        }
    }
    return int(end - begin);
}

void FastaReference::getContigs(std::vector<Contig>& contigs,
                                std::map<std::string, int>& numbers) const {
    for (const std::string& name : index_->names) {
        if (numbers.count(name)) continue;
        numbers.emplace(name, int(contigs.size()));
        contigs.push_back({name.c_str(), 0, index_->entries.find(name)->second.length});
    }
}
