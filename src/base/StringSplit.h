#pragma once
#include <map>
#include <string>
#include <vector>

// Splitting at a separator string, matched whole and searched left to right.
// A first piece and inner pieces count even when empty; the piece after the
// last separator counts only when it is not empty ("a,,b," gives a, "", b;
// "" gives nothing). Output containers are appended to, never cleared. The
// separator must not be empty.

// head = the text before the first separator, tail = the text after it;
// without one, head = text and tail = "".
void split_once(const char* text, const char* sep, std::string& head, std::string& tail);
// Writes a zero over the first separator's first byte: head = text, tail =
// the byte after the separator. Returns the separator's length, or 0 (tail =
// null) when there is none.
int split_once_in_place(char* text, const char* sep, char** head, char** tail);
// Writes a zero over every separator and appends pointers into text.
void split_in_place(char* text, const char* sep, std::vector<char*>& out);
void split_string(const char* text, const char* sep, std::vector<std::string>& out);
// Items cut at item_sep, each cut once at kv_sep: out[key] = value. A later
// item overwrites an earlier key; an item without kv_sep has an empty value.
void split_key_values(const char* text, const char* item_sep, const char* kv_sep,
                      std::map<std::string, std::string>& out);
