/*
 * Format-independent part of reading alignments: a cursor that steps through records, a handle
 * that reads its header on demand, and a registry that maps a format name to the factory for its
 * cursor. A path first goes through make_alignment_handle; the handle's format string then selects
 * the cursor in create_fetch_state, so a format must be registered before that call.
 */
#include "readdata/BamImpl.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "readdata/BAMHandle.h"
#include "readdata/BGZFHandle.h"

// ---------------------------------------------------------------- cursor

BamImpl::FetchState::~FetchState() { delete record; }

void BamImpl::FetchState::start(int, uint32_t, uint32_t, uint32_t) {}

bool BamImpl::FetchState::next() { return false; }

bool BamImpl::FetchState::read_raw() { return handle->read(&record) > 0; }

// Afterwards a null record means the cursor is exhausted; end of data and a failed read look the
// same here.
void BamImpl::FetchState::advance() {
    if (!handle) return;
    // Records without coordinate come in file order without any region test.
    const bool more = tid < 0 ? read_raw() : next();
    if (!more) clear();
}

// Resetting the pointer keeps the destructor from deleting the record twice.
void BamImpl::FetchState::clear() {
    delete record;
    record = nullptr;
}

// ---------------------------------------------------------------- handle

BamHeader* BamImpl::get_header() {
    if (!header) read_header();
    return header;
}

bool BamImpl::check_record(const BamRecord* record) const {
    if (record->tid < -1 || record->mtid < -1) return false;
    // Without a loaded header, only the lower bound of -1 is checked.
    if (header && (record->tid >= header->n_targets || record->mtid >= header->n_targets)) return false;
    if (record->qname_len == 0 || record->qname_len > record->data_len) return false;
    // The first NUL must be the name's last byte: with qname_len 5, "read" passes with its NUL at
    // index 4, while an earlier NUL or none fails.
    const void* nul = memchr(record->data, 0, record->qname_len);
    return nul == record->data + record->qname_len - 1;
}

// ---------------------------------------------------------------- registry

std::map<std::string, FetchStateFactory>& fetch_state_registry() {
    static std::map<std::string, FetchStateFactory> registry;
    return registry;
}

void register_fetch_state(const std::string& format, FetchStateFactory factory) {
    // Registering a format again replaces its factory.
    fetch_state_registry()[format] = factory;
}

BamImpl::FetchState* create_fetch_state(BamImpl* handle) {
    const auto& registry = fetch_state_registry();
    auto found = registry.find(handle->format);
    // An unregistered format gives null, which the caller must handle.
    return found == registry.end() ? nullptr : found->second(handle);
}

// ---------------------------------------------------------------- kinds

bool is_bam_file(const char* path) {
    if (!is_bgzf_file(path)) return false;
    BGZFHandle stream;
    if (stream.open_stream(path, "r") < 0) return false;
    char magic[4];
    const bool result = stream.read(magic, 4) == 4 && memcmp(magic, "BAM\1", 4) == 0;
    stream.close();
    return result;
}

bool is_cram_file(const char* path) {
    FILE* file = fopen(path, "r");
    if (!file) return false;
    char start[26];
    // A file shorter than 26 bytes is not taken for CRAM, even if it starts with the magic.
    const bool result = fread(start, 1, sizeof start, file) == sizeof start && memcmp(start, "CRAM", 4) == 0;
    fclose(file);
    return result;
}

std::unique_ptr<BamImpl> make_alignment_handle(const char* path) {
    if (is_cram_file(path)) {
        // The CRAM handle joins here (and its cursor factory the registry)
        // once this program can decode CRAM.
        fprintf(stderr, "CRAM input %s cannot be read by this build\n", path);
        throw std::runtime_error("file format error");
    }
    return std::make_unique<BAMHandle>(path);
}
