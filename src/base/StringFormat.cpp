#include "base/StringFormat.h"

#include <cstdarg>
#include <cstdio>

void appendf(std::string& out, const char* format, ...) {
    char local[256];
    va_list args;
    va_start(args, format);
    va_list again;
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
        out.resize(at + size_t(length) + 1);
        std::vsnprintf(out.data() + at, size_t(length) + 1, format, again);
        out.resize(at + size_t(length));
    }
    va_end(again);
}
