/*
 * Cuts C strings at a separator found with strstr, either into copies or in place by writing zeros
 * into the caller's buffer. for_each_piece holds the cutting rule for split_string and
 * split_key_values, and split_in_place follows the same rule on writable text.
 */
#include "base/StringSplit.h"

#include <cstring>

namespace {
// Calls piece(first, length) for every piece that counts.
template <class Piece>
void for_each_piece(const char* text, const char* sep, Piece piece) {
    // With an empty separator strstr would match at start each time and the loop would never
    // advance.
    const size_t sep_length = strlen(sep);
    const char* start = text;
    for (const char* found; (found = strstr(start, sep)) != nullptr; start = found + sep_length)
        piece(start, size_t(found - start));
    if (*start) piece(start, strlen(start));
}
}  // namespace

void split_once(const char* text, const char* sep, std::string& head, std::string& tail) {
    const char* found = strstr(text, sep);
    if (!found) {
        head = text;
        tail.clear();
        return;
    }
    head.assign(text, found);
    tail = found + strlen(sep);
}

int split_once_in_place(char* text, const char* sep, char** head, char** tail) {
    *head = text;
    char* found = strstr(text, sep);
    if (!found) {
        *tail = nullptr;
        return 0;
    }
    // Cutting "a::b" at "::" gives head "a", tail "b" and returns 2.
    const int sep_length = int(strlen(sep));
    *found = '\0';
    *tail = found + sep_length;
    return sep_length;
}

void split_in_place(char* text, const char* sep, std::vector<char*>& out) {
    const size_t sep_length = strlen(sep);
    char* start = text;
    for (char* found; (found = strstr(start, sep)) != nullptr; start = found + sep_length) {
        *found = '\0';
        // The pointer refers to the caller's buffer, which must outlive out's use of it.
        out.push_back(start);
    }
    if (*start) out.push_back(start);
}

void split_string(const char* text, const char* sep, std::vector<std::string>& out) {
    for_each_piece(text, sep, [&](const char* first, size_t length) {
        out.emplace_back(first, length);
    });
}

void split_key_values(const char* text, const char* item_sep, const char* kv_sep,
                      std::map<std::string, std::string>& out) {
    std::string item, key, value;
    for_each_piece(text, item_sep, [&](const char* first, size_t length) {
        // The piece is not zero-terminated within text, so it is copied before split_once searches
        // it; otherwise the search could run on into later items. "a=1;b" cut at ";" and "="
        // stores "1" under a and "" under b.
        item.assign(first, length);
        split_once(item.c_str(), kv_sep, key, value);
        out[key] = value;
    });
}
