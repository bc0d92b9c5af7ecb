#pragma once
#include <cstdint>
#include <memory>

// What building an index, or checking a loaded one, reads of the data file
// it indexes. Indexes sit below the record codecs, so the alignment layer
// supplies the reader: the BAM format registers its own at start-up.
class IndexSource {
public:
    // One record as an index sees it: where it starts in the file (a
    // virtual offset), its contig and region [beg, end), flag and name.
    struct Record {
        int32_t tid = -1;
        uint32_t beg = 0;
        uint32_t end = 0;
        uint16_t flag = 0;
        uint64_t offset = 0;
        const char* name = nullptr;  // valid until the next call of next()
    };

    virtual ~IndexSource() = default;
    // The references that the file's header names; -1 without a header.
    virtual int32_t reference_count() = 0;
    // The next record in file order; false at the end of the file.
    virtual bool next(Record& record) = 0;
    // Where the stream stands now, as a virtual offset.
    virtual uint64_t tell() = 0;
};

// Opens path for reading as the data of an index; null when the file is
// not of the opener's format. Failures to read it throw.
using IndexSourceOpener = std::unique_ptr<IndexSource> (*)(const char* path);
void register_index_source(IndexSourceOpener opener);
// The registered opener's reader of path, or null when it is not of that
// format. Throws std::logic_error when no opener was registered: a check
// that cannot read the data must not pass for one that found nothing.
std::unique_ptr<IndexSource> open_index_source(const char* path);
