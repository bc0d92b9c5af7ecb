#include "readdata/cram/CramEncoder.h"

#include <fcntl.h>
#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>
#include <stdexcept>

#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramOptions.h"
#include "readdata/cram/CramRef.h"

namespace {
constexpr int SLICES_PER_CONTAINER = 10;

[[noreturn]] void fail_encode(const std::string& path, const char* what) {
    fprintf(stderr, "Failed to write to %s: %s\n", path.c_str(), what);
    throw std::runtime_error("CramWriter: failed to encode container");
}

int option_number(const std::string& value) { return int(cram_option_number(value)); }

}  // namespace

// The write keys, in the order they are applied.
bool apply_cram_write_options(htsFile* file, const std::map<std::string, std::string>& options) {
    if (hts_set_opt(file, CRAM_OPT_VERSION, "2.1") != 0) return false;
    hts_set_opt(file, CRAM_OPT_SLICES_PER_CONTAINER, SLICES_PER_CONTAINER);
    // A count of 0 reads per slice, or a negative one, corrupts the codec's memory.
    if (!check_cram_option_values(options)) return false;
    for (const char* key : CRAM_WRITE_OPTION_KEYS) {
        auto found = options.find(key);
        if (found == options.end()) continue;
        const std::string& value = found->second;
        const std::string name = key;
        if (name == "verbose") hts_set_opt(file, CRAM_OPT_VERBOSITY, option_number(value));
        else if (name == "prefix") {
            if (hts_set_opt(file, CRAM_OPT_PREFIX, value.c_str()) != 0) return false;
        } else if (name == "reads_per_slice") hts_set_opt(file, CRAM_OPT_SEQS_PER_SLICE, option_number(value));
        else if (name == "embed_ref") hts_set_opt(file, CRAM_OPT_EMBED_REF, option_number(value));
        else if (name == "no_ref") hts_set_opt(file, CRAM_OPT_NO_REF, option_number(value));
        else if (name == "use_bzip2") hts_set_opt(file, CRAM_OPT_USE_BZIP2, option_number(value));
        else if (name == "use_rans") hts_set_opt(file, CRAM_OPT_USE_RANS, option_number(value));
        else if (name == "use_lzma") hts_set_opt(file, CRAM_OPT_USE_LZMA, option_number(value));
        else if (name == "version") {
            if (!cram_version_written(value)) {
                fprintf(stderr, "cram option version=%s: only %s is written\n", value.c_str(), cram_written_versions());
                return false;
            }
            if (hts_set_opt(file, CRAM_OPT_VERSION, value.c_str()) != 0) return false;
            if (value == "3.0") hts_set_opt(file, CRAM_OPT_USE_RANS, 1);
        } else if (name == "multi_ref_per_slice") hts_set_opt(file, CRAM_OPT_MULTI_SEQ_PER_SLICE, option_number(value));
        else if (name == "compression_level") hts_set_opt(file, HTS_OPT_COMPRESSION_LEVEL, option_number(value));
        // slices_per_container and bases_per_container are the writers' own.
    }
    return true;
}

namespace {
struct HeaderDeleter {
    void operator()(sam_hdr_t* header) const { sam_hdr_destroy(header); }
};
using HeaderPtr = std::unique_ptr<sam_hdr_t, HeaderDeleter>;

// A file in memory that the codec writes through a descriptor of its own.
class MemoryFile {
public:
    explicit MemoryFile(const std::string& path) {
        fd_ = memfd_create("korvinta-cram", MFD_CLOEXEC);
        if (fd_ < 0) fail_encode(path, strerror(errno));
    }
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return fd_; }

    // Reads [begin, end) into out (appended).
    bool read(int64_t begin, int64_t end, std::string& out) const { return read(fd_, begin, end, out); }
    static bool read(int fd, int64_t begin, int64_t end, std::string& out) {
        const size_t old = out.size();
        out.resize(old + size_t(end - begin));
        size_t done = 0;
        while (done < size_t(end - begin)) {
            const ssize_t got = pread(fd, out.data() + old + done, size_t(end - begin) - done, begin + int64_t(done));
            if (got <= 0) return false;
            done += size_t(got);
        }
        return true;
    }

private:
    int fd_ = -1;
};

}  // namespace

// A codec writer ready for records: options applied, the shared table
// joined and the header written, into a file in memory.
struct PreparedCramWriter {
    PreparedCramWriter() = default;
    // Only a writer that never joined the table closes here; the others are
    // closed with the table held (and their file set to null).
    ~PreparedCramWriter() {
        if (file) hts_close(file);
    }
    PreparedCramWriter(const PreparedCramWriter&) = delete;
    PreparedCramWriter& operator=(const PreparedCramWriter&) = delete;

    std::unique_ptr<MemoryFile> memory;
    htsFile* file = nullptr;
    HeaderPtr header;
};

namespace {
// Preparing a writer needs the reference table alone (see CramRef), which
// waits for every batch being encoded to end and stops new ones from
// starting meanwhile. Writers are prepared two pieces' lanes at a time: four
// at a time held a busy piece's encoding up for half a second twice per
// piece. A prepared writer holds ~0.2 MB.
constexpr int WRITERS_PREPARED_AT_ONCE = 16;

std::unique_ptr<PreparedCramWriter> open_writer(const CramOutputFormat& format) {
    auto writer = std::make_unique<PreparedCramWriter>();
    writer->memory = std::make_unique<MemoryFile>(format.path);
    const int copy = fcntl(writer->memory->fd(), F_DUPFD_CLOEXEC, 0);
    hFILE* stream = copy < 0 ? nullptr : hdopen(copy, "w");
    if (!stream) {
        if (copy >= 0) ::close(copy);
        fail_encode(format.path, strerror(errno));
    }
    writer->file = hts_hopen(stream, format.path.c_str(), "wc");
    if (!writer->file) {
        hclose_abruptly(stream);
        fail_encode(format.path, "cannot start the encoder");
    }
    writer->header.reset(sam_hdr_parse(format.header_text.size(), format.header_text.c_str()));
    if (!writer->header || !apply_cram_write_options(writer->file, format.options))
        throw std::runtime_error("cram set option error");
    // A lane needs every change of contig to end a container (see
    // CramEncoderLane), where the codec would otherwise start slices of
    // several contigs when its slices run small.
    if (format.lanes) hts_set_opt(writer->file, CRAM_OPT_MULTI_SEQ_PER_SLICE, 0);
    return writer;
}
}  // namespace

class CramWriterStock {
public:
    explicit CramWriterStock(CramRef* ref) : ref(ref) {}
    ~CramWriterStock() {
        if (ready.empty()) return;
        std::lock_guard<CramRef::TableLock> alone(ref->table_lock());
        for (auto& writer : ready) {
            hts_close(writer->file);
            writer->file = nullptr;
        }
    }

    std::unique_ptr<PreparedCramWriter> take(const CramOutputFormat& format) {
        std::lock_guard<std::mutex> lock(mutex);
        if (ready.empty()) {
            std::vector<std::unique_ptr<PreparedCramWriter>> made;
            std::vector<htsFile*> files;
            for (int i = 0; i < WRITERS_PREPARED_AT_ONCE; ++i) {
                made.push_back(open_writer(format));
                files.push_back(made.back()->file);
            }
            if (!ref->write_headers(files, made.front()->header.get())) {
                std::lock_guard<CramRef::TableLock> alone(ref->table_lock());
                for (auto& writer : made) {
                    hts_close(writer->file);
                    writer->file = nullptr;
                }
                fail_encode(format.path, "cannot write the header");
            }
            ready = std::move(made);
        }
        std::unique_ptr<PreparedCramWriter> writer = std::move(ready.back());
        ready.pop_back();
        return writer;
    }

private:
    CramRef* ref;
    std::mutex mutex;
    std::vector<std::unique_ptr<PreparedCramWriter>> ready;
};

namespace {
// Closes file, a writer that shares ref's table, while the caller holds the
// table shared: the last container codes beside other writers, the leaving
// one at a time (see CramRef::leaving_lock).
bool close_coding_writer(CramRef* ref, htsFile*& file) {
    std::lock_guard<std::mutex> leaving(ref->leaving_lock());
    const bool closed = hts_close(file) == 0;
    file = nullptr;
    return closed;
}

// Encodes records with the format's header and options; the file in memory
// holds them afterwards.
std::unique_ptr<MemoryFile> write_cram(const CramOutputFormat& format, bam1_t* const* records, size_t n) {
    std::unique_ptr<PreparedCramWriter> writer = format.stock->take(format);
    bool ok = true;
    bool closed;
    {
        // Encoding, the costly part, runs beside every other coding handle.
        std::shared_lock<CramRef::TableLock> coding(format.ref->table_lock());
        for (size_t i = 0; ok && i < n; ++i) ok = sam_write1(writer->file, writer->header.get(), records[i]) >= 0;
        closed = close_coding_writer(format.ref, writer->file);
    }
    if (!ok || !closed) fail_encode(format.path, "the encoder failed");
    return std::move(writer->memory);
}
}  // namespace

std::shared_ptr<const CramOutputFormat> make_cram_output_format(const std::string& path, const BamHeader* header,
                                                                const FastaReference* reference,
                                                                const std::map<std::string, std::string>* options) {
    auto format = std::make_shared<CramOutputFormat>();
    format->path = path;
    if (options) format->options = *options;
    // The counts below size the batches: none may be out of range.
    if (!check_cram_option_values(format->options)) throw std::runtime_error("cram set option error");
    format->ref = CramRef::get_or_create(reference);
    HeaderPtr parsed(sam_hdr_parse(header->l_text, header->text));
    if (!parsed) throw std::runtime_error("CramWriter: cannot parse the header of " + path);
    format->header_text = format->ref->complete_header(parsed.get());

    auto value = [&format](const char* key, int64_t fallback) {
        auto found = format->options.find(key);
        return found == format->options.end() ? fallback : cram_option_number(found->second);
    };
    format->bases_limit = value("bases_per_container", 10485760);
    format->records_limit = int32_t(value("reads_per_slice", 10000) * SLICES_PER_CONTAINER);
    // Slices of several contigs stay off unless asked for, where the codec
    // would choose by itself: a piece holds one contig, so no slice can hold
    // several, and the codec's choice, misled by the lanes' one-read closing
    // containers, only turned small containers of one contig into the
    // several-contig form (files 2-3% larger; samtools keeps such
    // containers single-contig).
    format->lanes = value("multi_ref_per_slice", 0) == 0 && sam_hdr_nref(parsed.get()) > 0;

    // A file without records: the definition and header, then the end.
    format->stock = std::make_shared<CramWriterStock>(format->ref);
    const std::unique_ptr<MemoryFile> memory = write_cram(*format, nullptr, 0);
    CramContainerReader containers(memory->fd(), path);
    containers.read_definition();
    struct stat status;
    if (fstat(memory->fd(), &status) != 0 || !memory->read(0, containers.first_offset(), format->prefix) ||
        !memory->read(containers.first_offset(), int64_t(status.st_size), format->eof))
        fail_encode(path, strerror(errno));
    format->major_version = containers.major_version();
    return format;
}

// ---------------------------------------------------------------- batches

CramBatchBytes::~CramBatchBytes() {
    if (base_) munmap(base_, capacity_);
}

void CramBatchBytes::grow(size_t needed) {
    constexpr size_t HUGE_PAGE = size_t(2) << 20;
    size_t capacity = std::max(capacity_ * 2, size_t(16) << 20);
    while (capacity < needed) capacity *= 2;
    capacity = (capacity + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* made = base_ ? mremap(base_, capacity_, capacity, MREMAP_MAYMOVE)
                       : mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (made == MAP_FAILED) throw std::bad_alloc();
    // Fewer faults on first touch; a kernel without huge pages ignores it.
    madvise(made, capacity, MADV_HUGEPAGE);
    base_ = static_cast<uint8_t*>(made);
    capacity_ = capacity;
}

void CramBatchBytes::prepare(size_t n) {
    if (n > capacity_) grow(n);
    // Without the call (kernels before 5.14) the reading thread touches them.
    madvise(base_, n, MADV_POPULATE_WRITE);
}

namespace {
// The codec's layout pads the name with NULs so that the CIGAR is 4-byte
// aligned; otherwise the data block is the same.
uint32_t name_pad(const BamRecord* r) { return (4 - r->qname_len % 4) % 4; }

// r's fields into b, its data block into data (length bytes, see name_pad).
void fill_bam1(const BamRecord* r, bam1_t* b, uint8_t* data, size_t length) {
    const uint32_t pad = name_pad(r);
    memcpy(data, r->data, r->qname_len);
    memset(data + r->qname_len, 0, pad);
    memcpy(data + r->qname_len + pad, r->data + r->qname_len, size_t(r->data_len) - r->qname_len);
    b->l_data = int(length);
    bam1_core_t& core = b->core;
    core.tid = r->tid;
    core.pos = r->pos;
    core.bin = r->bin;
    core.qual = r->mapq;
    core.l_extranul = uint8_t(pad);
    core.flag = r->flag;
    core.l_qname = uint16_t(r->qname_len + pad);
    core.n_cigar = r->n_cigar;
    core.l_qseq = r->seq_len;
    core.mtid = r->mtid;
    core.mpos = r->mpos;
    core.isize = r->isize;
}
}  // namespace

CramWriteBatch::CramWriteBatch() = default;
CramWriteBatch::~CramWriteBatch() = default;

void CramWriteBatch::reserve(size_t n) {
    heads_.reserve(n);
    offsets_.reserve(n);
}

void CramWriteBatch::prepare(size_t records, size_t bytes) {
    if (heads_.size() < records) {
        heads_.resize(records);
        offsets_.resize(records);
    }
    data_.prepare(bytes);
}

void CramWriteBatch::add(const BamRecord* r) {
    if (count_ == heads_.size()) {
        heads_.emplace_back();
        offsets_.push_back(0);
    }
    const size_t length = size_t(r->data_len) + name_pad(r);
    offsets_[count_] = data_.size();
    bam1_t& b = heads_[count_];
    fill_bam1(r, &b, data_.extend(length), length);
    ++count_;
}

void CramWriteBatch::seal() {
    records_.resize(count_);
    for (size_t i = 0; i < count_; ++i) {
        bam1_t& b = heads_[i];
        b.data = data_.base() + offsets_[i];
        b.m_data = uint32_t(b.l_data);
        records_[i] = &b;
    }
}

void bam_record_to_bam1(const BamRecord* r, bam1_t* b) {
    const size_t length = size_t(r->data_len) + name_pad(r);
    if (b->m_data < length) {
        void* grown = realloc(b->data, length);
        if (!grown) throw std::bad_alloc();
        b->data = static_cast<uint8_t*>(grown);
        b->m_data = length;
    }
    fill_bam1(r, b, b->data, length);
}

void CramWriteBatch::encode(const CramOutputFormat& format) {
    seal();
    bytes.clear();
    entries.clear();
    const std::unique_ptr<MemoryFile> memory = write_cram(format, records_.data(), count_);
    int64_t end = 0;
    if (!collect(memory->fd(), -1, format, end)) fail_encode(format.path, "the containers do not hold every read");
}

bool CramWriteBatch::collect(int fd, int64_t from, const CramOutputFormat& format, int64_t& end) {
    CramContainerReader containers(fd, format.path);
    containers.read_definition();
    const int64_t first = from < 0 ? containers.first_offset() : from;
    CramContainerInfo container;
    size_t record = 0;
    int64_t begin = first;
    end = first;
    for (int64_t at = first; containers.read(at, container); at = container.next_offset) {
        if (container.n_records == 0) continue;  // the end-of-file container
        end = container.next_offset;
        const size_t slices = container.landmarks.size();
        for (size_t i = 0; i < slices; ++i) {
            const CramSliceInfo slice = containers.read_slice(container, i);
            const int32_t offset = container.landmarks[i];
            const int64_t next = i + 1 < slices ? container.landmarks[i + 1] : container.next_offset - container.data_offset;
            slice_entries(slice, record, container.offset - begin, offset, int32_t(next - offset));
            record += size_t(slice.n_records);
        }
    }
    if (record != count_) return false;
    if (!MemoryFile::read(fd, begin, end, bytes)) fail_encode(format.path, strerror(errno));
    return true;
}

void CramWriteBatch::slice_entries(const CramSliceInfo& slice, size_t first_record, int64_t container_offset,
                                   int32_t slice_offset, int32_t slice_size) {
    if (slice.ref_id != -2) {
        entries.push_back({slice.ref_id, slice.ref_start, slice.ref_span, container_offset, slice_offset, slice_size});
        return;
    }
    // A slice of several contigs: one line per contig, from its reads, so
    // that a region query finds the slice under each of them.
    size_t line = entries.size();
    for (size_t i = first_record; i < first_record + size_t(slice.n_records) && i < count_; ++i) {
        const bam1_t* b = records_[i];
        const int32_t tid = b->core.tid;
        if (entries.size() == line || entries.back().refid != tid) {
            entries.push_back({tid, tid < 0 ? 0 : int32_t(b->core.pos + 1), tid < 0 ? 1 : 0, container_offset,
                               slice_offset, slice_size});
        }
        if (tid < 0) continue;
        CraiEntry& entry = entries.back();
        const int64_t end = bam_endpos(b);
        entry.span = std::max<int32_t>(entry.span, int32_t(end - (entry.start - 1)));
    }
}

// ---------------------------------------------------------------- lanes

CramEncoderLane::CramEncoderLane() = default;
CramEncoderLane::~CramEncoderLane() { drop(); }

void CramEncoderLane::drop() {
    closing_read_ = false;
    taken_ = 0;
    if (!writer_ || !writer_->file) {
        writer_.reset();
        return;
    }
    {
        std::lock_guard<CramRef::TableLock> alone(ref_->table_lock());
        hts_close(writer_->file);
        writer_->file = nullptr;
    }
    writer_.reset();
}

void CramEncoderLane::set_bases(int bases_per_slice) {
    hts_set_opt(writer_->file, CRAM_OPT_BASES_PER_SLICE, bases_per_slice);
}

// The codec keeps each container's copies of its reads in an array of
// reads per slice x slices per container places, taken at the container's
// start and handed on to later containers; at close it frees as many
// places of every array as the product is then. So the product stays the
// same for the writer's whole life: a smaller one would lose the reads
// beyond it, a larger one would let a container fill an array made
// shorter. The product is the batch's read limit rounded up to a multiple
// of every slice count, and a container of n slices is told product / n
// reads per slice, never fewer than a planned slice holds (the planned
// starts end the slices).
void CramEncoderLane::set_slices(const CramOutputFormat& format, int slices) {
    constexpr int32_t EVERY_COUNT = 2520;  // a multiple of 1..SLICES_PER_CONTAINER
    static_assert(SLICES_PER_CONTAINER <= 10);
    const int32_t product = (format.records_limit + EVERY_COUNT - 1) / EVERY_COUNT * EVERY_COUNT;
    hts_set_opt(writer_->file, CRAM_OPT_SEQS_PER_SLICE, product / slices);
    hts_set_opt(writer_->file, CRAM_OPT_SLICES_PER_CONTAINER, slices);
}

// Where the codec would start slices and containers in a writer of the
// batch's own: a slice at each change of contig, after reads_per_slice
// reads or 500 bases per read of it; a container at each change of contig
// and after SLICES_PER_CONTAINER slices.
void CramEncoderLane::plan(const CramOutputFormat& format, const CramWriteBatch& batch) {
    const int32_t reads_per_slice = format.records_limit / SLICES_PER_CONTAINER;
    const int64_t bases_per_slice = int64_t(reads_per_slice) * 500;
    starts_.assign(batch.count_, NO_START);
    slices_.clear();
    int32_t reads = 0;
    int64_t bases = 0;
    for (size_t i = 0; i < batch.count_; ++i) {
        const bam1_t* b = batch.records_[i];
        bool container = i == 0 || b->core.tid != batch.records_[i - 1]->core.tid;
        const bool slice = container || reads == reads_per_slice || bases >= bases_per_slice;
        if (slice && !container && slices_.back() == SLICES_PER_CONTAINER) container = true;
        if (container) slices_.push_back(0);
        if (slice) {
            starts_[i] = container ? CONTAINER_START : SLICE_START;
            ++slices_.back();
            reads = 0;
            bases = 0;
        }
        ++reads;
        bases += b->core.l_qseq;
    }
}

void CramEncoderLane::write(const CramOutputFormat& format, CramWriteBatch& batch) {
    plan(format, batch);
    std::shared_lock<CramRef::TableLock> coding(format.ref->table_lock());
    size_t container = 0;
    bool cutting = false;
    for (size_t i = 0; i < batch.count_; ++i) {
        // A slice ends where the next read finds it holding at least the
        // bases the writer allows: none at a planned start, so that the
        // closing read's container ends here too.
        if (starts_[i] == CONTAINER_START) {
            // The codec may derive the bases per slice from the reads per
            // slice: they are set again after.
            set_slices(format, slices_[container++]);
            cutting = true;
            set_bases(0);
        } else if ((starts_[i] != NO_START) != cutting) {
            cutting = !cutting;
            set_bases(cutting ? 0 : INT_MAX);
        }
        if (sam_write1(writer_->file, writer_->header.get(), batch.records_[i]) < 0)
            fail_encode(format.path, "the encoder failed");
        if (i == 0 && closing_read_) skip_closing_read(format);
    }
}

// The batch's first read finished the container of the closing read after
// the lane's batch before: its bytes are passed over.
void CramEncoderLane::skip_closing_read(const CramOutputFormat& format) {
    closing_read_ = false;
    struct stat status;
    if (hflush(cram_fd_get_fp(writer_->file->fp.cram)) != 0 || fstat(writer_->memory->fd(), &status) != 0)
        fail_encode(format.path, strerror(errno));
    pass_over(int64_t(status.st_size));
}

// The bytes up to end are not needed again: the memory goes back.
void CramEncoderLane::pass_over(int64_t end) {
    if (taken_ > 0) fallocate(writer_->memory->fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, taken_, end - taken_);
    taken_ = end;
}

// One more read, written as a next batch's first, makes the codec finish
// the batch's last container now; that read's container is left under way.
void CramEncoderLane::end_containers(const CramOutputFormat& format, CramWriteBatch& batch) {
    std::shared_lock<CramRef::TableLock> coding(format.ref->table_lock());
    set_slices(format, 1);
    set_bases(0);
    if (sam_write1(writer_->file, writer_->header.get(), batch.records_[0]) < 0)
        fail_encode(format.path, "the encoder failed");
    if (hflush(cram_fd_get_fp(writer_->file->fp.cram)) != 0) fail_encode(format.path, strerror(errno));
    closing_read_ = true;
}

bool CramEncoderLane::take(const CramOutputFormat& format, CramWriteBatch& batch) {
    batch.bytes.clear();
    batch.entries.clear();
    int64_t end = 0;
    if (!batch.collect(writer_->memory->fd(), taken_, format, end)) return false;
    pass_over(end);
    return true;
}

void CramEncoderLane::encode(const CramOutputFormat& format, CramWriteBatch& batch) {
    if (batch.count_ == 0) return;
    batch.seal();
    if (!writer_) {
        writer_ = format.stock->take(format);
        ref_ = format.ref;
        taken_ = -1;  // from the first container on
        set_bases(INT_MAX);
    }
    write(format, batch);
    end_containers(format, batch);
    if (take(format, batch)) return;
    // The codec ended the containers elsewhere: the batch is encoded alone,
    // and the lane's next batch starts a new writer.
    drop();
    batch.encode(format);
}

void CramEncoderLane::close(const CramOutputFormat& format) {
    if (!writer_) return;
    // Codes only the closing read's container, which is never taken.
    bool closed;
    {
        std::shared_lock<CramRef::TableLock> coding(format.ref->table_lock());
        closed = close_coding_writer(format.ref, writer_->file);
    }
    if (!closed) fail_encode(format.path, "the encoder failed");
    drop();
}
