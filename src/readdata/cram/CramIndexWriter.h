#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/CramIndex.h"
#include "readdata/index/BamIndexBase.h"

class GzipWriter;

// Collects one .crai entry per slice while a CRAM output is written and
// writes the output's .crai and .bai when finished.
//
// The .crai is written, gzip-compressed, under a temporary name beside it,
// output_path + ".crai.tmp.<process id>.<number>", created exclusively: no
// other output's files end that way, two helpers of one process differ in the
// number and two processes in the id. Only a finished index is renamed to
// output_path + ".crai", so a reader never takes a partial one for whole.
class CramIndexHelper : public BamIndexBaseHelper {
public:
    // output_path: the CRAM file; its index is output_path + ".crai", the .bai
    // output_path + ".bai". Creates the temporary file; std::invalid_argument
    // "cannot open file <output_path>.crai, <system reason>" when it cannot.
    CramIndexHelper(const std::string& output_path, int32_t target_count);
    // Releases only: an index that was not finished leaves no .crai, no .bai
    // and no temporary file.
    ~CramIndexHelper() override;

    // Entries in file order; they are written out 1024 at a time.
    void add(const CraiEntry& entry);
    // Writes the rest, completes the gzip stream, renames it to the .crai and
    // derives the .bai from it. std::runtime_error naming the file on any
    // failure; neither final name is then left behind.
    void finish();

    // The parallel CRAM writer indexes its whole output; nothing merges parts.
    void merge_one(BamIndexBaseHelper* other, int tid, uint64_t shift) override;
    void merge(BamIndexBaseHelper* other, uint64_t shift) override;

    const std::string& crai_path() const { return crai; }
    const std::string& bai_path() const { return bai; }
    const std::string& temporary_path() const { return temporary; }

private:
    void write_buffered();

    std::string crai;
    std::string bai;
    std::string temporary;  // "" once renamed, or when nothing is to be removed
    int32_t target_count;
    std::unique_ptr<GzipWriter> writer;
    std::vector<CraiEntry> buffered;
    std::string lines;  // the text of the buffered entries, reused
};
