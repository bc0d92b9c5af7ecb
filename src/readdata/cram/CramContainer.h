#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the program reads of a CRAM file by itself, without the codec: the
// file definition and the container headers, enough to walk the containers
// of the file and to know how many records each one holds. The codec then
// decodes one whole container at a time, so that a decoder always stands at
// a container border, where it can be moved to any other container.
struct CramContainerInfo {
    int64_t offset = 0;       // where the container starts in the file
    int64_t data_offset = 0;  // where its blocks start, after its header
    int64_t next_offset = 0;  // where the one after it starts
    int32_t ref_id = 0;       // -1 unplaced reads, -2 several contigs
    int32_t ref_start = 0;    // 1-based
    int32_t ref_span = 0;
    int32_t n_records = 0;
    int32_t n_blocks = 0;
    // Where each slice starts, counted from data_offset.
    std::vector<int32_t> landmarks;
};

// What a slice header says of the reads it holds.
struct CramSliceInfo {
    int32_t ref_id = 0;  // -1 unplaced reads, -2 several contigs
    int32_t ref_start = 0;
    int32_t ref_span = 0;
    int32_t n_records = 0;
};

// Reads container headers of one CRAM file with positioned reads, so that
// any number of readers can share the descriptor.
class CramContainerReader {
public:
    CramContainerReader() = default;
    // fd stays owned by the caller; path names the file in messages.
    CramContainerReader(int fd, std::string path);

    // Checks the file definition ("CRAM", major version 2 or 3) and finds
    // the first container after the header container. Throws after
    // "Failed to read from <path>: corrupted or truncated" when the file
    // cannot be what it claims.
    void read_definition();
    int major_version() const { return major_; }
    // The first container that holds records (after the header container).
    int64_t first_offset() const { return first_; }

    // The container header at offset. False at the end of the file; throws
    // as above for a header that is cut or does not parse, or a container
    // that runs past the end of the file.
    bool read(int64_t offset, CramContainerInfo& out) const;

    // The header of slice i of container (its header block must be stored
    // raw, as the codec writes it); throws as above.
    CramSliceInfo read_slice(const CramContainerInfo& container, size_t i) const;

    // The container at offset as the codec decodes it: slice by slice, each
    // with the records its own header counts. Where the container header
    // says otherwise, the slices win: n_records becomes their sum and
    // ref_id their contig (-2 when they differ), so that a container header
    // that lies cannot hide reads that its slices hold. slices, when given,
    // gets each slice's header. False at the end of the file; throws as
    // read does.
    bool read_with_slices(int64_t offset, CramContainerInfo& out, std::vector<CramSliceInfo>* slices = nullptr) const;

    // Ends reading a file whose container at container_offset holds reads
    // of ref_id, a contig its header does not name: no region would ever
    // ask for them. Prints "<path>: the container at offset <offset> holds
    // reads of reference <ref_id>, which the header does not name" and
    // throws "file format error".
    [[noreturn]] void fail_unknown_reference(int64_t container_offset, int32_t ref_id) const;

    const std::string& path() const { return path_; }

private:
    [[noreturn]] void fail() const;
    // Where the block that starts at offset at ends.
    int64_t block_end(int64_t at) const;
    // Where the blocks of container end, walked by their own sizes.
    int64_t blocks_end(const CramContainerInfo& container) const;

    int fd_ = -1;
    std::string path_;
    int64_t size_ = 0;
    int major_ = 0;
    int64_t first_ = 0;
};
