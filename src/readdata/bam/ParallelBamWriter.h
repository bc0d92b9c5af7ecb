#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/ReadWriterImpl.h"
#include "readdata/index/BamIndex.h"
#include "readdata/index/BamIndexHelper.h"

// The merging BAM writer. The output gets the header at open, then each
// part's data in piece order, copied block for block without its own
// end-of-file block (a part file starts at offset 0, so a part's virtual
// offsets plus its position << 16 are the output's). The output's
// end-of-file block is written only by close(), after the last part: until
// then the file is visibly unfinished. The .bai goes to path + ".bai".
class ParallelBamWriter : public ParallelReadWriterImpl {
public:
    explicit ParallelBamWriter(std::string path) : ParallelReadWriterImpl(std::move(path)) {}
    // Releases only: an output not closed keeps no end-of-file block and
    // gets no index.
    ~ParallelBamWriter() override;

    // Throws std::invalid_argument "cannot write file " + path + ", it is not
    // a regular file" for a device or a pipe: the output is reopened and cut
    // back after its header. Throws std::invalid_argument "cannot open file "
    // + path + ", " + error text when the output cannot be reopened after its
    // header, and std::invalid_argument when its index cannot be created (the
    // output is then removed, before its header); errors of the BAM handle
    // propagate.
    void open(const BamHeader* header, int level) override;
    std::string index_path() const override { return path + ".bai"; }
    // Throws std::invalid_argument for a part that cannot be opened, read or
    // does not end with the end-of-file block (the part is then left in
    // place and the output unchanged), and for a failed write to the
    // output; std::runtime_error for pieces out of order.
    void merge(std::unique_ptr<Result> result) override;
    // Saves the index, then writes the end-of-file block and closes the
    // output. When the index cannot be saved the output keeps no end-of-file
    // block; when the output cannot be ended the saved index is removed.
    void close() override;
    // Closes the output without completing it and removes it when the run
    // created it; no index is written.
    void discard() override;

    FILE* file = nullptr;  // the output, opened for update
    std::unique_ptr<BamIndex> index;
    std::unique_ptr<BamIndexHelper> builder;  // over index's tables; deleted before it

private:
    [[noreturn]] void write_failed(int error);

    uint64_t data_end = 0;  // header and merged parts, without an end-of-file block
    std::vector<char> buffer;
};
