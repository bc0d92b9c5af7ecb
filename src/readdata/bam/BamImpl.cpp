#include "readdata/bam/BamImpl.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

// ---------------------------------------------------------------- cursor

BamImpl::FetchState::~FetchState() = default;

void BamImpl::FetchState::start(int, uint32_t, uint32_t, uint32_t) {}

bool BamImpl::FetchState::next() { return false; }

bool BamImpl::FetchState::read_raw() { return handle->read(next_record()) > 0; }

void BamImpl::FetchState::clear() {
    forget_notes();
    spare = std::move(record);
}

// ---------------------------------------------------------------- handle

BamHeader* BamImpl::get_header() {
    if (!header) read_header();
    return header.get();
}

BamImpl::RecordCheck BamImpl::check_record(const BamRecord* record) const {
    return check_record_ids(record) ? check_record_body(record) : RecordCheck::CORRUPT;
}

BamImpl::RecordCheck BamImpl::check_record_body(const BamRecord* record, int64_t* end) {
    if (record->qname_len == 0 || record->qname_len > record->data_len) return RecordCheck::CORRUPT;
    // The name ends at its first NUL, the last of its bytes. Names run to
    // tens of bytes, where the library's vector search beats bam_find_nul.
    const size_t name_chars = size_t(record->qname_len) - 1;
    if (record->data[name_chars] != 0 || std::memchr(record->data, 0, name_chars)) return RecordCheck::CORRUPT;
    if (record->n_cigar == 0) {
        if (end) *end = int64_t(record->pos) + 1;
        return RecordCheck::VALID;
    }
    // Zero-length operations stay valid: they cover nothing, and the block
    // walks step over them.
    const CigarLengths lengths = bam_cigar_lengths(record, bam_record_cigar(record));
    const bool query_fits = record->seq_len == 0 || lengths.query == record->seq_len;
    const bool span_fits = int64_t(record->pos) + lengths.ref <= (int64_t(1) << 31);
    if (!lengths.known_ops || !query_fits || !span_fits) return RecordCheck::INVALID_CIGAR;
    // Only the codes 0 to 8 here: the end is the sum bam_record_end makes.
    if (end) *end = int64_t(record->pos) + lengths.ref;
    return RecordCheck::VALID;
}

// ---------------------------------------------------------------- registry

std::map<std::string, FetchStateFactory>& fetch_state_registry() {
    static std::map<std::string, FetchStateFactory> registry;
    return registry;
}

void register_fetch_state(const std::string& format, FetchStateFactory factory) {
    fetch_state_registry()[format] = factory;
}

std::unique_ptr<BamImpl::FetchState> create_fetch_state(BamImpl* handle) {
    const auto& registry = fetch_state_registry();
    auto found = registry.find(handle->format);
    return found == registry.end() ? nullptr : found->second(handle);
}
