// The engine side of VariantCallAlgo: each piece's records go to a
// temporary file beside the output, and the gVCF reference-confidence
// blocks grow position by position. The block that touches the piece's
// start is held back and the one still open at its end travels in the
// result, so that the merge can join blocks across piece borders.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "algo/vcall/PhredScale.h"
#include "algo/vcall/VariantCallAlgo.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/Interval.h"

namespace {
// First block start of a piece that holds none back yet.
constexpr uint32_t NO_BLOCK = UINT32_MAX;


int64_t block_bytes(const GQBlock& block) {
    return int64_t((block.minPL.capacity() + block.GQ.capacity() + block.DP.capacity()) * sizeof(int) +
                   block.bases.capacity());
}
}  // namespace

int64_t VariantCallAlgo::Result::size() const {
    return 1024 + block_bytes(first) + block_bytes(last) + int64_t(path.capacity());
}

VariantCallAlgo::Engine::Engine(ShardContext* ctx, VariantCallAlgo* algo)
    : Algo::Engine(ctx, algo),
      caller(algo),
      header(&algo->header),
      activeAnnotators(&algo->activeAnnotators),
      enabledAnnotations(&algo->enabledAnnotations),
      tempPrefix(algo->outputPath),
      callConf(algo->callConf),
      emitConf(algo->emitConf),
      emitMode(algo->emitMode),
      gqBands(&algo->gqBands),
      snpPriors(algo->snpPriors),
      indelPriors(algo->indelPriors) {
    currentBlock.clear(0);
    firstBlock.clear(0);
    if (algo->writer) tempWriter = algo->writer->clone();
    if (algo->dbsnp) dbsnp = std::make_unique<VCFCache>(*algo->dbsnp);
}

VariantCallAlgo::Engine::~Engine() = default;

void VariantCallAlgo::Engine::begin() {
    Algo::Engine::begin();
    firstBlock.clear(NO_BLOCK);
    currentBlock.clear(0);
    dbsnpRecords.clear();
    if (unplaced_piece()) {
        tempName.clear();
        return;
    }
    tempName = piece_file_name(tempPrefix);
    if (tempWriter) {
        tempWriter->open(tempName.c_str());
        tempWriter->beginContig(ctx->piece.contig);
    }
    if (dbsnp) dbsnp->setContig(ctx->piece.contig);
}

bool VariantCallAlgo::Engine::unplaced_piece() const {
    return ctx->piece.contig && strcmp(ctx->piece.contig, NO_COOR_CONTIG) == 0;
}

void VariantCallAlgo::Engine::write_record(VariantContext& rec) {
    IOHandle* out = tempWriter->output();
    std::string_view text = rec.write(out, header->samples);
    // The line's alleles let the writers refuse a record written twice; its
    // span is the record's own.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    VcfLineKey line;
    line.parse(text);
    line.set = true;
    line.start = uint32_t(rec.pos);
    line.end = uint32_t(rec.end);
    record_written(out, line);
}

void VariantCallAlgo::Engine::write_block(const GQBlock& block, const char* sample) {
    IOHandle* out = tempWriter->output();
    VariantContext::writeBlock(out, block, ctx->piece.contig, sample, header->samples);
    // The key the block's line parses to.
    record_written(out, VcfLineKey::of_block(block.start, block.end, block.bases[0]));
}

void VariantCallAlgo::Engine::record_written(IOHandle* out, const VcfLineKey& line) {
    if (out->error()) {
        // perror's line, with the stream's own reason: a compressed stream's
        // error code is no errno.
        fprintf(stderr, "%s: %s\n", tempName.c_str(), out->strerror());
        throw std::runtime_error(caller->name + ": failed to write to temp file");
    }
    tempWriter->indexLine(line);
}

void VariantCallAlgo::Engine::flush_gq_block() {
    const uint32_t end = currentBlock.end;
    if (firstBlock.start == NO_BLOCK) {
        // The piece's leading block waits for the merge, which may join it
        // with the previous piece's last one.
        std::swap(firstBlock, currentBlock);
    } else {
        write_block(currentBlock, header->samples.empty() ? "" : header->samples[0].c_str());
    }
    currentBlock.clear(end);
}

void VariantCallAlgo::Engine::add_ref_confidence(uint32_t from, uint32_t to, const char* bases,
                                                 const int32_t* depths, const double* likelihoods, int n) {
    GQBlock& block = currentBlock;
    if (block.end < block.start) block.end = block.start;
    if (block.end >= to) return;
    const size_t count = size_t(n < 0 ? 0 : n) + 1;
    if (block.end < from) {
        if (block.start < block.end) flush_gq_block();
        block.start = from;
        if (from >= to) {
            block.end = to;
            return;
        }
    } else if (from < block.end) {
        // Positions a record or an earlier call covered already.
        const uint32_t skip = block.end - from;
        from += skip;
        bases += skip;
        depths += skip;
        likelihoods += skip * count;
    }
    for (uint32_t pos = from; pos < to; ++pos, ++bases, ++depths, likelihoods += count) {
        add_position(pos, *bases, *depths, likelihoods, count);
    }
    block.end = to;
}

void VariantCallAlgo::Engine::add_position(uint32_t pos, char base, int32_t depth, const double* likelihoods,
                                           size_t count) {
    GQBlock& block = currentBlock;
    // A NaN compares false: it counts as minus infinity.
    double best = -std::numeric_limits<double>::infinity();
    double second = best;
    for (size_t k = 0; k < count; ++k) {
        if (likelihoods[k] > best) {
            second = best;
            best = likelihoods[k];
        } else if (likelihoods[k] > second) {
            second = likelihoods[k];
        }
    }
    // Rounded as the PLs are: the block line's GQ, the gap of its two
    // smallest PLs, then lies in the band the block was cut for.
    const int gq = std::min(99, saturated_round(-10 * (second - best)));
    if (gq < block.gqLow || gq >= block.gqHigh) {
        block.end = pos;
        if (block.start < pos) flush_gq_block();
        const auto upper = std::upper_bound(gqBands->begin(), gqBands->end(), gq);
        block.gqHigh = upper == gqBands->end() ? INT_MAX : *upper;
        block.gqLow = upper == gqBands->begin() ? 0 : *(upper - 1);
        block.start = pos;
    }
    block.GQ.push_back(gq);
    block.DP.push_back(depth);
    if (block.minPL.size() < count) block.minPL.resize(count, INT_MAX);
    for (size_t k = 0; k < count; ++k)
        block.minPL[k] = std::min(block.minPL[k], saturated_round(-10 * (likelihoods[k] - best)));
    block.bases.push_back(base);
}

std::unique_ptr<Algo::Result> VariantCallAlgo::Engine::finish_piece() {
    if (unplaced_piece()) return nullptr;
    const ShardPiece& piece = ctx->piece;
    // A block that reaches the contig's end is complete; one that reaches
    // only the piece's end may go on in the next piece.
    if (currentBlock.start < currentBlock.end && ctx->contig && piece.end == ctx->contig->length) flush_gq_block();
    if (firstBlock.start == NO_BLOCK) {
        uint32_t at = currentBlock.start;
        if (!(currentBlock.start < currentBlock.end)) {
            at = piece.end;
            currentBlock.start = currentBlock.end = at;
        }
        firstBlock.start = firstBlock.end = at;
    }
    // A piece that ends inside a record's REF hands on an empty block where
    // the REF ends: no later block may start before it.
    if (currentBlock.end < currentBlock.start) currentBlock.clear(currentBlock.start);
    auto result = std::make_unique<Result>();
    result->path = tempName;
    std::swap(result->first, firstBlock);
    std::swap(result->last, currentBlock);
    if (tempWriter) {
        tempWriter->endContig(result.get());
        tempWriter->close();
    }
    return result;
}

int VariantCallAlgo::Engine::genotype_site(std::vector<Allele>& alts,
                                           const std::vector<GenotypeLikelihoods>& likelihoods, double& qual,
                                           int mode, bool isSnp, double callThreshold, double emitThreshold) {
    return ::genotype_site(alts, likelihoods, qual, mode, isSnp, callThreshold, emitThreshold, snpPriors, indelPriors,
                           alleleCounts);
}

const std::vector<double>& VariantCallAlgo::Engine::log10_priors(int n, bool isSnp) {
    return ::log10_priors(isSnp ? snpPriors : indelPriors, n, isSnp);
}
