/*
 * Holds one process-wide opener of data files; a later registration replaces the earlier one, and
 * opening throws while there is none.
 */
#include "readdata/index/IndexSource.h"

#include <stdexcept>

namespace {
IndexSourceOpener& registered_opener() {
    static IndexSourceOpener opener = nullptr;
    return opener;
}
}  // namespace

void register_index_source(IndexSourceOpener opener) { registered_opener() = opener; }

std::unique_ptr<IndexSource> open_index_source(const char* path) {
    IndexSourceOpener opener = registered_opener();
    if (!opener) throw std::logic_error("no reader of indexed data files is registered");
    return opener(path);
}
