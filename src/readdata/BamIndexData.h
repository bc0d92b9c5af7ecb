#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "readdata/BamIndexHelper.h"
#include "readdata/ReadWriterImpl.h"

// The index data of one written record; offset is a virtual offset in its
// part file.
struct BamIndexEntry {
    int32_t tid;
    int32_t beg;  // pos
    int32_t end;  // region end
    uint32_t flag;
    uint64_t offset;
};

// A BAM part's index data: the piece's own builder (one table of each kind,
// finished with keep_open), or entries that the output's builder adds one by
// one. A part without records has neither.
class BamIndexData : public WriterDataImpl {
public:
    std::deque<BamIndexEntry> entries;  // in write order
    std::unique_ptr<BamIndexHelper> builder;
};
