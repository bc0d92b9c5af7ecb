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

// Most reads per slice: the codec sizes a container's arrays of reads by
// reads per slice x slices per container before it sees a read. Ten
// million already costs a run about a gigabyte and four times the time;
// from about seventeen million (at our ten slices per container) the codec
// cannot encode at all, and a count of 0 or below corrupts its memory.
inline constexpr int64_t CRAM_MOST_READS_PER_SLICE = 10000000;

// Adds the items of text to out (a later key overwrites an earlier one); a
// key given without a value, or with an empty one, gets "1", except
// "version", which needs one. False, after naming the key on standard
// error, at the first key (in sorted order) that neither kind of handle
// knows, or whose value is outside what the key takes: the whole text a
// base-10 number in the key's range (see cram_option_problem); or when
// embed_ref and no_ref are both on, which the codec cannot do together.
bool parse_cram_options(const std::string& text, std::map<std::string, std::string>& out);

// Lists every key once, sorted, on standard error.
void print_cram_options();

// What is wrong with value for key: empty when the key takes it. Switches
// take 0 or 1, counts and levels a whole number of their range; "prefix"
// and "version" take any text (a version the writers do not write is
// refused when the writer applies it).
std::string cram_option_problem(const std::string& key, const std::string& value);
// The number of a value that cram_option_problem found right.
int64_t cram_option_number(const std::string& value);
// True when every value of options is right for its key and they go
// together; else false after naming the first wrong one on standard error.
bool check_cram_option_values(const std::map<std::string, std::string>& options);

// Whether the writers write CRAM files of version (as "major.minor"); the
// codec takes "1.0" but writes no records in such a file.
bool cram_version_written(const std::string& version);
// The versions written, for messages: "2.0, 2.1 or 3.0".
const char* cram_written_versions();
