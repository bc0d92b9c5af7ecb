// indexVcfFile: copies a sorted VCF while building its region index.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "readdata/index/GenomeIndexFactory.h"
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
    VcfFileIndexer(const char* src, const char* dst, FILE* stream) : src(src), dst(dst) {
        if (dst) {
            out = open_iohandle(dst, "w");
            if (!out) fail(std::string("Failed to create file ") + dst + ", " + std::strerror(errno));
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
        IOHandle* where = out ? out.get() : in.get();
        for (;;) {
            const int64_t lineStart = where->tell();
            const ssize_t n = read_whole_line(in.get(), line);
            if (n < 0) fail(std::string("Failed to read from file ") + src + ", " + in->strerror());
            if (n == 0) break;
            ++lineNumber;
            if (out && out->write(line.data(), line.size()) != ssize_t(line.size()))
                fail(std::string("Failed to write to file ") + dst + ", " + out->strerror());
            if (line[0] != '#') indexRecord(lineStart, where->tell());
        }
        finish();
    }

private:
    void indexRecord(int64_t lineStart, int64_t lineEnd) {
        fields.split(line_text(line));
        if (fields.count < 4) fail("Too few fields at line " + std::to_string(lineNumber));
        const std::string_view contig = fields.fields[0];
        if (!current) {
            takeContigList(contig);
            startContig(contig, lineStart);
        } else if (current->contig() != contig) {
            current->endBlock();
            index->addContigIndex(std::move(current));
            startContig(contig, lineStart);
        }
        uint32_t start = 0;
        fields.start(start);
        bool found = false;
        const uint32_t end = fields.end(start, found);
        if (end <= start) return;
        if (current->last_start() > start)
            fail(std::string("Input file ") + src + " is not sorted at line " + std::to_string(lineNumber) + " (" +
                 current->contig() + ":" + std::to_string(start + 1) + ")");
        current->add(start, end, lineEnd);
    }

    void startContig(std::string_view contig, int64_t lineStart) {
        if (!seen.emplace(contig).second)
            fail(std::string("Input file ") + src + " is not sorted at line " + std::to_string(lineNumber) +
                 ": the records of contig " + std::string(contig) + " resume after another contig");
        current = index->newContigIndex(std::string(contig).c_str());
        current->init(lineStart);
    }

    // The contig list of the first assembly group that names the first
    // record's contig.
    void takeContigList(std::string_view contig) {
        if (out) {
            if (out->flush() < 0) fail(std::string("Failed to write to file ") + dst + ", " + out->strerror());
            std::unique_ptr<IOHandle> written = out->open(dst, "r");
            if (!written) fail(std::string("Failed to open file ") + dst + ", " + std::strerror(errno));
            header.parse(written.get());
        }
        for (const auto& [assembly, contigs] : header.getContigs())
            for (const Contig& listed : contigs)
                if (listed.name && contig == listed.name) return index->setContigs(contigs);
    }

    void finish() {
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
    VCFHeader header;
    std::set<std::string, std::less<>> seen;
    std::string line;
    VcfDataLine fields;
    int64_t lineNumber = 0;
};
}  // namespace

void indexVcfFile(const char* src, const char* dst, FILE* stream) {
    VcfFileIndexer indexer(src, dst, stream);
    indexer.run();
}
