#pragma once
#include <map>
#include <mutex>
#include <string>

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
    // The cache of reference's file, made on first use.
    static CramRef* get_or_create(const FastaReference* reference);
    // Drops the cache of reference's file; decoders that still use its
    // tables keep them alive until they close.
    static void remove(const FastaReference* reference);

    ~CramRef();
    CramRef(const CramRef&) = delete;
    CramRef& operator=(const CramRef&) = delete;

    // Makes decoder (open on cram_path, its header read) decode with this
    // reference. Every contig of the header must be one of the reference's:
    // otherwise the codec would look for the bases elsewhere, so this
    // throws after "<path>: contig <name> is not in the reference <fasta>".
    void share(htsFile* decoder, sam_hdr_t* header, const std::string& cram_path);

    const std::string& fasta_path() const { return fasta_; }

private:
    explicit CramRef(const FastaReference* reference);
    void check_contigs(sam_hdr_t* header, const std::string& cram_path) const;
    htsFile* keeper_for(sam_hdr_t* header, const std::string& cram_path);

    std::string fasta_;
    std::map<std::string, int64_t> lengths_;  // contig name -> length
    std::mutex mutex_;
    // The codec numbers contigs as the header lists them: files with one
    // contig list share one table, held by a decoder of their own that
    // only keeps it.
    std::map<std::string, htsFile*> keepers_;
};
