#pragma once
// A gVCF genome made from reference positions only: a variant record where
// a hash of the contig and position says so, reference-confidence blocks of
// three bands over the positions between, bands changing in stretches of 37
// bases. Whatever the pieces, the joined output is the same text, so runs
// cut differently can be compared byte for byte.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace gvcf_model {

// The hash of the contig name under a salt: the part of mix() that does not
// depend on the position, which a piece computes once (the model stands in
// for a caller; its own cost should not hide the writer's).
inline uint32_t contig_seed(const char* contig, uint32_t salt) {
    uint32_t h = 2166136261u ^ salt;
    for (const char* c = contig; *c; ++c) h = (h ^ uint8_t(*c)) * 16777619u;
    return h;
}

inline uint32_t mix_seeded(uint32_t seed, uint32_t pos) {
    uint32_t h = seed ^ pos;
    h *= 0x9e3779b1u;
    h ^= h >> 15;
    h *= 0x85ebca77u;
    return h ^ (h >> 13);
}

inline uint32_t mix(const char* contig, uint32_t pos, uint32_t salt) { return mix_seeded(contig_seed(contig, salt), pos); }

inline bool is_variant(const char* contig, uint32_t pos) { return mix(contig, pos, 1) % 61 == 0; }
inline int band_of(const char* contig, uint32_t pos) { return int(mix(contig, pos / 37, 2) % 3); }

inline VCFHeader header(const std::vector<std::pair<std::string, uint32_t>>& contigs) {
    VCFHeader h;
    for (const auto& [name, length] : contigs)
        h.addDefinition("contig", name.c_str(), "length", std::to_string(length).c_str(), nullptr);
    h.addInfo("END", "1", "Integer", "\"End of the block\"");
    for (const char* id : {"DP", "GQ", "GT", "PL"}) h.addStandardFormat(id);
    h.addFormat("MIN_DP", "1", "Integer", "\"Smallest depth of the block\"");
    h.addDefinition("ALT", "NON_REF", "Description", "\"Any other allele\"", nullptr);
    h.addSample("samples");
    return h;
}

// Writes piece [begin, end) of contig through a clone opened on the piece's
// file: variant records and the blocks inside the piece; the block touching
// the piece's start is held back in result.first, the one still open at its
// end in result.last. bases holds the reference of [begin, end).
class PieceWriter {
public:
    // Without blocks, only the variant records: the text of a plain VCF.
    PieceWriter(VCFWriter& writer, const char* contig, uint32_t begin, uint32_t end, bool withBlocks = true)
        : writer(writer), contig(contig), begin(begin), end(end), withBlocks(withBlocks) {
        for (uint32_t salt = 0; salt < 7; ++salt) seeds[salt] = contig_seed(contig, salt);
    }

    void write(const char* bases, GVCFWriter::Result& result) {
        result.first.clear(begin);
        GQBlock block;
        block.clear(begin);
        // The band changes only from one stretch of 37 bases to the next.
        uint32_t stretch = begin / 37;
        uint32_t stretchLeft = 37 - begin % 37;  // positions of the stretch from pos on
        int band = int(mix_seeded(seeds[2], stretch) % 3);
        for (uint32_t pos = begin; pos < end; ++pos) {
            if (stretchLeft-- == 0) {
                stretchLeft = 36;
                band = int(mix_seeded(seeds[2], ++stretch) % 3);
            }
            const char base = bases[pos - begin];
            if (mix_seeded(seeds[1], pos) % 61 == 0) {
                finishBlock(block, result);
                writeVariant(pos, base);
                block.clear(pos + 1);
                continue;
            }
            if (!block.isEmpty() && block.gqLow != band * 20) finishBlock(block, result);
            if (block.isEmpty()) startBlock(block, pos, band);
            // The likelihoods of a position are 0, gq and about twice gq;
            // the block's three smallest are updated before the lists grow.
            const int gq = block.gqLow + int(mix_seeded(seeds[3], pos) % 20);
            int* minPL = block.minPL.data();
            minPL[0] = std::min(minPL[0], 0);
            minPL[1] = std::min(minPL[1], gq);
            minPL[2] = std::min(minPL[2], 2 * gq + int(mix_seeded(seeds[5], pos) % 7));
            block.GQ.push_back(gq);
            block.DP.push_back(int(mix_seeded(seeds[4], pos) % 40));
            block.bases.push_back(base);
            block.end = pos + 1;
        }
        result.last = block;
        if (block.isEmpty() || !withBlocks) result.last.clear(end);
    }

private:
    void startBlock(GQBlock& block, uint32_t pos, int band) {
        block.clear(pos);
        block.gqLow = band * 20;
        block.gqHigh = band * 20 + 20;
        block.minPL.assign(3, 1 << 20);
    }
    void finishBlock(GQBlock& block, GVCFWriter::Result& result) {
        if (block.isEmpty() || !withBlocks) {
            block.clear(block.end);
            return;
        }
        if (block.start == begin) {
            result.first = block;
        } else {
            static const std::vector<std::string> samples{"samples"};
            VCFWriter::IndexUpdate update(&writer, block.start, block.end);
            VariantContext::writeBlock(writer.output(), block, contig, "samples", samples);
            update.finish();
        }
        block.clear(block.end);
    }
    // "contig\tpos+1\t.\tbase\talt\t50\t.\t.\tGT:GQ:DP\t0/1:50:depth", formatted
    // without printf's parsing: a caller writes its records in its own
    // formatting, the writer's cost is what the model should show.
    void writeVariant(uint32_t pos, char base) {
        const char alt = base == 'A' ? 'C' : 'A';
        VCFWriter::IndexUpdate update(&writer, pos, pos + 1);
        line.assign(contig);
        line += '\t';
        append_number(pos + 1);
        line += "\t.\t";
        line += base;
        line += '\t';
        line += alt;
        line += "\t50\t.\t.\tGT:GQ:DP\t0/1:50:";
        append_number(mix_seeded(seeds[6], pos) % 40);
        line += '\n';
        writer.output()->write(line.data(), line.size());
        update.finish();
    }
    void append_number(uint32_t value) {
        char digits[12];
        line.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
    }

    VCFWriter& writer;
    const char* contig;
    uint32_t seeds[7];  // contig_seed of each salt
    uint32_t begin;
    uint32_t end;
    bool withBlocks;
    std::string line;  // reused by every variant record
};

}  // namespace gvcf_model
