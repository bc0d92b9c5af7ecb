#pragma once
#include <cstdarg>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/genome/Allele.h"
#include "readdata/vcf/SymbolicAllele.h"

class IOHandle;
struct GQBlock;

// The output record of the variant callers and annotators: one VCF data line
// in the making. Values are kept as text; every add formats its value and
// appends it to the key's list, so a key holds several values (written
// comma-separated) or none (a flag). An INFO key whose one value is empty
// text is written alone, as a flag.
class VariantContext {
public:
    using ValueList = std::vector<std::string>;
    // Transparent comparison: lookups by const char* or string_view build no
    // string.
    using ValueMap = std::map<std::string, ValueList, std::less<>>;

    VariantContext();
    // The gVCF record of a finished reference-confidence block; its REF
    // points into the block's bases, so the block must outlive the record.
    // Throws std::invalid_argument for an empty block.
    VariantContext(const GQBlock& block, const char* chrom, const char* sample);

    // Empties everything but ref, so one record serves successive sites.
    void clear();

    void addFilter(const char* name);

    void addInfo(const char* key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void vaddInfo(const char* key, const char* fmt, va_list args);
    void addInfoInt(const char* key, int value);
    void addInfoFloat(const char* key, double value);
    // On: the key is present with no value. Off: the key is gone.
    void setInfoFlag(const char* key, bool on);
    // The key's values, or the shared empty list.
    const ValueList& getInfo(const char* key) const;
    void eraseInfo(const char* key);

    void addFormat(const char* sample, const char* key, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));
    void vaddFormat(const char* sample, const char* key, const char* fmt, va_list args);
    void addFormatInt(const char* sample, const char* key, int value);
    // The sample's values of the key, or the shared empty list; never
    // creates the sample.
    const ValueList& getFormat(const char* sample, const char* key) const;
    void eraseFormat(const char* sample, const char* key);

    // Writes the record as one data line with the columns of sampleNames,
    // and returns the line's text (valid on this thread until its next
    // write). The stream is not checked here; the caller checks its error
    // state.
    std::string_view write(IOHandle* out, const std::vector<std::string>& sampleNames) const;
    // Writes the line of VariantContext(block, chrom, sample).write(out,
    // sampleNames) without building the record: a gVCF has one per block.
    // Throws std::invalid_argument for an empty block; the stream is not
    // checked here.
    static void writeBlock(IOHandle* out, const GQBlock& block, const char* chrom, const char* sample,
                           const std::vector<std::string>& sampleNames);

    Allele ref;                  // bytes owned by the caller; refTail 0
    std::vector<Allele> alts;    // in output order
    std::string chrom;
    int pos = 0;                 // 0-based
    int end = 0;                 // 0-based, exclusive; not written, used for index entries
    std::string id;
    std::string filter;
    double qual;                 // NaN: missing
    ValueMap info;               // keys in byte order
    std::map<std::string, ValueMap, std::less<>> samples;

private:
    // "%d" of value appended to list.
    static void appendInt(ValueList& list, int value);
    void appendLine(std::string& line, const std::vector<std::string>& sampleNames) const;
    void appendAlts(std::string& line) const;
    void appendInfo(std::string& line) const;
    void appendSamples(std::string& line, const std::vector<std::string>& sampleNames) const;
};

// A reference base as REF shows it: upper case, 'N' for anything but A, C,
// G or T.
char ref_base_text(char base);

// The one empty list that getInfo and getFormat hand out for absent keys.
const VariantContext::ValueList& empty_value_list();

// The data-line constants built at start-up: the NON_REF and star alleles,
// the shared empty value list and the symbolic allele table.
void init_vcf_constants();
