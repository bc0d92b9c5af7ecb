#include "readdata/vcf/VCFWriter.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "readdata/index/GenomeIndexFactory.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfDataLine.h"

void VCFWriter::IndexUpdate::finish() {
    writer->checkOutput();
    writer->indexRecord(start, end);
}

void VCFWriter::indexRecord(uint32_t start, uint32_t end) {
    if (!current) return;
    if (start >= index->startLimit())
        fail(index->beyondLimitMessage(current->contig(), start, indexedPath.c_str()));
    current->add(start, end, out->tell());
}

VCFWriter::VCFWriter(std::string name) : name(std::move(name)) { options.preset = "vcf"; }

VCFWriter::~VCFWriter() = default;

void VCFWriter::fail(const std::string& what) const { throw std::runtime_error(name + ": " + what); }

void VCFWriter::makeClone(VCFWriter& clone) {
    clone.options = options;
    clone.factory = out.get();
    clone.index = index;
    clone.indexedPath = indexedPath;
    clone.temp = true;
}

std::unique_ptr<VCFWriter> VCFWriter::clone() {
    auto copy = std::make_unique<VCFWriter>(name);
    makeClone(*copy);
    return copy;
}

void VCFWriter::open(const char* outputPath) {
    out = factory ? factory->open(outputPath, "w") : open_iohandle(outputPath, "w");
    if (!out) fail(std::string("failed to open output file ") + outputPath);
    path = outputPath;
    if (!temp) {
        indexedPath = outputPath;
        index = create_output_genome_index(outputPath, options);
    }
}

void VCFWriter::writeHeader(VCFHeader& header) {
    header.write(out.get());
    if (out->error()) fail("failed to write vcf header to file " + path + ", " + out->strerror());
}

void VCFWriter::checkOutput() {
    if (out->error()) fail("failed to write to file " + path + ", " + out->strerror());
}

void VCFWriter::beginContig(const char* contig) {
    current = index->newContigIndex(contig);
    current->init(out->tell());
}

void VCFWriter::endContig(Result* r) {
    current->endBlock();
    r->ci = std::move(current);
}

void VCFWriter::mergeFile(Result* r, const char* tempPath) {
    std::unique_ptr<IOHandle> in = out->open(tempPath, "r");
    if (!in) fail(std::string("failed to open temp file ") + tempPath + ", " + std::strerror(errno));
    merge(r, in.get());
}

bool VCFWriter::finishCurrent() {
    if (!current) return false;
    const bool keep = current->record_count() > 0 || options.noOptimize;
    if (keep) {
        current->endBlock();
        index->addContigIndex(std::move(current));
    }
    current.reset();
    return keep;
}

std::string VCFWriter::mergeSource() const { return mergingFile.empty() ? "a piece" : "file " + mergingFile; }

void VCFWriter::startContig(const std::string& contig) {
    if (index->find(contig))
        fail("the records of contig " + contig + " in " + mergeSource() + " resume after another contig's");
    current = index->newContigIndex(contig.c_str());
    current->init(out->tell());
}

void VCFWriter::appendRecords(const GenomeIndex::ContigIndex& ci, IOHandle* in) {
    if (ci.record_count() == 0) return;
    if (!current->joins(ci))
        fail("cannot join the index of " + mergeSource() + " for contig " + ci.contig() +
             ": it is of another kind or bin width than the output's");
    BlockMap map;
    const int copied = out->copy(in, ci.begin_offset(), ci.end_offset(), &map);
    if (copied == -1) fail("Incompatible temp file format");
    if (copied == -2) fail(std::string("failed to read from temp file, ") + in->strerror());
    if (copied < 0) fail("failed to read write to file " + path + ", " + out->strerror());
    current->add(ci, map);
}

void VCFWriter::merge(Result* r, IOHandle* in) {
    const GenomeIndex::ContigIndex* ci = r ? r->ci.get() : nullptr;
    if (!ci || !current || current->contig() != ci->contig()) {
        finishCurrent();
        if (!ci) return;
        startContig(ci->contig());
    }
    appendRecords(*ci, in);
}

std::unique_ptr<GenomeIndex> VCFWriter::loadMergeIndex(const char* file, bool keepEmpty) {
    std::unique_ptr<GenomeIndex> loaded = create_genome_index(file, options);
    if (!loaded->load(file)) fail(std::string("failed to load index for file ") + file);
    bool hasEntries = false;
    for (const Contig& contig : loaded->contigs()) hasEntries = hasEntries || loaded->find(contig.name);
    if (keepEmpty ? !hasEntries : loaded->total() == 0) return nullptr;
    if (index->total() == 0) index = loaded->clone();
    return loaded;
}

void VCFWriter::copyHeader(IOHandle* in, const char* file, bool skipBorderLines) {
    const bool copy = out->tell() == 0;
    std::string line;
    for (;;) {
        const int64_t lineStart = in->tell();
        const ssize_t n = read_whole_line(in, line);
        if (n < 0) fail(std::string("failed to read from file ") + file + ", " + in->strerror());
        const bool header = n > 0 && line[0] == '#' && !(skipBorderLines && line.compare(0, 6, "#FGQB\t") == 0);
        if (!header) {
            if (in->seek(lineStart, SEEK_SET) < 0)
                fail(std::string("failed to read from file ") + file + ", " + in->strerror());
            return;
        }
        if (copy && out->write(line.data(), line.size()) != ssize_t(line.size())) checkOutput();
    }
}

void VCFWriter::merge(const char* file) {
    std::unique_ptr<GenomeIndex> loaded = loadMergeIndex(file);
    if (!loaded) return;
    std::unique_ptr<IOHandle> in = out->open(file, "r");
    if (!in) fail(std::string("failed to open file ") + file);
    copyHeader(in.get(), file, false);
    mergingFile = file;
    Result r;
    for (const Contig& contig : loaded->contigs()) {
        r.ci = loaded->releaseContigIndex(contig.name);
        if (r.ci && r.ci->record_count() > 0) merge(&r, in.get());
    }
    mergingFile.clear();
}

void VCFWriter::close() {
    if (out) {
        if (!temp) merge(nullptr, nullptr);
        const int closed = out->close();
        if (closed < 0) fail("failed to close output file " + path + ", " + out->strerror());
        out.reset();
    }
    if (!temp && index) {
        const bool saved = index->save(path.c_str());
        index.reset();
        if (!saved) fail("failed to save index for file " + path);
    }
}
