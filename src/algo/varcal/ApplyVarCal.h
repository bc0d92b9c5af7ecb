#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/varcal/Tranche.h"
#include "algo/varcal/VariantDatum.h"
#include "base/Algo.h"
#include "readdata/genome/Contig.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

// Applies a recalibration made by VarCal to a VCF: every variant record of
// the chosen kinds takes the INFO values of its record in the recal file
// (above all VQSLOD) and gets its FILTER from the VQSLOD, by the tranches of
// the tranches file or by a fixed cut-off.
//
//   ApplyVarCal -v CALLS --recal RECAL --tranches_file TRANCHES
//               [--sensitivity X | --vqslod_cutoff X] [--var_type SNP|INDEL|BOTH] OUTPUT
//
// A filter drops nothing: a record without an alternate allele, of another
// kind, or without a score is written as it was read, and so is, in a
// traversal limited to intervals, every record outside them. Each piece's
// records go to a temporary file that the Merger appends in piece order.
class ApplyVarCal : public Algo {
public:
    class Engine;

    // One piece's temporary file with its contig index entry, and the recal
    // records of the piece that no input record matched.
    class Result : public Algo::Result, public VCFWriter::Result {
    public:
        std::string path;
        int64_t unmatched = 0;
        std::string firstUnmatched;  // "contig:POS END=E" of the first
    };

    ApplyVarCal(ShardContext* ctx, int argc, char** argv);
    ~ApplyVarCal() override;

    void list_files(RunInputFiles& files) const override;
    // Opens the readers and the output and writes the header.
    void setup() override;
    void merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* engineCtx, int index) override;
    // Copies what follows the last interval, then finishes the output; a
    // recal file with records no input record matched fails here, so that
    // the output of a mismatched pair is never left behind.
    void close() override;
    void discard() override;

    // The FILTER name of a VQSLOD value: a tranche's name (T[0]'s with "+"
    // below every tranche) or PASS; LOW_VQSLOD or PASS by the cut-off.
    const std::string& decideFilter(double vqslod) const;

    int32_t varType = VAR_SNP;
    std::string outputPath;
    std::string vcfPath;
    std::string recalPath;
    std::string tranchesPath;
    // Descending by level: T[0] the widest, T[n-1] the one that passes.
    std::vector<Tranche> tranches;
    // The filter names VarCal let pass besides PASS: they tell the records
    // of a split site that it scored from those it did not.
    FilterSet ignoreInputFilters;
    std::vector<Contig> contigs;
    std::map<std::string, int> contigIndex;
    double sensitivity = 0;
    // The most negative finite double stands for "not given".
    double vqslodCutoff = -std::numeric_limits<double>::max();
    std::unique_ptr<VCFWriter> writer;
    std::unique_ptr<VCFCache> inputReader;
    std::unique_ptr<VCFCache> recalReader;

private:
    void parseOptions(int argc, char** argv);
    // The tranches file read and checked against the options: the levels
    // kept, or a refusal that says why none is.
    void loadTranches();
    // The header lines of the new FILTER definitions and the prefixes of
    // the input's definitions they replace.
    void filterDefinitions(std::vector<std::string>& lines, std::vector<std::string>& prefixes) const;
    void writeHeader();
    // Copies, unchanged, the input records from the copy cursor up to the
    // contig numbered contig at position to (a contig number past the last:
    // to the genome's end), one temporary file per contig.
    void copyUntil(size_t contig, Locus to);
    void copyRange(size_t contig, Locus from, Locus to);

    std::string passName = "PASS";
    std::string lowName = "LOW_VQSLOD";
    std::string belowAllName;  // T[0]'s name and "+"
    int64_t unmatched = 0;
    std::string firstUnmatched;
    // Outside the traversed intervals, in a traversal that has them.
    bool copyGaps = false;
    size_t copyContig = 0;
    Locus copyFrom = 0;
    std::unique_ptr<VCFCache> gapReader;
    std::unique_ptr<VCFWriter> gapWriter;
    std::vector<const VCFRecord*> gapRecords;
    std::string gapLine;
};

// The per-thread worker: per step, the input records that start in it are
// matched with the recal records there, rewritten or copied, and written to
// the piece's temporary file.
class ApplyVarCal::Engine : public Algo::Engine {
public:
    Engine(ShardContext* ctx, ApplyVarCal* algo);
    ~Engine() override;

    void begin() override;
    void advance_to(Locus from, Locus to) override;
    std::unique_ptr<Algo::Result> finish_piece() override;

private:
    struct Item {
        std::string_view key;
        std::string_view value;
        bool flag;  // written without "=value"
    };

    // What became of a recal record of the step.
    enum RecalState : uint8_t { RECAL_UNMATCHED, RECAL_MATCHED, RECAL_UNPAIRED };
    // The shares of a site's input records that VarCal may have scored, as
    // bits: those of the kinds applied here, those its filters let pass.
    static constexpr int SHARE_OWN_KINDS = 1;
    static constexpr int SHARE_UNFILTERED = 2;

    // Each input record of the step with its recal record, if any: records
    // of one position and END (a multi-allelic site split into one record
    // per ALT, for one) take the recal records there in order.
    void pairRecords();
    // Pairs the input records of site with the recal records of siteRecal.
    void pairSite();
    bool inShare(int share, size_t input) const;
    // How many records of the two files share the position and END of
    // recal, after the first unmatched one's place.
    void appendSiteCounts(const VCFRecord& recal, long end);
    void applyRecord(const VCFRecord& record, int mask, int32_t recalIndex);
    void writeRewritten(const VCFRecord& record, const VCFRecord* recal, double vqslod);
    void writeLine(const VCFRecord& record);

    ApplyVarCal* apply;
    bool pieceOpen = false;
    std::string pieceFile;
    std::unique_ptr<VCFWriter> pieceWriter;
    std::unique_ptr<VCFCache> inputReader;
    std::unique_ptr<VCFCache> recalReader;
    std::vector<const VCFRecord*> inputRecords;  // those that start in the step
    std::vector<int> inputMasks;
    std::vector<int32_t> pairedRecal;  // per input record: its recal record, -1 none
    std::vector<uint8_t> inSite;       // per input record: already in a site
    std::vector<const VCFRecord*> recalRecords;  // those that start in the step
    std::vector<long> recalEnds;                 // their END values, -1 none
    std::vector<uint8_t> recalMatched;           // their RecalState
    std::vector<size_t> site;       // input records of one position and END
    std::vector<size_t> siteRecal;  // recal records of the same
    std::vector<Item> info;
    std::vector<Item> recalInfo;
    std::vector<std::string_view> filters;
    std::string line;
    int64_t unmatched = 0;
    std::string firstUnmatched;
};

// The END of a recal record, -1 without a readable one, once its VQSLOD is
// checked: a record without one, or whose VQSLOD is NaN or text that is no
// number, throws std::runtime_error naming the record and recalPath.
long recalRecordEnd(const VCFRecord& recal, const std::string& algo, const std::string& recalPath);
// Appends the data line of record to out as it was read, with its line feed.
void appendVcfLine(std::string& out, const VCFRecord& record);
// Writes line, the text of record, to writer's output and indexes it; a
// failed write throws the output's error.
void writeIndexed(VCFWriter& writer, const std::string& line, const VCFRecord& record);

void register_apply_varcal();
