#pragma once
// Indexed VCF inputs for the reading-cache tests, and the answers of a
// cache as text to compare with a whole-file scan or with tabix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndexFactory.h"
#include "readdata/index/VcfIndexing.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfTestSupport.h"

// The record's line as it was in the file, line feed included: the cuts at
// the first nine TABs put back.
inline std::string record_text(const VCFRecord& rec) {
    const int32_t last = rec.col[VCFRecord::FIRST_SAMPLE];
    std::string text(rec.line, size_t(last) + std::strlen(rec.line + last));
    std::replace(text.begin(), text.end(), '\0', '\t');
    return text + "\n";
}

// Indexes the VCF at path through the writing protocol and saves the index
// beside it: a .tbi for ".gz", else a .idx.
inline void index_vcf(const std::string& path) {
    std::unique_ptr<GenomeIndex> index = create_output_genome_index(path.c_str(), GenomeIndex::Options{"vcf"});
    vcf_indexing::index_whole_file(*index, path);
    ASSERT_TRUE(index->save(path.c_str())) << path;
}

// Writes text as name in dir (BGZF for ".gz") with its index.
inline std::string write_indexed_vcf(const TempDir& dir, const std::string& name, const std::string& text) {
    open_text(dir, text, name);
    const std::string path = dir.file(name);
    index_vcf(path);
    return path;
}

// The records of [begin, end) after the window moved there, as text.
inline std::string fetch_text(VCFCache& cache, uint32_t begin, uint32_t end) {
    cache.advance(begin, end);
    std::vector<const VCFRecord*> found;
    cache.fetch(begin, end, found);
    std::string text;
    for (const VCFRecord* rec : found) text += record_text(*rec);
    return text;
}

// A whole contig walked as a Walker does, in steps of step bases up to
// length: every step's records that start in it (the first step's all), so
// that each record comes once; equal to the contig's records when all is
// well.
inline std::string walk_text(VCFCache& cache, const std::string& contig, uint32_t length, uint32_t step) {
    cache.setContig(nullptr);
    cache.setContig(contig.c_str());
    std::string text;
    std::vector<const VCFRecord*> found;
    for (uint64_t begin = 0; begin < length; begin += step) {
        const uint32_t end = uint32_t(std::min<uint64_t>(begin + step, length));
        cache.advance(uint32_t(begin), end);
        found.clear();
        cache.fetch(uint32_t(begin), end, found);
        for (const VCFRecord* rec : found)
            if (begin == 0 || uint32_t(rec->pos) >= begin) text += record_text(*rec);
    }
    return text;
}

// Equal texts, or the counts of lines and the first line where they part.
inline testing::AssertionResult same_lines(const std::string& ours, const std::string& expected) {
    if (ours == expected) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < ours.size() && at < expected.size() && ours[at] == expected[at]) ++at;
    const size_t lineStart = ours.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1;
    const auto line_at = [from](const std::string& text) {
        return from >= text.size() ? std::string("(end)") : text.substr(from, text.find('\n', from) - from);
    };
    return testing::AssertionFailure() << std::count(ours.begin(), ours.end(), '\n') << " lines against "
                                       << std::count(expected.begin(), expected.end(), '\n')
                                       << "; first difference: ours \"" << line_at(ours) << "\", expected \""
                                       << line_at(expected) << "\"";
}
