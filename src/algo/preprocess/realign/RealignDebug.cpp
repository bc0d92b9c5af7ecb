/*
 * Writes records, reads and consensuses as text to a given stream for the realigner's diagnostics.
 * printCigar is shared by the record, read and consensus writers, and printTags adds the optional
 * tail of a record line. None of the functions test realignDebugLevel, so the caller decides
 * whether to print.
 */
#include "algo/preprocess/realign/RealignDebug.h"

#include <string>

// Zero keeps every group of lines off, since realignDebug masks its bit against this value.
int32_t realignDebugLevel = 0;

void printCigar(FILE* out, int32_t count, const CigarWord* ops) {
    if (count == 0) {
        fputc('*', out);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        fprintf(out, "%d%c", int(bam_cigar_oplen(ops[i])), bam_cigar_letter(bam_cigar_op(ops[i])));
}

namespace {

void printTags(FILE* out, const BamRecord* record) {
    // Tags longer than the buffer are cut, never written past it.
    char text[2048];
    const uint8_t* field = bam_record_aux(record);
    const uint8_t* end = record->data + record->data_len;
    while (field < end) {
        const size_t size = bam_aux_field_size(field, end);
        // A size of 0 would leave field in place and the loop would never end.
        if (size == 0) break;
        // A tag that yields no text is skipped, but the walk still moves past it.
        if (bam_aux_format(text, sizeof text, field) > 0) fprintf(out, "\t%s", text);
        field += size;
    }
}

}  // namespace

void printBamRecord(FILE* out, const BamRecord* record, bool withTags) {
    // Positions are held 0-based and printed 1-based, so a record without position (-1) shows 0.
    fprintf(out, "%s\t%d\t%d\t%d\t%d\t", bam_record_qname(record), int(record->flag), record->tid, record->pos + 1,
            int(record->mapq));
    printCigar(out, record->n_cigar, bam_record_cigar(record));
    fputc('\t', out);
    // Two equal indexes print "=", including when both are -1.
    if (record->mtid == record->tid)
        fputc('=', out);
    else
        fprintf(out, "%d", record->mtid);
    fprintf(out, "\t%d\t%d\t", record->mpos + 1, record->isize);
    // Debug output only: a buffer per line is fine here.
    std::string bases(size_t(record->seq_len) + 1, '\0');
    bam_record_get_seq(record, bases.data(), false);
    // Writes exactly seq_len bases, so the buffer's extra byte is not printed.
    fwrite(bases.data(), 1, size_t(record->seq_len), out);
    fputc('\t', out);
    const uint8_t* qual = bam_record_qual(record);
    // A quality of 30 prints as '?', character 63.
    for (int32_t i = 0; i < record->seq_len; ++i) fputc(char(qual[i] + 33), out);
    if (withTags) printTags(out, record);
}

void dumpAlignedRead(FILE* out, AlignedRead& read) {
    Read* r = read.read;
    // The proposed start comes first, then the read's own; LOCUS_MAX means it has none and prints
    // as ns=-1. A start of 99 prints as ns=100.
    const int32_t start = read.newStart != -1 ? read.newStart : (r->pos == LOCUS_MAX ? -1 : int32_t(r->pos));
    fprintf(out, "ns=%d mismatchScore=%d alignedScore=%d realignedMappingQual=%d\t", start == -1 ? -1 : start + 1,
            read.mismatchScore, read.alignedScore, read.realignedMappingQual);
    fprintf(out, "%s\t", r->name);
    fwrite(r->getSeq(), 1, size_t(r->len), out);
    fputc('\t', out);
    const uint8_t* qual = r->getQual();
    for (int32_t i = 0; i < r->len; ++i) fputc(char(qual[i] + 33), out);
    fputc('\t', out);
    // Without a proposed CIGAR the read's own is shown, so the line alone does not tell which one
    // it is.
    if (!read.newCigar.empty())
        printCigar(out, int32_t(read.newCigar.size()), read.newCigar.data());
    else
        printCigar(out, int32_t(r->n_cigar), r->cigar);
    fputc('\n', out);
}

// Gives offset, bases, CIGAR and mismatch sum, as in "Consensus(12:ACGT:4M:0)". The offset is
// printed as stored, without adding 1, and the line break is left to the caller.
void dumpConsensus(FILE* out, const Consensus& consensus) {
    fprintf(out, "Consensus(%d:%s:", consensus.refOffset, consensus.bases.c_str());
    printCigar(out, int32_t(consensus.cigar.size()), consensus.cigar.data());
    fprintf(out, ":%lld)", static_cast<long long>(consensus.mismatchSum));
}

void dumpConsensusList(FILE* out, const std::vector<Consensus>& list) {
    for (const Consensus& consensus : list) {
        dumpConsensus(out, consensus);
        fputc('\n', out);
    }
}
