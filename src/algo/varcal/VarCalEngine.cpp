// The engine of the variant recalibration: per step, the input records that
// start in it become data points, and the training resources' records at
// their positions label them.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "algo/varcal/VarCal.h"
#include "base/ProfileStat.h"
#include "readdata/vcf/VCFRecord.h"

namespace {
// A resource record labels only by its whole FILTER column: empty, "." or
// PASS in any case.
bool unfiltered(const char* filter) {
    return *filter == '\0' || strcmp(filter, ".") == 0 || strcasecmp(filter, "PASS") == 0;
}

bool hasIndel(int mask) { return (mask & VAR_INDEL) != 0; }
}  // namespace

VarCal::Engine::Engine(ShardContext* ctx, VarCal* algo) : Algo::Engine(ctx, algo), varcal(algo) {
    for (const std::unique_ptr<VCFCache>& reader : algo->aggregateReaders)
        aggregateReaders.push_back(std::make_unique<VCFCache>(*reader));
    for (const std::unique_ptr<TrainingSource>& source : algo->sources) sources.push_back(source->copyForEngine());
    if (algo->vcfReader) vcfReader = std::make_unique<VCFCache>(*algo->vcfReader);
}

VarCal::Engine::~Engine() = default;

void VarCal::Engine::begin() {
    Algo::Engine::begin();
    // No read is needed: an empty range at the piece's end asks the Walker
    // for none, so a run with reads does not read them for VarCal.
    start = end = ctx->piece.end;
    const char* contig = ctx->piece.contig;
    for (const std::unique_ptr<VCFCache>& reader : aggregateReaders) reader->setContig(contig);
    for (const std::unique_ptr<TrainingSource>& source : sources) source->reader->setContig(contig);
    if (vcfReader) vcfReader->setContig(contig);
    auto found = contig ? varcal->contigIndex.find(contig) : varcal->contigIndex.end();
    pieceContig = found == varcal->contigIndex.end() ? -1 : found->second;
}

void VarCal::Engine::advance_to(Locus from, Locus to) {
    if (!vcfReader || to <= from) return;
    static ProfileStat* const fetchStat = get_profile_stat("fetch_db");
    ScopedTimer timer(fetchStat);
    stepFirst = pieceData.size();
    records.clear();
    vcfReader->advance(from, to);
    vcfReader->fetch(from, to, records);
    addVariants(from, to, records, false);
    for (const std::unique_ptr<VCFCache>& reader : aggregateReaders) {
        records.clear();
        reader->advance(from, to);
        reader->fetch(from, to, records);
        addVariants(from, to, records, true);
    }
    labelData(from, to);
}

void VarCal::Engine::addVariants(Locus from, Locus to, const std::vector<const VCFRecord*>& list, bool aggregate) {
    for (const VCFRecord* record : list) {
        // The reader also gives the records that start earlier and reach in.
        if (record->pos < 0 || uint32_t(record->pos) < from || uint32_t(record->pos) >= to) continue;
        uint16_t altCount = 0;
        const int mask = classifyAlleles(record->column(VCFRecord::REF), record->column(VCFRecord::ALT), &altCount);
        if (mask == 0) continue;
        // Records with an indel allele are indel records; MNPs count as SNPs.
        const int kind = hasIndel(mask) ? VAR_INDEL : VAR_SNP;
        if (!(kind & varcal->varType)) continue;
        VariantDatum& point = pieceData.emplace_back();
        point.aggre = aggregate;
        point.typeMask = uint16_t(mask);
        point.altCount = altCount;
        int32_t contig = pieceContig;
        if (strcmp(record->chrom(), ctx->piece.contig) != 0) {
            auto found = varcal->contigIndex.find(record->chrom());
            contig = found == varcal->contigIndex.end() ? -1 : found->second;
        }
        if (!parseVariantDatum(*record, point, varcal->annotationNames, contig, varcal->ignoredFilters))
            pieceData.pop_back();
    }
}

void VarCal::Engine::labelData(Locus from, Locus to) {
    stepPositions.clear();
    for (size_t i = stepFirst; i < pieceData.size(); ++i) stepPositions.emplace_back(pieceData[i].pos, uint32_t(i));
    // By position, equal positions in the order the points were made.
    std::sort(stepPositions.begin(), stepPositions.end());
    for (const std::unique_ptr<TrainingSource>& source : sources) {
        records.clear();
        source->reader->advance(from, to);
        source->reader->fetch(from, to, records);
        for (const VCFRecord* record : records) {
            // A record that starts before the step labelled its points in the
            // step where it starts: applied again, a consensus would count twice.
            if (record->pos < 0 || uint32_t(record->pos) < from) continue;
            auto first = std::lower_bound(stepPositions.begin(), stepPositions.end(),
                                          std::make_pair(uint32_t(record->pos), uint32_t(0)));
            if (first == stepPositions.end() || first->first != uint32_t(record->pos)) continue;
            const int kinds = classifyAlleles(record->column(VCFRecord::REF), record->column(VCFRecord::ALT), nullptr);
            const bool labels =
                strcmp(record->column(VCFRecord::ALT), ".") != 0 && unfiltered(record->column(VCFRecord::FILTER));
            for (auto at = first; at != stepPositions.end() && at->first == uint32_t(record->pos); ++at) {
                VariantDatum& point = pieceData[at->second];
                // A bad site is bad whatever its alleles and filters.
                point.bad = point.bad || source->bad;
                // Matching is by position; only a SNP against an indel is no match.
                if (kinds == 0 || hasIndel(kinds) != hasIndel(point.typeMask) || !labels) continue;
                point.known = point.known || source->known;
                point.truth = point.truth || source->truth;
                point.training = point.training || source->training;
                if (source->consensus) ++point.cc;
                point.prior = std::max(point.prior, source->prior);
            }
        }
    }
}

std::unique_ptr<Algo::Result> VarCal::Engine::finish_piece() {
    for (VariantDatum& point : pieceData) point.prior = phredToLog10Odds(point.prior);
    auto result = std::make_unique<VarCal::Result>();
    result->data = std::move(pieceData);
    pieceData.clear();
    stepFirst = 0;
    return result;
}
