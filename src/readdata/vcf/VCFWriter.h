#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "readdata/index/GenomeIndex.h"
#include "readdata/io/IOHandle.h"

class VCFHeader;
class thread_coop;

// What the writers' order checks keep of one data line.
struct VcfLineKey {
    bool set = false;    // a line was seen
    bool known = false;  // its alleles are known (not only its span)
    uint32_t start = 0;  // 0-based POS
    uint32_t end = 0;    // END when the line has one, else POS + the length of REF
    bool block = false;  // a reference block: ALT "<NON_REF>" alone
    std::string alleles;  // REF, TAB, ALT

    // The key of a data line (without its line feed); false, and nothing
    // set, for a line without a position.
    bool parse(std::string_view text);
    // The key of a reference block line.
    static VcfLineKey of_block(uint32_t start, uint32_t end, char base);
    // "contig:POS REF>ALT", the alleles when known.
    std::string describe(const std::string& contig) const;
};

// One indexed VCF output. The owning algorithm opens the writer on its
// output and writes the header; each engine writes its pieces through a
// clone into per-piece temporary files, each with the piece's contig index;
// the Merger appends those files in piece order as raw byte ranges and joins
// their index entries; close() saves the index next to the output (".tbi"
// for a ".gz" output, which is BGZF, else ".idx"), unless the output is a
// device or a pipe, which gets none.
//
// Failures are std::runtime_error whose text starts with the writer's name.
// The destructor only releases: the owner calls close(), which finishes the
// output and reports a failed write or close.
class VCFWriter {
public:
    // The index part of one piece's result: the piece's contig index, and
    // what the piece's writer saw of its first and last lines (not set when
    // it wrote a line without its text: the merge then reads them).
    class Result {
    public:
        virtual ~Result() = default;
        std::unique_ptr<GenomeIndex::ContigIndex> ci;
        VcfLineKey firstLine;
        VcfLineKey lastLine;
        uint32_t linesEnd = 0;  // the largest end of the piece's lines
    };

    // The index entry of one record: made before the record is written,
    // finished after it, so the entry ends where the record's text ends.
    class IndexUpdate {
    public:
        IndexUpdate(VCFWriter* writer, uint32_t start, uint32_t end) : writer(writer), start(start), end(end) {}
        // Checks the output and adds [start, end) to the current contig.
        void finish();

        VCFWriter* writer;
        uint32_t start;
        uint32_t end;
    };

    explicit VCFWriter(std::string name);
    virtual ~VCFWriter();
    VCFWriter(const VCFWriter&) = delete;
    VCFWriter& operator=(const VCFWriter&) = delete;

    // A writer of per-piece files for one engine: same name and options,
    // files of the output's kind, the output's index shared.
    virtual std::unique_ptr<VCFWriter> clone();
    virtual void open(const char* path);
    // Finishes the last contig, closes the output and, in a main writer,
    // saves the index.
    virtual void close();
    virtual void beginContig(const char* contig);
    // Moves the current contig's index into r.
    virtual void endContig(Result* r);
    // Appends one piece: in holds r's byte range. A null r only finishes
    // the current contig.
    virtual void merge(Result* r, IOHandle* in);
    // Appends a whole indexed VCF file; its header only into an empty output.
    virtual void merge(const char* file);

    void writeHeader(VCFHeader& header);
    // Appends the piece in the temporary file tempPath; the caller removes it.
    void mergeFile(Result* r, const char* tempPath);
    // Throws the write error of the output when its stream has one.
    void checkOutput();
    // Adds the record [start, end) whose text ends at the output's current
    // offset to the current contig's index (none: nothing). A start the
    // output's index cannot hold (a .tbi's 2^29) fails naming the contig,
    // the position and the index file; so does a start before the last
    // line's of the contig, which would unsort the output.
    void indexRecord(uint32_t start, uint32_t end);
    // The same for a line whose key is known: a line equal to the one
    // before it (same POS, REF and ALT) fails too, naming both.
    void indexLine(const VcfLineKey& line);

    IOHandle* output() const { return out.get(); }
    // The output's index, once open: a caller that knows the contigs lists
    // them in its order before the first piece arrives.
    GenomeIndex& genomeIndex() { return *index; }
    const std::string& outputPath() const { return path; }
    const std::string& writerName() const { return name; }

    GenomeIndex::Options options;

protected:
    // Copies r's records from in and joins its index into current; an
    // index current cannot join (another kind or bin width) fails first.
    void appendRecords(const GenomeIndex::ContigIndex& ci, IOHandle* in);
    // Fails unless current can join ci: an index of the same kind and bin width.
    void checkJoins(const GenomeIndex::ContigIndex& ci) const;
    // Refuses a line that would come before the contig's last line or
    // repeat it; the message names both and the file being merged.
    void checkOrder(const VcfLineKey& line) const;
    // Takes the last line of the records just appended from r (read from
    // in when r does not know them) as the contig's last.
    void noteAppended(VCFWriter::Result& r, IOHandle* in);
    // The first data line of ci's range in in, or of what follows from.
    VcfLineKey readFirstLine(const GenomeIndex::ContigIndex& ci, IOHandle* in);
    // The last data line of ci's range in in; linesEnd gets the largest end
    // of the lines there (those that reach past the last one's start).
    VcfLineKey readLastLine(const GenomeIndex::ContigIndex& ci, IOHandle* in, uint32_t& linesEnd);
    // The end of a contig in the merging protocol; false when the entry was
    // dropped (no records, optimised output).
    bool finishCurrent();
    // A contig whose records the output already holds, ended by another
    // contig's, fails: its records would resume out of order.
    void startContig(const std::string& contig);
    // The source of the records being appended, for messages.
    std::string mergeSource() const;
    // Loads file's index; null when the file has no records (for a
    // gvcfPart: no contig entries, as a partial gVCF file may hold blocks
    // without records). A missing or unreadable index fails with the one
    // line that says why and how to make it.
    std::unique_ptr<GenomeIndex> loadMergeIndex(const char* file, bool gvcfPart = false);
    // Copies the '#' lines at in's start to the output when nothing was
    // written yet, else skips them; in is left on the first other line.
    void copyHeader(IOHandle* in, const char* file, bool skipBorderLines);
    void makeClone(VCFWriter& clone);
    [[noreturn]] void fail(const std::string& what) const;

    std::string name;
    std::string path;
    std::string indexedPath;  // the output whose index the records go to (a clone's main output)
    std::string mergingFile;  // while merge(const char*) appends a file: its name
    std::unique_ptr<IOHandle> out;
    IOHandle* factory = nullptr;  // a clone opens its files through the main writer's output
    std::shared_ptr<GenomeIndex> index;
    std::unique_ptr<GenomeIndex::ContigIndex> current;
    bool temp = false;
    bool savesIndex = false;  // a main writer whose output is a regular file
    // Of the current contig: its first line (noted by a piece's writer for
    // its result), its last line, and the largest end of its lines.
    VcfLineKey firstLine;
    VcfLineKey lastLine;
    uint32_t linesEnd = 0;
    bool linesKnown = true;  // every line came with its text

private:
    void resetLines();
};

// Copies the sorted VCF src to dst while building dst's index (".tbi" for
// a ".gz" dst, else ".idx"); without dst, indexes src itself. stream, when
// given, is read instead of src (src then only names it in messages); src
// "-" reads standard input. With a pool, a ".gz" dst is compressed on it;
// the bytes and the index are the same. Throws std::runtime_error.
void indexVcfFile(const char* src, const char* dst, FILE* stream, thread_coop* pool = nullptr);
