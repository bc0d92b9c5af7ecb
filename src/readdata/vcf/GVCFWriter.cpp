#include "readdata/vcf/GVCFWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "readdata/genome/FastaReference.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfDataLine.h"
#include "readdata/vcf/VcfFile.h"

namespace {
// Keeps the first n positions of the block's per-position lists.
void cut_positions(GQBlock& b, size_t n) {
    b.GQ.resize(std::min(b.GQ.size(), n));
    b.DP.resize(std::min(b.DP.size(), n));
    b.bases.resize(std::min(b.bases.size(), n));
}

// Drops the first n positions of the block's per-position lists.
void drop_positions(GQBlock& b, size_t n) {
    auto drop = [n](auto& list) { list.erase(list.begin(), list.begin() + std::ptrdiff_t(std::min(n, list.size()))); };
    drop(b.GQ);
    drop(b.DP);
    drop(b.bases);
}

// b2's positions from index `from` on follow b1's.
void append_positions(GQBlock& b1, const GQBlock& b2, size_t from) {
    auto append = [from](auto& to, const auto& list) {
        if (from < list.size()) to.insert(to.end(), list.begin() + std::ptrdiff_t(from), list.end());
    };
    append(b1.GQ, b2.GQ);
    append(b1.DP, b2.DP);
    append(b1.bases, b2.bases);
}

// b2 takes b1's (joined) contents; b1 is left empty where it started.
void hand_over(GQBlock& b1, GQBlock& b2) {
    const uint32_t start = b1.start;
    std::swap(b1, b2);
    b1.clear(start);
}
}  // namespace

void mergeGQBlock(GQBlock& b1, GQBlock& b2) {
    if (b2.start > b1.end) return;
    if (b2.end <= b1.end) {
        cut_positions(b1, b2.end - b1.start);
        b1.end = b2.end;
        hand_over(b1, b2);
    } else if (b1.gqLow == b2.gqLow) {
        if (b1.minPL.size() != b2.minPL.size())
            throw std::invalid_argument("reference blocks of one band with different genotype counts");
        append_positions(b1, b2, b1.end - b2.start);
        for (size_t i = 0; i < b1.minPL.size(); ++i) b1.minPL[i] = std::min(b1.minPL[i], b2.minPL[i]);
        b1.end = b2.end;
        hand_over(b1, b2);
    } else if (b2.start < b1.end) {
        drop_positions(b2, b1.end - b2.start);
        b2.start = b1.end;
    }
}

std::unique_ptr<VCFWriter> GVCFWriter::clone() {
    auto copy = std::make_unique<GVCFWriter>(name, gvcf);
    makeClone(*copy);
    return copy;
}

void GVCFWriter::failLayout(const std::string& what) const {
    if (mergingFile.empty()) fail("reference blocks out of order at a piece border: " + what);
    fail("partial gVCF file " + mergingFile + " breaks the block layout: " + what);
}

void GVCFWriter::writeGQBlock(GQBlock& b, int mode) {
    static const std::vector<std::string> sampleNames{"samples"};
    bool wrote = false;
    if (mode != 0) {
        b.writeLine(out.get(), blockContig.c_str());
        if (mode < 0) current->init(out->tell());
        wrote = true;
    } else if (b.start < b.end) {
        VariantContext::writeBlock(out.get(), b, blockContig.c_str(), "samples", sampleNames);
        indexLine(VcfLineKey::of_block(b.start, b.end, b.bases.empty() ? 'N' : b.bases[0]));
        wrote = true;
    }
    if (wrote) checkOutput();
    b.clear();
}

void GVCFWriter::closeContig(bool keepBorder) {
    finishCurrent();
    if (keepBorder) writeGQBlock(pending, 1);
}

void GVCFWriter::merge(VCFWriter::Result* r, IOHandle* in) {
    if (!gvcf) return VCFWriter::merge(r, in);
    auto* piece = dynamic_cast<Result*>(r);
    GenomeIndex::ContigIndex* ci = piece ? piece->ci.get() : nullptr;
    if (!ci || !current || current->contig() != ci->contig()) {
        const bool keepBorder = !ci && options.noOptimize;
        // In a partial output a contig whose first block is still pending
        // keeps it as its leading line: written as a record it could no
        // longer join the block that the previous shard left open.
        if (!keepBorder) writeGQBlock(pending, borderMark && !pending.isEmpty() ? -1 : 0);
        if (current) closeContig(keepBorder);
        pending.clear(0);
        if (!ci) return;
        startContig(ci->contig());
        blockContig = ci->contig();
        borderMark = options.noOptimize;
    }
    joinPiece(*piece, *ci, in);
}

namespace {
// Moves the start of b up to from: an empty block stands there, a block
// that ends before it becomes an empty one there.
void clip_block(GQBlock& b, uint32_t from) {
    if (b.start >= from) return;
    if (b.end <= from) {
        b.clear(from);
        return;
    }
    drop_positions(b, from - b.start);
    b.start = from;
}
}  // namespace

void GVCFWriter::joinPiece(Result& piece, GenomeIndex::ContigIndex& ci, IOHandle* in) {
    GQBlock& first = piece.first;
    GQBlock& last = piece.last;
    // A piece that ended inside a record's REF may mark the REF's end with
    // a block that starts past its end.
    for (GQBlock* b : {&first, &last})
        if (b->end < b->start) b->clear(b->start);
    // Everything below taken is written or pending: the piece's blocks start
    // there at the earliest, so that no position lies in two blocks or in a
    // block and a record's REF.
    const uint32_t taken = std::max(pending.end, linesEnd);
    VcfLineKey head;
    if (ci.record_count() > 0) {
        checkJoins(ci);
        head = piece.firstLine.known ? piece.firstLine : readFirstLine(ci, in);
    }
    if (!mergingFile.empty()) refuseOverlap(!first.isEmpty() ? first.start : head.set ? head.start : last.start);
    clip_block(first, taken);
    clip_block(last, taken);
    if (first.start > last.end) failLayout("the trailing block ends before the leading block starts");
    if (head.set && head.start < taken) head = takeLinesBelow(ci, in, taken);
    if (!pending.isEmpty()) mergeGQBlock(pending, first);
    mergeGQBlock(first, last);
    flushPending();
    std::swap(pending, first);
    flushPending();
    if (ci.record_count() > 0) {
        startLines();
        checkOrder(head);
        appendRecords(ci, in);
        noteAppended(piece, in);
    }
    std::swap(pending, last);
}

void GVCFWriter::refuseOverlap(uint32_t begin) const {
    // Only a record's REF may reach into the next shard; its blocks and
    // lines begin after the previous shard's.
    const bool inBlock = !pending.isEmpty() && begin < pending.end;
    if (!inBlock && !(lastLine.set && begin < lastLine.start)) return;
    const std::string& contig = current->contig();
    const uint64_t upTo = inBlock ? uint64_t(pending.end) : uint64_t(lastLine.start) + 1;
    fail("file " + mergingFile + " starts at " + contig + ":" + std::to_string(uint64_t(begin) + 1) +
         ", inside what the files before it hold (up to " + contig + ":" + std::to_string(upTo) +
         "): the files overlap");
}

void GVCFWriter::flushPending() {
    if (pending.isEmpty()) return;
    writeGQBlock(pending, borderMark ? -1 : 0);
    borderMark = false;
}

void GVCFWriter::startLines() {
    flushPending();
    // A partial output's contig section starts with its leading line, an
    // empty block when the contig begins with a record.
    if (borderMark) writeGQBlock(pending, -1);
    borderMark = false;
}

VcfLineKey GVCFWriter::takeLinesBelow(GenomeIndex::ContigIndex& ci, IOHandle* in, uint32_t taken) {
    const std::string source = mergingFile.empty() ? std::string("temp file") : "file " + mergingFile;
    if (in->seek(ci.begin_offset(), SEEK_SET) < 0) fail("failed to read from " + source + ", " + in->strerror());
    int consumed = 0;
    int64_t resume = ci.begin_offset();
    VcfLineKey next;
    VcfDataLine fields;
    for (;;) {
        const ssize_t n = read_whole_line(in, line);
        if (n < 0) fail("failed to read from " + source + ", " + in->strerror());
        fields.split(line_text(line));
        // The range ends at its file's end, a "#FGQB" line or the next
        // contig's lines: then nothing is left to copy.
        if (n == 0 || fields.fields[0] != ci.contig() || !next.parse(line_text(line))) {
            next = VcfLineKey();
            break;
        }
        if (next.start >= taken) break;
        takeLineBelow(next, fields, taken);
        ++consumed;
        resume = in->tell();
    }
    if (in->seek(resume, SEEK_SET) < 0) fail("failed to read from " + source + ", " + in->strerror());
    ci.adjust(consumed, resume);
    return next;
}

void GVCFWriter::takeLineBelow(const VcfLineKey& key, const VcfDataLine& fields, uint32_t taken) {
    if (key.block) {
        // A block keeps only its positions past what is taken: its values
        // hold for each of them, so the part is a block with the same text.
        if (key.end <= taken) return;
        startLines();
        const std::string_view text = line_text(line);
        const size_t altAt = size_t(fields.fields[4].data() - text.data());
        const char base = referenceBase(std::string(fields.fields[0]), taken);
        cutLine.assign(fields.fields[0]);
        cutLine += '\t';
        cutLine += std::to_string(uint64_t(taken) + 1);
        cutLine += '\t';
        cutLine += fields.fields[2];
        cutLine += '\t';
        cutLine += ref_base_text(base);
        cutLine += '\t';
        cutLine += text.substr(altAt);
        cutLine += '\n';
        out->write(cutLine.data(), cutLine.size());
        checkOutput();
        indexLine(VcfLineKey::of_block(taken, key.end, base));
        return;
    }
    // A record is never dropped: it cuts the pending block where it starts,
    // and one before the pending block would be out of order.
    if (!pending.isEmpty()) {
        if (key.start < pending.start)
            fail("record " + key.describe(current->contig()) + (mergingFile.empty() ? "" : " in file " + mergingFile) +
                 " starts before " + current->contig() + ":" + std::to_string(uint64_t(pending.start) + 1) +
                 ", where the reference block that the data before it ends with begins: the inputs overlap");
        if (key.start < pending.end) {
            cut_positions(pending, key.start - pending.start);
            pending.end = key.start;
        }
    }
    startLines();
    if (line.back() != '\n') line += '\n';
    out->write(line.data(), line.size());
    checkOutput();
    indexLine(key);
}

char GVCFWriter::referenceBase(const std::string& contig, uint32_t pos) {
    char base = 'N';
    if (reference && reference->fetch(contig.c_str(), pos, pos + 1, &base) == 1) return base;
    if (!warnedNoReference)
        fprintf(stderr, "Warning: %s: no reference for the gVCF blocks cut at piece borders (first at %s:%u), "
                "their REF is written as N\n", name.c_str(), contig.c_str(), pos + 1);
    warnedNoReference = true;
    return 'N';
}

void GVCFWriter::readBlockLine(IOHandle* in, GQBlock& block, std::string& contig) {
    char buffer[1024];
    if (!block.readLine(in, buffer, int(sizeof buffer))) fail("invalid FGQB line format in file " + mergingFile);
    contig = buffer;
}

bool GVCFWriter::readBorderBlocks(const std::string& contig, Result& r, IOHandle* in, int64_t pos) {
    const GenomeIndex::ContigIndex& ci = *r.ci;
    if (!heldContig.empty()) {
        if (heldContig != contig) {
            if (ci.record_count() > 0)
                failLayout("records of " + contig + " follow the leading line of " + heldContig);
            return false;
        }
        r.first = std::move(held);
        heldContig.clear();
        if (ci.record_count() == 0) return readBlocksOnly(contig, r, in);
    } else {
        r.first.clear(0);
        // Neither records nor a line of its own: a contig the index lists
        // that the shard never reached.
        if (ci.record_count() == 0) return false;
    }
    if (ci.end_offset() <= pos) failLayout("the records of " + contig + " end before they begin");
    if (in->seek(ci.end_offset(), SEEK_SET) < 0) fail("invalid FGQB line format in file " + mergingFile);
    GQBlock next;
    std::string nextContig;
    readBlockLine(in, next, nextContig);
    r.last.clear(UINT32_MAX);
    if (nextContig == contig) {
        r.last = std::move(next);
    } else if (!nextContig.empty()) {
        held = std::move(next);
        heldContig = nextContig;
        heldEnd = in->tell();
    }
    return true;
}

// A contig without records has no offsets in the index: its "#FGQB" lines
// follow one another. Two are its leading and trailing blocks; one alone is
// the block that reaches the contig's or the shard's end.
bool GVCFWriter::readBlocksOnly(const std::string& contig, Result& r, IOHandle* in) {
    // The previous contig's copy moved the stream: back to the line after
    // this contig's leading one.
    if (in->seek(heldEnd, SEEK_SET) < 0) fail("invalid FGQB line format in file " + mergingFile);
    GQBlock next;
    std::string nextContig;
    readBlockLine(in, next, nextContig);
    if (nextContig == contig) {
        r.last = std::move(next);
    } else {
        if (!nextContig.empty()) {
            held = std::move(next);
            heldContig = nextContig;
            heldEnd = in->tell();
        }
        r.last = std::move(r.first);
        // The empty leading block sits where the trailing one starts: at 0
        // it would send the join looking for records before a pending block.
        r.first.clear(r.last.isEmpty() ? 0 : r.last.start);
    }
    return true;
}

// tabix takes the "#FGQB" lines for header lines: its index of a partial
// file lists no contig that holds blocks alone, and ends the last contig's
// records at the file's end, past the trailing line. Merged by such an
// index, a part would lose its border blocks and leave a line of them among
// the records. Ours ends them where the next "#FGQB" line begins: the
// trailing one, or that of a later contig which holds blocks alone.
void GVCFWriter::checkTrailingLineIndexed(const GenomeIndex& loaded, IOHandle* in) {
    const GenomeIndex::ContigIndex* last = nullptr;
    for (const Contig& contig : loaded.contigs()) {
        const GenomeIndex::ContigIndex* ci = loaded.find(contig.name);
        if (ci && ci->record_count() > 0) last = ci;
    }
    if (!last) return;
    if (in->seek(last->end_offset(), SEEK_SET) < 0) refusePartIndex();
    GQBlock trailing;
    std::string contig;
    readBlockLine(in, trailing, contig);
    if (contig.empty()) refusePartIndex();
    if (in->seek(heldEnd, SEEK_SET) < 0) fail("invalid FGQB line format in file " + mergingFile);
}

void GVCFWriter::refusePartIndex() const {
    fail("the index of the gVCF partial file " + mergingFile +
         " was not made with it (tabix leaves out its border blocks): run its shard again");
}

void GVCFWriter::merge(const char* file) {
    if (!gvcf) return VCFWriter::merge(file);
    // Opened before its index is looked for, as a plain VCF's part.
    std::unique_ptr<IOHandle> in = out->open(file, "r");
    if (!in) fail(std::string("failed to open file ") + file + ", " + std::strerror(errno));
    mergingFile = file;
    std::unique_ptr<GenomeIndex> loaded = loadMergeIndex(file, true);
    if (!loaded) {
        // Ours lists the contigs of a part's blocks; tabix's lists none
        // when the part holds blocks alone.
        std::string contig;
        uint32_t start = 0;
        if (firstLinePosition(file, contig, start)) refusePartIndex();
        return mergingFile.clear();
    }
    copyHeader(in.get(), file, true);
    int64_t pos = in->tell();
    held.clear(0);
    readBlockLine(in.get(), held, heldContig);
    heldEnd = in->tell();
    // A complete gVCF, which has no border lines, ends at its last records.
    if (!heldContig.empty()) checkTrailingLineIndexed(*loaded, in.get());
    Result r;
    for (const Contig& contig : loaded->contigs()) {
        r.ci = loaded->releaseContigIndex(contig.name);
        if (!r.ci || !readBorderBlocks(contig.name, r, in.get(), pos)) continue;
        const int64_t end = r.ci->end_offset();
        merge(&r, in.get());
        pos = end;
    }
    heldContig.clear();
    mergingFile.clear();
}
