#pragma once
#include <string>

// Appends the printf-formatted text to out, however long it is.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
