/*
 * Turns VCF lines arriving in any order into one sorted, indexed file. The add methods spread the
 * lines over temporary files by contig group; merge() then sorts each file in memory, merges the
 * files of a group and appends the groups to the output in turn. Groups are runs of neighbouring
 * contigs, so joining them by number gives the full order. With a pool, groups are sorted side by
 * side, each task writing to its own slot of preparedGroups, while the output is written by the
 * thread that runs merge(). Adding must be finished before merge() starts.
 */
#include "readdata/vcf/VcfMerger.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string_view>

#include "base/CreatedFiles.h"
#include "base/ProfileStat.h"
#include "base/thread_coop.h"
#include "readdata/index/GenomeIndexFactory.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfHandle.h"

namespace {
// A sort holds its file's lines in chunks of this size; a longer line gets
// a chunk of its own.
constexpr size_t kSortChunkBytes = 1048576;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

std::string system_reason() { return std::strerror(errno); }

// A negative place names the group's merged file, as in "_tmp_3"; otherwise the name is that of
// one of its temporary files, as in "_tmp_3_0".
std::string format_name(const std::string& stem, int group, int place) {
    std::string name = CreatedFiles::part_base(stem) + "_tmp_" + std::to_string(group);
    if (place >= 0) name += "_" + std::to_string(place);
    return name;
}

// The lines of one temporary file, held in chunks while they are sorted.
class LineChunks {
public:
    // Copies a line and ends it with a NUL for strcmp, but does not claim the space: unless keep()
    // follows, the next store() overwrites it. Chunks are never resized, so pointers to kept lines
    // stay valid while more chunks are added.
    char* store(const char* line, size_t bytes) {
        if (chunks.empty() || chunkUsed + bytes + 1 > chunkSize) {
            chunkSize = std::max(kSortChunkBytes, bytes + 1);
            chunks.emplace_back(new char[chunkSize]);
            chunkUsed = 0;
        }
        char* copy = chunks.back().get() + chunkUsed;
        std::memcpy(copy, line, bytes);
        copy[bytes] = '\0';
        return copy;
    }
    // Keeps the bytes of the line stored last.
    void keep(size_t bytes) { chunkUsed += bytes + 1; }

private:
    std::vector<std::unique_ptr<char[]>> chunks;
    size_t chunkSize = 0;
    size_t chunkUsed = 0;
};

void write_sorted(const std::vector<VcfHandle::Record>& records, const std::string& name) {
    // The sorted lines go to a second file that then replaces the unsorted one, so the name the
    // group's list holds stays right.
    const std::string sortedName = name + ".tmp";
    FilePtr out(CreatedFiles::fopen(sortedName.c_str(), "w"));
    if (!out) throw std::invalid_argument("VcfMerger: Cannot not open file " + sortedName + ", " + system_reason());
    for (const VcfHandle::Record& r : records) {
        if (std::fwrite(r.line, 1, size_t(r.length), out.get()) != size_t(r.length))
            throw std::invalid_argument("VcfMerger: failed to write to file " + sortedName + ", " + system_reason());
    }
    // Buffered bytes may fail to reach the disk only at this point, so the result of closing is
    // checked. release() keeps the deleter from closing the file a second time.
    if (std::fclose(out.release()) != 0)
        throw std::invalid_argument("VcfMerger: failed to write to file " + sortedName + ", " + system_reason());
    if (std::rename(sortedName.c_str(), name.c_str()) != 0)
        throw std::invalid_argument("VcfMerger: failed to rename file " + sortedName + " to " + name + ", " +
                                    system_reason());
    CreatedFiles::renamed(sortedName, name);
}
}  // namespace

VcfMerger::VcfMerger(const std::vector<Contig>* contigs, std::string path, int maxLines)
    : contigs(contigs), path(std::move(path)), groups(kGroups), maxLines(std::max(maxLines, 1)) {
    const size_t n = contigs->size();
    // Were there 10 groups and 25 contigs, perGroup would be 2 and larger 5: the first five groups
    // take three contigs each and the others two. With fewer contigs than groups, the first groups
    // take one each and the rest stay empty.
    const size_t perGroup = n / kGroups;
    const size_t larger = n % kGroups;  // the first groups take one contig more
    size_t contig = 0;
    for (size_t g = 0; g < size_t(kGroups) && contig < n; ++g) {
        const size_t take = perGroup + (g < larger ? 1 : 0);
        for (size_t i = 0; i < take; ++i, ++contig) contigGroup.push_back(int(g));
    }
    for (size_t i = 0; i < n; ++i) contigIndex.emplace((*contigs)[i].name, int(i));
    // A contig longer than the output's index can address (a .tbi's 2^29)
    // is refused now, not after the whole run.
    outputKind = create_output_genome_index(this->path.c_str(), GenomeIndex::Options{});
    for (const Contig& contig : *contigs)
        if (uint64_t(contig.length) > outputKind->startLimit())
            throw std::invalid_argument("VcfMerger: cannot index contig " + std::string(contig.name) + " of length " +
                                        std::to_string(contig.length) + " in " +
                                        outputKind->indexPath(this->path.c_str()) + ", which holds positions up to " +
                                        std::to_string(outputKind->startLimit()) + " only");
}

VcfMerger::~VcfMerger() {
    // Failures are not reported here, because an exception leaving a destructor would end the
    // program.
    closeTempFiles(false);
    // Clears up after a run that never reached merge() or left it early; after a complete merge
    // the lists are empty and nothing is done.
    for (int g = 0; g < kGroups; ++g) removeGroupFiles(g);
}

void VcfMerger::initHeader(VCFHeader&) {}

// Returns the group's open file with room for one more line. A full file is closed before the next
// is started, so each group has at most one file open.
VcfMerger::TempFile& VcfMerger::tempFileFor(int group) {
    std::vector<TempFile>& list = groups[size_t(group)];
    if (list.empty() || list.back().lines >= maxLines) {
        if (!list.empty() && list.back().file) {
            FILE* full = list.back().file;
            // Cleared before closing, so that closeTempFiles does not close the file again if the
            // throw below is taken.
            list.back().file = nullptr;
            if (std::fclose(full) != 0)
                throw std::runtime_error("VcfMerger: failed to write to file " + list.back().path + ", " +
                                         system_reason());
        }
        list.emplace_back();
    }
    TempFile& temp = list.back();
    // This is reached with a new entry, and also with one whose earlier opening failed; the same
    // name is then tried again.
    if (!temp.file) {
        temp.path = format_name(path, group, int(list.size()) - 1);
        temp.file = CreatedFiles::fopen(temp.path.c_str(), "w");
        if (!temp.file)
            throw std::runtime_error("VcfMerger: Cannot not open file " + temp.path + ", " + system_reason());
    }
    return temp;
}

void VcfMerger::add(FILE* in) { add(in, std::string()); }

void VcfMerger::add(FILE* in, const std::string& name) {
    int64_t lineNumber = 0;
    char* raw = nullptr;
    size_t capacity = 0;
    std::unique_ptr<char, FreeDeleter> buffer;
    for (;;) {
        const ssize_t n = getdelim(&raw, &capacity, '\n', in);
        // getdelim may have moved or freed the old buffer while growing it, so the old pointer is
        // let go without freeing and the current one taken over. A plain reset(raw) would free the
        // old address a second time.
        buffer.release();
        buffer.reset(raw);
        if (n <= 0) break;
        ++lineNumber;
        // Header lines, lines without a tab and lines of contigs outside the list are dropped
        // without a message, though they still count for the line numbers in errors.
        if (raw[0] == '#') continue;
        const char* tab = static_cast<const char*>(std::memchr(raw, '\t', size_t(n)));
        if (!tab) continue;
        auto contig = contigIndex.find(std::string_view(raw, size_t(tab - raw)));
        if (contig == contigIndex.end()) continue;
        int32_t pos = 0;
        // A bad position is refused here, where the input's name and line number are still known;
        // in the temporary files both are lost.
        if (!merge_line_position(tab + 1, raw + n, pos))
            throw std::runtime_error("VcfMerger: bad position at line " + std::to_string(lineNumber) + " of " +
                                     (name.empty() ? std::string("the input") : "file " + name));
        // A line past a shorter contig's end may still lie beyond what the
        // output's index can address.
        if (uint64_t(pos) - 1 >= outputKind->startLimit())
            throw std::runtime_error("VcfMerger: " + outputKind->beyondLimitMessage(contig->first, uint64_t(pos) - 1,
                                                                                   path.c_str()));
        TempFile& temp = tempFileFor(contigGroup[size_t(contig->second)]);
        // A last line without its line feed gets one, so that it does not run
        // into the next input's first line.
        const bool complete = raw[n - 1] == '\n';
        const bool written = std::fwrite(raw, 1, size_t(n), temp.file) == size_t(n) &&
                             (complete || std::fputc('\n', temp.file) != EOF);
        if (!written)
            throw std::runtime_error("VcfMerger: failed to write to file " + temp.path + ", " + system_reason());
        // The count lets tempFileFor start a new file at maxLines, which limits how many lines one
        // sort holds in memory.
        ++temp.lines;
    }
}

int VcfMerger::add(const char* inputPath) {
    FILE* in = std::fopen(inputPath, "r");
    if (!in)
        throw std::runtime_error(std::string("VcfMerger: Cannot not open file ") + inputPath + ", " + system_reason());
    try {
        add(in, inputPath);
    } catch (...) {
        // The handle is a plain FILE pointer, so it has to be closed by hand before the exception
        // goes on.
        std::fclose(in);
        throw;
    }
    return std::fclose(in);
}

void VcfMerger::closeTempFiles(bool report) {
    for (std::vector<TempFile>& list : groups) {
        for (TempFile& temp : list) {
            if (!temp.file) continue;
            const int closed = std::fclose(temp.file);
            // Cleared before the throw, so that the destructor's later call closes the remaining
            // files and not this one again.
            temp.file = nullptr;
            if (closed != 0 && report)
                throw std::runtime_error("VcfMerger: failed to write to file " + temp.path + ", " + system_reason());
        }
    }
}

std::string VcfMerger::groupFileName(int group) const { return format_name(path, group, -1); }

void VcfMerger::removeGroupFiles(int group) {
    const std::vector<TempFile>& list = groups[size_t(group)];
    // A group that never received a line has no files to remove.
    if (list.empty()) return;
    for (const TempFile& temp : list) {
        CreatedFiles::remove(temp.path);
        // A sort that failed before its rename may have left this file behind.
        CreatedFiles::remove(temp.path + ".tmp");
    }
    const std::string groupFile = groupFileName(group);
    // These are the group's merged file and its index, then the compressed copy and its index.
    for (const char* suffix : {"", ".idx", ".gz", ".gz.tbi"}) CreatedFiles::remove(groupFile + suffix);
}

// Sorts one temporary file in place, holding all its lines in memory. The sort moves the small
// records; the lines themselves stay where they were stored.
void VcfMerger::sortFile(const std::string& name) {
    FilePtr in(std::fopen(name.c_str(), "r"));
    if (!in) throw std::invalid_argument("VcfMerger: Cannot not open file " + name + ", " + system_reason());
    LineChunks chunks;
    std::vector<VcfHandle::Record> records;
    int64_t lineNumber = 0;
    char* raw = nullptr;
    size_t capacity = 0;
    std::unique_ptr<char, FreeDeleter> buffer;
    for (;;) {
        const ssize_t n = getdelim(&raw, &capacity, '\n', in.get());
        buffer.release();
        buffer.reset(raw);
        if (n <= 0) break;
        ++lineNumber;
        if (raw[0] == '#') continue;
        // The record must point at this copy, because raw is overwritten by the next getdelim.
        char* line = chunks.store(raw, size_t(n));
        const char* tab = static_cast<const char*>(std::memchr(line, '\t', size_t(n)));
        if (!tab) throw std::runtime_error("VcfMerger: " + name + " is in incorrect format or corrupted");
        auto contig = contigIndex.find(std::string_view(line, size_t(tab - line)));
        if (contig == contigIndex.end()) continue;
        // The space is claimed once the contig is known; the line of an unknown contig is
        // overwritten by the next.
        chunks.keep(size_t(n));
        VcfHandle::Record r;
        r.contig = contig->second;
        if (!merge_line_position(tab + 1, line + n, r.pos))
            throw std::runtime_error("VcfMerger: bad position at line " + std::to_string(lineNumber) + " of file " +
                                     name);
        r.length = int32_t(n);
        r.line = line;
        records.push_back(r);
    }
    if (std::ferror(in.get()))
        throw std::invalid_argument("VcfMerger: failed to read file " + name + ", " + system_reason());
    in.reset();
    // Lines that tie under this order are equal as strings, so it does not matter that std::sort
    // may reorder them. The result does not depend on the order in which the lines were added.
    std::sort(records.begin(), records.end(), vcf_record_before);
    write_sorted(records, name);
}

// The file the output takes the group from: for a ".gz" output the group is
// compressed and indexed first, while other groups still work, so that only
// the copying waits for the group's turn.
std::string VcfMerger::prepareGroup(const std::string& groupFile) {
    if (!path_ends_with_gz(path)) return groupFile;
    const std::string compressed = groupFile + ".gz";
    indexVcfFile(groupFile.c_str(), compressed.c_str(), nullptr, pool);
    return compressed;
}

// Sorts, merges and (for ".gz") compresses one group. Appending waits for
// the group's turn on the thread that runs merge(): a pool thread that
// waited here would hold up the tasks the earlier groups hand to the pool.
void VcfMerger::mergeGroup(Data* taken) {
    // Takes ownership first, so that the task's data is freed on every way out.
    const std::unique_ptr<Data> data(taken);
    const int group = data->group;
    const std::string groupFile = groupFileName(group);
    // Each group has its own slot, and the vector keeps its size while tasks run, so the slots
    // need no lock.
    Prepared& prepared = preparedGroups[size_t(group)];
    try {
        std::vector<std::string> sorted;
        bool hasLines = false;
        for (const TempFile& temp : groups[size_t(group)]) {
            sortFile(temp.path);
            sorted.push_back(temp.path);
            hasLines = hasLines || temp.lines > 0;
        }
        // Without lines appendFrom stays empty, which appendGroup takes to mean that there is
        // nothing to append.
        if (hasLines) {
            mergeSortedVcfFiles(contigs, sorted, groupFile.c_str(), nullptr);
            prepared.appendFrom = prepareGroup(groupFile);
        }
    } catch (...) {
        // The error is stored rather than thrown so that merge() still gives the other groups
        // their turn and removes their files.
        prepared.error = std::current_exception();
    }
}

// Every group takes its turn, failed or not; after a failure the output is
// not touched again, and each group's files go once it had its turn.
void VcfMerger::appendGroup(int group, VCFWriter& writer) {
    Prepared& prepared = preparedGroups[size_t(group)];
    if (!prepared.error && !failed && !prepared.appendFrom.empty()) {
        try {
            writer.merge(prepared.appendFrom.c_str());
        } catch (...) {
            prepared.error = std::current_exception();
        }
    }
    // Once set, this stays set for the rest of the merge: if group 2 fails, group 3 is not
    // appended even when it was prepared without error.
    if (prepared.error) failed = true;
    removeGroupFiles(group);
}

void VcfMerger::merge() {
    static ProfileStat* const stat = get_profile_stat("vcfmerge");
    ScopedTimer timer(stat);
    SortedVcfWriter writer("Dedup");
    writer.open(path.c_str());
    VCFHeader header;
    initHeader(header);
    for (const Contig& contig : *contigs) {
        const std::string length = std::to_string(contig.length);
        header.addDefinition("contig", contig.name, "length", length.c_str(), "assembly", "unknown", nullptr);
    }
    writer.genomeIndex().setContigs(*contigs);
    writer.writeHeader(header);
    // sortFile opens the files by name and would miss bytes still in these buffers. A write that
    // fails only now ends the merge before anything is sorted.
    closeTempFiles(true);

    failed = false;
    // All slots must exist before the first task starts, as the tasks index into them.
    preparedGroups.assign(kGroups, Prepared{});
    std::vector<std::future<void>> futures;
    for (int g = 0; g < kGroups; ++g) {
        auto data = std::make_unique<Data>();
        data->group = g;
        data->writer = &writer;
        if (pool) {
            // Ownership passes through the raw pointer to mergeGroup, which wraps it again.
            Data* task = data.release();
            futures.push_back(pool->submit([this, task] { mergeGroup(task); }));
        } else {
            // Without a pool each group is sorted, appended and removed before the next begins, so
            // its files do not pile up.
            mergeGroup(data.release());
            appendGroup(g, writer);
        }
    }
    // Groups are taken by number, not in the order they finish, because the output must follow the
    // contig order.
    for (size_t g = 0; g < futures.size(); ++g) {
        pool->wait(futures[g]);
        futures[g].get();
        appendGroup(int(g), writer);
    }
    // Every group's files are gone now; a second merge finds no lines.
    for (std::vector<TempFile>& list : groups) list.clear();
    // The error thrown is that of the lowest-numbered failed group, which need not be the first
    // that happened. It is raised after all groups had their turn and before the output is closed
    // below.
    for (const Prepared& prepared : preparedGroups)
        if (prepared.error) std::rethrow_exception(prepared.error);
    // The first group joined hands the writer its index, listing only that
    // group's contigs; the run's order is restored for the saved names.
    writer.genomeIndex().setContigs(*contigs);
    writer.close();
}
