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

bool has_gz_extension(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const char* dot = strrchr(name, '.');
    return dot && strcmp(dot + 1, "gz") == 0;
}

// What makes the index of a data file that has none. tabix indexes only
// compressed data; a plain file has its .idx from our own writers, or is
// compressed first. A plain file named .gz keeps its name for the
// compressed copy's, with .bgz for .gz.
std::string index_remedy(const std::string& path, bool compressed) {
    if (compressed) return std::string(has_csi_index(path) ? "make a .tbi" : "make it") + " with: tabix -p vcf " + path;
    const bool gzName = has_gz_extension(path.c_str());
    const std::string target = gzName ? path.substr(0, path.size() - 3) + ".bgz" : path + ".gz";
    return std::string(gzName ? path + " is plain text, not compressed, whatever its name: it" : "a plain VCF") +
           " needs its .idx, or compress it and index that instead: bgzip -c " + path + " > " + target +
           " && tabix -p vcf " + target;
}
}  // namespace

std::unique_ptr<GenomeIndex> create_genome_index(const char* dataPath, const GenomeIndex::Options& options) {
    if (exists(std::string(dataPath) + ".idx")) return std::make_unique<LinearIndex>(options);
    if (exists(std::string(dataPath) + ".tbi")) return std::make_unique<Tabix>(options);
    if (file_compression(dataPath) != FileCompression::PLAIN) return std::make_unique<Tabix>(options);
    return std::make_unique<LinearIndex>(options);
}

std::unique_ptr<GenomeIndex> create_input_genome_index(const char* dataPath, const GenomeIndex::Options& options) {
    const std::string path = dataPath, idx = path + ".idx", tbi = path + ".tbi";
    if (exists(idx) || exists(tbi)) return create_genome_index(dataPath, options);
    const bool compressed = file_compression(dataPath) != FileCompression::PLAIN;
    throw std::runtime_error(missing_index_message(path, compressed ? std::vector<std::string>{tbi, idx}
                                                                    : std::vector<std::string>{idx, tbi},
                                                   index_remedy(path, compressed)));
}

std::unique_ptr<GenomeIndex> create_output_genome_index(const char* dataPath, const GenomeIndex::Options& options) {
    if (has_gz_extension(dataPath)) return std::make_unique<Tabix>(options);
    return std::make_unique<LinearIndex>(options);
}
