#pragma once
#include <stdexcept>

namespace file_error_detail {
// Writes "<failure> <path>: <reason>\n" to standard error.
void print(const char* failure, const char* path, const char* reason);
}  // namespace file_error_detail

// A file that cannot be opened, read or written is reported one way: a line
// on standard error that names the action, the file and the system's reason
// ("Failed to open x.bam: No such file or directory"), then an exception of
// type Error whose short text names the kind of failure ("file open error").
// The line carries the detail for the user; the exception ends the work.
template <class Error = std::runtime_error>
[[noreturn]] void throw_file_error(const char* failure, const char* path, const char* reason, const char* error) {
    file_error_detail::print(failure, path, reason);
    throw Error(error);
}
