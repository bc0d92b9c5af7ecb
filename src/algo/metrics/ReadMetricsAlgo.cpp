#include "algo/metrics/ReadMetricsAlgo.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/QuietGetopt.h"
#include "base/RunInputFiles.h"
#include "base/UnknownOption.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadCache.h"

namespace {
// The lowest start a step hands over: the step's own start, except that the
// first step of an interval also takes the reads starting in the gap before
// it, back to the previous interval on the same contig or to the contig's
// start, so that a read reaching into an interval is counted there once.
Locus lowest_start(const ShardPiece& piece, Locus from) {
    if (!piece.source || from != piece.source->begin) return from;
    // The run intervals are one array, in order: the previous one sits right
    // before the piece's own.
    if (piece.interval > 0) {
        const Interval& previous = piece.source[-1];
        if (strcmp(previous.contig, piece.contig) == 0) return previous.end;
    }
    return 0;
}
}  // namespace

ReadMetricsAlgo::ReadMetricsAlgo(ShardContext* ctx, const char* name) : Algo(ctx, name) {}

ReadMetricsAlgo::~ReadMetricsAlgo() = default;

int ReadMetricsAlgo::parseOptions(int argc, char** argv, const option* table,
                                  const std::function<void(int index, const char* value)>& handle) {
    const QuietGetopt quiet;
    optind = 0;  // glibc restarts its scanner fully only from 0; it then starts at 1
    for (;;) {
        int index = -1;
        const int c = getopt_long(argc, argv, "", table, &index);
        if (c == -1) break;
        if (c != 0 || index < 0) throw unknown_option(name, c, argc, argv, "", table);
        handle(index, optarg);
    }
    return optind;
}

std::string ReadMetricsAlgo::outputArgument(int argc, char** argv, int first) const {
    if (first >= argc) throw std::invalid_argument(name + ": missing output file");
    if (argc - first > 1) throw std::invalid_argument(name + ": extra argument after output");
    return output_argument(argv[first]);
}

void ReadMetricsAlgo::checkReferenceAndReads() const {
    if (!ctx->ref) throw std::invalid_argument(name + (ctx->cache ? ": missing reference" : ": missing reference and bam input"));
    if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");
}

void ReadMetricsAlgo::setOutput(const std::string& path, const std::string& errorPrefix) {
    output_path_ = path;
    output_error_prefix_ = errorPrefix;
}

void ReadMetricsAlgo::list_files(RunInputFiles& files) const { files.add_output(output_path_, name + " output"); }

void ReadMetricsAlgo::setup() {
    Algo::setup();
    output_.open(output_path_, output_error_prefix_);
}

void ReadMetricsAlgo::addFactory(std::unique_ptr<ReadMetricsFactory> factory) {
    factories_.push_back(std::move(factory));
    metrics_.push_back(factories_.back()->create());
}

void ReadMetricsAlgo::merge(const ShardPiece*, std::unique_ptr<Algo::Result> result) {
    if (!result) return;
    auto* piece = dynamic_cast<Result*>(result.get());
    if (!piece) throw std::logic_error(name + ": unexpected piece result");
    result.release();
    mergeResult(std::unique_ptr<Result>(piece));
}

void ReadMetricsAlgo::mergeResult(std::unique_ptr<Result> result) {
    if (result->metrics.size() != metrics_.size()) throw std::logic_error(name + ": piece metrics do not match the totals");
    for (size_t i = 0; i < metrics_.size(); ++i) metrics_[i]->merge(*result->metrics[i]);
}

std::unique_ptr<Algo::Engine> ReadMetricsAlgo::create_engine(ShardContext* ctx, int) {
    return std::make_unique<Engine>(ctx, this);
}

void ReadMetricsAlgo::writeTables(ReadMetrics& metric) {
    metric.finalize();
    const int n = metric.getNType();
    std::vector<std::string> titles;
    metric.getTitles(titles);
    if (titles.size() != size_t(n)) throw std::runtime_error("titles.size() != nType");
    std::vector<std::vector<std::string>> lines;
    metric.getLines(lines);
    if (lines.size() != size_t(n)) throw std::runtime_error("lines.size() != nType");
    std::string block;
    for (int t = 0; t < n; ++t) {
        block = titles[size_t(t)];
        block += '\n';
        for (const std::string& row : lines[size_t(t)]) {
            block += row;
            block += '\n';
        }
        block += '\n';
        output_.write(block);
    }
}

void ReadMetricsAlgo::close() {
    if (!output_.isOpen()) return;
    for (auto& metric : metrics_) writeTables(*metric);
    output_.close();
}

void ReadMetricsAlgo::discard() { output_.discard(); }

ReadMetricsAlgo::Engine::Engine(ShardContext* ctx, ReadMetricsAlgo* algo)
    : Algo::Engine(ctx, algo), factories_(&algo->factories_) {}

void ReadMetricsAlgo::Engine::begin() {
    Algo::Engine::begin();
    metrics_.clear();
    for (const auto& factory : *factories_) metrics_.push_back(factory->create());
}

void ReadMetricsAlgo::Engine::advance_to(Locus from, Locus to) {
    start = to;
    const Locus lo = lowest_start(ctx->piece, from);
    reads_.clear();
    // Reads without bases count as reads; the metrics bound their base loops
    // by len.
    ctx->cache->getReads(from, to, READ_MASK_KEEP_NO_BASES, reads_);
    // Reads starting before lo were handed over by an earlier step.
    Locus maxEnd = 0;
    size_t kept = 0;
    for (Read* read : reads_) {
        if (read->pos < lo) continue;
        reads_[kept++] = read;
        maxEnd = std::max(maxEnd, read->end);
    }
    reads_.resize(kept);
    processReads(reads_, lo, to, maxEnd);
}

void ReadMetricsAlgo::Engine::process_no_coor() {
    reads_.clear();
    ctx->cache->getAllReads(READ_MASK_KEEP_NO_BASES, reads_);
    processReads(reads_, 0, 1, 1);
}

int ReadMetricsAlgo::Engine::fetchReference(Locus begin, Locus end, std::string& ref) {
    ref.assign(end > begin ? end - begin : 0, '\0');
    if (!ctx->ref || ref.empty() || strcmp(ctx->piece.contig, NO_COOR_CONTIG) == 0) return 0;
    const int fetched = ctx->ref->fetch(ctx->piece.contig, begin, end, ref.data());
    if (fetched < 0) throw std::runtime_error(std::string("cannot fetch ref in contig ") + ctx->piece.contig);
    return fetched;
}

void ReadMetricsAlgo::Engine::processReads(ReadList& reads, Locus lo, Locus, Locus maxEnd) {
    if (reads.empty() || lo >= maxEnd) return;
    fetchReference(lo, maxEnd, ref_);
    // The read cache holds BAMRead views only: the metrics read their tags.
    for (Read* read : reads)
        for (auto& metric : metrics_) metric->handleRead(*static_cast<BAMRead*>(read), ref_, lo);
}

std::unique_ptr<Algo::Result> ReadMetricsAlgo::Engine::finish_piece() {
    auto result = std::make_unique<Result>();
    result->metrics = std::move(metrics_);
    metrics_.clear();
    return result;
}
