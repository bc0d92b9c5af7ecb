#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/Locus.h"
#include "readdata/bam/BamRecord.h"

struct CigarBlock;
struct ReadClip;
struct ReadGroup;

// Filter bits of a read, kept next to its SAM flag: an exclusion mask M
// rejects a read when ((filter << 16) | flag) & M is nonzero.
enum : uint8_t {
    READ_FILTER_MATE_OTHER_CONTIG = 1,  // paired, mate mapped on another contig
    READ_FILTER_MAPQ_UNAVAILABLE = 4,   // mapping quality 255
    READ_FILTER_MAPQ_ZERO = 8,          // mapping quality 0
    READ_FILTER_NO_BASES = 16,          // no bases stored (SEQ "*"): len is 0 whatever the CIGAR walks
};

// What algorithms see of a read whose bases are not stored (SEQ "*", legal
// SAM): a read with its place, CIGAR, flags and tags, len 0 and the filter
// bit READ_FILTER_NO_BASES. Its CIGAR walks bases that are not there, so
// nothing that looks at bases or qualities may take it: the read cache
// leaves it out of every list (ReadCache::getReads, getAllReads) unless the
// mask carries READ_MASK_KEEP_NO_BASES. The algorithms that write every
// read, or count reads and not bases, ask for it that way and bound every
// base index by len; a caller, a counting pass or a realignment never meets
// it. The bit lies above the filter bits, so that excludedBy ignores it.
inline constexpr uint32_t READ_MASK_KEEP_NO_BASES = 0x80000000u;

// What algorithms see of an aligned read: the record's numbers unpacked and
// pointers into the record's data block. Derived views own their data.
class Read {
public:
    char* name = nullptr;      // read name (into the data block)
    char* seq = nullptr;       // decoded bases, len letters without NUL; none until decoded
    uint8_t* qual = nullptr;   // len base qualities (into the data block)
    int32_t len = 0;           // number of bases
    uint8_t mapq = 0;
    uint8_t filter = 0;
    uint16_t flag = 0;
    int32_t tid = -1;
    Locus pos = 0;             // 0-based start
    Locus end = 0;             // exclusive reference end; pos + 1 without CIGAR
    int32_t mtid = -1;
    Locus mpos = LOCUS_MAX;    // LOCUS_MAX (-1) when none
    int32_t isize = 0;
    CigarWord* cigar = nullptr;
    uint32_t n_cigar = 0;
    ReadGroup* read_group = nullptr;  // in the merged header, none when unknown; not owned

    Read() = default;
    virtual ~Read();

    virtual char* getSeq();
    virtual uint8_t* getQual();
    // Base insertion and deletion qualities (Phred+33 letters, len of them).
    virtual const char* getBIQual();
    virtual const char* getBDQual();
    // Writes the view into a record: name, CIGAR, bases and qualities, no tags.
    virtual void toBam(BamRecord* out);
    // A record equal to what toBam writes: the view's own when it can serve
    // as it is, else scratch filled by toBam. Valid until the view or scratch
    // changes. Writers take every read through here, so a view that holds
    // its record saves a copy per read.
    virtual const BamRecord* asBam(BamRecord* scratch);
    // Fills the view from a record without copying data; the record must
    // outlive the view.
    virtual void fromBam(BamRecord* rec);
    // fromBam for a record whose end (bam_record_end_or_next) the reader has
    // computed already; -1 when it has not.
    void fromBamWithEnd(BamRecord* rec, int64_t known_end);

    bool excludedBy(uint32_t mask) const { return ((uint32_t(filter) << 16) | flag) & mask; }

    // Read offsets [boff, eoff) of the reference range [beg, end); false when
    // the range misses the read.
    bool getAlignment(Locus beg, Locus end, int& boff, int& eoff) const;
    // The CIGAR as aligned blocks inside [beg, end), reporting the operation
    // classes of classMask (CigarBlock.h).
    void initBlocks(CigarBlock* blk, Locus beg, Locus end, int classMask) const;
    bool nextBlock(CigarBlock* blk) const;
    void countHighQualSoftClips(int& head, int& tail, uint8_t minQual) const;
    std::string getCigarString() const;
    std::string getFlagString() const;

    // The read cut to a window after its low-quality ends are trimmed
    // (ReadClip.h); false when nothing is left.
    bool getClip(Locus beg, Locus end, uint8_t minQual, ReadClip* out, bool useSoftClips) const;
    bool getClipAtSite(Locus winBeg, Locus winEnd, Locus site, int pad, uint8_t maxLowQual,
                       ReadClip* out) const;
};

inline uint8_t read_filter_bits(uint16_t flag, int32_t tid, int32_t mtid, uint8_t mapq, int32_t seq_len) {
    uint8_t bits = seq_len <= 0 ? READ_FILTER_NO_BASES : 0;
    if ((flag & 0x9) == 0x1 && mtid != tid) bits |= READ_FILTER_MATE_OTHER_CONTIG;
    if (mapq == 255)
        bits |= READ_FILTER_MAPQ_UNAVAILABLE;
    else if (mapq == 0)
        bits |= READ_FILTER_MAPQ_ZERO;
    return bits;
}

// Inline: the read cache makes a view of every record it loads.
inline void Read::fromBamWithEnd(BamRecord* rec, int64_t known_end) {
    tid = rec->tid;
    pos = Locus(rec->pos);
    end = known_end >= 0 ? Locus(known_end) : Locus(bam_record_end_or_next(rec));
    mtid = rec->mtid;
    mpos = Locus(rec->mpos);
    isize = rec->isize;
    mapq = rec->mapq;
    flag = rec->flag;
    filter = read_filter_bits(rec->flag, rec->tid, rec->mtid, rec->mapq, rec->seq_len);
    name = bam_record_qname(rec);
    cigar = bam_record_cigar(rec);
    qual = bam_record_qual(rec);
    seq = nullptr;
    len = rec->seq_len;
    n_cigar = rec->n_cigar;
}

// The 12 flag letters of "Sdqs21RrUuPp" order (0x800 down to 0x1), '-' for
// a clear bit, and a NUL.
void flagToString(uint32_t flag, char* out);
void printFlagLegend();
int compareReads(const Read& a, const Read& b);

// The reads of a window as the read cache hands them out, in coordinate
// order; the views are not owned. Functions that only look at the reads take
// std::span<Read* const>, which a ReadList converts to.
using ReadList = std::vector<Read*>;

// Pair extraction: moves both reads of each qualifying name from in to the
// end of out, first-seen read first, pairs in the order their second read
// comes; the reads left in in keep their order. Reads that never meet their
// mate stay in place.
void extractOverlappingMates(ReadList& in, ReadList& out);
void extractOverlappingPairs(ReadList& in, ReadList& out);
void extractMatePairs(ReadList& in, ReadList& out, uint32_t mask);

// The process-wide default insertion/deletion qualities: at least len bytes,
// every one 'N' (quality 45). Made with 4096 bytes at start-up and grown, never
// moved or freed before exit, when a longer read asks; safe from any thread.
const char* default_indel_quals(size_t len);
void init_default_indel_quals();
// Whether quals is one of the default buffers above (of any size handed out
// so far): how the likelihood models tell a read without "BI"/"BD" tags.
bool is_default_indel_quals(const char* quals);
