/*
 * Supplies the cursor's default behaviour, the header load on demand, and the table from format
 * name to cursor factory. create_fetch_state looks up the handle's format there, so a format must
 * be registered before its cursors are requested.
 */
#include "readdata/bam/BamImpl.h"

#include <cstdio>
#include <stdexcept>

// ---------------------------------------------------------------- cursor

BamImpl::FetchState::~FetchState() = default;

void BamImpl::FetchState::start(int, uint32_t, uint32_t, uint32_t) {}

bool BamImpl::FetchState::next() { return false; }

bool BamImpl::FetchState::read_raw() { return handle->read(next_record()) > 0; }

// The storage moves to spare, where next_record picks it up again, so record becomes null without
// its buffer being freed.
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

// ---------------------------------------------------------------- registry

std::map<std::string, FetchStateFactory>& fetch_state_registry() {
    // Built at the first call, so it exists however early in start-up a format registers.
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
