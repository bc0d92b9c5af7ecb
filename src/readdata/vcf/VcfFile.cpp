/*
 * Decides whether a VCF file can be used and whether it fits the reference. The first probes read
 * a few bytes or lines; checkVcfContigs parses the header, picks one contig list through
 * getVcfContigs and compares lengths by name. requireVcfContigsFit turns its false into an
 * exception, while requireVcfRecordsInReference ignores the header and asks the index for records
 * that lie outside the reference. Contig names are pointers into the header or index they came
 * from, so that object has to outlive the list.
 */
#include "readdata/vcf/VcfFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "readdata/genome/FastaReference.h"
#include "readdata/index/GenomeIndexFactory.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfDataLine.h"

namespace {
[[noreturn]] void throw_vcf_error(const std::string& reason, const char* path) {
    throw std::runtime_error(reason + path);
}

// The contigs that the file's index holds records of, read from the index
// alone.
std::set<std::string> indexed_contigs(const char* path) {
    VCFCache cache(path);
    const GenomeIndex& index = cache.genomeIndex();
    std::set<std::string> names;
    for (const Contig& contig : index.contigs())
        if (index.find(contig.name)) names.insert(contig.name);
    return names;
}

// A file of sites whose records all lie on contigs the reference lacks
// (named "17" where the reference has "chr17") is of no use to the run,
// which goes on as if it had no sites: said once, naming the file.
void warnForeignContigs(const std::map<std::string, int>& referenceNumbers, const char* path) {
    std::set<std::string> used;
    try {
        used = indexed_contigs(path);
    } catch (const std::runtime_error&) {
        return;  // the reader that opens the file later says what is wrong
    }
    std::string names;
    size_t listed = 0;
    for (const std::string& name : used) {
        // One shared contig is enough to keep quiet, since then some records can be used.
        if (referenceNumbers.count(name)) return;
        // listed stops at 5, so seven foreign contigs print as five names followed by ", ...".
        if (listed < 5) names += (listed++ ? ", " : "") + name;
    }
    // An index without records gives no ground for a warning.
    if (used.empty()) return;
    if (listed < used.size()) names += ", ...";
    fprintf(stderr, "Warning: none of the contigs of the vcf file %s (%s) is in the reference; its records are not "
            "used\n", path, names.c_str());
}
}  // namespace

bool isVcfFile(const char* path) {
    std::unique_ptr<IOHandle> in = open_iohandle(path, "r");
    if (!in) return false;
    char start[12];
    const ssize_t n = in->read(start, sizeof start);
    return n == ssize_t(sizeof start) && std::memcmp(start, "##fileformat", sizeof start) == 0;
}

void checkVcfFileFormat(IOHandle* in, const char* path) {
    char start[1024];
    // One byte of the buffer is kept back for the NUL that sscanf needs.
    const ssize_t n = in->read(start, sizeof start - 1);
    if (n < 0)
        throw std::runtime_error(std::string("Failed to read vcf file ") + path + ": " +
                                 (file_compression(path) == FileCompression::GZIP ? gzip_vcf_remedy(path)
                                                                                  : std::string(in->strerror())));
    if (n == 0) throw_vcf_error("Empty vcf file ", path);
    start[n] = '\0';
    int major = 0, minor = 0;
    // Both numbers must be read: "VCFv4.2" gives 2 and passes, while "VCFv4" gives 1 and is
    // refused.
    if (sscanf(start, "##fileformat=VCFv%d.%d", &major, &minor) != 2)
        throw_vcf_error("Unrecognized format for vcf file ", path);
    if (major != 4)
        throw_vcf_error("Unsupported format v" + std::to_string(major) + "." + std::to_string(minor) +
                            " for vcf file ",
                        path);
}

bool firstLinePosition(const char* path, std::string& contig, uint32_t& start) {
    std::unique_ptr<IOHandle> in = open_iohandle(path, "r");
    if (!in) return false;
    std::string line;
    VcfDataLine fields;
    // The loop ends alike at the end of input and on a read error, and both lead to false.
    while (read_whole_line(in.get(), line) > 0) {
        const std::string_view text = line_text(line);
        // This test must come before the one for '#', which would skip the line as a header line.
        if (text.compare(0, 6, "#FGQB\t") == 0) {
            // The tag, the length and the band bounds come before the
            // contig and the 1-based start.
            fields.split(text);
            if (fields.count < 6) return false;
            // Moving the contig and the start into the first two columns lets start() and the code
            // below treat both kinds of line alike. The count check above makes sure that both
            // columns were set by this split.
            fields.fields[0] = fields.fields[4];
            fields.fields[1] = fields.fields[5];
        } else if (text.empty() || text[0] == '#') {
            continue;
        } else {
            fields.split(text);
        }
        // contig is set before the position is parsed, so it may have changed even when the result
        // is false.
        contig.assign(fields.fields[0]);
        return fields.start(start);
    }
    return false;
}

void getVcfContigs(const VCFHeader& header, const char* path, std::vector<Contig>& out) {
    out.clear();
    const std::map<std::string, std::vector<Contig>> groups = header.getContigs();
    // With a single assembly group there is nothing to choose, and the file needs no index.
    if (groups.size() == 1) {
        out = groups.begin()->second;
        return;
    }
    const std::set<std::string> used = indexed_contigs(path);
    size_t bestCount = 0;
    std::string best;
    for (const auto& [assembly, contigs] : groups) {
        size_t count = 0;
        for (const Contig& contig : contigs) count += used.count(contig.name);
        // The strict comparison keeps the earlier group, in the map's order, on a tie: with counts
        // 2, 5 and 5 the second group wins.
        if (count > bestCount) {
            bestCount = count;
            best = assembly;
        }
    }
    auto chosen = groups.find(best);
    if (chosen != groups.end()) out = chosen->second;
}

bool checkVcfContigs(const FastaReference* reference, const char* path, bool reportMissing) {
    if (!reference) return true;
    std::vector<Contig> referenceContigs;
    std::map<std::string, int> numbers;
    reference->getContigs(referenceContigs, numbers);

    std::unique_ptr<IOHandle> in = open_iohandle(path, "r");
    if (!in) throw std::invalid_argument(std::string("Cannot open file ") + path);
    VCFHeader header;
    header.parse(in.get());
    // The file is closed here because getVcfContigs may open it again by its path.
    in.reset();
    std::vector<Contig> contigs;
    getVcfContigs(header, path, contigs);

    bool consistent = true;
    for (const Contig& contig : contigs) {
        auto found = numbers.find(contig.name);
        if (found != numbers.end()) {
            // A length of 0 in the header is not compared, so a contig declared that way fits a
            // reference contig of any length.
            if (contig.length != 0 && referenceContigs[size_t(found->second)].length != contig.length) {
                fprintf(stderr, "Contig %s has different size in the vcf file %s than in the reference\n",
                        contig.name, path);
                consistent = false;
            }
        } else if (reportMissing) {
            fprintf(stderr, "Contig %s from the vcf file %s is not present in the reference\n", contig.name, path);
            consistent = false;
        }
    }
    // With reportMissing the missing contigs have been reported above, and after a length conflict
    // the caller gets false anyway. What is left is a file that passes although possibly none of
    // its records can be used.
    if (!reportMissing && consistent) warnForeignContigs(numbers, path);
    return consistent;
}

void requireVcfContigsFit(const FastaReference* reference, const std::string& path, const std::string& algo,
                          bool reportMissing) {
    if (!checkVcfContigs(reference, path.c_str(), reportMissing))
        throw std::invalid_argument(algo + ": Contigs in vcf " + path + " are not compatible with reference");
}

void requireVcfRecordsInReference(const FastaReference* reference, VCFCache& input, const std::string& algo) {
    if (!reference) return;
    std::vector<Contig> referenceContigs;
    std::map<std::string, int> numbers;
    reference->getContigs(referenceContigs, numbers);
    const GenomeIndex& index = input.genomeIndex();
    for (const Contig& contig : index.contigs()) {
        const GenomeIndex::ContigIndex* entry = index.find(contig.name);
        if (!entry || entry->record_count() == 0) continue;
        auto known = numbers.find(contig.name);
        // A contig the reference lacks gets length 0, so the search below starts at its beginning
        // and any record counts. For a known contig of length 1000 the search starts at 0-based
        // 1000, which is POS 1001, the first position past the end.
        const uint32_t length = known == numbers.end() ? 0 : referenceContigs[size_t(known->second)].length;
        uint32_t start = 0;
        if (!input.findRecordFrom(contig.name, length, start)) continue;
        const std::string record = "the record at " + std::string(contig.name) + ":" +
                                   std::to_string(uint64_t(start) + 1) + " of vcf " + input.path();
        if (known == numbers.end())
            throw std::invalid_argument(algo + ": " + record + " is on contig " + contig.name +
                                        ", which the reference does not have");
        throw std::invalid_argument(algo + ": " + record + " starts past the end of contig " + contig.name +
                                    ", whose length is " + std::to_string(length));
    }
}
