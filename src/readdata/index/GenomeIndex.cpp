/*
 * Keeps the contig list and the map of per-contig indexes in step, and translates offsets of
 * appended piece files. List entries borrow their names from the map's keys, which std::map leaves
 * in place as entries are added, so both containers are filled, cleared and swapped together. A
 * listed contig may have a null index, which means that no records are indexed for it.
 */
#include "readdata/index/GenomeIndex.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>

void genome_index_contract_failure(const char* condition) {
    throw std::logic_error(std::string("Assertion failed: ") + condition);
}

void GenomeIndex::ContigIndex::check_start(uint32_t start) const {
    if (start < pos) genome_index_contract_failure("s >= pos");
}

GenomeIndex::GenomeIndex(const Options& options) : settings(options) {}

bool GenomeIndex::refuse_load(std::string* failure, const std::string& line) {
    if (failure)
        *failure = line;
    else
        fprintf(stderr, "%s\n", line.c_str());
    return false;
}

// The start is printed 1-based, while the 0-based exclusive limit equals the last 1-based position
// held: with a limit of 536870912, start 536870912 is reported as 536870913.
std::string GenomeIndex::beyondLimitMessage(const std::string& contig, uint64_t start, const char* dataPath) const {
    return "cannot index " + contig + ":" + std::to_string(start + 1) + " in " + indexPath(dataPath) +
           ", which holds positions up to " + std::to_string(startLimit()) + " only";
}

// Indexes whose names are missing from the new list stay in the map and can still be found.
// contigs must not be this object's own list, which is cleared first.
void GenomeIndex::setContigs(const std::vector<Contig>& contigs) {
    contigList.clear();
    contigList.reserve(contigs.size());
    for (const Contig& contig : contigs) {
        auto entry = indices.try_emplace(contig.name ? contig.name : "").first;
        contigList.push_back({entry->first.c_str(), contig.start, contig.length});
    }
}

void GenomeIndex::addContigIndex(std::unique_ptr<ContigIndex> ci) {
    auto [entry, added] = indices.try_emplace(ci->contig());
    if (added) contigList.push_back({entry->first.c_str(), 0, 0});
    if (entry->second) genome_index_contract_failure("!pib.first->second");
    recordTotal += uint32_t(ci->record_count());
    entry->second = std::move(ci);
}

// endBlock has to run before the index is handed over, as ci is empty afterwards.
void GenomeIndex::finishContigIndex(std::unique_ptr<ContigIndex> ci) {
    if (ci->record_count() == 0 && !settings.noOptimize) return;
    ci->endBlock();
    addContigIndex(std::move(ci));
}

const GenomeIndex::ContigIndex* GenomeIndex::find(const std::string& contig) const {
    auto entry = indices.find(contig);
    return entry == indices.end() ? nullptr : entry->second.get();
}

// The map entry stays with a null index, so the listed name remains valid; total() still counts
// the records handed out.
std::unique_ptr<GenomeIndex::ContigIndex> GenomeIndex::releaseContigIndex(const std::string& contig) {
    auto entry = indices.find(contig);
    if (entry == indices.end()) return nullptr;
    return std::move(entry->second);
}

GenomeIndex::ContigIndex* GenomeIndex::mutable_index(const std::string& contig) {
    auto entry = indices.find(contig);
    return entry == indices.end() ? nullptr : entry->second.get();
}

void GenomeIndex::reset_contigs() {
    contigList.clear();
    indices.clear();
    recordTotal = 0;
}

bool GenomeIndex::list_contig(const std::string& contig, uint32_t length) {
    auto [entry, added] = indices.try_emplace(contig);
    if (!added) return false;
    contigList.push_back({entry->first.c_str(), 0, length});
    return true;
}

void GenomeIndex::take_contigs(GenomeIndex& other) {
    contigList.swap(other.contigList);
    indices.swap(other.indices);
    std::swap(recordTotal, other.recordTotal);
}

// With map {0: 1000, 500: 1800}, offset 100 becomes 1100 and 600 becomes 1900. The initial segment
// [1, 0) is empty, so the first call searches. The map must not change between calls, or the
// remembered segment goes stale.
int64_t OffsetTranslation::operator()(int64_t x) {
    if (map.empty()) return x + shift;
    if (x >= segmentBegin && x < segmentEnd) return x + segmentShift;
    auto next = map.upper_bound(x);
    // An offset before the first recorded point moves with that point.
    auto point = next == map.begin() ? next : std::prev(next);
    segmentBegin = next == map.begin() ? INT64_MIN : point->first;
    segmentEnd = next == map.end() ? INT64_MAX : next->first;
    segmentShift = point->second - point->first;
    return x + segmentShift;
}
