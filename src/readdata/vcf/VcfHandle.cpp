/*
 * Merges sorted line files into one indexed output while holding a limited batch of lines per
 * input. Each VcfHandle owns an open file, and a FetchState reads it in batches, exposing one
 * record at a time as current. mergeSortedVcfFiles keeps the states in a priority queue, writes
 * the smallest current record, then advances that state and queues it again. Records point into
 * their state's text buffer, so a record has to be written before its state advances.
 */
#include "readdata/vcf/VcfHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <stdexcept>
#include <string_view>

#include "readdata/io/GzipFile.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/VCFHeader.h"

namespace {
// Most bytes of stored lines (NULs included) a reader holds per input.
constexpr size_t kFetchTextBytes = 524288;
}  // namespace

bool path_ends_with_gz(const std::string& path) {
    return path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

bool merge_line_position(const char* column, const char* end, int32_t& pos) {
    int64_t value = 0;
    const char* at = column;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + (*at - '0');
        // Checking after each digit keeps value far below the limits of int64_t, however many
        // digits follow.
        if (value > INT32_MAX) return false;
    }
    if (at == column || at == end || *at != '\t' || value == 0) return false;
    pos = int32_t(value);
    return true;
}

bool vcf_record_before(const VcfHandle::Record& a, const VcfHandle::Record& b) {
    if (a.contig != b.contig) return a.contig < b.contig;
    if (a.pos != b.pos) return a.pos < b.pos;
    // The stored lines end in a NUL, which strcmp relies on. Comparing whole lines makes the order
    // of records at one position independent of which input they came from.
    return std::strcmp(a.line, b.line) < 0;
}

VcfHandle::VcfHandle(const std::vector<Contig>* contigs, const char* path) : path(path), contigs(contigs) {
    // The inflated text is a member because fmemopen reads from it in place; it has to live until
    // the destructor has closed file.
    if (file_compression(path) != FileCompression::PLAIN) {
        std::string reason;
        if (!read_gzip_file(this->path, inflated, reason))
            throw std::runtime_error("VcfHandle: Cannot not open file " + this->path + ", " + reason);
        // fmemopen refuses an empty buffer; an empty input reads as /dev/null.
        file = inflated.empty() ? std::fopen("/dev/null", "r") : fmemopen(inflated.data(), inflated.size(), "r");
    } else {
        file = std::fopen(path, "r");
    }
    if (!file) throw std::runtime_error("VcfHandle: Cannot not open file " + this->path + ", " + std::strerror(errno));
    // If a name occurs twice in the list, emplace keeps its first number.
    for (size_t i = 0; i < contigs->size(); ++i) contigIndex.emplace((*contigs)[i].name, int(i));
}

VcfHandle::~VcfHandle() {
    if (file) std::fclose(file);
}

VcfHandle::FetchState::~FetchState() { std::free(lineBuffer); }

bool VcfHandle::iterator::operator<(const iterator& other) const {
    // The arguments are swapped: of positions 100 and 200, the iterator at 200 compares as less,
    // so the one at 100 comes to the top. Both states must have a current record.
    return vcf_record_before(*other.state->current, *state->current);
}

bool VcfHandle::FetchState::parseLine(const char* line, size_t bytes, int64_t number) {
    // A line longer than the buffer gets a buffer of its own size; this only
    // happens with the buffer empty, so no stored record moves.
    if (used + bytes + 1 > text.size()) text.resize(std::max(kFetchTextBytes, used + bytes + 1));
    // The line is copied before it is judged, but used grows only at the end, so the bytes of a
    // dropped line are overwritten by the next one.
    char* copy = text.data() + used;
    std::memcpy(copy, line, bytes);
    copy[bytes] = '\0';
    const char* tab1 = static_cast<const char*>(std::memchr(copy, '\t', bytes));
    const char* tab2 = tab1 ? static_cast<const char*>(std::memchr(tab1 + 1, '\t', copy + bytes - tab1 - 1)) : nullptr;
    const char* tab3 = tab2 ? static_cast<const char*>(std::memchr(tab2 + 1, '\t', copy + bytes - tab2 - 1)) : nullptr;
    if (!tab1) throw std::runtime_error("VcfHandle: " + handle->path + " is in incorrect format or corrupted");
    auto contig = handle->contigIndex.find(std::string_view(copy, size_t(tab1 - copy)));
    // This comes before the check for the third tab, so a short line of an unknown contig is
    // dropped rather than reported as corrupt.
    if (contig == handle->contigIndex.end()) return false;
    if (!tab3) throw std::runtime_error("VcfHandle: " + handle->path + " is in incorrect format or corrupted");
    Record r;
    if (!merge_line_position(tab1 + 1, copy + bytes, r.pos))
        throw std::runtime_error("VcfHandle: bad position at line " + std::to_string(number) + " of file " +
                                 handle->path);
    r.contig = contig->second;
    // An input out of order would reach the output's index out of order.
    if (r.contig < lastContig || (r.contig == lastContig && r.pos < lastPos))
        throw std::runtime_error("VcfHandle: " + handle->path + " is not sorted at line " + std::to_string(number));
    lastContig = r.contig;
    lastPos = r.pos;
    r.length = int32_t(bytes);
    r.idLength = int32_t(tab3 - tab2 - 1);
    r.line = copy;
    records.push_back(r);
    used += bytes + 1;
    return true;
}

// Starts a new batch in the same buffer, which invalidates the records handed out before. It also
// makes the batch's first record current, and returns false when the input has no more records.
bool VcfHandle::FetchState::refill() {
    used = 0;
    nextRecord = 0;
    records.clear();
    if (text.empty()) text.resize(kFetchTextBytes);
    // The line that did not fit into the previous batch goes first, or the input's order would be
    // lost.
    if (holding) {
        holding = false;
        parseLine(held.data(), held.size(), heldNumber);
    }
    for (;;) {
        const ssize_t n = getdelim(&lineBuffer, &lineCapacity, '\n', handle->file);
        if (n <= 0) break;
        ++lineNumber;
        if (lineBuffer[0] == '#') continue;
        // With 524000 bytes used, a line of 400 bytes would need 524401 and is held for the next
        // batch. The test for used > 0 lets an overlong line through when the buffer is empty;
        // otherwise it would be held again and again.
        if (used > 0 && used + size_t(n) + 1 > kFetchTextBytes) {
            held.assign(lineBuffer, size_t(n));
            heldNumber = lineNumber;
            holding = true;
            break;
        }
        parseLine(lineBuffer, size_t(n), lineNumber);
    }
    if (std::ferror(handle->file))
        throw std::runtime_error("VcfHandle: failed to read file " + handle->path + ", " + std::strerror(errno));
    // A batch is cut short only after a line was stored, so no records here means the end of the
    // input.
    if (records.empty()) return false;
    return next();
}

bool VcfHandle::FetchState::next() {
    if (nextRecord < records.size()) {
        current = &records[nextRecord++];
        return true;
    }
    return refill();
}

void VcfHandle::FetchState::advance() {
    if (next()) return;
    std::free(lineBuffer);
    lineBuffer = nullptr;
    lineCapacity = 0;
    // Swapping with an empty vector gives the memory back at once, where clear() would keep it. An
    // input that is used up then costs little while the others go on.
    std::vector<char>().swap(text);
    records.clear();
    // A null current tells the merge loop not to queue this state again.
    current = nullptr;
    handle = nullptr;
}

namespace {
void finish_contig(SortedVcfWriter& writer) {
    VCFWriter::Result result;
    writer.endContig(&result);
    writer.genomeIndex().addContigIndex(std::move(result.ci));
}

void write_record(SortedVcfWriter& writer, const VcfHandle::Record& r, const char* output) {
    VCFWriter::IndexUpdate update(&writer, uint32_t(r.pos - 1), uint32_t(r.pos - 1 + r.idLength));
    if (writer.output()->write(r.line, size_t(r.length)) != ssize_t(r.length))
        throw std::invalid_argument(std::string("VcfFileMerger: failed to write to file ") + output + ", " +
                                    std::strerror(errno));
    update.finish();
}
}  // namespace

void mergeSortedVcfFiles(const std::vector<Contig>* contigs, const std::vector<std::string>& paths,
                         const char* output, VCFHeader* header) {
    std::vector<std::unique_ptr<VcfHandle>> handles;
    // All inputs are opened before the output, so one that cannot be opened fails the merge before
    // the output is touched.
    for (const std::string& path : paths) handles.push_back(std::make_unique<VcfHandle>(contigs, path.c_str()));
    SortedVcfWriter writer("Dedup");
    writer.open(output);
    writer.genomeIndex().setContigs(*contigs);
    if (header) writer.writeHeader(*header);

    std::priority_queue<VcfHandle::iterator> queue;
    for (auto& handle : handles) {
        // The queue copies its iterators, and the shared pointer lets the copies refer to one
        // reader, which itself cannot be copied.
        VcfHandle::iterator it{std::make_shared<VcfHandle::FetchState>(handle.get())};
        if (it.state->refill()) queue.push(it);
    }
    int currentContig = -1;
    while (!queue.empty()) {
        // The copy keeps the state alive after pop(). The order below matters: the record is
        // written before advance() may refill the buffer it points into, and the state leaves the
        // queue before its current record changes, as changing it inside would break the heap.
        VcfHandle::iterator top = queue.top();
        const VcfHandle::Record& r = *top.state->current;
        // Every input is in contig order, so each contig's records come out as one unbroken run
        // and it is begun and ended once.
        if (r.contig != currentContig) {
            if (currentContig >= 0) finish_contig(writer);
            writer.beginContig((*contigs)[size_t(r.contig)].name);
            currentContig = r.contig;
        }
        write_record(writer, r, output);
        queue.pop();
        top.state->advance();
        if (top.state->current) queue.push(top);
    }
    if (currentContig >= 0) finish_contig(writer);
    writer.close();
}
