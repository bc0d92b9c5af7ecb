#pragma once
#include <array>
#include <map>
#include <string>

// The options a CRAM input or output accepts as "key=value,key=value".

// Keys of a writing handle, in the order in which it applies them.
inline constexpr std::array<const char*, 13> CRAM_WRITE_OPTION_KEYS = {
    "verbose",    "prefix",    "reads_per_slice", "slices_per_container", "bases_per_container",
    "embed_ref",  "no_ref",    "use_bzip2",       "use_rans",             "use_lzma",
    "version",    "multi_ref_per_slice", "compression_level",
};
// Keys of a reading handle, in the order in which it applies them.
inline constexpr std::array<const char*, 5> CRAM_READ_OPTION_KEYS = {
    "verbose", "decode_md", "ignore_md5", "slice_bam_cache_max", "ignore_crc32",
};

// Adds the items of text to out (a later key overwrites an earlier one); a
// key given without a value, or with an empty one, gets "1". False, after
// naming the key on standard error, at the first key (in sorted order) that
// neither kind of handle knows.
bool parse_cram_options(const std::string& text, std::map<std::string, std::string>& out);

// Lists every key once, sorted, on standard error.
void print_cram_options();
