#include "readdata/bam/MergedBamHeader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "readdata/bam/BamImpl.h"

namespace {
using Attributes = std::map<std::string, std::string>;

const char* attribute(const Attributes& attributes, const char* key) {
    auto it = attributes.find(key);
    return it == attributes.end() ? nullptr : it->second.c_str();
}

// One header line in the line model: used only when it starts with "@" and
// holds a tab; fields split at their first colon, a later key replacing an
// earlier one, a field without colon being a key with an empty value.
bool parse_header_line(std::string_view line, std::string& type, Attributes& attributes) {
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] != '@' || tab == std::string_view::npos) return false;
    type.assign(line.substr(1, tab - 1));
    attributes.clear();
    size_t at = tab + 1;
    while (true) {
        const size_t next = line.find('\t', at);
        const std::string_view field = line.substr(at, next == std::string_view::npos ? next : next - at);
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos)
            attributes[std::string(field)].clear();
        else
            attributes[std::string(field.substr(0, colon))] = std::string(field.substr(colon + 1));
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    return true;
}

// FNV-1a over the NUL-terminated ID.
uint64_t id_hash(const char* id) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(id); *p; ++p) {
        hash ^= *p;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// What the merge remembers of a read-group ID from the first input that
// declared it.
struct SeenReadGroup {
    Attributes attributes;
    std::vector<std::string> paths;  // the first input, then each that declared it differently
    // Lenient merge: the renamed variants of the ID with their attributes.
    std::vector<std::pair<Attributes, std::string>> renamed;
};
}  // namespace

ReadGroup::ReadGroup(const ReadGroup& other)
    : attributes(other.attributes), index(other.index), sample_no(other.sample_no) {
    bindAttributes();
}

ReadGroup::ReadGroup(ReadGroup&& other) noexcept
    : attributes(std::move(other.attributes)), index(other.index), sample_no(other.sample_no) {
    bindAttributes();
}

ReadGroup& ReadGroup::operator=(const ReadGroup& other) {
    if (this != &other) {
        attributes = other.attributes;
        index = other.index;
        sample_no = other.sample_no;
        bindAttributes();
    }
    return *this;
}

ReadGroup& ReadGroup::operator=(ReadGroup&& other) noexcept {
    if (this != &other) {
        attributes = std::move(other.attributes);
        index = other.index;
        sample_no = other.sample_no;
        bindAttributes();
    }
    return *this;
}

void ReadGroup::bindAttributes() {
    id = attribute(attributes, "ID");
    sample = attribute(attributes, "SM");
    platform = attribute(attributes, "PL");
    center = attribute(attributes, "CN");
    library = attribute(attributes, "LB");
}

ReadGroup* MergedBamHeader::getReadGroup(const BamRecord* rec, int input) {
    if (input < 0 || size_t(input) >= rg_lookups_.size()) throw std::out_of_range("read from an unknown input");
    const char* id = bam_aux_to_string(bam_aux_find(rec, "RG"));
    if (!id) throwReadGroupError(rec, input, nullptr);
    ReadGroupLookup& lookup = rg_lookups_[size_t(input)];
    // Reads of one input mostly come in runs of one group: try the last hit first.
    if (lookup.last && strcmp(id, lookup.last_id) == 0) return lookup.last;
    if (!lookup.slots.empty()) {
        const size_t mask = lookup.slots.size() - 1;
        for (size_t i = size_t(id_hash(id)) & mask;; i = (i + 1) & mask) {
            const ReadGroupLookup::Slot& slot = lookup.slots[i];
            if (!slot.id) break;
            if (strcmp(slot.id, id) == 0) {
                lookup.last_id = slot.id;
                lookup.last = slot.group;
                return slot.group;
            }
        }
    }
    throwReadGroupError(rec, input, id);
}

void MergedBamHeader::throwReadGroupError(const BamRecord* rec, int input, const char* id) const {
    std::string message = std::string("Read (") + bam_record_qname(rec) + " from " + paths[size_t(input)] + ") ";
    if (!id)
        message += "has no readgroup";
    else
        message += std::string("has a readgroup (") + id + ") not present in the BAM header";
    throw std::runtime_error(message);
}

void MergedBamHeader::buildReadGroupLookups() {
    rg_lookups_.assign(rg_index.size(), ReadGroupLookup());
    for (size_t input = 0; input < rg_index.size(); ++input) {
        const std::map<std::string, int>& ids = rg_index[input];
        if (ids.empty()) continue;
        size_t size = 4;
        while (size < 2 * ids.size()) size *= 2;
        std::vector<ReadGroupLookup::Slot>& slots = rg_lookups_[input].slots;
        slots.resize(size);
        for (const auto& [id, group] : ids) {
            size_t i = size_t(id_hash(id.c_str())) & (size - 1);
            while (slots[i].id) i = (i + 1) & (size - 1);
            slots[i].id = id.c_str();
            slots[i].group = &read_groups[size_t(group)];
        }
    }
}

void MergedBamHeader::buildMergedTids() {
    merged_tids_.assign(target_names.size(), std::vector<int>());
    for (size_t input = 0; input < target_names.size(); ++input) {
        const std::vector<const char*>& names = target_names[input];
        std::vector<int>& map = merged_tids_[input];
        map.assign(names.size(), -1);
        for (size_t j = 0; j < names.size(); ++j) {
            auto it = contig_index.find(names[j]);
            if (it != contig_index.end()) map[j] = it->second;
        }
    }
}

void merge_bam_headers(MergedBamHeader* out, const std::vector<BamHeaderInput>& inputs, bool strict) {
    bool failed = false;
    const size_t n = inputs.size();
    for (const BamHeaderInput& input : inputs) out->paths.push_back(input.path);

    // Contig union: the first input's targets, then each later input's new names.
    std::vector<bool> skipped(n, false);
    for (size_t i = 0; i < n; ++i) {
        const BamHeader* header = inputs[i].header;
        if (!header) {
            fprintf(stderr, "Cannot read header from BAM file %s\n", inputs[i].path.c_str());
            failed = true;
            skipped[i] = true;
            continue;
        }
        for (int32_t j = 0; j < header->n_targets; ++j) {
            const char* name = header->target_name && header->target_name[j] ? header->target_name[j] : "";
            const uint32_t length = header->target_len ? header->target_len[j] : 0;
            auto [it, added] = out->contig_index.emplace(name, int(out->contigs.size()));
            if (added) {
                out->contigs.push_back(Contig{it->first.c_str(), 0, length});
            } else if (out->contigs[size_t(it->second)].length != length) {
                fprintf(stderr, "Incompatible contig length (%s) among input BAM files\n", name);
                failed = true;
                Contig& contig = out->contigs[size_t(it->second)];
                contig.length = std::max(contig.length, length);
            }
        }
    }

    // Translations between each input's numbering and the merged one.
    out->tid_map.assign(n, std::vector<int>(out->contigs.size(), -1));
    out->target_names.assign(n, std::vector<const char*>());
    for (size_t i = 0; i < n; ++i) {
        const BamHeader* header = inputs[i].header;
        if (skipped[i]) continue;
        out->target_names[i].resize(size_t(std::max(header->n_targets, 0)));
        for (int32_t j = 0; j < header->n_targets; ++j) {
            const char* name = header->target_name && header->target_name[j] ? header->target_name[j] : "";
            auto it = out->contig_index.find(name);
            out->tid_map[i][size_t(it->second)] = j;
            out->target_names[i][size_t(j)] = it->first.c_str();
        }
    }

    // Header text, line by line.
    out->rg_index.assign(n, std::map<std::string, int>());
    out->rg_rename.assign(n, std::map<std::string, std::string>());
    std::map<std::string, SeenReadGroup> seen;
    std::vector<std::string> seen_order;  // IDs in order of first declaration
    std::map<std::string, int> rename_counts;
    std::string type;
    Attributes attributes;
    for (size_t i = 0; i < n; ++i) {
        if (skipped[i]) continue;
        const BamHeader* header = inputs[i].header;
        const char* path = inputs[i].path.c_str();
        bool no_hd = true, no_rg = true;
        const std::string_view text(header->text ? header->text : "",
                                    header->text ? strnlen(header->text, header->l_text) : 0);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(at, end - at);
            at = end + 1;
            if (!parse_header_line(line, type, attributes)) continue;
            if (type == "CO") {
                out->co_lines.emplace_back(line);
            } else if (type == "PG") {
                out->pg_lines.emplace_back(line);
            } else if (type == "HD") {
                no_hd = false;
                const char* order = attribute(attributes, "SO");
                if (!order || strcmp(order, "coordinate") != 0) {
                    fprintf(stderr, "BAM file %s is not sorted by coordinate\n", path);
                    failed = true;
                }
            } else if (type == "SQ") {
                const char* checksum = attribute(attributes, "M5");
                if (!checksum) continue;
                const char* name = attribute(attributes, "SN");
                if (!name) {
                    fprintf(stderr, "BAM file %s does not have SN at one @SQ line\n", path);
                    failed = true;
                    continue;
                }
                auto [it, added] = out->m5.emplace(name, checksum);
                if (!added && it->second != checksum) {
                    fprintf(stderr, "BAM file %s @SQ SN:%s M5:%s does not match M5:%s from previous input files\n",
                            path, name, checksum, it->second.c_str());
                    failed = true;
                }
            } else if (type == "RG") {
                no_rg = false;
                const char* id_value = attribute(attributes, "ID");
                if (!id_value) {
                    fprintf(stderr, "Readgroup from %s does not have ID", path);
                    failed = true;
                    continue;
                }
                const std::string id = id_value;
                std::map<std::string, int>& ids = out->rg_index[i];
                if (ids.count(id)) {
                    fprintf(stderr, "Readgroup %s occurred more than once in BAM file %s\n", id.c_str(), path);
                    failed = true;
                    continue;
                }
                ReadGroup& group = out->read_groups.emplace_back();
                group.attributes = attributes;
                group.index = int32_t(out->read_groups.size() - 1);
                group.sample_no = -1;
                group.bindAttributes();
                ids.emplace(id, group.index);
                if (!group.sample) {
                    fprintf(stderr, "Readgroup %s from BAM file %s has no SM tag\n", id.c_str(), path);
                    failed = true;
                } else {
                    auto [sample, added] = out->sample_index.emplace(group.sample, int(out->samples.size()));
                    if (added) out->samples.push_back(sample->first.c_str());
                    group.sample_no = sample->second;
                }

                auto [first, is_new] = seen.try_emplace(id);
                SeenReadGroup& earlier = first->second;
                if (is_new) {
                    earlier.attributes = attributes;
                    earlier.paths.push_back(path);
                    seen_order.push_back(id);
                    out->rg_lines.emplace_back(line);
                } else if (earlier.attributes == attributes) {
                    // The same group in another input: one line serves both.
                } else if (strict) {
                    earlier.paths.push_back(path);
                    failed = true;
                } else {
                    std::string new_id;
                    for (const auto& [renamed_attributes, name] : earlier.renamed) {
                        if (renamed_attributes == attributes) new_id = name;
                    }
                    if (new_id.empty()) {
                        new_id = id + "-dup-" + std::to_string(++rename_counts[id]);
                        earlier.renamed.emplace_back(attributes, new_id);
                        Attributes renamed = attributes;
                        renamed["ID"] = new_id;
                        out->rg_lines.push_back(make_read_group_line("RG", renamed));
                    }
                    out->rg_rename[i][id] = new_id;
                }
            }
        }
        if (no_hd) {
            fprintf(stderr, "The header line (@HD) is missing in BAM file %s\n", path);
            failed = true;
        }
        if (strict && no_rg) {
            fprintf(stderr, "There is no readgroup (@RG) in BAM file %s\n", path);
            failed = true;
        }
    }

    if (strict) {
        for (const std::string& id : seen_order) {
            const std::vector<std::string>& paths = seen[id].paths;
            if (paths.size() < 2) continue;
            std::string message = "Readgroup " + id +
                                  " is present in multiple bam files with different attributes; it is present in ";
            for (size_t k = 0; k < paths.size(); ++k) message += (k ? ", " : "") + paths[k];
            message += ". You can use Korvinta util merge to make the readgroups unique.";
            fprintf(stderr, "%s\n", message.c_str());
        }
    }

    if (failed) throw std::runtime_error("Invalid input BAM files");
    out->buildReadGroupLookups();
    out->buildMergedTids();
}

void merge_bam_headers(MergedBamHeader* out, const std::vector<BamImpl*>& inputs, bool strict) {
    std::vector<BamHeaderInput> headers(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        headers[i].path = inputs[i]->path;
        try {
            headers[i].header = inputs[i]->get_header();
        } catch (const std::runtime_error&) {
            // Reported with the others below, so that one run shows every
            // problem of its inputs.
            headers[i].header = nullptr;
        }
    }
    merge_bam_headers(out, headers, strict);
}

int check_contigs(std::vector<Contig>& contigs, const std::vector<Contig>& reference, bool allowMissing) {
    std::unordered_map<std::string_view, size_t> reference_index;
    for (size_t k = 0; k < reference.size(); ++k) reference_index.emplace(reference[k].name, k);
    bool failed = false;
    std::vector<std::pair<size_t, Contig>> kept;  // reference position, contig
    for (const Contig& contig : contigs) {
        auto it = reference_index.find(contig.name);
        if (it == reference_index.end()) {
            fprintf(stderr, "Contig %s from the bam files is not present in the reference\n", contig.name);
            if (!allowMissing) failed = true;
            continue;
        }
        if (reference[it->second].length != contig.length) {
            fprintf(stderr, "Contig %s has different size in the bam files than in the reference\n", contig.name);
            failed = true;
            continue;
        }
        kept.emplace_back(it->second, contig);
    }
    if (failed) return -1;
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    contigs.clear();
    for (const auto& entry : kept) contigs.push_back(entry.second);
    return 0;
}

int check_bam_contigs(MergedBamHeader& header, const std::vector<Contig>& reference, bool allowUnordered) {
    if (check_contigs(header.contigs, reference, false) < 0) return -1;
    // The names stay keys of the map, so the pointers handed out stay valid;
    // a contig no longer listed keeps its key with index -1.
    for (auto& entry : header.contig_index) entry.second = -1;
    for (size_t k = 0; k < header.contigs.size(); ++k) header.contig_index[header.contigs[k].name] = int(k);
    header.buildMergedTids();

    int result = 0;
    for (size_t input = 0; input < header.target_names.size(); ++input) {
        std::vector<int>& map = header.tid_map[input];
        map.assign(header.contigs.size(), -1);
        const std::vector<int>& merged = header.merged_tids_[input];
        int previous = -1;
        for (size_t j = 0; j < merged.size(); ++j) {
            if (merged[j] < 0) continue;
            map[size_t(merged[j])] = int(j);
            if (merged[j] < previous && !allowUnordered) {
                fprintf(stderr,
                        "Contigs in bam file %s are not in the same order as the reference contigs. You can use "
                        "Korvinta \"util merge -r REFERENCE\" to reorder bam in the reference order.\n",
                        header.paths[input].c_str());
                result = -1;
            }
            previous = merged[j];
        }
    }
    return result;
}

BamHeaderPtr build_bam_header(const char* hdLine, const std::vector<Contig>& contigs,
                              const std::map<std::string, std::string>& m5,
                              const std::vector<std::string>& rgLines,
                              const std::vector<std::string>& pgLines,
                              const std::vector<std::string>& coLines) {
    std::string text = hdLine ? hdLine : "@HD\tVN:1.5\tSO:coordinate";
    text += '\n';
    for (const Contig& contig : contigs) {
        text += "@SQ\tSN:";
        text += contig.name;
        text += "\tLN:";
        text += std::to_string(contig.length);
        auto it = m5.find(contig.name);
        if (it != m5.end()) {
            text += "\tM5:";
            text += it->second;
        }
        text += '\n';
    }
    for (const std::vector<std::string>* lines : {&rgLines, &pgLines, &coLines}) {
        for (const std::string& line : *lines) {
            text += line;
            text += '\n';
        }
    }
    BamHeaderPtr header = make_bam_header(contigs.size(), text.data(), text.size());
    for (size_t k = 0; k < contigs.size(); ++k)
        bam_header_set_target(header.get(), k, contigs[k].name, contigs[k].length);
    return header;
}

std::string make_header_line(const char* type, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string line = std::string("@") + type;
    for (const auto& [key, value] : fields) {
        line += '\t';
        line += key;
        line += ':';
        line += value;
    }
    return line;
}

std::string make_read_group_line(const char* type, const std::map<std::string, std::string>& attributes) {
    std::vector<std::pair<std::string, std::string>> fields;
    auto id = attributes.find("ID");
    if (id != attributes.end()) fields.emplace_back(*id);
    for (const auto& entry : attributes) {
        if (entry.first != "ID") fields.emplace_back(entry);
    }
    return make_header_line(type, fields);
}
