/*
 * Runs the score-info pass as a child process and parses the file it wrote into one record type,
 * so tests can compare the two formats. A test starts the run, checks the returned status, then
 * hands the output's bytes to the parser for that format. Both parsers keep file order. Comparison
 * across formats goes through sorted texts, which leave out contig and position because the
 * formats place a record differently.
 */
#pragma once
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/preprocess/dedup/ScoreInfo.h"
#include "base/ByteOrder.h"
#include "support/TestSupport.h"

// Running the score-info pass through the real binary and reading back what
// it wrote, in either format.

inline const std::string& examples_folder() {
    static const std::string folder = std::string(KORVINTA_TEST_DATA) + "/../../examples";
    return folder;
}

inline ProcessResult run_score_info(std::vector<std::string> driver, const std::vector<std::string>& algo) {
    driver.push_back("--algo");
    driver.push_back("ZuvirAdadodevu");
    driver.insert(driver.end(), algo.begin(), algo.end());
    return run_process(KORVINTA_BINARY, driver);
}

// One record, whichever file it came from. A "table" record is placed at its
// read (contig, 0-based start), a "vcf" line at the read's mate (CHROM, POS).
struct ScoreRecord {
    std::string name;
    ScoreInfo info;
    std::string contig;
    // 0-based from a table, but the 1-based POS as written from a VCF line.
    int64_t pos = 0;

    // What both formats hold alike.
    std::string text() const {
        std::ostringstream out;
        out << name << ' ' << info.flags << ' ' << info.five_prime << ' ' << info.end << ' ' << info.score;
        return out.str();
    }
};

// The contig names must be in the order of the indices stored in the file; an index outside the
// list makes at() throw.
inline std::vector<ScoreRecord> table_records(const std::string& bytes, const std::vector<std::string>& contigs) {
    std::vector<ScoreRecord> records;
    for (size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at < kScoreInfoTableHead) throw std::runtime_error("truncated table record");
        const char* head = bytes.data() + at;
        ScoreRecord r;
        r.contig = contigs.at(size_t(load_le<int32_t>(head)));
        r.pos = load_le<int32_t>(head + 4);
        r.info.end = load_le<int32_t>(head + 8);
        r.info.five_prime = load_le<int32_t>(head + 12);
        r.info.flags = int32_t(load_le<uint32_t>(head + 16));
        r.info.score = load_le<int32_t>(head + 20);
        const size_t length = size_t(load_le<int32_t>(head + 24));
        r.name.assign(head + kScoreInfoTableHead, length);
        at += kScoreInfoTableHead + length;
        records.push_back(r);
    }
    return records;
}

inline std::vector<ScoreRecord> vcf_records(const std::string& text) {
    std::vector<ScoreRecord> records;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        ScoreRecord r;
        std::istringstream fields(line);
        std::string pos, star, info;
        std::getline(fields, r.contig, '\t');
        std::getline(fields, pos, '\t');
        // Passes over ID to FILTER unread, so bcftools output with a rewritten FILTER parses the
        // same.
        for (int i = 0; i < 5; ++i) std::getline(fields, star, '\t');
        std::getline(fields, info);
        r.pos = std::stoll(pos);
        std::istringstream parts(info);
        std::string part;
        // INFO order, unlike the table's: "5000;5100;4000;65697;p1" gives five_prime 5000, end
        // 5100, score 4000 and flags 65697, which is 1 << 16 | 161.
        int32_t* numbers[] = {&r.info.five_prime, &r.info.end, &r.info.score, &r.info.flags};
        for (int32_t* number : numbers) {
            std::getline(parts, part, ';');
            *number = int32_t(std::stol(part));
        }
        // Takes the rest of the field, so a name containing ';' stays whole.
        std::getline(parts, r.name);
        records.push_back(r);
    }
    return records;
}

// Duplicates are kept, so a record written twice still shows as a difference.
inline std::vector<std::string> sorted_texts(const std::vector<ScoreRecord>& records) {
    std::vector<std::string> texts;
    for (const ScoreRecord& r : records) texts.push_back(r.text());
    std::sort(texts.begin(), texts.end());
    return texts;
}
