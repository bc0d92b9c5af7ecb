// One genotyped site becomes one VCF record: the genotype fields and the
// annotators' values under the "annotate" timer, "LowQual", dbSNP
// membership, and the gVCF blocks kept consistent around the record.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "algo/vcall/AnnotationContext.h"
#include "algo/vcall/Annotator.h"
#include "algo/vcall/VariantCallAlgo.h"
#include "base/ProfileStat.h"
#include "readdata/vcf/SymbolicAllele.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VariantContext.h"

namespace {
// Whether one item of a dbSNP ALT column names one of the site's ALTs. A
// symbolic item ("<NON_REF>") is compared with the name behind a symbolic
// ALT's code: the same answer as coding the item, without giving names that
// only the dbSNP file uses codes of their own.
bool alt_item_matches(std::string_view item, const std::vector<Allele>& alts) {
    const bool symbolic = item.size() >= 3 && item.front() == '<' && item.back() == '>';
    for (const Allele& alt : alts) {
        if (symbolic) {
            if (!alt.isSymbolic()) continue;
            const std::string* name = symbolic_allele_table().text(uint8_t(alt.bases[0]));
            if (name && *name == item) return true;
        } else if (alt.length > 0 && size_t(alt.length) == item.size() &&
                   std::memcmp(alt.bases, item.data(), item.size()) == 0) {
            return true;
        }
    }
    return false;
}

bool dbsnp_matches(const VCFRecord& known, const Allele& ref, const std::vector<Allele>& alts) {
    const char* text = known.column(VCFRecord::REF);
    if (std::strlen(text) != size_t(ref.length) || std::memcmp(text, ref.bases, size_t(ref.length))) return false;
    std::string_view items(known.column(VCFRecord::ALT));
    while (true) {
        const size_t comma = items.find(',');
        if (alt_item_matches(items.substr(0, comma), alts)) return true;
        if (comma == std::string_view::npos) return false;
        items.remove_prefix(comma + 1);
    }
}

void mark_dbsnp(VariantContext& record, std::vector<const VCFRecord*>& known, uint32_t pos) {
    if (const VCFRecord* match = find_dbsnp_match(known, pos, record.ref, record.alts)) {
        record.id = match->column(VCFRecord::ID);
        record.setInfoFlag("DB", true);
    }
}
}  // namespace

// Known records behind the site can match no later site of the piece: they
// are let go as the sites pass them.
const VCFRecord* find_dbsnp_match(std::vector<const VCFRecord*>& known, uint32_t pos, const Allele& ref,
                                  const std::vector<Allele>& alts) {
    for (const VCFRecord*& entry : known) {
        if (!entry) continue;
        if (uint32_t(entry->pos) > pos) return nullptr;
        if (uint32_t(entry->pos) < pos) {
            entry = nullptr;
            continue;
        }
        if (dbsnp_matches(*entry, ref, alts)) return entry;
    }
    return nullptr;
}

void VariantCallAlgo::Engine::emit_variant(uint32_t pos, const Allele* ref, const std::vector<Allele>& alts,
                                           std::vector<GenotypeLikelihoods>& likelihoods, const ReadList* pileup,
                                           double qual, const std::vector<ReadClip>* reads,
                                           const double* readLikelihoods) {
    static ProfileStat* const annotateStat = get_profile_stat("annotate");
    AnnotationContext context;
    context.pos = pos;
    context.ref = ref;
    context.alts = &alts;
    context.qual = qual;
    context.likelihoods = &likelihoods;
    context.pileup = pileup;
    context.reads = reads;
    context.readLikelihoods = readLikelihoods;
    context.emitMode = emitMode;
    context.alleleCounts = &alleleCounts;
    context.header = header;
    context.context = ctx;
    context.enabledKeys = enabledAnnotations;
    {
        ScopedTimer timer(annotateStat);
        context.fill_record(record);
        context.fill_genotypes(record);
        if (activeAnnotators)
            for (const Annotator* annotator : *activeAnnotators) annotator->annotate(record, context);
    }
    if (callConf > qual) record.addFilter("LowQual");
    mark_dbsnp(record, dbsnpRecords, pos);

    // The block before the record ends here; a piece whose first event is
    // this record holds an empty first block at it.
    if (currentBlock.start < currentBlock.end) {
        flush_gq_block();
    } else if (firstBlock.start == UINT32_MAX) {
        firstBlock.start = firstBlock.end = uint32_t(record.pos);
    }
    write_record(record);
    // Positions the record covers never join a later block; a record inside
    // a longer one's REF leaves the longer one's end as the cursor.
    currentBlock.start = std::max(uint32_t(record.end), currentBlock.start);
    currentBlock.end = uint32_t(record.pos);
    record.clear();
}
