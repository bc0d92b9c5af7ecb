#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One coding transcript of a RefSeq gene table (UCSC refGene layout).
struct RefSeqTranscript {
    int32_t bin = 0;
    char strand = 0;
    int32_t txStart = 0, txEnd = 0, cdsStart = 0, cdsEnd = 0;  // 0-based, end exclusive
    int32_t exonCount = 0;
    std::vector<int32_t> exonStarts, exonEnds, exonFrames;
    int32_t score = 0;
    int32_t cdsStartStatus = 0, cdsEndStatus = 0;  // none 0, unk 1, incmpl 2, cmpl 3
    std::string name;
    const char* contig = nullptr;  // the key in the list's contig map
    const int32_t* gene = nullptr;  // the index field of its gene

    // Some exon of the transcript overlaps [begin, end).
    bool overlaps(int32_t begin, int32_t end) const;
};

struct RefSeqGene {
    int32_t index = -1;
    std::string name;
    std::vector<const RefSeqTranscript*> transcripts;  // file order
};

// The coding transcripts of a gene table, by contig for overlap queries and
// by gene; genes are numbered in order of first appearance.
class RefSeqGeneList {
public:
    // Reads the whole file; on failure prints one line on standard error
    // and returns false, the list kept as far as it was filled.
    bool load(const std::string& path);

    bool findTranscripts(const char* contig, int32_t begin, int32_t end,
                         std::vector<const RefSeqTranscript*>& out) const;
    // Distinct genes (their index fields) in order of their first
    // overlapping transcript.
    bool findGenes(const char* contig, int32_t begin, int32_t end, std::vector<const int32_t*>& out) const;

    const std::vector<const RefSeqGene*>& genes() const { return genesByIndex_; }
    int32_t transcriptCount() const { return transcriptCount_; }
    int32_t exonCount() const { return exonCount_; }

private:
    bool parseLine(char* line, const std::string& path);
    void add(std::unique_ptr<RefSeqTranscript> transcript, const std::string& contig, const std::string& gene);
    void index();

    std::vector<std::unique_ptr<RefSeqTranscript>> transcripts_;
    std::map<std::string, std::vector<const RefSeqTranscript*>> byContig_;
    std::map<std::string, RefSeqGene> genesByName_;
    std::vector<const RefSeqGene*> genesByIndex_;
    int32_t nextGene_ = 0;
    int32_t transcriptCount_ = 0;
    int32_t exonCount_ = 0;
};

// Cuts text in place at every comma and converts each piece (an empty one
// gives 0, so a trailing comma adds a 0); returns the number of values.
int parseIntList(char* text, std::vector<int32_t>& out);
