#include "readdata/cram/CramRef.h"

#include <htslib/cram.h>
#include <htslib/hts.h>
#include <htslib/sam.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "readdata/genome/FastaReference.h"

namespace {
std::mutex registry_mutex;
std::map<std::string, std::unique_ptr<CramRef>>& registry() {
    static std::map<std::string, std::unique_ptr<CramRef>> caches;
    return caches;
}

// The contig list as the codec numbers it: names and lengths in order.
std::string contig_list(sam_hdr_t* header) {
    std::string list;
    const int n = sam_hdr_nref(header);
    for (int i = 0; i < n; ++i) {
        char length[32];
        snprintf(length, sizeof length, "\t%lld\n", static_cast<long long>(sam_hdr_tid2len(header, i)));
        list.append(sam_hdr_tid2name(header, i)).append(length);
    }
    return list;
}
}  // namespace

CramRef* CramRef::get_or_create(const FastaReference* reference) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    std::unique_ptr<CramRef>& cache = registry()[reference->path()];
    if (!cache) cache.reset(new CramRef(reference));
    return cache.get();
}

void CramRef::remove(const FastaReference* reference) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    registry().erase(reference->path());
}

CramRef::CramRef(const FastaReference* reference) : fasta_(reference->path()) {
    std::vector<Contig> contigs;
    std::map<std::string, int> numbers;
    reference->getContigs(contigs, numbers);
    for (const Contig& contig : contigs) lengths_[contig.name] = int64_t(contig.length);
}

CramRef::~CramRef() {
    for (auto& [list, keeper] : keepers_) hts_close(keeper);
}

void CramRef::check_contigs(sam_hdr_t* header, const std::string& cram_path) const {
    const int n = sam_hdr_nref(header);
    for (int i = 0; i < n; ++i) {
        const char* name = sam_hdr_tid2name(header, i);
        if (lengths_.count(name)) continue;
        fprintf(stderr, "%s: contig %s is not in the reference %s\n", cram_path.c_str(), name, fasta_.c_str());
        throw std::runtime_error("cram read erorr");
    }
}

htsFile* CramRef::keeper_for(sam_hdr_t* header, const std::string& cram_path) {
    htsFile*& keeper = keepers_[contig_list(header)];
    if (keeper) return keeper;
    keeper = hts_open(cram_path.c_str(), "r");
    if (!keeper || keeper->format.format != cram ||
        hts_set_opt(keeper, CRAM_OPT_REFERENCE, fasta_.c_str()) != 0) {
        if (keeper) hts_close(keeper);
        keeper = nullptr;
        fprintf(stderr, "Failed to load the reference %s for cram file %s\n", fasta_.c_str(), cram_path.c_str());
        throw std::runtime_error("cram read erorr");
    }
    return keeper;
}

void CramRef::share(htsFile* decoder, sam_hdr_t* header, const std::string& cram_path) {
    check_contigs(header, cram_path);
    std::lock_guard<std::mutex> lock(mutex_);
    htsFile* keeper = keeper_for(header, cram_path);
    if (hts_set_opt(decoder, CRAM_OPT_SHARED_REF, cram_get_refs(keeper)) != 0) {
        fprintf(stderr, "Failed to share the reference %s with cram file %s\n", fasta_.c_str(), cram_path.c_str());
        throw std::runtime_error("cram read erorr");
    }
}
