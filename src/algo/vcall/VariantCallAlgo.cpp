#include "algo/vcall/VariantCallAlgo.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/CreatedFiles.h"
#include "base/Log10Tables.h"
#include "base/RunInputFiles.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VcfFile.h"

namespace {
enum class BandNumber { READ, NONE, OUT_OF_RANGE };

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One number of a band item, read as "%d" reads it (leading blanks, a sign,
// digits), but a value that does not fit an int is reported, not wrapped.
// at moves past a number read.
BandNumber read_band_number(const char*& at, const char* end, int64_t& value) {
    const char* p = at;
    while (p < end && is_blank(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || *p < '0' || *p > '9') return BandNumber::NONE;
    int64_t magnitude = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > int64_t(INT_MAX) + 1) return BandNumber::OUT_OF_RANGE;
    }
    value = negative ? -magnitude : magnitude;
    if (value > INT_MAX || value < INT_MIN) return BandNumber::OUT_OF_RANGE;
    at = p;
    return BandNumber::READ;
}

// "LOW[-HIGH[/STEP]]", blanks before a number or at the end. An item
// without a number reads low as 0, which no list takes. False for a number
// out of range and for text the item leaves over: "1-60;60-99" was read as
// 1-60 alone.
bool parse_band_item(const char* at, const char* end, int64_t& low, int64_t& high, int64_t& step) {
    low = 0;
    step = 1;
    const BandNumber read = read_band_number(at, end, low);
    if (read == BandNumber::OUT_OF_RANGE) return false;
    high = low + 1;
    if (read == BandNumber::READ && at < end && *at == '-') {
        if (read_band_number(++at, end, high) != BandNumber::READ) return false;
        if (at < end && *at == '/' && read_band_number(++at, end, step) != BandNumber::READ) return false;
    }
    while (at < end && is_blank(*at)) ++at;
    return at == end;
}

bool is_regular_file(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Where FastaReference looks for the index: "<path>.fai", else the path
// with its file name's extension replaced.
bool fasta_with_index(const std::string& path) {
    if (!is_regular_file(path)) return false;
    return is_regular_file(path + ".fai") ||
           is_regular_file(std::filesystem::path(path).replace_extension(".fai").string());
}

bool is_piece_file_of(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}
}  // namespace

VariantCallAlgo::VariantCallAlgo(ShardContext* ctx, const char* name) : Algo(ctx, name) {
    modes = 1 << MODE_TRAVERSAL;
    if (ctx->ref) add_reference_lines(header, *ctx->ref);
    if (ctx->cache)
        for (const char* sample : ctx->cache->header.samples) header.addSample(sample);
    for (const char* key : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
                            "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
        requestedAnnotations.insert(key);
}

VariantCallAlgo::~VariantCallAlgo() = default;

void VariantCallAlgo::list_files(RunInputFiles& files) const {
    files.add_indexed_vcf_input(dbsnpPath);
    if (outputPath.empty()) return;
    files.add_output(outputPath, name + " output");
    // Saving either index removes the other kind beside the output.
    files.add_output(outputPath + ".tbi", name + " output");
    files.add_output(outputPath + ".idx", name + " output");
    files.add_part_files(outputPath, name + " output");
}

void VariantCallAlgo::setup() {
    // Without reads a caller has nothing to do but merge partial files: any
    // other non-traversal run (--passthru) is refused rather than ending
    // well with no output.
    modes |= 1 << MODE_SHARDED;
    if (mergeOnly) modes |= 1 << MODE_NON_TRAVERSAL;
    Algo::setup();
    if (ctx->mode == MODE_NON_TRAVERSAL) return;
    grow_log10_tables(2 * int(header.samples.size()) + 1);
    // "all" writes the sites below call_conf too, filtered.
    if (callConf > emitConf || emitMode == EMIT_ALL)
        header.addDefinition("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
    if (!dbsnpPath.empty()) {
        dbsnp = std::make_unique<VCFCache>(dbsnpPath.c_str());
        header.addInfo("DB", "0", "Flag", "\"dbSNP membership\"");
    }
    for (const char* id : {"GT", "AD", "DP", "GQ", "PL"}) header.addStandardFormat(id);
    if (emitMode == EMIT_GVCF) add_gvcf_definitions();
    resolve_annotations();
    open_writer();
}

void VariantCallAlgo::add_gvcf_definitions() {
    if (header.samples.size() != 1)
        throw std::invalid_argument(name + ": Only a single sample is allowed in GVCF emit mode");
    header.addDefinition("ALT", "NON_REF", "Description",
                         "\"Represents any possible alternative allele at this location\"", nullptr);
    header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
    header.addFormat("MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\"");
    header.addFormat("SB", "4", "Integer",
                     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias\"");
    if (gqBands.empty()) parse_gq_bands(gqBands, "1-60,60-99/10,99");
    int low = 0;
    for (int bound : gqBands) {
        char key[64];
        char value[256];
        snprintf(key, sizeof key, "GVCFBlock%d-%d", low, bound);
        snprintf(value, sizeof value, "minGQ=%d(inclusive),maxGQ=%d(exclusive)", low, bound);
        header.addMeta(key, value);
        low = bound;
    }
}

void VariantCallAlgo::open_writer() {
    writer = std::make_unique<GVCFWriter>(name, emitMode == EMIT_GVCF);
    writer->options.preset = "vcf";
    // A shard's output is a partial file, joined with the next shards'.
    writer->options.noOptimize = ctx->mode == MODE_SHARDED;
    writer->options.largeBins = emitMode == EMIT_GVCF;
    // Only reference blocks are ever cut at piece borders.
    if (emitMode == EMIT_GVCF) writerReference = writer_reference(nullptr);
    writer->setReference(writerReference.get());
    writer->open(outputPath.c_str());
    const std::map<std::string, std::vector<Contig>> groups = header.getContigs();
    if (!groups.empty()) writer->genomeIndex().setContigs(groups.begin()->second);
    writer->writeHeader(header);
}

bool VariantCallAlgo::parse_gq_bands(std::vector<int32_t>& bands, const char* text) {
    bands.clear();
    if (text) {
        const char* end = text + strlen(text);
        for (const char* item = text; item <= end;) {
            const char* comma = static_cast<const char*>(memchr(item, ',', size_t(end - item)));
            const char* itemEnd = comma ? comma : end;
            int64_t low = 0, high = 0, step = 1;
            if (!parse_band_item(item, itemEnd, low, high, step)) return false;
            const int64_t previous = bands.empty() ? 0 : bands.back();
            if (!(previous < low && low < high && step >= 1)) return false;
            // 64 bits: the last step may pass INT_MAX. GQ never exceeds 99:
            // a band starting past 100 holds nothing, and each band costs a
            // header line ("1-2000000" ran out of memory making them).
            for (int64_t value = low; value < high; value += step) {
                if (value > MAX_GQ_BAND_START) return false;
                bands.push_back(int32_t(value));
            }
            item = itemEnd + 1;
        }
    }
    if (bands.empty() || bands.back() != INT_MAX) bands.push_back(INT_MAX);
    return true;
}

void VariantCallAlgo::set_dbsnp(const char* path) {
    dbsnpPath = path;
    requireVcfContigsFit(ctx->ref, path, name, false);
}

void VariantCallAlgo::set_emit_mode(const char* text, bool gvcfAllowed) {
    if (strcasecmp(text, "variant") == 0)
        emitMode = EMIT_VARIANT;
    else if (strcasecmp(text, "confident") == 0)
        emitMode = EMIT_CONFIDENT;
    else if (strcasecmp(text, "all") == 0)
        emitMode = EMIT_ALL;
    else if (gvcfAllowed && strcasecmp(text, "gvcf") == 0)
        emitMode = EMIT_GVCF;
    else
        throw std::invalid_argument(name + ": unknown emit mode " + text);
}

void VariantCallAlgo::add_annotation(const char* key) { requestedAnnotations.insert(key); }

void VariantCallAlgo::remove_annotation(const char* key) { requestedAnnotations.erase(key); }

void VariantCallAlgo::resolve_annotations() {
    const AnnotatorRegistry& registry = annotator_registry();
    for (const std::string& key : requestedAnnotations) {
        auto found = registry.find(key);
        if (found == registry.end() || !found->second) {
            fprintf(stderr, "Unknown annotation %s\n", key.c_str());
            continue;
        }
        Annotator* annotator = found->second;
        for (const HeaderDef* def = annotator->definitions; def && def->id; ++def) {
            if (key != def->id) continue;
            enabledAnnotations.insert(key);
            if (def->kind != 0)
                header.addFormat(def->id, def->number, def->type, def->description);
            else
                header.addInfo(def->id, def->number, def->type, def->description);
        }
        activeAnnotators.insert(annotator);
    }
}

void VariantCallAlgo::merge(const ShardPiece*, std::unique_ptr<Algo::Result> result) {
    if (!result || !writer) return;
    auto* piece = dynamic_cast<Result*>(result.get());
    if (!piece) throw std::logic_error(name + ": unexpected piece result");
    writer->mergeFile(piece, piece->path.c_str());
    CreatedFiles::remove(piece->path);
}

std::unique_ptr<FastaReference> VariantCallAlgo::writer_reference(const VCFHeader* partial) const {
    if (ctx->ref) return std::make_unique<FastaReference>(*ctx->ref);
    if (!partial) return nullptr;
    const char* named = partial->getMeta("reference", 0);
    const std::string_view scheme = "file://";
    if (!named || std::string_view(named).substr(0, scheme.size()) != scheme) return nullptr;
    const std::string fasta(named + scheme.size());
    // A file that is gone, or has no index beside it, is no reference to
    // complain about: the merge goes on without one.
    if (!fasta_with_index(fasta)) return nullptr;
    try {
        return std::make_unique<FastaReference>(fasta.c_str());
    } catch (const std::invalid_argument&) {
        return nullptr;
    }
}

void VariantCallAlgo::check_partial_files_open(int count, const char* const* paths) const {
    for (int i = 0; i < count; ++i) {
        // Non-blocking: a pipe with no writer is refused when read, not
        // waited for here.
        const int fd = ::open(paths[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error(name + ": failed to open file " + paths[i] + ", " + std::strerror(errno));
        ::close(fd);  // read-only: nothing can be lost on close
    }
}

void VariantCallAlgo::merge_partial_files(int count, const char* const* paths) {
    // Every part is read more than once before its records (the first
    // one's header, each one's first line), and each reading would report
    // a part that is not there: it is named once, before the output is made.
    check_partial_files_open(count, paths);
    // Shards of a gVCF hand their open blocks on through their "#FGQB" lines;
    // those of a plain VCF are complete files.
    // The first file's header tells which, and names the reference.
    VCFHeader first;
    bool readable = false;
    if (count > 0) {
        std::unique_ptr<IOHandle> in = open_iohandle(paths[0], "r");
        if (in) first.parse(in.get());
        readable = in != nullptr;  // else the merge names the file
    }
    writer = std::make_unique<GVCFWriter>(name, readable && first.findDefinition("ALT", "NON_REF") != nullptr);
    writer->options.preset = "vcf";
    writerReference = writer_reference(readable ? &first : nullptr);
    writer->setReference(writerReference.get());
    writer->open(outputPath.c_str());
    // Shards join in genome order whatever the order they are named in;
    // the writer refuses the ones that overlap.
    for (const char* path : partial_files_in_order(first, count, paths)) writer->merge(path);
    writer->close();
    writer.reset();
}

std::vector<const char*> VariantCallAlgo::partial_files_in_order(const VCFHeader& header, int count,
                                                                 const char* const* paths) {
    std::map<std::string, size_t> rank;
    const std::map<std::string, std::vector<Contig>> groups = header.getContigs();
    if (!groups.empty())
        for (const Contig& contig : groups.begin()->second) rank.emplace(contig.name, rank.size());
    struct Placed {
        size_t contig;
        uint32_t start;
        const char* path;
    };
    std::vector<Placed> placed;
    for (int i = 0; i < count; ++i) {
        std::string contig;
        uint32_t start = 0;
        // A file without lines adds nothing: it goes last. Contigs the
        // header lacks follow its own, in the order they come up.
        if (!firstLinePosition(paths[i], contig, start)) {
            placed.push_back({SIZE_MAX, UINT32_MAX, paths[i]});
            continue;
        }
        auto found = rank.emplace(contig, rank.size()).first;
        placed.push_back({found->second, start, paths[i]});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.contig != b.contig ? a.contig < b.contig : a.start < b.start;
    });
    std::vector<const char*> ordered;
    for (const Placed& p : placed) ordered.push_back(p.path);
    return ordered;
}

void VariantCallAlgo::close() {
    if (!writer) return;
    writer->close();
    writer.reset();
}

void VariantCallAlgo::discard() {
    writer.reset();
    dbsnp.reset();
    if (outputPath.empty()) return;
    for (const char* suffix : {"", ".tbi", ".idx"}) CreatedFiles::remove(outputPath + suffix);
    // The pieces not merged yet, wherever the run stopped.
    const std::filesystem::path output(outputPath);
    const std::filesystem::path folder = output.has_parent_path() ? output.parent_path() : ".";
    const std::string prefix = output.filename().string() + "_";
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        if (is_piece_file_of(entry->path().filename().string(), prefix))
            CreatedFiles::remove((folder / entry->path().filename()).string());
}
