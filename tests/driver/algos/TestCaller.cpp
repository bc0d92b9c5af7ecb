// A test-only variant caller: the calling framework (VariantCallAlgo and its
// engine, the allele-count models, site emission, the annotators) run
// through the real traversal, with the genotype likelihoods of each site
// given by a table instead of computed from the reads.
//
//   TestCaller --sites SITES [--emit_mode variant|confident|all|gvcf]
//              [--call_conf X] [--emit_conf Y] [--dbsnp KNOWN] [--gq_bands TEXT]
//              [--annotation KEY]... [--remove_annotation KEY]... OUTPUT
//   TestCaller --merge OUTPUT PART...      (without reference or reads)
//
// The sites table: TAB-separated lines, one site each; empty lines and
// lines starting with '#' are passed over.
//
//   CONTIG  POS  REF  ALTS  SNP  SAMPLE1  SAMPLE2 ...
//
//   POS      1-based position of the first REF base
//   REF      the reference bases (taken as given, not checked against the
//            reference)
//   ALTS     one or more ALT alleles, comma-separated; "<NAME>" is the
//            symbolic allele of that name (<NON_REF>, <*:DEL>...)
//   SNP      1: the SNP priors, 0: the indel priors
//   SAMPLEi  for the i-th sample of the read header: "PLOIDY:L,L,..." with
//            the log10 likelihood of every genotype of that ploidy over REF
//            and the ALTs in VCF order ("-inf" and "nan" read as such), or
//            "." for a sample not called; missing trailing columns are
//            samples not called.
//
// Example: "chr17\t1001\tA\tC,G\t1\t2:-20,-10,-20,-10,0,-20" is a diploid
// sample whose best genotype is 1/2.
//
// Per site, in position order, genotype_site and, when it says so,
// emit_variant with the step's reads (the engine's reads of the step,
// duplicates, secondary, supplementary, QC-failed and unmapped reads left
// out) as the pileup; the dbSNP records of the step are the known sites.
//
// In "gvcf" mode every other position of the traversal gets
// add_ref_confidence with a depth and diploid likelihoods made from the
// contig and position alone, so that the text never depends on how the run
// is cut: GQs from 0 to past 99 in runs that change every 25 bases, some
// hom-alt likelihoods of minus infinity, and gaps of 40 bases without any
// (every 16th stretch on average). Positions covered by a site's REF, emitted
// or not, get none.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/vcall/VariantCallAlgo.h"
#include "base/RunInputFiles.h"
#include "driver/algos/TestAlgorithms.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/SymbolicAllele.h"
#include "support/GvcfModel.h"

namespace {
struct Site {
    uint32_t pos = 0;  // 0-based
    std::string refText;
    std::vector<std::string> altTexts;
    bool snp = true;
    std::vector<GenotypeLikelihoods> likelihoods;  // one per header sample
    Allele ref;
    std::vector<Allele> alts;

    uint32_t end() const { return pos + uint32_t(refText.size()); }
};

// One contig's sites in position order, and the ranges their REFs cover,
// joined where they touch.
struct ContigSites {
    std::vector<Site> sites;
    std::vector<std::pair<uint32_t, uint32_t>> covered;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        const size_t next = text.find(separator, at);
        fields.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) return fields;
        at = next + 1;
    }
}

// The number of genotypes of ploidy over alleles: C(alleles + ploidy - 1, ploidy).
size_t genotype_count(int alleles, int ploidy) {
    double count = 1;
    for (int i = 1; i <= ploidy; ++i) count = count * (alleles + i - 1) / i;
    return size_t(std::llround(count));
}

class SitesTable {
public:
    SitesTable(const std::string& algo, const std::string& path, size_t samples) : algo(algo), path(path) {
        std::ifstream in(path);
        if (!in) throw std::invalid_argument(algo + ": cannot read sites file " + path + ": " + strerror(errno));
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (line.empty() || line[0] == '#') continue;
            auto [contig, site] = parse(line, number, samples);
            contigs[contig].sites.push_back(std::move(site));
        }
        for (auto& [contig, table] : contigs) finish(table);
    }

    const ContigSites* find(const char* contig) const {
        auto found = contigs.find(contig);
        return found == contigs.end() ? nullptr : &found->second;
    }

private:
    [[noreturn]] void fail(int number, const std::string& what) const {
        throw std::invalid_argument(algo + ": " + path + " line " + std::to_string(number) + ": " + what);
    }

    double number_of(const std::string& text, int number) const {
        char* end = nullptr;
        const double value = strtod(text.c_str(), &end);
        if (text.empty() || *end) fail(number, "not a number: " + text);
        return value;
    }

    std::pair<std::string, Site> parse(const std::string& line, int number, size_t samples) const {
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() < 5) fail(number, "fewer than 5 columns");
        if (fields.size() - 5 > samples) fail(number, "more sample columns than samples");
        Site site;
        const double pos = number_of(fields[1], number);
        if (pos < 1 || pos > 4294967295.0 || pos != std::floor(pos)) fail(number, "bad position " + fields[1]);
        site.pos = uint32_t(pos - 1);
        site.refText = fields[2];
        if (site.refText.empty()) fail(number, "empty REF");
        for (const std::string& alt : split(fields[3], ',')) {
            if (alt.empty()) fail(number, "empty ALT");
            const bool symbolic = alt.size() >= 3 && alt.front() == '<' && alt.back() == '>';
            site.altTexts.push_back(symbolic ? lookupSymbolicAllele(alt.data(), alt.size()) : alt);
        }
        if (fields[4] != "0" && fields[4] != "1") fail(number, "SNP flag is not 0 or 1");
        site.snp = fields[4] == "1";
        site.likelihoods.resize(samples);
        const int alleles = int(site.altTexts.size()) + 1;
        for (size_t s = 0; s + 5 < fields.size(); ++s) parse_sample(fields[s + 5], alleles, number, site.likelihoods[s]);
        return {fields[0], std::move(site)};
    }

    void parse_sample(const std::string& text, int alleles, int number, GenotypeLikelihoods& out) const {
        if (text == ".") return;
        const size_t colon = text.find(':');
        if (colon == std::string::npos) fail(number, "sample without ploidy: " + text);
        const double ploidy = number_of(text.substr(0, colon), number);
        if (ploidy < 1 || ploidy > 8 || ploidy != std::floor(ploidy)) fail(number, "bad ploidy in " + text);
        out.ploidy = int(ploidy);
        for (const std::string& value : split(text.substr(colon + 1), ','))
            out.likelihoods.push_back(number_of(value, number));
        if (out.likelihoods.size() != genotype_count(alleles, out.ploidy))
            fail(number, "expected " + std::to_string(genotype_count(alleles, out.ploidy)) + " likelihoods in " + text);
    }

    // Sites in position order, table order kept at one position; the alleles
    // point into the sites' own texts.
    static void finish(ContigSites& table) {
        std::stable_sort(table.sites.begin(), table.sites.end(),
                         [](const Site& a, const Site& b) { return a.pos < b.pos; });
        for (Site& site : table.sites) {
            site.ref = Allele{site.refText.data(), int(site.refText.size()), 0};
            for (const std::string& alt : site.altTexts) site.alts.push_back(Allele{alt.data(), int(alt.size()), 0});
            if (!table.covered.empty() && site.pos <= table.covered.back().second)
                table.covered.back().second = std::max(table.covered.back().second, site.end());
            else
                table.covered.emplace_back(site.pos, site.end());
        }
    }

    std::string algo;
    std::string path;
    std::map<std::string, ContigSites, std::less<>> contigs;
};

class TestCaller : public VariantCallAlgo {
public:
    TestCaller(ShardContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
        parse_options(argc, argv);
        if (optind >= argc) throw std::invalid_argument(name + ": missing output file");
        outputPath = output_argument(argv[optind++]);
        for (; optind < argc; ++optind) parts.push_back(argv[optind]);
        if (mergeOnly) {
            if (ctx->mode != MODE_NON_TRAVERSAL)
                throw std::invalid_argument(name + ": --merge takes no reference and no reads");
            return;
        }
        if (!parts.empty()) throw std::invalid_argument(name + ": extra argument after output");
        if (!ctx->ref) throw std::invalid_argument(name + ": missing reference");
        if (sitesPath.empty()) throw std::invalid_argument(name + ": missing --sites");
        sites = std::make_unique<SitesTable>(name, sitesPath, header.samples.size());
    }

    void list_files(RunInputFiles& files) const override {
        VariantCallAlgo::list_files(files);
        files.add_input(sitesPath);
        for (const std::string& part : parts) {
            files.add_input(part);
            files.add_input(part + ".tbi");
            files.add_input(part + ".idx");
        }
    }

    void close() override {
        if (mergeOnly) {
            std::vector<const char*> paths;
            for (const std::string& part : parts) paths.push_back(part.c_str());
            merge_partial_files(int(paths.size()), paths.data());
        }
        VariantCallAlgo::close();
    }

    class CallerEngine;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* engineCtx, int) override;

    std::unique_ptr<SitesTable> sites;

private:
    void parse_options(int argc, char** argv) {
        enum { SITES = 1, EMIT_MODE, CALL_CONF, EMIT_CONF, DBSNP, GQ_BANDS, ANNOTATION, REMOVE_ANNOTATION, MERGE };
        static const struct option options[] = {
            {"sites", required_argument, nullptr, SITES},
            {"emit_mode", required_argument, nullptr, EMIT_MODE},
            {"call_conf", required_argument, nullptr, CALL_CONF},
            {"emit_conf", required_argument, nullptr, EMIT_CONF},
            {"dbsnp", required_argument, nullptr, DBSNP},
            {"gq_bands", required_argument, nullptr, GQ_BANDS},
            {"annotation", required_argument, nullptr, ANNOTATION},
            {"remove_annotation", required_argument, nullptr, REMOVE_ANNOTATION},
            {"merge", no_argument, nullptr, MERGE},
            {nullptr, 0, nullptr, 0},
        };
        for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
            switch (c) {
                case SITES: sitesPath = optarg; break;
                case EMIT_MODE: emitMode = parse_emit_mode(optarg); break;
                case CALL_CONF: callConf = parse_threshold(optarg); break;
                case EMIT_CONF: emitConf = parse_threshold(optarg); break;
                case DBSNP: dbsnpPath = optarg; break;
                case GQ_BANDS:
                    if (!parse_gq_bands(gqBands, optarg))
                        throw std::invalid_argument(name + ": invalid GQ bands " + optarg);
                    break;
                case ANNOTATION: add_annotation(optarg); break;
                case REMOVE_ANNOTATION: remove_annotation(optarg); break;
                case MERGE: mergeOnly = true; break;
                default: throw std::invalid_argument(name + ": unknown option");
            }
        }
    }

    int32_t parse_emit_mode(const char* text) const {
        const char* const words[] = {"variant", "confident", "all", "gvcf"};
        for (int32_t mode = 0; mode < 4; ++mode)
            if (strcmp(text, words[mode]) == 0) return mode;
        throw std::invalid_argument(name + ": unknown emit mode " + text);
    }

    double parse_threshold(const char* text) const {
        char* end = nullptr;
        const double value = strtod(text, &end);
        if (!*text || *end || !std::isfinite(value)) throw std::invalid_argument(name + ": not a number: " + text);
        return value;
    }

    std::string sitesPath;
    std::vector<std::string> parts;
};

class TestCaller::CallerEngine : public VariantCallAlgo::Engine {
public:
    CallerEngine(ShardContext* ctx, TestCaller* algo) : Engine(ctx, algo), test(algo) {}

    void begin() override {
        Engine::begin();
        contigSites = test->sites->find(ctx->piece.contig);
        nextSite = 0;
        if (contigSites)
            nextSite = size_t(std::lower_bound(contigSites->sites.begin(), contigSites->sites.end(), ctx->piece.start,
                                               [](const Site& site, uint32_t pos) { return site.pos < pos; }) -
                              contigSites->sites.begin());
        seeds[0] = gvcf_model::contig_seed(ctx->piece.contig, 11);
        seeds[1] = gvcf_model::contig_seed(ctx->piece.contig, 12);
        seeds[2] = gvcf_model::contig_seed(ctx->piece.contig, 13);
        seeds[3] = gvcf_model::contig_seed(ctx->piece.contig, 14);
        seeds[4] = gvcf_model::contig_seed(ctx->piece.contig, 15);
    }

    void advance_to(Locus from, Locus to) override {
        start = to;  // the cache may let go of reads that end before the next step
        const ReadList* pileup = nullptr;
        if (ctx->cache) {
            reads.clear();
            ctx->cache->getReads(from, to, UNUSED_READS, reads);
            pileup = &reads;
        }
        if (dbsnp) {
            dbsnp->advance(from, to);
            dbsnpRecords.clear();
            dbsnp->fetch(from, to, dbsnpRecords);
        }
        if (emitMode == EMIT_GVCF) fetch_reference(from, to);
        uint32_t pos = from;
        for (; contigSites && nextSite < contigSites->sites.size(); ++nextSite) {
            const Site& site = contigSites->sites[nextSite];
            if (site.pos >= to) break;
            if (emitMode == EMIT_GVCF) add_reference_positions(pos, site.pos, from);
            pos = std::max(pos, site.pos);
            call(site, pileup);
        }
        if (emitMode == EMIT_GVCF) add_reference_positions(pos, to, from);
    }

private:
    // Left out of the pileup: unmapped, secondary, QC-failed, duplicate and
    // supplementary reads.
    static constexpr uint32_t UNUSED_READS = 0x4 | 0x100 | 0x200 | 0x400 | 0x800;

    void call(const Site& site, const ReadList* pileup) {
        alts = site.alts;
        likelihoods = site.likelihoods;
        double qual = 0;
        if (genotype_site(alts, likelihoods, qual, emitMode, site.snp, callConf, emitConf) == 0) return;
        emit_variant(site.pos, &site.ref, alts, likelihoods, pileup, qual, nullptr, nullptr);
    }

    void fetch_reference(uint32_t from, uint32_t to) {
        bases.assign(to - from, 'N');
        const int n = ctx->ref->fetch(ctx->piece.contig, from, to, bases.data());
        if (n < int(to - from)) bases.resize(size_t(n < 0 ? 0 : n));
    }

    bool covered(uint32_t pos) const {
        if (!contigSites) return false;
        const auto& ranges = contigSites->covered;
        auto after = std::upper_bound(ranges.begin(), ranges.end(), pos,
                                      [](uint32_t p, const std::pair<uint32_t, uint32_t>& r) { return p < r.first; });
        return after != ranges.begin() && pos < (after - 1)->second;
    }

    bool gap(uint32_t pos) const { return gvcf_model::mix_seeded(seeds[0], pos / 40) % 16 == 0; }

    // The reference confidence of [from, to) within the step that starts at
    // stepStart, in runs of positions that get one.
    void add_reference_positions(uint32_t from, uint32_t to, uint32_t stepStart) {
        to = std::min(to, stepStart + uint32_t(bases.size()));
        uint32_t runStart = from;
        for (uint32_t pos = from; pos <= to; ++pos) {
            if (pos < to && !covered(pos) && !gap(pos)) {
                fill_position(pos);
                continue;
            }
            if (pos > runStart)
                add_ref_confidence(runStart, pos, bases.data() + (runStart - stepStart), depths.data(),
                                   positionLikelihoods.data(), 2);
            depths.clear();
            positionLikelihoods.clear();
            runStart = pos + 1;
        }
    }

    // Diploid likelihoods whose GQ runs from 0 to 111 (99 once capped),
    // changing level every 25 bases and one up at every eighth position or
    // so; the het likelihood's PL is the GQ.
    void fill_position(uint32_t pos) {
        const uint32_t level = gvcf_model::mix_seeded(seeds[1], pos / 25) % 111;
        const uint32_t gq = level + (gvcf_model::mix_seeded(seeds[2], pos) % 8 == 0);
        const uint32_t noise = gvcf_model::mix_seeded(seeds[3], pos);
        depths.push_back(int32_t(gvcf_model::mix_seeded(seeds[4], pos) % 50));
        positionLikelihoods.push_back(0);
        positionLikelihoods.push_back(-(gq + 0.3) / 10);
        positionLikelihoods.push_back(noise % 29 == 0 ? -std::numeric_limits<double>::infinity()
                                                      : -(2.0 * gq + 1 + noise % 5) / 10);
    }

    TestCaller* test;
    const ContigSites* contigSites = nullptr;
    size_t nextSite = 0;
    uint32_t seeds[5] = {};
    ReadList reads;
    std::vector<Allele> alts;
    std::vector<GenotypeLikelihoods> likelihoods;
    std::string bases;
    std::vector<int32_t> depths;
    std::vector<double> positionLikelihoods;
};

std::unique_ptr<Algo::Engine> TestCaller::create_engine(ShardContext* engineCtx, int) {
    return std::make_unique<CallerEngine>(engineCtx, this);
}
}  // namespace

void register_test_caller() { static TemplateAlgoBuilder<TestCaller> builder("TestCaller"); }
