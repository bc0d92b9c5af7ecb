#pragma once
// The targets of the CRAM and region-index readers: a CRAM file read whole
// through its containers, a .crai, and a .tbi or .idx loaded beside their
// intact data; and two whose damage keeps its shape: .crai lines, and
// container headers with their CRC32 made right again. These two hold the
// program to every read of the intact file or a refusal.
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"

// Opens the damaged file as a run does (with the fixture's reference) and
// reads every record; then seeks through the fixture's intact index.
void run_cram_target(ByteView input, FuzzContext& context);
// Loads the damaged .crai beside its intact CRAM file and seeks each contig.
void run_crai_target(ByteView input, FuzzContext& context);
// Loads the damaged .tbi or .idx (by the fixture's suffix) beside its intact
// data file and queries each contig.
void run_region_index_target(ByteView input, FuzzContext& context);

// Loads the .crai beside its intact CRAM file and reads every contig in
// windows that each seek through it, and the unplaced reads: an index that
// is accepted must give back exactly the reads of the file.
void run_crai_lines_target(ByteView input, FuzzContext& context);
// Reads the CRAM file whole, then in windows that each seek through the
// fixture's intact index: whatever is accepted must be exactly the reads of
// the intact file.
void run_cram_containers_target(ByteView input, FuzzContext& context);

// One to three steps on the lines of a gzipped .crai (a line removed,
// repeated, moved or cut, a field changed, the order reversed, a line of
// junk), gzipped again.
Bytes damage_crai_lines(ByteView input, Rng& rng, std::vector<std::string>* log);
// One or two fields of the container headers of a CRAM file changed, each
// header written anew and, in version 3, its CRC32 remade.
Bytes damage_cram_containers(ByteView input, Rng& rng, std::vector<std::string>* log);

// ---------------------------------------------------------------- tools
// Also for the tests that run damaged CRAM files through the program.

enum class ContainerField {
    LENGTH, REF_ID, REF_START, REF_SPAN, RECORDS, RECORD_COUNTER, BASES, BLOCKS, LANDMARK_COUNT, LANDMARK,
};
constexpr int CONTAINER_FIELD_COUNT = 10;
const char* container_field_name(ContainerField field);

// A container header as the file holds it.
struct CramContainerHeader {
    size_t offset = 0;       // where the container starts
    size_t header_size = 0;  // bytes of its header, CRC32 included
    int64_t values[CONTAINER_FIELD_COUNT - 2] = {};  // the fields before the landmarks, in file order
    std::vector<int64_t> landmarks;
};

// The container headers of a CRAM file of version 2 or 3, the header
// container first; throws std::runtime_error when the bytes cannot be
// walked as one.
std::vector<CramContainerHeader> cram_container_headers(ByteView file);
// file with one field of its container number container set to value (the
// landmark number landmark for LANDMARK; a landmark list grows or shrinks
// with its count), that header written anew, its width as the value needs,
// and in version 3 its CRC32 remade.
Bytes set_container_field(ByteView file, size_t container, ContainerField field, int64_t value, size_t landmark = 0);

// A gzip stream of text, and back; gunzip_text throws std::runtime_error
// on bytes that are not one.
Bytes gzip_text(const std::string& text);
std::string gunzip_text(ByteView bytes);
