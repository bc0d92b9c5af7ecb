#include "readdata/vcf/GVCFWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/genome/FastaReference.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/VcfDataLine.h"

#include "support/GvcfModel.h"
#include "support/TestSupport.h"
#include "VcfWriterTestSupport.h"

namespace {
const std::vector<std::pair<std::string, uint32_t>> kContigs{{"c1", 5000}, {"c2", 3000}};

std::string reference(const std::string& contig, uint32_t begin, uint32_t end) {
    std::string bases;
    for (uint32_t pos = begin; pos < end; ++pos) bases += "ACGT"[gvcf_model::mix(contig.c_str(), pos, 7) % 4];
    return bases;
}

struct GenomePiece {
    std::string contig;
    uint32_t begin, end;
};

// A reference block over the whole of [begin, end).
GQBlock block_of(const std::string& contig, uint32_t begin, uint32_t end) {
    GQBlock b;
    b.gqLow = 0;
    b.gqHigh = 20;
    b.start = begin;
    b.end = end;
    b.minPL = {0, 5, 10};
    b.GQ.assign(end - begin, 5);
    b.DP.assign(end - begin, 9);
    const std::string bases = reference(contig, begin, end);
    b.bases.assign(bases.begin(), bases.end());
    return b;
}

// Pieces cut at every cut position of the genome seen as one line of
// contigs, limited to [from, to) of that line.
std::vector<GenomePiece> cut_genome(const std::vector<uint32_t>& cuts, uint32_t from = 0, uint32_t to = UINT32_MAX) {
    std::vector<GenomePiece> pieces;
    uint32_t offset = 0;
    for (const auto& [contig, length] : kContigs) {
        uint32_t begin = 0;
        for (uint32_t pos = 1; pos <= length; ++pos) {
            const uint32_t global = offset + pos;
            bool cut = pos == length || global == from || global == to;
            for (uint32_t c : cuts) cut = cut || c == global;
            if (!cut) continue;
            const uint32_t gb = offset + begin;
            if (gb >= from && gb < to) pieces.push_back({contig, begin, pos});
            begin = pos;
        }
        offset += length;
    }
    return pieces;
}

// With gvcf clear the pieces write only their variant records, as a caller
// outside gVCF mode does, yet each still hands over a leading and a trailing
// block: the writer must pass them over.
// With listContigs the output's index lists every contig of the header
// before the first piece, also those the pieces never reach.
void write_gvcf(const std::string& path, const std::vector<GenomePiece>& pieces, bool noOptimize, bool gvcf = true,
                bool listContigs = false) {
    GVCFWriter writer("Gvcf", gvcf);
    writer.options.noOptimize = noOptimize;
    writer.open(path.c_str());
    if (listContigs) {
        std::vector<Contig> contigs;
        for (const auto& [name, length] : kContigs) contigs.push_back({name.c_str(), 0, length});
        writer.genomeIndex().setContigs(contigs);
    }
    VCFHeader header = gvcf_model::header(kContigs);
    writer.writeHeader(header);
    std::unique_ptr<VCFWriter> clone = writer.clone();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const GenomePiece& p = pieces[i];
        const std::string temp = path + "_" + std::to_string(i);
        clone->open(temp.c_str());
        clone->beginContig(p.contig.c_str());
        GVCFWriter::Result result;
        gvcf_model::PieceWriter(*clone, p.contig.c_str(), p.begin, p.end, gvcf)
            .write(reference(p.contig, p.begin, p.end).c_str(), result);
        if (!gvcf) result.first = result.last = block_of(p.contig, p.begin, p.end);
        clone->endContig(&result);
        clone->close();
        writer.mergeFile(&result, temp.c_str());
        std::remove(temp.c_str());
    }
    writer.close();
}

std::string unsharded_text(const TempDir& dir) {
    const std::string path = dir.file("whole.vcf.gz");
    write_gvcf(path, cut_genome({}), false);
    return vcf_writer_test::output_text(path);
}

struct CutCase {
    std::string name;
    std::vector<uint32_t> cuts;
};

std::vector<CutCase> cut_cases() {
    std::vector<uint32_t> dense;
    for (uint32_t pos = 3; pos < 400; pos += 7) dense.push_back(pos);
    return {
        {"thousands", {1000, 2000, 3000, 4000, 6000, 7000}},
        {"band_borders", {36, 37, 38, 74, 111, 4999, 5001, 5037}},
        {"dense", dense},
    };
}

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class GvcfPieces : public testing::TestWithParam<CutCase> {};
}  // namespace

TEST_P(GvcfPieces, JoinedBlocksGiveTheUncutText) {
    TempDir dir;
    const std::string expected = unsharded_text(dir);
    ASSERT_NE(expected.find("END="), std::string::npos);
    const std::string path = dir.file("cut.vcf.gz");
    write_gvcf(path, cut_genome(GetParam().cuts), false);
    EXPECT_EQ(vcf_writer_test::output_text(path), expected);
}

// Consecutive shards each write a partial file; joined, they give the
// unsharded text, whether a shard border cuts a block or a shard holds
// the end of one contig and the start of the next.
TEST_P(GvcfPieces, PartialFilesOfShardsJoinIntoTheUnshardedText) {
    TempDir dir;
    const std::string expected = unsharded_text(dir);
    const std::vector<uint32_t> borders{0, 1234, 5600, 6000, 8000};
    GVCFWriter joined("Join");
    const std::string path = dir.file("joined.vcf.gz");
    joined.open(path.c_str());
    for (size_t s = 0; s + 1 < borders.size(); ++s) {
        const std::string part = dir.file("shard" + std::to_string(s) + ".vcf.gz");
        write_gvcf(part, cut_genome(GetParam().cuts, borders[s], borders[s + 1]), true);
        EXPECT_NE(vcf_writer_test::output_text(part).find("#FGQB\t"), std::string::npos);
        joined.merge(part.c_str());
    }
    joined.close();
    EXPECT_EQ(vcf_writer_test::output_text(path), expected);
}

// A shard whose index lists contigs it never reached (a caller gives the
// header's contigs to the index): those are passed over in the join.
TEST_P(GvcfPieces, PartialFilesListingEveryContigJoin) {
    TempDir dir;
    const std::string expected = unsharded_text(dir);
    const std::vector<uint32_t> borders{0, 1234, 5000, 6000, 8000};
    GVCFWriter joined("Join");
    const std::string path = dir.file("joined.vcf.gz");
    joined.open(path.c_str());
    for (size_t s = 0; s + 1 < borders.size(); ++s) {
        const std::string part = dir.file("shard" + std::to_string(s) + ".vcf.gz");
        write_gvcf(part, cut_genome(GetParam().cuts, borders[s], borders[s + 1]), true, true, true);
        joined.merge(part.c_str());
    }
    joined.close();
    EXPECT_EQ(vcf_writer_test::output_text(path), expected);
}

// Without the gVCF flag, a shard's output is a complete VCF even when the
// writer keeps empty contigs for a later join: no "#FGQB" line, the blocks
// the pieces hand over ignored. Its data lines follow the previous shard's
// in order, and the writer's join of whole files gives the unsharded text.
TEST_P(GvcfPieces, PlainShardsAreCompleteFiles) {
    TempDir dir;
    const std::string whole = dir.file("whole.vcf.gz");
    write_gvcf(whole, cut_genome({}), false, false);
    const std::string expected = vcf_writer_test::output_text(whole);
    ASSERT_NE(expected.find("\t0/1:"), std::string::npos);
    ASSERT_EQ(expected.find("END="), std::string::npos);
    const size_t headerEnd = expected.find("\n#CHROM");
    const std::string header = expected.substr(0, expected.find('\n', headerEnd + 1) + 1);

    const std::vector<uint32_t> borders{0, 1234, 5600, 6000, 8000};
    GVCFWriter joined("Join", false);
    const std::string path = dir.file("joined.vcf.gz");
    joined.open(path.c_str());
    std::string concatenated = header;
    for (size_t s = 0; s + 1 < borders.size(); ++s) {
        const std::string part = dir.file("shard" + std::to_string(s) + ".vcf.gz");
        write_gvcf(part, cut_genome(GetParam().cuts, borders[s], borders[s + 1]), true, false);
        const std::string text = vcf_writer_test::output_text(part);
        EXPECT_EQ(text.find("#FGQB"), std::string::npos) << part;
        ASSERT_EQ(text.compare(0, header.size(), header), 0) << part;
        concatenated += text.substr(header.size());
        joined.merge(part.c_str());
    }
    joined.close();
    EXPECT_EQ(concatenated, expected);
    EXPECT_EQ(vcf_writer_test::output_text(path), expected);
}

// bcftools concat joins the shards of a plain output into the unsharded
// records.
TEST(GVCFWriterPeer, ConcatJoinsPlainShards) {
    TempDir dir;
    const std::string whole = dir.file("whole.vcf.gz");
    write_gvcf(whole, cut_genome({1000, 2000}), false, false);
    std::vector<std::string> args{"concat", "--no-version", "-Ov"};
    const std::vector<uint32_t> borders{0, 1500, 5000, 8000};
    for (size_t s = 0; s + 1 < borders.size(); ++s) {
        args.push_back(dir.file("shard" + std::to_string(s) + ".vcf.gz"));
        write_gvcf(args.back(), cut_genome({1000, 2000}, borders[s], borders[s + 1]), true, false);
    }
    const std::string concatenated = vcf_writer_test::run_ok("bcftools", args);
    const std::string expected = vcf_writer_test::run_ok("bcftools", {"view", "--no-version", "-Ov", whole});
    EXPECT_EQ(concatenated, expected);
    EXPECT_NE(expected.find("\t0/1:"), std::string::npos);
}

TEST(GVCFWriterPeer, OutputParsesAndAnswersRegionsLikeTabix) {
    TempDir dir;
    const std::string path = dir.file("cut.vcf.gz");
    write_gvcf(path, cut_genome(cut_cases()[0].cuts), false);
    // Regions inside blocks, across piece borders and at the contigs' ends.
    const std::vector<std::string> regions{"c1", "c2", "c1:20-20", "c1:999-1002", "c1:4990-5000", "c2:1-40",
                                           "c2:595-610", "c2:2999-3000", "c1:100-"};
    vcf_writer_test::expect_peer_agrees(dir, path, regions, "c1\nc2\n");
}

INSTANTIATE_TEST_SUITE_P(Cuts, GvcfPieces, testing::ValuesIn(cut_cases()),
                         [](const auto& info) { return info.param.name; });

namespace {
GQBlock block(int band, uint32_t start, uint32_t end, int pl) {
    GQBlock b;
    b.gqLow = band;
    b.gqHigh = band + 20;
    b.start = start;
    b.end = end;
    b.minPL = {0, pl, 2 * pl};
    for (uint32_t pos = start; pos < end; ++pos) {
        b.GQ.push_back(band + int(pos % 20));
        b.DP.push_back(int(pos % 9));
        b.bases.push_back("ACGT"[pos % 4]);
    }
    return b;
}

struct JoinCase {
    std::string name;
    GQBlock b1, b2;
    GQBlock expect1, expect2;
};

void expect_block(const GQBlock& got, const GQBlock& want, const std::string& what) {
    EXPECT_EQ(got.gqLow, want.gqLow) << what;
    EXPECT_EQ(got.start, want.start) << what;
    EXPECT_EQ(got.end, want.end) << what;
    EXPECT_EQ(got.GQ, want.GQ) << what;
    EXPECT_EQ(got.DP, want.DP) << what;
    EXPECT_EQ(got.bases, want.bases) << what;
    if (!want.isEmpty()) {
        EXPECT_EQ(got.minPL, want.minPL) << what;
    }
}

GQBlock empty_at(uint32_t pos) {
    GQBlock b;
    b.clear(pos);
    return b;
}
}  // namespace

TEST(GVCFWriter, MergeGQBlockCases) {
    GQBlock joined = block(20, 10, 30, 5);
    joined.minPL = {0, 5, 10};
    const std::vector<JoinCase> cases{
        {"gap", block(20, 10, 20, 5), block(20, 25, 30, 3), block(20, 10, 20, 5), block(20, 25, 30, 3)},
        {"inside", block(20, 10, 30, 5), block(40, 15, 25, 1), empty_at(10), block(20, 10, 25, 5)},
        {"same_band", block(20, 10, 20, 5), block(20, 18, 30, 8), empty_at(10), joined},
        {"other_band_touching", block(20, 10, 20, 5), block(40, 20, 30, 1), block(20, 10, 20, 5),
         block(40, 20, 30, 1)},
        {"other_band_overlapping", block(20, 10, 20, 5), block(40, 15, 30, 1), block(20, 10, 20, 5),
         block(40, 20, 30, 1)},
    };
    for (JoinCase c : cases) {
        mergeGQBlock(c.b1, c.b2);
        expect_block(c.b1, c.expect1, c.name + " b1");
        expect_block(c.b2, c.expect2, c.name + " b2");
    }
}

// A partial file whose "#FGQB" line is damaged, or whose layout the writer
// never produces, is refused with a message naming it; one that is not
// there is named so, not as one without an index.
TEST(GVCFWriter, DamagedPartialFilesAreRefused) {
    TempDir dir;
    const std::string good = dir.file("good.vcf.gz");
    write_gvcf(good, cut_genome({}, 0, 5000), true);
    const std::string text = vcf_writer_test::output_text(good);
    const size_t border = text.find("#FGQB\t");
    ASSERT_NE(border, std::string::npos);

    struct Damage {
        std::string name;
        std::string text;
        std::string message;
    };
    const std::vector<Damage> cases{
        {"bad_length", text.substr(0, border) + "#FGQB\tx" + text.substr(border + 7), "invalid FGQB line format in file "},
        {"leading_line_of_other_contig", text.substr(0, border) + "#FGQB\t0\t-1\t-1\tc2\t1\t\t\t\t\n" +
             text.substr(text.find('\n', border) + 1),
         "partial gVCF file "},
    };
    for (const Damage& d : cases) {
        const std::string plain = dir.file(d.name + ".vcf");
        write_file(plain, d.text);
        const std::string damaged = dir.file(d.name + ".vcf.gz");
        indexVcfFile(plain.c_str(), damaged.c_str(), nullptr);
        GVCFWriter writer("Join");
        writer.open(dir.file(d.name + "_out.vcf.gz").c_str());
        try {
            writer.merge(damaged.c_str());
            ADD_FAILURE() << d.name << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Join: " + d.message, 0), 0u) << d.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(damaged), std::string::npos) << e.what();
        }
    }
    const std::string missing = dir.file("missing.vcf.gz");
    GVCFWriter writer("Join");
    writer.open(dir.file("missing_out.vcf.gz").c_str());
    try {
        writer.merge(missing.c_str());
        ADD_FAILURE() << "no exception for " << missing;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Join: failed to open file " + missing + ", No such file or directory");
    }
}

// A piece that starts with records before the pending block (the two
// pieces would overlap) is refused with both positions, whatever the
// previous piece covered: dropping them would lose calls, keeping them would
// unsort the file. A record inside the pending block cuts it and is kept.
TEST(GVCFWriter, LeadingRecordsAroundThePendingBlock) {
    struct Case {
        std::vector<uint32_t> positions;  // 1-based, variant records of the second piece
        std::string refused;              // what the message names; empty: joined
    };
    auto variant = [](uint32_t pos) { return "c1\t" + std::to_string(pos) + "\t.\tA\tC\t50\t.\t.\n"; };
    const std::vector<Case> cases{
        {{21, 41, 96, 121}, "record c1:21 A>C starts before c1:91"},
        {{91, 121}, ""},  // at the block's start: nothing of the block is left
        {{96, 121}, ""},
        {{101, 121}, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("out.vcf.gz");
        GVCFWriter writer("Gvcf");
        writer.open(path.c_str());
        std::unique_ptr<VCFWriter> clone = writer.clone();
        GVCFWriter::Result first;
        clone->open(dir.file("p0").c_str());
        clone->beginContig("c1");
        clone->endContig(&first);
        clone->close();
        first.first.clear(0);
        first.last = block(20, 90, 100, 5);
        writer.mergeFile(&first, dir.file("p0").c_str());

        GVCFWriter::Result second;
        clone->open(dir.file("p1").c_str());
        clone->beginContig("c1");
        std::string expected;
        for (uint32_t pos : c.positions) {
            VCFWriter::IndexUpdate update(clone.get(), pos - 1, pos);
            clone->output()->write_string(variant(pos).c_str());
            update.finish();
            expected += variant(pos);
        }
        clone->endContig(&second);
        clone->close();
        second.first.clear(c.positions[0] - 1);
        second.last.clear(UINT32_MAX);
        try {
            writer.mergeFile(&second, dir.file("p1").c_str());
            writer.close();
            EXPECT_TRUE(c.refused.empty()) << c.positions[0] << ": joined";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
            EXPECT_FALSE(c.refused.empty()) << e.what();
            continue;
        }
        const std::string text = vcf_writer_test::output_text(path);
        // The pending block ends where the first record starts.
        const uint32_t cut = std::min<uint32_t>(c.positions[0] - 1, 100);
        const size_t blockLine = text.find("c1\t91\t.\tG\t<NON_REF>\t.\t.\tEND=" + std::to_string(cut) + "\t");
        EXPECT_EQ(blockLine != std::string::npos, cut > 90) << text;
        EXPECT_EQ(text.substr(text.size() - expected.size()), expected) << text;
    }
}

// Complete gVCF files (no "#FGQB" lines) of whole contigs join as well.
TEST(GVCFWriter, CompleteFilesOfWholeContigsJoin) {
    TempDir dir;
    const std::string expected = unsharded_text(dir);
    const std::string first = dir.file("c1.vcf.gz"), second = dir.file("c2.vcf.gz");
    write_gvcf(first, cut_genome({1000}, 0, 5000), false);
    write_gvcf(second, cut_genome({6000}, 5000, 8000), false);
    const std::string path = dir.file("joined.vcf.gz");
    GVCFWriter joined("Join");
    joined.open(path.c_str());
    joined.merge(first.c_str());
    joined.merge(second.c_str());
    joined.close();
    EXPECT_EQ(vcf_writer_test::output_text(path), expected);
}

namespace {
// Pieces that see the overlap at their border differently. The previous
// piece of chrA (coverage_ref.fa) writes blocks up to 60 and leaves
// [60, 100) pending; the next one starts at 55 with a line reaching 130,
// then a record at 130 and a block to the contig's end.
constexpr uint32_t kPendingStart = 60, kPendingEnd = 100, kSpanStart = 55, kSpanEnd = 130;

struct PieceLine {
    GQBlock block;       // written as a block line when record is empty
    std::string record;  // a record's whole line
    uint32_t start = 0, end = 0;
};

struct BorderPiece {
    GQBlock first;
    std::vector<PieceLine> lines;
    GQBlock last;
};

std::string bases_of(FastaReference& fasta, uint32_t begin, uint32_t end) {
    std::string bases(end - begin, 'N');
    EXPECT_EQ(fasta.fetch("chrA", begin, end, bases.data()), int(end - begin));
    return bases;
}

GQBlock reference_block(FastaReference& fasta, int band, uint32_t start, uint32_t end) {
    GQBlock b = block(band, start, end, band + 5);
    const std::string bases = bases_of(fasta, start, end);
    b.bases.assign(bases.begin(), bases.end());
    return b;
}

PieceLine block_line(GQBlock b) {
    const uint32_t start = b.start, end = b.end;
    return {std::move(b), "", start, end};
}

std::string block_text(const TempDir& dir, const GQBlock& b) {
    const std::string path = dir.file("block_line.vcf");
    std::unique_ptr<IOHandle> out = open_iohandle(path.c_str(), "w");
    VariantContext::writeBlock(out.get(), b, "chrA", "samples", {"samples"});
    EXPECT_EQ(out->close(), 0);
    return read_file(path);
}

std::string record_text(uint32_t pos, const std::string& ref, const std::string& alt) {
    return "chrA\t" + std::to_string(pos + 1) + "\t.\t" + ref + "\t" + alt + "\t50\t.\t.\tGT:GQ:DP\t0/1:50:12\n";
}

const std::vector<std::pair<std::string, uint32_t>> kBorderContigs{{"chrA", 200}, {"chrB", 100}};

// Writes the pieces through one clone into an output (a partial one with
// noOptimize), as the engines and the Merger do.
void write_border_pieces(const std::string& path, const std::vector<BorderPiece>& pieces, bool noOptimize,
                         FastaReference* fasta) {
    GVCFWriter writer("Gvcf");
    writer.options.noOptimize = noOptimize;
    writer.setReference(fasta);
    writer.open(path.c_str());
    VCFHeader header = gvcf_model::header(kBorderContigs);
    writer.writeHeader(header);
    std::unique_ptr<VCFWriter> clone = writer.clone();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string temp = path + "_" + std::to_string(i);
        clone->open(temp.c_str());
        clone->beginContig("chrA");
        for (const PieceLine& line : pieces[i].lines) {
            VCFWriter::IndexUpdate update(clone.get(), line.start, line.end);
            if (line.record.empty())
                VariantContext::writeBlock(clone->output(), line.block, "chrA", "samples", {"samples"});
            else
                clone->output()->write_string(line.record.c_str());
            update.finish();
        }
        GVCFWriter::Result result;
        clone->endContig(&result);
        clone->close();
        result.first = pieces[i].first;
        result.last = pieces[i].last;
        writer.mergeFile(&result, temp.c_str());
        std::remove(temp.c_str());
    }
    writer.close();
}

std::string data_lines(const std::string& text) {
    std::string lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines += line + "\n";
    return lines;
}

// Lines in POS order; a block starts where everything before it ends, so
// blocks never overlap and nothing is written inside a record's REF; no
// position from the first line to the last is left out. Only a record may
// start inside the line before it.
void expect_sound_layout(const std::string& lines) {
    std::istringstream in(lines);
    uint32_t lastStart = 0, covered = 0;
    bool firstLine = true;
    for (std::string line; std::getline(in, line);) {
        VcfDataLine fields;
        fields.split(line);
        uint32_t start = 0;
        ASSERT_TRUE(fields.start(start)) << line;
        bool isBlock = false;
        const uint32_t end = fields.end(start, isBlock);
        if (!firstLine) {
            EXPECT_GE(start, lastStart) << line;
            EXPECT_LE(start, covered) << "positions left out before " << line;
            if (isBlock) {
                EXPECT_EQ(start, covered) << line;
            }
        }
        firstLine = false;
        lastStart = start;
        covered = std::max(covered, end);
    }
}

struct SpanCase {
    std::string name;
    bool withReference;
};

struct SpanFixture {
    std::vector<BorderPiece> pieces;
    std::string expected;  // the joined data lines
};

// Blocks up to kPendingStart, then the pending block.
BorderPiece piece_before_the_border(FastaReference& fasta) {
    BorderPiece previous;
    previous.first = reference_block(fasta, 20, 0, 40);
    previous.lines.push_back(block_line(reference_block(fasta, 40, 40, 50)));
    previous.lines.push_back(block_line(reference_block(fasta, 0, 50, kPendingStart)));
    previous.last = reference_block(fasta, 20, kPendingStart, kPendingEnd);
    return previous;
}

SpanFixture span_fixture(const TempDir& dir, FastaReference& fasta, const SpanCase& c) {
    SpanFixture f;
    const BorderPiece previous = piece_before_the_border(fasta);

    BorderPiece next;
    next.first.clear(kSpanStart);
    const GQBlock spanning = reference_block(fasta, 40, kSpanStart, kSpanEnd);
    next.lines.push_back(block_line(spanning));
    const std::string base = bases_of(fasta, kSpanEnd, kSpanEnd + 1);
    const std::string variant = record_text(kSpanEnd, base, base == "A" ? "C" : "A");
    next.lines.push_back({{}, variant, kSpanEnd, kSpanEnd + 1});
    next.last = reference_block(fasta, 0, kSpanEnd + 1, 200);
    f.pieces = {previous, next};

    f.expected = block_text(dir, previous.first) + block_text(dir, previous.lines[0].block) +
                 block_text(dir, previous.lines[1].block);
    const std::string line = block_text(dir, spanning);
    const size_t alt = line.find("\t<NON_REF>");
    const std::string ref = c.withReference ? bases_of(fasta, kPendingEnd, kPendingEnd + 1) : "N";
    f.expected += block_text(dir, previous.last) + "chrA\t" + std::to_string(kPendingEnd + 1) + "\t.\t" + ref +
                  line.substr(alt);
    f.expected += variant + block_text(dir, next.last);
    return f;
}

std::vector<SpanCase> span_cases() {
    return {
        {"block_is_cut", true},
        {"block_without_reference", false},
    };
}

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

// Joins the pieces in one run (partial: each piece a shard's partial file,
// joined by the file merge).
std::string join_border_pieces(const TempDir& dir, const SpanFixture& f, bool partial, FastaReference* fasta) {
    const std::string path = dir.file(partial ? "joined.g.vcf.gz" : "run.g.vcf.gz");
    if (!partial) {
        write_border_pieces(path, f.pieces, false, fasta);
        return path;
    }
    GVCFWriter joined("Join");
    joined.setReference(fasta);
    joined.open(path.c_str());
    for (size_t i = 0; i < f.pieces.size(); ++i) {
        const std::string shard = dir.file("shard" + std::to_string(i) + ".g.vcf.gz");
        write_border_pieces(shard, {f.pieces[i]}, true, nullptr);
        EXPECT_NE(output_text(shard).find("#FGQB\t"), std::string::npos);
        joined.merge(shard.c_str());
    }
    joined.close();
    return path;
}

// Shards whose partial files overlap (the second begins before the first
// ends) are refused, naming the file and both positions.
void expect_overlap_refused(const TempDir& dir, const SpanFixture& f, FastaReference& fasta, uint32_t begin,
                            uint32_t upTo) {
    try {
        join_border_pieces(dir, f, true, &fasta);
        ADD_FAILURE() << "partial files joined";
    } catch (const std::runtime_error& e) {
        const std::string expected = " starts at chrA:" + std::to_string(begin + 1) +
                                     ", inside what the files before it hold (up to chrA:" + std::to_string(upTo) +
                                     "): the files overlap";
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("Join: file " + dir.file("shard1.g.vcf.gz"), 0), 0u) << e.what();
    }
}

class GvcfSpanningLines : public testing::TestWithParam<SpanCase> {};
}  // namespace

// A block line of the next piece that starts before the pending block and
// ends after it loses none of its positions past the block in a run. Shards
// never overlap so: the join of their partial files is refused.
TEST_P(GvcfSpanningLines, PositionsPastThePendingBlockAreKept) {
    const SpanCase& c = GetParam();
    FastaReference fasta(test_data("coverage_ref.fa").c_str());
    TempDir dir;
    const SpanFixture f = span_fixture(dir, fasta, c);
    testing::internal::CaptureStderr();
    const std::string path = join_border_pieces(dir, f, false, c.withReference ? &fasta : nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string lines = data_lines(output_text(path));
    EXPECT_EQ(lines, f.expected);
    expect_sound_layout(lines);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.withReference ? 0 : 1) << err;
    expect_overlap_refused(dir, f, fasta, kSpanStart, kPendingEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, GvcfSpanningLines, testing::ValuesIn(span_cases()),
                         [](const auto& info) { return info.param.name; });

// A record of the next piece over the pending block that starts before it
// (behind a line the previous piece wrote, or between that line and the
// pending block) cannot be kept without a position in a block and a
// record's REF, and cannot be dropped without losing a call: the run fails
// naming both positions instead of writing such a file; the join of such
// shards' partial files is refused as an overlap.
TEST(GVCFWriter, SpanningRecordBeforeThePendingBlockIsRefused) {
    FastaReference fasta(test_data("coverage_ref.fa").c_str());
    for (uint32_t start : {45u, kSpanStart}) {
        SpanFixture f;
        const BorderPiece previous = piece_before_the_border(fasta);
        BorderPiece next;
        next.first.clear(start);
        const std::string deleted = bases_of(fasta, start, kSpanEnd);
        next.lines.push_back({{}, record_text(start, deleted, deleted.substr(0, 1)), start, kSpanEnd});
        next.last = reference_block(fasta, 0, kSpanEnd, 200);
        f.pieces = {previous, next};
        TempDir dir;
        try {
            join_border_pieces(dir, f, false, &fasta);
            ADD_FAILURE() << start << ": joined";
        } catch (const std::runtime_error& e) {
            const std::string expected = "record chrA:" + std::to_string(start + 1) + " ";
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("starts before chrA:61"), std::string::npos) << e.what();
        }
        expect_overlap_refused(dir, f, fasta, start, kPendingEnd);
    }
}

// A next piece whose lines all lie inside what the previous one wrote or
// left pending, its trailing block reaching past the pending block in
// another band or the same: in a run it adds that block's positions past the
// pending block. Shards never overlap so: their partial files are refused.
TEST(GVCFWriter, PieceInsideThePendingBlockAddsOnlyWhatLiesPastIt) {
    FastaReference fasta(test_data("coverage_ref.fa").c_str());
    for (int band : {40, 0}) {
        TempDir dir;
        SpanFixture f;
        BorderPiece previous;
        previous.first = reference_block(fasta, 20, 0, 40);
        previous.lines.push_back(block_line(reference_block(fasta, 40, 40, 50)));
        previous.last = reference_block(fasta, 0, 50, kPendingEnd);
        BorderPiece next;
        next.first = reference_block(fasta, 0, 45, 48);
        next.lines.push_back(block_line(reference_block(fasta, 40, 48, 52)));
        next.last = reference_block(fasta, band, 52, 200);
        f.pieces = {previous, next};
        f.expected = block_text(dir, previous.first) + block_text(dir, previous.lines[0].block);
        if (band == 0)  // one band: the pending block goes on to the end
            f.expected += block_text(dir, reference_block(fasta, 0, 50, 200));
        else
            f.expected += block_text(dir, previous.last) + block_text(dir, reference_block(fasta, band, kPendingEnd, 200));
        const std::string lines = data_lines(output_text(join_border_pieces(dir, f, false, &fasta)));
        EXPECT_EQ(lines, f.expected) << band;
        expect_sound_layout(lines);
        expect_overlap_refused(dir, f, fasta, 45, kPendingEnd);
    }
}

// A deletion at the end of one piece reaches into the next, whose blocks
// begin at its border: the next piece's blocks (its leading block, its
// block lines, its trailing block) keep only their positions past the
// deletion's REF, and a record inside the REF (the other haplotype's) is
// kept; in a run and in the join of partial files. The previous piece ends
// with the deletion, so the block it hands on only marks the REF's end.
TEST(GVCFWriter, BlocksOfTheNextPieceStartAfterARecordOverTheBorder) {
    FastaReference fasta(test_data("coverage_ref.fa").c_str());
    constexpr uint32_t border = 100, deletionStart = 95, deletionEnd = 112;
    BorderPiece previous;
    previous.first = reference_block(fasta, 20, 0, 40);
    previous.lines.push_back(block_line(reference_block(fasta, 40, 40, deletionStart)));
    const std::string deleted = bases_of(fasta, deletionStart, deletionEnd);
    previous.lines.push_back(
        {{}, record_text(deletionStart, deleted, deleted.substr(0, 1)), deletionStart, deletionEnd});
    previous.last.clear(0);
    previous.last.start = deletionEnd;  // the covered marker: start past end
    previous.last.end = deletionStart;

    BorderPiece next;
    next.first = reference_block(fasta, 20, border, 104);
    next.lines.push_back(block_line(reference_block(fasta, 40, 104, 107)));
    const std::string inside = bases_of(fasta, 107, 108);
    next.lines.push_back({{}, record_text(107, inside, inside == "A" ? "C" : "A"), 107, 108});
    next.lines.push_back(block_line(reference_block(fasta, 0, 108, 130)));
    next.last = reference_block(fasta, 20, 130, 200);

    TempDir dir;
    SpanFixture f;
    f.pieces = {previous, next};
    const std::string cutLine = block_text(dir, reference_block(fasta, 0, 108, 130));
    f.expected = block_text(dir, previous.first) + block_text(dir, previous.lines[0].block) +
                 previous.lines[1].record + next.lines[1].record + "chrA\t" + std::to_string(deletionEnd + 1) +
                 "\t.\t" + bases_of(fasta, deletionEnd, deletionEnd + 1) + cutLine.substr(cutLine.find("\t<NON_REF>")) +
                 block_text(dir, next.last);
    for (bool partial : {false, true}) {
        const std::string text = output_text(join_border_pieces(dir, f, partial, &fasta));
        EXPECT_EQ(data_lines(text), f.expected) << (partial ? "partial files" : "one run");
        expect_sound_layout(data_lines(text));
    }
}

// bcftools reads the joined output, and its expansion against the
// reference lists every position of the contig once.
TEST(GVCFWriterPeer, CutBlockExpandsToEveryPositionOnce) {
    const std::string ref = test_data("coverage_ref.fa");
    FastaReference fasta(ref.c_str());
    TempDir dir;
    const std::string path = join_border_pieces(dir, span_fixture(dir, fasta, span_cases()[0]), false, &fasta);
    vcf_writer_test::run_ok("bcftools", {"view", "-Ov", "-o", dir.file("view.vcf"), path});
    const std::string expanded =
        vcf_writer_test::run_ok("bcftools", {"convert", "--gvcf2vcf", "-f", ref, "-Ov", path});
    std::multiset<int> positions;
    for (std::istringstream in(data_lines(expanded)); !in.eof();) {
        std::string line;
        if (!std::getline(in, line) || line.empty()) continue;
        VcfDataLine fields;
        fields.split(line);
        uint32_t start = 0;
        ASSERT_TRUE(fields.start(start)) << line;
        positions.insert(int(start));
    }
    EXPECT_EQ(positions.size(), 200u);
    for (int pos = 0; pos < 200; ++pos) EXPECT_EQ(positions.count(pos), 1u) << pos + 1;
}
