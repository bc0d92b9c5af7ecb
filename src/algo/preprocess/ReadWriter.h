#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Algo.h"
#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/ReadWriterImpl.h"
#include "readdata/reads/Read.h"

// Writes every read of the run, in genome order, into one coordinate-sorted
// output with a new header (program line of this run included) and an index.
// Its engines write each piece into a part file; merge appends the parts in
// piece order; close completes the file and its index. Base of the other
// read-rewriting algorithms.
class ReadWriter : public Algo {
public:
    // The piece result: a part file and its index data.
    class Result : public Algo::Result, public ParallelReadWriterImpl::Result {};

    class Engine : public Algo::Engine {
    public:
        Engine(ShardContext* ctx, ReadWriter* algo);
        void begin() override;
        void advance_to(Locus from, Locus to) override;
        void process_no_coor() override;
        std::unique_ptr<Algo::Result> finish_piece() override;
        // Hands one record to the piece writer; subclasses may change it first.
        virtual int write_read(const BamRecord* record);

    protected:
        void write_view(Read* read);

        std::unique_ptr<ReadWriterImpl> writer_;
        BamRecord record_;  // every read of the engine is converted into it
        ReadList reads_;
    };

    ReadWriter(ShardContext* ctx, int argc, char** argv);
    ~ReadWriter() override;

    void list_files(RunInputFiles& files) const override;
    void setup() override;
    void merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* ctx, int index) override;
    bool can_skip_no_coor() override { return false; }
    void close() override;
    void discard() override;

    const BamHeader* header() const { return header_.get(); }

protected:
    // For the algorithms derived from this one: parses nothing.
    ReadWriter(ShardContext* ctx, const char* name);
    bool writes_cram() const;
    // The program line's command: the run's, then this group's arguments.
    void record_command_line(int argc, char** argv);
    // "bam" or "cram" in any letter case, made lower-case; anything else
    // is refused.
    void check_output_format();

    BamHeaderPtr header_;
    int32_t bam_compression_ = -1;
    std::string command_line_;
    std::string output_path_;
    std::string output_format_;
    std::string cram_options_;
    std::map<std::string, std::string> cram_option_map_;
    std::unique_ptr<ParallelReadWriterImpl> part_writer_;
};

// Registers the "ReadWriter" builder; part of the start-up sequence.
void register_read_writer();
