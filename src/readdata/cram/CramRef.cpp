/*
 * Codec handles that stay open, here called keepers, hold loaded tables of reference bases that
 * other CRAM handles join instead of loading their own. A process-wide registry finds one object
 * per FASTA path; inside it, keepers are looked up by contig list, in separate maps for reading
 * and writing. For output, the text from complete_header is what write_headers later needs; for
 * input, share joins a decoder whose header is already read. These three take table_lock_ and then
 * mutex_ before they touch a keeper.
 */
#include "readdata/cram/CramRef.h"

#include <fcntl.h>
#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>

#include <unistd.h>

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
    // Contigs chr1 of 1000 bases and chr2 of 500 give "chr1\t1000\nchr2\t500\n"; listed the other
    // way round they give another key, and so another keeper.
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

CramRef::TableLock::TableLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    // With this kind, a thread that holds the lock shared must not take it shared again: if a
    // writer queues in between, both wait forever.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}
CramRef::TableLock::~TableLock() { pthread_rwlock_destroy(&lock_); }
void CramRef::TableLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }
void CramRef::TableLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }
void CramRef::TableLock::lock() { pthread_rwlock_wrlock(&lock_); }
void CramRef::TableLock::unlock() { pthread_rwlock_unlock(&lock_); }

CramRef* CramRef::get_or_create(const FastaReference* reference) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    // A new path gets a null entry first, so if the constructor throws, the next call finds null
    // and tries again.
    std::unique_ptr<CramRef>& cache = registry()[reference->path()];
    if (!cache) cache.reset(new CramRef(reference));
    return cache.get();
}

void CramRef::remove(const FastaReference* reference) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    // Erasing destroys the CramRef and closes its keepers, so pointers from get_or_create dangle
    // afterwards.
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
    for (auto& [list, keeper] : writing_keepers_) hts_close(keeper);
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
    // This refers to the map's own slot, so assigning it stores the handle for later calls; a
    // failure sets it back to null and the next call retries.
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

htsFile* CramRef::writing_keeper_for(sam_hdr_t* header) {
    htsFile*& keeper = writing_keepers_[contig_list(header)];
    if (keeper) return keeper;
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    hFILE* stream = sink < 0 ? nullptr : hdopen(sink, "w");
    // Ownership moves from descriptor to stream to keeper; when a step fails, the object before it
    // is still this function's to close.
    if (!stream && sink >= 0) ::close(sink);
    keeper = stream ? hts_hopen(stream, "/dev/null", "wc") : nullptr;
    if (!keeper) {
        if (stream) hclose_abruptly(stream);
    } else if (hts_set_opt(keeper, CRAM_OPT_REFERENCE, fasta_.c_str()) != 0 || sam_hdr_write(keeper, header) != 0) {
        hts_close(keeper);
        keeper = nullptr;
    }
    if (!keeper) {
        fprintf(stderr, "Failed to load the reference %s for cram output\n", fasta_.c_str());
        throw std::runtime_error("cram write erorr");
    }
    return keeper;
}

std::string CramRef::complete_header(sam_hdr_t* header) {
    check_contigs(header, "cram output");
    // Keep this order of the two locks in every method: reversed in one, two threads could
    // deadlock.
    std::lock_guard<TableLock> alone(table_lock_);
    std::lock_guard<std::mutex> lock(mutex_);
    htsFile* keeper = writing_keeper_for(header);
    sam_hdr_t* written = cram_fd_get_header(keeper->fp.cram);
    // Taken from the keeper's header, not the argument, and copied while the locks are held.
    return std::string(sam_hdr_str(written), sam_hdr_length(written));
}

bool CramRef::write_headers(const std::vector<htsFile*>& writers, sam_hdr_t* header) {
    std::lock_guard<TableLock> alone(table_lock_);
    std::lock_guard<std::mutex> lock(mutex_);
    htsFile* keeper = writing_keeper_for(header);
    // Each writer joins the table before its header is written. The first failure returns false
    // with earlier writers already written to, whereas a failing keeper throws.
    for (htsFile* writer : writers)
        if (hts_set_opt(writer, CRAM_OPT_SHARED_REF, cram_get_refs(keeper)) != 0 || sam_hdr_write(writer, header) != 0)
            return false;
    return true;
}

void CramRef::share(htsFile* decoder, sam_hdr_t* header, const std::string& cram_path) {
    check_contigs(header, cram_path);
    std::lock_guard<TableLock> alone(table_lock_);
    std::lock_guard<std::mutex> lock(mutex_);
    htsFile* keeper = keeper_for(header, cram_path);
    if (hts_set_opt(decoder, CRAM_OPT_SHARED_REF, cram_get_refs(keeper)) != 0) {
        fprintf(stderr, "Failed to share the reference %s with cram file %s\n", fasta_.c_str(), cram_path.c_str());
        throw std::runtime_error("cram read erorr");
    }
}
