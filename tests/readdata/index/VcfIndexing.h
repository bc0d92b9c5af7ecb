#pragma once
// A few lines of a VCF writer and reader for the region-index tests: records
// read with our BGZF handle, indexed through the writing and merging
// protocols, and read back through the chunks of a query.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"
#include "readdata/io/IOHandleFactory.h"

namespace vcf_indexing {

struct Record {
    std::string text;  // with its line feed
    std::string contig;
    uint32_t start = 0;  // 0-based
    uint32_t end = 0;    // exclusive: END= when given, else start + REF length
};

inline bool parse_record(const std::string& text, Record& record) {
    if (text.empty() || text[0] == '#') return false;
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() < 8) {
        size_t tab = text.find_first_of("\t\n", at);
        fields.push_back(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos || text[tab] == '\n') break;
        at = tab + 1;
    }
    if (fields.size() < 8) return false;
    record.text = text;
    record.contig = fields[0];
    record.start = uint32_t(std::strtoul(fields[1].c_str(), nullptr, 10) - 1);
    record.end = record.start + uint32_t(fields[3].size());
    const std::string& info = fields[7];
    for (size_t item = 0; item < info.size();) {
        if (info.compare(item, 4, "END=") == 0) record.end = uint32_t(std::strtoul(info.c_str() + item + 4, nullptr, 10));
        size_t next = info.find(';', item);
        item = next == std::string::npos ? info.size() : next + 1;
    }
    return true;
}

// Every line of a BGZF file: its text and the offset just after it.
struct Line {
    std::string text;
    int64_t end;
};
inline std::vector<Line> read_lines(const std::string& path) {
    std::vector<Line> lines;
    std::unique_ptr<IOHandle> in = open_iohandle(path.c_str(), "r");
    EXPECT_TRUE(in) << path;
    if (!in) return lines;
    std::string buffer(1 << 20, '\0');
    for (;;) {
        ssize_t n = in->read_until(buffer.data(), buffer.size(), '\n');
        if (n < 0) ADD_FAILURE() << in->strerror();
        if (n <= 0) break;
        lines.push_back({buffer.substr(0, size_t(n)), in->tell()});
    }
    return lines;
}

// The writing protocol over lines [first, last) of a file whose offsets
// lines hold, from offset begin: one contig index per contig, each
// finished with endBlock. Returned in file order.
inline std::vector<std::unique_ptr<GenomeIndex::ContigIndex>> index_lines(const GenomeIndex& prototype,
                                                                          const std::vector<Line>& lines,
                                                                          size_t first, size_t last, int64_t begin) {
    std::vector<std::unique_ptr<GenomeIndex::ContigIndex>> out;
    int64_t offset = begin;
    Record record;
    for (size_t i = first; i < last; ++i) {
        if (parse_record(lines[i].text, record)) {
            if (out.empty() || out.back()->contig() != record.contig) {
                if (!out.empty()) out.back()->endBlock();
                out.push_back(prototype.newContigIndex(record.contig.c_str()));
                out.back()->init(offset);
            }
            out.back()->add(record.start, record.end, lines[i].end);
        }
        offset = lines[i].end;
    }
    if (!out.empty()) out.back()->endBlock();
    return out;
}

// Indexes the whole BGZF file at path in one go.
inline void index_whole_file(GenomeIndex& index, const std::string& path) {
    std::vector<Line> lines = read_lines(path);
    for (auto& contig : index_lines(index, lines, 0, lines.size(), 0)) index.addContigIndex(std::move(contig));
}

// The file at source cut into `pieces` runs of lines, each written to a
// file of its own (indexed while written), then appended in order to output
// with the handle's copy and joined: the merging protocol. BGZF when output
// ends in ".gz", plain otherwise.
inline void write_in_pieces(GenomeIndex& index, const std::string& source, const std::string& output, int pieces) {
    std::vector<Line> lines = read_lines(source);
    const bool gz = output.size() > 3 && output.compare(output.size() - 3, 3, ".gz") == 0;
    std::unique_ptr<IOHandle> out = open_iohandle(output.c_str(), "w");
    ASSERT_TRUE(out);
    std::unique_ptr<GenomeIndex::ContigIndex> current;
    for (int p = 0; p < pieces; ++p) {
        const size_t first = lines.size() * size_t(p) / size_t(pieces);
        const size_t last = lines.size() * size_t(p + 1) / size_t(pieces);
        const std::string piecePath = output + "_" + std::to_string(p) + (gz ? ".gz" : "");
        std::vector<Line> pieceLines;
        {
            std::unique_ptr<IOHandle> piece = open_iohandle(piecePath.c_str(), "w");
            ASSERT_TRUE(piece);
            for (size_t i = first; i < last; ++i) {
                ASSERT_EQ(piece->write(lines[i].text.data(), lines[i].text.size()), ssize_t(lines[i].text.size()));
                pieceLines.push_back({lines[i].text, piece->tell()});
            }
            ASSERT_EQ(piece->close(), 0);
        }
        auto contigs = index_lines(index, pieceLines, 0, pieceLines.size(), 0);
        std::unique_ptr<IOHandle> in = open_iohandle(piecePath.c_str(), "r");
        ASSERT_TRUE(in);
        // The header lines that lead the first piece go first, unindexed.
        const int64_t dataBegin = contigs.empty() ? pieceLines.back().end : contigs.front()->begin_offset();
        if (p == 0 && dataBegin > 0) {
            ASSERT_EQ(out->copy(in.get(), 0, dataBegin, nullptr), 0);
        }
        for (auto& piece : contigs) {
            if (!current || current->contig() != piece->contig()) {
                if (current) index.finishContigIndex(std::move(current));
                current = index.newContigIndex(piece->contig().c_str());
                current->init(out->tell());
            }
            BlockMap map;
            ASSERT_EQ(out->copy(in.get(), piece->begin_offset(), piece->end_offset(), &map), 0);
            current->add(*piece, map);
        }
        in->close();
        std::remove(piecePath.c_str());
    }
    if (current) index.finishContigIndex(std::move(current));
    ASSERT_EQ(out->close(), 0);
}

// The records of contig that overlap [begin, end), read through the chunks
// of a query and kept by overlap, as a reader does.
inline std::string read_region(const GenomeIndex& index, const std::string& path, const std::string& contig,
                               uint32_t begin, uint32_t end) {
    const GenomeIndex::ContigIndex* ci = index.find(contig);
    if (!ci) return "";
    std::vector<GenomeIndex::Chunk> chunks;
    ci->query(begin, end, chunks);
    std::string found;
    std::unique_ptr<IOHandle> in = open_iohandle(path.c_str(), "r");
    if (!in) return "no file";
    std::string buffer(1 << 20, '\0');
    Record record;
    for (const GenomeIndex::Chunk& chunk : chunks) {
        EXPECT_GE(in->seek(chunk.start, SEEK_SET), 0);
        while (in->tell() < chunk.end) {
            ssize_t n = in->read_until(buffer.data(), buffer.size(), '\n');
            if (n <= 0) break;
            if (parse_record(buffer.substr(0, size_t(n)), record) && record.contig == contig &&
                record.start < end && std::max(record.end, record.start + 1) > begin)
                found += record.text;
        }
    }
    return found;
}

// The same by reading the whole file.
inline std::string scan_region(const std::string& path, const std::string& contig, uint32_t begin, uint32_t end) {
    std::string found;
    Record record;
    for (const Line& line : read_lines(path))
        if (parse_record(line.text, record) && record.contig == contig && record.start < end &&
            std::max(record.end, record.start + 1) > begin)
            found += record.text;
    return found;
}

}  // namespace vcf_indexing
