#include "algo/metrics/gcbias/GCBias.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "algo/metrics/gcbias/GCBiasMetric.h"
#include "base/RunInputFiles.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/CigarBlock.h"

namespace {
constexpr int32_t window_size = 100;
constexpr int32_t max_window_ns = 4;

inline char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
}  // namespace

GCBias::GCBias(ShardContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    std::string summary;
    static const option options[] = {
        {"summary", required_argument, nullptr, 0},
        {nullptr, 0, nullptr, 0},
    };
    const int first = parseOptions(argc, argv, options, [&](int, const char* value) { summary = value; });
    const std::string output = outputArgument(argc, argv, first);
    checkReferenceAndReads();
    if (summary.empty()) throw std::invalid_argument(name + ": missing option --summary");
    setOutput(output);
    summary_path_ = summary;
    addFactory(std::make_unique<GCBiasMetricMetricBuilder>(window_size));
}

std::unique_ptr<Algo::Engine> GCBias::create_engine(ShardContext* ctx, int) {
    return std::make_unique<Engine>(ctx, this);
}

void GCBias::list_files(RunInputFiles& files) const {
    ReadMetricsAlgo::list_files(files);
    files.add_output(summary_path_, name + " --summary");
}

void GCBias::setup() {
    ReadMetricsAlgo::setup();
    summary_.open(summary_path_);
}

void GCBias::close() {
    if (summary_.isOpen()) {
        auto& metric = dynamic_cast<GCBiasMetric&>(*metrics_.at(0));
        metric.finalize();
        std::string text = metric.getSummaryTitle() + "\n";
        for (const std::string& line : metric.getSummaryLines()) text += line + "\n";
        text += "\n";
        summary_.write(text);
        summary_.close();
    }
    ReadMetricsAlgo::close();
}

void GCBias::discard() {
    summary_.discard();
    ReadMetricsAlgo::discard();
}

GCBias::Engine::Engine(ShardContext* ctx, GCBias* algo) : ReadMetricsAlgo::Engine(ctx, algo), windowSize_(window_size) {}

void GCBias::Engine::begin() {
    ReadMetricsAlgo::Engine::begin();
    basePosition_ = 0;
    classes_.clear();
    windowFresh_ = true;
    classesFresh_ = true;
}

// Positions are signed here: a step near a contig's start or a contig
// shorter than a window would wrap in unsigned arithmetic.
void GCBias::Engine::processReads(ReadList& reads, Locus lo, Locus to, Locus maxEnd) {
    auto& metric = static_cast<GCBiasMetric&>(*metrics_.at(0));
    const int64_t hi = std::max<int64_t>(to, maxEnd);
    const int64_t start = lo >= Locus(windowSize_) ? int64_t(lo) - windowSize_ : 0;
    fetchWindowReference(start, hi);
    computeClasses(metric, start, hi);
    for (Read* read : reads) countRead(metric, *static_cast<BAMRead*>(read), start);
    this->start = to;
}

void GCBias::Engine::fetchWindowReference(int64_t start, int64_t hi) {
    const int fetched = fetchReference(Locus(start), Locus(hi + windowSize_), ref_);
    // Without bases (a run without reference, unplaced reads) the NULs
    // stay: they make windows of class 0 that no piece counts.
    if (ctx->ref && strcmp(ctx->piece.contig, NO_COOR_CONTIG) != 0) ref_.resize(size_t(fetched));
}

void GCBias::Engine::computeClasses(GCBiasMetric& metric, int64_t start, int64_t hi) {
    int64_t next = start;
    if (classesFresh_) {
        classesFresh_ = false;
        classes_.assign(size_t(hi - start), 0);
    } else {
        const int64_t oldEnd = basePosition_ + int64_t(classes_.size());
        const int64_t size = std::max(hi - start, oldEnd - start);
        // Steps only move forward: the old classes from start on are kept.
        classes_.erase(classes_.begin(), classes_.begin() + (start - basePosition_));
        classes_.resize(size_t(size), 0);
        next = oldEnd;
    }
    basePosition_ = start;
    // The last window that still fits in ref_ is not computed, so at a
    // contig's end the positions from its length minus a window on keep
    // class 0.
    const int64_t stop = std::min(hi, start - windowSize_ + int64_t(ref_.size()));
    const int64_t pieceStart = ctx->piece.start, pieceEnd = ctx->piece.end;
    for (int64_t p = next; p < stop; ++p) {
        const int32_t gcClass = slideWindow(size_t(p - start));
        classes_[size_t(p - start)] = gcClass;
        if (gcClass != -1 && p >= pieceStart && p < pieceEnd && p != 0) ++metric.windows[size_t(gcClass)];
    }
}

int32_t GCBias::Engine::slideWindow(size_t i) {
    const char* bases = ref_.data();
    if (windowFresh_) {
        windowFresh_ = false;
        windowNs_ = windowGC_ = 0;
        for (size_t k = i; k < i + size_t(windowSize_); ++k) {
            windowNs_ += bases[k] == 'N';
            windowGC_ += bases[k] == 'C' || bases[k] == 'G';
        }
    } else {
        const char entering = bases[i + size_t(windowSize_) - 1];
        windowNs_ += (entering == 'N') - (windowFirst_ == 'N');
        windowGC_ += (entering == 'C' || entering == 'G') - (windowFirst_ == 'C' || windowFirst_ == 'G');
    }
    windowFirst_ = bases[i];
    if (windowNs_ > max_window_ns) return -1;
    return std::min(100, windowGC_ * 100 / windowSize_);
}

void GCBias::Engine::countRead(GCBiasMetric& metric, BAMRead& read, int64_t start) {
    if ((read.flag & 0x41) != 0x1) ++metric.totalClusters;
    if (read.flag & 0x4) return;
    ++metric.alignedReads;
    const int64_t s = (read.flag & 0x10) ? int64_t(read.end) - windowSize_ : int64_t(read.pos) + 1;
    // A one-base forward read ending at the step's largest end starts past
    // the class vector: it has no class and is skipped.
    if (s <= 0 || s < start || s - start >= int64_t(classes_.size())) return;
    const int32_t gcClass = classes_[size_t(s - start)];
    if (gcClass == -1) return;
    ++metric.readStarts[size_t(gcClass)];
    metric.bases[size_t(gcClass)] += read.len;
    metric.errors[size_t(gcClass)] += errorCount(read, start);
}

// Inserted bases, deleted reference bases and mismatched aligned bases, over
// the part of the read that the fetched reference covers.
int64_t GCBias::Engine::errorCount(BAMRead& read, int64_t refStart) const {
    const int64_t refEnd = refStart + int64_t(ref_.size());
    const int64_t limit = std::min<int64_t>(read.end, refEnd);
    // A read stored without bases (SEQ "*") adds no bases, so no errors
    // either: its indels would count against other reads' bases.
    if (limit <= int64_t(read.pos) || read.len <= 0) return 0;
    const char* bases = read.getSeq();
    int64_t errors = 0;
    CigarBlock block;
    read.initBlocks(&block, read.pos, Locus(limit), CIGAR_CLASS_MATCH | CIGAR_CLASS_INSERTION | CIGAR_CLASS_DELETION);
    while (read.nextBlock(&block)) {
        if (block.op_class == CIGAR_CLASS_INSERTION) {
            errors += block.read_end - block.read_start;
        } else if (block.op_class == CIGAR_CLASS_DELETION) {
            errors += block.ref_end - block.ref_start;
        } else {
            const char* refBase = ref_.data() + (int64_t(block.ref_start) - refStart);
            // A record may store fewer bases than its CIGAR walks (SEQ "*").
            const int32_t blockEnd = std::min(block.read_end, read.len);
            for (int32_t i = block.read_start; i < blockEnd; ++i, ++refBase) errors += upper(bases[i]) != upper(*refBase);
        }
    }
    return errors;
}

void register_gc_bias() {
    static TemplateAlgoBuilder<GCBias> builder("GCBias");
}
