#include "readdata/bam/BamImpl.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

// ---------------------------------------------------------------- cursor

BamImpl::FetchState::~FetchState() = default;

void BamImpl::FetchState::start(int, uint32_t, uint32_t, uint32_t) {}

bool BamImpl::FetchState::next() { return false; }

bool BamImpl::FetchState::read_raw() { return handle->read(next_record()) > 0; }

void BamImpl::FetchState::advance() {
    if (!handle) return;
    // Records without coordinate come in file order without any region test.
    const bool more = tid < 0 ? read_raw() : next();
    if (!more) clear();
}

void BamImpl::FetchState::clear() { spare = std::move(record); }

// ---------------------------------------------------------------- handle

BamHeader* BamImpl::get_header() {
    if (!header) read_header();
    return header.get();
}

bool BamImpl::check_record(const BamRecord* record) const {
    if (record->tid < -1 || record->mtid < -1) return false;
    if (header && (record->tid >= header->n_targets || record->mtid >= header->n_targets)) return false;
    if (record->qname_len == 0 || record->qname_len > record->data_len) return false;
    const void* nul = memchr(record->data, 0, record->qname_len);
    return nul == record->data + record->qname_len - 1;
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
