#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One line of a ".fai" file.
struct FastaIndexEntry {
    uint32_t number = 0;  // position of the line in the file, from 0
    uint32_t length = 0;  // bases
    uint32_t lineBases = 0;
    uint32_t lineBytes = 0;  // including the line end
    uint64_t offset = 0;     // of the first base in the FASTA file
};

// A loaded ".fai": contig names in file order and the entries by name.
// Read-only once loaded, so every copy of a reference may share it.
struct FastaIndex {
    std::vector<std::string> names;
    // Transparent comparison: a lookup by C string allocates nothing.
    std::map<std::string, FastaIndexEntry, std::less<>> entries;
};

// Reads a ".fai" file into index: 0 on success, -1 after one line on
// standard error. Rows whose numbers are not plain decimals, or whose line
// layout cannot describe a sequence (no bases per line, fewer bytes than
// bases per line), are malformed.
int load_fasta_index(FastaIndex& index, const char* path);
