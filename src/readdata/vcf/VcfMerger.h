#pragma once
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/genome/Contig.h"

class GenomeIndex;
class thread_coop;
class VCFHeader;
class VCFWriter;

// Turns tab-separated lines in the column layout of VCF data lines, arriving
// in any order, into one indexed VCF ordered by contig (list order), numeric
// position and line bytes, holding only bounded parts in memory: lines are
// spread over temporary files by contig group (at most maxLines per file);
// merge() sorts each file in memory, merges a group's files k-way, runs the
// 256 groups as pool tasks and appends them to the output in group order.
//
// merge() is the explicit finish and throws; the destructor only removes the
// temporary files that are left.
class VcfMerger {
public:
    static constexpr int kGroups = 256;

    struct TempFile {
        FILE* file = nullptr;  // open while the file receives lines
        std::string path;
        int lines = 0;
    };

    // The argument of one group task.
    struct Data {
        virtual ~Data() = default;
        int group = 0;
        VCFWriter* writer = nullptr;
    };

    // Throws std::invalid_argument when a contig is longer than the index
    // of path can address (a .tbi: 2^29 bases); a line past that limit is
    // refused as add() takes it in.
    VcfMerger(const std::vector<Contig>* contigs, std::string path, int maxLines);
    virtual ~VcfMerger();
    VcfMerger(const VcfMerger&) = delete;
    VcfMerger& operator=(const VcfMerger&) = delete;

    virtual void initHeader(VCFHeader& header);
    // Reads every line of in (which stays open) into the group files. A
    // line of a known contig whose second column is no position from 1 to
    // 2^31 - 1 followed by a tab is an error naming name (the file in reads;
    // empty: "the input") and the line's number.
    virtual void add(FILE* in);
    void add(FILE* in, const std::string& name);
    // Returns fclose's result.
    virtual int add(const char* path);
    virtual void merge();

    thread_coop* pool = nullptr;

protected:
    // Takes ownership of data.
    void mergeGroup(Data* data);
    TempFile& tempFileFor(int group);
    // Sorts one temporary file in place.
    void sortFile(const std::string& name);
    // Appends the group's merged file to the output in its turn; an earlier
    // group's failure leaves the output alone but the turn is still taken.
    std::string prepareGroup(const std::string& groupFile);
    void appendGroup(int group, VCFWriter& writer);
    void removeGroupFiles(int group);
    // Closes the files still open for writing; with report, a failed close throws.
    void closeTempFiles(bool report);
    std::string groupFileName(int group) const;

    const std::vector<Contig>* contigs;
    std::string path;
    std::vector<std::vector<TempFile>> groups;
    std::vector<int> contigGroup;
    std::map<std::string, int, std::less<>> contigIndex;
    int maxLines;
    std::unique_ptr<GenomeIndex> outputKind;  // an empty index of the output's kind, for its limits
    // What a group task leaves for its turn to append.
    struct Prepared {
        std::string appendFrom;  // empty: the group has no lines
        std::exception_ptr error;
    };
    std::vector<Prepared> preparedGroups;
    bool failed = false;  // a group failed: later groups skip their append
};
