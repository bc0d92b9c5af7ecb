/*
 * Prepares a tumor/normal calling run and joins the engines' pieces into its outputs. The
 * constructor parses the options, checks the output paths against each other and builds the tables
 * and models that the engines share. setup() then checks and opens the known-site VCFs, opens the
 * outputs and writes their headers, so merge() only has to append each piece's temporary files and
 * delete them. The run ends in close(), which finishes the outputs, or in discard(), which lets
 * them go. The track state kept between merges decides whether a piece needs a new fixedStep line.
 */
#include "algo/onco/tnsnv/TNsnv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "algo/vcall/VariantCallAlgo.h"
#include "base/CreatedFiles.h"
#include "base/Log10Tables.h"
#include "base/ProfileStat.h"
#include "base/RunInputFiles.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VcfFile.h"

namespace {
// Indexed by OutputIndex, so the order must match that enum. The VCF is a positional argument
// without an option, hence a phrase that reads well in messages.
const char* const kOutputOptions[TNsnv::OUTPUT_COUNT] = {
    "--call_stats_out", "the VCF output", "--stdcov_out", "--q20cov_out",
    "--power_out",      "--tumor_depth_out", "--normal_depth_out",
};

// The 51 columns of the call-stats table.
const char kCallStatsHeader[] =
    "##korvnta onco1Algo\n"
    "contig\tposition\tcontext\tref_allele\talt_allele\ttumor_name\tnormal_name\tscore\tdbsnp_site\t"
    "covered\tpower\ttumor_power\tnormal_power\tnormal_power_nsp\tnormal_power_wsp\ttotal_reads\t"
    "map_Q0_reads\tinit_t_lod\tt_lod_fstar\tt_lod_fstar_forward\tt_lod_fstar_reverse\ttumor_f\t"
    "contaminant_fraction\tcontaminant_lod\tt_q20_count\tt_ref_count\tt_alt_count\tt_ref_sum\tt_alt_sum\t"
    "t_ref_max_mapq\tt_alt_max_mapq\tt_ins_count\tt_del_count\tnormal_best_gt\tinit_n_lod\tnormal_f\t"
    "n_q20_count\tn_ref_count\tn_alt_count\tn_ref_sum\tn_alt_sum\tpower_to_detect_positive_strand_artifact\t"
    "power_to_detect_negative_strand_artifact\tstrand_bias_counts\ttumor_alt_fpir_median\t"
    "tumor_alt_fpir_mad\ttumor_alt_rpir_median\ttumor_alt_rpir_mad\tobserved_in_normals_count\t"
    "failure_reasons\tjudgement\n";

const char kTrackHeader[] = "track type=wiggle_0 name=SomaticCoverage\n";

constexpr size_t COPY_BUFFER_SIZE = 1 << 16;

// A file named on the command line is one of the outputs, or the VCF's index.
struct NamedFile {
    const char* label;
    std::string path;
    bool pieceFiles;  // the run writes its piece files beside it
};
}  // namespace

// An index outside 0..6 gives an empty string, not a null pointer, so the result can go straight
// into a message.
const char* TNsnv::outputOption(int index) {
    return index >= 0 && index < OUTPUT_COUNT ? kOutputOptions[index] : "";
}

TNsnv::TNsnv(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    const int first = parse_tnsnv_options(name, argc, argv, param);
    // first is the index of the first argument that is not an option; exactly one, the VCF path,
    // must be left there.
    if (first >= argc) throw std::invalid_argument(name + ": missing output file");
    if (argc - first > 1) throw std::invalid_argument(name + ": extra argument after output");
    param.outputs[VCF] = output_argument(argv[first]);
    if (!ctx->ref && !ctx->cache) throw std::invalid_argument(name + ": missing reference and bam input");
    if (!ctx->ref) throw std::invalid_argument(name + ": missing reference");
    if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");
    checkOutputsApart();
    modes |= 1 << MODE_SHARDED;
    // The larger of the two fractions counts: 0.02 and 0.05 give 0.05. It has to be set before
    // buildModels(), which passes it to the tumor power table and the contaminant model.
    param.contaminant_frac = double(std::max(param.min_cell_mutation_frac, param.contamination_frac));
    buildModels();
    // Only this algorithm's list: another TNsnv of the run keeps its own.
    if (const char* value = getenv("dbgloc")) debugRegions.parse(name, value);
    samples.tumorName = param.tumor_sample;
    samples.normalName = param.normal_sample;
    assign_tnsnv_samples(name, ctx->cache->header.read_groups, param.detect_pon, samples);
}

TNsnv::~TNsnv() = default;

void TNsnv::buildModels() {
    // Looked up once and shared by every TNsnv of the process; the timer adds the rest of this
    // function to it.
    static ProfileStat* const stat = get_profile_stat("algo_cache_init");
    ScopedTimer timer(stat);
    const int size = param.power_table_size;
    // The binomial terms of the power tables read the factorials of every
    // depth of the tables; set-up is the time the shared tables may grow.
    grow_log10_tables(size + 1);
    tables = std::make_unique<const QualityTables>(param.min_base_qual);
    tumorPower.build(size, param.error_rate, param.contaminant_frac, param.min_tumor_lod, param.power_allele_frac);
    strandArtifactPower.build(size, param.error_rate, 0, param.min_strand_bias_lod);
    normalPower.build(size, param.error_rate, param.min_normal_lod);
    dbsnpNormalPower.build(size, param.error_rate, param.min_dbsnp_normal_lod);
    // One half is the allele fraction expected at a heterozygous germline site; the contaminant
    // model is filled with the fraction computed in the constructor instead.
    germlineModel.fill(0.5, 0);
    contaminantModel.fill(param.contaminant_frac, 0);
}

// Throws when two of this group's files collide. Each file in turn plays the input of a fresh
// RunInputFiles, and the others are tested against it as outputs; the exception is caught and
// thrown again with the labels of both files, so the user sees which options clash.
void TNsnv::checkOutputsApart() const {
    std::vector<NamedFile> named;
    for (int i = 0; i < OUTPUT_COUNT; ++i)
        if (!param.outputs[size_t(i)].empty()) named.push_back({kOutputOptions[i], param.outputs[size_t(i)], true});
    // Saving either index removes the other kind beside the VCF.
    named.push_back({"the VCF index", param.outputs[VCF] + ".tbi", false});
    named.push_back({"the VCF index", param.outputs[VCF] + ".idx", false});
    // The run's own rule for an output that is an input, applied to each
    // pair of this group's files: one same file, or one a piece file of the
    // other.
    for (size_t a = 0; a < named.size(); ++a)
        for (size_t b = 0; b < named.size(); ++b) {
            if (a == b) continue;
            // A new object for each pair holds a single path, so an exception can only concern
            // named[b].
            RunInputFiles other;
            other.add_input(named[b].path);
            try {
                // Being the same file is symmetric, so one order of each pair is enough.
                if (a < b) other.check_output(named[a].path);
            } catch (const std::invalid_argument&) {
                throw std::invalid_argument(name + ": " + named[a].label + " and " + named[b].label +
                                            " name the same file " + named[a].path);
            }
            try {
                // Lying among another's piece files is not symmetric, so this runs for both orders
                // of a pair. The index names are skipped as a but still tested as b.
                if (named[a].pieceFiles) other.check_part_files(named[a].path);
            } catch (const std::invalid_argument&) {
                throw std::invalid_argument(name + ": " + named[b].label + " " + named[b].path +
                                            " is among the piece files of " + named[a].label + " " +
                                            named[a].path);
            }
        }
}

void TNsnv::list_files(RunInputFiles& files) const {
    files.add_indexed_vcf_input(param.dbsnp);
    for (const std::string& path : param.cosmic) files.add_indexed_vcf_input(path);
    for (const std::string& path : param.pon) files.add_indexed_vcf_input(path);
    // Each output is registered under two headings, as a file and as the stem of piece files, with
    // a label that names its option. The two index names below have no piece files of their own.
    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        const std::string label = name + (i == VCF ? std::string(" output") : std::string(" ") + kOutputOptions[i]);
        files.add_output(param.outputs[size_t(i)], label);
        files.add_part_files(param.outputs[size_t(i)], label);
    }
    files.add_output(param.outputs[VCF] + ".tbi", name + " output");
    files.add_output(param.outputs[VCF] + ".idx", name + " output");
}

// The contigs of all known-site files are checked before a cache or an output is opened, so a VCF
// that does not fit the reference stops the run before existing outputs are touched. The headers
// come last because they need the open files.
void TNsnv::setup() {
    Algo::setup();
    if (!param.dbsnp.empty()) requireVcfContigsFit(ctx->ref, param.dbsnp, name, false);
    for (const std::vector<std::string>* paths : {&param.cosmic, &param.pon})
        for (const std::string& path : *paths) requireVcfContigsFit(ctx->ref, path, name, false);
    if (!param.dbsnp.empty()) dbsnp = std::make_unique<VCFCache>(param.dbsnp.c_str());
    for (const std::string& path : param.cosmic) cosmic.push_back(std::make_unique<VCFCache>(path.c_str()));
    for (const std::string& path : param.pon) pon.push_back(std::make_unique<VCFCache>(path.c_str()));
    openOutputs();
    writeHeaders();
}

void TNsnv::openOutputs() {
    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        const std::string& path = param.outputs[size_t(i)];
        if (path.empty()) continue;
        // The VCF goes through writer, so files[VCF] stays null; loops over files must therefore
        // test each entry before using it.
        if (i == VCF) {
            writer = std::make_unique<VCFWriter>(name);
            writer->options.preset = "vcf";
            // A shard's VCF keeps the index entries of contigs without records.
            writer->options.noOptimize = ctx->mode == MODE_SHARDED;
            writer->open(path.c_str());
            continue;
        }
        files[size_t(i)] = std::make_unique<CheckedFile>(name);
        if (!files[size_t(i)]->open(path, "w")) {
            // Reports errno at once, before building the exception text can change it.
            perror(path.c_str());
            throw std::runtime_error(name + ": failed to open output file");
        }
    }
}

void TNsnv::writeHeaders() {
    // sizeof counts the terminating zero of the array; the - 1 keeps it out of the file.
    if (files[CALL_STATS]) files[CALL_STATS]->write(kCallStatsHeader, sizeof kCallStatsHeader - 1);
    if (writer) {
        // Runs only with a writer, because it also hands the contigs to the writer's genome index.
        buildVcfHeader();
        writer->writeHeader(header);
    }
    for (int i = FIRST_TRACK; i < OUTPUT_COUNT; ++i)
        if (files[size_t(i)]) files[size_t(i)]->write(kTrackHeader, sizeof kTrackHeader - 1);
}

void TNsnv::buildVcfHeader() {
    add_reference_lines(header, *ctx->ref);
    std::vector<Contig> contigs;
    std::map<std::string, int> numbers;
    ctx->ref->getContigs(contigs, numbers);
    // The index gets the reference's own contig list, in the order getContigs() delivers it; the
    // name-to-number map is not needed here.
    writer->genomeIndex().setContigs(contigs);
    header.addDefinition("FILTER", "PASS", "Description", "\"Accept as a confident somatic mutation\"", nullptr);
    header.addDefinition("FILTER", "REJECT", "Description", "\"Rejected as a confident somatic mutation\"", nullptr);
    header.addStandardFormat("AD");
    header.addFormat("BQ", "A", "Float", "\"Average base quality for reads supporting alleles\"");
    header.addFormat("DP", "1", "Integer",
                     "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
    header.addFormat("FA", "A", "Float", "\"Allele fraction of the alternate allele with regard to reference\"");
    header.addStandardFormat("GQ");
    header.addStandardFormat("GT");
    header.addStandardFormat("PL");
    header.addFormat("SS", "1", "Integer",
                     "\"Variant status relative to non-adjacent Normal,0=wildtype,1=germline,2=somatic,3=LOH,"
                     "4=post-transcriptional modification,5=unknown\"");
    header.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
    header.addInfo("MQ0", "1", "Integer", "\"Total Mapping Quality Zero Reads\"");
    header.addInfo("SOMATIC", "0", "Flag", "\"Somatic event\"");
    header.addInfo("VT", "1", "String", "\"Variant type, can be SNP, INS or DEL\"");
    // The tumor column comes before the normal one. Without a normal sample the VCF has a single
    // sample column, and fill_call_record() likewise leaves the normal fields out.
    header.addSample(samples.tumorName.c_str());
    if (!samples.normalName.empty()) header.addSample(samples.normalName.c_str());
}

std::unique_ptr<Algo::Engine> TNsnv::create_engine(ShardContext* engineCtx, int) {
    return std::make_unique<Engine>(engineCtx, this);
}

// Appends one piece to every open output. Pieces must arrive in genome order, since the text is
// added at the end as it comes. A null result is ignored, and result owns the piece until the
// function returns.
void TNsnv::merge(const ShardPiece*, std::unique_ptr<Algo::Result> result) {
    if (!result) return;
    auto* piece = dynamic_cast<Result*>(result.get());
    if (!piece) throw std::logic_error(name + ": unexpected piece result");
    const bool wroteTracks = !piece->tracks.nothingWritten;
    // The && keeps a piece without track values away from joinPiece(), so the state of the merged
    // tracks still describes the last piece that wrote some.
    const bool fixedStep = wroteTracks && tracks.joinPiece(piece->tracks, param.verbose_wiggle_file);
    std::string line;
    // Built once for all five tracks, which share their positions. A first position of 999 is
    // written as start=1000, since wiggle counts from 1.
    if (fixedStep) tnsnv_fixed_step_line(line, piece->tracks.firstContig, piece->tracks.firstPosition);
    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        const std::string& path = piece->paths[size_t(i)];
        if (path.empty()) continue;
        if (i == VCF) {
            // The piece is passed as a VCFWriter::Result too, so its index entries are merged
            // along with the text; the temporary file can go only afterwards.
            writer->mergeFile(piece, path.c_str());
            CreatedFiles::remove(path);
            continue;
        }
        // A piece that wrote no track values has nothing to append, but its temporary file still
        // has to be deleted.
        if (i >= FIRST_TRACK && !wroteTracks) {
            CreatedFiles::remove(path);
            continue;
        }
        // The line must precede the piece's values, because a wiggle reader places values by the
        // last fixedStep line it has read.
        if (i >= FIRST_TRACK && fixedStep) files[size_t(i)]->write(line.data(), line.size());
        appendPieceFile(i, path);
    }
}

void TNsnv::appendPieceFile(int i, const std::string& path) {
    // The deleter closes the stream on every way out, including the exceptions below.
    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(path.c_str(), "r"), &fclose);
    if (!in) {
        perror(path.c_str());
        throw std::runtime_error(name + ": failed to open temp file");
    }
    // The buffer is a member, so after the first piece this resize allocates nothing.
    copyBuffer.resize(COPY_BUFFER_SIZE);
    for (size_t got; (got = fread(copyBuffer.data(), 1, copyBuffer.size(), in.get())) > 0;)
        files[size_t(i)]->write(copyBuffer.data(), got);
    // fread returns 0 both at the end of the file and on an error; without this test a failed read
    // would pass for a short piece and truncate the output.
    if (ferror(in.get())) {
        perror(path.c_str());
        throw std::runtime_error(name + ": failed to read temp file " + path);
    }
    // Closes the stream before the file is deleted.
    in.reset();
    CreatedFiles::remove(path);
}

// The writer is destroyed after closing, while the other files stay as closed objects. Entries are
// null for outputs that were not requested, and for the VCF.
void TNsnv::close() {
    if (writer) {
        writer->close();
        writer.reset();
    }
    for (std::unique_ptr<CheckedFile>& file : files)
        if (file) file->close();
}

void TNsnv::discard() {
    // The driver removes every file the run created; here the outputs are
    // only let go, unfinished.
    writer.reset();
    for (std::unique_ptr<CheckedFile>& file : files)
        if (file) file->release();
    dbsnp.reset();
    cosmic.clear();
    pon.clear();
}

// The static builder is constructed on the first call only, so calling this again adds no second
// one.
void register_tnsnv() { static TemplateAlgoBuilder<TNsnv> builder("TNsnv"); }
