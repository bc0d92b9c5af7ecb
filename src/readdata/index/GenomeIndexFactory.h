#pragma once
#include <memory>
#include <string>

#include "readdata/index/GenomeIndex.h"

// The index object (not loaded) for reading dataPath: the kind of an index
// file that lies next to it, ".idx" before ".tbi"; without one, a Tabix for
// compressed data, told by the file's bytes whatever its name, else a
// LinearIndex.
std::unique_ptr<GenomeIndex> create_genome_index(const char* dataPath, const GenomeIndex::Options& options);

// As create_genome_index, for an input that cannot be read without its
// index: when neither dataPath.idx nor dataPath.tbi exists, throws
// std::runtime_error with the one line that names both paths and the
// command that makes the index (tabix for compressed data; for plain text
// its .idx, or bgzip and then tabix). A remedy given replaces that command,
// for a file whose index only its writer makes.
std::unique_ptr<GenomeIndex> create_input_genome_index(const char* dataPath, const GenomeIndex::Options& options,
                                                       const char* remedy = nullptr);

// The remedy for a VCF input compressed with plain gzip, not as BGZF
// blocks, which nothing can read by region: recompressed with bgzip, then
// indexed by tabix.
std::string gzip_vcf_remedy(const std::string& path);

// The index a writer builds for the output dataPath, chosen by its name
// only: a Tabix for ".gz" (BGZF) data, else a LinearIndex. Index files left
// next to an output from before say nothing of the data about to be
// written; saving removes the one of the other kind.
std::unique_ptr<GenomeIndex> create_output_genome_index(const char* dataPath, const GenomeIndex::Options& options);
