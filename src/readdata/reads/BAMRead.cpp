#include "readdata/reads/BAMRead.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "readdata/bam/MergedBamHeader.h"

namespace {
// The value of a "BI"/"BD" field after its type letter when it can serve as
// len qualities; a field of another type or a shorter one would have the
// callers read past it.
const char* indel_quals_of(const BamRecord* rec, const uint8_t* type, const char* tag) {
    const char* value = bam_aux_to_string(type);
    if (!value || type[0] != 'Z' || strlen(value) < size_t(rec->seq_len)) {
        throw std::runtime_error(std::string("invalid ") + tag + " tag in read " + bam_record_qname(rec));
    }
    return value;
}

void append_default_indel_quals(BamRecord* rec, const char* tag, int32_t& offset) {
    uint8_t* p = rec->data + rec->data_len;
    p[0] = uint8_t(tag[0]);
    p[1] = uint8_t(tag[1]);
    p[2] = 'Z';
    memset(p + 3, 'N', size_t(rec->seq_len));
    p[3 + rec->seq_len] = '\0';
    offset = rec->data_len + 3;
    rec->data_len += rec->seq_len + 4;
    rec->aux_len += rec->seq_len + 4;
}
}  // namespace

BAMRead::BAMRead(const BamRecord* rec, ReadGroup* rg, bool withIndelQuals) { assign(rec, rg, withIndelQuals); }

BAMRead::Layout BAMRead::layout_of(const BamRecord* rec, bool withIndelQuals) {
    Layout layout;
    if (withIndelQuals) {
        const uint8_t* bi = bam_aux_find(rec, "BI");
        const uint8_t* bd = bam_aux_find(rec, "BD");
        if (bi) {
            indel_quals_of(rec, bi, "BI");
            layout.bi = int32_t(bi + 1 - rec->data);
        }
        if (bd) {
            indel_quals_of(rec, bd, "BD");
            layout.bd = int32_t(bd + 1 - rec->data);
        }
    }
    const int64_t bases = rec->seq_len > 0 ? rec->seq_len : 0;
    const int64_t added = withIndelQuals ? ((layout.bi ? 0 : bases + 4) + (layout.bd ? 0 : bases + 4)) : 0;
    layout.size = int64_t(rec->data_len) + added + bases;
    if (layout.size > INT32_MAX) throw std::length_error("read too long");
    return layout;
}

void BAMRead::assign(const BamRecord* rec, ReadGroup* rg, bool withIndelQuals) {
    const Layout layout = layout_of(rec, withIndelQuals);
    end_loan();
    const int64_t held = capacity();
    if (held < layout.size || held == 0) {
        // Some headroom, so that a recycled view settles at the largest
        // reads' size after a few of them instead of growing in small steps.
        int64_t grown = layout.size + layout.size / 8;
        grown = std::min<int64_t>((grown + 63) & ~int64_t(63), INT32_MAX);
        auto* block = static_cast<uint8_t*>(malloc(size_t(grown)));
        if (!block) throw std::bad_alloc();
        free(record.data);
        record.data = block;
        block_size = grown;
    } else {
        block_size = held;
    }
    if (rec->data_len > 0) memcpy(record.data, rec->data, size_t(rec->data_len));
    copy_core(record, *rec);
    finish_assign(layout, rg, withIndelQuals);
}

void BAMRead::adopt_block(BamRecord& rec, ReadGroup* rg, bool withIndelQuals, int64_t known_end) {
    if (rec.loan) {
        // The qualities are recalibrated in place and tags appended: the
        // view needs a copy of its own.
        assign(&rec, rg, withIndelQuals);
        return;
    }
    end_loan();
    const Layout layout = layout_of(&rec, withIndelQuals);
    const int64_t held = capacity();
    copy_core(record, rec);
    std::swap(record.data, rec.data);
    record.data_cap = rec.data_cap;
    rec.data_cap = int32_t(held);
    rec.data_len = 0;
    rec.aux_len = 0;
    block_size = record.data_cap;
    capacity_mark = record.data_cap;
    if (block_size < layout.size) {
        // The blocks that cursors and views trade grow to the largest reads'
        // size within the first windows, then stay.
        bam_record_reserve(&record, std::min<int64_t>(layout.size + layout.size / 8, INT32_MAX));
        block_size = record.data_cap;
        capacity_mark = record.data_cap;
    }
    finish_assign(layout, rg, withIndelQuals, known_end);
}

void BAMRead::finish_assign(const Layout& layout, ReadGroup* rg, bool withIndelQuals, int64_t known_end) {
    read_group = rg;
    bi_offset = 0;
    bd_offset = 0;
    if (withIndelQuals) {
        if (layout.bi)
            bi_offset = layout.bi;
        else
            append_default_indel_quals(&record, "BI", bi_offset);
        if (layout.bd)
            bd_offset = layout.bd;
        else
            append_default_indel_quals(&record, "BD", bd_offset);
    }
    // The spare bytes behind data_len take the decoded bases; they are not
    // part of the record's capacity, so nothing appended can overwrite them.
    record.data_cap = record.data_len;
    capacity_mark = record.data_cap;
    fromBamWithEnd(&record, known_end);
}

BAMRead::~BAMRead() = default;

char* BAMRead::getSeq() {
    if (!seq && record.loan) {
        // Decoded into the view's own block: the lent one holds the records
        // that follow this one.
        const int64_t needed = record.seq_len > 0 ? record.seq_len : 0;
        if (record.own_cap < needed || !record.own) {
            const int64_t grown = std::min<int64_t>((needed + needed / 8 + 64) & ~int64_t(63), INT32_MAX);
            auto* block = static_cast<uint8_t*>(realloc(record.own, size_t(grown)));
            if (!block) throw std::bad_alloc();
            record.own = block;
            record.own_cap = int32_t(grown);
            block_size = grown;
        }
        seq = reinterpret_cast<char*>(record.own);
        bam_record_get_seq(&record, seq, false);
        return seq;
    }
    if (!seq) {
        // A tag appended to the record since assign() has moved the block
        // and may have used the room kept for the decoded bases: take the
        // grown block as it is, make room again and re-point the view (its
        // own fields, such as a translated contig, stay).
        const int64_t needed = int64_t(record.data_len) + (record.seq_len > 0 ? record.seq_len : 0);
        const bool moved = record.data_cap != capacity_mark;
        if (moved) block_size = record.data_cap;
        if (moved || block_size < needed) {
            record.data_cap = int32_t(block_size);
            bam_record_reserve(&record, needed);
            block_size = record.data_cap;
            record.data_cap = record.data_len;
            capacity_mark = record.data_cap;
            name = bam_record_qname(&record);
            cigar = bam_record_cigar(&record);
            qual = bam_record_qual(&record);
        }
        seq = reinterpret_cast<char*>(record.data + record.data_len);
        bam_record_get_seq(&record, seq, false);
    }
    return seq;
}

const char* BAMRead::getBIQual() {
    if (bi_offset) return reinterpret_cast<const char*>(record.data + bi_offset);
    if (const uint8_t* type = bam_aux_find(&record, "BI")) return indel_quals_of(&record, type, "BI");
    return Read::getBIQual();
}

const char* BAMRead::getBDQual() {
    if (bd_offset) return reinterpret_cast<const char*>(record.data + bd_offset);
    if (const uint8_t* type = bam_aux_find(&record, "BD")) return indel_quals_of(&record, type, "BD");
    return Read::getBDQual();
}

const BamRecord* BAMRead::asBam(BamRecord* scratch) {
    if (record.tid == tid && record.mtid == mtid && record.flag == flag &&
        (record.no_pg || !bam_aux_find(&record, "PG")))
        return &record;
    toBam(scratch);
    return scratch;
}

void BAMRead::toBam(BamRecord* out) {
    bam_record_end_loan(out);
    if (out->data_cap < record.data_len) {
        free(out->data);
        out->data = static_cast<uint8_t*>(malloc(size_t(record.data_len > 0 ? record.data_len : 1)));
        out->data_cap = out->data ? record.data_len : 0;
        if (!out->data) throw std::bad_alloc();
    }
    out->tid = tid;
    out->pos = record.pos;
    out->qname_len = record.qname_len;
    out->mapq = record.mapq;
    out->bin = record.bin;
    out->n_cigar = record.n_cigar;
    out->flag = flag;
    out->seq_len = record.seq_len;
    out->mtid = mtid;
    out->mpos = record.mpos;
    out->isize = record.isize;
    out->aux_len = record.aux_len;
    out->data_len = record.data_len;
    if (record.data_len > 0) memcpy(out->data, record.data, size_t(record.data_len));
    bam_aux_remove_pg(out);
}

int read_sample_index(const Read& read) {
    return read.read_group ? read.read_group->sample_no : -1;
}
