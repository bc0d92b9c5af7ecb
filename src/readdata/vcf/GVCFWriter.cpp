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
        if (current->record_count() > 0 && b.start < current->last_start())
            failLayout("a block at " + std::to_string(b.start + 1) + " follows a record at " +
                       std::to_string(current->last_start() + 1));
        VariantContext::writeBlock(out.get(), b, blockContig.c_str(), "samples", sampleNames);
        indexRecord(b.start, b.end);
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
    uint32_t h = 0;
    if (ci && current && current->contig() == ci->contig()) {
        h = pending.start;
    } else {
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
    GQBlock& first = piece->first;
    GQBlock& last = piece->last;
    if (first.end <= h) {
        scanLeadingRecords(*ci, first, in);
        h = pending.start;
        if (first.end < h) {
            // Every line of the piece lay inside what is written or pending
            // (pieces of a caller overlap): the piece adds only what its
            // trailing block holds past the pending block.
            first.clear(pending.end);
            if (last.end <= pending.end) last.clear(pending.end);
        }
    }
    if (pending.end < h) pending.clear(h);
    if (h > first.end) failLayout("the leading block ends at " + std::to_string(first.end) + " before " + std::to_string(h));
    if (first.start > last.end) failLayout("the trailing block ends before the leading block starts");
    mergeGQBlock(pending, first);
    mergeGQBlock(first, last);
    for (int step = 0; step < 2; ++step) {
        if (!pending.isEmpty()) {
            writeGQBlock(pending, borderMark ? -1 : 0);
            borderMark = false;
        }
        if (step == 0) std::swap(pending, first);
    }
    if (ci->record_count() > 0 || !splitLine.empty()) {
        if (borderMark) writeGQBlock(pending, -1);
        borderMark = false;
        writeSplitLine();
        appendRecords(*ci, in);
    }
    std::swap(pending, last);
}

void GVCFWriter::scanLeadingRecords(GenomeIndex::ContigIndex& ci, GQBlock& first, IOHandle* in) {
    if (in->seek(ci.begin_offset(), SEEK_SET) < 0) fail(std::string("failed to read from temp file, ") + in->strerror());
    int skipped = 0;
    int64_t resume = ci.begin_offset();
    VcfDataLine fields;
    for (;;) {
        const ssize_t n = read_whole_line(in, line);
        if (n < 0) fail(std::string("failed to read from temp file, ") + in->strerror());
        if (n == 0) break;
        fields.split(line_text(line));
        if (fields.count >= 4) {
            if (fields.fields[0] != ci.contig()) break;
            uint32_t s = 0;
            fields.start(s);
            bool found = false;
            const uint32_t e = fields.end(s, found);
            first.end = s;
            if (pending.start <= s) {
                if (s < pending.end) {
                    cut_positions(pending, s - pending.start);
                    pending.end = s;
                }
                break;
            }
            if (pending.end < s && (!found || e > pending.start)) {
                pending.start = s;
                break;
            }
            if (s <= pending.end && e > pending.end) {
                takeSpanningLine(fields, s, e, found);
                // A cut line is replaced by its part after the block; a
                // kept record is where the copy starts.
                if (!splitLine.empty()) {
                    ++skipped;
                    resume = in->tell();
                    first.end = e;
                }
                break;
            }
            ++skipped;
        }
        resume = in->tell();
    }
    if (in->seek(resume, SEEK_SET) < 0) fail(std::string("failed to read from temp file, ") + in->strerror());
    ci.adjust(skipped, resume);
    first.clear(first.end);
}

void GVCFWriter::takeSpanningLine(const VcfDataLine& fields, uint32_t start, uint32_t end, bool hasEnd) {
    if (!hasEnd || fields.count < 5 || fields.fields[4] != "<NON_REF>") {
        // A record is kept whole; the pending block lies inside its REF and
        // is not written. Behind a line that starts later it would unsort
        // the file, and dropping it would lose its positions: refuse.
        if (current->record_count() > 0 && start < current->last_start())
            failLayout("a record at " + std::to_string(start + 1) + " follows a line at " +
                       std::to_string(current->last_start() + 1));
        pending.clear(start);
        return;
    }
    // The block's values hold for each of its positions, so its part after
    // the pending block is a block of its own with the same text.
    const std::string_view text = line_text(line);
    const size_t altAt = size_t(fields.fields[4].data() - text.data());
    splitStart = pending.end;
    splitEnd = end;
    splitLine.assign(fields.fields[0]);
    splitLine += '\t';
    splitLine += std::to_string(splitStart + 1);
    splitLine += '\t';
    splitLine += fields.fields[2];
    splitLine += '\t';
    splitLine += ref_base_text(referenceBase(std::string(fields.fields[0]), splitStart));
    splitLine += '\t';
    splitLine += text.substr(altAt);
    splitLine += '\n';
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

void GVCFWriter::writeSplitLine() {
    if (splitLine.empty()) return;
    if (current->record_count() > 0 && splitStart < current->last_start())
        failLayout("a block at " + std::to_string(splitStart + 1) + " follows a record at " +
                   std::to_string(current->last_start() + 1));
    out->write(splitLine.data(), splitLine.size());
    indexRecord(splitStart, splitEnd);
    checkOutput();
    splitLine.clear();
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

void GVCFWriter::merge(const char* file) {
    if (!gvcf) return VCFWriter::merge(file);
    mergingFile = file;
    std::unique_ptr<GenomeIndex> loaded = loadMergeIndex(file, true);
    if (!loaded) return mergingFile.clear();
    std::unique_ptr<IOHandle> in = out->open(file, "r");
    if (!in) fail(std::string("failed to open file ") + file + ", " + std::strerror(errno));
    copyHeader(in.get(), file, true);
    int64_t pos = in->tell();
    held.clear(0);
    readBlockLine(in.get(), held, heldContig);
    heldEnd = in->tell();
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
