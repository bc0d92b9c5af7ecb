// The engine of ApplyVarCal: per step, each input record that starts in it
// is matched with the recal records at its position and written, rewritten
// when it gets a VQSLOD, else as it was read.
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/varcal/ApplyVarCal.h"
#include "base/ProfileStat.h"
#include "base/StringFormat.h"
#include "readdata/genome/Interval.h"

namespace {
// The items of an INFO column ("." or empty: none), each cut once at "=".
template <class Item>
void splitInfo(std::string_view text, std::vector<Item>& out) {
    out.clear();
    if (text.empty() || text == ".") return;
    while (true) {
        const size_t semicolon = text.find(';');
        const std::string_view item = text.substr(0, semicolon);
        if (!item.empty()) {
            const size_t equals = item.find('=');
            if (equals == std::string_view::npos)
                out.push_back({item, std::string_view(), true});
            else
                out.push_back({item.substr(0, equals), item.substr(equals + 1), false});
        }
        if (semicolon == std::string_view::npos) break;
        text.remove_prefix(semicolon + 1);
    }
}

// By key in byte order, a repeated key keeping its last value.
template <class Item>
void sortUnique(std::vector<Item>& items) {
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + 1 < items.size() && items[i + 1].key == items[i].key) continue;
        items[kept++] = items[i];
    }
    items.resize(kept);
}

template <class Item>
const Item* findKey(const std::vector<Item>& items, std::string_view key) {
    for (const Item& item : items)
        if (item.key == key) return &item;
    return nullptr;
}

// strtod over a value that is not NUL-terminated where it ends.
double readDouble(std::string_view text) {
    char buffer[64];
    const size_t n = std::min(text.size(), sizeof buffer - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return strtod(buffer, nullptr);
}

// The whole of text as one number (NaN is one), as strtod reads it.
bool readWholeNumber(std::string_view text, double& value) {
    const std::string copy(text);
    char* end = nullptr;
    value = strtod(copy.c_str(), &end);
    return !copy.empty() && end == copy.c_str() + copy.size();
}

bool readLong(std::string_view text, long& value) {
    const char* end = text.data() + text.size();
    const std::from_chars_result got = std::from_chars(text.data(), end, value);
    return got.ec == std::errc() && got.ptr != text.data();
}

bool unfiltered(std::string_view name) {
    return name.empty() || name == "." || (name.size() == 4 && strncasecmp(name.data(), "PASS", 4) == 0);
}

std::string recalLocation(const VCFRecord& recal) {
    std::string text;
    appendf(text, "%s:%d END=%u", recal.chrom(), recal.pos + 1, recal.end);
    return text;
}

int kindOf(int mask) { return (mask & VAR_INDEL) ? VAR_INDEL : VAR_SNP; }
}  // namespace

long recalRecordEnd(const VCFRecord& recal, const std::string& algo, const std::string& recalPath) {
    std::string_view info = recal.column(VCFRecord::INFO);
    long end = -1;
    bool scored = false;
    while (true) {
        const size_t semicolon = info.find(';');
        const std::string_view item = info.substr(0, semicolon);
        const size_t equals = item.find('=');
        const std::string_view key = item.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        if (key == "END" && !readLong(value, end)) end = -1;
        if (key == "VQSLOD") {
            // strtod reads "abc" as 0 and NaN fails every threshold test:
            // either would give the record a filter its score never earned.
            double vqslod = 0;
            if (!readWholeNumber(value, vqslod) || std::isnan(vqslod))
                throw std::runtime_error(algo + ": the record " + recalLocation(recal) + " of the recal file " +
                                         recalPath + " has VQSLOD" +
                                         (equals == std::string_view::npos
                                              ? std::string(" without a value")
                                              : "=" + escaped_text(value) + ", which is not a number"));
            scored = true;
        }
        if (semicolon == std::string_view::npos) break;
        info.remove_prefix(semicolon + 1);
    }
    if (!scored)
        throw std::runtime_error(algo + ": the record " + recalLocation(recal) + " of the recal file " + recalPath +
                                 " has no VQSLOD");
    return end;
}

void appendVcfLine(std::string& out, const VCFRecord& record) {
    const char* last = record.column(VCFRecord::FIRST_SAMPLE);
    const char* end = last + strlen(last);
    const size_t at = out.size();
    out.append(record.line, size_t(end - record.line));
    // The reader cut the line at its first TABs with NUL bytes.
    std::replace(out.begin() + ptrdiff_t(at), out.end(), '\0', '\t');
    out += '\n';
}

void writeIndexed(VCFWriter& writer, const std::string& line, const VCFRecord& record) {
    if (writer.output()->write(line.data(), line.size()) != ssize_t(line.size())) writer.checkOutput();
    writer.indexRecord(uint32_t(record.pos), record.end);
}

ApplyVarCal::Engine::Engine(ShardContext* ctx, ApplyVarCal* algo) : Algo::Engine(ctx, algo), apply(algo) {
    pieceWriter = algo->writer->clone();
    if (algo->inputReader) inputReader = std::make_unique<VCFCache>(*algo->inputReader);
    if (algo->recalReader) recalReader = std::make_unique<VCFCache>(*algo->recalReader);
}

ApplyVarCal::Engine::~Engine() = default;

void ApplyVarCal::Engine::begin() {
    Algo::Engine::begin();
    // No read is needed: an empty range at the piece's end asks the Walker
    // for none.
    start = end = ctx->piece.end;
    pieceOpen = false;
    const char* contig = ctx->piece.contig;
    if (!contig || strcmp(contig, NO_COOR_CONTIG) == 0) return;
    pieceFile = piece_file_name(apply->outputPath);
    pieceWriter->open(pieceFile.c_str());
    pieceWriter->beginContig(contig);
    inputReader->setContig(contig);
    recalReader->setContig(contig);
    unmatched = 0;
    firstUnmatched.clear();
    pieceOpen = true;
}

void ApplyVarCal::Engine::advance_to(Locus from, Locus to) {
    if (!pieceOpen || to <= from) return;
    static ProfileStat* const fetchStat = get_profile_stat("fetch_db");
    ScopedTimer timer(fetchStat);
    // A record of either file belongs to the step where it starts.
    const auto outside = [&](const VCFRecord* r) { return r->pos < 0 || Locus(r->pos) < from || Locus(r->pos) >= to; };
    recalRecords.clear();
    recalReader->advance(from, to);
    recalReader->fetch(from, to, recalRecords);
    recalRecords.erase(std::remove_if(recalRecords.begin(), recalRecords.end(), outside), recalRecords.end());
    recalEnds.clear();
    for (const VCFRecord* recal : recalRecords)
        recalEnds.push_back(recalRecordEnd(*recal, apply->name, apply->recalPath));
    recalMatched.assign(recalRecords.size(), RECAL_UNMATCHED);
    inputRecords.clear();
    inputReader->advance(from, to);
    inputReader->fetch(from, to, inputRecords);
    inputRecords.erase(std::remove_if(inputRecords.begin(), inputRecords.end(), outside), inputRecords.end());
    pairRecords();
    for (size_t i = 0; i < inputRecords.size(); ++i) applyRecord(*inputRecords[i], inputMasks[i], pairedRecal[i]);
    for (size_t i = 0; i < recalRecords.size(); ++i) {
        if (recalMatched[i] == RECAL_MATCHED) continue;
        if (unmatched++ > 0) continue;
        firstUnmatched = recalLocation(*recalRecords[i]);
        if (recalMatched[i] == RECAL_UNPAIRED) appendSiteCounts(*recalRecords[i], recalEnds[i]);
    }
}

void ApplyVarCal::Engine::pairRecords() {
    const size_t n = inputRecords.size();
    inputMasks.resize(n);
    for (size_t i = 0; i < n; ++i)
        inputMasks[i] = classifyAlleles(inputRecords[i]->column(VCFRecord::REF),
                                        inputRecords[i]->column(VCFRecord::ALT), nullptr);
    pairedRecal.assign(n, -1);
    inSite.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // A record without an alternate allele was no data point of VarCal.
        if (inputMasks[i] == 0 || inSite[i]) continue;
        const VCFRecord& record = *inputRecords[i];
        site.clear();
        for (size_t j = i; j < n && inputRecords[j]->pos == record.pos; ++j) {
            if (inputMasks[j] == 0 || inputRecords[j]->end != record.end) continue;
            site.push_back(j);
            inSite[j] = 1;
        }
        siteRecal.clear();
        auto first = std::lower_bound(recalRecords.begin(), recalRecords.end(), record.pos,
                                      [](const VCFRecord* r, int32_t pos) { return r->pos < pos; });
        for (auto at = first; at != recalRecords.end() && (*at)->pos == record.pos; ++at) {
            const size_t k = size_t(at - recalRecords.begin());
            if (recalEnds[k] == long(record.end)) siteRecal.push_back(k);
        }
        if (!siteRecal.empty()) pairSite();
    }
}

bool ApplyVarCal::Engine::inShare(int share, size_t input) const {
    const bool ownKind = (kindOf(inputMasks[input]) & apply->varType) != 0;
    if ((share & SHARE_OWN_KINDS) && !ownKind) return false;
    return !(share & SHARE_UNFILTERED) ||
           passesFilters(inputRecords[input]->column(VCFRecord::FILTER), apply->ignoreInputFilters);
}

void ApplyVarCal::Engine::pairSite() {
    // VarCal wrote a recal record for each record it scored, in input
    // order: those of its kinds whose filters it let pass. The share of the
    // site's records that the recal records count is the one it scored,
    // tried from the likeliest: a run like this one (its tranches are of
    // these kinds), one told to ignore the filters, one of both kinds.
    for (const int share : {SHARE_OWN_KINDS | SHARE_UNFILTERED, SHARE_OWN_KINDS, SHARE_UNFILTERED, 0}) {
        size_t count = 0;
        for (const size_t j : site) count += inShare(share, j);
        if (count != siteRecal.size()) continue;
        size_t next = 0;
        for (const size_t j : site) {
            if (!inShare(share, j)) continue;
            pairedRecal[j] = int32_t(siteRecal[next]);
            recalMatched[siteRecal[next++]] = RECAL_MATCHED;
        }
        return;
    }
    // Which record has which score is unknown: none gets one, and the run
    // fails as for a recal record that matches nothing.
    for (const size_t k : siteRecal) recalMatched[k] = RECAL_UNPAIRED;
}

void ApplyVarCal::Engine::appendSiteCounts(const VCFRecord& recal, long end) {
    size_t recals = 0, inputs = 0;
    for (size_t k = 0; k < recalRecords.size(); ++k) recals += recalRecords[k]->pos == recal.pos && recalEnds[k] == end;
    for (size_t i = 0; i < inputRecords.size(); ++i)
        inputs += inputMasks[i] != 0 && inputRecords[i]->pos == recal.pos && long(inputRecords[i]->end) == end;
    appendf(firstUnmatched, " (%zu records of the recal file for %zu there)", recals, inputs);
}

void ApplyVarCal::Engine::applyRecord(const VCFRecord& record, int mask, int32_t recalIndex) {
    if (mask == 0 || !(kindOf(mask) & apply->varType)) return writeLine(record);
    splitInfo(std::string_view(record.column(VCFRecord::INFO)), info);
    // The input's own VQSLOD wins over the recal file's.
    const Item* scored = findKey(info, "VQSLOD");
    const VCFRecord* recal = recalIndex >= 0 ? recalRecords[size_t(recalIndex)] : nullptr;
    if (recal) {
        splitInfo(recal->column(VCFRecord::INFO), recalInfo);
        if (!scored) scored = findKey(recalInfo, "VQSLOD");
    }
    if (!scored) return writeLine(record);
    writeRewritten(record, recal, readDouble(scored->value));
}

void ApplyVarCal::Engine::writeRewritten(const VCFRecord& record, const VCFRecord* recal, double vqslod) {
    sortUnique(info);
    if (recal) {
        // recalInfo holds recal's items (applyRecord split them). The
        // input's values win; the recal file's END is its own span.
        const size_t own = info.size();
        for (const Item& item : recalInfo) {
            if (item.key == "END") continue;
            if (std::binary_search(info.begin(), info.begin() + ptrdiff_t(own), item,
                                   [](const Item& a, const Item& b) { return a.key < b.key; }))
                continue;
            info.push_back(item);
        }
        sortUnique(info);
    }
    filters.clear();
    std::string_view filterText = record.column(VCFRecord::FILTER);
    while (true) {
        const size_t semicolon = filterText.find(';');
        filters.push_back(filterText.substr(0, semicolon));
        if (semicolon == std::string_view::npos) break;
        filterText.remove_prefix(semicolon + 1);
    }
    const std::string& decision = apply->decideFilter(vqslod);
    if (unfiltered(filters.front())) {
        filters.clear();
        filters.push_back(decision);
    } else if (std::find(filters.begin(), filters.end(), std::string_view(decision)) == filters.end()) {
        filters.push_back(decision);
    }

    line.clear();
    line += record.chrom();
    line += '\t';
    line += record.chrom() + strlen(record.chrom()) + 1;  // POS as read
    for (VCFRecord::Column c : {VCFRecord::ID, VCFRecord::REF, VCFRecord::ALT, VCFRecord::QUAL}) {
        line += '\t';
        line += record.column(c);
    }
    line += '\t';
    for (size_t i = 0; i < filters.size(); ++i) {
        if (i) line += ';';
        line += filters[i];
    }
    line += '\t';
    if (info.empty()) line += '.';
    for (size_t i = 0; i < info.size(); ++i) {
        if (i) line += ';';
        line += info[i].key;
        if (!info[i].flag) {
            line += '=';
            line += info[i].value;
        }
    }
    const char* format = record.column(VCFRecord::FORMAT);
    const char* samples = record.column(VCFRecord::FIRST_SAMPLE);
    if (*format || *samples) {
        line += '\t';
        line += format;
        if (*samples) {
            line += '\t';
            line += samples;
        }
    }
    line += '\n';
    writeIndexed(*pieceWriter, line, record);
}

void ApplyVarCal::Engine::writeLine(const VCFRecord& record) {
    line.clear();
    appendVcfLine(line, record);
    writeIndexed(*pieceWriter, line, record);
}

std::unique_ptr<Algo::Result> ApplyVarCal::Engine::finish_piece() {
    if (!pieceOpen) return nullptr;
    pieceOpen = false;
    auto result = std::make_unique<ApplyVarCal::Result>();
    result->path = pieceFile;
    result->unmatched = unmatched;
    result->firstUnmatched = firstUnmatched;
    pieceWriter->checkOutput();
    pieceWriter->endContig(result.get());
    pieceWriter->close();
    return result;
}
