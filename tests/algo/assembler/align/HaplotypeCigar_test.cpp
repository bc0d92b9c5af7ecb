// The haplotype CIGAR of real truth haplotypes against their windows: its
// events are the truth records of that haplotype as bcftools norm writes
// them, and bcftools norm moves none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/align/AlignTestPairs.h"
#include "algo/assembler/align/AlignTestSupport.h"
#include "algo/assembler/align/CigarUtils.h"
#include "algo/assembler/align/Haplotype.h"

namespace {

// "POS REF ALT" of each event of the haplotype's CIGAR against the window.
std::vector<std::string> eventLines(const PairWindow& w, const std::string& bases, const Cigar& cigar) {
    // Neither haplotype is given a genome location, so the events come out as offsets into the
    // window. That is what lets the code below use them directly in substr.
    Haplotype ref(w.reference.data(), w.reference.size(), true);
    Haplotype hap(bases.data(), bases.size(), false);
    hap.cigar = cigar;
    EventMap events;
    hap.eventsFromCigar(ref, events);
    std::vector<std::string> lines;
    // loc is half-open and counts from 0, while POS counts from 1: a window starting at 1000 with
    // an event at offset 4 gives 1005. An event only points at a haplotype's bases, so the text is
    // copied out while ref and hap are still alive.
    for (const HaplotypeEvent& e : events)
        lines.push_back(std::to_string(w.start + e.loc.start + 1) + " " +
                        w.reference.substr(e.loc.start, e.loc.stop - e.loc.start) + " " +
                        std::string(e.haplotype->bases + e.offset, e.length));
    return lines;
}

// Reads a three-character genotype such as 0|1: character 0 belongs to haplotype 1 and character 2
// to haplotype 2, so 0|1 gives the record to haplotype 2 alone. Genotypes of another length and
// alleles other than 1 are passed over.
std::vector<std::string> truthLines(const PairWindow& w, int haplotype) {
    std::vector<std::string> lines;
    for (const TruthRecord& t : w.truth)
        if (t.genotype.size() == 3 && t.genotype[haplotype == 1 ? 0 : 2] == '1')
            lines.push_back(std::to_string(t.pos) + " " + t.ref + " " + t.alt);
    return lines;
}

TEST(HaplotypeCigar, TruthHaplotypesGiveTheirTruthRecords) {
    const std::vector<PairWindow> windows = readPairWindows(test_data("sw_pairs.txt"));
    // Without this check an empty input file would let the loops run zero times and the test pass.
    ASSERT_FALSE(windows.empty());
    for (const PairWindow& w : windows)
        for (int h = 1; h <= 2; ++h) {
            const std::string& bases = w.haplotypes[h - 1];
            Cigar cigar;
            ASSERT_TRUE(CigarUtils::computeCigar(w.reference.data(), w.reference.size(), bases.data(), bases.size(),
                                                 cigar))
                << w.region;
            EXPECT_EQ(cigar.getReferenceLength(), int64_t(w.reference.size()));
            // Both sides are ordered lists, so the events must also come in the order of the truth
            // records.
            EXPECT_EQ(eventLines(w, bases, cigar), truthLines(w, h)) << w.region << " haplotype " << h << " "
                                                                     << cigar.toString();
            // The workspace form, filling every row, says the same.
            SWWorkspace ws;
            CigarUtils::prepareSWWorkspace(ws.capacity, ws.block, uint32_t(w.reference.size()),
                                           uint32_t(bases.size()), ws.regions);
            Cigar viaWorkspace;
            const int32_t rows = int32_t(bases.size()) + 2 * SW_PAD_LENGTH;
            EXPECT_TRUE(CigarUtils::computeCigarWithWorkspace(w.reference.data(), w.reference.size(), bases.data(),
                                                              bases.size(), 0, rows, 1, 0, rows, viaWorkspace,
                                                              ws.regions));
            // The check above is an EXPECT, which does not leave the test, so the block is freed
            // on failure too. The CIGAR is read after this line and may not depend on the block.
            free(ws.block);
            EXPECT_EQ(viaWorkspace.toString(), cigar.toString()) << w.region;
        }
}

// Each window becomes a contig of its own and our events become its VCF. bcftools norm left-aligns
// and trims records against that sequence, so output equal to the input shows that the events were
// already normalised.
TEST(HaplotypeCigarPeer, BcftoolsNormMovesNoneOfOurEvents) {
    const std::vector<PairWindow> windows = readPairWindows(test_data("sw_pairs.txt"));
    TempDir dir;
    int events = 0;
    for (size_t k = 0; k < windows.size(); ++k) {
        const PairWindow& w = windows[k];
        write_file(dir.file("w.fa"), ">w\n" + w.reference + "\n");
        std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=w,length=" + std::to_string(w.reference.size()) +
                          ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        // An event carried by both haplotypes is written once, because the set drops the second
        // copy.
        std::set<std::string> ours;
        for (int h = 1; h <= 2; ++h) {
            Cigar cigar;
            const std::string& bases = w.haplotypes[h - 1];
            ASSERT_TRUE(CigarUtils::computeCigar(w.reference.data(), w.reference.size(), bases.data(), bases.size(),
                                                 cigar));
            for (const std::string& line : eventLines(w, bases, cigar)) {
                // Positions relative to the window, which is the contig here.
                const size_t space = line.find(' ');
                // Takes the window start off again: with a start of 1000, the line "1005 A G"
                // becomes "5 A G".
                const std::string local = std::to_string(std::stoi(line.substr(0, space)) - w.start) + line.substr(space);
                ours.insert(local);
            }
        }
        // The set is in text order, where "10 A G" comes before "5 A G". Sorting by the number
        // first puts the records in position order.
        std::vector<std::pair<int, std::string>> sorted;
        for (const std::string& line : ours) sorted.push_back({std::stoi(line), line});
        std::sort(sorted.begin(), sorted.end());
        for (const auto& [pos, line] : sorted) {
            std::string fields = line;
            std::replace(fields.begin(), fields.end(), ' ', '\t');
            const size_t tab = fields.find('\t');
            // The line "5 A G" becomes the fields w, 5, ., A, G and three more dots: the ID goes
            // between POS and REF, and QUAL, FILTER and INFO stay empty.
            vcf += "w\t" + fields.substr(0, tab) + "\t." + fields.substr(tab) + "\t.\t.\t.\n";
            ++events;
        }
        write_file(dir.file("ours.vcf"), vcf);
        const ProcessResult r =
            run_process(find_program("bcftools"), {"norm", "-f", dir.file("w.fa"), dir.file("ours.vcf")});
        ASSERT_EQ(r.status, 0) << r.err;
        // Header lines are left out of the comparison, since norm adds lines of its own to them.
        std::string records;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#') records += line + "\n";
        EXPECT_EQ(records, vcf.substr(vcf.find("w\t"))) << w.region;
    }
    // Guards against a pass in which hardly any event was put to the test.
    EXPECT_GT(events, 10);
}

}  // namespace
