#pragma once
#include <cstdint>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

// The view the read cache makes of each record it loads: a private copy of
// the record in one block, sized up front for the decoded bases and any
// insertion/deletion quality tags it adds, so nothing grows later.
class BAMRead : public Read {
public:
    BamRecord record;                 // the private copy
    int32_t bi_offset = 0;            // offset of the "BI" value in the block; 0 when not located
    int32_t bd_offset = 0;            // offset of the "BD" value; 0 when not located

    // With withIndelQuals the copy is guaranteed "BI" and "BD" values: the
    // record's own, or appended ones of len 'N' letters.
    BAMRead(const BamRecord* rec, ReadGroup* rg, bool withIndelQuals);
    // An empty view for assign(): what a pool of views starts from.
    BAMRead() = default;
    ~BAMRead() override;
    BAMRead(const BAMRead&) = delete;
    BAMRead& operator=(const BAMRead&) = delete;

    char* getSeq() override;
    const char* getBIQual() override;
    const char* getBDQual() override;
    // The record as copied, with the view's contig, mate contig and flag, and
    // without its "PG" tag.
    void toBam(BamRecord* out) override;
    // The view's own record when its contig, mate contig and flag are the
    // view's and it has no "PG" tag to drop.
    const BamRecord* asBam(BamRecord* scratch) override;

    // Makes this view what the constructor would make of rec, reusing the
    // data block when it is large enough: the read cache recycles its views,
    // so that loading a read allocates nothing once the blocks have grown to
    // the reads' size. On an exception (a corrupt "BI"/"BD" value, no
    // memory) the view is unchanged.
    void assign(const BamRecord* rec, ReadGroup* rg, bool withIndelQuals);
    // As assign(), but takes rec's data block instead of copying it, and
    // leaves rec this view's former block to read the next record into:
    // the read cache's cursors and views trade blocks, so a loaded read is
    // never copied. A record on a loan (bam_record_lend) passes its loan to
    // the view, which then points into the reader's block and keeps its own
    // block for the decoded bases; with withIndelQuals it is copied, as the
    // view edits it. rec keeps its other fields but holds no data afterwards.
    // On an exception rec is unchanged, or (no memory) the view holds the
    // read and rec the view's former block.
    // known_end: rec's end when its reader computed it (Read::fromBamWithEnd).
    // Inline for a lent record without indel qualities to add, the read
    // cache's usual record.
    void adopt(BamRecord& rec, ReadGroup* rg, bool withIndelQuals, int64_t known_end = -1) {
        if (rec.loan && !withIndelQuals)
            adopt_loan(rec, rg, known_end);
        else
            adopt_block(rec, rg, withIndelQuals, known_end);
    }

    // For a view going back to the pool: lets go of the reader's block it
    // points into, if any, so that a spare view keeps no block from reuse.
    void releaseBlock() { end_loan(); }

private:
    // Where rec's BI/BD values start (0: none, one is appended) when
    // withIndelQuals keeps them, checked; and the bytes the view's block
    // needs for rec.
    struct Layout {
        int32_t bi = 0;
        int32_t bd = 0;
        int64_t size = 0;
    };
    static Layout layout_of(const BamRecord* rec, bool withIndelQuals);
    static void copy_core(BamRecord& to, const BamRecord& from) {
        to.tid = from.tid;
        to.pos = from.pos;
        to.qname_len = from.qname_len;
        to.mapq = from.mapq;
        to.bin = from.bin;
        to.n_cigar = from.n_cigar;
        to.flag = from.flag;
        to.seq_len = from.seq_len;
        to.mtid = from.mtid;
        to.mpos = from.mpos;
        to.isize = from.isize;
        to.aux_len = from.aux_len;
        to.data_len = from.data_len;
        to.no_pg = from.no_pg;
    }
    // adopt() of a lent record: the view points into the reader's block; its
    // own block waits for the decoded bases (getSeq) and for records that
    // come unlent.
    void adopt_loan(BamRecord& rec, ReadGroup* rg, int64_t known_end) {
        const int64_t held = capacity();
        end_loan();
        record.data_cap = int32_t(held);
        copy_core(record, rec);
        bam_record_take_loan(&record, &rec);
        block_size = held;
        read_group = rg;
        bi_offset = 0;
        bd_offset = 0;
        capacity_mark = record.data_cap;
        fromBamWithEnd(&record, known_end);
    }
    // adopt() of every other record.
    void adopt_block(BamRecord& rec, ReadGroup* rg, bool withIndelQuals, int64_t known_end);
    // Drops the loan of a view that points into a reader's block, back to
    // its own block. Inline: every view recycled in a walk comes here.
    void end_loan() {
        if (!record.loan) return;
        // The view's own block: its true size is own_cap (data_cap was
        // lowered to the lent record's length).
        const int32_t own_size = record.own_cap;
        bam_record_end_loan(&record);
        block_size = own_size;
        capacity_mark = record.data_cap;
    }
    // The block's true size: data_cap is lowered to data_len while a read
    // is held (below).
    int64_t capacity() const { return !record.data ? 0 : record.data_cap == capacity_mark ? block_size : record.data_cap; }
    // Once record holds the read's core and data with room for layout: the
    // indel qualities and the view's own fields.
    void finish_assign(const Layout& layout, ReadGroup* rg, bool withIndelQuals, int64_t known_end = -1);

    // The bytes of the block behind record.data: record.data_cap stops at
    // data_len so that appended tags never reach the decoded bases, so the
    // block's true size is kept here. capacity_mark is record.data_cap as
    // assign() left it: a different value means the record was grown since
    // (bam_record_reserve only ever raises it), and data_cap is then the size.
    int64_t block_size = 0;
    int32_t capacity_mark = 0;
};

// The sample column of a read: its read group's sample, -1 when it has no
// read group or the group no "SM".
int read_sample_index(const Read& read);
