#include "readdata/bam/ParallelBamWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/CreatedFiles.h"
#include "readdata/bam/BamIndexData.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/BgzfCodec.h"

namespace {
constexpr int64_t EOF_SIZE = sizeof BgzfCodec::EOF_BLOCK;
// Parts are copied in large reads: the Merger copies every byte of the run.
constexpr size_t COPY_BUFFER_SIZE = size_t(1) << 20;

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

std::string error_text(int error) { return strerror(error); }

[[noreturn]] void read_failed(const std::string& name, int error) {
    throw std::invalid_argument("cannot read file " + name + ", " + error_text(error));
}

int64_t file_length(FILE* file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return -1;
    return int64_t(status.st_size);
}

}  // namespace

ParallelBamWriter::~ParallelBamWriter() {
    if (file) fclose(file);
}

void ParallelBamWriter::write_failed(int error) {
    throw std::invalid_argument("cannot write file " + path + ", " + error_text(error));
}

void ParallelBamWriter::open(const BamHeader* header, int level) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw std::invalid_argument("cannot write file " + path + ", it is not a regular file");
    // /dev/stdout sent to a file: the output could be written, but its
    // index would go beside the descriptor's name, into /dev.
    if (CreatedFiles::is_stream(path))
        throw std::invalid_argument("cannot write file " + path +
                                    ", it names its file through a descriptor: name the BAM file itself, whose "
                                    "index goes beside it");
    {
        BamOutput out = open_bam_output(path, header, true, level);
        out.handle->close();
        index = std::move(out.index);
        builder = std::move(out.builder);
    }
    file = fopen(path.c_str(), "r+");
    if (!file) throw std::invalid_argument("cannot open file " + path + ", " + error_text(errno));
    const int64_t length = file_length(file);
    const int tail = length < 0 ? -1 : file_ends_with_eof_block(fileno(file), length);
    if (tail < 0) read_failed(path, errno);
    if (tail == 0) throw std::invalid_argument("cannot write file " + path + ", its header was not completed");
    // The end-of-file block comes back only when the run finishes.
    if (ftruncate(fileno(file), length - EOF_SIZE) != 0 || fseeko(file, length - EOF_SIZE, SEEK_SET) != 0)
        write_failed(errno);
    data_end = uint64_t(length - EOF_SIZE);
}

void ParallelBamWriter::merge(std::unique_ptr<Result> result) {
    if (!result) return;
    if (!file) throw std::invalid_argument("cannot write file " + path + ", the output is not open");
    const std::string& part = result->path;
    std::unique_ptr<FILE, FileCloser> in(fopen(part.c_str(), "rb"));
    if (!in) throw std::invalid_argument("cannot open file " + part + ", " + error_text(errno));
    const int64_t length = file_length(in.get());
    const int tail = length < 0 ? -1 : file_ends_with_eof_block(fileno(in.get()), length);
    if (tail < 0) read_failed(part, errno);
    // Appending a part that was cut short would hide the loss inside a file
    // that otherwise looks complete.
    if (tail == 0)
        throw std::invalid_argument("cannot merge file " + part +
                                    ": it does not end with the BGZF end-of-file block, the part is incomplete");

    if (builder) builder->add_data(dynamic_cast<BamIndexData*>(result->data.get()), data_end << 16);

    if (fseeko(in.get(), 0, SEEK_SET) != 0) read_failed(part, errno);
    if (buffer.empty()) buffer.resize(COPY_BUFFER_SIZE);
    uint64_t remaining = uint64_t(length - EOF_SIZE);
    while (remaining > 0) {
        const size_t want = size_t(std::min<uint64_t>(remaining, buffer.size()));
        const size_t got = fread(buffer.data(), 1, want, in.get());
        if (got == 0) {
            if (ferror(in.get())) read_failed(part, errno);
            throw std::invalid_argument("cannot read file " + part + ", it became shorter while it was copied");
        }
        if (fwrite(buffer.data(), 1, got, file) != got) write_failed(errno);
        remaining -= got;
    }
    // In the file before the part goes.
    if (fflush(file) != 0) write_failed(errno);
    data_end += uint64_t(length - EOF_SIZE);
    in.reset();
    if (!CreatedFiles::remove(part))
        throw std::invalid_argument("cannot remove file " + part + ", " + error_text(errno));
}

void ParallelBamWriter::close() {
    if (!file) return;
    // The index goes before the end-of-file block: an output whose index
    // could not be written stays visibly unfinished, like that of every
    // failed run (the destructor closes it as it is).
    if (builder) {
        builder->finish(data_end << 16, false);
        builder.reset();
    }
    const std::string saved = index ? index->path : "";
    if (index) {
        index->close();
        index.reset();
    }
    FILE* out = file;
    file = nullptr;
    bool written = fwrite(BgzfCodec::EOF_BLOCK, 1, EOF_SIZE, out) == size_t(EOF_SIZE) && fflush(out) == 0;
    int error = errno;
    if (fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written) return;
    // No index may vouch for an output that did not end.
    if (!saved.empty()) CreatedFiles::remove(saved);
    write_failed(error);
}

void ParallelBamWriter::discard() {
    builder.reset();
    index.reset();
    if (file) fclose(file);
    file = nullptr;
    // Nothing is left that might pass as finished.
    CreatedFiles::remove(path);
}
