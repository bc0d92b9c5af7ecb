/*
 * Runs the indexed VCF reader and the gVCF merge on damaged text that lies beside the index of its
 * intact fixture. For the reader, the fixture is copied and indexed before the input overwrites
 * it, and that order is what makes index and text disagree. walk then asks for windows of each
 * contig, and check_record tests every record handed out. The join merges an intact part with the
 * damaged one and looks for order faults in the output only if the damaged part had none itself.
 */
#include "fuzz/VcfTargets.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndexFactory.h"
#include "readdata/index/VcfIndexing.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfFile.h"
#include "support/GvcfValidity.h"
#include "support/TestSupport.h"

namespace {
// Saves the index of the intact text at path (a plain VCF): one contig
// index per run of a contig, as the writers build it.
void index_intact_text(const std::string& path) {
    std::unique_ptr<IOHandle> in = open_iohandle(path.c_str(), "r");
    if (!in) throw FuzzContractBroken{"cannot read the fixture copy " + path};
    std::vector<vcf_indexing::Line> lines;
    std::string buffer(1 << 16, '\0');
    // tell() is asked after the read, so each line is stored with the position just past it.
    for (ssize_t n; (n = in->read_until(buffer.data(), buffer.size(), '\n')) > 0;)
        lines.push_back({buffer.substr(0, size_t(n)), in->tell()});
    std::unique_ptr<GenomeIndex> index = create_output_genome_index(path.c_str(), GenomeIndex::Options{"vcf"});
    for (auto& contig : vcf_indexing::index_lines(*index, lines, 0, lines.size(), 0))
        index->addContigIndex(std::move(contig));
    if (!index->save(path.c_str())) throw FuzzContractBroken{"cannot index the fixture copy " + path};
}

// Both ranges are half open. For the window 1000 to 2000, a record whose end is 1000 or whose pos
// is 2000 lies outside, while one that starts earlier and ends at 1001 belongs to it.
void check_record(const VCFRecord& rec, uint32_t begin, uint32_t end) {
    if (rec.end <= begin || int64_t(rec.pos) >= int64_t(end))
        throw FuzzContractBroken{"a record outside the range fetched"};
    // Measured from the first sample column onward, so a zero byte in an earlier column does not
    // shorten the length.
    const size_t lineLength = size_t(rec.col[VCFRecord::FIRST_SAMPLE]) +
                              std::strlen(rec.line + rec.col[VCFRecord::FIRST_SAMPLE]);
    // Offsets may not fall from one column to the next; one equal to the line length is allowed
    // and marks an empty column at the end.
    for (int c = 0; c < VCFRecord::COLUMNS; ++c)
        if (rec.col[c] < 0 || size_t(rec.col[c]) > lineLength || (c > 0 && rec.col[c] < rec.col[c - 1]))
            throw FuzzContractBroken{"a column outside its line"};
}

void walk(VCFCache& cache, const std::string& contig, uint32_t step, uint32_t jump) {
    // The walk before may have left this same contig set at a far position, so it is unset before
    // the windows start again from 0.
    cache.setContig(nullptr);
    cache.setContig(contig.c_str());
    std::vector<const VCFRecord*> found;
    // With step 1000 and jump 0 the windows touch; with step 300 and jump 7000 they are 0 to 300,
    // 7300 to 7600, 14600 to 14900 and so on.
    for (uint64_t begin = 0; begin < 200000; begin += step + jump) {
        const uint32_t from = uint32_t(begin), to = uint32_t(begin + step);
        cache.advance(from, to);
        found.clear();
        cache.fetch(from, to, found);
        // Records are checked before the next advance, and no pointer is kept beyond its window.
        for (const VCFRecord* rec : found) check_record(*rec, from, to);
    }
}
}  // namespace

void run_vcf_cache_target(ByteView input, FuzzContext& context) {
    const std::string path = context.copy_fixture(context.fixture, "input.vcf");
    if (path.empty()) throw FuzzContractBroken{"no fixture " + context.fixture};
    index_intact_text(path);
    context.write("input.vcf", input);
    std::unique_ptr<VCFCache> cache;
    if (!context.attempt([&] { cache = std::make_unique<VCFCache>(path.c_str()); })) return;
    VCFHeader header;
    // The result is ignored: the walks run even when the header is refused.
    context.attempt([&] { cache->readHeader(header); });
    std::vector<std::string> contigs;
    for (const Contig& contig : cache->genomeIndex().contigs()) contigs.emplace_back(contig.name);
    for (const std::string& contig : contigs) {
        // Separate attempts, so that a refusal in one walk still lets the other walk and the
        // lookups run.
        context.attempt([&] { walk(*cache, contig, 1000, 0); });
        context.attempt([&] { walk(*cache, contig, 300, 7000); });
        // The look for records at or past a contig's end, through the index.
        for (uint32_t start : {0u, 1500u, 20000u}) {
            context.attempt([&] {
                uint32_t found = 0;
                if (cache->findRecordFrom(contig.c_str(), start, found) && found < start)
                    throw FuzzContractBroken{"a record before the start looked from"};
            });
        }
    }
}

namespace {
// The faults of a gVCF text that a join could bring in: lines out of order,
// a record twice.
std::vector<std::string> join_order_faults(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& fault : gvcf_check::gvcf_faults(text, {}))
        if (fault.rfind("a line out of order", 0) == 0 || fault.rfind("a record twice", 0) == 0) found.push_back(fault);
    return found;
}
}  // namespace

void run_gvcf_join_target(ByteView input, FuzzContext& context) {
    const std::string first = context.copy_fixture("border_part_a.g.vcf", "first.g.vcf", true);
    context.copy_fixture("border_part_a.g.vcf.idx", "first.g.vcf.idx", true);
    const std::string damaged = context.write("input.g.vcf", input);
    if (first.empty() || context.copy_fixture(context.fixture + ".idx", "input.g.vcf.idx").empty())
        throw FuzzContractBroken{"no fixture or index for " + context.fixture};
    // Tried on its own, and its outcome does not decide whether the join is run.
    context.attempt([&] {
        std::string contig;
        uint32_t start = 0;
        firstLinePosition(damaged.c_str(), contig, start);
    });
    // An empty file is written first to get a path for the writer to open.
    const std::string output = context.write("joined.g.vcf", ByteView());
    const bool joined = context.attempt([&] {
        GVCFWriter writer("Join");
        writer.open(output.c_str());
        writer.merge(first.c_str());
        writer.merge(damaged.c_str());
        writer.close();
    });
    if (!joined) return;
    // If the damaged part already has such a fault, one in the output says nothing about the join.
    if (!join_order_faults(read_file(damaged)).empty()) return;
    const std::vector<std::string> faults = join_order_faults(read_file(output));
    if (!faults.empty()) throw FuzzContractBroken{"the join of files in order wrote " + faults.front()};
}
