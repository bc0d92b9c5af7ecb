#pragma once
// Outputs written through the writers the way the algorithms write them:
// pieces through a clone into temporary files, appended in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace vcf_writer_test {

struct Record {
    std::string contig;
    uint32_t pos = 0;   // 1-based
    int refLength = 1;
    uint32_t end = 0;   // END= when not 0
};

inline std::string record_line(const Record& r) {
    std::string line = r.contig + "\t" + std::to_string(r.pos) + "\t.\t" + std::string(size_t(r.refLength), 'A') +
        "\t<NON_REF>\t.\t.\t";
    line += r.end ? "END=" + std::to_string(r.end) : std::string(".");
    return line + "\n";
}

struct Piece {
    std::string contig;
    std::vector<Record> records;
};

inline VCFHeader test_header() {
    VCFHeader header;
    for (const char* contig : {"chr1", "chr2", "chr3"})
        header.addDefinition("contig", contig, "length", "2000000", nullptr);
    header.addInfo("END", "1", "Integer", "\"End of the block\"");
    header.addDefinition("ALT", "NON_REF", "Description", "\"Any other allele\"", nullptr);
    return header;
}

// The text of the header as the writer puts it out.
inline std::string header_text() {
    TempDir dir;
    const std::string path = dir.file("h.vcf");
    std::unique_ptr<IOHandle> out = open_iohandle(path.c_str(), "w");
    test_header().write(out.get());
    EXPECT_EQ(out->close(), 0);
    return read_file(path);
}

// keyed: each line goes to the writer with its text, as the callers write
// theirs; else with its span alone.
inline void write_records(VCFWriter& writer, const std::vector<Record>& records, bool keyed = false) {
    for (const Record& r : records) {
        const std::string line = record_line(r);
        writer.output()->write_string(line.c_str());
        writer.checkOutput();
        if (keyed) {
            VcfLineKey key;
            EXPECT_TRUE(key.parse(std::string_view(line).substr(0, line.size() - 1))) << line;
            writer.indexLine(key);
        } else {
            writer.indexRecord(r.pos - 1, r.end ? r.end : r.pos - 1 + uint32_t(r.refLength));
        }
    }
}

// Each piece through one clone into its temporary file, then merged.
inline void write_pieces(VCFWriter& writer, const std::string& path, const std::vector<Piece>& pieces,
                         bool keyed = false) {
    std::unique_ptr<VCFWriter> clone = writer.clone();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string temp = path + "_" + std::to_string(i);
        clone->open(temp.c_str());
        clone->beginContig(pieces[i].contig.c_str());
        write_records(*clone, pieces[i].records, keyed);
        VCFWriter::Result result;
        clone->endContig(&result);
        clone->close();
        writer.mergeFile(&result, temp.c_str());
        std::remove(temp.c_str());
    }
}

// A whole indexed output: header, the pieces, closed.
inline void write_output(const std::string& path, const std::vector<Piece>& pieces, bool noOptimize = false) {
    VCFWriter writer("Test");
    writer.options.noOptimize = noOptimize;
    writer.open(path.c_str());
    VCFHeader header = test_header();
    writer.writeHeader(header);
    write_pieces(writer, path, pieces);
    writer.close();
}

using ::output_text;

inline std::string records_text(const std::vector<Piece>& pieces) {
    std::string text;
    for (const Piece& piece : pieces)
        for (const Record& r : piece.records) text += record_line(r);
    return text;
}

// Pieces over three contigs: consecutive pieces of one contig, a piece
// without records, records with END= and long REFs, one wider than a read
// piece of 1023 bytes.
inline std::vector<Piece> sample_pieces() {
    std::vector<Piece> pieces;
    Piece a{"chr1", {}};
    for (uint32_t pos = 100; pos < 60000; pos += 997) a.records.push_back({"chr1", pos, 1 + int(pos % 7), 0});
    a.records.push_back({"chr1", 61000, 1, 90000});
    pieces.push_back(a);
    Piece b{"chr1", {{"chr1", 95000, 3000, 0}, {"chr1", 99000, 1, 140000}, {"chr1", 150000, 1, 0}}};
    pieces.push_back(b);
    pieces.push_back({"chr2", {}});
    Piece c{"chr3", {}};
    for (uint32_t pos = 10; pos < 300000; pos += 4099) c.records.push_back({"chr3", pos, 2, pos % 3 ? 0 : pos + 5000});
    pieces.push_back(c);
    return pieces;
}

// Peer tools: the caller's suite must end in Peer or Slow.
inline std::string run_ok(const std::string& program, const std::vector<std::string>& args) {
    ProcessResult result = run_process(find_program(program), args);
    EXPECT_EQ(result.status, 0) << program << ": " << result.err;
    return result.out;
}

// The peer checks of a complete output with our .tbi beside it.
inline void expect_peer_agrees(const TempDir& dir, const std::string& path, const std::vector<std::string>& regions,
                               const std::string& contigs) {
    run_ok("gzip", {"-t", path});
    run_ok("bcftools", {"view", "-Ov", "-o", dir.file("view.vcf"), path});
    EXPECT_EQ(run_ok("tabix", {"-l", path}), contigs);
    const std::string copy = dir.file("copy.vcf.gz");
    run_ok("cp", {path, copy});
    run_ok("tabix", {"-f", "-p", "vcf", copy});
    for (const std::string& region : regions)
        EXPECT_EQ(run_ok("tabix", {path, region}), run_ok("tabix", {copy, region})) << region;
}
}  // namespace vcf_writer_test
