#include "readdata/index/GenomeIndexFactory.h"

#include <unistd.h>

#include <cstring>
#include <string>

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
}  // namespace

std::unique_ptr<GenomeIndex> create_genome_index(const char* dataPath, const GenomeIndex::Options& options) {
    if (exists(std::string(dataPath) + ".idx")) return std::make_unique<LinearIndex>(options);
    if (exists(std::string(dataPath) + ".tbi")) return std::make_unique<Tabix>(options);
    if (file_compression(dataPath) != FileCompression::PLAIN) return std::make_unique<Tabix>(options);
    return std::make_unique<LinearIndex>(options);
}

std::unique_ptr<GenomeIndex> create_output_genome_index(const char* dataPath, const GenomeIndex::Options& options) {
    if (has_gz_extension(dataPath)) return std::make_unique<Tabix>(options);
    return std::make_unique<LinearIndex>(options);
}
