#include "readdata/cram/CRAMHandle.h"

#include <fcntl.h>
#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <shared_mutex>
#include <stdexcept>

#include "base/ProfileStat.h"
#include "base/thread_coop.h"
#include "readdata/cram/CramEncoder.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramOptions.h"
#include "readdata/cram/CramRef.h"
#include "readdata/genome/FastaReference.h"

// One codec reader of the file, with its own file position. It decodes
// whole containers only, so that it always stands at a container border.
class CramDecoder {
public:
    CramDecoder() = default;
    ~CramDecoder() {
        if (record) bam_destroy1(record);
        if (header) sam_hdr_destroy(header);
        if (!file) return;
        // Leaving the shared table is a change to it (see CramRef).
        if (ref) ref->table_lock().lock();
        hts_close(file);
        if (ref) ref->table_lock().unlock();
    }
    CramDecoder(const CramDecoder&) = delete;
    CramDecoder& operator=(const CramDecoder&) = delete;

    htsFile* file = nullptr;
    sam_hdr_t* header = nullptr;
    bam1_t* record = nullptr;
    CramRef* ref = nullptr;  // the table it shares; none before the first decode
};

// The records of one container, decoded. Records handed to the reader are
// swapped with the reader's spent ones, so that both sides reuse storage.
struct CramBatch {
    CramContainerInfo container;
    std::vector<std::unique_ptr<BamRecord>> records;
    int32_t count = 0;
    int32_t next = 0;
    std::unique_ptr<CramDecoder> decoder;
    std::future<void> done;
    std::atomic<bool> cancelled{false};
    bool holds_token = false;  // decoded ahead on the process-wide allowance
};

namespace {
constexpr int RECORD_SIZE = 56;
// Containers decoded ahead of a reader with a pool: enough for every thread
// of a run with few large pieces, few enough to bound the memory of a run
// whose Walkers all read.
constexpr int MAX_AHEAD = 8;
// Each reader may decode two containers ahead on its own; more come from an
// allowance shared by the whole process, so that a run whose Walkers all
// read holds few containers each, and one Walker alone on a large piece gets
// the idle threads.
constexpr int OWN_AHEAD = 2;
std::atomic<int> shared_ahead{MAX_AHEAD};
// Spent batches a reader keeps for reuse (each holds thousands of records).
constexpr size_t MAX_SPARE_BATCHES = 4;

bool take_token() {
    int left = shared_ahead.load(std::memory_order_relaxed);
    while (left > 0)
        if (shared_ahead.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
    return false;
}

[[noreturn]] void fail_read(const std::string& path) {
    fprintf(stderr, "Failed to read from %s: corrupted or truncated\n", path.c_str());
    throw std::runtime_error("file read error");
}

// The decoders read the file through its open descriptor, so that every one
// reads the same file even if its path is replaced meanwhile; only where
// the system shows no descriptors by name do they open the path.
std::unique_ptr<CramDecoder> open_decoder(int fd, const std::string& path,
                                          const CRAMHandle::ReadOptions& options) {
    auto decoder = std::make_unique<CramDecoder>();
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    decoder->file = hts_open(access(name.c_str(), R_OK) == 0 ? name.c_str() : path.c_str(), "r");
    if (!decoder->file || decoder->file->format.format != cram) {
        fprintf(stderr, "cannot open cram file %s\n", path.c_str());
        throw std::runtime_error("file open error");
    }
    decoder->header = sam_hdr_read(decoder->file);
    decoder->record = bam_init1();
    if (!decoder->header || !decoder->record) {
        fprintf(stderr, "Failed to read header from cram file %s\n", path.c_str());
        throw std::runtime_error("cram read erorr");
    }
    hts_set_opt(decoder->file, CRAM_OPT_DECODE_MD, options.decode_md);
    hts_set_opt(decoder->file, CRAM_OPT_IGNORE_MD5, options.ignore_md5);
    if (options.verbose) hts_set_opt(decoder->file, CRAM_OPT_VERBOSITY, options.verbose);
    return decoder;
}

bool fail_convert(const std::string& path, const bam1_t* from, const char* what) {
    fprintf(stderr, "Failed to read from %s: read %.*s has %s\n", path.c_str(), 300, bam_get_qname(from), what);
    return false;
}

constexpr int64_t INT32_LIMIT = int64_t(1) << 31;
bool fits_int32(int64_t value) { return value >= -INT32_LIMIT && value < INT32_LIMIT; }
}  // namespace

// ---------------------------------------------------------------- records

bool CRAMHandle::convert_record(const bam1_t* from, BamRecord* to, const std::string& path) {
    const bam1_core_t& core = from->core;
    if (core.pos >= INT32_LIMIT || core.mpos >= INT32_LIMIT || !fits_int32(core.pos) || !fits_int32(core.mpos))
        return fail_convert(path, from, "a position beyond 2^31");
    if (!fits_int32(core.isize)) return fail_convert(path, from, "a template length beyond 2^31");
    const char* name = bam_get_qname(from);
    const size_t name_len = strnlen(name, core.l_qname);
    if (name_len > 254) return fail_convert(path, from, "a name over 254 characters");

    const uint32_t n_cigar = core.n_cigar;
    const bool long_cigar = n_cigar > 0xFFFF;
    const int32_t seq_len = core.l_qseq;
    const int64_t aux_len = bam_get_l_aux(from);
    // A CIGAR too long for the 16-bit count goes into a CG tag, behind a
    // placeholder of the read's length soft-clipped and its span skipped.
    const int64_t cigar_words = long_cigar ? 2 : n_cigar;
    const int64_t cg_len = long_cigar ? 2 + 1 + 1 + 4 + 4 * int64_t(n_cigar) : 0;
    const int64_t data_len = int64_t(name_len) + 1 + 4 * cigar_words + (seq_len + 1) / 2 + seq_len + aux_len + cg_len;
    if (data_len >= INT32_LIMIT) return fail_convert(path, from, "more data than a record holds");
    bam_record_reserve(to, data_len);

    to->tid = core.tid;
    to->pos = int32_t(core.pos);
    to->qname_len = uint8_t(name_len + 1);
    to->mapq = core.qual;
    to->bin = core.bin;
    to->n_cigar = uint16_t(cigar_words);
    to->flag = core.flag;
    to->seq_len = seq_len;
    to->mtid = core.mtid;
    to->mpos = int32_t(core.mpos);
    to->isize = int32_t(core.isize);
    to->data_len = int32_t(data_len);
    to->rg_field = -1;
    to->no_pg = false;

    uint8_t* out = to->data;
    memcpy(out, name, name_len);
    out[name_len] = 0;
    out += name_len + 1;
    const uint32_t* cigar = bam_get_cigar(from);
    if (long_cigar) {
        const uint32_t placeholder[2] = {uint32_t(seq_len) << 4 | BAM_CSOFT_CLIP,
                                         uint32_t(bam_cigar2rlen(int(n_cigar), cigar)) << 4 | BAM_CREF_SKIP};
        memcpy(out, placeholder, sizeof placeholder);
    } else {
        memcpy(out, cigar, 4 * size_t(n_cigar));
    }
    out += 4 * cigar_words;
    memcpy(out, bam_get_seq(from), size_t(seq_len + 1) / 2);
    out += (seq_len + 1) / 2;
    memcpy(out, bam_get_qual(from), size_t(seq_len));
    out += seq_len;
    memcpy(out, bam_get_aux(from), size_t(aux_len));
    out += aux_len;
    if (long_cigar) {
        memcpy(out, "CGBI", 4);
        memcpy(out + 4, &n_cigar, 4);
        memcpy(out + 8, cigar, 4 * size_t(n_cigar));
    }
    to->aux_len = int32_t(data_len - 4 * cigar_words - to->qname_len - seq_len - (seq_len + 1) / 2);
    return true;
}

// ---------------------------------------------------------------- handle

CRAMHandle::CRAMHandle(const char* path) : BamImpl(path, "CRAM") {}

CRAMHandle::~CRAMHandle() {
    if (writer_) {
        // An unclosed writer loses what it holds and its end, so that a
        // failed run leaves no file that looks complete: the codec's last
        // output goes nowhere.
        hFILE* sink = hopen("/dev/null", "w");
        if (sink) {
            hFILE* real = cram_fd_get_fp(writer_->fp.cram);
            cram_fd_set_fp(writer_->fp.cram, sink);
            hclose_abruptly(real);
        }
        hts_close(writer_);
    }
    if (write_record_) bam_destroy1(write_record_);
    if (write_header_) sam_hdr_destroy(static_cast<sam_hdr_t*>(write_header_));
    try {
        stop_stream();
    } catch (...) {
        // A decoding task's failure was reported where it happened.
    }
    current_.reset();
    in_flight_.clear();
    idle_decoders_.clear();
    header_decoder_.reset();
    if (fd_ >= 0) ::close(fd_);
}

int CRAMHandle::open(const char* mode) {
    if (mode[0] != 'r') {
        writer_ = hts_open(path.c_str(), "wc");
        write_record_ = bam_init1();
        if (!writer_ || !write_record_ || !apply_cram_write_options(writer_, {})) {
            fprintf(stderr, "cannot open cram file %s\n", path.c_str());
            throw std::runtime_error("file open error");
        }
        return 0;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        fprintf(stderr, "cannot open cram file %s\n", path.c_str());
        throw std::runtime_error("file open error");
    }
    containers_ = CramContainerReader(fd_, path);
    containers_.read_definition();
    header_decoder_ = open_decoder(fd_, path, options_);
    // Cut at a container border, a file would read as complete.
    if (cram_check_EOF(header_decoder_->file->fp.cram) != 1) fail_read(path);
    return 0;
}

int CRAMHandle::close() {
    if (writer_) {
        htsFile* closing = writer_;
        writer_ = nullptr;
        // Closing encodes what is left and ends the file.
        if (hts_close(closing) != 0) {
            fprintf(stderr, "Failed to write to %s\n", path.c_str());
            throw std::runtime_error("file write error");
        }
        return 0;
    }
    stop_stream();
    current_.reset();
    spare_batches_.clear();
    idle_decoders_.clear();
    header_decoder_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return 0;
}

std::unique_ptr<BamImpl> CRAMHandle::clone() {
    auto copy = std::make_unique<CRAMHandle>(path.c_str());
    copy->fd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy->fd_ < 0) {
        fprintf(stderr, "Failed to clone cram handle for file %s\n", path.c_str());
        throw std::runtime_error("cram clone erorr");
    }
    copy->containers_ = CramContainerReader(copy->fd_, path);
    copy->containers_.read_definition();
    copy->options_ = options_;
    copy->index = index;
    return copy;
}

int CRAMHandle::set_thread_pool(thread_coop* pool) {
    pool_ = pool;
    return 0;
}

int CRAMHandle::read_header() {
    if (!header_decoder_) header_decoder_ = open_decoder(fd_, path, options_);
    sam_hdr_t* from = header_decoder_->header;
    const int n = sam_hdr_nref(from);
    BamHeaderPtr made = make_bam_header(size_t(n), sam_hdr_str(from), sam_hdr_length(from));
    for (int i = 0; i < n; ++i) {
        const hts_pos_t length = sam_hdr_tid2len(from, i);
        if (length < 0 || length > INT32_MAX) {
            fprintf(stderr, "Failed to read header from cram file %s: contig %s is too long\n", path.c_str(),
                    sam_hdr_tid2name(from, i));
            throw std::runtime_error("cram read erorr");
        }
        bam_header_set_target(made.get(), size_t(i), sam_hdr_tid2name(from, i), uint32_t(length));
    }
    header = std::move(made);
    return 0;
}

int CRAMHandle::write_header(const BamHeader* written) {
    if (!writer_) return -1;
    if (!written) written = header.get();
    if (!written || !ref_cache_) return -1;
    if (write_header_) sam_hdr_destroy(static_cast<sam_hdr_t*>(write_header_));
    sam_hdr_t* parsed = sam_hdr_parse(written->l_text, written->text);
    write_header_ = parsed;
    if (!parsed || !apply_cram_write_options(writer_, write_options_)) throw std::runtime_error("cram set option error");
    return ref_cache_->write_headers({writer_}, parsed) ? 0 : -1;
}

int CRAMHandle::write(const BamRecord* record) {
    if (!writer_ || !write_header_) return -1;
    bam_record_to_bam1(record, write_record_);
    std::shared_lock<CramRef::TableLock> coding(ref_cache_->table_lock());
    return sam_write1(writer_, static_cast<sam_hdr_t*>(write_header_), write_record_);
}

// The codec cannot end a container in the middle of a stream without
// damaging it: containers end as they fill, and at close.
int CRAMHandle::flush() { return 0; }

int CRAMHandle::rewind() {
    stop_stream();
    start_stream(containers_.first_offset());
    stream_tid_ = -2;
    seek_state_ = 0;
    return 0;
}

int CRAMHandle::seek_unmapped() { return seek(-1, UINT32_MAX, UINT32_MAX); }

int CRAMHandle::seek(int tid, uint32_t beg, uint32_t end) {
    static ProfileStat* const stat = get_profile_stat("CRAMHandle::seek");
    ScopedTimer timer(stat);
    auto* cram_index = dynamic_cast<CramIndex*>(index);
    if (!cram_index) {
        fprintf(stderr, "cram file %s has no index to seek with\n", path.c_str());
        throw std::runtime_error("cram seek error");
    }
    stop_stream();
    int64_t offset = 0;
    if (!cram_index->first_container(tid, beg, end, offset)) {
        seek_state_ = -1;
        return -1;
    }
    start_stream(offset);
    stream_tid_ = tid >= 0 ? tid : -2;
    seek_state_ = 0;
    return 0;
}

uint64_t CRAMHandle::tell() {
    if (current_ && current_->next < current_->count)
        return uint64_t(current_->container.offset) << 16 | uint32_t(current_->next);
    return uint64_t(std::max<int64_t>(next_container_, 0)) << 16;
}

void CRAMHandle::set_reference(const FastaReference* reference) {
    ref_cache_ = reference ? CramRef::get_or_create(reference) : nullptr;
}

void CRAMHandle::set_cram_options(const std::map<std::string, std::string>& options) {
    if (writer_) {
        // Applied with the header, when the codec takes them.
        write_options_ = options;
        return;
    }
    for (const char* key : CRAM_READ_OPTION_KEYS) {
        auto found = options.find(key);
        if (found == options.end()) continue;
        const int value = int(strtol(found->second.c_str(), nullptr, 10));
        if (strcmp(key, "verbose") == 0) options_.verbose = value;
        else if (strcmp(key, "decode_md") == 0) options_.decode_md = value;
        else if (strcmp(key, "ignore_md5") == 0) options_.ignore_md5 = value;
        else if (strcmp(key, "slice_bam_cache_max") == 0) options_.slice_bam_cache_max = value;
        else if (strcmp(key, "ignore_crc32") == 0) options_.ignore_crc32 = value;
    }
    // Decoders opened before take the options too.
    auto apply = [this](CramDecoder* decoder) {
        if (!decoder) return;
        hts_set_opt(decoder->file, CRAM_OPT_DECODE_MD, options_.decode_md);
        hts_set_opt(decoder->file, CRAM_OPT_IGNORE_MD5, options_.ignore_md5);
        if (options_.verbose) hts_set_opt(decoder->file, CRAM_OPT_VERBOSITY, options_.verbose);
    };
    apply(header_decoder_.get());
    for (auto& decoder : idle_decoders_) apply(decoder.get());
}

bool CRAMHandle::build_index() {
    const std::string crai = path + ".crai";
    return sam_index_build3(path.c_str(), crai.c_str(), 0, 0) == 0;
}

// ---------------------------------------------------------------- stream

std::unique_ptr<CramDecoder> CRAMHandle::take_decoder() {
    std::unique_ptr<CramDecoder> decoder;
    if (!idle_decoders_.empty()) {
        decoder = std::move(idle_decoders_.back());
        idle_decoders_.pop_back();
    } else if (header_decoder_) {
        decoder = std::move(header_decoder_);
    } else {
        decoder = open_decoder(fd_, path, options_);
    }
    if (!decoder->ref) {
        // Without the run's reference the codec would look for bases
        // wherever the file's header points.
        if (!ref_cache_) throw std::invalid_argument("cram input needs reference");
        ref_cache_->share(decoder->file, decoder->header, path);
        decoder->ref = ref_cache_;
    }
    return decoder;
}

void CRAMHandle::give_back(std::unique_ptr<CramDecoder> decoder) {
    if (decoder) idle_decoders_.push_back(std::move(decoder));
}

void CRAMHandle::recycle(std::unique_ptr<CramBatch> batch) {
    if (batch->holds_token) shared_ahead.fetch_add(1, std::memory_order_relaxed);
    batch->holds_token = false;
    if (spare_batches_.size() < MAX_SPARE_BATCHES) spare_batches_.push_back(std::move(batch));
}

void CRAMHandle::start_stream(int64_t offset) {
    stream_started_ = true;
    next_container_ = offset;
    ahead_ = 2;
}

void CRAMHandle::stop_stream() {
    for (auto& batch : in_flight_) batch->cancelled = true;
    std::exception_ptr failure;
    for (auto& batch : in_flight_) {
        if (batch->done.valid()) {
            if (pool_) pool_->wait_urgent(batch->done);
            try {
                batch->done.get();
            } catch (...) {
                batch->decoder.reset();  // stopped inside a container
            }
        }
        give_back(std::move(batch->decoder));
        recycle(std::move(batch));
    }
    in_flight_.clear();
    if (current_) recycle(std::move(current_));
    next_container_ = -1;
    stream_started_ = false;
}

void CRAMHandle::fill_stream() {
    const size_t most = pool_ ? size_t(std::clamp(pool_->thread_count(), 2, MAX_AHEAD)) : 1;
    while (in_flight_.size() < std::min(ahead_, most) && next_container_ >= 0) {
        CramContainerInfo info;
        if (!containers_.read_with_slices(next_container_, info)) {
            next_container_ = -1;
            break;
        }
        if (info.n_records == 0) {  // the end-of-file container, or an empty one
            next_container_ = info.next_offset;
            continue;
        }
        // Reads of one contig end where a later contig's, or the unplaced
        // reads', containers begin: decoding those would be wasted.
        if (stream_tid_ >= 0 && (info.ref_id == -1 || info.ref_id > stream_tid_)) {
            next_container_ = -1;
            break;
        }
        const bool token = in_flight_.size() >= OWN_AHEAD;
        if (token && !take_token()) break;
        next_container_ = info.next_offset;
        std::unique_ptr<CramBatch> batch;
        if (spare_batches_.empty()) {
            batch = std::make_unique<CramBatch>();
        } else {
            batch = std::move(spare_batches_.back());
            spare_batches_.pop_back();
        }
        batch->container = info;
        batch->count = batch->next = 0;
        batch->cancelled = false;
        batch->holds_token = token;
        batch->decoder = take_decoder();
        if (pool_) {
            CramBatch* task = batch.get();
            batch->done = pool_->submit([this, task] { decode(*task); }, thread_coop::URGENT);
        }
        in_flight_.push_back(std::move(batch));
    }
}

void CRAMHandle::decode(CramBatch& batch) {
    if (batch.cancelled) return;
    CramDecoder& decoder = *batch.decoder;
    const CramContainerInfo& info = batch.container;
    cram_fd* fd = decoder.file->fp.cram;
    if (cram_seek(fd, off_t(info.offset), SEEK_SET) != 0) fail_read(path);
    if (batch.records.size() < size_t(info.n_records)) batch.records.resize(size_t(info.n_records));
    const uint32_t references = uint32_t(sam_hdr_nref(decoder.header));
    std::shared_lock<CramRef::TableLock> coding(decoder.ref->table_lock());
    for (int32_t i = 0; i < info.n_records; ++i) {
        if (sam_read1(decoder.file, decoder.header, decoder.record) < 0) fail_read(path);
        // A read of a contig that the header does not name would be asked
        // for by no region: the file is refused instead.
        if (decoder.record->core.tid >= 0 && uint32_t(decoder.record->core.tid) >= references)
            containers_.fail_unknown_reference(info.offset, decoder.record->core.tid);
        std::unique_ptr<BamRecord>& record = batch.records[size_t(i)];
        if (!record) record = std::make_unique<BamRecord>();
        if (!convert_record(decoder.record, record.get(), path)) throw std::runtime_error("file read error");
    }
    // The container's records end exactly where its blocks do; anything else
    // is a header that lies about its records, or a decoder that did not
    // stand at a border.
    if (htell(cram_fd_get_fp(fd)) != info.next_offset) fail_read(path);
    batch.count = info.n_records;
}

CramBatch* CRAMHandle::next_batch() {
    if (current_) recycle(std::move(current_));
    if (!stream_started_) start_stream(containers_.first_offset());
    fill_stream();
    if (in_flight_.empty()) return nullptr;
    std::unique_ptr<CramBatch> batch = std::move(in_flight_.front());
    in_flight_.pop_front();
    try {
        if (pool_) {
            pool_->wait_urgent(batch->done);
            batch->done.get();
        } else {
            decode(*batch);
        }
    } catch (...) {
        batch->decoder.reset();  // stopped inside a container
        recycle(std::move(batch));
        throw;
    }
    give_back(std::move(batch->decoder));
    if (batch->holds_token) shared_ahead.fetch_add(1, std::memory_order_relaxed);
    batch->holds_token = false;
    current_ = std::move(batch);
    // A reader that seeks again soon (short pieces) wastes little decoding
    // ahead; one that reads on gets the whole pool within a few containers.
    ahead_ = std::min<size_t>(ahead_ * 2, MAX_AHEAD);
    fill_stream();  // keeps the pool decoding while this batch is read
    return current_.get();
}

int CRAMHandle::read(std::unique_ptr<BamRecord>& record) {
    if (seek_state_ < 0) return 0;
    for (;;) {
        if (current_ && current_->next < current_->count) {
            std::swap(record, current_->records[size_t(current_->next++)]);
            return RECORD_SIZE;
        }
        if (!next_batch()) return 0;
    }
}

// ---------------------------------------------------------------- cursor

bool CRAMHandle::FetchState::qualifies(const BamRecord* r) const {
    if (tid < 0) return r->tid < 0;
    if (r->tid != tid) return false;
    return uint32_t(r->pos) < end && bam_record_region_end(r) > int64_t(beg) && uint32_t(r->pos) >= min_start;
}

namespace {
// Records without coordinate (tid -1) sort after every contig.
uint64_t order_key(int32_t tid, int32_t pos) { return uint64_t(uint32_t(tid)) << 32 | uint32_t(pos); }
}  // namespace

void CRAMHandle::FetchState::fail_unsorted(const BamRecord* r) const {
    const BamHeader* header = handle->header.get();
    auto contig = [header](uint32_t tid) {
        const bool known = header && tid < uint32_t(header->n_targets) && header->target_name[tid];
        return known ? header->target_name[tid] : "*";
    };
    fprintf(stderr, "%s is not sorted: read %s at %s:%lld after %s:%lld\n", handle->path.c_str(),
            bam_record_qname(r), contig(uint32_t(r->tid)), static_cast<long long>(r->pos) + 1,
            contig(uint32_t(previous_key >> 32)), static_cast<long long>(int32_t(previous_key)) + 1);
    throw std::runtime_error("file format error");
}

bool CRAMHandle::FetchState::next() {
    stopped_at_record = false;
    while (handle->read(next_record()) > 0) {
        const BamRecord* r = record.get();
        const uint64_t key = order_key(r->tid, r->pos);
        if (key < previous_key) fail_unsorted(r);
        previous_key = key;
        if (tid < 0) {
            if (r->tid < 0) return true;
            continue;
        }
        if (r->tid < 0 || r->tid > tid) {
            stopped_at_record = true;
            return false;
        }
        if (r->tid < tid) continue;
        if (uint32_t(r->pos) >= end) {
            stopped_at_record = true;
            return false;
        }
        if (bam_record_region_end(r) <= int64_t(beg) || uint32_t(r->pos) < min_start) continue;
        return true;
    }
    return false;
}

void CRAMHandle::FetchState::clear() {
    // The record that ended a placed window opens the next one; after the
    // end of the data the record holds nothing new.
    if (tid >= 0 && stopped_at_record && record) {
        std::swap(pending, record);
        stopped_at_record = false;
    }
    BamImpl::FetchState::clear();
}

void CRAMHandle::FetchState::start(int new_tid, uint32_t new_beg, uint32_t new_end, uint32_t new_min_start) {
    if (!handle) return;
    auto* cram = static_cast<CRAMHandle*>(handle);
    bool sought = false;
    if (new_tid < 0) {
        if (tid >= 0) {
            if (cram->seek_unmapped() >= 0) {
                sought = true;
            } else {
                clear();
            }
        }
    } else if (!(new_tid == tid && new_beg == end && new_min_start == end)) {
        // A window that does not continue the previous one: the index says
        // where its reads begin. An index from a .bai must be asked up to
        // the contig's end, as a continuing window reads on.
        auto* cram_index = dynamic_cast<CramIndex*>(cram->index);
        const uint32_t query_end = cram_index && !cram_index->uses_crai() ? UINT32_MAX : new_end;
        if (cram->seek(new_tid, new_beg, query_end) < 0) clear();
        sought = true;
    }
    tid = new_tid;
    beg = new_beg;
    end = new_end;
    min_start = new_min_start;
    if (sought) {
        pending.reset();
        previous_key = 0;
        advance();
        return;
    }
    if (!record && pending && qualifies(pending.get())) std::swap(record, pending);
}

std::unique_ptr<BamImpl::FetchState> create_cram_fetch_state(BamImpl* handle) {
    return std::make_unique<CRAMHandle::FetchState>(handle);
}

void register_cram_format() { register_fetch_state("CRAM", create_cram_fetch_state); }
