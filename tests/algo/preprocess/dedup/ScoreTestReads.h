#pragma once
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "readdata/RecordBuilder.h"
#include "readdata/reads/Read.h"

// Reads made from SAM-like fields for the score-info tests; each view keeps
// its record, at a stable address.
class TestReads {
public:
    Read& add(const RecordSpec& spec) {
        Held& held = held_.emplace_back();
        held.record = make_record(spec);
        held.read.fromBam(&held.record);
        return held.read;
    }

private:
    struct Held {
        BamRecord record;
        Read read;
    };
    std::deque<Held> held_;
};

// What a FILE* received, for byte-exact checks of the writers.
class MemoryFile {
public:
    MemoryFile() : file_(open_memstream(&bytes_, &size_)) {}
    ~MemoryFile() {
        if (file_) fclose(file_);
        free(bytes_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    FILE* get() const { return file_; }
    std::string text() {
        fflush(file_);
        return std::string(bytes_, size_);
    }

private:
    char* bytes_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};
