#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/genome/Contig.h"

class IOHandle;

// The in-memory model of a VCF header: meta lines, sample columns and the
// structured definitions ("INFO", "FORMAT", "FILTER", "ALT", "contig" and any
// other class). Writers build one in their set-up; readers parse one from
// their input. One thread at a time: write() sorts the INFO and FORMAT lists.
class VCFHeader {
public:
    struct Definition {
        std::string id;
        // Every other item of the line as key=value text, in line order and
        // exactly as written: a description keeps its quotes.
        std::vector<std::string> attributes;
    };
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    // Meta lines as key=value text without the leading "##", in insertion order.
    std::vector<std::string> meta;
    std::vector<std::string> samples;
    // Whether parse() read the column line ("#CHROM" and the seven columns
    // after it): without one, samples tells nothing of the file's columns.
    bool columnLine = false;
    // Classes in byte order of their names, definitions in insertion order.
    std::map<std::string, std::vector<Definition>> definitions;

    void addMeta(const char* key, const char* value);
    void addSample(const char* name);

    // Sets the definition of that class and ID (the first one, or a new one
    // at the end) to key=value attributes built from the pairs of keys and
    // values that follow; the list ends at the first null argument, and an
    // odd trailing key is ignored.
    void addDefinition(const char* cls, const char* id, ...) __attribute__((sentinel));
    void addDefinition(const char* cls, const char* id, const Attributes& attributes);
    // Description with its double quotes: addInfo("DP", "1", "Integer", "\"Depth\"").
    void addInfo(const char* id, const char* number, const char* type, const char* description);
    void addFormat(const char* id, const char* number, const char* type, const char* description);
    // The FORMAT definition of AD, DP, GQ, GT or PL; any other ID adds nothing.
    void addStandardFormat(const char* id);

    // Removes every meta line "key=...".
    void removeMeta(const char* key);
    // Removes the definitions of the class with that ID, or all of them for
    // a null id; a class left empty goes too.
    void removeDefinition(const char* cls, const char* id);
    void removeInfo(const char* id) { removeDefinition("INFO", id); }
    void removeFormat(const char* id) { removeDefinition("FORMAT", id); }

    // With a key: the value of the n-th (0-based) meta line "key=value";
    // without: the n-th meta line whole. Null when there are fewer.
    const char* getMeta(const char* key, size_t n) const;
    const std::vector<std::string>* findDefinition(const char* cls, const char* id) const;
    // The contig definitions grouped by their "assembly=" value ("" when
    // absent), in header order. Names point into this header, lengths are 0
    // for a contig without "length=".
    std::map<std::string, std::vector<Contig>> getContigs() const;

    // Appends the header lines read from the stream's position, up to and
    // including the first line that does not start with '#' (that line is
    // consumed and dropped). Lines of any length. Never fails: it keeps what
    // it read up to the end of input or a read error.
    void parse(IOHandle* in);
    // Writes "##fileformat=VCFv4.2", the definitions, the meta lines and the
    // column line. Returns the write's result; the caller checks the stream.
    int write(IOHandle* out);
    // Adds other's samples, meta lines and definitions that this header
    // lacks; sampleIndex[i] is the new column of other's sample i, or -1 when
    // it was already here. False, with what was merged so far kept, when
    // other brings a contig this header does not have.
    bool merge(const VCFHeader& other, std::vector<int>& sampleIndex);

private:
    void parseLine(const std::string& line);
    void parseDefinition(const std::string& cls, const std::string& body);
    void parseColumns(const std::string& line);
    void writeDefinitions(std::string& text);
};
