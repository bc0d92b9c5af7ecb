#pragma once
#include <string>
#include <string_view>

// Appends the printf-formatted text to out, however long it is.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// text with its control characters as C escapes (\t, \n, \r, \xHH), so that
// a message quoting a value from a file or the command line keeps to one
// line and its own columns.
std::string escaped_text(std::string_view text);
