/*
 * Holds the base behaviour of a read view: shared default indel qualities, conversion to a BAM
 * record, CIGAR walks, flag text, ordering and the pairing of reads by name. The CIGAR methods
 * step a read offset and a reference position together, with pos inclusive and end exclusive. A
 * block walk needs initBlocks before nextBlock and keeps its state in the caller's CigarBlock, so
 * the read itself stays unchanged. The default qualities are process-wide strings that threads
 * read without a lock. The extract functions share one pass that moves pairs from one list to
 * another and differ only in which reads qualify and when a waiting read is replaced.
 */
#include "readdata/reads/Read.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "readdata/reads/CigarBlock.h"
#include "readdata/reads/ReadNameTable.h"

namespace {
bool is_match(uint32_t op) { return op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF; }

template <class T>
int compare_values(T a, T b) {
    // Comparing instead of subtracting cannot overflow, even for values of opposite sign at the
    // ends of the range.
    return (a > b) - (a < b);
}

// One shared string of 'N' letters that grows on demand. Readers use only the atomics; the vector
// belongs to whoever holds the mutex, or to the constructor.
struct IndelQualBuffers {
    std::mutex mutex;  // taken only to grow
    std::vector<std::unique_ptr<char[]>> buffers;  // all kept: views may still point to old ones
    std::atomic<const char*> current{nullptr};
    std::atomic<size_t> size{0};
    // Every buffer ever handed out, readable without the lock: the sizes
    // double, so a few dozen slots outlast any address space.
    std::atomic<const char*> known[64] = {};
    std::atomic<int> known_count{0};

    IndelQualBuffers() { grow(4096); }
    // Call with the mutex held, except from the constructor. The extra byte is the terminator, so
    // each buffer is also a valid C string of n letters.
    void grow(size_t n) {
        auto buffer = std::make_unique<char[]>(n + 1);
        memset(buffer.get(), 'N', n);
        buffer[n] = '\0';
        const int slot = known_count.load(std::memory_order_relaxed);
        if (slot == 64) throw std::bad_alloc();
        // Kept before it is published, so that a failed push_back leaves
        // nothing pointing at a freed buffer.
        const char* published = buffer.get();
        buffers.push_back(std::move(buffer));
        known[slot].store(published, std::memory_order_relaxed);
        // The release pairs with the acquire in is_default_indel_quals: a reader that sees the new
        // count also sees the slot filled just before.
        known_count.store(slot + 1, std::memory_order_release);
        // The pointer goes out before the size. In the opposite order a reader could see the
        // larger size, take the old pointer and read past its end.
        current.store(published, std::memory_order_release);
        size.store(n, std::memory_order_release);
    }
};

IndelQualBuffers& indel_qual_buffers() {
    static IndelQualBuffers instance;
    return instance;
}
}  // namespace

const char* default_indel_quals(size_t len) {
    IndelQualBuffers& b = indel_qual_buffers();
    // Usual path, without a lock. The pointer loaded after the size may already be a newer one,
    // which is harmless because buffers only get longer.
    if (len <= b.size.load(std::memory_order_acquire)) return b.current.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(b.mutex);
    // Read again under the lock, as another thread may have grown the buffer meanwhile. With size
    // 4096, a len of 5000 grows it to 8192, and a len of 10000 to 10000.
    const size_t size = b.size.load(std::memory_order_relaxed);
    if (len > size) b.grow(std::max(len, 2 * size));
    return b.current.load(std::memory_order_relaxed);
}

// Makes the first buffer now, so that its allocation does not fall into the first request for
// qualities.
void init_default_indel_quals() { indel_qual_buffers(); }

// Compares addresses, not letters: a tag value that happens to be all 'N' is not a default.
// Outgrown buffers are still recognised, since their addresses stay in known.
bool is_default_indel_quals(const char* quals) {
    IndelQualBuffers& b = indel_qual_buffers();
    const int count = b.known_count.load(std::memory_order_acquire);
    for (int j = 0; j < count; ++j) {
        if (b.known[j].load(std::memory_order_relaxed) == quals) return true;
    }
    return false;
}

Read::~Read() = default;

char* Read::getSeq() { return seq; }

uint8_t* Read::getQual() { return qual; }

// The string is usually longer than the read, so callers must go by len and not by strlen.
const char* Read::getBIQual() { return default_indel_quals(size_t(std::max(len, 0))); }

const char* Read::getBDQual() { return default_indel_quals(size_t(std::max(len, 0))); }

void Read::fromBam(BamRecord* rec) { fromBamWithEnd(rec, -1); }

const BamRecord* Read::asBam(BamRecord* scratch) {
    toBam(scratch);
    return scratch;
}

// Builds the record from the view's fields in BAM order: name with terminator, CIGAR, bases at two
// per byte, qualities. No tags are written. The name "r1" with one CIGAR operation and 5 bases
// needs 3 + 4 + 3 + 5 = 15 bytes.
void Read::toBam(BamRecord* out) {
    const char* read_name = name ? name : "";
    const size_t name_len = strlen(read_name) + 1;
    // BAM keeps the name length, terminator included, in one byte. This check and the next come
    // before out is touched, so a read that fails them leaves it as it was.
    if (name_len > 255) throw std::length_error(std::string("read name too long for BAM: ") + read_name);
    const size_t bases = size_t(std::max(len, 0));
    const size_t need = name_len + 4 * size_t(n_cigar) + (bases + 1) / 2 + bases;
    if (need > size_t(INT32_MAX)) throw std::length_error("read too long for BAM");
    // Must come before the capacity test and the free below, which apply to out's own block and
    // not to a lent one.
    bam_record_end_loan(out);
    if (size_t(std::max(out->data_cap, 0)) < need) {
        // The old content is not needed, as every byte is rewritten, so a fresh block saves the
        // copy a realloc might make.
        free(out->data);
        out->data = static_cast<uint8_t*>(malloc(need));
        out->data_cap = int32_t(need);
        if (!out->data) {
            out->data_cap = 0;
            throw std::bad_alloc();
        }
    }
    out->tid = tid;
    out->pos = int32_t(pos);
    out->mapq = mapq;
    out->flag = flag;
    out->mtid = mtid;
    out->mpos = int32_t(mpos);
    out->isize = isize;
    out->n_cigar = uint16_t(n_cigar);
    out->seq_len = int32_t(bases);
    out->aux_len = 0;
    out->qname_len = uint8_t(name_len);
    out->data_len = int32_t(need);
    // A read without reference length still occupies its start base: the
    // bin of [pos, pos + 1), as the index expects.
    const int64_t start = int32_t(pos);
    out->bin = bam_reg2bin(start, std::max<int64_t>(end, start + 1));

    uint8_t* p = out->data;
    memcpy(p, read_name, name_len);
    p += name_len;
    if (n_cigar) memcpy(p, cigar, 4 * size_t(n_cigar));
    p += 4 * size_t(n_cigar);
    // A virtual call: a view that decodes its bases on demand does so here.
    const char* letters = getSeq();
    if (letters) {
        bam_record_set_seq(out, letters, false);
    } else {
        memset(p, 0xff, (bases + 1) / 2);  // no bases known: N
        // With an odd count the last byte holds one base in its high half, and the low half is
        // cleared. For 5 bases that is p[2], the third byte.
        if (bases & 1) p[bases / 2] &= 0xf0;
    }
    p += (bases + 1) / 2;
    // Bytes of 0xff are BAM's mark for absent qualities.
    const uint8_t* quals = getQual();
    if (quals && bases)
        memcpy(p, quals, bases);
    else if (bases)
        memset(p, 0xff, bases);
}

// Turns the reference range [beg, rangeEnd) into read offsets [boff, eoff). For pos 100, CIGAR
// 5S10M2D10M and the range [110, 115), the start falls on the deletion and gives 15, the end gives
// 18: the three bases at 112 to 114. Without overlap it returns false and leaves both offsets
// unset.
bool Read::getAlignment(Locus beg, Locus rangeEnd, int& boff, int& eoff) const {
    if (pos >= rangeEnd || beg >= end) return false;
    // x counts the reference bases still to pass; f and r are the read offset and reference
    // position at the start of operation i.
    int64_t x = int64_t(std::max(beg, pos)) - pos;
    int64_t f = 0, r = pos, b = 0, e = 0;
    uint32_t i = 0;
    bool found = false;
    for (; i < n_cigar && !found; ++i) {
        const uint32_t op = bam_cigar_op(cigar[i]);
        const int64_t len_i = bam_cigar_oplen(cigar[i]);
        if (is_match(op)) {
            if (x < len_i) {
                b = f + x;
                found = true;
                break;
            }
            x -= len_i;
            r += len_i;
            f += len_i;
        } else if (op == BAM_CINS || op == BAM_CSOFT_CLIP) {
            f += len_i;
        } else if (op == BAM_CDEL || op == BAM_CREF_SKIP) {
            // A start inside a deletion or skip has no base of its own and moves to the next base
            // of the read.
            if (x < len_i) {
                b = f;
                found = true;
                break;
            }
            x -= len_i;
            r += len_i;
        }
    }
    if (!found) b = f + x;

    // Measured from r, the start of the operation where the first walk stopped. The break left i,
    // f and r at that operation, so the second walk goes through it again from its beginning.
    int64_t y = int64_t(std::min(end, rangeEnd)) - r;
    found = false;
    for (; i < n_cigar; ++i) {
        const uint32_t op = bam_cigar_op(cigar[i]);
        const int64_t len_i = bam_cigar_oplen(cigar[i]);
        if (is_match(op)) {
            if (y < len_i) {
                e = f + y;
                found = true;
                break;
            }
            y -= len_i;
            f += len_i;
        } else if (op == BAM_CINS || op == BAM_CSOFT_CLIP) {
            // Insertions passed here count even when they sit right at the range's end: in
            // 10M3I10M at pos 100, rangeEnd 110 gives 13, while a beg of 110 also starts at 13,
            // after the insertion.
            f += len_i;
        } else if (op == BAM_CDEL || op == BAM_CREF_SKIP) {
            if (y < len_i) {
                e = f;
                found = true;
                break;
            }
            y -= len_i;
        }
    }
    // Reached when the range extends to the read's end. All operations have been passed, so a
    // trailing soft clip is included: 10M5S gives 15.
    if (!found) e = f + y;
    // A CIGAR may cover more bases than the read holds (SEQ "*"): the offsets
    // never leave the bases there are.
    const int64_t n = std::max(len, 0);
    boff = int(std::clamp<int64_t>(b, 0, n));
    eoff = int(std::clamp<int64_t>(e, 0, n));
    return true;
}

// Clips the region to the read and puts both cursors at the read's start, not the region's:
// nextBlock has to pass the earlier operations to know the read offset.
void Read::initBlocks(CigarBlock* blk, Locus beg, Locus rangeEnd, int classMask) const {
    *blk = CigarBlock{};
    blk->region_start = std::max(pos, beg);
    blk->region_end = std::min(rangeEnd, end);
    blk->class_mask = classMask;
    blk->next_index = 0;
    blk->read_end = 0;
    blk->ref_end = pos;
    blk->op_class = 0;
}

bool Read::nextBlock(CigarBlock* blk) const {
    for (;;) {
        // The test is strict, so an operation starting exactly at region_end is still looked at.
        // This lets an insertion right behind the region's last base be reported.
        if (blk->next_index >= int32_t(n_cigar) || blk->region_end < blk->ref_end) return false;
        blk->prev_class = blk->op_class;
        blk->ref_start = blk->ref_end;
        blk->read_start = blk->read_end;
        blk->next_class = 0;
        const uint32_t word = cigar[blk->next_index++];
        const uint32_t op = bam_cigar_op(word);
        const uint32_t length = bam_cigar_oplen(word);
        const int32_t op_class = cigar_op_class(op);
        if (op_class == CIGAR_CLASS_MATCH) {
            blk->read_end += int32_t(length);
            blk->ref_end += length;
        } else if (op == BAM_CINS) {
            blk->read_end += int32_t(length);
        } else if (op == BAM_CDEL) {
            blk->ref_end += length;
        } else {
            if (bam_cigar_consumes_query(op)) blk->read_end += int32_t(length);
            if (bam_cigar_consumes_ref(op)) blk->ref_end += length;
        }
        blk->op_class = op_class;
        // Operations outside the mask have already moved the cursors and set op_class, so
        // prev_class names the true neighbour, reported or not.
        if (!(op_class & blk->class_mask)) continue;

        if (blk->ref_end > blk->region_start) {
            if (blk->ref_start < blk->region_start) {
                // The block continues from outside the region.
                if (blk->read_start < blk->read_end)
                    blk->read_start += int32_t(blk->region_start - blk->ref_start);
                blk->ref_start = blk->region_start;
                // The base before the region belongs to this same operation.
                blk->prev_class = op_class;
            }
        } else if (!(blk->ref_start == blk->ref_end && blk->ref_start == blk->region_start)) {
            // The block lies before the region. An operation without reference length exactly at
            // region_start is kept, such as the soft clip of 5S10M when the region starts at pos.
            continue;
        }

        if (blk->ref_end > blk->region_end) {
            // Only blocks with read bases are shortened on the read side; a deletion has none. For
            // 20M at pos 100 and the region [105, 110), the block becomes reference 105 to 110 and
            // read 5 to 10.
            if (blk->read_start < blk->read_end) blk->read_end -= int32_t(blk->ref_end - blk->region_end);
            blk->ref_end = blk->region_end;
            blk->next_class = op_class;
            // Nothing further can lie in the region, so the next call ends the walk.
            blk->next_index = int32_t(n_cigar);
        } else if (blk->next_index < int32_t(n_cigar)) {
            const int32_t next = cigar_op_class(bam_cigar_op(cigar[blk->next_index]));
            blk->next_class = next ? next : -1;
        }
        if (blk->ref_start < blk->ref_end) return true;
        // A match starting at region_end has been cut to nothing on both sides, and the false ends
        // the walk.
        return blk->read_start < blk->read_end;
    }
}

// Counts, at each end of the read, the soft-clipped bases whose quality is at least minQual. Hard
// clips are stepped over, as they take up no read offsets.
void Read::countHighQualSoftClips(int& head, int& tail, uint8_t minQual) const {
    head = tail = 0;
    const int64_t n = std::max(len, 0);
    auto count = [&](int64_t from, int64_t to) {
        // Every base passes a floor of 0, also one not stored (SEQ "*"):
        // the clip's length, as its CIGAR gives it.
        if (minQual == 0) return int(to - from);
        int found = 0;
        for (int64_t k = std::max<int64_t>(from, 0); k < std::min(to, n); ++k) found += qual[k] >= minQual;
        return found;
    };
    uint32_t first = 0;
    int64_t offset = 0;
    for (; first < n_cigar; ++first) {
        const uint32_t op = bam_cigar_op(cigar[first]);
        if (op == BAM_CHARD_CLIP) continue;
        if (op != BAM_CSOFT_CLIP) break;
        const int64_t length = bam_cigar_oplen(cigar[first]);
        head += count(offset, offset + length);
        offset += length;
    }
    // Duplicate marking asks this of every read, and most end without a
    // soft clip: the read's length along the CIGAR is summed only for those
    // that have one.
    int64_t last = int64_t(n_cigar) - 1;
    while (last >= int64_t(first) && bam_cigar_op(cigar[last]) == BAM_CHARD_CLIP) --last;
    // When the CIGAR holds clips only, first equals n_cigar and this returns: all of it has been
    // counted as head and tail stays 0.
    if (last < int64_t(first) || bam_cigar_op(cigar[last]) != BAM_CSOFT_CLIP) return;
    int64_t query_len = 0;
    for (uint32_t i = 0; i < n_cigar; ++i)
        if (bam_cigar_consumes_query(bam_cigar_op(cigar[i]))) query_len += bam_cigar_oplen(cigar[i]);
    // The trailing clip stops where the leading one ended (a CIGAR of clips only).
    offset = query_len;
    // Works backwards from the end of the read: in 5S90M5S query_len is 100 and the trailing clip
    // covers offsets 95 to 99.
    for (int64_t i = int64_t(n_cigar) - 1; i >= int64_t(first); --i) {
        const uint32_t op = bam_cigar_op(cigar[i]);
        if (op == BAM_CHARD_CLIP) continue;
        if (op != BAM_CSOFT_CLIP) break;
        const int64_t length = bam_cigar_oplen(cigar[i]);
        tail += count(offset - length, offset);
        offset -= length;
    }
}

// A read without CIGAR gives an empty string, not SAM's "*".
std::string Read::getCigarString() const {
    std::string text;
    for (uint32_t i = 0; i < n_cigar; ++i) {
        text += std::to_string(bam_cigar_oplen(cigar[i]));
        text += bam_cigar_letter(bam_cigar_op(cigar[i]));
    }
    return text;
}

std::string Read::getFlagString() const {
    char text[13];
    flagToString(flag, text);
    return text;
}

// out must have room for 13 characters. The highest bit comes first, so flag 99 (0x63) gives
// "-----1R---Pp".
void flagToString(uint32_t flag, char* out) {
    static const char letters[] = "Sdqs21RrUuPp";
    for (int i = 0; i < 12; ++i) out[i] = (flag & (0x800u >> i)) ? letters[i] : '-';
    out[12] = '\0';
}

void printFlagLegend() {
    // Lowest bit first, the reverse of the order in flagToString; the letters in both must stay in
    // step.
    static const char letters[] = "pPuUrR12sqdS";
    static const char* const meanings[] = {"paired",    "Proper pair", "unmap",      "mate Unmap",
                                           "reverse",   "mate Reverse", "read1",     "read2",
                                           "secondary", "QC failure",  "dup",        "Supplementary"};
    fputs("-------------------------\n", stderr);
    fputs("flag desc\n", stderr);
    for (int i = 0; i < 12; ++i) fprintf(stderr, "%c: %s\n", letters[i], meanings[i]);
}

// Orders forward reads before reverse ones, then by name and the remaining fields. Contig and
// position are not compared, so 0 does not mean that two reads start at the same place. Both names
// must be non-null.
int compareReads(const Read& a, const Read& b) {
    const bool reverse_a = a.flag & 0x10, reverse_b = b.flag & 0x10;
    if (reverse_a != reverse_b) return reverse_a ? 1 : -1;
    if (int c = strcmp(a.name, b.name)) return c < 0 ? -1 : 1;
    if (a.flag != b.flag) return compare_values(a.flag, b.flag);
    if (a.mapq != b.mapq) return compare_values(a.mapq, b.mapq);
    if (a.mtid != b.mtid) return compare_values(a.mtid, b.mtid);
    // Compared as signed numbers, so a mate position of -1 sorts before 0.
    if (a.mpos != b.mpos) return compare_values(int32_t(a.mpos), int32_t(b.mpos));
    return compare_values(a.isize, b.isize);
}

namespace {
// Moves the two reads of a name to out once the second one qualifies. A
// moved read leaves a null in in; one pass at the end closes the holes.
template <class Qualifies, class KeepsWaiting>
void extract_pairs(ReadList& in, ReadList& out, Qualifies qualifies, KeepsWaiting replaces_waiting) {
    // Room for every read of in before the first move, so that a failing
    // allocation cannot leave holes behind.
    const size_t room = out.size() + in.size();
    // At least doubles the capacity, so that many small calls on the same out do not each
    // reallocate it.
    if (out.capacity() < room) out.reserve(std::max(room, 2 * out.capacity()));
    // Maps a name to the index of its waiting read. The indexes hold because in keeps its length
    // until the pass is over.
    ReadNameTable<size_t> waiting(in.size());
    bool moved = false;
    for (size_t current = 0; current < in.size(); ++current) {
        Read* read = in[current];
        if (!qualifies(read)) continue;
        size_t* first = waiting.find(read->name);
        if (!first) {
            waiting.insert(read->name, current);
        } else if (replaces_waiting(in[*first], read)) {
            *first = current;
        } else {
            // The waiting read goes first, so the two mates stand next to each other in out, in
            // their order from in.
            out.push_back(in[*first]);
            out.push_back(read);
            in[*first] = in[current] = nullptr;
            // Frees the name: a third read with it waits for a partner of its own.
            waiting.erase(read->name);
            moved = true;
        }
    }
    // Reads that found no partner stay in in, in their former order.
    if (moved) std::erase(in, nullptr);
}
}  // namespace

// Goes by the recorded mate position, and both reads must pass. Mates at [100, 200) and [150, 250)
// are moved; with the second at [300, 400) the first fails, so the second waits in vain and both
// stay.
void extractOverlappingMates(ReadList& in, ReadList& out) {
    extract_pairs(
        in, out, [](const Read* r) { return r->mpos != LOCUS_MAX && r->mpos < r->end; },
        [](const Read*, const Read*) { return false; });
}

// Goes by the reads' own coordinates. A later read that starts at or behind the waiting one's end
// takes its place: after [100, 200), one at 200 replaces it and one at 199 completes the pair.
// Only this side is tested, so it tells overlap only when in is ordered by position.
void extractOverlappingPairs(ReadList& in, ReadList& out) {
    extract_pairs(
        in, out, [](const Read* r) { return (r->flag & 0x1) != 0; },
        [](const Read* waiting, const Read* r) { return r->pos >= waiting->end; });
}

// Pairs by name without any overlap test. A read excluded by mask is passed over, which leaves its
// mate in in as well unless another qualifying read has that name.
void extractMatePairs(ReadList& in, ReadList& out, uint32_t mask) {
    extract_pairs(
        in, out, [mask](const Read* r) { return (r->flag & 0x1) && !r->excludedBy(mask); },
        [](const Read*, const Read*) { return false; });
}
