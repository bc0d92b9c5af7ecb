/*
 * Merges the headers of several BAM inputs into one set of tables, which then answer lookups per
 * read. The contig union comes first, next the translations between each input's target numbers
 * and the merged ones, then the header text line by line, and last the lookup tables over the
 * finished maps and vectors. Problems are printed as they are met and end in a single exception.
 * Names and read groups are handed out as pointers into map keys and vector elements, so the order
 * of these steps matters. Other functions put the contigs into reference order and compose the
 * text of a new header.
 */
#include "readdata/bam/MergedBamHeader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "readdata/bam/BamImpl.h"

namespace {
using Attributes = std::map<std::string, std::string>;

// The pointer returned belongs to the map's value and is valid until that value is changed or
// erased. An empty value gives an empty string, so callers can tell it from an absent key, which
// gives null.
const char* attribute(const Attributes& attributes, const char* key) {
    auto it = attributes.find(key);
    return it == attributes.end() ? nullptr : it->second.c_str();
}

// One header line in the line model: used only when it starts with "@" and
// holds a tab; fields split at their first colon, a later key replacing an
// earlier one, a field without colon being a key with an empty value.
bool parse_header_line(std::string_view line, std::string& type, Attributes& attributes) {
    // For "@RG\tID:a\tSM:x:y" the first tab is at 3, so the type is "RG"; the fields become ID =
    // "a" and SM = "x:y", since just the first colon splits.
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] != '@' || tab == std::string_view::npos) return false;
    type.assign(line.substr(1, tab - 1));
    attributes.clear();
    size_t at = tab + 1;
    while (true) {
        const size_t next = line.find('\t', at);
        // With no further tab, npos is passed as the count and takes the rest of the line. A
        // trailing tab leaves at equal to the line's size, which substr still accepts, giving an
        // empty field.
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
    // Bytes are read as unsigned, so the hash does not depend on the signedness of char. Table
    // building and lookup both use this function and have to agree on it.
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

// The string fields can't be copied from other: they would point into its map and dangle once it
// is gone. They are therefore bound afresh to this object's own map.
ReadGroup::ReadGroup(const ReadGroup& other)
    : attributes(other.attributes), index(other.index), sample_no(other.sample_no) {
    bindAttributes();
}

// Being noexcept lets std::vector move the elements when read_groups grows, instead of copying
// their maps.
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

// Has to run after each change to the attributes, because replacing a value may leave the old
// pointer dangling. Fields absent from the map become null.
void ReadGroup::bindAttributes() {
    id = attribute(attributes, "ID");
    sample = attribute(attributes, "SM");
    platform = attribute(attributes, "PL");
    center = attribute(attributes, "CN");
    library = attribute(attributes, "LB");
}

namespace {
// The value of rec's first RG field: where the reader found it, when it
// did and the bytes there still name the tag, else by a walk of the fields.
const uint8_t* read_group_field(const BamRecord* rec) {
    const int64_t at = rec->rg_field;
    const int64_t aux = bam_record_aux(rec) - rec->data;
    // The hint is an offset into rec->data. It is used only if it lies in the auxiliary part with
    // room for the two tag letters and the type byte; the result skips the letters and points at
    // the type byte.
    if (at >= aux && at + 3 <= int64_t(rec->data_len) && rec->data[at] == 'R' && rec->data[at + 1] == 'G')
        return rec->data + at + 2;
    return bam_aux_find(rec, "RG");
}
}  // namespace

// Tries the two recent groups first, then probes the input's hash table, and throws if neither
// knows the ID. The pointer returned goes into read_groups and so stays valid while that vector is
// not changed.
ReadGroup* MergedBamHeader::getReadGroup(const BamRecord* rec, int input) {
    if (input < 0 || size_t(input) >= rg_lookups_.size()) throw std::out_of_range("read from an unknown input");
    const char* id = bam_aux_to_string(read_group_field(rec));
    if (!id) throwReadGroupError(rec, input, nullptr);
    ReadGroupLookup& lookup = rg_lookups_[size_t(input)];
    // A recent slot not yet filled has a null ID, which must be ruled out before strcmp.
    if (ReadGroup* group = lookup.recentHit([id](const auto& slot) { return slot.id && strcmp(id, slot.id) == 0; }))
        return group;
    if (!lookup.slots.empty()) {
        const size_t mask = lookup.slots.size() - 1;
        // The mask replaces a modulo because the table size is a power of two. Probing wraps
        // around and ends at an empty slot, which exists since at most half of the slots are
        // filled.
        for (size_t i = size_t(id_hash(id)) & mask;; i = (i + 1) & mask) {
            const ReadGroupLookup::Slot& slot = lookup.slots[i];
            if (!slot.id) break;
            if (strcmp(slot.id, id) == 0) {
                // The new hit goes in front and the former front moves back, dropping the older of
                // the two.
                lookup.recent[1] = lookup.recent[0];
                lookup.recent[0] = slot;
                return slot.group;
            }
        }
    }
    throwReadGroupError(rec, input, id);
}

// Serves the calls the inline getReadGroup could not answer. Each key has one possible place, so
// keys 5 and 21 both land at 21 % 16 = 5 and the later one replaces the earlier.
ReadGroup* MergedBamHeader::getKeyedReadGroup(const BamRecord* rec, int input, uint64_t key) {
    // Key 0 means that there is none and must not be stored, as unused places hold 0 too. A bad
    // input number is passed on so that getReadGroup throws for it.
    if (!key || input < 0 || size_t(input) >= rg_lookups_.size()) return getReadGroup(rec, input);
    ReadGroupLookup& lookup = rg_lookups_[size_t(input)];
    const size_t at = size_t(key % ReadGroupLookup::KEYED);
    // Looked up before anything is stored: if this throws, the kept keys remain as they were.
    ReadGroup* group = getReadGroup(rec, input);
    lookup.keys[at] = key;
    lookup.keyed[at] = group;
    return group;
}

// Uses input as an index unchecked; getReadGroup has tested its range before calling.
void MergedBamHeader::throwReadGroupError(const BamRecord* rec, int input, const char* id) const {
    std::string message = std::string("Read (") + bam_record_qname(rec) + " from " + paths[size_t(input)] + ") ";
    if (!id)
        message += "has no readgroup";
    else
        message += std::string("has a readgroup (") + id + ") not present in the BAM header";
    throw std::runtime_error(message);
}

// Stores pointers to the keys of rg_index and to elements of read_groups, so it has to run once
// both are complete. A later growth of read_groups would leave the slots dangling.
void MergedBamHeader::buildReadGroupLookups() {
    rg_lookups_.assign(rg_index.size(), ReadGroupLookup());
    for (size_t input = 0; input < rg_index.size(); ++input) {
        const std::map<std::string, int>& ids = rg_index[input];
        // Without IDs the slot vector stays empty, which getReadGroup tests before computing its
        // mask.
        if (ids.empty()) continue;
        // Doubles until at least half of the slots stay free: 2 IDs get 4 slots, 3 IDs get 8.
        size_t size = 4;
        while (size < 2 * ids.size()) size *= 2;
        std::vector<ReadGroupLookup::Slot>& slots = rg_lookups_[input].slots;
        slots.resize(size);
        for (const auto& [id, group] : ids) {
            // The keys of a map are distinct, so the first free slot can be taken without
            // comparing IDs.
            size_t i = size_t(id_hash(id.c_str())) & (size - 1);
            while (slots[i].id) i = (i + 1) & (size - 1);
            slots[i].id = id.c_str();
            slots[i].group = &read_groups[size_t(group)];
        }
    }
}

// Derives each input's table from target_names and contig_index, so it must be called again
// whenever the indices in contig_index change. Names with index -1 there come out as -1 here too.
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

namespace {
// A missing name counts as the empty string, so the union and the later translation see the same
// key for it. The caller keeps j within n_targets.
const char* target_name(const BamHeader* header, int32_t j) {
    return header->target_name && header->target_name[j] ? header->target_name[j] : "";
}

// Adds one input's contig to the union; false when the name is known with
// another length (the longer one is kept, so later checks see a single size).
bool add_contig(MergedBamHeader* out, const char* name, uint32_t length) {
    // The emplace inserts nothing when the name is known. After chr1 and chr2 from one input, chr2
    // and chrM from the next leave chr2 at 1 and put chrM at 2.
    auto [it, added] = out->contig_index.emplace(name, int(out->contigs.size()));
    if (added) {
        // The name points at the map's own key, which stays in place as the map grows, and not at
        // the input's header.
        out->contigs.push_back(Contig{it->first.c_str(), 0, length});
        return true;
    }
    Contig& contig = out->contigs[size_t(it->second)];
    if (contig.length == length) return true;
    fprintf(stderr, "Incompatible contig length (%s) among input BAM files\n", name);
    contig.length = std::max(contig.length, length);
    return false;
}

// Contig union: the first input's targets, then each later input's new
// names. An input without a header is reported and skipped from here on.
bool merge_contigs(MergedBamHeader* out, const std::vector<BamHeaderInput>& inputs,
                   std::vector<bool>& skipped) {
    // A problem clears this flag but does not stop the loop, so the remaining inputs are checked
    // and reported as well.
    bool ok = true;
    skipped.assign(inputs.size(), false);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const BamHeader* header = inputs[i].header;
        if (!header) {
            fprintf(stderr, "Cannot read header from BAM file %s\n", inputs[i].path.c_str());
            ok = false;
            skipped[i] = true;
            continue;
        }
        for (int32_t j = 0; j < header->n_targets; ++j) {
            const uint32_t length = header->target_len ? header->target_len[j] : 0;
            if (!add_contig(out, target_name(header, j), length)) ok = false;
        }
    }
    return ok;
}

// Translations between each input's numbering and the merged one.
void map_input_targets(MergedBamHeader* out, const std::vector<BamHeaderInput>& inputs,
                       const std::vector<bool>& skipped) {
    const size_t n = inputs.size();
    // Needs the finished union, because each row has one entry per merged contig. With chr1, chr2,
    // chrM merged, an input listing chr2, chrM gets the row -1, 0, 1.
    out->tid_map.assign(n, std::vector<int>(out->contigs.size(), -1));
    out->target_names.assign(n, std::vector<const char*>());
    for (size_t i = 0; i < n; ++i) {
        const BamHeader* header = inputs[i].header;
        if (skipped[i]) continue;
        // A negative target count would turn into a huge size when converted, hence the lower
        // bound of 0.
        out->target_names[i].resize(size_t(std::max(header->n_targets, 0)));
        for (int32_t j = 0; j < header->n_targets; ++j) {
            // The lookup can't miss: merge_contigs has entered the names of every input that was
            // not skipped.
            auto it = out->contig_index.find(target_name(header, j));
            out->tid_map[i][size_t(it->second)] = j;
            out->target_names[i][size_t(j)] = it->first.c_str();
        }
    }
}

// The header text of every input, line by line, with what the read-group
// lines of earlier inputs left behind. Each problem is reported as it is met
// and marks the merge failed.
class HeaderTextMerge {
public:
    HeaderTextMerge(MergedBamHeader* out, size_t inputs, bool strict) : out_(out), strict_(strict) {
        // Both tables get an entry for every input, skipped ones included, so that input numbers
        // index them directly.
        out_->rg_index.assign(inputs, std::map<std::string, int>());
        out_->rg_rename.assign(inputs, std::map<std::string, std::string>());
    }

    void mergeInput(size_t input, const char* path, const BamHeader* header);
    // The strict merge names every read-group ID that inputs declared with
    // different attributes, in order of first declaration.
    void reportConflictingReadGroups() const;
    bool failed() const { return failed_; }

private:
    void checkSortOrder(const char* path);
    void addChecksum(const char* path);
    void addReadGroup(size_t input, const char* path, std::string_view line);
    void mergeReadGroupLine(size_t input, const char* path, const std::string& id, std::string_view line);

    MergedBamHeader* out_;
    const bool strict_;
    bool failed_ = false;
    std::map<std::string, SeenReadGroup> seen_;
    std::vector<std::string> seen_order_;  // IDs in order of first declaration
    // Per original ID, the last number used in a "-dup-" name.
    std::map<std::string, int> rename_counts_;
    std::string type_;       // of the line being merged
    Attributes attributes_;  // of the line being merged
};

// Parses each line into type_ and attributes_ and passes it to the handler for its type. The
// handlers read these members, so they have to finish before the next line is parsed. Other types
// and unusable lines are passed over.
void HeaderTextMerge::mergeInput(size_t input, const char* path, const BamHeader* header) {
    bool no_hd = true, no_rg = true;
    // The text ends at l_text or at the first NUL, whichever comes first, so padding after the
    // text is not parsed.
    const std::string_view text(header->text ? header->text : "",
                                header->text ? strnlen(header->text, header->l_text) : 0);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its line feed; at then moves past the end and the loop stops.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!parse_header_line(line, type_, attributes_)) continue;
        if (type_ == "CO") {
            out_->co_lines.emplace_back(line);
        } else if (type_ == "PG") {
            out_->pg_lines.emplace_back(line);
        } else if (type_ == "HD") {
            no_hd = false;
            checkSortOrder(path);
        } else if (type_ == "SQ") {
            addChecksum(path);
        } else if (type_ == "RG") {
            no_rg = false;
            addReadGroup(input, path, line);
        }
    }
    if (no_hd) {
        fprintf(stderr, "The header line (@HD) is missing in BAM file %s\n", path);
        failed_ = true;
    }
    // The lenient merge accepts an input without read groups.
    if (strict_ && no_rg) {
        fprintf(stderr, "There is no readgroup (@RG) in BAM file %s\n", path);
        failed_ = true;
    }
}

void HeaderTextMerge::checkSortOrder(const char* path) {
    // A line without "SO" fails in the same way as one naming another order.
    const char* order = attribute(attributes_, "SO");
    if (!order || strcmp(order, "coordinate") != 0) {
        fprintf(stderr, "BAM file %s is not sorted by coordinate\n", path);
        failed_ = true;
    }
}

// An "SQ" line only matters for its "M5", which must agree across inputs.
void HeaderTextMerge::addChecksum(const char* path) {
    const char* checksum = attribute(attributes_, "M5");
    if (!checksum) return;
    const char* name = attribute(attributes_, "SN");
    if (!name) {
        fprintf(stderr, "BAM file %s does not have SN at one @SQ line\n", path);
        failed_ = true;
        return;
    }
    // The first checksum seen for a name is kept and later ones are compared with it as exact
    // text, so a difference in letter case counts as a mismatch.
    auto [it, added] = out_->m5.emplace(name, checksum);
    if (!added && it->second != checksum) {
        fprintf(stderr, "BAM file %s @SQ SN:%s M5:%s does not match M5:%s from previous input files\n",
                path, name, checksum, it->second.c_str());
        failed_ = true;
    }
}

// Every "RG" line becomes a read group of its input, with its sample.
void HeaderTextMerge::addReadGroup(size_t input, const char* path, std::string_view line) {
    const char* id_value = attribute(attributes_, "ID");
    if (!id_value) {
        fprintf(stderr, "Readgroup from %s does not have ID", path);
        failed_ = true;
        return;
    }
    // Copied, since id_value points into attributes_.
    const std::string id = id_value;
    std::map<std::string, int>& ids = out_->rg_index[input];
    // An ID repeated within one input fails in both modes. Returning here also means that
    // mergeReadGroupLine sees an ID at most once per input.
    if (ids.count(id)) {
        fprintf(stderr, "Readgroup %s occurred more than once in BAM file %s\n", id.c_str(), path);
        failed_ = true;
        return;
    }
    // The reference is valid until read_groups grows again, which does not happen within this
    // call.
    ReadGroup& group = out_->read_groups.emplace_back();
    group.attributes = attributes_;
    group.index = int32_t(out_->read_groups.size() - 1);
    group.sample_no = -1;
    // The attributes were assigned directly, past the assignment operators of ReadGroup, so the
    // string fields must be bound here before group.sample is read.
    group.bindAttributes();
    ids.emplace(id, group.index);
    if (!group.sample) {
        fprintf(stderr, "Readgroup %s from BAM file %s has no SM tag\n", id.c_str(), path);
        failed_ = true;
    } else {
        // A sample is numbered when first seen, so read groups of different inputs with the same
        // "SM" value share one number.
        auto [sample, added] = out_->sample_index.emplace(group.sample, int(out_->samples.size()));
        if (added) out_->samples.push_back(sample->first.c_str());
        group.sample_no = sample->second;
    }
    mergeReadGroupLine(input, path, id, line);
}

// One merged line per distinct read group: an ID seen before with the same
// attributes shares its line; with others, the strict merge fails and the
// lenient one gives the variant a new ID (the same one for equal variants).
void HeaderTextMerge::mergeReadGroupLine(size_t input, const char* path, const std::string& id,
                                         std::string_view line) {
    // A new ID gets an empty entry, filled just below; for a known one the entry of its first
    // declaration is returned.
    auto [first, is_new] = seen_.try_emplace(id);
    SeenReadGroup& earlier = first->second;
    if (is_new) {
        earlier.attributes = attributes_;
        earlier.paths.push_back(path);
        seen_order_.push_back(id);
        out_->rg_lines.emplace_back(line);
        return;
    }
    if (earlier.attributes == attributes_) return;
    if (strict_) {
        // Only noted here; reportConflictingReadGroups prints one message per ID after all inputs
        // are read.
        earlier.paths.push_back(path);
        failed_ = true;
        return;
    }
    std::string new_id;
    // Suppose four inputs declare ID x, the second and third alike but unlike the first, the
    // fourth different again. The second gets "x-dup-1", the third finds and reuses it, and the
    // fourth gets "x-dup-2".
    for (const auto& [renamed_attributes, name] : earlier.renamed) {
        if (renamed_attributes == attributes_) new_id = name;
    }
    if (new_id.empty()) {
        new_id = id + "-dup-" + std::to_string(++rename_counts_[id]);
        // Stored with the original ID, because later lines are compared before any renaming; the
        // new ID goes into the copy below.
        earlier.renamed.emplace_back(attributes_, new_id);
        Attributes renamed = attributes_;
        renamed["ID"] = new_id;
        out_->rg_lines.push_back(make_read_group_line("RG", renamed));
    }
    // Inputs whose ID is kept get no entry. The group in read_groups and rg_index retains the
    // original ID, which is the one the input's reads carry.
    out_->rg_rename[input][id] = new_id;
}

void HeaderTextMerge::reportConflictingReadGroups() const {
    if (!strict_) return;
    for (const std::string& id : seen_order_) {
        const std::vector<std::string>& paths = seen_.at(id).paths;
        // A single path means that no later input declared the ID differently.
        if (paths.size() < 2) continue;
        std::string message = "Readgroup " + id +
                              " is present in multiple bam files with different attributes; it is present in ";
        for (size_t k = 0; k < paths.size(); ++k) message += (k ? ", " : "") + paths[k];
        message += ". You can use Korvinta util merge to make the readgroups unique.";
        fprintf(stderr, "%s\n", message.c_str());
    }
}
}  // namespace

// The order is fixed: the translations need the whole union, and the lookup tables point into
// read_groups, which grows while the text is merged. Failures are gathered to the end, so when
// this throws, out is left partly filled.
void merge_bam_headers(MergedBamHeader* out, const std::vector<BamHeaderInput>& inputs, bool strict) {
    for (const BamHeaderInput& input : inputs) out->paths.push_back(input.path);
    std::vector<bool> skipped;
    bool failed = !merge_contigs(out, inputs, skipped);
    map_input_targets(out, inputs, skipped);

    HeaderTextMerge text(out, inputs.size(), strict);
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!skipped[i]) text.mergeInput(i, inputs[i].path.c_str(), inputs[i].header);
    text.reportConflictingReadGroups();
    if (text.failed()) failed = true;

    if (failed) throw std::runtime_error("Invalid input BAM files");
    out->buildReadGroupLookups();
    out->buildMergedTids();
}

void merge_bam_headers(MergedBamHeader* out, const std::vector<BamImpl*>& inputs, bool strict) {
    std::vector<BamHeaderInput> headers(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        headers[i].path = inputs[i]->path;
        // Only std::runtime_error is turned into a null header; other exceptions leave the
        // function before anything is merged.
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
    // If the reference lists a name twice, the first position counts, as emplace does not
    // overwrite. The keys view the reference's own names, which outlive this local index.
    for (size_t k = 0; k < reference.size(); ++k) reference_index.emplace(reference[k].name, k);
    bool failed = false;
    std::vector<std::pair<size_t, Contig>> kept;  // reference position, contig
    for (const Contig& contig : contigs) {
        auto it = reference_index.find(contig.name);
        if (it == reference_index.end()) {
            fprintf(stderr, "Contig %s from the bam files is not present in the reference\n", contig.name);
            if (!allowMissing) failed = true;
            // Goes on after a problem so that one call reports them all.
            continue;
        }
        if (reference[it->second].length != contig.length) {
            fprintf(stderr, "Contig %s has different size in the bam files than in the reference\n", contig.name);
            failed = true;
            continue;
        }
        kept.emplace_back(it->second, contig);
    }
    // Returns before contigs is touched, which is what leaves the list unchanged on failure.
    if (failed) return -1;
    // Sorts by position in the reference: with chr1, chr2, chr3 there, a list chr3, chr1 becomes
    // chr1, chr3.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    contigs.clear();
    for (const auto& entry : kept) contigs.push_back(entry.second);
    return 0;
}

int check_bam_contigs(MergedBamHeader& header, const std::vector<Contig>& reference, bool allowUnordered) {
    // Contigs missing from the reference are not allowed here, so a single one fails the check,
    // and the header's tables then stay as they were.
    if (check_contigs(header.contigs, reference, false) < 0) return -1;
    // The names stay keys of the map, so the pointers handed out stay valid;
    // a contig no longer listed keeps its key with index -1.
    for (auto& entry : header.contig_index) entry.second = -1;
    // The names are already keys of the map, so this changes values and inserts nothing.
    for (size_t k = 0; k < header.contigs.size(); ++k) header.contig_index[header.contigs[k].name] = int(k);
    // Has to follow the new indices and precede the loop below, which reads merged_tids_ to
    // rebuild tid_map.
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
            // If an input lists chr1, chr3, chr2 against a reference chr1, chr2, chr3, its merged
            // indices are 0, 2, 1, and the step from 2 to 1 is reported. Contigs the input lacks
            // do not disturb the order. The tables are still completed when the result is -1.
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
        // Looked up by the contig's name; a contig without a known checksum gets a line with just
        // "SN" and "LN", such as "@SQ\tSN:chr1\tLN:1000".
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
    // The targets are set in the order in which the "SQ" lines were written, so target k and the
    // k-th such line describe the same contig.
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

// The map is sorted by key, so CN would come before ID. Taking ID out first turns CN, ID, SM into
// ID, CN, SM; without an ID the key order stands.
std::string make_read_group_line(const char* type, const std::map<std::string, std::string>& attributes) {
    std::vector<std::pair<std::string, std::string>> fields;
    auto id = attributes.find("ID");
    if (id != attributes.end()) fields.emplace_back(*id);
    for (const auto& entry : attributes) {
        if (entry.first != "ID") fields.emplace_back(entry);
    }
    return make_header_line(type, fields);
}
