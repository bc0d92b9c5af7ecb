#include "readdata/genome/Interval.h"

#include <cstdio>
#include <cstring>

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// An unsigned decimal after optional blanks, as scanf's %u would take it,
// except that the digits must be there and the value must fit a Locus: a
// position that silently wrapped around would name the wrong place.
// Returns false when there is no digit or the value is too large.
bool scan_position(const char*& p, uint64_t& value, bool& too_large) {
    while (is_blank(*p)) ++p;
    if (*p < '0' || *p > '9') return false;
    value = 0;
    too_large = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + uint64_t(*p - '0');
        if (value > LOCUS_MAX) {
            too_large = true;
            value = uint64_t(LOCUS_MAX) + 1;  // keeps the arithmetic in range
        }
    }
    return true;
}
}  // namespace

bool parse_region(char* text, Interval& out) {
    char* colon = strchr(text, ':');
    if (!colon) {
        out = {text, 0, LOCUS_MAX};
        return true;
    }
    if (size_t(colon - text) == strlen(NO_COOR_CONTIG) &&
        strncmp(text, NO_COOR_CONTIG, size_t(colon - text)) == 0) {
        *colon = '\0';
        out = {text, 0, 0};
        return true;
    }

    // The shapes "P", "P-Q", "P+Q", "P-", "P+" and nothing at all.
    const char* p = colon + 1;
    const char* rest = p;
    while (is_blank(*rest)) ++rest;
    uint64_t begin1 = 1;  // 1-based first base
    uint64_t end = LOCUS_MAX;
    if (*rest != '\0') {
        bool too_large = false;
        if (!scan_position(p, begin1, too_large) || too_large) return false;
        if (*p == '\0') {
            end = begin1;  // the single base P
        } else {
            const char sign = *p++;
            if (sign != '-' && sign != '+') return false;
            uint64_t second = 0;
            bool second_too_large = false;
            if (scan_position(p, second, second_too_large)) {
                if (second_too_large) return false;
                // Trailing text after the second number is ignored.
                end = sign == '-' ? second : second + begin1 - 1;
                if (end > LOCUS_MAX) return false;
            }
        }
    }
    if (begin1 == 0) return false;  // positions are 1-based
    const uint64_t begin = begin1 - 1;
    if (end < begin) return false;
    *colon = '\0';
    out = {text, Locus(begin), Locus(end)};
    return true;
}

std::string format_region(const Interval& interval) {
    std::string text = interval.contig ? interval.contig : "";
    text += ':';
    text += std::to_string(uint64_t(interval.begin) + 1);
    text += '-';
    text += std::to_string(interval.end);
    return text;
}

bool parse_region_list(const char* text, const std::function<void(const Interval&)>& add) {
    // A private copy: parsing cuts the items in place.
    std::string copy = text;
    char* item = copy.data();
    for (;;) {
        char* comma = strchr(item, ',');
        if (comma) *comma = '\0';
        Interval region;
        if (!parse_region(item, region)) {
            fprintf(stderr, "Failed to parse interval string %s\n", item);
            return false;
        }
        if (region.contig[0] != '\0') add(region);
        if (!comma) break;
        item = comma + 1;
    }
    return true;
}
