#pragma once
#include <memory>
#include <string>

#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFWriter.h"

class FastaReference;
struct VcfDataLine;

// The VCFWriter of gVCF outputs. A piece border cuts a reference-confidence
// block in two: each piece hands over its held-back leading block and its
// still-open trailing block, and the writer carries one pending block from
// piece to piece, joining it with the next piece's leading block.
//
// With options.noOptimize (sharded runs) the output is a partial file: each
// contig section starts with an "#FGQB" line holding the contig's first
// block, and the last section ends with one holding the block still open at
// the shard's end; merge(const char*) joins such files of consecutive shards.
//
// With gvcf clear (a caller's output without reference blocks) the writer is
// a plain VCFWriter, also under noOptimize: the pieces' blocks are ignored
// and no "#FGQB" line is written, so each shard's output is a complete VCF
// that a concatenation of shards joins.
//
// Every line starts at or after the one before it, none equals it, and no
// position lies in two blocks or in a block and a record's REF, also at
// piece and shard borders. Positions already written or pending when a piece
// arrives (a record of the piece before that reaches past its end, say) are
// taken: the piece's blocks are cut to start after them (a cut block line's
// REF is the base there, from the reference set with setReference, else
// "N"), and its records are kept, cutting the pending block where they
// start. A record that would start before the pending block, or come before
// or repeat the line written last, ends the merge with a message naming
// both positions.
class GVCFWriter : public VCFWriter {
public:
    class Result : public VCFWriter::Result {
    public:
        GQBlock first;  // the piece's held-back leading block
        GQBlock last;   // the piece's still-open trailing block
    };

    explicit GVCFWriter(std::string name, bool gvcf = true) : VCFWriter(std::move(name)), gvcf(gvcf) {}

    std::unique_ptr<VCFWriter> clone() override;
    // r should be a GVCFWriter::Result; any other counts as one without
    // index data.
    void merge(VCFWriter::Result* r, IOHandle* in) override;
    // Appends a whole gVCF file, partial or not.
    void merge(const char* file) override;

    // Writes b as a record (mode 0), an "#FGQB" line (mode 1) or a contig's
    // leading "#FGQB" line (negative mode), then empties it at its end.
    void writeGQBlock(GQBlock& b, int mode);

    bool isGvcf() const { return gvcf; }
    // The reference that gives a cut block its first base; not owned, and
    // used by the merging thread only, so no other thread may read through
    // the same object. Null: such a block gets REF "N" and one warning.
    void setReference(FastaReference* fasta) { reference = fasta; }

private:
    // Closes the open contig; the pending block stays with it as a record
    // or, with keepBorder, as the trailing "#FGQB" line.
    void closeContig(bool keepBorder);
    // Appends a piece of the open contig: its blocks join the pending one
    // where they continue its band, and nothing of it lands on a position
    // already written or pending (see the class comment).
    void joinPiece(Result& piece, GenomeIndex::ContigIndex& ci, IOHandle* in);
    // Refuses a partial file whose contig section begins at begin, inside
    // what the files before it hold (only a record's REF may reach past a
    // shard's end), naming both positions.
    void refuseOverlap(uint32_t begin) const;
    // Writes the pending block, as the contig's leading line when it is the
    // first of a partial output's contig.
    void flushPending();
    // Before a data line: the pending block, and a partial output's leading
    // line when the contig has none yet.
    void startLines();
    // Writes the piece's leading lines that start below taken one by one
    // (blocks cut to start at taken, records kept), moves ci past them and
    // returns the first line left (not set when none is).
    VcfLineKey takeLinesBelow(GenomeIndex::ContigIndex& ci, IOHandle* in, uint32_t taken);
    void takeLineBelow(const VcfLineKey& key, const VcfDataLine& fields, uint32_t taken);
    char referenceBase(const std::string& contig, uint32_t pos);
    // Sets r.first and r.last of one contig of a partial file from the
    // "#FGQB" lines around its records; false when the contig is passed over.
    bool readBorderBlocks(const std::string& contig, Result& r, IOHandle* in, int64_t pos);
    bool readBlocksOnly(const std::string& contig, Result& r, IOHandle* in);
    // The next "#FGQB" line into block, its contig into contig (empty when
    // the line is of another kind).
    void readBlockLine(IOHandle* in, GQBlock& block, std::string& contig);
    // Refuses a partial file whose index ends its last records elsewhere
    // than where its trailing "#FGQB" line begins; in is left at heldEnd.
    void checkTrailingLineIndexed(const GenomeIndex& loaded, IOHandle* in);
    [[noreturn]] void refusePartIndex() const;
    [[noreturn]] void failLayout(const std::string& what) const;

    bool gvcf;
    GQBlock pending;
    bool borderMark = false;
    std::string blockContig;  // the contig of the entry last opened, for its trailing line
    // While a file is merged: the block of the last "#FGQB" line read that
    // belongs to a later contig.
    std::string heldContig;
    GQBlock held;
    int64_t heldEnd = 0;  // where the line after the held one starts
    std::string line;     // reused by the line reads
    std::string cutLine;  // reused for the part of a cut block line
    FastaReference* reference = nullptr;
    bool warnedNoReference = false;
};

// Joins b1 and b2, where b1 precedes b2 (b1.start <= b2.end): where they
// continue one band the joined block ends up in b2 and b1 is emptied; an
// overlap of different bands is cut from b2.
void mergeGQBlock(GQBlock& b1, GQBlock& b2);
