#include "algo/preprocess/ReadWriter.h"

#include <getopt.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/OptionNumbers.h"
#include "base/ProfileStat.h"
#include "base/RunInputFiles.h"
#include "base/UnknownOption.h"
#include "base/Version.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/bam/ParallelBamWriter.h"
#include "readdata/cram/CramOptions.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/ReadCache.h"

namespace {
bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}
}  // namespace

ReadWriter::ReadWriter(ShardContext* ctx, const char* name) : Algo(ctx, name) {}

ReadWriter::ReadWriter(ShardContext* ctx, int argc, char** argv) : ReadWriter(ctx, argv[0]) {
    record_command_line(argc, argv);
    enum { OPT_BAM_COMPRESSION = 1, OPT_OUTPUT_FORMAT, OPT_CRAM_OPTIONS };
    static const struct option options[] = {
        {"bam_compression", required_argument, nullptr, OPT_BAM_COMPRESSION},
        {"output_format", required_argument, nullptr, OPT_OUTPUT_FORMAT},
        {"cram_options", required_argument, nullptr, OPT_CRAM_OPTIONS},
        {nullptr, 0, nullptr, 0},
    };
    for (;;) {
        const int c = getopt_long(argc, argv, "", options, nullptr);
        if (c == -1) break;
        switch (c) {
            case OPT_BAM_COMPRESSION: bam_compression_ = option_int(name, "bam_compression", optarg); break;
            case OPT_OUTPUT_FORMAT: output_format_ = optarg; break;
            case OPT_CRAM_OPTIONS: cram_options_ = optarg; break;
            default: throw unknown_option(name, c, argc, argv, "", options);
        }
    }
    const int positional = argc - optind;
    if (positional < 1) throw std::invalid_argument(name + ": missing output file");
    if (positional > 1) throw std::invalid_argument(name + ": extra argument after output");
    if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");
    check_output_format();
    output_path_ = output_argument(argv[optind]);
    modes |= 1 << MODE_SHARDED;
}

ReadWriter::~ReadWriter() = default;

void ReadWriter::record_command_line(int argc, char** argv) {
    command_line_ = ctx->command_line + " --algo";
    for (int i = 0; i < argc; ++i) {
        command_line_ += ' ';
        command_line_ += argv[i];
    }
}

void ReadWriter::check_output_format() {
    // A format named with other letter cases is the same format; anything
    // else is a typo that must not silently choose the format.
    if (output_format_.empty()) return;
    if (strcasecmp(output_format_.c_str(), "bam") == 0)
        output_format_ = "bam";
    else if (strcasecmp(output_format_.c_str(), "cram") == 0)
        output_format_ = "cram";
    else
        throw std::invalid_argument(name + ": unknown output format " + output_format_);
}

// Without --output_format, an output named ".cram" is CRAM.
bool ReadWriter::writes_cram() const {
    return output_format_.empty() ? ends_with(output_path_, ".cram") : output_format_ == "cram";
}

void ReadWriter::list_files(RunInputFiles& files) const {
    if (output_path_.empty()) return;
    files.add_output(output_path_, name + " output");
    files.add_output(output_path_ + (writes_cram() ? ".crai" : ".bai"), name + " output");
    if (writes_cram()) files.add_output(output_path_ + ".bai", name + " output");
    files.add_part_files(output_path_, name + " output");
}

void ReadWriter::setup() {
    Algo::setup();
    if (output_path_.empty()) return;
    if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");

    const MergedBamHeader& merged = ctx->cache->header;
    const std::string program = make_header_line(
        "PG", {{"ID", "korvinta-" + name}, {"VN", KORVINTA_RELEASE}, {"CL", command_line_}});
    header_ = build_bam_header("@HD\tVN:1.5\tSO:coordinate", merged.contigs, merged.m5, merged.rg_lines, {program},
                               merged.co_lines);

    output_format_ = writes_cram() ? "cram" : "bam";
    if (output_format_ == "bam") {
        part_writer_ = std::make_unique<ParallelBamWriter>(output_path_);
    } else {
        if (!cram_options_.empty() && !parse_cram_options(cram_options_, cram_option_map_)) {
            print_cram_options();
            throw std::runtime_error("cram option parsing error");
        }
        part_writer_ = std::make_unique<ParallelCramWriter>(output_path_, ctx->ref,
                                                            cram_option_map_.empty() ? nullptr : &cram_option_map_);
    }
    part_writer_->open(header_.get(), bam_compression_);
}

void ReadWriter::merge(const ShardPiece*, std::unique_ptr<Algo::Result> result) {
    // Without an output the engines write no parts: nothing to append.
    if (!part_writer_ || !result) return;
    auto* piece = dynamic_cast<Result*>(result.get());
    if (!piece) throw std::logic_error(name + ": unexpected piece result");
    result.release();
    part_writer_->merge(std::unique_ptr<ParallelReadWriterImpl::Result>(piece));
}

std::unique_ptr<Algo::Engine> ReadWriter::create_engine(ShardContext* ctx, int) {
    return std::make_unique<Engine>(ctx, this);
}

void ReadWriter::close() {
    if (part_writer_) part_writer_->close();
}

void ReadWriter::discard() {
    if (part_writer_) part_writer_->discard();
    part_writer_.reset();
}

ReadWriter::Engine::Engine(ShardContext* ctx, ReadWriter* algo) : Algo::Engine(ctx, algo) {
    // A derived algorithm that clears its output (it writes something else)
    // gets engines that write no part files.
    if (!algo->part_writer_) return;
    if (algo->output_format_ == "bam")
        writer_ = std::make_unique<BamWriter>(algo->output_path_);
    else
        writer_ = std::make_unique<CramWriter>(algo->output_path_, ctx->ref,
                                               algo->cram_option_map_.empty() ? nullptr : &algo->cram_option_map_);
}

void ReadWriter::Engine::begin() {
    Algo::Engine::begin();
    if (!writer_) return;
    auto& rw = dynamic_cast<ReadWriter&>(*algo);
    writer_->open(ctx->piece.number, rw.header_.get(), 0, rw.bam_compression_);
    // Every piece compresses on the pool: with few large pieces (a panel, a
    // small genome at depth) the Walkers without a piece compress for those
    // that have one. The index offsets do not depend on it.
    if (ctx->pool) writer_->set_thread_pool(ctx->pool);
}

void ReadWriter::Engine::write_view(Read* read) { write_read(read->asBam(&record_)); }

void ReadWriter::Engine::advance_to(Locus from, Locus to) {
    static ProfileStat* const fetch_stat = get_profile_stat("fetch");
    static ProfileStat* const write_stat = get_profile_stat("write");
    start = to;

    // Each read is written by the step holding its start, except that the
    // first step of an interval also takes the reads that start in the gap
    // before it (back to the previous interval on the contig) and reach in.
    Locus low = from;
    const ShardPiece& piece = ctx->piece;
    if (piece.source && from == piece.source->begin) {
        low = 0;
        // The run intervals are one array, in order: the previous one sits
        // right before the piece's own.
        if (piece.interval > 0) {
            const Interval& previous = piece.source[-1];
            if (strcmp(previous.contig, piece.contig) == 0) low = previous.end;
        }
    }

    reads_.clear();
    {
        ScopedTimer timer(fetch_stat);
        ctx->cache->getReads(from, to, READ_MASK_KEEP_NO_BASES, reads_);
    }
    ScopedTimer timer(write_stat);
    for (Read* read : reads_)
        if (read->pos >= low) write_view(read);
}

void ReadWriter::Engine::process_no_coor() {
    static ProfileStat* const fetch_stat = get_profile_stat("fetch");
    static ProfileStat* const write_stat = get_profile_stat("write");
    reads_.clear();
    {
        ScopedTimer timer(fetch_stat);
        ctx->cache->getAllReads(READ_MASK_KEEP_NO_BASES, reads_);
    }
    ScopedTimer timer(write_stat);
    for (Read* read : reads_) write_view(read);
}

std::unique_ptr<Algo::Result> ReadWriter::Engine::finish_piece() {
    if (!writer_) return nullptr;
    writer_->close();
    auto result = std::make_unique<Result>();
    result->data = std::move(writer_->data);
    result->path = writer_->path;
    return result;
}

int ReadWriter::Engine::write_read(const BamRecord* record) { return writer_ ? writer_->write(record) : 0; }

void register_read_writer() {
    static TemplateAlgoBuilder<ReadWriter> builder("ReadWriter");
}
