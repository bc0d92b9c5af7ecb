// indexVcfFile: copies a sorted VCF while building its region index.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>

#include "base/thread_coop.h"
#include "readdata/index/GenomeIndexFactory.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/io/POSIXIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfDataLine.h"

namespace {
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::unique_ptr<IOHandle> open_input(const char* src, FILE* stream) {
    if (stream || std::strcmp(src, "-") == 0) {
        // The handle closes its descriptor; the caller's stream keeps its own.
        const int fd = dup(stream ? fileno(stream) : STDIN_FILENO);
        if (fd < 0) fail(std::string("Failed to open file ") + src + ", " + std::strerror(errno));
        return std::make_unique<POSIXIOHandle>(fd, false);
    }
    std::unique_ptr<IOHandle> in = open_iohandle(src, "r");
    if (!in) fail(std::string("Failed to open file ") + src + ", " + std::strerror(errno));
    return in;
}

// Builds the index line by line; the output (when copying) gets every byte.
class VcfFileIndexer {
public:
    VcfFileIndexer(const char* src, const char* dst, FILE* stream, thread_coop* pool) : src(src), dst(dst) {
        if (dst) {
            out = open_iohandle(dst, "w");
            if (!out) fail(std::string("Failed to create file ") + dst + ", " + std::strerror(errno));
            if (pool) compressOn(pool);
        }
        in = open_input(src, stream);
        GenomeIndex::Options options;
        options.preset = "vcf";
        index = create_output_genome_index(dst ? dst : src, options);
        if (!dst) {
            header.parse(in.get());
            // The records are read again from the start, header included.
            if (in->seek(0, SEEK_SET) < 0)
                fail(std::string("Failed to read from file ") + src + ", " + in->strerror());
        }
    }

    void run() {
        for (;;) {
            const Place lineStart = place();
            const ssize_t n = read_whole_line(in.get(), line);
            if (n < 0) fail(std::string("Failed to read from file ") + src + ", " + in->strerror());
            if (n == 0) break;
            ++lineNumber;
            if (out && out->write(line.data(), line.size()) != ssize_t(line.size()))
                fail(std::string("Failed to write to file ") + dst + ", " + out->strerror());
            if (line[0] != '#') indexRecord(lineStart);
        }
        finish();
    }

private:
    // Where a line starts or ends: a file offset, or, while a pool still
    // compresses the output's blocks, the block's number and the offset in it.
    struct Place {
        int64_t offset;
        int64_t block;
        int inBlock;
    };
    // An index step that waits for its block to land. contig >= 0: that
    // name of contigNames begins here; else a record [start, end) ends here.
    struct Waiting {
        Place place;
        int contig;
        uint32_t start;
        uint32_t end;
    };

    void compressOn(thread_coop* pool) {
        compressed = dynamic_cast<BGZFHandle*>(out.get());
        if (!compressed) return;
        if (compressed->set_thread_pool(pool) < 0)
            fail(std::string("Failed to write to file ") + dst + ", " + out->strerror());
        compressed->set_block_listener([this](int64_t, int64_t offset) { blockOffsets.push_back(offset); });
    }

    Place place() const {
        if (compressed) {
            const BGZFHandle::BlockPosition at = compressed->write_position();
            return {0, at.block, at.offset};
        }
        return {(out ? out.get() : in.get())->tell(), 0, 0};
    }

    void indexRecord(const Place& lineStart) {
        fields.split(line_text(line));
        if (fields.count < 4) fail("Too few fields at line " + std::to_string(lineNumber));
        const std::string_view contig = fields.fields[0];
        if (contigNames.empty()) takeContigList(contig);
        if (contigNames.empty() || contigNames.back() != contig) startContig(contig, lineStart);
        uint32_t start = 0;
        if (!fields.start(start))
            fail(std::string("Bad position at line ") + std::to_string(lineNumber) + " of file " + src);
        bool found = false;
        const uint32_t end = fields.end(start, found);
        if (end <= start) return;
        if (start >= index->startLimit())
            fail(index->beyondLimitMessage(contigNames.back(), start, dst ? dst : src));
        if (lastStart > start)
            fail(std::string("Input file ") + src + " is not sorted at line " + std::to_string(lineNumber) + " (" +
                 contigNames.back() + ":" + std::to_string(start + 1) + ")");
        lastStart = start;
        apply(Waiting{place(), -1, start, end});
    }

    void startContig(std::string_view contig, const Place& lineStart) {
        if (!seen.emplace(contig).second)
            fail(std::string("Input file ") + src + " is not sorted at line " + std::to_string(lineNumber) +
                 ": the records of contig " + std::string(contig) + " resume after another contig");
        contigNames.emplace_back(contig);
        lastStart = 0;
        apply(Waiting{lineStart, int(contigNames.size()) - 1, 0, 0});
    }

    // Steps are taken in line order: at once without a pool, else as soon
    // as the blocks they point into have landed.
    void apply(const Waiting& step) {
        if (!compressed) return take(step, step.place.offset);
        waiting.push_back(step);
        settle();
    }

    void settle() {
        while (!waiting.empty()) {
            const Waiting& step = waiting.front();
            const int64_t known = firstBlock + int64_t(blockOffsets.size());
            if (step.place.block >= known) break;
            const int64_t block = blockOffsets[size_t(step.place.block - firstBlock)];
            take(step, block << 16 | int64_t(step.place.inBlock));
            waiting.pop_front();
        }
        // Blocks before the next waiting step are no longer asked for.
        const int64_t needed = waiting.empty() ? firstBlock + int64_t(blockOffsets.size()) : waiting.front().place.block;
        while (firstBlock < needed && !blockOffsets.empty()) {
            blockOffsets.pop_front();
            ++firstBlock;
        }
    }

    void take(const Waiting& step, int64_t offset) {
        if (step.contig < 0) return current->add(step.start, step.end, offset);
        if (current) {
            current->endBlock();
            index->addContigIndex(std::move(current));
        }
        current = index->newContigIndex(contigNames[size_t(step.contig)].c_str());
        current->init(offset);
    }

    // The contig list of the first assembly group that names the first
    // record's contig.
    void takeContigList(std::string_view contig) {
        if (out) {
            // Telling also writes the blocks a pool still compresses.
            if (out->flush() < 0 || out->tell() < 0)
                fail(std::string("Failed to write to file ") + dst + ", " + out->strerror());
            std::unique_ptr<IOHandle> written = out->open(dst, "r");
            if (!written) fail(std::string("Failed to open file ") + dst + ", " + std::strerror(errno));
            header.parse(written.get());
        }
        for (const auto& [assembly, contigs] : header.getContigs())
            for (const Contig& listed : contigs)
                if (listed.name && contig == listed.name) return index->setContigs(contigs);
    }

    void finish() {
        if (compressed) {
            // Steps at the end of the data point into the block that was
            // never begun: it would have started where the data ends.
            const int64_t end = out->flush() < 0 ? -1 : out->tell();
            if (end < 0) fail(std::string("Failed to write to file ") + dst + ", " + out->strerror());
            settle();
            for (const Waiting& step : waiting) take(step, end);
            waiting.clear();
        }
        if (current) {
            current->endBlock();
            index->addContigIndex(std::move(current));
        }
        if (out) {
            const int closed = out->close();
            if (closed < 0) fail(std::string("Failed to write to file ") + dst + ", " + out->strerror());
        }
        if (!index->save(dst ? dst : src)) fail("Failed to save index");
    }

    const char* src;
    const char* dst;
    std::unique_ptr<IOHandle> out;
    std::unique_ptr<IOHandle> in;
    std::unique_ptr<GenomeIndex> index;
    std::unique_ptr<GenomeIndex::ContigIndex> current;
    BGZFHandle* compressed = nullptr;  // the output, while a pool compresses it
    std::deque<Waiting> waiting;
    std::deque<int64_t> blockOffsets;  // of the blocks firstBlock onwards
    int64_t firstBlock = 0;
    std::vector<std::string> contigNames;  // in the order their records begin
    uint32_t lastStart = 0;
    VCFHeader header;
    std::set<std::string, std::less<>> seen;
    std::string line;
    VcfDataLine fields;
    int64_t lineNumber = 0;
};
}  // namespace

void indexVcfFile(const char* src, const char* dst, FILE* stream, thread_coop* pool) {
    VcfFileIndexer indexer(src, dst, stream, pool);
    indexer.run();
}
