#include "readdata/vcf/VariantContext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "readdata/io/IOHandle.h"
#include "readdata/vcf/GQBlock.h"

namespace {
// Most values are short numbers: format on the stack and allocate only for
// the rare long text.
void append_formatted(VariantContext::ValueList& list, const char* fmt, va_list args) {
    char local[64];
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(local, sizeof local, fmt, args);
    if (length < 0) {
        list.emplace_back();
    } else if (size_t(length) < sizeof local) {
        list.emplace_back(local, size_t(length));
    } else {
        std::string text(size_t(length), '\0');
        vsnprintf(text.data(), text.size() + 1, fmt, again);
        list.push_back(std::move(text));
    }
    va_end(again);
}


void append_values(std::string& line, const VariantContext::ValueList& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) line += ',';
        line += values[i];
    }
}

// A code no name was given would put a control byte into the line; it is
// written as a missing allele instead.
std::string_view symbolic_text(const Allele& alt) {
    const std::string* name = symbolic_allele_table().text(static_cast<unsigned char>(alt.bases[0]));
    return name ? std::string_view(*name) : std::string_view(".");
}

// The FORMAT values of a finished reference-confidence block's record.
struct BlockSummary {
    int minDepth = 0;
    int medianDepth = 0;  // the upper median
    int quality = 0;      // the gap between the two smallest likelihoods, at most 99
};

// Depths of neighbouring positions lie close together: those within half
// this spread of the block's first depth are counted, not selected.
constexpr int COUNTED_DEPTH_SPREAD = 256;

// The smallest depth and the upper median (the depth at rank size / 2 of
// the sorted list). A selection's comparisons of random depths are
// mispredicted half of the time; counting the depths costs none.
void summarize_depths(const std::vector<int>& depths, BlockSummary& summary) {
    uint32_t counts[COUNTED_DEPTH_SPREAD] = {};
    const int64_t base = int64_t(depths[0]) - COUNTED_DEPTH_SPREAD / 2;
    int lowest = depths[0];
    bool counted = true;
    for (int depth : depths) {
        lowest = std::min(lowest, depth);
        const uint64_t slot = uint64_t(int64_t(depth) - base);
        if (slot < COUNTED_DEPTH_SPREAD)
            ++counts[slot];
        else
            counted = false;
    }
    summary.minDepth = lowest;
    const size_t rank = depths.size() / 2;
    if (counted) {
        size_t slot = size_t(int64_t(lowest) - base);
        size_t seen = counts[slot];
        while (seen <= rank) seen += counts[++slot];
        summary.medianDepth = int(base + int64_t(slot));
        return;
    }
    // A scratch list kept from block to block.
    thread_local std::vector<int> scratch;
    scratch.assign(depths.begin(), depths.end());
    auto median = scratch.begin() + std::ptrdiff_t(rank);
    std::nth_element(scratch.begin(), median, scratch.end());
    summary.medianDepth = *median;
}

BlockSummary summarize_block(const GQBlock& block) {
    if (block.isEmpty() || block.bases.empty() || block.DP.empty())
        throw std::invalid_argument("A reference-confidence block without positions has no gVCF record");
    BlockSummary summary;
    summarize_depths(block.DP, summary);

    // The two smallest likelihoods, without sorting a copy.
    if (block.minPL.size() == 1) {
        summary.quality = 99;
    } else if (block.minPL.size() > 1) {
        int64_t lowest = INT64_MAX, second = INT64_MAX;
        for (int pl : block.minPL) {
            if (pl < lowest) {
                second = lowest;
                lowest = pl;
            } else if (pl < second) {
                second = pl;
            }
        }
        summary.quality = int(std::min<int64_t>(99, second - lowest));
    }
    return summary;
}

// A homozygous reference genotype, one allele per likelihood past the first.
template <class Text>
void append_block_genotype(Text& text, const GQBlock& block) {
    for (size_t i = 1; i < block.minPL.size(); ++i) text += i == 1 ? std::string_view("0") : std::string_view("/0");
}

// A line built in a buffer kept from line to line: every piece checks its
// room inline, where a string's appends are calls.
class LineText {
public:
    LineText() : bytes(256) {}
    void clear() { used = 0; }
    LineText& operator+=(char c) {
        makeRoom(1);
        bytes[used++] = c;
        return *this;
    }
    LineText& operator+=(std::string_view text) {
        makeRoom(text.size());
        std::memcpy(bytes.data() + used, text.data(), text.size());
        used += text.size();
        return *this;
    }
    void appendInt(int value) {
        makeRoom(16);
        used = size_t(std::to_chars(bytes.data() + used, bytes.data() + used + 16, value).ptr - bytes.data());
    }
    void write(IOHandle* out) const { out->write(bytes.data(), used); }

private:
    void makeRoom(size_t n) {
        if (used + n > bytes.size()) grow(n);
    }
    void grow(size_t n) { bytes.resize(std::max(2 * bytes.size(), used + n)); }

    std::vector<char> bytes;
    size_t used = 0;
};
}  // namespace

char ref_base_text(char base) {
    const char upper = (base >= 'a' && base <= 'z') ? char(base - 32) : base;
    return (upper == 'A' || upper == 'C' || upper == 'G' || upper == 'T') ? upper : 'N';
}

const VariantContext::ValueList& empty_value_list() {
    static const VariantContext::ValueList empty;
    return empty;
}

void init_vcf_constants() {
    non_ref_allele();
    star_allele();
    empty_value_list();
    symbolic_allele_table();
}

VariantContext::VariantContext() : qual(std::numeric_limits<double>::quiet_NaN()) {}

void VariantContext::clear() {
    alts.clear();
    chrom.clear();
    id.clear();
    filter.clear();
    info.clear();
    samples.clear();
    pos = 0;
    end = 0;
    qual = std::numeric_limits<double>::quiet_NaN();
}

void VariantContext::addFilter(const char* name) {
    if (filter.empty() || filter == ".") {
        filter = name;
    } else {
        filter += ';';
        filter += name;
    }
}

void VariantContext::addInfo(const char* key, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vaddInfo(key, fmt, args);
    va_end(args);
}

void VariantContext::vaddInfo(const char* key, const char* fmt, va_list args) {
    append_formatted(info[key], fmt, args);
}

// "%d" without printf's parsing: every number of every gVCF block passes here.
void VariantContext::appendInt(ValueList& list, int value) {
    char local[16];
    const std::to_chars_result done = std::to_chars(local, local + sizeof local, value);
    list.emplace_back(local, size_t(done.ptr - local));
}

void VariantContext::addInfoInt(const char* key, int value) { appendInt(info[key], value); }

void VariantContext::addInfoFloat(const char* key, double value) { addInfo(key, "%.2f", value); }

void VariantContext::setInfoFlag(const char* key, bool on) {
    if (on)
        info[key].clear();
    else
        info.erase(key);
}

const VariantContext::ValueList& VariantContext::getInfo(const char* key) const {
    auto found = info.find(key);
    return found == info.end() ? empty_value_list() : found->second;
}

void VariantContext::eraseInfo(const char* key) { info.erase(key); }

void VariantContext::addFormat(const char* sample, const char* key, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vaddFormat(sample, key, fmt, args);
    va_end(args);
}

void VariantContext::vaddFormat(const char* sample, const char* key, const char* fmt, va_list args) {
    append_formatted(samples[sample][key], fmt, args);
}

void VariantContext::addFormatInt(const char* sample, const char* key, int value) {
    appendInt(samples[sample][key], value);
}

const VariantContext::ValueList& VariantContext::getFormat(const char* sample, const char* key) const {
    auto found_sample = samples.find(sample);
    if (found_sample == samples.end()) return empty_value_list();
    auto found = found_sample->second.find(key);
    return found == found_sample->second.end() ? empty_value_list() : found->second;
}

void VariantContext::eraseFormat(const char* sample, const char* key) {
    auto found_sample = samples.find(sample);
    if (found_sample != samples.end()) found_sample->second.erase(key);
}

std::string_view VariantContext::write(IOHandle* out, const std::vector<std::string>& sampleNames) const {
    // One buffer per thread, reused line after line.
    thread_local std::string line;
    line.clear();
    appendLine(line, sampleNames);
    out->write(line.data(), line.size());
    return line;
}

void VariantContext::appendLine(std::string& line, const std::vector<std::string>& sampleNames) const {
    char number[64];
    line += chrom.empty() ? std::string_view(".") : std::string_view(chrom);
    line += '\t';
    line.append(number, size_t(std::to_chars(number, number + sizeof number, pos + 1).ptr - number));
    line += '\t';
    line += id.empty() ? std::string_view(".") : std::string_view(id);
    line += '\t';
    for (int i = 0; i < ref.length; ++i) line += ref_base_text(ref.bases[i]);
    line += '\t';
    appendAlts(line);
    line += '\t';
    if (std::isnan(qual))
        line += '.';
    else
        line.append(number, size_t(snprintf(number, sizeof number, "%4.2f", qual)));
    line += '\t';
    line += filter.empty() ? std::string_view(".") : std::string_view(filter);
    line += '\t';
    appendInfo(line);
    if (!sampleNames.empty()) appendSamples(line, sampleNames);
    line += '\n';
}

void VariantContext::appendAlts(std::string& line) const {
    if (alts.empty()) {
        line += '.';
        return;
    }
    for (size_t i = 0; i < alts.size(); ++i) {
        const Allele& alt = alts[i];
        if (i) line += ',';
        if (alt.isSymbolic()) {
            line += symbolic_text(alt);
        } else if (alt.length > 0) {
            line.append(alt.bases, size_t(alt.length));
        }
        if (alt.refTail > 0 && alt.refTail < ref.length)
            line.append(ref.bases + (ref.length - alt.refTail), size_t(alt.refTail));
    }
}

void VariantContext::appendInfo(std::string& line) const {
    if (info.empty()) {
        line += '.';
        return;
    }
    bool first = true;
    for (const auto& [key, values] : info) {
        if (!first) line += ';';
        first = false;
        line += key;
        // A value of no text is written as the key alone, as a flag is:
        // "KEY=" is no INFO item of a VCF.
        if (values.empty() || (values.size() == 1 && values.front().empty())) continue;
        line += '=';
        append_values(line, values);
    }
}

void VariantContext::appendSamples(std::string& line, const std::vector<std::string>& sampleNames) const {
    // The FORMAT column is the union of every sample's keys, also of samples
    // that get no column, with GT first as VCF requires.
    // Each sample's keys come sorted; a reused list keeps this free of
    // allocation line after line.
    thread_local std::vector<std::string_view> keys;
    keys.clear();
    bool genotype = false;
    for (const auto& [name, values] : samples)
        for (const auto& [key, list] : values) {
            if (key == "GT")
                genotype = true;
            else
                keys.push_back(key);
        }
    if (samples.size() > 1) {
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    if (genotype || keys.empty()) keys.insert(keys.begin(), "GT");

    line += '\t';
    for (size_t k = 0; k < keys.size(); ++k) {
        if (k) line += ':';
        line += keys[k];
    }
    for (const std::string& name : sampleNames) {
        line += '\t';
        auto found = samples.find(name);
        if (found == samples.end() || found->second.empty()) {
            line += "./.";
            continue;
        }
        for (size_t k = 0; k < keys.size(); ++k) {
            if (k) line += ':';
            auto value = found->second.find(keys[k]);
            if (value != found->second.end() && !value->second.empty())
                append_values(line, value->second);
            else
                line += k == 0 ? "./." : ".";
        }
    }
}

// The gVCF line of a finished block: its first base as REF, <NON_REF> as the
// only ALT, END in INFO and the block's depth and likelihood summary.
VariantContext::VariantContext(const GQBlock& block, const char* chromName, const char* sample) : VariantContext() {
    const BlockSummary summary = summarize_block(block);
    chrom = chromName;
    pos = int(block.start);
    end = int(block.end);
    ref = Allele{block.bases.data(), 1, 0};
    alts.push_back(non_ref_allele());
    appendInt(info["END"], int(block.end));

    ValueMap& fields = samples[sample];
    appendInt(fields["MIN_DP"], summary.minDepth);
    appendInt(fields["DP"], summary.medianDepth);
    if (!block.minPL.empty()) {
        ValueList& likelihoodText = fields["PL"];
        likelihoodText.reserve(block.minPL.size());
        for (int pl : block.minPL) appendInt(likelihoodText, pl);
    }
    append_block_genotype(fields["GT"].emplace_back(), block);
    appendInt(fields["GQ"], summary.quality);
}

// Every block of a genome passes here: the line is formatted straight from
// the block into a reused buffer, the text the record above writes.
void VariantContext::writeBlock(IOHandle* out, const GQBlock& block, const char* chromName, const char* sample,
                                const std::vector<std::string>& sampleNames) {
    const BlockSummary summary = summarize_block(block);
    thread_local LineText line;
    line.clear();
    line += *chromName ? std::string_view(chromName) : std::string_view(".");
    line += '\t';
    line.appendInt(int(block.start) + 1);
    line += "\t.\t";
    line += ref_base_text(block.bases[0]);
    line += '\t';
    line += symbolic_text(non_ref_allele());
    line += "\t.\t.\tEND=";
    line.appendInt(int(block.end));
    if (!sampleNames.empty()) {
        // GT first, then the other keys in byte order.
        line += block.minPL.empty() ? "\tGT:DP:GQ:MIN_DP" : "\tGT:DP:GQ:MIN_DP:PL";
        for (const std::string& name : sampleNames) {
            line += '\t';
            if (name != sample) {
                line += "./.";
                continue;
            }
            append_block_genotype(line, block);
            line += ':';
            line.appendInt(summary.medianDepth);
            line += ':';
            line.appendInt(summary.quality);
            line += ':';
            line.appendInt(summary.minDepth);
            for (size_t i = 0; i < block.minPL.size(); ++i) {
                line += i == 0 ? ':' : ',';
                line.appendInt(block.minPL[i]);
            }
        }
    }
    line += '\n';
    line.write(out);
}
