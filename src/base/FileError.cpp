/*
 * Keeps the formatting and stdio out of the header's throwing template.
 */
#include "base/FileError.h"

#include <cstdio>

namespace file_error_detail {
void print(const char* failure, const char* path, const char* reason) {
    fprintf(stderr, "%s %s: %s\n", failure, path, reason);
}
}  // namespace file_error_detail
