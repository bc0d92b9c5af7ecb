#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramIndex.h"

class CramRef;
class CramWriterStock;
class FastaReference;
struct bam1_t;

// What every writer of one CRAM output shares: the codec encodes each
// batch of records as a complete small CRAM file with the output's version
// and header, and the output takes the batch's containers as they are. A
// container refers to contigs and read groups by their place in the header
// and carries its own checksums, so containers of files with one header and
// version join into one file; only their record counters restart in each
// batch (readers use them to name reads whose names were not stored).
struct CramOutputFormat {
    std::string path;         // the output: messages name it, the file id holds it
    std::string header_text;  // the output header with every contig's MD5 sum
    std::map<std::string, std::string> options;
    CramRef* ref = nullptr;
    int64_t bases_limit = 10485760;  // bases per batch of containers
    int32_t records_limit = 100000;  // reads per slice x slices per container
    std::string prefix;              // the file definition and the header container
    std::string eof;                 // the end-of-file container
    int major_version = 2;
    std::shared_ptr<CramWriterStock> stock;  // writers ready for a batch
};

// Settles the format of a CRAM output of header's reads: the write options
// (a version the codec cannot write: "cram set option error"), the header's
// MD5 sums (once per run and contig list), the file's first and last bytes.
std::shared_ptr<const CramOutputFormat> make_cram_output_format(const std::string& path, const BamHeader* header,
                                                                const FastaReference* reference,
                                                                const std::map<std::string, std::string>* options);

// Applies the write keys of options to a codec writer not yet written to,
// after the start values (version 2.1, 10 slices per container); false when
// the codec refuses the version or prefix (or a version 1.x, which it
// accepts but cannot write).
bool apply_cram_write_options(struct htsFile* file, const std::map<std::string, std::string>& options);
// record in the codec's layout, into b (its storage reused).
void bam_record_to_bam1(const BamRecord* record, bam1_t* b);

// Records gathered for one batch, encoded on any thread. Storage is reused
// from batch to batch.
class CramWriteBatch {
public:
    CramWriteBatch() = default;
    ~CramWriteBatch();
    CramWriteBatch(const CramWriteBatch&) = delete;
    CramWriteBatch& operator=(const CramWriteBatch&) = delete;

    void add(const BamRecord* record);
    size_t size() const { return count_; }
    // Encodes the records into containers: bytes holds them, entries one
    // .crai line per slice with container offsets counted from the start
    // of bytes. The records are gone afterwards. Throws std::runtime_error
    // "CramWriter: failed to encode container" after a line naming path.
    void encode(const CramOutputFormat& format);

    std::string bytes;
    std::vector<CraiEntry> entries;

private:
    void slice_entries(const CramSliceInfo& slice, size_t first_record, int64_t container_offset,
                       int32_t slice_offset, int32_t slice_size);

    std::vector<bam1_t*> records_;
    size_t count_ = 0;
};
