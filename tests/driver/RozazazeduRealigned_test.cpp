// Where the haplotype caller's realignment puts the reads of its regions, as
// the test driver's TestRealigned writes them to a BAM: samtools reads,
// indexes and recomputes MD/NM on that BAM without complaint, and the reads
// that the caller gives to a haplotype with an indel carry that indel at its
// left-aligned place in their CIGAR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "driver/CallerPeerChecks.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

using namespace caller_test;

namespace {
using Reference = std::map<std::string, std::string>;

Reference read_fasta(const std::string& path) {
    Reference contigs;
    std::istringstream in(read_file(path));
    std::string line, *current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '>') {
            current = &contigs[line.substr(1, line.find_first_of(" \t") - 1)];
            continue;
        }
        for (char c : line) current->push_back(char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
    return contigs;
}

// An insertion before reference base pos (0-based) or a deletion of the
// bases [pos, pos + length): how a CIGAR places it.
struct Indel {
    std::string contig;
    uint32_t pos = 0;
    bool insertion = false;
    uint32_t length = 0;
    std::string inserted;  // insertions only

    auto key() const { return std::tie(contig, pos, insertion, length); }
    bool operator<(const Indel& o) const { return key() < o.key(); }
    bool operator==(const Indel& o) const { return key() == o.key(); }
    uint32_t ref_length() const { return insertion ? 0 : length; }
    std::string text() const {
        return contig + ":" + std::to_string(pos + 1) +
               (insertion ? " ins " + inserted : " del " + std::to_string(length));
    }
};

// The indel moved to its leftmost equivalent place on the reference alone,
// as a normalised VCF has it.
Indel left_aligned(const std::string& ref, Indel d) {
    if (d.insertion) {
        while (d.pos > 0 && !d.inserted.empty() && ref[d.pos - 1] == d.inserted.back()) {
            d.inserted = ref[d.pos - 1] + d.inserted.substr(0, d.inserted.size() - 1);
            --d.pos;
        }
    } else {
        while (d.pos > 0 && ref[d.pos - 1] == ref[d.pos + d.length - 1]) --d.pos;
    }
    return d;
}

// The rightmost equivalent position: a read shows which of the places the
// indel takes only when it spans all of them.
uint32_t rightmost_place(const std::string& ref, Indel d) {
    if (d.insertion) {
        while (d.pos < ref.size() && !d.inserted.empty() && ref[d.pos] == d.inserted.front()) {
            d.inserted = d.inserted.substr(1) + ref[d.pos];
            ++d.pos;
        }
    } else {
        while (d.pos + d.length < ref.size() && ref[d.pos] == ref[d.pos + d.length]) ++d.pos;
    }
    return d.pos;
}

// The indels of a CIGAR placed at start, with the inserted bases when bases
// (the query's) are given; the reference end in end.
std::vector<Indel> cigar_indels(const std::string& contig, uint32_t start, const std::string& cigar,
                                const std::string& bases, uint32_t& end) {
    std::vector<Indel> indels;
    uint32_t r = start, q = 0, n = 0;
    for (char c : cigar) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + uint32_t(c - '0');
            continue;
        }
        if (c == 'M' || c == '=' || c == 'X') {
            r += n;
            q += n;
        } else if (c == 'I') {
            indels.push_back({contig, r, true, n, bases.empty() ? std::string() : bases.substr(q, n)});
            q += n;
        } else if (c == 'D') {
            indels.push_back({contig, r, false, n, {}});
            r += n;
        } else if (c == 'N') {
            r += n;
        } else if (c == 'S') {
            q += n;
        }
        n = 0;
    }
    end = r;
    return indels;
}

// One record of the realigned BAM: its place, CIGAR and indels, and the
// indels of its best haplotype (from the "XH" tag), left-aligned.
struct Realigned {
    std::string name, contig, cigar, region;
    uint32_t pos = 0, end = 0;
    std::vector<Indel> indels;
    const std::vector<Indel>* haplotype = nullptr;
};

struct RealignedSet {
    std::vector<Realigned> records;
    std::map<std::string, std::vector<Indel>> haplotypes;  // by "XH" value
};

// The value of the SAM field that starts with prefix ("XH:Z:"), "" when none.
std::string tag_value(const std::vector<std::string>& fields, const std::string& prefix) {
    for (size_t i = 11; i < fields.size(); ++i)
        if (fields[i].compare(0, prefix.size(), prefix) == 0) return fields[i].substr(prefix.size());
    return {};
}

void read_realigned(const std::string& sam, const Reference& reference, RealignedSet& set) {
    for (const std::string& line : split(sam, '\n')) {
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() < 11) continue;
        Realigned r;
        r.name = f[0];
        r.contig = f[2];
        r.pos = uint32_t(std::stoul(f[3])) - 1;
        r.cigar = f[5];
        r.region = tag_value(f, "XR:Z:");
        r.indels = cigar_indels(r.contig, r.pos, r.cigar, f[9], r.end);
        const std::string hap = tag_value(f, "XH:Z:");
        auto [found, added] = set.haplotypes.try_emplace(hap);
        if (added) {
            const std::vector<std::string> parts = split(hap, ',');
            EXPECT_EQ(parts.size(), 3u) << r.name << " XH:" << hap;
            if (parts.size() == 3) {
                uint32_t end = 0;
                for (const Indel& d : cigar_indels(r.contig, uint32_t(std::stoul(parts[0])), parts[1], parts[2], end))
                    found->second.push_back(left_aligned(reference.at(r.contig), d));
            }
        }
        r.haplotype = &found->second;
        set.records.push_back(std::move(r));
    }
}

// Per indel, among the realigned reads that span all its equivalent places
// with MARGIN bases to spare: all of them, those whose best haplotype
// carries it, and how many of those carry it in their CIGAR at its
// left-aligned place (right kind and length). The denominator is the
// haplotype's reads, not every read over the indel: a heterozygous indel is
// on about half of them, and the caller chose which half from the
// likelihoods, not the realignment; what the realignment owes is that a read
// placed by an indel haplotype shows the indel, and shows it leftmost.
// Reads that carry it though their haplotype does not are counted apart.
// A read with a base error among the inserted bases carries another
// insertion, whose leftmost place may differ (the read's GGAAG[G]AAAAG,
// where the haplotype has GGAAG[A]AAAAG, is leftmost as GGAA[G]GAAAAG): an insertion of
// the same length near the indel, with bases that are no rotation of the
// indel's, that sits at its own leftmost place for those bases counts as
// placed, and apart as other_bases. The indel's own bases elsewhere than at
// its place stay misplaced.
struct IndelFigures {
    Indel indel;
    std::string genotype;
    size_t spanning = 0, supporting = 0, placed = 0, other_bases = 0, unsupported_carriers = 0;
    std::vector<const Realigned*> misplaced;
};

constexpr uint32_t MARGIN = 10;

bool leftmost_with_other_bases(const std::string& ref, const Indel& indel, uint32_t right, const Realigned& read) {
    if (!indel.insertion) return false;
    const std::string rotations = indel.inserted + indel.inserted;
    for (const Indel& e : read.indels)
        if (e.insertion && e.length == indel.length && e.pos + MARGIN >= indel.pos && e.pos <= right + MARGIN &&
            rotations.find(e.inserted) == std::string::npos && left_aligned(ref, e).pos == e.pos)
            return true;
    return false;
}

std::vector<IndelFigures> indel_figures(const RealignedSet& set, const Reference& reference,
                                        const std::vector<std::pair<Indel, std::string>>& indels) {
    std::map<std::string, std::vector<const Realigned*>> by_contig;
    for (const Realigned& r : set.records) by_contig[r.contig].push_back(&r);
    std::vector<IndelFigures> figures;
    for (const auto& [indel, genotype] : indels) {
        IndelFigures f;
        f.indel = indel;
        f.genotype = genotype;
        const std::string& ref = reference.at(indel.contig);
        const uint32_t right = rightmost_place(ref, indel);
        for (const Realigned* r : by_contig[indel.contig]) {
            if (r->pos + MARGIN > indel.pos || r->end < right + indel.ref_length() + MARGIN) continue;
            ++f.spanning;
            const bool carries = std::find(r->indels.begin(), r->indels.end(), indel) != r->indels.end();
            if (std::find(r->haplotype->begin(), r->haplotype->end(), indel) == r->haplotype->end()) {
                f.unsupported_carriers += carries;
                continue;
            }
            ++f.supporting;
            if (carries) {
                ++f.placed;
            } else if (leftmost_with_other_bases(ref, indel, right, *r)) {
                ++f.placed;
                ++f.other_bases;
            } else {
                f.misplaced.push_back(r);
            }
        }
        figures.push_back(std::move(f));
    }
    return figures;
}

// Every indel with supporting reads has at least 95% of them placed; the
// ones below are printed with their figures and a few of their reads.
void expect_indels_left_aligned(const std::vector<IndelFigures>& figures, const char* what) {
    size_t with_support = 0, supporting = 0, placed = 0, other_bases = 0, below = 0;
    for (const IndelFigures& f : figures) {
        if (f.supporting == 0) continue;
        ++with_support;
        supporting += f.supporting;
        placed += f.placed;
        other_bases += f.other_bases;
        if (f.placed >= 0.95 * double(f.supporting)) continue;
        ++below;
        std::ostringstream text;
        text << f.indel.text() << " GT " << f.genotype << ": " << f.placed << " of " << f.supporting
             << " supporting reads carry it left-aligned (" << f.spanning << " spanning, " << f.unsupported_carriers
             << " carriers without a haplotype that has it)";
        for (size_t i = 0; i < f.misplaced.size() && i < 3; ++i)
            text << "\n    " << f.misplaced[i]->name << " " << f.misplaced[i]->contig << ":" << f.misplaced[i]->pos + 1
                 << " " << f.misplaced[i]->cigar << " region " << f.misplaced[i]->region;
        ADD_FAILURE() << text.str();
    }
    printf("%s: %zu indels, %zu with supporting reads, %zu of %zu supporting reads placed (%zu with other inserted "
           "bases), %zu indels below 95%%\n",
           what, figures.size(), with_support, placed, supporting, other_bases, below);
}

// Every indel of every best haplotype, once.
std::vector<std::pair<Indel, std::string>> haplotype_indels(const RealignedSet& set) {
    std::set<Indel> all;
    for (const auto& [text, indels] : set.haplotypes) all.insert(indels.begin(), indels.end());
    std::vector<std::pair<Indel, std::string>> list;
    for (const Indel& d : all) list.push_back({d, "haplotype"});
    return list;
}

// TestRealigned's run on input; the realigned BAM's records as text after
// samtools has checked it: quickcheck, a coordinate-sorted header, index
// (which refuses records out of order), view and calmd against reference.
std::string run_realigned(const TempDir& dir, const std::string& reference, const std::string& input) {
    const std::string bam = dir.file("realigned.bam");
    const ProcessResult r =
        run_process(KORVINTA_TEST_DRIVER, {"-r", reference, "-i", input, "-t", "4", "--progress", "0", "--algo",
                                           "TestRealigned", "--bam", bam, dir.file("calls.vcf.gz")});
    EXPECT_EQ(r.status, 0) << r.err;
    peer_ok("samtools", {"quickcheck", "-v", bam});
    EXPECT_NE(peer_ok("samtools", {"view", "-H", bam}).find("@HD\tVN:1.5\tSO:coordinate"), std::string::npos);
    peer_ok("samtools", {"index", bam});
    const ProcessResult calmd = peer("samtools", {"calmd", "--no-PG", bam, reference});
    EXPECT_EQ(calmd.status, 0) << calmd.err;
    EXPECT_EQ(calmd.err, "");
    // The new places fit the bases: a read off by a base shows its mismatches
    // in calmd's NM, which counts the inserted and deleted bases as well.
    size_t records = 0, close = 0;
    for (const std::string& line : split(calmd.out, '\n')) {
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() < 11 || line[0] == '@') continue;
        uint32_t end = 0;
        int64_t mismatches = std::stoll(tag_value(f, "NM:i:"));
        for (const Indel& d : cigar_indels(f[2], 0, f[5], {}, end)) mismatches -= d.length;
        ++records;
        close += mismatches <= 3;
    }
    EXPECT_GE(double(close), 0.98 * double(records)) << close << " of " << records << " with 3 mismatches or fewer";
    return peer_ok("samtools", {"view", bam});
}

TEST(RozazazeduRealignedPeer, SamtoolsAcceptsTheSortedReadsAndHaplotypeIndelsAreLeftAligned) {
    TempDir dir;
    const std::string reference = test_data("ref_slice.fa");
    const std::string sam = run_realigned(dir, reference, test_data("caller_sample.bam"));
    const Reference contigs = read_fasta(reference);
    RealignedSet set;
    read_realigned(sam, contigs, set);
    EXPECT_GT(set.records.size(), 50u);
    expect_indels_left_aligned(indel_figures(set, contigs, haplotype_indels(set)), "haplotype indels");
}

class RozazazeduRealignedSlow : public testing::Test {
protected:
    void SetUp() override {
        reference = shared_data("ref.fa");
        sample = shared_data("sample.bam");
        truth = shared_data("truth.vcf.gz");
        highconf = shared_data("highconf.bed");
        if (reference.empty() || sample.empty() || truth.empty() || highconf.empty())
            GTEST_SKIP() << "the shared sample data is not here (set KORVINTA_SHARED_DATA to its folder)";
    }

    // The truth's indel alleles, each ALT of a record apart, trimmed of the
    // bases REF and ALT share; those left that are not a plain insertion
    // or deletion (a length change with substitutions) are passed over.
    std::vector<std::pair<Indel, std::string>> truth_indels(const Reference& contigs) const {
        std::vector<std::pair<Indel, std::string>> indels;
        const std::string text =
            peer_ok("bcftools", {"query", "-T", highconf, "-f", "%CHROM\t%POS\t%REF\t%ALT\t[%GT]\n", truth});
        for (const std::string& line : split(text, '\n')) {
            const std::vector<std::string> f = split(line, '\t');
            if (f.size() < 5) continue;
            for (const std::string& alt_allele : split(f[3], ',')) {
                std::string ref = f[2], alt = alt_allele;
                if (ref.size() == alt.size()) continue;
                uint32_t pos = uint32_t(std::stoul(f[1]));  // 1-based: the 0-based base after the first
                while (ref.size() > 1 && alt.size() > 1 && ref.back() == alt.back()) {
                    ref.pop_back();
                    alt.pop_back();
                }
                while (ref.size() > 1 && alt.size() > 1 && ref[0] == alt[0]) {
                    ref.erase(0, 1);
                    alt.erase(0, 1);
                    ++pos;
                }
                if (ref[0] != alt[0] || std::min(ref.size(), alt.size()) != 1) continue;
                Indel d{f[0], pos, alt.size() > 1, uint32_t(std::max(ref.size(), alt.size()) - 1),
                        alt.size() > 1 ? alt.substr(1) : std::string()};
                const Indel normal = left_aligned(contigs.at(d.contig), d);
                EXPECT_TRUE(normal == d) << "truth indel not left-aligned: " << d.text();
                indels.push_back({normal, f[4]});
            }
        }
        return indels;
    }

    std::string reference, sample, truth, highconf;
};

TEST_F(RozazazeduRealignedSlow, ReadsOverTruthIndelsCarryThemLeftAligned) {
    TempDir dir;
    const std::string input = marked_duplicates(reference, sample).bam;
    ASSERT_FALSE(HasFatalFailure());
    const std::string sam = run_realigned(dir, reference, input);
    const Reference contigs = read_fasta(reference);
    RealignedSet set;
    read_realigned(sam, contigs, set);
    const std::vector<std::pair<Indel, std::string>> truth_list = truth_indels(contigs);
    EXPECT_GT(truth_list.size(), 100u);
    const std::vector<IndelFigures> figures = indel_figures(set, contigs, truth_list);
    expect_indels_left_aligned(figures, "truth indels");
    // How the reads over each truth indel divide, for the record.
    size_t het = 0, hom = 0;
    double het_fraction = 0, hom_fraction = 0;
    for (const IndelFigures& f : figures) {
        if (f.spanning == 0) continue;
        const double fraction = double(f.placed + f.unsupported_carriers) / double(f.spanning);
        const bool homozygous = f.genotype.size() == 3 && f.genotype[0] == f.genotype[2];
        (homozygous ? hom_fraction : het_fraction) += fraction;
        ++(homozygous ? hom : het);
    }
    printf("truth indels: mean fraction of spanning reads carrying them %.3f over %zu heterozygous, %.3f over %zu "
           "homozygous\n",
           het ? het_fraction / double(het) : 0.0, het, hom ? hom_fraction / double(hom) : 0.0, hom);
    expect_indels_left_aligned(indel_figures(set, contigs, haplotype_indels(set)), "haplotype indels");
}
}  // namespace
