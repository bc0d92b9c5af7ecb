#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/genome/Contig.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VCFWriter.h"

class VCFHeader;

// A VCFWriter whose index the merge of sorted files fills contig by contig.
class SortedVcfWriter : public VCFWriter {
public:
    using VCFWriter::VCFWriter;
};

// One input of a k-way merge of line files sorted by (contig in list order,
// numeric position, line bytes). A file whose bytes are gzip is inflated
// in-process, whatever its name; anything else is read as plain text.
class VcfHandle {
public:
    // One stored line; line points into its reader's text buffer.
    struct Record {
        int32_t contig = 0;
        int32_t pos = 0;
        int32_t length = 0;    // bytes with the line feed
        int32_t idLength = 0;  // bytes of the third column
        const char* line = nullptr;
    };

    // The buffered reader of one handle: lines are taken in batches into one
    // text buffer (grown only for a line longer than it), so the merge holds
    // a bounded amount per input whatever the file's size.
    class FetchState {
    public:
        explicit FetchState(VcfHandle* handle) : handle(handle) {}
        ~FetchState();
        FetchState(const FetchState&) = delete;
        FetchState& operator=(const FetchState&) = delete;

        bool refill();
        bool next();
        void advance();
        // Stores a line; number is its line number in the input, for messages.
        bool parseLine(const char* line, size_t bytes, int64_t number);

        VcfHandle* handle;
        const Record* current = nullptr;

    private:
        char* lineBuffer = nullptr;
        size_t lineCapacity = 0;
        std::string held;
        bool holding = false;
        std::vector<char> text;
        std::deque<Record> records;
        size_t used = 0;
        size_t nextRecord = 0;
        int64_t lineNumber = 0;  // of the line read last, counting '#' lines
        int64_t heldNumber = 0;
        int32_t lastContig = -1;  // of the line stored last: the order is checked
        int32_t lastPos = 0;
    };

    // Orders in reverse of the record order of the current record, so that
    // a std::priority_queue of iterators yields the smallest record first.
    struct iterator {
        std::shared_ptr<FetchState> state;
        bool operator<(const iterator& other) const;
    };

    VcfHandle(const std::vector<Contig>* contigs, const char* path);
    ~VcfHandle();
    VcfHandle(const VcfHandle&) = delete;
    VcfHandle& operator=(const VcfHandle&) = delete;

    FILE* file = nullptr;
    std::string path;
    const std::vector<Contig>* contigs;
    std::map<std::string, int, std::less<>> contigIndex;

private:
    std::string inflated;  // the text of a gzip input, which file reads from memory
};

// True when path ends in ".gz": an output of that name is written
// compressed. An input's kind is told by its bytes (file_compression).
bool path_ends_with_gz(const std::string& path);

// Column 2 of a line to merge, from column (just after the first tab) up to
// end: a position from 1 to 2^31 - 1 followed by a tab. False for anything
// else, 0, a sign, other bytes or a line that ends there: such a position
// would reach the output's index as no start at all.
bool merge_line_position(const char* column, const char* end, int32_t& pos);

// The record order: contig, then position, then the whole line by bytes.
bool vcf_record_before(const VcfHandle::Record& a, const VcfHandle::Record& b);

// Merges line files that are each sorted in record order into output through
// a VCFWriter named "Dedup", with output's index; the header, when given,
// is written first. Lines of unknown contigs and '#' lines are dropped.
void mergeSortedVcfFiles(const std::vector<Contig>* contigs, const std::vector<std::string>& paths,
                         const char* output, VCFHeader* header);
