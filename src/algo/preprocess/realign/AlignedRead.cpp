/*
 * Turns a read's placement on a candidate sequence into a new start and CIGAR, and builds the BAM
 * record that carries them. updateRead writes the proposal into newStart and newCigar while the
 * read itself stays unchanged. finalizeUpdate has to accept that proposal before toRecord or
 * takeRecord is called, because building the record checks neither distance nor borders. An empty
 * newCigar means throughout that the read's own alignment stays.
 */
#include "algo/preprocess/realign/AlignedRead.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool isClipOp(uint32_t op) { return op == BAM_CSOFT_CLIP || op == BAM_CHARD_CLIP || op == BAM_CPAD; }

bool isIndelOp(uint32_t op) { return op == BAM_CINS || op == BAM_CDEL; }

// Appends to out, merging an M into an M before it.
void moveSegment(CigarOps& out, CigarOps& segment, int32_t& refIndex, int32_t& seqIndex) {
    // Both indexes advance with the copied operations, so after the call they point just behind
    // the segment, where leftShift expects the next one to start.
    for (uint32_t word : segment) {
        const uint32_t op = bam_cigar_op(word);
        const uint32_t length = bam_cigar_oplen(word);
        appendCigarOp(out, length, op);
        if (bam_cigar_consumes_ref(op)) refIndex += int32_t(length);
        if (bam_cigar_consumes_query(op)) seqIndex += int32_t(length);
    }
    segment.clear();
}

// How far the indel ending segment [x, indel] can move left.
int32_t leftShift(uint32_t matchLength, uint32_t indelWord, const char* ref, int32_t refLength, const char* seq,
                  int32_t a, int32_t b) {
    // u is the length of the match and t that of the indel; k cannot pass u, as no match is left
    // to move through. With ref GATTTC and 4M1D1M, ref[4] equals ref[3] and ref[3] equals ref[2],
    // but ref[2] differs from ref[1]. So k is 2 and leftAlignIndel returns 2M1D3M.
    const int32_t u = int32_t(matchLength);
    const int32_t t = int32_t(bam_cigar_oplen(indelWord));
    int32_t k = 0;
    if (bam_cigar_op(indelWord) == BAM_CDEL) {
        if (a + u + t > refLength) return 0;
        while (k < u && ref[a + u + t - 1 - k] == ref[a + u - 1 - k]) ++k;
    } else {
        // The last inserted base takes over the reference position of the match base that joins
        // the insertion, so the two must be equal. The comparison with ref also stops the shift at
        // a mismatch.
        if (a + u > refLength) return 0;
        while (k < u && seq[b + u - 1 - k] == seq[b + u + t - 1 - k] && seq[b + u - 1 - k] == ref[a + u - 1 - k]) ++k;
    }
    return k;
}

char baseLetter(const uint8_t* bases, int64_t i) { return "=ACMGRSVTWYHKDBN"[bam_base_code(bases, size_t(i))]; }

void replaceTag(BamRecord* record, const char* tag, char type, int32_t length, const uint8_t* value) {
    if (uint8_t* old = bam_aux_find(record, tag)) bam_aux_delete(record, old);
    if (value) bam_aux_append(record, tag, type, length, value);
}

}  // namespace

int alignedOpCount(const Read& read) {
    int count = 0;
    for (uint32_t i = 0; i < read.n_cigar; ++i) count += isAlignedOp(bam_cigar_op(read.cigar[i]));
    return count;
}

void appendCigarOp(CigarOps& cigar, uint32_t length, uint32_t op) {
    if (op == BAM_CMATCH && !cigar.empty() && bam_cigar_op(cigar.back()) == BAM_CMATCH) {
        cigar.back() += length << 4;
        return;
    }
    cigar.push_back(length << 4 | op);
}

CigarOps leftAlignIndel(const CigarOps& cigar, const char* ref, int32_t refLength, const char* seq, int32_t refIndex,
                     int32_t seqIndex) {
    int indels = 0;
    for (uint32_t word : cigar) indels += isIndelOp(bam_cigar_op(word));
    if (indels != 1) return cigar;

    CigarOps out, segment;
    int32_t a = refIndex, b = seqIndex;
    for (uint32_t word : cigar) {
        const uint32_t op = bam_cigar_op(word);
        if (!isIndelOp(op)) {
            appendCigarOp(segment, bam_cigar_oplen(word), op);
            continue;
        }
        segment.push_back(word);
        const uint32_t t = bam_cigar_oplen(word);
        // The shift needs the match directly before the indel and nothing else in the segment. An
        // indel at the very start, or behind a clip that was left in, is copied as it is.
        if (segment.size() == 2 && isAlignedOp(bam_cigar_op(segment[0]))) {
            const uint32_t u = bam_cigar_oplen(segment[0]);
            if (u >= 1 && int64_t(u) + t <= refLength) {
                const int32_t k = leftShift(u, word, ref, refLength, seq, a, b);
                if (k > 0) {
                    segment.clear();
                    // When the indel passes the whole match, k equals u and no zero-length M may
                    // remain, so the CIGAR then starts with the indel. The k passed bases follow
                    // as M and merge with an M behind them.
                    if (int32_t(u) - k > 0) segment.push_back(uint32_t(int32_t(u) - k) << 4 | BAM_CMATCH);
                    segment.push_back(word);
                    segment.push_back(uint32_t(k) << 4 | BAM_CMATCH);
                }
            }
        }
        moveSegment(out, segment, a, b);
    }
    moveSegment(out, segment, a, b);
    return out;
}

bool updateRead(const Consensus& consensus, int32_t windowStart, AlignedRead& x, int32_t offset) {
    const CigarOps& c = consensus.cigar;
    if (c.size() < 2) return false;
    const uint32_t f = bam_cigar_op(c[0]), g = bam_cigar_op(c[1]);
    uint32_t indelWord;
    int32_t leadingMatch;
    if (f == BAM_CINS && g == BAM_CMATCH) {
        indelWord = c[0];
        leadingMatch = 0;
    } else if (f == BAM_CMATCH && (g == BAM_CINS || g == BAM_CDEL)) {
        indelWord = c[1];
        leadingMatch = int32_t(bam_cigar_oplen(c[0]));
    } else {
        return false;
    }
    const bool insertion = bam_cigar_op(indelWord) == BAM_CINS;
    const int32_t indelLength = int32_t(bam_cigar_oplen(indelWord));
    const int32_t length = x.read->len - x.clipHead - x.clipTail;
    // e and e2 are consensus indexes: e is where the indel starts, e2 one past the inserted bases.
    // Before e the consensus equals the window, so an offset below e is also a window index and
    // gives the new start directly.
    const int32_t e = consensus.refOffset + leadingMatch;
    const int32_t readEnd = offset + length;
    const int32_t e2 = e + indelLength;

    CigarOps ops;
    if (offset >= e) {
        if (!insertion || offset >= e2) {
            // A read placed behind the indel does not span it. The empty newCigar makes
            // finalizeUpdate refuse it, so it keeps its own alignment.
            x.newCigar.clear();
            return true;
        }
        if (readEnd < e2) {
            x.setCigarKeepClips({uint32_t(length) << 4 | BAM_CINS});
            return true;
        }
        // The read starts inside the insertion, so its first matched base lies at e. With e 50, an
        // insertion of 6 and 20 bases at offset 53, the result is 3I17M from window index 50.
        x.newStart = windowStart + e;
        ops.push_back(uint32_t(e2 - offset) << 4 | BAM_CINS);
    } else {
        x.newStart = windowStart + offset;
        if (e >= readEnd) {
            x.newCigar.clear();
            return true;
        }
        ops.push_back(uint32_t(e - offset) << 4 | BAM_CMATCH);
        if (insertion && readEnd < e2) {
            ops.push_back(uint32_t(readEnd - e) << 4 | BAM_CINS);
            x.setCigarKeepClips(ops);
            return true;
        }
        ops.push_back(uint32_t(indelLength) << 4 | (insertion ? BAM_CINS : BAM_CDEL));
    }
    int32_t used = 0;
    for (uint32_t word : ops)
        if (bam_cigar_op(word) != BAM_CDEL) used += int32_t(bam_cigar_oplen(word));
    // Deletions take no read bases and are not in used. With e 50, a deletion of 5 and 30 bases at
    // offset 40, this completes 10M5D20M. A read ending exactly with the insertion gets no
    // trailing M.
    if (length - used > 0) ops.push_back(uint32_t(length - used) << 4 | BAM_CMATCH);
    x.setCigarKeepClips(ops);
    return true;
}

void refreshEditTags(BamRecord* record, const ReferenceWindow& window) {
    const bool hasNm = bam_aux_find(record, "NM") != nullptr;
    const bool hasMd = bam_aux_find(record, "MD") != nullptr;
    if (!hasNm && !hasMd) return;

    // These pointers lead into the record's data, so the tags are replaced only after the walk
    // over them has ended.
    const CigarWord* cigar = bam_record_cigar(record);
    const uint8_t* bases = bam_record_bases(record);
    int64_t refPos = record->pos, query = 0;
    uint32_t edits = 0, matches = 0;
    std::string md;
    bool inWindow = true;
    auto refBase = [&](int64_t p) -> char {
        // Zero stands for a position without a base, outside the window or past the contig end.
        // Meeting one in a match or deletion gets both tags removed.
        if (p < int64_t(window.start) || p >= int64_t(window.start) + window.length) return 0;
        return char(toupper(static_cast<unsigned char>(window.bases[p - window.start])));
    };
    for (uint32_t i = 0; i < record->n_cigar && inWindow; ++i) {
        const uint32_t op = bam_cigar_op(cigar[i]);
        const int64_t length = bam_cigar_oplen(cigar[i]);
        if (isAlignedOp(op)) {
            for (int64_t k = 0; k < length; ++k) {
                const char r = refBase(refPos + k);
                if (!r || query + k >= record->seq_len) {
                    inWindow = false;
                    break;
                }
                if (baseLetter(bases, query + k) == r && r != 'N') {
                    ++matches;
                    continue;
                }
                ++edits;
                // A match count, possibly 0, precedes each mismatch or deletion. Five matches, a
                // mismatch at reference A, three matches, a deleted CG and two matches give
                // 5A3^CG2 and an NM of 3.
                md += std::to_string(matches);
                md += r;
                matches = 0;
            }
        } else if (op == BAM_CINS) {
            edits += uint32_t(length);
        } else if (op == BAM_CDEL) {
            edits += uint32_t(length);
            md += std::to_string(matches);
            md += '^';
            for (int64_t k = 0; k < length; ++k) {
                const char r = refBase(refPos + k);
                if (!r) inWindow = false;
                md += r;
            }
            matches = 0;
        }
        if (bam_cigar_consumes_ref(op)) refPos += length;
        if (bam_cigar_consumes_query(op)) query += length;
    }
    md += std::to_string(matches);
    if (!inWindow) {
        // Stale values would make the record invalid; none is valid.
        replaceTag(record, "NM", 0, 0, nullptr);
        replaceTag(record, "MD", 0, 0, nullptr);
        return;
    }
    if (hasNm) {
        // BAM numbers are little-endian, so the shorter types just take the leading bytes: 300
        // edits are 2C 01 with type S.
        const uint8_t value[4] = {uint8_t(edits), uint8_t(edits >> 8), uint8_t(edits >> 16), uint8_t(edits >> 24)};
        const char type = edits < 256 ? 'C' : edits < 65536 ? 'S' : 'I';
        replaceTag(record, "NM", type, type == 'C' ? 1 : type == 'S' ? 2 : 4, value);
    }
    if (hasMd) replaceTag(record, "MD", 'Z', int32_t(md.size() + 1), reinterpret_cast<const uint8_t*>(md.c_str()));
}

AlignedRead::AlignedRead(Read* r, int32_t head, int32_t tail)
    : read(r), clipHead(head), clipTail(tail), realignedMappingQual(r->mapq) {}

AlignedRead::~AlignedRead() = default;

void AlignedRead::unclipCigar() {
    newCigar.clear();
    uint32_t i = 0;
    while (i < read->n_cigar && isClipOp(bam_cigar_op(read->cigar[i]))) ++i;
    for (; i < read->n_cigar && !isClipOp(bam_cigar_op(read->cigar[i])); ++i)
        newCigar.push_back(uint32_t(read->cigar[i]));
}

void AlignedRead::setCigarKeepClips(const CigarOps& ops) {
    if (clipHead + clipTail == 0) {
        newCigar = ops;
        return;
    }
    // ops must not be newCigar itself, which is emptied before ops is copied in. A read with
    // 5S40M3S and ops 10M2D30M gets 5S10M2D30M3S.
    newCigar.clear();
    uint32_t i = 0;
    for (; i < read->n_cigar && isClipOp(bam_cigar_op(read->cigar[i])); ++i)
        newCigar.push_back(uint32_t(read->cigar[i]));
    newCigar.insert(newCigar.end(), ops.begin(), ops.end());
    while (i < read->n_cigar && !isClipOp(bam_cigar_op(read->cigar[i]))) ++i;
    for (; i < read->n_cigar && isClipOp(bam_cigar_op(read->cigar[i])); ++i)
        newCigar.push_back(uint32_t(read->cigar[i]));
}

bool AlignedRead::finalizeUpdate(int32_t maxMove, const MoveBounds& bounds) {
    // Drops a record built from an earlier proposal, which toRecord would otherwise keep
    // returning.
    outRecord.reset();
    if (newCigar.empty()) return false;
    if (newCigar.size() == read->n_cigar) {
        bool same = true;
        for (uint32_t i = 0; i < read->n_cigar && same; ++i) same = newCigar[i] == read->cigar[i];
        // An equal CIGAR counts as no change even when newStart differs, so a mere shift of the
        // start is not written.
        if (same) return false;
    }
    const int64_t start = read->pos;
    if (newStart == -1) {
        newStart = int32_t(start);
    } else if (newStart < start - maxMove || newStart > start + maxMove) {
        return false;
    }
    // Gives -1 before the piece, 0 inside and 1 from its end on. With a piece starting at 1000, a
    // move from 1010 to 995 goes from 0 to -1 and is refused, although it is only 15 bases.
    auto side = [&](int64_t p) { return p < int64_t(bounds.pieceBegin) ? -1 : p >= int64_t(bounds.pieceEnd) ? 1 : 0; };
    if (side(newStart) != side(start)) return false;
    int64_t end = newStart;
    for (uint32_t word : newCigar)
        if (bam_cigar_consumes_ref(bam_cigar_op(word))) end += bam_cigar_oplen(word);
    return end <= int64_t(bounds.contigLength);
}

std::unique_ptr<BamRecord> AlignedRead::buildRecord(const ReferenceWindow& window) const {
    BamRecord scratch;
    std::unique_ptr<BamRecord> out = bam_record_dup(read->asBam(&scratch));
    if (newCigar.empty()) return out;

    const size_t oldCigarBytes = 4 * size_t(out->n_cigar);
    const size_t newCigarBytes = 4 * newCigar.size();
    // The data block holds the name, the CIGAR, then bases, qualities and tags. Only the CIGAR
    // changes size, so the rest is copied around it: growing from one operation to three adds 8
    // bytes.
    const size_t tail = size_t(out->data_len) - out->qname_len - oldCigarBytes;
    const int64_t dataLength = int64_t(out->qname_len) + int64_t(newCigarBytes) + int64_t(tail);
    uint8_t* data = static_cast<uint8_t*>(malloc(size_t(dataLength)));
    if (!data) throw std::bad_alloc();
    memcpy(data, out->data, out->qname_len);
    memcpy(data + out->qname_len, newCigar.data(), newCigarBytes);
    memcpy(data + out->qname_len + newCigarBytes, out->data + out->qname_len + oldCigarBytes, tail);
    free(out->data);
    out->data = data;
    out->data_len = out->data_cap = int32_t(dataLength);
    out->n_cigar = uint16_t(newCigar.size());
    out->rg_field = -1;
    out->no_pg = false;
    if (newStart != -1) out->pos = newStart;
    // The bin follows from start and end, so pos and the CIGAR must be in place first. The end is
    // raised to pos + 1 so that an alignment without reference bases still spans one.
    const int64_t end = bam_record_end(out.get(), bam_record_cigar(out.get()));
    out->bin = bam_reg2bin(out->pos, std::max<int64_t>(end, int64_t(out->pos) + 1));
    out->mapq = uint8_t(realignedMappingQual);
    // Comes after pos and the CIGAR are set, because the tags are computed from the record's new
    // alignment.
    refreshEditTags(out.get(), window);
    return out;
}

const BamRecord* AlignedRead::toRecord(const ReferenceWindow& window) {
    if (!outRecord) outRecord = buildRecord(window);
    return outRecord.get();
}

// Moving the record out empties the cache, so a further call builds a new record instead of
// returning null.
std::unique_ptr<BamRecord> AlignedRead::takeRecord(const ReferenceWindow& window) {
    if (!outRecord) outRecord = buildRecord(window);
    return std::move(outRecord);
}
