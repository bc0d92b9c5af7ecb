/*
 * Loads a damaged gene table and looks each transcript's exons up again through the list's own
 * overlap query. A refused table ends the case; a taken one must lead from an exon back to its
 * gene.
 */
#include "fuzz/CoverageTargets.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/metrics/coverage/RefSeqGeneList.h"

namespace {
void expect_exons_find_their_gene(const RefSeqGeneList& list, const RefSeqTranscript& transcript) {
    // This has to come before the loop, which indexes both lists up to exonCount. A negative count
    // converts to a huge size and fails here too.
    if (transcript.exonStarts.size() != size_t(transcript.exonCount) ||
        transcript.exonEnds.size() != size_t(transcript.exonCount))
        throw FuzzContractBroken{"transcript " + transcript.name + " was taken with exon lists unlike its count"};
    std::vector<const int32_t*> genes;
    for (int32_t e = 0; e < transcript.exonCount; ++e) {
        // The transcript's span bounds every query: an exon (of a damaged
        // table) outside it finds nothing, by the overlap rule.
        const int32_t begin = std::max(transcript.exonStarts[size_t(e)], transcript.txStart);
        const int32_t end = std::min(transcript.exonEnds[size_t(e)], transcript.txEnd);
        // With a span of 100 to 500, an exon 50 to 120 is queried as 100 to 120, while one of 20
        // to 80 becomes 100 to 80 and is skipped.
        if (begin >= end) continue;
        genes.clear();
        list.findGenes(transcript.contig, begin, end, genes);
        if (std::find(genes.begin(), genes.end(), transcript.gene) == genes.end())
            throw FuzzContractBroken{"an exon of transcript " + transcript.name + " does not find its gene"};
    }
}
}  // namespace

void run_gene_list_target(ByteView input, FuzzContext& context) {
    const std::string path = context.write("genes.txt", input);
    RefSeqGeneList list;
    if (!context.attempt([&] {
            if (!list.load(path)) throw std::runtime_error("gene table refused");
        }))
        return;
    for (const RefSeqGene* gene : list.genes())
        for (const RefSeqTranscript* transcript : gene->transcripts) expect_exons_find_their_gene(list, *transcript);
}
