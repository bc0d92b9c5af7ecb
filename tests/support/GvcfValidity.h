#pragma once
// What a gVCF of a single sample must show whatever called it: lines in
// position order, no record twice (CHROM, POS, REF and ALT); every position
// of the run's intervals lies in exactly one reference block or inside a
// record's REF (a record may lie inside another's, as a SNP under a
// deletion on the other haplotype), never both; blocks never overlap and
// two touching blocks never share a GQ band; each block's GQ lies in one of
// the header's "GVCFBlock" bands. gvcf_faults lists what breaks this, at
// most a few lines per kind.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace gvcf_check {

struct Span {
    std::string contig;
    uint32_t begin = 0;  // 0-based, half-open
    uint32_t end = 0;
};

struct Band {
    int low = 0, high = 0;  // [low, high)
};

// One data line as the checks see it.
struct Line {
    std::string contig;
    uint32_t begin = 0, end = 0;  // 0-based, half-open: the block, or the REF
    bool block = false;
    int gq = -1;
    int minDp = -1;
    std::string alleles;  // REF and ALT
};

inline std::vector<std::string> split_fields(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
}

inline std::vector<Band> bands_of(const std::string& text) {
    std::vector<Band> bands;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && line.rfind("##", 0) == 0;) {
        if (line.rfind("##GVCFBlock", 0) != 0) continue;
        const size_t low = line.find("minGQ="), high = line.find("maxGQ=");
        if (low == std::string::npos || high == std::string::npos) continue;
        bands.push_back({atoi(line.c_str() + low + 6), atoi(line.c_str() + high + 6)});
    }
    return bands;
}

// The value of key in a FORMAT:SAMPLE pair, or "".
inline std::string format_value(const std::string& format, const std::string& sample, const std::string& key) {
    const std::vector<std::string> keys = split_fields(format, ':'), values = split_fields(sample, ':');
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
        if (keys[i] == key) return values[i];
    return "";
}

inline std::vector<Line> lines_of(const std::string& text) {
    std::vector<Line> lines;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        if (row.empty() || row[0] == '#') continue;
        const std::vector<std::string> f = split_fields(row, '\t');
        if (f.size() < 10) continue;
        Line line;
        line.contig = f[0];
        line.begin = uint32_t(strtoul(f[1].c_str(), nullptr, 10) - 1);
        line.block = f[4] == "<NON_REF>";
        line.alleles = f[3] + " " + f[4];
        line.end = line.begin + uint32_t(f[3].size());
        const size_t end = f[7].find("END=");
        if (line.block && end != std::string::npos && (end == 0 || f[7][end - 1] == ';'))
            line.end = uint32_t(strtoul(f[7].c_str() + end + 4, nullptr, 10));
        const std::string gq = format_value(f[8], f[9], "GQ"), minDp = format_value(f[8], f[9], "MIN_DP");
        line.gq = gq.empty() || gq == "." ? -1 : atoi(gq.c_str());
        line.minDp = minDp.empty() || minDp == "." ? -1 : atoi(minDp.c_str());
        lines.push_back(line);
    }
    return lines;
}

inline int band_index(const std::vector<Band>& bands, int gq) {
    for (size_t i = 0; i < bands.size(); ++i)
        if (bands[i].low <= gq && gq < bands[i].high) return int(i);
    return -1;
}

inline std::vector<std::string> gvcf_faults(const std::string& text, const std::vector<Span>& intervals) {
    std::vector<std::string> faults;
    std::map<std::string, int> shown;
    auto fault = [&](const std::string& kind, const std::string& where) {
        if (++shown[kind] <= 5) faults.push_back(kind + " at " + where);
    };
    const std::vector<Band> bands = bands_of(text);
    if (bands.empty()) faults.push_back("no GVCFBlock bands in the header");
    const std::vector<Line> lines = lines_of(text);
    // Per contig, per position: blocks (low nibble) and records (high nibble).
    std::map<std::string, std::vector<uint8_t>> cover;
    std::map<std::string, uint32_t> extent;
    for (const Span& s : intervals) extent[s.contig] = std::max(extent[s.contig], s.end);
    for (const Line& l : lines) extent[l.contig] = std::max(extent[l.contig], l.end);
    for (const auto& [contig, length] : extent) cover[contig].assign(length, 0);
    const Line* previousBlock = nullptr;
    const Line* previous = nullptr;
    std::set<std::string> contigsDone;
    std::set<std::tuple<std::string, uint32_t, std::string>> records;
    for (const Line& l : lines) {
        const std::string where = l.contig + ":" + std::to_string(l.begin + 1);
        if (l.end <= l.begin) fault("an empty line", where);
        if (previous && previous->contig != l.contig) contigsDone.insert(previous->contig);
        if ((previous && previous->contig == l.contig && l.begin < previous->begin) || contigsDone.count(l.contig))
            fault("a line out of order", where);
        previous = &l;
        if (!l.block && !records.insert({l.contig, l.begin, l.alleles}).second) fault("a record twice", where);
        std::vector<uint8_t>& c = cover[l.contig];
        for (uint32_t p = l.begin; p < l.end; ++p) c[p] = uint8_t(c[p] + (l.block ? 1 : 16));
        if (!l.block) continue;
        const int band = band_index(bands, l.gq);
        if (band < 0) fault("a block GQ outside every band", where);
        if (previousBlock && previousBlock->contig == l.contig) {
            if (previousBlock->end > l.begin) fault("overlapping blocks", where);
            if (previousBlock->end == l.begin && band_index(bands, previousBlock->gq) == band)
                fault("touching blocks of one band", where);
        }
        previousBlock = &l;
    }
    for (const Span& s : intervals) {
        const std::vector<uint8_t>& c = cover[s.contig];
        for (uint32_t p = s.begin; p < s.end && p < c.size(); ++p) {
            const int blocks = c[p] & 15, records = c[p] >> 4;
            const std::string where = s.contig + ":" + std::to_string(p + 1);
            if (blocks == 0 && records == 0) fault("a position without block or record", where);
            if (blocks > 1) fault("a position in two blocks", where);
            if (blocks > 0 && records > 0) fault("a position in a block and a record", where);
        }
    }
    for (const auto& [kind, count] : shown)
        if (count > 5) faults.push_back(kind + ": " + std::to_string(count) + " in all");
    return faults;
}

}  // namespace gvcf_check
