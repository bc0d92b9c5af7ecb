/*
 * Writes VCF output together with its index, either directly or from pieces. Clones write pieces
 * to their own files: beginContig() opens a contig index, each record adds to it, and endContig()
 * hands it over in a Result. The main writer's merge() then copies each piece's byte range behind
 * the previous one and joins its index entries, with one contig index open until another contig or
 * close() ends it. Pieces must come in output order; the first and last line of each are compared
 * at the joins, and read back from the file when the Result does not carry them.
 */
#include "readdata/vcf/VCFWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/CreatedFiles.h"
#include "readdata/index/GenomeIndexFactory.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfDataLine.h"

// Needs the columns up to ALT and a usable start. On failure the key is left untouched, so a fresh
// one stays unset and checkOrder() passes over it.
bool VcfLineKey::parse(std::string_view text) {
    VcfDataLine fields;
    fields.split(text);
    uint32_t position = 0;
    if (fields.count < 5 || !fields.start(position)) return false;
    bool found = false;
    start = position;
    end = fields.end(position, found);
    block = fields.fields[4] == "<NON_REF>";
    // REF and ALT are joined by a TAB, which describe() splits at again; two lines with the same
    // start and the same joined text count as a repeat.
    alleles.assign(fields.fields[3]);
    alleles += '\t';
    alleles += fields.fields[4];
    set = known = true;
    return true;
}

// Builds the key of a reference block without any line text, in the form parse() gives: for base
// A, the alleles are "A", a TAB and "<NON_REF>".
VcfLineKey VcfLineKey::of_block(uint32_t start, uint32_t end, char base) {
    VcfLineKey key;
    key.set = key.known = key.block = true;
    key.start = start;
    key.end = end;
    key.alleles = std::string(1, ref_base_text(base)) + "\t<NON_REF>";
    return key;
}

std::string VcfLineKey::describe(const std::string& contig) const {
    // start is 0-based and shown 1-based; widening it first keeps the highest 32-bit value from
    // wrapping to 0. Start 99 with alleles A and G on chr1 reads "chr1:100 A>G".
    std::string text = contig + ":" + std::to_string(uint64_t(start) + 1);
    if (known) {
        const size_t tab = alleles.find('\t');
        text += " " + alleles.substr(0, tab) + ">" + alleles.substr(tab + 1);
    }
    return text;
}

void VCFWriter::IndexUpdate::finish() {
    // Checked before indexing, so that a failed write is reported as such and its record gets no
    // index entry.
    writer->checkOutput();
    writer->indexRecord(start, end);
}

// The key has no alleles, so known stays false. That turns linesKnown off for the contig, and
// endContig() then leaves the keys out of the Result.
void VCFWriter::indexRecord(uint32_t start, uint32_t end) {
    VcfLineKey line;
    line.set = true;
    line.start = start;
    line.end = end;
    indexLine(line);
}

void VCFWriter::indexLine(const VcfLineKey& line) {
    if (!current) return;
    // Must run before lastLine is replaced below, as it compares the new line with the one before
    // it.
    checkOrder(line);
    if (line.start >= index->startLimit())
        fail(index->beyondLimitMessage(current->contig(), line.start, indexedPath.c_str()));
    linesKnown = linesKnown && line.known;
    if (!firstLine.set) firstLine = line;
    lastLine = line;
    // The last line need not reach furthest: after records 100-500 and 200-201, linesEnd is still
    // 500.
    linesEnd = std::max(linesEnd, line.end);
    current->add(line.start, line.end, out->tell());
}

// Compares with the directly preceding line only, and does nothing at the start of a contig. Lines
// may share a start if their alleles differ; a repeat is reported only when the alleles of both
// are known.
void VCFWriter::checkOrder(const VcfLineKey& line) const {
    if (!current || !lastLine.set || !line.set) return;
    const std::string& contig = current->contig();
    const std::string where = mergingFile.empty() ? "" : " in file " + mergingFile;
    if (line.start < lastLine.start)
        fail("record " + line.describe(contig) + where + " comes after record " + lastLine.describe(contig) +
             (mergingFile.empty() ? ": the output would not be sorted" : ": the files overlap"));
    if (line.start == lastLine.start && line.known && lastLine.known && line.alleles == lastLine.alleles)
        fail("record " + line.describe(contig) + where + " repeats record " + lastLine.describe(contig) +
             (mergingFile.empty() ? ": the output would hold it twice" : ": the files overlap"));
}

// linesKnown starts out true and is turned off by the first line without alleles, so each contig
// has to begin with this reset.
void VCFWriter::resetLines() {
    firstLine = VcfLineKey();
    lastLine = VcfLineKey();
    linesEnd = 0;
    linesKnown = true;
}

VCFWriter::VCFWriter(std::string name) : name(std::move(name)) { options.preset = "vcf"; }

VCFWriter::~VCFWriter() = default;

// Always throws; callers rely on it not returning and use the checked value right after.
void VCFWriter::fail(const std::string& what) const { throw std::runtime_error(name + ": " + what); }

void VCFWriter::makeClone(VCFWriter& clone) {
    clone.options = options;
    // A plain pointer to this writer's handle, through which the clone opens its own file. So this
    // writer must be open before it is cloned, and must stay open until the clone has opened its
    // output.
    clone.factory = out.get();
    clone.index = index;
    clone.indexedPath = indexedPath;
    // Keeps the clone from creating or saving an index of its own; its contig indexes are made by
    // the one taken over here.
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
        // The merge still joins the pieces' entries: they check the order.
        index = create_output_genome_index(outputPath, options);
        // A stream still gets an index in memory, since merging works through it, but none is
        // saved at close().
        savesIndex = !CreatedFiles::is_stream(outputPath);
    }
}

void VCFWriter::writeHeader(VCFHeader& header) {
    header.write(out.get());
    // The result of write() is not used; the handle's error state decides.
    if (out->error()) fail("failed to write vcf header to file " + path + ", " + out->strerror());
}

void VCFWriter::checkOutput() {
    if (out->error()) fail("failed to write to file " + path + ", " + out->strerror());
}

void VCFWriter::beginContig(const char* contig) {
    current = index->newContigIndex(contig);
    // The contig's range starts at the current output position, so whatever precedes its records,
    // such as the header, must be written first.
    current->init(out->tell());
    resetLines();
}

// Needs a beginContig() before it, as current is used unchecked, and leaves no contig open.
void VCFWriter::endContig(Result* r) {
    current->endBlock();
    r->ci = std::move(current);
    // Keys are passed on only if each line's alleles were known; otherwise merge() reads the first
    // and last line from the piece itself.
    if (linesKnown && firstLine.set) {
        r->firstLine = std::move(firstLine);
        r->lastLine = std::move(lastLine);
        r->linesEnd = linesEnd;
    }
    // The keys may have been moved from, so they are put back into a defined state.
    resetLines();
}

void VCFWriter::mergeFile(Result* r, const char* tempPath) {
    std::unique_ptr<IOHandle> in = out->open(tempPath, "r");
    if (!in) fail(std::string("failed to open temp file ") + tempPath + ", " + std::strerror(errno));
    merge(r, in.get());
}

// Moves the open contig index into the output's index. One without records is dropped unless
// noOptimize is set, and false then says that nothing was added.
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
    // A contig already in the index was finished when another one began. Pieces of chr1, chr2 and
    // chr1 again therefore fail at the third, as its records could not be contiguous.
    if (index->find(contig))
        fail("the records of contig " + contig + " in " + mergeSource() + " resume after another contig's");
    current = index->newContigIndex(contig.c_str());
    current->init(out->tell());
    resetLines();
}

void VCFWriter::checkJoins(const GenomeIndex::ContigIndex& ci) const {
    if (!current->joins(ci))
        fail("cannot join the index of " + mergeSource() + " for contig " + ci.contig() +
             ": it is of another kind or bin width than the output's");
}

void VCFWriter::appendRecords(const GenomeIndex::ContigIndex& ci, IOHandle* in) {
    if (ci.record_count() == 0) return;
    checkJoins(ci);
    BlockMap map;
    // The copy has to come first: it fills map, which add() needs to carry the piece's offsets
    // over to the output's.
    const int copied = out->copy(in, ci.begin_offset(), ci.end_offset(), &map);
    if (copied == -1) fail("Incompatible temp file format");
    if (copied == -2) fail(std::string("failed to read from temp file, ") + in->strerror());
    if (copied < 0) fail("failed to read write to file " + path + ", " + out->strerror());
    current->add(ci, map);
}

// A Result without a contig index, or a null one, only finishes the open contig; close() uses this
// for the last one. A piece of the same contig extends the open index, another contig starts a new
// one.
void VCFWriter::merge(Result* r, IOHandle* in) {
    const GenomeIndex::ContigIndex* ci = r ? r->ci.get() : nullptr;
    if (!ci || !current || current->contig() != ci->contig()) {
        finishCurrent();
        if (!ci) return;
        startContig(ci->contig());
    }
    // Comes after startContig(), so a contig without records is still opened, and finishCurrent()
    // can keep it under noOptimize.
    if (ci->record_count() == 0) return;
    checkJoins(*ci);
    // Both checks run before any byte is copied, so a piece that does not fit is refused before it
    // reaches the output.
    checkOrder(r->firstLine.known ? r->firstLine : readFirstLine(*ci, in));
    appendRecords(*ci, in);
    noteAppended(*r, in);
}

// Makes the piece's last line the one that the next piece is checked against. Without a readable
// last line the state stays as it was.
void VCFWriter::noteAppended(Result& r, IOHandle* in) {
    uint32_t end = r.linesEnd;
    VcfLineKey last = r.lastLine.known ? r.lastLine : readLastLine(*r.ci, in, end);
    if (!last.set) return;
    if (!firstLine.set) firstLine = last;
    lastLine = std::move(last);
    linesEnd = std::max(linesEnd, end);
}

VcfLineKey VCFWriter::readFirstLine(const GenomeIndex::ContigIndex& ci, IOHandle* in) {
    VcfLineKey key;
    std::string line;
    if (in->seek(ci.begin_offset(), SEEK_SET) < 0 || read_whole_line(in, line) < 0)
        fail("failed to read from " + (mergingFile.empty() ? std::string("temp file") : "file " + mergingFile) +
             ", " + in->strerror());
    // The result is not tested: a line that cannot be parsed gives an unset key, which
    // checkOrder() skips.
    key.parse(line_text(line));
    return key;
}

VcfLineKey VCFWriter::readLastLine(const GenomeIndex::ContigIndex& ci, IOHandle* in, uint32_t& end) {
    // The index names where the lines over the last start begin: the last
    // line and every longer one that reaches past it.
    std::vector<GenomeIndex::Chunk> chunks;
    ci.query(ci.last_start(), ci.last_start() + 1, chunks);
    // With no chunk the whole range is read. The lower bound keeps the scan from starting ahead of
    // this contig's lines.
    const int64_t from = chunks.empty() ? ci.begin_offset() : std::max(chunks.front().start, ci.begin_offset());
    if (in->seek(from, SEEK_SET) < 0)
        fail("failed to read from " + (mergingFile.empty() ? std::string("temp file") : "file " + mergingFile) +
             ", " + in->strerror());
    VcfLineKey last, key;
    std::string line;
    VcfDataLine fields;
    for (;;) {
        const ssize_t n = read_whole_line(in, line);
        if (n < 0)
            fail("failed to read from " + (mergingFile.empty() ? std::string("temp file") : "file " + mergingFile) +
                 ", " + in->strerror());
        // The range ends at the next contig's lines or at a "#FGQB" line.
        if (n == 0 || line[0] == '#') break;
        fields.split(line_text(line));
        // A line of another contig, or one that does not parse, ends the scan and leaves last at
        // the line before it.
        if (fields.count < 1 || fields.fields[0] != ci.contig() || !key.parse(line_text(line))) break;
        end = std::max(end, key.end);
        last = key;
        if (in->tell() >= ci.end_offset()) break;
    }
    return last;
}

std::unique_ptr<GenomeIndex> VCFWriter::loadMergeIndex(const char* file, bool gvcfPart) {
    // A gVCF part's index starts each contig at its "#FGQB" line, which
    // tabix passes over: a part indexed by tabix joins without its border
    // blocks, and no error says so.
    static const char* const gvcfPartRemedy =
        "the index of a gVCF partial file, which tabix cannot make, is written with it: run its shard again";
    std::unique_ptr<GenomeIndex> loaded;
    try {
        loaded = create_input_genome_index(file, options, gvcfPart ? gvcfPartRemedy : nullptr);
    } catch (const std::runtime_error& missing) {
        fail(missing.what());
    }
    // The loader's reason is part of the one message.
    std::string failure;
    if (!loaded->load(file, &failure)) fail(std::string("failed to load index for file ") + file + ": " + failure);
    bool hasEntries = false;
    for (const Contig& contig : loaded->contigs()) hasEntries = hasEntries || loaded->find(contig.name);
    // Null means nothing to merge. A gVCF part counts as empty only if no contig has an entry,
    // whatever its total, while other files go by their total alone.
    if (gvcfPart ? !hasEntries : loaded->total() == 0) return nullptr;
    // While the output's index is empty, a clone of the input's takes its place, so that the
    // contig indexes it creates are of a kind that checkJoins() accepts for this file.
    if (index->total() == 0) index = loaded->clone();
    return loaded;
}

void VCFWriter::copyHeader(IOHandle* in, const char* file, bool skipBorderLines) {
    // Only a header met while the output is still empty is copied; those of later files are read
    // past.
    const bool copy = out->tell() == 0;
    std::string line;
    for (;;) {
        const int64_t lineStart = in->tell();
        const ssize_t n = read_whole_line(in, line);
        if (n < 0) fail(std::string("failed to read from file ") + file + ", " + in->strerror());
        const bool header = n > 0 && line[0] == '#' && !(skipBorderLines && line.compare(0, 6, "#FGQB\t") == 0);
        if (!header) {
            // The line that ended the header has been consumed, so the handle goes back to its
            // start and the caller finds the first data line next.
            if (in->seek(lineStart, SEEK_SET) < 0)
                fail(std::string("failed to read from file ") + file + ", " + in->strerror());
            return;
        }
        if (copy && out->write(line.data(), line.size()) != ssize_t(line.size())) checkOutput();
    }
}

void VCFWriter::merge(const char* file) {
    // Opened before its index is looked for: a file that is not there is
    // named so, not as one without an index.
    std::unique_ptr<IOHandle> in = out->open(file, "r");
    if (!in) fail(std::string("failed to open file ") + file + ", " + std::strerror(errno));
    std::unique_ptr<GenomeIndex> loaded = loadMergeIndex(file);
    if (!loaded) return;
    copyHeader(in.get(), file, false);
    mergingFile = file;
    Result r;
    for (const Contig& contig : loaded->contigs()) {
        // Takes the contig index out of the loaded one. This Result never gets line keys, so
        // merge() reads the first and last line of each contig from the file.
        r.ci = loaded->releaseContigIndex(contig.name);
        if (r.ci && r.ci->record_count() > 0) merge(&r, in.get());
    }
    // The last contig stays open on purpose: the next file may continue it.
    mergingFile.clear();
}

void VCFWriter::close() {
    if (out) {
        // Finishes the last contig while the output is still open; a clone has already handed its
        // contigs over through endContig().
        if (!temp) merge(nullptr, nullptr);
        const int closed = out->close();
        if (closed < 0) fail("failed to close output file " + path + ", " + out->strerror());
        out.reset();
    }
    if (!temp && index) {
        // Saved only after the output has been closed without error. The index is dropped before a
        // failure is reported, and a second close() finds nothing left to do.
        const bool saved = !savesIndex || index->save(path.c_str());
        index.reset();
        if (!saved) fail("failed to save index for file " + path);
    }
}
