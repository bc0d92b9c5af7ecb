#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Locus.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaIndex.h"

// Reference bases from a FASTA file through its ".fai" index. One object is
// used by one thread at a time; threads read through copies, which share the
// loaded index and the open file but read with positioned reads into their own
// buffer, so no copy moves another's position. Index and file stay alive as
// long as any copy does.
class FastaReference {
public:
    // Opens the FASTA file and loads "<path>.fai" (or the path with its
    // extension replaced by ".fai"); prints the reason and throws
    // std::invalid_argument("Invalid input file") on failure.
    explicit FastaReference(const char* path);
    FastaReference(const FastaReference& other);
    FastaReference& operator=(const FastaReference&) = delete;
    ~FastaReference();

    // Copies the bases of [begin, end) of the contig, clamped to the contig's
    // end, into out (no NUL; room for end - begin bytes), with lower-case
    // letters made upper-case and every other byte as it is. Returns the
    // number copied: 0 for an empty or out-of-contig range, -1 for a contig
    // not in the index (silently) or a read failure (with one line on
    // standard error).
    int fetch(const char* contig, Locus begin, Locus end, char* out);

    // Appends every contig of the index, in ".fai" order, whose name is not
    // yet in numbers. The names point into the index.
    void getContigs(std::vector<Contig>& contigs, std::map<std::string, int>& numbers) const;

    const std::string& path() const { return path_; }
    // The ".fai" file the index was loaded from.
    const std::string& index_path() const { return indexPath_; }

private:
    struct File;

    // Loads the buffer with the file bytes from offset on.
    bool fill(uint64_t offset, const char* contig);

    std::string path_;
    std::string indexPath_;
    std::shared_ptr<const FastaIndex> index_;
    std::shared_ptr<const File> file_;
    std::unique_ptr<char[]> buffer_;  // made on the first fetch
    uint64_t bufferStart_ = 0;        // file offset of buffer_[0]
    size_t bufferLength_ = 0;
};
