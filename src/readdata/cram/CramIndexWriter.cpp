/*
 * Builds the index pair of a CRAM output while its slices are written. Entries gather in a buffer,
 * go out as tab-separated lines through a gzip writer into a temporary file, and finish() renames
 * that file before the .bai is derived from it. The open writer marks the unfinished state: once
 * finish() has released it, add() and finish() throw. A non-empty temporary name tells the
 * destructor that there is a file to delete.
 */
#include "readdata/cram/CramIndexWriter.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "base/CreatedFiles.h"
#include "readdata/io/GzipFile.h"

namespace {
constexpr size_t ENTRIES_PER_WRITE = 1024;
// An existing file of the same name is a leftover of a process that had the
// same id; the next number is tried, a few times.
constexpr int CREATION_ATTEMPTS = 64;

std::unique_ptr<GzipWriter> create_temporary(const std::string& crai_path, std::string& temporary_path) {
    // Shared by all helpers of the process and advanced on each attempt, so a retry never repeats
    // a name.
    static std::atomic<uint64_t> helpers_created{0};
    const std::string stem = crai_path + ".tmp." + std::to_string(getpid()) + ".";
    for (int attempt = 1;; ++attempt) {
        temporary_path = stem + std::to_string(helpers_created.fetch_add(1));
        try {
            return std::make_unique<GzipWriter>(temporary_path, GzipWriter::Creation::EXCLUSIVE);
        } catch (const std::system_error& e) {
            // Only a name already taken is worth another number; any other error, or the 64th
            // collision, ends the loop.
            if (e.code() != std::errc::file_exists || attempt == CREATION_ATTEMPTS) {
                temporary_path.clear();
                throw std::invalid_argument("cannot open file " + crai_path + ", " + e.code().message());
            }
        }
    }
}
}  // namespace

CramIndexHelper::CramIndexHelper(const std::string& output_path, int32_t target_count)
    : crai(output_path + ".crai"), bai(output_path + ".bai"), target_count(target_count) {
    writer = create_temporary(crai, temporary);
    buffered.reserve(ENTRIES_PER_WRITE);
}

CramIndexHelper::~CramIndexHelper() {
    writer.reset();
    if (!temporary.empty()) CreatedFiles::remove(temporary);
}

void CramIndexHelper::add(const CraiEntry& entry) {
    if (!writer) throw std::runtime_error("cannot add to index file " + crai + ", it was finished before");
    buffered.push_back(entry);
    if (buffered.size() >= ENTRIES_PER_WRITE) write_buffered();
}

void CramIndexHelper::write_buffered() {
    lines.clear();
    // Large enough for any entry: five int32 fields of at most 11 characters, one 64-bit offset of
    // at most 20 and 6 separators make 81, plus the terminator.
    char line[128];
    for (const CraiEntry& entry : buffered) {
        const int length = snprintf(line, sizeof line, "%d\t%d\t%d\t%ld\t%d\t%d\n", entry.refid, entry.start,
                                    entry.span, long(entry.container_offset), entry.slice_offset, entry.slice_size);
        lines.append(line, size_t(length));
    }
    // Cleared before the write, so entries of a write that throws are not sent again by a later
    // call.
    buffered.clear();
    try {
        writer->write(lines);
    } catch (const std::system_error& e) {
        throw std::runtime_error("cannot write file " + crai + ", " + e.code().message());
    }
}

void CramIndexHelper::finish() {
    if (!writer) throw std::runtime_error("cannot finish index file " + crai + ", it was finished before");
    // Up to 1023 entries can still be waiting, as add() writes only at 1024.
    write_buffered();
    try {
        writer->finish();
    } catch (const std::system_error& e) {
        throw std::runtime_error("cannot write file " + crai + ", " + e.code().message());
    }
    writer.reset();
    if (rename(temporary.c_str(), crai.c_str()) != 0)
        throw std::runtime_error("cannot rename file " + temporary + " to " + crai + ", " + strerror(errno));
    CreatedFiles::renamed(temporary, crai);
    // Cleared only after the rename succeeded; until then the destructor still has to remove the
    // file.
    temporary.clear();
    try {
        crai_to_bai(crai, bai, target_count);
    } catch (const std::exception& e) {
        // No index may stand for an output whose index failed half-way.
        CreatedFiles::remove(crai);
        CreatedFiles::remove(bai);
        // Whatever exception type the derivation threw, callers get a runtime_error with its text.
        throw std::runtime_error(e.what());
    }
}

void CramIndexHelper::merge_one(BamIndexBaseHelper*, int, uint64_t) {
    throw std::runtime_error("CramIndexHelper::merge_one not implemented");
}

void CramIndexHelper::merge(BamIndexBaseHelper*, uint64_t) {
    throw std::runtime_error("CramIndexHelper::merge not implemented");
}
