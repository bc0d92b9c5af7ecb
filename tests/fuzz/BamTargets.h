#pragma once
// The targets of the BAM road: the BGZF stream, the BAM header and records
// with what the program makes of each record, and the .bai index.
#include "fuzz/FuzzTarget.h"

// Reads the stream whole in several ways (plain reads, reads up to a
// delimiter, blocks inflated ahead on a pool, seeks back to offsets it
// told) and requires them to agree, then seeks to offsets made from the
// input's bytes.
void run_bgzf_target(ByteView input, FuzzContext& context);
// Reads the header and every record, merges the header as a run does,
// decodes each record as the read cache and the diagnostics do; walks the
// contigs through the fixture's intact index, and builds an index of the
// damaged file and walks it too.
void run_bam_target(ByteView input, FuzzContext& context);
// Loads the damaged index next to its intact data file, queries it and
// walks every contig, and the records without coordinate, through it.
void run_bai_target(ByteView input, FuzzContext& context);

// The header's lengths and counts, and each record's core fields, CIGAR
// words and tag types, in the data of one block (which starts at a record:
// writers never let a record straddle blocks).
std::vector<Field> bam_fields(ByteView data);
// Every count, bin number, chunk offset and linear-index entry of a .bai.
std::vector<Field> bai_fields(ByteView data);
