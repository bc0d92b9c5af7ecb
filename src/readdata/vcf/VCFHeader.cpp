/*
 * Turns VCF header text into an editable model and the model back into text. parse() reads line by
 * line, and parseLine() sorts what it gets: structured lines become definitions, the column line
 * gives the samples, and other lines are kept as meta text. Set-up code fills the same lists
 * through the add methods, and write() puts them out as one text. Attributes stay plain key=value
 * strings throughout, so their text is written back as it was read. Lookups search linearly and
 * return pointers into the header, which later changes can invalidate.
 */
#include "readdata/vcf/VCFHeader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "readdata/io/IOHandle.h"

namespace {
// The description holds its own double quotes, because write() adds none around attribute values.
struct StandardFormat {
    const char* id;
    const char* number;
    const char* type;
    const char* description;
};

constexpr StandardFormat STANDARD_FORMATS[] = {
    {"AD", ".", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {"DP", "1", "Integer", "\"Read depth\""},
    {"GQ", "1", "Integer", "\"Genotype quality\""},
    {"GT", "1", "String", "\"Genotype\""},
    {"PL", "G", "Integer", "\"The phred-scaled genotype likelihoods rounded to the closest integer\""},
};

// Serves both directions: parseColumns() compares a column line with it byte by byte and write()
// puts it out, so a change here alters what is accepted as well as what is produced.
constexpr std::string_view COLUMNS = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";

// Whether text is the start of word (the empty text included).
bool begins_word(std::string_view text, std::string_view word) {
    return text.size() <= word.size() && word.substr(0, text.size()) == text;
}

// One line of any length without its '\n'; false at the end of input with
// nothing read, or on a read error.
bool read_line(IOHandle* in, std::string& line) {
    line.clear();
    char chunk[4096];
    for (;;) {
        // A line longer than the chunk arrives in several reads, and only a line feed as the last
        // byte ends it. The last line of the input may lack one, so the end of input still gives
        // true when text was gathered; a read error gives false even then.
        const ssize_t n = in->read_until(chunk, sizeof chunk, '\n');
        if (n < 0) return false;
        if (n == 0) return !line.empty();
        line.append(chunk, size_t(n));
        if (chunk[n - 1] == '\n') return true;
    }
}

// The value of the attribute key=value, or null.
const char* attribute_value(const std::vector<std::string>& attributes, std::string_view key) {
    // The byte after the key must be '=', so "length" does not match "lengths=5"; the size test
    // keeps that index inside the item. The result points into the vector's own string.
    for (const std::string& item : attributes)
        if (item.size() > key.size() && item[key.size()] == '=' && item.compare(0, key.size(), key) == 0)
            return item.c_str() + key.size() + 1;
    return nullptr;
}

uint32_t contig_length(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    // strtoll stops at the first character that is no digit and saturates on overflow, so "100x"
    // gives 100, while "abc", "-5" and "4294967296" all give 0, the same as a missing length.
    const long long length = std::strtoll(text, &end, 10);
    return (end != text && length > 0 && length <= 0xffffffffLL) ? uint32_t(length) : 0;
}
}  // namespace

// Appends without looking for a line with the same key; to replace one, call removeMeta() first.
void VCFHeader::addMeta(const char* key, const char* value) {
    std::string line(key);
    line += '=';
    line += value;
    meta.push_back(std::move(line));
}

void VCFHeader::addSample(const char* name) { samples.emplace_back(name); }

void VCFHeader::addDefinition(const char* cls, const char* id, ...) {
    // Collects the pairs and leaves the replacing to the overload below. Every argument must be a
    // const char*, since va_arg reads it as one, and a value is read only after a non-null key, so
    // nothing past the terminator is touched.
    Attributes attributes;
    va_list args;
    va_start(args, id);
    for (;;) {
        const char* key = va_arg(args, const char*);
        if (!key) break;
        const char* value = va_arg(args, const char*);
        if (!value) break;
        attributes.emplace_back(key, value);
    }
    va_end(args);
    addDefinition(cls, id, attributes);
}

void VCFHeader::addDefinition(const char* cls, const char* id, const Attributes& attributes) {
    std::vector<Definition>& list = definitions[cls];
    // A known ID keeps its place in the list and loses all its old attributes. The reference stays
    // valid to the end, because the list does not grow again after emplace_back().
    auto found = std::find_if(list.begin(), list.end(), [&](const Definition& d) { return d.id == id; });
    Definition& definition = found != list.end() ? *found : list.emplace_back();
    definition.id = id;
    definition.attributes.clear();
    for (const auto& [key, value] : attributes) definition.attributes.push_back(key + "=" + value);
}

void VCFHeader::addInfo(const char* id, const char* number, const char* type, const char* description) {
    addDefinition("INFO", id, {{"Number", number}, {"Type", type}, {"Description", description}});
}

void VCFHeader::addFormat(const char* id, const char* number, const char* type, const char* description) {
    addDefinition("FORMAT", id, {{"Number", number}, {"Type", type}, {"Description", description}});
}

void VCFHeader::addStandardFormat(const char* id) {
    for (const StandardFormat& format : STANDARD_FORMATS)
        if (std::strcmp(format.id, id) == 0) addFormat(format.id, format.number, format.type, format.description);
}

void VCFHeader::removeMeta(const char* key) {
    const std::string_view name(key);
    std::erase_if(meta, [&](const std::string& line) {
        return line.size() > name.size() && line[name.size()] == '=' && line.compare(0, name.size(), name) == 0;
    });
}

void VCFHeader::removeDefinition(const char* cls, const char* id) {
    auto found = definitions.find(cls);
    if (found == definitions.end()) return;
    if (id)
        std::erase_if(found->second, [&](const Definition& d) { return d.id == id; });
    else
        found->second.clear();
    if (found->second.empty()) definitions.erase(found);
}

const char* VCFHeader::getMeta(const char* key, size_t n) const {
    if (!key) return n < meta.size() ? meta[n].c_str() : nullptr;
    const std::string_view name(key);
    for (const std::string& line : meta) {
        if (line.size() <= name.size() || line[name.size()] != '=' || line.compare(0, name.size(), name) != 0)
            continue;
        // n counts down on matching lines only: with a=1, b=2, a=3, getMeta("a", 1) passes a=1,
        // which brings n to 0, and returns "3".
        if (n-- == 0) return line.c_str() + name.size() + 1;
    }
    return nullptr;
}

// Gives the first definition with that ID, as parse() may have left several. The pointer reaches
// into the class's list, so adding or removing definitions there can leave it dangling, and the
// sort in write() can put another definition under it.
const std::vector<std::string>* VCFHeader::findDefinition(const char* cls, const char* id) const {
    auto found = definitions.find(cls);
    if (found == definitions.end()) return nullptr;
    for (const Definition& definition : found->second)
        if (definition.id == id) return &definition.attributes;
    return nullptr;
}

std::map<std::string, std::vector<Contig>> VCFHeader::getContigs() const {
    std::map<std::string, std::vector<Contig>> groups;
    auto found = definitions.find("contig");
    if (found == definitions.end()) return groups;
    for (const Definition& definition : found->second) {
        const char* assembly = attribute_value(definition.attributes, "assembly");
        Contig contig;
        // Borrowed, not copied: the name holds only while this definition stays where it is with
        // its ID unchanged.
        contig.name = definition.id.c_str();
        contig.length = contig_length(attribute_value(definition.attributes, "length"));
        groups[assembly ? assembly : ""].push_back(contig);
    }
    return groups;
}

void VCFHeader::parse(IOHandle* in) {
    std::string line;
    while (read_line(in, line)) {
        // The line feed is still on the line here, so a blank line is not empty, but its first
        // byte is no '#' and it ends the header too.
        if (line.empty() || line[0] != '#') break;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\t' || line.back() == '\n')) line.pop_back();
        parseLine(line);
    }
}

void VCFHeader::parseLine(const std::string& line) {
    // A single '#' marks the column line. Past this test the first '=' is at index 2 or later, so
    // equals - 2 below cannot wrap.
    if (line.size() < 2 || line[1] != '#') {
        parseColumns(line);
        return;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
        meta.push_back(line.substr(2));
        return;
    }
    if (equals + 1 < line.size() && line[equals + 1] == '<' && line.back() == '>') {
        // For ##INFO=<ID=DP,Number=1>, 23 characters with '=' at 6, the class is the 4 characters
        // from 2 and the body the 14 from 8, without the angle brackets.
        parseDefinition(line.substr(2, equals - 2), line.substr(equals + 2, line.size() - equals - 3));
        return;
    }
    // The file-format line is never kept: write() always gives its own.
    if (begins_word(std::string_view(line).substr(2, equals - 2), "fileformat")) return;
    meta.push_back(line.substr(2));
}

// Adds a new entry each time, unlike addDefinition(), so an ID repeated in the input is kept
// twice. The ID is taken out of the attributes wherever it stands; writeDefinitions() puts it
// first.
void VCFHeader::parseDefinition(const std::string& cls, const std::string& body) {
    // Split at every comma, quoted or not: a description with commas becomes
    // several attributes, which write() joins with commas again.
    Definition& definition = definitions[cls].emplace_back();
    size_t at = 0;
    for (;;) {
        // After the last comma find() gives npos, which min() turns into the body's size; that
        // value also ends the loop.
        const size_t comma = std::min(body.find(',', at), body.size());
        std::string item = body.substr(at, comma - at);
        if (item.compare(0, 3, "ID=") == 0)
            definition.id = item.substr(3);
        else
            definition.attributes.push_back(std::move(item));
        if (comma == body.size()) break;
        at = comma + 1;
    }
}

void VCFHeader::parseColumns(const std::string& line) {
    // Any other line with a single '#' is dropped and leaves columnLine as it was.
    if (line.size() < COLUMNS.size() || line.compare(0, COLUMNS.size(), COLUMNS) != 0) return;
    if (line.size() == COLUMNS.size()) {
        columnLine = true;  // a file without samples
        return;
    }
    if (line[COLUMNS.size()] != '\t') return;
    columnLine = true;
    const size_t format = COLUMNS.size() + 1;
    const size_t tab = line.find('\t', format);
    // columnLine is already set here, so a line that stops at its ninth column counts as read,
    // with no samples.
    if (tab == std::string::npos || !begins_word(std::string_view(line).substr(format, tab - format), "FORMAT"))
        return;
    size_t at = tab + 1;
    for (;;) {
        const size_t next = std::min(line.find('\t', at), line.size());
        samples.push_back(line.substr(at, next - at));
        if (next == line.size()) break;
        at = next + 1;
    }
}

// The FORMAT column appears only when there are samples. All text is gathered first and handed
// over in a single write, so the result covers the whole header.
int VCFHeader::write(IOHandle* out) {
    std::string text = "##fileformat=VCFv4.2\n";
    writeDefinitions(text);
    for (const std::string& line : meta) {
        text += "##";
        text += line;
        text += '\n';
    }
    text += COLUMNS;
    if (!samples.empty()) {
        text += "\tFORMAT";
        for (const std::string& sample : samples) {
            text += '\t';
            text += sample;
        }
    }
    text += '\n';
    return int(out->write(text.data(), text.size()));
}

void VCFHeader::writeDefinitions(std::string& text) {
    for (auto& [cls, list] : definitions) {
        // Sorts the member list itself, which is why write() is not const. Definitions sharing an
        // ID keep their relative order, and the other classes, contig among them, keep the order
        // they were added in.
        if (cls == "FORMAT" || cls == "INFO")
            std::stable_sort(list.begin(), list.end(),
                             [](const Definition& a, const Definition& b) { return a.id < b.id; });
        for (const Definition& definition : list) {
            text += "##" + cls + "=<ID=" + definition.id;
            for (const std::string& attribute : definition.attributes) {
                text += ',';
                text += attribute;
            }
            text += ">\n";
        }
    }
}

bool VCFHeader::merge(const VCFHeader& other, std::vector<int>& sampleIndex) {
    sampleIndex.assign(other.samples.size(), -1);
    for (size_t i = 0; i < other.samples.size(); ++i) {
        // Names appended by this loop are searched too, so a name that other holds twice gets -1
        // the second time. With A, B here and B, C in other, sampleIndex becomes -1, 2.
        if (std::find(samples.begin(), samples.end(), other.samples[i]) != samples.end()) continue;
        sampleIndex[i] = int(samples.size());
        samples.push_back(other.samples[i]);
    }
    for (const std::string& line : other.meta)
        if (std::find(meta.begin(), meta.end(), line) == meta.end()) meta.push_back(line);
    for (const auto& [cls, list] : other.definitions) {
        std::vector<Definition>& ours = definitions[cls];
        for (const Definition& definition : list) {
            const auto sameId = [&](const Definition& d) { return d.id == definition.id; };
            // This header's definition wins: one with the same ID in other is passed over, even if
            // its attributes differ.
            if (std::any_of(ours.begin(), ours.end(), sameId)) continue;
            // The samples, the meta lines and the classes sorting before "contig" are merged by
            // now, so a caller that gets false holds a changed header. A header with no contigs at
            // all refuses any that has one.
            if (cls == "contig") return false;
            ours.push_back(definition);
        }
    }
    return true;
}
