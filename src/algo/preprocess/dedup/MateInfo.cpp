/*
 * Supplies what duplicate marking needs to know about a mate that was not fetched: its end, 5'
 * position, flags and score. Two sources fill the same kind of entry, binary score tables kept per
 * contig and VCF records whose INFO column holds five fields. Loading appends entries, then sorts
 * them by key and drops repeats; lookups and the foreign-record count are binary searches, so they
 * need a finished load. The table source finds an entry by the mate's place, the VCF source by the
 * read's own.
 */
#include "algo/preprocess/dedup/MateInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/ByteOrder.h"
#include "base/ProfileStat.h"
#include "base/StringSplit.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFRecord.h"

namespace {
// Closes the file on every way out of the loader, including the throws for damaged records;
// unique_ptr skips the call when the open failed.
struct MateFileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, MateFileCloser>;

// The offset passed in is where the record starts, not the byte at which reading stopped.
[[noreturn]] void throw_damaged(const std::string& path, const std::string& what, uint64_t offset) {
    throw std::runtime_error("Dedup: score info file " + path + " is in incorrect format or corrupted: " + what +
                             " at byte " + std::to_string(offset));
}

[[noreturn]] void throw_unreadable(const std::string& path) {
    throw std::runtime_error("Dedup: cannot read score info file " + path + ", " + std::strerror(errno));
}

// Reads exactly size bytes; false at a clean end of the file before the
// first byte. A short read after the first byte is a truncated record.
bool read_exactly(FILE* in, void* to, size_t size, const std::string& path, uint64_t offset, bool may_end) {
    // With an element size of 1 the result counts bytes, so a partial read can be told from none
    // at all.
    const size_t got = std::fread(to, 1, size, in);
    if (got == size) return true;
    // Tested before the end-of-file case, since a failing read may also return 0 bytes and would
    // otherwise pass for a clean end.
    if (std::ferror(in)) throw_unreadable(path);
    if (got == 0 && may_end) return false;
    throw_damaged(path, "truncated record", offset);
}
}  // namespace

// Must run right after the failed open, while errno still holds its reason. An unopened file is an
// invalid_argument; bad contents are a runtime_error.
void throw_score_info_unopened(const std::string& path) {
    throw std::invalid_argument("Dedup: Cannot open score info file " + path + ", " + std::strerror(errno));
}

// Hands out room for length characters and a terminating zero. Earlier rooms stay where they are
// when a block is added, because growing the vector moves the owners of the arrays and not the
// arrays.
char* NameBlocks::reserve(size_t length) {
    const size_t need = length + 1;
    if (blocks_.empty() || used_ + need > blocks_.back().size) {
        // A name longer than the usual block gets a block of its own size; the unused tail of the
        // previous block is given up.
        const size_t size = std::max(kBlockSize, need);
        blocks_.push_back(Block{std::make_unique<char[]>(size), size});
        used_ = 0;
    }
    char* room = blocks_.back().bytes.get() + used_;
    used_ += need;
    return room;
}

// Keeps the first block for reuse. Names handed out before this call get overwritten by later
// ones.
void NameBlocks::clear() {
    if (blocks_.size() > 1) blocks_.resize(1);
    used_ = 0;
}

// The stable sort leaves equal keys in load order and unique keeps the first of each run: P, Q, P'
// with P and P' equal becomes P, Q.
void MateInfoImpl::keep_first_of_each_key(std::vector<Entry>& entries) {
    auto by_key = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    std::stable_sort(entries.begin(), entries.end(), by_key);
    auto same_key = [](const Entry& a, const Entry& b) { return a.key == b.key; };
    entries.erase(std::unique(entries.begin(), entries.end(), same_key), entries.end());
}

// The result points into the vector, so it holds until the entries next change; null means no
// entry has the key.
const ScoreInfo* MateInfoImpl::find(const std::vector<Entry>& entries, const ScoreInfoKey& key) {
    auto found = std::lower_bound(entries.begin(), entries.end(), key,
                                  [](const Entry& e, const ScoreInfoKey& k) { return e.key < k; });
    if (found == entries.end() || !(found->key == key)) return nullptr;
    return &found->info;
}

// Needs reads sorted by start and entries sorted with position leading the key. For from 100, to
// 200, records A and B at 150 and a lone read A there with the same first-in-pair bit, B counts as
// foreign; a record at 160 where no read starts does not count.
uint64_t MateInfoImpl::count_foreign(const std::vector<Entry>& entries, uint32_t from, uint32_t to,
                                     const ReadList& reads) {
    uint64_t foreign = 0;
    auto at = std::lower_bound(entries.begin(), entries.end(), from,
                               [](const Entry& e, uint32_t p) { return e.key.position < p; });
    for (; at != entries.end() && at->key.position < to; ++at) {
        const uint32_t position = at->key.position;
        auto read = std::lower_bound(reads.begin(), reads.end(), position,
                                     [](const Read* r, uint32_t p) { return uint32_t(r->pos) < p; });
        if (read == reads.end() || uint32_t((*read)->pos) != position) continue;
        bool named = false;
        // Several reads can start at one place, so each is tried until one matches the full key.
        for (; !named && read != reads.end() && uint32_t((*read)->pos) == position; ++read)
            named = ScoreInfoKey(position, (*read)->name, first_in_pair_bit((*read)->flag)) == at->key;
        foreign += !named;
    }
    return foreign;
}

// Keeps the pointer to the file list, which must still exist when load runs. The contig count
// fixes the range of indexes a record may use.
MateInfoByMap::MateInfoByMap(const std::vector<std::string>* files, size_t contig_count)
    : files_(files), by_contig_(contig_count) {}

void MateInfoByMap::load() {
    static ProfileStat* const stat = get_profile_stat("loadScoreInfo");
    ScopedTimer timer(stat);
    // Files are read in list order before the sort, so a key present in two files keeps the record
    // of the one listed first.
    for (const std::string& path : *files_) load_file(path);
    for (std::vector<Entry>& entries : by_contig_) keep_first_of_each_key(entries);
}

// Record by record, the name straight into its block. Every length and
// contig index is checked before use: the file is input like any other.
void MateInfoByMap::load_file(const std::string& path) {
    FilePtr in(std::fopen(path.c_str(), "rb"));
    if (!in) throw_score_info_unopened(path);
    uint64_t offset = 0;
    char head[kScoreInfoTableHead];
    // A file may end before a head, but not within one or within the name that follows.
    while (read_exactly(in.get(), head, sizeof head, path, offset, true)) {
        const int32_t contig = load_le<int32_t>(head);
        const int32_t length = load_le<int32_t>(head + 24);
        if (contig < 0 || size_t(contig) >= by_contig_.size())
            throw_damaged(path, "contig index " + std::to_string(contig) + " outside the run's " +
                                    std::to_string(by_contig_.size()) + " contigs", offset);
        // Checked before the cast to size_t, where a negative length would turn into a huge one.
        if (length < 1 || length > kMaxScoreInfoName)
            throw_damaged(path, "name length " + std::to_string(length), offset);
        char* name = names_.reserve(size_t(length));
        read_exactly(in.get(), name, size_t(length), path, offset, false);
        // The file stores the name without a terminator; reserve left room for it.
        name[length] = '\0';
        Entry entry;
        entry.info.end = load_le<int32_t>(head + 8);
        entry.info.five_prime = load_le<int32_t>(head + 12);
        entry.info.flags = int32_t(load_le<uint32_t>(head + 16));
        entry.info.score = load_le<int32_t>(head + 20);
        entry.key = ScoreInfoKey(load_le<uint32_t>(head + 4), name, first_in_pair_bit(uint32_t(entry.info.flags)));
        by_contig_[size_t(contig)].push_back(entry);
        // A head followed by a 20-character name moves the offset by the head size plus 20.
        offset += sizeof head + size_t(length);
    }
}

const ScoreInfo* MateInfoByMap::lookup(const Read& read) const {
    if (read.mtid < 0 || size_t(read.mtid) >= by_contig_.size()) return nullptr;
    // The record is filed under the mate's own start and first-in-pair bit, hence mpos and the
    // flipped bit: a read with bit 1 looks for the record with bit 0.
    const ScoreInfoKey key(uint32_t(read.mpos), read.name, 1 - first_in_pair_bit(read.flag));
    return find(by_contig_[size_t(read.mtid)], key);
}

uint64_t MateInfoByMap::foreign_records(int32_t contig, uint32_t from, uint32_t to, const ReadList& reads) const {
    if (contig < 0 || size_t(contig) >= by_contig_.size()) return 0;
    return count_foreign(by_contig_[size_t(contig)], from, to, reads);
}

// Replaces the previous load. Entries and names go together, since the keys were built on names in
// the blocks that are now reused.
void MateInfoByVcf::load(const std::vector<const VCFRecord*>& records) {
    entries_.clear();
    names_.clear();
    for (const VCFRecord* record : records) add(*record);
    keep_first_of_each_key(entries_);
}

void MateInfoByVcf::add(const VCFRecord& record) {
    // The INFO column is the line's last: copied whole, whatever its length.
    const char* info = record.column(VCFRecord::INFO);
    const size_t length = std::strlen(info);
    // The split writes into its input, so it works on a copy, terminator included; info_ must stay
    // untouched until the name has been copied out of it.
    info_.assign(info, info + length + 1);
    fields_.clear();
    split_in_place(info_.data(), ";", fields_);
    // Six fields get their own message, so this test comes before the general one.
    if (fields_.size() == 6)
        throw std::runtime_error("Dedup: score_info format changed. Please rerun algo ZuvirAdadodevu.");
    if (fields_.size() != 5) throw std::runtime_error("Dedup: score info fie is in incorrect format or corrupted");
    Entry entry;
    // The order differs from the binary table: 1200;1301;350;99;readA gives 5' position 1200, end
    // 1301, score 350, flags 99 and the name readA.
    entry.info.five_prime = int32_t(std::strtol(fields_[0], nullptr, 10));
    entry.info.end = int32_t(std::strtol(fields_[1], nullptr, 10));
    entry.info.score = int32_t(std::strtol(fields_[2], nullptr, 10));
    entry.info.flags = int32_t(std::strtol(fields_[3], nullptr, 10));
    const size_t name_length = std::strlen(fields_[4]);
    char* name = names_.reserve(name_length);
    std::memcpy(name, fields_[4], name_length + 1);
    // The record's position is that of the read that will ask, while the flags are its mate's.
    // Flipping the bit here lets lookup use the read's own bit: flags with bit 1 are filed under
    // 0.
    entry.key = ScoreInfoKey(uint32_t(record.pos), name, 1 - first_in_pair_bit(uint32_t(entry.info.flags)));
    entries_.push_back(entry);
}

const ScoreInfo* MateInfoByVcf::lookup(const Read& read) const {
    return find(entries_, ScoreInfoKey(uint32_t(read.pos), read.name, first_in_pair_bit(read.flag)));
}

// The contig is ignored because these entries are not split by contig; positions are compared with
// every record of the last load.
uint64_t MateInfoByVcf::foreign_records(int32_t, uint32_t from, uint32_t to, const ReadList& reads) const {
    return count_foreign(entries_, from, to, reads);
}
