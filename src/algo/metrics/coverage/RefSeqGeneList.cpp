/*
 * Loads a tab-separated transcript table and answers which transcripts or genes overlap a range of
 * a contig. load() hands each line to parseLine(), which checks it and passes coding transcripts
 * to add(); index() runs once after the last line to build the totals and the lookup by gene
 * number. Ownership of the transcripts ends up in transcripts_, while the gene and contig lists
 * hold plain pointers to them. Query results point into this object too, so they must not outlive
 * it.
 */
#include "algo/metrics/coverage/RefSeqGeneList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int columns = 16;
const char* const cds_status_words[] = {"none", "unk", "incmpl", "cmpl"};

// Returns the word's position in cds_status_words, or -1 if unknown. The order matters:
// parseLine() takes 2 and above as a known coding end. Comparing lengths first keeps a mere prefix
// from matching.
int cds_status(const char* word) {
    // The last field keeps its line end.
    const size_t length = strcspn(word, "\r\n");
    for (int i = 0; i < 4; ++i)
        if (strlen(cds_status_words[i]) == length && strncmp(word, cds_status_words[i], length) == 0) return i;
    return -1;
}

int32_t to_int(const char* text) { return int32_t(strtol(text, nullptr, 10)); }

// Drops the extra 0 that a trailing comma produces: "100,200," parses to {100, 200, 0} and an
// exonCount of 2 cuts it to {100, 200}. A negative count leaves the list alone, for parseLine() to
// reject.
void cut_to(std::vector<int32_t>& values, int32_t count) {
    if (count >= 0 && values.size() > size_t(count)) values.resize(size_t(count));
}

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
struct LineFree {
    void operator()(char* line) const { free(line); }
};
}  // namespace

// Overwrites the commas in text, so the caller's buffer is used up. An empty piece becomes 0,
// which means even an empty text yields one value.
int parseIntList(char* text, std::vector<int32_t>& out) {
    out.clear();
    for (char* piece = text;;) {
        char* comma = strchr(piece, ',');
        if (comma) *comma = '\0';
        out.push_back(to_int(piece));
        if (!comma) break;
        piece = comma + 1;
    }
    return int(out.size());
}

// Ranges are half-open, so a range ending at 200 misses an exon starting at 200. The transcript
// bounds only rule out quickly; a range lying wholly within an intron does not overlap.
bool RefSeqTranscript::overlaps(int32_t begin, int32_t end) const {
    if (!(txStart < end && begin < txEnd) || exonCount < 1) return false;
    for (size_t i = 0; i < size_t(exonCount) && i < exonStarts.size() && i < exonEnds.size(); ++i)
        if (exonStarts[i] < end && begin < exonEnds[i]) return true;
    return false;
}

bool RefSeqGeneList::parseLine(char* line, const std::string& path) {
    // Splitting below overwrites the tabs and commas in line, so the error messages need this
    // intact copy.
    std::string copy(line);
    while (!copy.empty() && (copy.back() == '\n' || copy.back() == '\r')) copy.pop_back();
    std::vector<char*> fields;
    for (char* field = line;;) {
        fields.push_back(field);
        char* tab = strchr(field, '\t');
        if (!tab) break;
        *tab = '\0';
        field = tab + 1;
    }
    // Must come before the fixed indexes up to 15 are used. Further columns are ignored, but a
    // blank line has one field and fails the load.
    if (fields.size() < size_t(columns)) {
        fprintf(stderr, "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n", path.c_str());
        return false;
    }
    auto transcript = std::make_unique<RefSeqTranscript>();
    RefSeqTranscript& t = *transcript;
    t.bin = to_int(fields[0]);
    t.name = fields[1];
    t.strand = fields[3][0];
    t.txStart = to_int(fields[4]);
    t.txEnd = to_int(fields[5]);
    t.cdsStart = to_int(fields[6]);
    t.cdsEnd = to_int(fields[7]);
    t.exonCount = to_int(fields[8]);
    parseIntList(fields[9], t.exonStarts);
    cut_to(t.exonStarts, t.exonCount);
    parseIntList(fields[10], t.exonEnds);
    cut_to(t.exonEnds, t.exonCount);
    t.score = to_int(fields[11]);
    t.cdsStartStatus = cds_status(fields[13]);
    t.cdsEndStatus = cds_status(fields[14]);
    if (t.cdsStartStatus < 0 || t.cdsEndStatus < 0) {
        fprintf(stderr, "Unknown cds stat descr at line \"%s\" in RefSeq file %s\n", copy.c_str(), path.c_str());
        return false;
    }
    parseIntList(fields[15], t.exonFrames);
    cut_to(t.exonFrames, t.exonCount);
    // A negative count matches no list: it cannot describe a transcript.
    const size_t count = size_t(t.exonCount < 0 ? 0 : t.exonCount);
    if (t.exonCount < 0 || t.exonStarts.size() < count || t.exonEnds.size() < count || t.exonFrames.size() < count) {
        fprintf(stderr, "Exon starts or ends or frames count does not match exonCount at line \"%s\" in RefSeq file %s\n",
                copy.c_str(), path.c_str());
        return false;
    }
    // A valid but non-coding line is skipped and still returns true, so loading goes on and its
    // gene gets no entry from it.
    const bool coding = t.cdsStartStatus >= 2 && t.cdsEndStatus >= 2 && t.cdsStart != t.cdsEnd;
    if (coding) add(std::move(transcript), fields[2], fields[12]);
    return true;
}

void RefSeqGeneList::add(std::unique_ptr<RefSeqTranscript> transcript, const std::string& contig,
                         const std::string& gene) {
    RefSeqGene& owner = genesByName_[gene];
    if (owner.name.empty()) owner.name = gene;
    // An index of -1 marks a gene seen for the first time; numbers are given out consecutively, as
    // index() needs to fill its table without gaps.
    if (owner.index == -1) owner.index = nextGene_++;
    auto slot = byContig_.try_emplace(contig).first;
    // Both pointers refer into map elements, so they depend on the maps keeping their elements in
    // place as they grow.
    transcript->contig = slot->first.c_str();
    transcript->gene = &owner.index;
    // The plain pointers must be taken before the move below, which leaves transcript null.
    owner.transcripts.push_back(transcript.get());
    slot->second.push_back(transcript.get());
    transcripts_.push_back(std::move(transcript));
}

void RefSeqGeneList::index() {
    genesByIndex_.assign(genesByName_.size(), nullptr);
    for (const auto& [name, gene] : genesByName_) genesByIndex_[size_t(gene.index)] = &gene;
    transcriptCount_ = 0;
    exonCount_ = 0;
    for (const auto& [contig, list] : byContig_) {
        transcriptCount_ += int32_t(list.size());
        for (const RefSeqTranscript* t : list) exonCount_ += t->exonCount;
    }
}

bool RefSeqGeneList::load(const std::string& path) {
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "r"));
    if (!file) {
        fprintf(stderr, "Failed to open RefSeq file %s, %s\n", path.c_str(), strerror(errno));
        return false;
    }
    char* raw = nullptr;
    size_t capacity = 0;
    std::unique_ptr<char, LineFree> line;
    for (;;) {
        // Cleared so that a value found after the loop comes from the failed read; if none was
        // set, EIO is reported.
        errno = 0;
        const ssize_t length = getline(&raw, &capacity, file.get());
        // getline may move or allocate the buffer, even when it fails. The old pointer is
        // therefore released without freeing it and the current one adopted before the loop can
        // end.
        line.release();
        line.reset(raw);
        if (length < 0) break;
        if (raw[0] == '#') continue;
        if (!parseLine(raw, path)) return false;
    }
    // A list cut short by a read error (a directory fails on its first read)
    // is no list: its genes would silently be missing.
    if (ferror(file.get())) {
        fprintf(stderr, "Failed to read RefSeq file %s, %s\n", path.c_str(), strerror(errno ? errno : EIO));
        return false;
    }
    index();
    return true;
}

// Scans the contig's whole list and returns matches in load order. An unknown contig gives false
// and an empty out.
bool RefSeqGeneList::findTranscripts(const char* contig, int32_t begin, int32_t end,
                                     std::vector<const RefSeqTranscript*>& out) const {
    out.clear();
    auto found = byContig_.find(contig);
    if (found == byContig_.end()) return false;
    for (const RefSeqTranscript* t : found->second)
        if (t->overlaps(begin, end)) out.push_back(t);
    return !out.empty();
}

bool RefSeqGeneList::findGenes(const char* contig, int32_t begin, int32_t end, std::vector<const int32_t*>& out) const {
    out.clear();
    std::vector<const RefSeqTranscript*> transcripts;
    findTranscripts(contig, begin, end, transcripts);
    // A gene has a single index that all its transcripts point to, so comparing addresses is
    // enough to list it once.
    for (const RefSeqTranscript* t : transcripts)
        if (std::find(out.begin(), out.end(), t->gene) == out.end()) out.push_back(t->gene);
    return !out.empty();
}
