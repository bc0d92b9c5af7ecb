/*
 * Appends printf-style text to a string and rewrites control characters as visible escapes;
 * escaped_text uses appendf for those without a short form.
 */
#include "base/StringFormat.h"

#include <cstdarg>
#include <cstdio>

void appendf(std::string& out, const char* format, ...) {
    char local[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (size_t(length) < sizeof local) {
        out.append(local, size_t(length));
    } else {
        const size_t at = out.size();
        // One byte more for the terminator, dropped again below: 300 characters grow out by 301,
        // then leave 300.
        out.resize(at + size_t(length) + 1);
        std::vsnprintf(out.data() + at, size_t(length) + 1, format, again);
        out.resize(at + size_t(length));
    }
    va_end(again);
}

std::string escaped_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (byte < 0x20 || byte == 0x7f)
            appendf(out, "\\x%02x", byte);
        else
            out += c;
    }
    return out;
}
