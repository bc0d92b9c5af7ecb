// The indel model of the pileup caller: candidates from the reads' CIGARs,
// one haplotype per candidate over the step's reference window, and reads
// scored against them with the pair-HMM.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "algo/vcall/AnnotationContext.h"
#include "algo/vcall/PhredScale.h"
#include "algo/vcall/SiteReads.h"
#include "algo/vcall/genotyper/Genotyper.h"
#include "base/Log10Tables.h"
#include "base/ProfileStat.h"
#include "readdata/reads/BAMRead.h"

namespace {
// Bytes compare unsigned, and a prefix sorts before the longer string: "AC" comes before "ACG",
// and an empty allele before a non-empty one.
bool bytes_less(const Allele& a, const Allele& b) {
    return std::lexicographical_compare(reinterpret_cast<const unsigned char*>(a.bases),
                                        reinterpret_cast<const unsigned char*>(a.bases) + a.length,
                                        reinterpret_cast<const unsigned char*>(b.bases),
                                        reinterpret_cast<const unsigned char*>(b.bases) + b.length);
}

// An empty start matches everything and equal strings match each other. The length test has to
// come first, or memcmp could read past the end of whole.
bool starts_with(const Allele& whole, const Allele& start) {
    return whole.length >= start.length && std::memcmp(whole.bases, start.bases, size_t(start.length)) == 0;
}

// An empty allele passes, which the candidate filter needs: a pure insertion has an empty ref and
// a pure deletion an empty alt.
bool acgt_only(const Allele& allele) {
    for (int k = 0; k < allele.length; ++k)
        if (genotyper_base_code[uint8_t(allele.bases[k])] > 3) return false;
    return true;
}

// NaN with the sign bit set: the read overlaps the site but is not scored.
const double UNSCORED = -std::numeric_limits<double>::quiet_NaN();
}  // namespace

// Orders by deleted bases, then by inserted bases. The count takes no part, so two events with the
// same bases are one candidate and a count can grow without moving its entry.
bool IndelCandidateLess::operator()(const IndelCandidate& a, const IndelCandidate& b) const {
    if (bytes_less(a.ref, b.ref)) return true;
    if (bytes_less(b.ref, a.ref)) return false;
    return bytes_less(a.alt, b.alt);
}

// The base quality threshold is applied to the mapping quality here, so a poorly mapped read is
// refused as a whole. The range is cut at from but not at the step's end, so stop may lie beyond
// it and callers must bound their own indexing.
bool Genotyper::Engine::indel_range(const Read& read, uint32_t from, uint32_t& begin, uint32_t& stop) const {
    if (int(read.mapq) < param.min_base_qual) return false;
    begin = std::max(read.pos, from);
    stop = read.end;
    if (begin >= stop) return false;
    clip_to_fragment(read, begin, stop);
    return begin < stop;
}

// Works in two passes per sample: the first totals depth and events per position, the second tests
// each event against those totals, so the order of the reads cannot change the outcome of the
// test. A last sweep over all samples then drops weak sites. Each site is keyed by the reference
// base just before the event.
void Genotyper::Engine::findIndelCandidates(const ReadList& reads, uint32_t from, uint32_t end) {
    candidates.clear();
    const size_t length = end - from;
    sampleDepth.assign(length, 0);
    sampleEvents.assign(length, 0);
    // Only the first length entries are cleared and nothing is resized, so indelEvents must
    // already be at least as long as the step.
    std::fill_n(indelEvents.begin(), length, IndelEventCount{});
    const size_t samples = likelihoods.size();
    // Calls visit(read, block, usable start, usable end) for every event of
    // the sample's admitted reads whose deleted bases lie inside the window.
    auto for_events = [&](size_t s, auto&& visitRead, auto&& visit) {
        for (Read* read : reads) {
            // A read whose sample number is negative matches no s and is left out of both passes.
            if (read_sample(*read, samples) != int(s)) continue;
            uint32_t begin, stop;
            if (!indel_range(*read, from, begin, stop)) continue;
            visitRead(begin, stop);
            CigarBlock block;
            read->initBlocks(&block, begin, stop, CIGAR_CLASS_INSERTION | CIGAR_CLASS_DELETION);
            while (read->nextBlock(&block)) {
                const uint32_t m = block.ref_start;
                // Keeps the key m - 1 inside the step: with from 1000 and end 1100, m runs from
                // 1001 to 1100 and key - from from 0 to 99. An event at begin has no usable base
                // of the read before it to anchor it.
                if (m <= from || m > end || m == begin) continue;
                // A deletion running past its site's window (200 bases after
                // the key) has no bases to build its haplotype from. The
                // site's window, not the step's: the step's reaches further
                // for keys early in the step, and no step layout may decide
                // whether a deletion counts.
                if (block.op_class == CIGAR_CLASS_DELETION &&
                    block.ref_end > std::min<uint64_t>(windowEnd, uint64_t(m) + 200))
                    continue;
                visit(*read, block, begin, stop);
            }
        }
    };
    for (size_t s = 0; s < samples; ++s) {
        for_events(
            s,
            [&](uint32_t begin, uint32_t stop) {
                // Depth covers the whole usable range, so positions the read deletes count too.
                // The bound by end is needed because stop may pass the step.
                for (uint32_t p = begin; p < std::min(stop, end); ++p) ++sampleDepth[p - from];
            },
            [&](Read&, const CigarBlock& block, uint32_t, uint32_t) { ++sampleEvents[block.ref_start - 1 - from]; });
        for_events(
            s, [](uint32_t, uint32_t) {},
            [&](Read& read, const CigarBlock& block, uint32_t, uint32_t stop) {
                const uint32_t key = block.ref_start - 1;
                const bool deletion = block.op_class == CIGAR_CLASS_DELETION;
                // These totals run over all samples and are taken before the tests below, so an
                // event refused as a candidate still counts towards its site.
                IndelEventCount& count = indelEvents[key - from];
                if (deletion)
                    ++count.deletions;
                else
                    ++count.insertions;
                // The sample's events at this key, whatever their bases, must reach a quarter of
                // its depth. At depth 20 the limit is 5: four events are dropped, five go on.
                if (sampleDepth[key - from] * 0.25 > sampleEvents[key - from]) return;
                IndelCandidate candidate;
                // Both alleles start empty but with a valid address, so the byte comparisons never
                // get a null pointer. Just one of them is filled in below.
                candidate.ref = Allele{windowBases.data(), 0, 0};
                candidate.alt = Allele{windowBases.data(), 0, 0};
                candidate.count = 1;
                if (deletion) {
                    // Points into windowBases and, for insertions, into the read's own sequence.
                    // Both must stay unchanged until genotypeIndel has used the candidate.
                    candidate.ref = Allele{windowBases.data() + (block.ref_start - windowStart),
                                           int(block.ref_end - block.ref_start), 0};
                } else {
                    // An insertion directly after a deletion makes no candidate of its own.
                    // Returning before candidates[key] also avoids creating an empty set.
                    if (block.prev_class == CIGAR_CLASS_DELETION) return;
                    candidate.alt = Allele{read.getSeq() + block.read_start, block.read_end - block.read_start, 0};
                }
                IndelCandidateSet& set = candidates[key];
                // An insertion at the end of the usable range may be cut short, so its bases count
                // as a prefix. With "ACG" already seen three times, "AC" raises it to four and
                // adds no entry. With "A" seen twice, "AC" replaces it and takes over its votes,
                // giving three.
                if (!deletion && block.ref_start == stop) {
                    int vote = 1;
                    int newCount = 1;
                    for (auto it = set.begin(); it != set.end(); ++it) {
                        if (it->ref.length != 0) continue;
                        if (starts_with(it->alt, candidate.alt)) {
                            ++it->count;
                            vote = 0;
                            newCount = 0;
                        } else if (starts_with(candidate.alt, it->alt)) {
                            newCount = vote + it->count;
                            // The count is read before the erase, and the loop stops at once
                            // because the erased iterator can no longer be advanced.
                            set.erase(it);
                            break;
                        }
                    }
                    if (newCount <= 0) return;
                    candidate.count = newCount;
                }
                auto [found, inserted] = set.insert(candidate);
                if (!inserted) found->count += candidate.count;
            });
        // The quarter test is per sample, so depth and events start again from zero. indelEvents
        // is left alone because the final filter wants the sum over samples.
        std::fill(sampleDepth.begin(), sampleDepth.end(), 0);
        std::fill(sampleEvents.begin(), sampleEvents.end(), 0);
    }
    for (auto it = candidates.begin(); it != candidates.end();) {
        const uint32_t key = it->first;
        const IndelEventCount& count = indelEvents[key - from];
        // One kind of event must reach five by itself: three insertions and four deletions fail.
        // The site also needs at least 80 reference bases before it and more than 80 positions up
        // to windowEnd.
        const bool survives = (count.insertions > 4 || count.deletions > 4) && key > 79 && key + 80 < windowEnd;
        if (survives)
            for (auto c = it->second.begin(); c != it->second.end();) {
                // Five insertions with different bases pass the site test above but fail here,
                // since each candidate needs five votes of its own.
                if (c->count < 5 || !acgt_only(c->ref) || !acgt_only(c->alt))
                    c = it->second.erase(c);
                else
                    ++c;
            }
        // Sites emptied by the filter go as well, so every key left has at least one candidate for
        // genotypeIndel.
        if (!survives || it->second.empty())
            it = candidates.erase(it);
        else
            ++it;
    }
}

void Genotyper::Engine::genotypeIndel(uint32_t a, uint32_t from, uint32_t, const ReadList& reads, bool snpWritten) {
    const IndelCandidateSet& set = candidates.at(a);
    // The signed length change of greatest size, the first one winning a tie: +2 and -5 give -5.
    // It later sets how much haplotype can be compared.
    int b = 0;
    for (const IndelCandidate& c : set) {
        const int change = c.alt.length - c.ref.length;
        if (std::abs(change) > std::abs(b)) b = change;
    }
    // The haplotypes, back to back: the window with each candidate applied.
    const size_t windowLength = windowEnd - windowStart;
    // The buffer gets its full size before the loop because the alleles keep pointers into it, and
    // a later resize could move them. A negative change wraps as size_t, but the sum still comes
    // out as the shorter length.
    size_t total = 0;
    for (const IndelCandidate& c : set) total += windowLength + size_t(c.alt.length - c.ref.length);
    haplotypeBuffer.resize(total);
    alts.clear();
    char* out = haplotypeBuffer.data();
    const char* window = windowBases.data();
    for (const IndelCandidate& c : set) {
        // The head includes base a itself, so the change falls right after it. The tail skips the
        // deleted bases and cannot underflow, because findIndelCandidates refused deletions that
        // run past windowEnd.
        const size_t head = a + 1 - windowStart;
        const size_t tail = windowEnd - (a + 1 + uint32_t(c.ref.length));
        char* start = out;
        out = std::copy_n(window, head, out);
        out = std::copy_n(c.alt.bases, c.alt.length, out);
        out = std::copy_n(window + head + size_t(c.ref.length), tail, out);
        Allele alt{start, int(out - start), 0};
        // Stored separately because length now measures the whole haplotype; the trimming at the
        // end needs the change alone.
        alt.lengthChange = c.alt.length - c.ref.length;
        alts.push_back(alt);
    }
    // Must happen before scoring: column k + 1 of readMatrix belongs to alts[k].
    std::sort(alts.begin(), alts.end(), bytes_less);

    // Limits scoring to 200 bases on either side of a: a site at 1000 gives 800 to 1201. Testing a
    // first keeps the unsigned subtraction from wrapping near the contig start.
    const uint32_t S = std::max(windowStart, a <= 199 ? 0u : a - 200);
    const uint32_t U = std::min(a + 201, windowEnd);
    const size_t columns = alts.size() + 1;
    siteClips.clear();
    readMatrix.clear();
    const size_t samples = likelihoods.size();
    for (Read* read : reads) {
        if (!(read->pos <= a && a < read->end)) continue;
        uint32_t us, ue;
        // A read whose usable range misses a gets no row at all. One that passes here but cannot
        // be scored below keeps its row, so row r always belongs to siteClips[r].
        if (!indel_range(*read, from, us, ue) || a < us || a >= ue) continue;
        ReadClip whole;
        whole.read = read;
        whole.start = 0;
        whole.end = read->len;
        whole.ref_start = int32_t(us);
        whole.ref_end = int32_t(ue);
        siteClips.push_back(whole);
        readMatrix.resize(readMatrix.size() + columns, 0.0);
        double* row = readMatrix.data() + readMatrix.size() - columns;
        oneClip.resize(1);
        if (!read->getClipAtSite(S + 4, U - 3, a, b, 20, &oneClip[0])) {
            // Marking column 0 is enough, as the summing loop tests only that one.
            row[0] = UNSCORED;
            continue;
        }
        const ReadClip& clip = oneClip[0];
        const int64_t cs = clip.ref_start, ce = clip.ref_end, span = clip.end - clip.start;
        const int64_t V = std::max<int64_t>(cs < 3 ? 0 : cs - 3, S);
        int64_t X = std::min<int64_t>(ce + 3, U);
        // A read with a long insertion has more bases than its reference span. With cs 1000, ce
        // 1050, 60 read bases and S below 997, V is 997 and X 1053, which is under 1059, so X
        // becomes 1057 and L 59.
        if (X < V + span + 2) X = V + span;
        // Leaves room for the largest change, so taking L bases from the haplotype with the
        // longest deletion cannot run past its end.
        X = std::min<int64_t>(X, int64_t(U) - 1 - std::abs(b));
        const int64_t L = X - V - 1;
        // A deletion as long as the window reaches leaves nothing to score.
        if (L <= 0) {
            row[0] = UNSCORED;
            continue;
        }
        // All haplotypes are cut at the same offset and to the same length, reference first, which
        // fixes the column order of the row.
        siteHaplotypes.clear();
        siteHaplotypes.push_back(Allele::haplotype(window + (V - windowStart), int(L), false));
        for (const Allele& alt : alts)
            siteHaplotypes.push_back(Allele::haplotype(alt.bases + (V - windowStart), int(L), false));
        static ProfileStat* const stat = get_profile_stat("pairhmm");
        ScopedTimer timer(stat);
        pairHmm.computeLikelihoods(oneClip, siteHaplotypes, row, 0, 1, 0);
    }

    const int ploidy = param.ploidy;
    const double log10Ploidy = log10_int(ploidy);
    std::vector<std::vector<int32_t>> genotypeCounts;
    if (ploidy > 2) genotypeCounts = genotyper_genotypes(ploidy, int(columns));
    for (size_t s = 0; s < samples; ++s) {
        std::vector<double>& values = likelihoods[s].likelihoods;
        values.clear();
        bool scored = false;
        for (size_t r = 0; r < siteClips.size(); ++r) {
            const double* row = readMatrix.data() + r * columns;
            if (std::isnan(row[0]) || read_sample(*siteClips[r].read, samples) != int(s)) continue;
            // The vector is sized at the sample's first scored read, so a sample without one keeps
            // an empty vector. Two ALTs make three columns and, for a diploid, six genotypes.
            if (!scored) {
                values.assign(ploidy == 1 ? columns : ploidy == 2 ? columns * (columns + 1) / 2 : genotypeCounts.size(),
                              0.0);
                scored = true;
            }
            size_t g = 0;
            if (ploidy == 1) {
                for (size_t k = 0; k < columns; ++k) values[g++] += row[k];
            } else if (ploidy == 2) {
                // Genotypes run 00, 01, 11, 02, 12, 22. Each read adds the log10 of the mean of
                // its two haplotype likelihoods.
                for (size_t k = 0; k < columns; ++k)
                    for (size_t j = 0; j <= k; ++j) values[g++] += log10_sum_log10(row[j], row[k]) - log10_int(2);
            } else {
                for (const std::vector<int32_t>& genotype : genotypeCounts) {
                    // Minus infinity is the log10 of zero, the neutral start for the sum. For
                    // ploidy 4 and counts 3 and 1 the read adds log10((3 * L0 + L1) / 4), L0 and
                    // L1 being its two likelihoods.
                    double sum = -std::numeric_limits<double>::infinity();
                    for (size_t m = 0; m < columns; ++m) sum = log10_sum_log10(sum, row[m] + log10_int(genotype[m]));
                    values[g++] += sum - log10Ploidy;
                }
            }
        }
        if (!scored) continue;
        const double best = *std::max_element(values.begin(), values.end());
        for (double& v : values) v = quantised_log10(v, best);
    }
    double qual = std::numeric_limits<double>::quiet_NaN();
    const int result = genotype_site(alts, likelihoods, qual, emitMode, false, callConf, emitConf);
    // A site left without an ALT only says the reference stands at a, which
    // the SNP record there already says, from every base of the pileup and
    // with a REF of one base (this one's REF may run over the deleted bases
    // and so over the next positions' records too). Written as well it
    // would repeat that record, or contradict an ALT the SNP model called
    // there. The indel model adds a record beside an SNP one only when it has
    // an indel to write, as a diploid call over a reference base does.
    if (result == 0 || (result < 0 && snpWritten)) return;
    // The longest deletion among the ALTs in use, or 0 if none shortens the reference. It sets the
    // REF length, which all ALTs must share.
    int c = 0;
    for (const Allele& alt : alts)
        if (result < 1 || alt.length != 0) c = std::min(c, alt.lengthChange);
    for (Allele& alt : alts) {
        // An ALT emptied by genotype_site stays in its place, so the remaining ones still line up
        // with the columns of readMatrix.
        if (alt.length == 0) {
            alt.refTail = 0;
            continue;
        }
        // With a deletion of 3 and an insertion of 2, c is -3: REF has 4 bases, the deletion's ALT
        // 1 and the insertion's ALT 6, all starting at a.
        alt = Allele{alt.bases + (a - windowStart), alt.lengthChange - c + 1, 0};
    }
    const Allele ref{window + (a - windowStart), 1 - c, 0};
    emit_variant(a, &ref, alts, likelihoods, &reads, qual, &siteClips, readMatrix.data());
}
