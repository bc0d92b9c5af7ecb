#include "algo/preprocess/dedup/ZuvirAdadodevu.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/CreatedFiles.h"
#include "base/OptionNumbers.h"
#include "base/ProfileStat.h"
#include "base/RunInputFiles.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VcfHandle.h"
#include "readdata/vcf/VcfMerger.h"

ZuvirAdadodevu::ZuvirAdadodevu(ShardContext* ctx, int argc, char** argv)
    : Algo(ctx, argv[0]), output_(argv[0]) {
    if (ctx->intervals) throw std::invalid_argument("ZuvirAdadodevu: interval not supported.");
    parse_options(argc, argv);
    const int positional = argc - optind;
    if (positional < 1) throw std::invalid_argument(name + ": missing output file");
    if (positional > 1) throw std::invalid_argument(name + ": extra argument after output");
    if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");
    output_path_ = output_argument(argv[optind]);

    // Both formats read around each step: a read whose same-5' partner starts
    // in a later step must see it, or the reduce rule drops the read while
    // its partner keeps its record, and the marking run then decides the two
    // reads of one pair differently.
    if (params_.readahead <= 0) params_.readahead = 600;
    if (params_.readbehind <= 0)
        params_.readbehind = params_.readahead > INT32_MAX / 2 ? INT32_MAX : 2 * params_.readahead;
    if (params_.format == ScoreInfoFormat::Vcf) {
        merger_ = std::make_unique<VcfMerger>(&ctx->cache->header.contigs, output_path_, block_size_);
        merger_->pool = ctx->pool;
    }
    modes |= 1 << MODE_SHARDED;
}

ZuvirAdadodevu::~ZuvirAdadodevu() = default;

void ZuvirAdadodevu::parse_options(int argc, char** argv) {
    enum { READAHEAD = 1, READBEHIND, FUN, PAIR_START_DIST_THR, FORMAT, REDUCE, BLOCK_SIZE };
    static const struct option options[] = {
        {"readahead", required_argument, nullptr, READAHEAD},
        {"readbehind", required_argument, nullptr, READBEHIND},
        {"fun", required_argument, nullptr, FUN},
        {"pair_start_dist_thr", required_argument, nullptr, PAIR_START_DIST_THR},
        {"score_info_format", required_argument, nullptr, FORMAT},
        {"score_info_reduce", required_argument, nullptr, REDUCE},
        {"block_size", required_argument, nullptr, BLOCK_SIZE},
        {nullptr, 0, nullptr, 0},
    };
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (c) {
            case READAHEAD: params_.readahead = option_int(name, "readahead", optarg); break;
            case READBEHIND: params_.readbehind = option_int(name, "readbehind", optarg); break;
            case FUN:
                if (strcmp(optarg, "score_info") != 0)
                    throw std::invalid_argument(std::string("ZuvirAdadodevu: unknown function ") + optarg);
                break;
            case PAIR_START_DIST_THR: params_.pair_start_dist_thr = option_int(name, "pair_start_dist_thr", optarg); break;
            case FORMAT:
                params_.format = strcmp(optarg, "vcf") == 0 ? ScoreInfoFormat::Vcf : ScoreInfoFormat::Table;
                break;
            case REDUCE: params_.reduce = option_int(name, "score_info_reduce", optarg); break;
            case BLOCK_SIZE: block_size_ = option_int(name, "block_size", optarg); break;
            default: break;  // getopt has said what it did not understand; the option is passed over
        }
    }
}

void ZuvirAdadodevu::list_files(RunInputFiles& files) const {
    files.add_output(output_path_, name + " output");
    // Saving either index removes the other kind beside the output.
    if (params_.format == ScoreInfoFormat::Vcf) {
        files.add_output(output_path_ + ".tbi", name + " output");
        files.add_output(output_path_ + ".idx", name + " output");
    }
    files.add_part_files(output_path_, name + " output");
}

void ZuvirAdadodevu::setup() {
    Algo::setup();
    if (!output_.open(output_path_, "wb"))
        throw std::invalid_argument(cannot_open_message("ZuvirAdadodevu", output_path_));
}

std::unique_ptr<Algo::Engine> ZuvirAdadodevu::create_engine(ShardContext* ctx, int) {
    return std::make_unique<Engine>(ctx, this);
}

void ZuvirAdadodevu::append_piece(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(path.c_str(), "rb"), fclose);
    if (!in) throw std::invalid_argument(cannot_open_message("ZuvirAdadodevu", path));
    if (merger_) {
        merger_->add(in.get(), path);
    } else {
        char chunk[16384];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, in.get())) > 0;) output_.write(chunk, n);
    }
    if (ferror(in.get())) throw std::runtime_error(name + ": cannot read file " + path + ", " + strerror(errno));
}

void ZuvirAdadodevu::merge(const ShardPiece*, std::unique_ptr<Algo::Result> result) {
    auto* piece = dynamic_cast<Result*>(result.get());
    if (!piece) throw std::logic_error(name + ": unexpected piece result");
    append_piece(piece->path);
    CreatedFiles::remove(piece->path);
    for (const auto& [counter, value] : piece->counters) counters_[counter] += value;
}

void ZuvirAdadodevu::finish() {
    for (const auto& [counter, value] : counters_) fprintf(stderr, "%s %lu\n", counter.c_str(), (unsigned long)value);
    if (merger_) {
        merger_->merge();
        merger_.reset();
    }
    // The merger opens the VCF anew: closed before, a pipe would have ended
    // its reader's stream, and the merger would wait for another reader.
    output_.close();
}

void ZuvirAdadodevu::close() { output_.close(); }

void ZuvirAdadodevu::discard() {
    merger_.reset();
    output_.release();
}

ZuvirAdadodevu::Engine::Engine(ShardContext* ctx, ZuvirAdadodevu* algo)
    : Algo::Engine(ctx, algo), piece_file_(algo->name) {}

void ZuvirAdadodevu::Engine::begin() {
    Algo::Engine::begin();
    const DuplicateParams& params = owner().params_;
    start = minus_or_zero(start, params.readbehind);
    end = plus_capped(end, params.readahead);
    const std::string path = piece_file_name(owner().output_path_);
    if (!piece_file_.open(path, "wb")) throw std::runtime_error(cannot_open_message(owner().name, path));
    counts_ = ScoreCounts();
}

// The window lags the step by the read-ahead, so that every read of it has
// the reads starting up to the read-ahead after it in the list; the list
// also reaches the read-behind back. The piece's last step takes the rest
// of the piece and reads past its end.
void ZuvirAdadodevu::Engine::advance_to(Locus from, Locus to) {
    static ProfileStat* const fetch_stat = get_profile_stat("fetch");
    static ProfileStat* const calc_stat = get_profile_stat("calc");
    const DuplicateParams& params = owner().params_;
    const bool last = to == ctx->piece.end;
    start = minus_or_zero(to, params.readbehind);
    reads_.clear();
    {
        ScopedTimer timer(fetch_stat);
        // The reads Dedup marks, those without bases too: their mates look
        // their scores up.
        ctx->cache->getReads(minus_or_zero(from, params.readbehind), last ? plus_capped(to, params.readahead) : to,
                             READ_MASK_KEEP_NO_BASES, reads_);
    }
    ScopedTimer timer(calc_stat);
    const Locus a = std::max(minus_or_zero(from, params.readahead), ctx->piece.start);
    const Locus b = last ? to : minus_or_zero(to, params.readahead);
    processWindow(a, b, reads_);
}

void ZuvirAdadodevu::Engine::processWindow(Locus a, Locus b, const ReadList& reads) {
    const ZuvirAdadodevu& algo = owner();
    if (!collector_.collect(int32_t(a), int32_t(b), reads, algo.params_, algo.ctx->cache->header.contigs,
                            piece_file_.get(), counts_))
        piece_file_.throw_write_error();
}

std::unique_ptr<Algo::Result> ZuvirAdadodevu::Engine::finish_piece() {
    piece_file_.close();
    auto result = std::make_unique<Result>();
    result->path = piece_file_.path();
    // A counter exists once something counted in it.
    if (counts_.nodup_skip_score) result->counters["nodup_skip_score"] = counts_.nodup_skip_score;
    if (counts_.score) result->counters["score"] = counts_.score;
    return result;
}

void register_zuvir_adadodevu() {
    static TemplateAlgoBuilder<ZuvirAdadodevu> builder("ZuvirAdadodevu");
}
