/*
 * Picks which kind of GenomeIndex, LinearIndex or Tabix, goes with a data file, and words the
 * advice given when an input has none. For reading, index files next to the data decide first and
 * the data's own bytes second. create_input_genome_index insists on an index file and hands over
 * to create_genome_index once it has seen one; otherwise it throws with a remedy that fits the
 * compression found. For writing, the name alone decides, as the data may not exist yet. The
 * objects returned have loaded nothing.
 */
#include "readdata/index/GenomeIndexFactory.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "readdata/index/IndexFiles.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/Tabix.h"
#include "readdata/io/IOHandleFactory.h"

namespace {
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Looks at the last path component only, so "runs.gz/sample" does not count as .gz while
// "runs/sample.vcf.gz" does. The match is case-sensitive.
bool has_gz_extension(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const char* dot = strrchr(name, '.');
    return dot && strcmp(dot + 1, "gz") == 0;
}

// The name of a bgzipped copy of path: .bgz for .gz, so that a file named
// .gz keeps its name.
std::string bgzipped_name(const std::string& path) {
    // The 3 is the length of ".gz": "a.vcf.gz" gives "a.vcf.bgz", and "a.vcf" gives "a.vcf.gz".
    // Either way the target differs from path, so the suggested command does not overwrite its own
    // input.
    return has_gz_extension(path.c_str()) ? path.substr(0, path.size() - 3) + ".bgz" : path + ".gz";
}

// What makes the index of a data file that has none. tabix indexes only
// BGZF data; a plain file has its .idx from our own writers, or is
// compressed first.
std::string index_remedy(const std::string& path, FileCompression compression) {
    // With a .csi present the message has already named an index, so the remedy must say which
    // kind is wanted instead.
    if (compression == FileCompression::BGZF)
        return std::string(has_csi_index(path) ? "make a .tbi" : "make it") + " with: tabix -p vcf " + path;
    if (compression == FileCompression::GZIP) return gzip_vcf_remedy(path);
    const std::string target = bgzipped_name(path);
    return std::string(has_gz_extension(path.c_str()) ? path + " is plain text, not compressed, whatever its name: it"
                                                      : "a plain VCF") +
           " needs its .idx, or compress it and index that instead: bgzip -c " + path + " > " + target +
           " && tabix -p vcf " + target;
}
}  // namespace

std::string gzip_vcf_remedy(const std::string& path) {
    const std::string target = bgzipped_name(path);
    return "it is compressed with gzip, not bgzip, and no index can be made for it: recompress it and index that "
           "instead: gzip -dc " + path + " | bgzip > " + target + " && tabix -p vcf " + target;
}

std::unique_ptr<GenomeIndex> create_genome_index(const char* dataPath, const GenomeIndex::Options& options) {
    if (exists(std::string(dataPath) + ".idx")) return std::make_unique<LinearIndex>(options);
    if (exists(std::string(dataPath) + ".tbi")) return std::make_unique<Tabix>(options);
    if (file_compression(dataPath) != FileCompression::PLAIN) return std::make_unique<Tabix>(options);
    return std::make_unique<LinearIndex>(options);
}

std::unique_ptr<GenomeIndex> create_input_genome_index(const char* dataPath, const GenomeIndex::Options& options,
                                                       const char* remedy) {
    const std::string path = dataPath, idx = path + ".idx", tbi = path + ".tbi";
    if (exists(idx) || exists(tbi)) return create_genome_index(dataPath, options);
    const FileCompression compression = file_compression(dataPath);
    const bool compressed = compression != FileCompression::PLAIN;
    // The index kind that suits the data is named first: .tbi for compressed data, .idx for plain
    // text.
    throw std::runtime_error(missing_index_message(path, compressed ? std::vector<std::string>{tbi, idx}
                                                                    : std::vector<std::string>{idx, tbi},
                                                   remedy ? remedy : index_remedy(path, compression)));
}

std::unique_ptr<GenomeIndex> create_output_genome_index(const char* dataPath, const GenomeIndex::Options& options) {
    if (has_gz_extension(dataPath)) return std::make_unique<Tabix>(options);
    return std::make_unique<LinearIndex>(options);
}
