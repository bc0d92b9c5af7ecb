/*
 * Cuts the leading columns out of a VCF text line and turns POS and INFO into 0-based bounds. A
 * caller reads with read_whole_line, trims with line_text, then calls split before start or end.
 * The fields are views into the caller's string, so reading the next line into that string leaves
 * them dangling.
 */
#include "readdata/vcf/VcfDataLine.h"

#include <charconv>

#include "readdata/io/IOHandle.h"

void VcfDataLine::split(std::string_view line) {
    count = 0;
    size_t at = 0;
    // Stops after the eighth column even when more TABs follow; a line without any TAB yields one
    // field.
    while (count < 8) {
        const size_t tab = line.find('\t', at);
        if (tab == std::string_view::npos) {
            fields[count++] = line.substr(at);
            return;
        }
        fields[count++] = line.substr(at, tab - at);
        at = tab + 1;
    }
}

bool VcfDataLine::start(uint32_t& out) const {
    if (count < 2) return false;
    uint32_t pos = 0;
    const std::string_view text = fields[1];
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pos);
    // The whole column must be digits, so "12a" is refused, and so is 0, which would wrap when 1
    // is subtracted.
    if (error != std::errc() || end != text.data() + text.size() || pos == 0) return false;
    out = pos - 1;
    return true;
}

uint32_t VcfDataLine::end(uint32_t start, bool& found) const {
    found = false;
    if (count == 8) {
        const std::string_view info = fields[7];
        // Steps from item to item: in "DP=3;END=50" the ';' at 4 moves item to 5, where "END="
        // matches and 50 is returned.
        for (size_t item = 0; item < info.size();) {
            if (info.compare(item, 4, "END=") == 0) {
                uint32_t value = 0;
                const char* digits = info.data() + item + 4;
                std::from_chars(digits, info.data() + info.size(), value);
                found = true;
                return value;
            }
            const size_t next = info.find(';', item);
            item = next == std::string_view::npos ? info.size() : next + 1;
        }
    }
    return start + uint32_t(count > 3 ? fields[3].size() : 0);
}

ssize_t read_whole_line(IOHandle* in, std::string& line) {
    line.clear();
    char piece[1024];
    ssize_t total = 0;
    for (;;) {
        const ssize_t n = in->read_until(piece, sizeof piece, '\n');
        if (n < 0) return -1;
        if (n == 0) break;
        total += n;
        line.append(piece, size_t(n));
        // A piece without a line feed is part of a longer line or the input's unterminated last
        // line, so reading goes on.
        if (piece[n - 1] == '\n') break;
    }
    return total;
}

std::string_view line_text(const std::string& line) {
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    return std::string_view(line.data(), n);
}
