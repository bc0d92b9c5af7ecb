// The engine of ApplyVarCal: per step, each input record that starts in it
// is matched with the recal records at its position and written, rewritten
// when it gets a VQSLOD, else as it was read.
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/varcal/ApplyVarCal.h"
#include "base/ProfileStat.h"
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

bool readLong(std::string_view text, long& value) {
    const char* end = text.data() + text.size();
    const std::from_chars_result got = std::from_chars(text.data(), end, value);
    return got.ec == std::errc() && got.ptr != text.data();
}

bool unfiltered(std::string_view name) {
    return name.empty() || name == "." || (name.size() == 4 && strncasecmp(name.data(), "PASS", 4) == 0);
}
}  // namespace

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
    recalRecords.clear();
    recalReader->advance(from, to);
    recalReader->fetch(from, to, recalRecords);
    // A recal record belongs to the step where it starts.
    recalRecords.erase(std::remove_if(recalRecords.begin(), recalRecords.end(),
                                      [&](const VCFRecord* r) {
                                          return r->pos < 0 || Locus(r->pos) < from || Locus(r->pos) >= to;
                                      }),
                       recalRecords.end());
    recalMatched.assign(recalRecords.size(), 0);
    inputRecords.clear();
    inputReader->advance(from, to);
    inputReader->fetch(from, to, inputRecords);
    for (const VCFRecord* record : inputRecords) applyRecord(*record, from, to);
    for (size_t i = 0; i < recalRecords.size(); ++i) {
        if (recalMatched[i]) continue;
        if (unmatched++ == 0)
            appendf(firstUnmatched, "%s:%d END=%u", recalRecords[i]->chrom(), recalRecords[i]->pos + 1,
                    recalRecords[i]->end);
    }
}

const VCFRecord* ApplyVarCal::Engine::matchRecal(const VCFRecord& record) {
    auto first = std::lower_bound(recalRecords.begin(), recalRecords.end(), record.pos,
                                  [](const VCFRecord* r, int32_t pos) { return r->pos < pos; });
    const VCFRecord* found = nullptr;
    for (auto at = first; at != recalRecords.end() && (*at)->pos == record.pos; ++at) {
        splitInfo((*at)->column(VCFRecord::INFO), recalInfo);
        const Item* endItem = nullptr;
        const Item* vqslod = nullptr;
        for (const Item& item : recalInfo) {
            if (item.key == "END") endItem = &item;
            if (item.key == "VQSLOD") vqslod = &item;
        }
        long endValue = 0;
        if (!endItem || !readLong(endItem->value, endValue) || endValue != long(record.end)) continue;
        recalMatched[size_t(at - recalRecords.begin())] = 1;
        if (!found && vqslod) found = *at;
    }
    return found;
}

void ApplyVarCal::Engine::applyRecord(const VCFRecord& record, Locus from, Locus to) {
    // Every record is worked in the step where it starts.
    if (record.pos < 0 || Locus(record.pos) < from || Locus(record.pos) >= to) return;
    const int mask = classifyAlleles(record.column(VCFRecord::REF), record.column(VCFRecord::ALT), nullptr);
    // A recal record matches any record of its position and end, of
    // whatever kind: a recal file of both kinds applied to one is no misfit.
    const VCFRecord* recal = mask != 0 ? matchRecal(record) : nullptr;
    const int kind = (mask & VAR_INDEL) ? VAR_INDEL : VAR_SNP;
    if (mask == 0 || !(kind & apply->varType)) return writeLine(record);
    splitInfo(std::string_view(record.column(VCFRecord::INFO)), info);
    // The input's own VQSLOD wins over the recal file's.
    const Item* scored = findKey(info, "VQSLOD");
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
