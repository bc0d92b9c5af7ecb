// A test-only caller of the local assembly, doing for each region of a BED
// file what the haplotype caller does for an active region: the region
// widened by 100 bases (within the contig) is read, its reads (not
// unmapped, secondary, QC-failed or duplicates, mapping quality at least
// 20) are clipped to it, the assemblers turn them into haplotypes, and the
// trimmer cuts region and haplotypes down to the span of variation.
//
//   TestAssembly --regions BED [--assemble_mode 0|2|3|5] [--prune_factor N]
//                [--min_dangling N] [--gvcf] [--debug_region CHR:B-E
//                --debug_level L] [--graph_files]
//                [--batched_cigar_threshold N] [--min_base_qual N]
//                [--fg_min_base_qual N] [--fg_min_snp_support N]
//                [--fg_min_indel_support N] [--fg_min_snp_ratio X]
//                [--fg_min_indel_ratio X] [--fg_extend_softclip N]
//                [--fg_extend_softclip_thresh N] OUTPUT
//
// assemble_mode 0 runs the read-threading assembler, 2 the feature-graph
// assembler, 3 the feature-graph assembler and then the read-threading one
// into the same set, 5 (any other) neither. --min_base_qual is the
// clipping's quality limit (10); the fg options set the feature-graph
// assembler's parameters (--fg_extend_softclip is on only for 1); the
// callers check their ranges, this test driver takes them as given. --batched_cigar_threshold sets how many
// new candidates of one graph make the haplotype search align them as a
// batch (default 16), so that tests can compare both passes. A region belongs to the piece that
// holds its start. The output, in genome order, per region:
//
//   REGION  CHR:B-E  CHR:XB-XE  HAPLOTYPES          (1-based, inclusive)
//   HAP     ISREF  SCORE  CIGAR  BASES              each haplotype found
//   EVENT   CHR  POS  .  REF  ALT  .  .  .          its events, as VCF columns
//   TRIMMED CHR:B-E  CHR:PB-PE  HAPLOTYPES          trimmed and padded region
//   THAP    ISREF  SCORE  CIGAR  BASES              each trimmed haplotype
//   TEVENT  CHR  POS  .  REF  ALT  .  .  .          its events
//
// TRIMMED and what follows it appear only when the trimmer kept something.
// With a debug region, regions whose widened span overlaps it print their
// region lines on standard error and take the level as their debug flags
// (bit value 4: the assembler's and the trimmer's debug text); no two
// regions' debug texts interleave.
#include <getopt.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/ActiveRegionTrimmer.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/ReadThreadingAssembler.h"
#include "algo/vcall/rozazazedu/ReadEvidence.h"
#include "base/Algo.h"
#include "base/ProfileStat.h"
#include "base/CreatedFiles.h"
#include "base/RunInputFiles.h"
#include "driver/algos/TestAlgorithms.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadClip.h"

namespace {
constexpr Locus PADDING = 100;
constexpr uint32_t READ_MASK = 0x704;
constexpr uint8_t MIN_BASE_QUALITY = 10;

struct Region {
    Locus begin = 0, end = 0;
};

// The debug texts of one region at a time.
std::mutex debug_lock;

class TestAssembly : public Algo {
public:
    TestAssembly(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
        static const struct option options[] = {
            {"regions", required_argument, nullptr, 'r'},
            {"assemble_mode", required_argument, nullptr, 'm'},
            {"prune_factor", required_argument, nullptr, 'p'},
            {"min_dangling", required_argument, nullptr, 'd'},
            {"gvcf", no_argument, nullptr, 'g'},
            {"debug_region", required_argument, nullptr, 'R'},
            {"debug_level", required_argument, nullptr, 'L'},
            {"graph_files", no_argument, nullptr, 'f'},
            {"batched_cigar_threshold", required_argument, nullptr, 'b'},
            {"min_base_qual", required_argument, nullptr, 'q'},
            {"fg_min_base_qual", required_argument, nullptr, 1001},
            {"fg_min_snp_support", required_argument, nullptr, 1002},
            {"fg_min_indel_support", required_argument, nullptr, 1003},
            {"fg_min_snp_ratio", required_argument, nullptr, 1004},
            {"fg_min_indel_ratio", required_argument, nullptr, 1005},
            {"fg_extend_softclip", required_argument, nullptr, 1006},
            {"fg_extend_softclip_thresh", required_argument, nullptr, 1007},
            {nullptr, 0, nullptr, 0},
        };
        std::string regions;
        for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
            switch (c) {
                case 'r': regions = optarg; break;
                case 'm': assemble_mode_ = atoi(optarg); break;
                case 'p': prune_factor_ = atoi(optarg); break;
                case 'd': min_dangling_ = atoi(optarg); break;
                case 'g': gvcf_ = true; break;
                case 'R': parse_debug_region(optarg); break;
                case 'L': debug_level_ = atoi(optarg); break;
                case 'f': graph_files_ = true; break;
                case 'b': batched_cigar_threshold_ = atoi(optarg); break;
                case 'q': min_base_qual_ = uint8_t(atoi(optarg)); break;
                case 1001: fg_.fg_min_base_qual = atoi(optarg); break;
                case 1002: fg_.fg_min_snp_support = atoi(optarg); break;
                case 1003: fg_.fg_min_indel_support = atoi(optarg); break;
                case 1004: fg_.fg_min_snp_ratio = atof(optarg); break;
                case 1005: fg_.fg_min_indel_ratio = atof(optarg); break;
                case 1006: fg_.fg_extend_softclip = atoi(optarg) == 1; break;
                case 1007: fg_.fg_extend_softclip_thresh = atoi(optarg); break;
                default: throw std::invalid_argument(name + ": unknown option");
            }
        }
        if (regions.empty()) throw std::invalid_argument(name + ": --regions is required");
        if (optind != argc - 1) throw std::invalid_argument(name + ": missing output file");
        output_path_ = output_argument(argv[optind]);
        regions_path_ = regions;
        load_regions(regions);
    }
    ~TestAssembly() override {
        if (output_) fclose(output_);
    }

    void list_files(RunInputFiles& files) const override {
        files.add_input(regions_path_);
        files.add_output(output_path_, name + " output");
    }
    void setup() override {
        Algo::setup();
        output_ = CreatedFiles::fopen(output_path_.c_str(), "w");
        if (!output_) throw std::runtime_error(name + ": cannot open " + output_path_);
    }

    class Text : public Result {
    public:
        std::string text;
        int64_t size() const override { return int64_t(text.size()); }
    };

    class AssemblyEngine : public Engine {
    public:
        AssemblyEngine(ShardContext* ctx, TestAssembly* algo) : Engine(ctx, algo), test_(algo) {}
        void begin() override;
        void advance_to(Locus from, Locus to) override;
        std::unique_ptr<Result> finish_piece() override { return std::move(text_); }

    private:
        Region widened(const Region& r) const {
            const Locus length = ctx->contig ? Locus(ctx->contig->length) : r.end + PADDING;
            return {r.begin > PADDING ? r.begin - PADDING : 0, std::min<Locus>(r.end + PADDING, length)};
        }
        void process(const Region& r);

        TestAssembly* test_;
        std::unique_ptr<Text> text_;
        std::vector<Region> pending_;
        size_t next_ = 0;
        std::vector<char> reference_;
        ReadList reads_;
        std::vector<ReadClip> clips_;
        const std::vector<int32_t> kmerSizes_{10, 25};
    };

    std::unique_ptr<Engine> create_engine(ShardContext* ctx, int) override {
        return std::make_unique<AssemblyEngine>(ctx, this);
    }
    void merge(const ShardPiece*, std::unique_ptr<Result> result) override {
        const std::string& text = static_cast<Text&>(*result).text;
        fwrite(text.data(), 1, text.size(), output_);
    }
    void close() override {
        FILE* f = output_;
        output_ = nullptr;
        if (f && fclose(f) != 0) throw std::runtime_error(name + ": cannot close " + output_path_);
    }
    void discard() override {
        if (output_) fclose(output_);
        output_ = nullptr;
    }

    // The debug level of a span: the debug region's when they overlap.
    int debug_level(const char* contig, const Region& span) const {
        if (debug_level_ <= 0 || debug_contig_.empty()) return 0;
        if (debug_contig_ != "*" && debug_contig_ != contig) return 0;
        return debug_region_.begin < span.end && span.begin < debug_region_.end ? debug_level_ : 0;
    }

private:
    void load_regions(const std::string& path) {
        std::ifstream in(path);
        if (!in) throw std::invalid_argument(name + ": cannot read regions file " + path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#' || line.rfind("track", 0) == 0 || line.rfind("browser", 0) == 0)
                continue;
            std::istringstream fields(line);
            std::string contig;
            long long begin = -1, end = -1;
            if (!(fields >> contig >> begin >> end) || begin < 0 || end <= begin || end > int64_t(LOCUS_MAX))
                throw std::invalid_argument(name + ": bad region line in " + path + ": " + line);
            regions_[contig].push_back({Locus(begin), Locus(end)});
        }
        for (auto& [contig, list] : regions_)
            std::stable_sort(list.begin(), list.end(),
                             [](const Region& a, const Region& b) { return a.begin < b.begin; });
    }
    void parse_debug_region(const char* text) {
        const std::string value = text;
        const size_t colon = value.rfind(':');
        debug_contig_ = value.substr(0, colon);
        debug_region_ = {0, LOCUS_MAX};
        if (colon == std::string::npos) return;
        unsigned long begin = 0, end = 0;
        if (sscanf(value.c_str() + colon + 1, "%lu-%lu", &begin, &end) != 2 || begin < 1 || end < begin)
            throw std::invalid_argument(name + ": bad debug region " + value);
        debug_region_ = {Locus(begin - 1), Locus(end)};
    }

    std::map<std::string, std::vector<Region>> regions_;
    std::string regions_path_;
    int assemble_mode_ = 0;
    int prune_factor_ = 2;
    int min_dangling_ = 4;
    bool gvcf_ = false;
    std::string debug_contig_;
    Region debug_region_;
    int debug_level_ = 0;
    bool graph_files_ = false;
    int batched_cigar_threshold_ = 16;
    uint8_t min_base_qual_ = MIN_BASE_QUALITY;
    FeatureGraphParams fg_;
    std::string output_path_;
    FILE* output_ = nullptr;
};

void TestAssembly::AssemblyEngine::begin() {
    Engine::begin();
    text_ = std::make_unique<Text>();
    pending_.clear();
    next_ = 0;
    const auto found = test_->regions_.find(ctx->piece.contig);
    if (found == test_->regions_.end()) return;
    for (const Region& r : found->second) {
        if (r.begin < ctx->piece.start || r.begin >= ctx->piece.end) continue;
        pending_.push_back(r);
        const Region x = widened(r);
        start = std::min(start, x.begin);
        end = std::max(end, x.end);
    }
}

// A region is assembled once the step has read up to its widened end, or
// at the piece's last step, which reads to the widest end.
void TestAssembly::AssemblyEngine::advance_to(Locus, Locus to) {
    while (next_ < pending_.size() && (widened(pending_[next_]).end <= to || to == ctx->piece.end))
        process(pending_[next_++]);
    start = next_ < pending_.size() ? std::min(to, widened(pending_[next_]).begin) : to;
}

void append_line(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_line(std::string& text, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text += line;
}

void append_haplotype(std::string& text, const char* tag, const Haplotype& hap) {
    append_line(text, "%s\t%d\t%.10g\t%s\t", tag, hap.isRef ? 1 : 0, hap.score, hap.cigar.toString().c_str());
    text.append(hap.bases, hap.length);
    text += '\n';
}

void append_events(std::string& text, const char* tag, const Haplotype& hap, const Haplotype& ref,
                   const char* contig) {
    EventMap events;
    hap.eventsFromCigar(ref, events);
    for (const HaplotypeEvent& e : events) {
        const int32_t refOffset = e.loc.start - ref.genomeLoc.start;
        append_line(text, "%s\t%s\t%d\t.\t", tag, contig, e.loc.start + 1);
        text.append(ref.bases + refOffset, size_t(e.loc.stop - e.loc.start));
        text += '\t';
        text.append(e.haplotype->bases + e.offset, size_t(e.length));
        text += "\t.\t.\t.\n";
    }
}

void TestAssembly::AssemblyEngine::process(const Region& r) {
    const char* contig = ctx->piece.contig;
    const Region x = widened(r);
    std::string& out = text_->text;
    reference_.resize(x.end - x.begin);
    const int fetched = x.end > x.begin ? ctx->ref->fetch(contig, x.begin, x.end, reference_.data()) : 0;
    const Locus length = fetched > 0 ? Locus(fetched) : 0;
    reads_.clear();
    clips_.clear();
    if (length > 0) {
        ctx->cache->getReads(x.begin, x.begin + length, READ_MASK, reads_);
        std::erase_if(reads_, [](const Read* read) { return read->mapq < MIN_MAPPING_QUALITY; });
        clipReads(x.begin, x.end, test_->min_base_qual_, reads_, clips_);
    }
    const int level = test_->debug_level(contig, x);
    std::unique_lock<std::mutex> debugging(debug_lock, std::defer_lock);
    FILE* debugOut = (level & 4) ? stderr : nullptr;
    if (level > 0) {
        debugging.lock();
        fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", contig, r.begin + 1, r.end, contig, x.begin + 1, x.end);
    }

    std::unique_ptr<Haplotype> refHap(Haplotype::view(reference_.data(), length, true));
    refHap->genomeLoc = GenomeLoc{0, int32_t(x.begin), int32_t(x.begin + length), contig};
    refHap->cigar.push_back({int32_t(length), CigarOperator::M});
    AssemblyResultSet set;
    set.debugOut = debugOut;
    const int mode = test_->assemble_mode_;
    if (mode == 2 || mode == 3) {
        static ProfileStat* const fgStat = get_profile_stat("fg_assemble");
        ScopedTimer timer(fgStat);
        FeatureGraphAssembler assembler(&test_->fg_, level);
        assembler.runFeatureAssembly(*refHap, clips_, set);
    }
    if (mode == 0 || mode == 3) {
        ReadThreadingAssembler assembler;
        assembler.debugFlags = level;
        assembler.debugGraphFiles = test_->graph_files_;
        assembler.minDanglingBranchLength = test_->min_dangling_;
        assembler.pruneFactor = test_->prune_factor_;
        assembler.batchedCigarThreshold = test_->batched_cigar_threshold_;
        assembler.kmerSizes = &kmerSizes_;
        std::unique_ptr<AssemblyInput> input = assembler.buildAssemblyInput(clips_, *refHap, {}, debugOut);
        assembler.localAssemble(*input, *refHap, set);
    }
    append_line(out, "REGION\t%s:%u-%u\t%s:%u-%u\t%zu\n", contig, r.begin + 1, r.end, contig, x.begin + 1,
                x.begin + length, set.haplotypes.size());
    for (const Haplotype* hap : set.haplotypes) {
        append_haplotype(out, "HAP", *hap);
        append_events(out, "EVENT", *hap, *refHap, contig);
    }

    const GenomeLoc active{0, int32_t(r.begin), int32_t(r.end), contig};
    GenomeLoc trimmed, padded;
    std::vector<const Haplotype*> trimmedHaplotypes;
    trimActiveRegion(active, int(PADDING), TrimmingSettings(), set.refHaplotype, set.haplotypes, trimmed, padded,
                     trimmedHaplotypes, test_->gvcf_, debugOut);
    std::vector<std::unique_ptr<const Haplotype>> owned(trimmedHaplotypes.begin(), trimmedHaplotypes.end());
    if (owned.empty()) return;
    append_line(out, "TRIMMED\t%s:%d-%d\t%s:%d-%d\t%zu\n", contig, trimmed.start + 1, trimmed.stop, contig,
                padded.start + 1, padded.stop, owned.size());
    // The trimmed haplotypes' CIGARs are against the padded stretch of the
    // reference.
    std::unique_ptr<Haplotype> paddedRef(Haplotype::view(reference_.data() + (padded.start - int32_t(x.begin)),
                                                         uint64_t(padded.stop - padded.start), true));
    paddedRef->genomeLoc = padded;
    for (const auto& hap : owned) {
        append_haplotype(out, "THAP", *hap);
        append_events(out, "TEVENT", *hap, *paddedRef, contig);
    }
}
}  // namespace

void register_test_assembly() { static TemplateAlgoBuilder<TestAssembly> builder("TestAssembly"); }
