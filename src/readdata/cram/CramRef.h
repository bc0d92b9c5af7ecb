#pragma once
#include <map>
#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

class FastaReference;
struct htsFile;
struct sam_hdr_t;

// The reference bases through which the CRAM codec decodes, once per run.
// The codec reads bases itself, and only from the run's FASTA file (never
// from a file the CRAM header names, a reference cache or a download); its
// table of loaded contigs is shared by every decoder of the run, so that
// Walkers decode at once without sharing a file position and each contig's
// bases are held once.
//
// One CramRef per FASTA file: the entry point's reference and every
// Walker's copy of it find the same one. The entry point removes it at the
// end of the run.
class CramRef {
public:
    // The codec's shared table serves any number of handles coding with it
    // at once, but a handle joining it, writing a header through it or
    // leaving it (closing) changes it unguarded inside the codec: those
    // crashed concurrent writers. Coding holds the table shared; joining,
    // header writing and closing hold it alone, except a writer's close
    // that still codes (see leaving_lock). Writers waiting to hold it alone
    // go first, so that a steady stream of coding cannot starve them.
    class TableLock {
    public:
        TableLock();
        ~TableLock();
        TableLock(const TableLock&) = delete;
        TableLock& operator=(const TableLock&) = delete;
        void lock_shared();
        void unlock_shared();
        void lock();
        void unlock();

    private:
        pthread_rwlock_t lock_;
    };
    TableLock& table_lock() { return table_lock_; }
    // A writer's close codes its last container, so it may hold the table
    // shared, beside other coding; but leaving lowers the table's count of
    // users without a guard, and two closes at once lost a decrement: the
    // table then outlived its last user, a leak at exit. Such closes hold
    // this lock as well.
    std::mutex& leaving_lock() { return leaving_; }

    // The cache of reference's file, made on first use.
    static CramRef* get_or_create(const FastaReference* reference);
    // Drops the cache of reference's file; decoders that still use its
    // tables keep them alive until they close.
    static void remove(const FastaReference* reference);

    ~CramRef();
    CramRef(const CramRef&) = delete;
    CramRef& operator=(const CramRef&) = delete;

    // Makes decoder (open on cram_path, its header read) decode with this
    // reference; takes the table alone. Every contig of the header must be one of the reference's:
    // otherwise the codec would look for the bases elsewhere, so this
    // throws after "<path>: contig <name> is not in the reference <fasta>".
    void share(htsFile* decoder, sam_hdr_t* header, const std::string& cram_path);

    // For a CRAM writer: the header text as the codec writes it, with the
    // MD5 sum of every contig (computed here once per contig list, from the
    // whole contigs), so that writers given this text read no bases for it.
    std::string complete_header(sam_hdr_t* header);
    // Makes writers (not yet written to) encode with this reference and
    // writes header, which must be complete_header's text, into each; takes
    // the table alone once for all of them.
    bool write_headers(const std::vector<htsFile*>& writers, sam_hdr_t* header);

    const std::string& fasta_path() const { return fasta_; }

private:
    explicit CramRef(const FastaReference* reference);
    void check_contigs(sam_hdr_t* header, const std::string& cram_path) const;
    htsFile* keeper_for(sam_hdr_t* header, const std::string& cram_path);
    // A keeper that writes into nothing: its header write loads the table.
    htsFile* writing_keeper_for(sam_hdr_t* header);

    std::string fasta_;
    std::map<std::string, int64_t> lengths_;  // contig name -> length
    std::mutex mutex_;
    TableLock table_lock_;
    std::mutex leaving_;
    // The codec numbers contigs as the header lists them: files with one
    // contig list share one table, held by a decoder of their own that
    // only keeps it.
    std::map<std::string, htsFile*> keepers_;
    // The same for writers: a writer's header names the output's contigs.
    std::map<std::string, htsFile*> writing_keepers_;
};
