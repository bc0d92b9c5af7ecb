/*
 * Feeds damaged option values, gVCF lines and gVCF headers to the callers' own parsers and checks
 * what they accept. Each target shapes the raw input into the form its parser reads: a C string,
 * single lines or a scratch file. A refusal ends the case or skips the line, while a value that
 * was taken has to keep the promises later code relies on, and a broken one is thrown as
 * FuzzContractBroken. The targets share no state with each other.
 */
#include "fuzz/CallerTargets.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/vcall/ridororid/GenotypeMerge.h"
#include "algo/vcall/ridororid/RIDOrorid.h"
#include "algo/vcall/rozazazedu/Rozazazedu.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/SymbolicAllele.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

void run_dbgloc_target(ByteView input, FuzzContext& context) {
    // An environment value ends at its first NUL.
    std::string value(reinterpret_cast<const char*>(input.data()), input.size());
    // The string is cut so that its size agrees with what the parser sees through c_str(): the
    // five bytes "ab", NUL, "cd" become "ab".
    value.resize(strnlen(value.c_str(), value.size()));
    DebugRegions debug;
    if (!context.attempt([&] { debug.parse("Rozazazedu", value.c_str()); })) return;
    // A taken level is a bit mask of listings: never negative.
    if (debug.level < 0) throw FuzzContractBroken{"a negative debug level was taken"};
    // A region's contig is a pointer into debug.text, so the check compares addresses. The range
    // tests stand before the dereference, so a pointer outside the text is reported without being
    // read.
    const char* text = debug.text.data();
    for (const Interval& region : debug.regions) {
        if (region.contig < text || region.contig >= text + debug.text.size() || *region.contig == '\0')
            throw FuzzContractBroken{"a debug region's contig lies outside the parsed text"};
        // An empty region, with end equal to begin, passes; a reversed one is a finding.
        if (region.end < region.begin) throw FuzzContractBroken{"a debug region ends before it starts"};
        (void)debug.levelOf(region.contig, region.begin, region.end);
    }
    (void)debug.levelOf("chr20", 0, 4294967295u);
}

void run_gq_bands_target(ByteView input, FuzzContext& context) {
    // An option value ends at its first NUL.
    std::string value(reinterpret_cast<const char*>(input.data()), input.size());
    value.resize(strnlen(value.c_str(), value.size()));
    std::vector<int32_t> bands;
    // The parser reports a refusal by returning false. Throwing here turns that into the exception
    // form that attempt handles for the other parsers too.
    const bool taken = context.attempt([&] {
        if (!VariantCallAlgo::parse_gq_bands(bands, value.c_str())) throw std::invalid_argument("invalid GQ bands");
    });
    if (!taken) return;
    // The test for an empty list has to come first, since back() on an empty vector is undefined.
    if (bands.empty() || bands.back() != INT_MAX) throw FuzzContractBroken{"GQ bands do not end with the largest int"};
    // Distinct starts from 1 to the maximum, plus the closing INT_MAX, bound the size: with a
    // maximum of 100 that is 101 entries.
    if (bands.size() > size_t(VariantCallAlgo::MAX_GQ_BAND_START) + 1)
        throw FuzzContractBroken{std::to_string(bands.size()) + " GQ bands were taken"};
    // Stopping one short leaves the closing INT_MAX out of the range test but still compares it
    // with its neighbour: for 20, 60, INT_MAX the loop checks 20 < 60 and 60 < INT_MAX.
    for (size_t i = 0; i + 1 < bands.size(); ++i) {
        if (bands[i] < 1 || bands[i] > VariantCallAlgo::MAX_GQ_BAND_START)
            throw FuzzContractBroken{"a GQ band starts at " + std::to_string(bands[i])};
        if (bands[i] >= bands[i + 1]) throw FuzzContractBroken{"GQ bands are not ascending"};
    }
}

namespace {
// C(ploidy + alleles - 1, ploidy), or above limit once it passes it.
uint64_t genotypes_of(uint64_t ploidy, uint64_t alleles, uint64_t limit) {
    if (alleles == 0) return 0;
    unsigned __int128 count = 1;
    for (uint64_t i = 1; i < alleles; ++i) {
        // Multiplying before dividing keeps each step exact, as count is then C(ploidy + i, i).
        // Ploidy 2 with 3 alleles goes 1 * 3 / 1 = 3, then 3 * 4 / 2 = 6. The 128 bits hold the
        // product because count has not passed the 64-bit limit.
        count = count * (ploidy + i) / i;
        if (count > limit) return limit + 1;
    }
    return uint64_t(count);
}
}  // namespace

void run_gvcf_samples_target(ByteView input, FuzzContext& context) {
    std::string text(reinterpret_cast<const char*>(input.data()), input.size());
    // Columns 0 and 2 are samples 0 and 1; column 1 repeats a sample seen before.
    const std::vector<int> sampleMap{0, -1, 1};
    // Two slots for the two targets in sampleMap. They and the scratch live across lines, so a
    // record is merged into buffers that earlier records have used.
    std::vector<GenotypeLikelihoods> likelihoods(2);
    std::vector<GenotypeAttr> attributes(2);
    GenotypeScratch scratch;
    std::vector<int32_t> alleleMap;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text; at then becomes size + 1 and
        // ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        line.resize(strnlen(line.c_str(), line.size()));
        VCFRecord record;
        if (line.empty() || line[0] == '#' || VCFCache::parseLine(record, line.data()) != 0) continue;
        // Every real alternate is a merged allele of its own; "<NON_REF>" and
        // other symbolic items stand for what the merge lacks.
        JointEvent event;
        event.record = &record;
        event.ref = record.column(VCFRecord::REF);
        event.refLength = int(strlen(event.ref));
        event.startsAtSite = true;
        int merged = 0;
        const char* alts = record.column(VCFRecord::ALT);
        // A symbolic item past the codes the reader can tell apart is refused.
        if (!context.attempt([&] {
                const bool listed = *alts != '\0' && strcmp(alts, ".") != 0;
                for (const char* item = alts; listed;) {
                    const char* comma = strchr(item, ',');
                    const size_t length = comma ? size_t(comma - item) : strlen(item);
                    const bool symbolic = length > 2 && item[0] == '<' && item[length - 1] == '>';
                    // A real allele points into the record's ALT column and needs its length, as a
                    // comma rather than a NUL may end it. A symbolic item gets the looked-up code,
                    // length 1 and merged number 0. "A,<NON_REF>,GT" gives the merged numbers 1, 0
                    // and 2.
                    Allele alt{symbolic ? lookupSymbolicAllele(item, length) : item, symbolic ? 1 : int(length), 0};
                    alt.mergedNumber = symbolic ? 0 : ++merged;
                    event.alts.push_back(alt);
                    if (!comma) break;
                    item = comma + 1;
                }
            }))
            continue;
        // One entry per merged alternate and one for the reference at index 0.
        alleleMap.assign(size_t(merged) + 1, 0);
        mergeGenotypes(event, sampleMap, alleleMap, scratch, likelihoods, attributes);
        for (const GenotypeLikelihoods& sample : likelihoods) {
            if (sample.likelihoods.empty()) continue;
            // The clamp keeps a negative ploidy from turning into a huge unsigned one; the test
            // below then reports it. A diploid sample with two real alternates has three alleles,
            // so six likelihoods are expected.
            const uint64_t expected = genotypes_of(uint64_t(std::max(sample.ploidy, 0)), uint64_t(merged) + 1,
                                                   sample.likelihoods.size());
            if (sample.ploidy < 1 || sample.likelihoods.size() != expected)
                throw FuzzContractBroken{"a sample's likelihoods do not count its merged genotypes"};
        }
    }
}

namespace {
VCFHeader parsed_header(const std::string& path) {
    VCFHeader header;
    std::unique_ptr<IOHandle> in = open_iohandle(path.c_str(), "r");
    if (!in) throw FuzzContractBroken{"cannot open the scratch file " + path};
    header.parse(in.get());
    return header;
}
}  // namespace

void run_gvcf_header_target(ByteView input, FuzzContext& context) {
    const VCFHeader header = parsed_header(context.write("input.g.vcf", input));
    // The fault is kept and not acted on yet, so that merging and listing contigs also run on
    // headers that will be refused. The checks after the early return hold for a header without
    // fault.
    const std::string fault = gvcf_columns_fault(header);
    VCFHeader joint;
    std::vector<int> sampleIndex;
    context.attempt([&] { joint.merge(header, sampleIndex); });
    if (sampleIndex.size() != header.samples.size())
        throw FuzzContractBroken{"a sample of the header has no place in the merged header"};
    (void)header.getContigs();
    if (!fault.empty()) return;
    if (!header.columnLine || header.samples.empty())
        throw FuzzContractBroken{"a header without samples in a column line was taken"};
    for (size_t i = 0; i < header.samples.size(); ++i) {
        if (header.samples[i].empty()) throw FuzzContractBroken{"an empty sample name was taken"};
        for (size_t j = 0; j < i; ++j)
            if (header.samples[j] == header.samples[i]) throw FuzzContractBroken{"a sample named twice was taken"};
    }
    // What is taken writes back to a header that reads as the same samples.
    const std::string again = context.write("again.g.vcf", {});
    {
        VCFHeader copy = header;
        std::unique_ptr<IOHandle> out = open_iohandle(again.c_str(), "w");
        if (!out) throw FuzzContractBroken{"cannot write the scratch file " + again};
        copy.write(out.get());
        // Buffered output can fail as late as close, and the file has to be complete before it is
        // read again below.
        if (out->close() != 0) throw FuzzContractBroken{"cannot write the scratch file " + again};
    }
    const VCFHeader reread = parsed_header(again);
    // Comparing the vectors covers the number of samples, their names and their order.
    if (!reread.columnLine || reread.samples != header.samples)
        throw FuzzContractBroken{"the samples taken do not read back as written"};
}
