#pragma once
// Small tumor/normal inputs made for one behaviour of TNsnv: a reference of
// two contigs from a fixed generator, even coverage of clean read pairs for
// the tumor (read group t1, sample tumor1) and the normal (n1, normal1),
// and whatever reads a case adds or changes. samtools writes the BAM, so
// the tests that use this are peer tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

struct SamRead {
    std::string name;
    int flag = 0;
    std::string contig = "c1";
    int pos = 1;  // 1-based
    int mapq = 60;
    std::string cigar;
    std::string mateContig = "=";
    int mpos = 0;
    int tlen = 0;
    std::string seq;
    std::string qual;
    std::string group = "t1";
    std::string tags;  // more tags after RG, tab-separated

    // The read offset of the aligned base at 1-based p, or -1 (a plain
    // "<n>M" CIGAR; the other reads are never mutated).
    int offsetAt(int p) const {
        if (cigar != std::to_string(seq.size()) + "M") return -1;
        return p >= pos && p < pos + int(seq.size()) ? p - pos : -1;
    }
    std::string line() const {
        std::string text = name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t" +
                           std::to_string(mapq) + "\t" + cigar + "\t" + mateContig + "\t" + std::to_string(mpos) +
                           "\t" + std::to_string(tlen) + "\t" + (seq.empty() ? "*" : seq) + "\t" +
                           (qual.empty() ? "*" : qual) + "\tRG:Z:" + group;
        if (!tags.empty()) text += "\t" + tags;
        return text + "\n";
    }
};

class Scenario {
public:
    static constexpr int C1_LENGTH = 3000;
    static constexpr int C2_LENGTH = 1000;
    static constexpr int READ_LENGTH = 100;
    static constexpr char QUALITY = 'A';  // 32

    explicit Scenario(const TempDir& dir) : dir(dir) {
        uint32_t state = 12345;
        for (const auto& [name, length] : {std::pair<std::string, int>{"c1", C1_LENGTH}, {"c2", C2_LENGTH}}) {
            std::string bases;
            for (int i = 0; i < length; ++i) {
                state = state * 1103515245u + 12345u;
                bases += "ACGT"[(state >> 16) & 3];
            }
            contigs[name] = bases;
        }
        referencePath = dir.file("ref.fa");
        std::string fasta, index;
        size_t offset = 0;
        for (const std::string name : {"c1", "c2"}) {
            const std::string& bases = contigs[name];
            const std::string header = ">" + name + "\n";
            offset += header.size();
            index += name + "\t" + std::to_string(bases.size()) + "\t" + std::to_string(offset) + "\t60\t61\n";
            fasta += header;
            for (size_t at = 0; at < bases.size(); at += 60) {
                const std::string line = bases.substr(at, 60) + "\n";
                fasta += line;
                offset += line.size();
            }
        }
        write_file(referencePath, fasta);
        write_file(referencePath + ".fai", index);
    }

    // The reference bases of [pos, pos + length), 1-based.
    std::string ref(int pos, int length, const std::string& contig = "c1") const {
        return contigs.at(contig).substr(size_t(pos - 1), size_t(length));
    }

    // A read with the reference's bases at 1-based pos, base quality 32.
    SamRead read(const std::string& name, int flag, int pos, const std::string& group,
                 const std::string& contig = "c1") const {
        SamRead r;
        r.name = name;
        r.flag = flag;
        r.contig = contig;
        r.pos = pos;
        r.seq = ref(pos, READ_LENGTH, contig);
        r.qual = std::string(READ_LENGTH, QUALITY);
        r.cigar = std::to_string(READ_LENGTH) + "M";
        r.group = group;
        return r;
    }

    void add(const SamRead& read) { reads.push_back(read); }

    // A proper pair of group: forward read at forwardPos, reverse mate at
    // reversePos, the template length tlen on the forward read.
    void addPair(const std::string& name, const std::string& group, int forwardPos, int reversePos, int tlen,
                 const std::string& contig = "c1") {
        SamRead forward = read(name, 0x1 | 0x2 | 0x20 | 0x40, forwardPos, group, contig);
        SamRead reverse = read(name, 0x1 | 0x2 | 0x10 | 0x80, reversePos, group, contig);
        forward.mpos = reversePos;
        reverse.mpos = forwardPos;
        forward.tlen = tlen;
        reverse.tlen = -tlen;
        reads.push_back(forward);
        reads.push_back(reverse);
    }

    // Pairs of clean reads of group every step bases from first to last
    // (1-based starts of the forward reads), each mate 200 bases on.
    void cover(const std::string& group, int first, int last, int step, const std::string& contig = "c1") {
        for (int s = first; s <= last; s += step)
            addPair(group + "_" + contig + "_" + std::to_string(s), group, s, s + 200, 300, contig);
    }

    // Puts base alt at 1-based p into count reads of group that have the
    // reference base there, spread over them; returns how many it changed.
    int mutate(const std::string& group, int p, char alt, int count, const std::string& contig = "c1") {
        std::vector<SamRead*> covering = carrying(group, p, ref(p, 1, contig)[0], contig);
        if (covering.empty() || count <= 0) return 0;
        int changed = 0;
        const size_t stride = std::max<size_t>(1, covering.size() / size_t(count));
        for (size_t i = 0; i < covering.size() && changed < count; i += stride, ++changed)
            covering[i]->seq[size_t(covering[i]->offsetAt(p))] = alt;
        return changed;
    }

    // The plain reads of group with base at 1-based p.
    std::vector<SamRead*> carrying(const std::string& group, int p, char base, const std::string& contig = "c1") {
        std::vector<SamRead*> found;
        for (SamRead& r : reads)
            if (r.group == group && r.contig == contig && r.offsetAt(p) >= 0 && r.seq[size_t(r.offsetAt(p))] == base)
                found.push_back(&r);
        return found;
    }

    // Writes the BAM (sorted, indexed) of every read and returns its path.
    std::string bam(const std::string& name, bool withNormal = true) const {
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:" + std::to_string(C1_LENGTH) +
                          "\n@SQ\tSN:c2\tLN:" + std::to_string(C2_LENGTH) + "\n@RG\tID:t1\tSM:tumor1\n";
        if (withNormal) sam += "@RG\tID:n1\tSM:normal1\n";
        for (const SamRead& r : reads)
            if (withNormal || r.group != "n1") sam += r.line();
        const std::string samPath = dir.file(name + ".sam"), bamPath = dir.file(name + ".bam");
        write_file(samPath, sam);
        ProcessResult r = run_process(find_program("samtools"), {"sort", "--no-PG", "-o", bamPath, samPath});
        EXPECT_EQ(r.status, 0) << r.err;
        r = run_process(find_program("samtools"), {"index", bamPath});
        EXPECT_EQ(r.status, 0) << r.err;
        return bamPath;
    }

    const std::string& reference() const { return referencePath; }

    std::vector<SamRead> reads;

private:
    const TempDir& dir;
    std::map<std::string, std::string> contigs;
    std::string referencePath;
};

// One call-stats table: the rows, each field by its column name.
class CallStats {
public:
    explicit CallStats(const std::string& text) {
        std::vector<std::string> lines = split_text(text, '\n');
        for (size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].empty()) continue;
            if (columns.empty())
                columns = split_text(lines[i], '\t');
            else
                rows.push_back(split_text(lines[i], '\t'));
        }
    }
    // The field of the first row at 1-based position; "" when none.
    std::string at(int position, const std::string& column) const {
        for (const std::vector<std::string>& row : rows)
            if (row.size() == columns.size() && row[1] == std::to_string(position))
                for (size_t c = 0; c < columns.size(); ++c)
                    if (columns[c] == column) return row[c];
        return "";
    }
    bool has(int position) const { return !at(position, "position").empty(); }
    size_t size() const { return rows.size(); }
    const std::vector<std::vector<std::string>>& lines() const { return rows; }

private:
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// A TNsnv run with the call-stats table, the five tracks and the VCF
// (out.vcf) in dir.
struct TNsnvCase {
    ProcessResult process;
    std::string calls;
    std::map<std::string, std::string> tracks;  // "stdcov", "q20cov", "power", "tumor_depth", "normal_depth"
    std::string vcf;
};

// The outputs of a TNsnv group in dir: the call-stats table, the five
// tracks and the VCF (out.vcf), the last argument.
inline const char* const kTNsnvTracks[] = {"stdcov", "q20cov", "power", "tumor_depth", "normal_depth"};

inline void add_tnsnv_outputs(std::vector<std::string>& args, const TempDir& dir) {
    args.insert(args.end(), {"--call_stats_out", dir.file("calls.txt")});
    for (const char* track : kTNsnvTracks) args.insert(args.end(), {std::string("--") + track + "_out", dir.file(track)});
    args.push_back(dir.file("out.vcf"));
}

inline TNsnvCase tnsnv_outputs(const TempDir& dir, const ProcessResult& process) {
    TNsnvCase result;
    result.process = process;
    if (process.status != 0) return result;
    result.calls = read_file(dir.file("calls.txt"));
    for (const char* track : kTNsnvTracks) result.tracks[track] = read_file(dir.file(track));
    result.vcf = read_file(dir.file("out.vcf"));
    return result;
}

inline std::vector<std::string> tnsnv_driver(const std::string& reference, const std::vector<std::string>& inputs,
                                             const std::vector<std::string>& driver) {
    std::vector<std::string> args = {"-r", reference};
    for (const std::string& input : inputs) args.insert(args.end(), {"-i", input});
    args.insert(args.end(), driver.begin(), driver.end());
    return args;
}

// With environment ("dbgloc=...") the run goes through env.
inline TNsnvCase run_tnsnv_case(const TempDir& dir, const std::string& reference,
                                const std::vector<std::string>& inputs, const std::vector<std::string>& group,
                                const std::vector<std::string>& driver = {}, const std::string& environment = "") {
    std::vector<std::string> args = tnsnv_driver(reference, inputs, driver);
    args.insert(args.end(), {"--algo", "TNsnv"});
    args.insert(args.end(), group.begin(), group.end());
    add_tnsnv_outputs(args, dir);
    if (environment.empty()) return tnsnv_outputs(dir, run_process(KORVINTA_BINARY, args));
    args.insert(args.begin(), {environment, KORVINTA_BINARY});
    return tnsnv_outputs(dir, run_process("/usr/bin/env", args));
}

// One run with a TNsnv group per case, the outputs of case i in dirs[i]:
// every group calls alone, and an instrumented start costs more than a
// case's calling on these small inputs.
inline std::vector<TNsnvCase> run_tnsnv_cases(const std::vector<const TempDir*>& dirs, const std::string& reference,
                                              const std::vector<std::string>& inputs,
                                              const std::vector<std::vector<std::string>>& groups) {
    std::vector<std::string> args = tnsnv_driver(reference, inputs, {});
    for (size_t i = 0; i < groups.size(); ++i) {
        args.insert(args.end(), {"--algo", "TNsnv"});
        args.insert(args.end(), groups[i].begin(), groups[i].end());
        add_tnsnv_outputs(args, *dirs[i]);
    }
    const ProcessResult process = run_process(KORVINTA_BINARY, args);
    std::vector<TNsnvCase> results;
    for (size_t i = 0; i < groups.size(); ++i) results.push_back(tnsnv_outputs(*dirs[i], process));
    return results;
}

// A sites-only VCF of lines "contig pos id ref alt info" over the
// scenario's contigs, bgzipped and indexed by the peers.
inline std::string known_sites(const TempDir& dir, const std::string& name, const std::vector<std::string>& lines) {
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3000>\n##contig=<ID=c2,length=1000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const std::string& line : lines) text += line + "\n";
    const std::string plain = dir.file(name + ".vcf"), packed = plain + ".gz";
    write_file(plain, text);
    ProcessResult r = run_process(find_program("bgzip"), {"-f", plain});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_process(find_program("tabix"), {"-f", "-p", "vcf", packed});
    EXPECT_EQ(r.status, 0) << r.err;
    return packed;
}

// A fixedStep track's values by 1-based position on one contig.
inline std::map<int, std::string> track_values(const std::string& text, const std::string& contig = "c1") {
    std::map<int, std::string> values;
    std::string chrom;
    int position = 0;
    for (const std::string& line : split_text(text, '\n')) {
        if (line.empty() || line.starts_with("track ")) continue;
        if (line.starts_with("fixedStep ")) {
            std::istringstream fields(line.substr(10));
            std::string field;
            while (fields >> field) {
                if (field.starts_with("chrom=")) chrom = field.substr(6);
                if (field.starts_with("start=")) position = std::stoi(field.substr(6));
            }
            continue;
        }
        if (chrom == contig) values[position] = line;
        ++position;
    }
    return values;
}

// The data lines of a VCF text.
inline std::vector<std::vector<std::string>> vcf_records(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    for (const std::string& line : split_text(text, '\n'))
        if (!line.empty() && line[0] != '#') records.push_back(split_text(line, '\t'));
    return records;
}
