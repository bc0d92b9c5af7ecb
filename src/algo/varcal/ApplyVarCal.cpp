/*
 * Builds the output VCF of a recalibration run: it chooses filter names from VQSLOD scores, writes
 * the matching header and joins the part files made for each piece. The constructor checks the
 * options and loads the tranches, setup() opens the files and writes the header, merge() appends
 * one part per piece, and close() finishes the output. In a traversal, records outside the pieces
 * are copied from the input. copyContig and copyFrom mark how far that copy has come, so merge()
 * has to be called in genome order.
 */
#include "algo/varcal/ApplyVarCal.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "base/CreatedFiles.h"
#include "base/OptionNumbers.h"
#include "base/QuietGetopt.h"
#include "base/RunInputFiles.h"
#include "base/StringFormat.h"
#include "base/UnknownOption.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/genome/Interval.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/VcfDataLine.h"
#include "readdata/vcf/VcfFile.h"

namespace {
// Numbered from 1 so that the values stay clear of the character codes getopt uses for short
// options such as 'v'.
enum Option {
    OPT_VAR_TYPE = 1,
    OPT_RECAL,
    OPT_IGNORE_INPUT_FILTERS,
    OPT_TRANCHES_FILE,
    OPT_SENSITIVITY,
    OPT_VQSLOD_CUTOFF,
};

const struct option apply_options[] = {
    {"vcf", required_argument, nullptr, 'v'},
    {"var_type", required_argument, nullptr, OPT_VAR_TYPE},
    {"recal", required_argument, nullptr, OPT_RECAL},
    {"ignore_input_filters", required_argument, nullptr, OPT_IGNORE_INPUT_FILTERS},
    {"tranches_file", required_argument, nullptr, OPT_TRANCHES_FILE},
    {"sensitivity", required_argument, nullptr, OPT_SENSITIVITY},
    {"vqslod_cutoff", required_argument, nullptr, OPT_VQSLOD_CUTOFF},
    {nullptr, 0, nullptr, 0},
};

// Marks an absent cut-off. Zero cannot serve for this, as zero and negative scores are valid
// cut-offs.
constexpr double NOT_GIVEN = -std::numeric_limits<double>::max();
// The records outside the intervals are read in windows of this many bases,
// so that a long gap is never held whole.
constexpr Locus GAP_WINDOW = 1 << 20;

// One header line of any length, with its line feed; false at the end.
bool readHeaderLine(IOHandle* in, std::string& line, const std::string& algo, const std::string& path) {
    const ssize_t n = read_whole_line(in, line);
    if (n < 0) throw std::runtime_error(algo + ": Failed to read from file " + path + ", " + in->strerror());
    return n > 0;
}

std::unique_ptr<IOHandle> openHeader(const std::string& algo, const std::string& path) {
    std::unique_ptr<IOHandle> in = open_iohandle(path.c_str(), "r");
    if (!in) throw std::runtime_error(algo + ": Failed to open file " + path + ", " + std::strerror(errno));
    return in;
}

// Writes a level in its shortest form, so 99.90 appears as 99.9 and 100.0 as 100.
std::string levelText(double level) {
    std::string text;
    appendf(text, "%g", level);
    return text;
}
}  // namespace

ApplyVarCal::ApplyVarCal(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    modes |= 1 << MODE_SHARDED;
    parseOptions(argc, argv);
    // getopt_long() has moved the plain arguments behind the options, so exactly one, the output
    // path, must be left from optind on.
    const int left = argc - optind;
    if (left < 1) throw std::invalid_argument(name + ": missing output file");
    if (left > 1) throw std::invalid_argument(name + ": extra argument after output");
    if (!ctx->ref) throw std::invalid_argument(name + ": missing reference");
    if (vcfPath.empty()) throw std::invalid_argument(name + ": missing input vcf file");
    if (recalPath.empty()) throw std::invalid_argument(name + ": missing option --recal");
    if (tranchesPath.empty()) throw std::invalid_argument(name + ": missing option --tranches_file");
    if (sensitivity > 0 && vqslodCutoff != NOT_GIVEN)
        throw std::invalid_argument(name + ": cannot set both --sensitivity and --vqslod_cutoff");
    // A sensitivity of 0 counts as not given. With neither option the cut-off becomes 0; with a
    // sensitivity alone it stays NOT_GIVEN and is not used, as the tranches decide.
    if (sensitivity == 0 && vqslodCutoff == NOT_GIVEN) vqslodCutoff = 0;
    // Has to follow parseOptions(), since it needs the variant type, the sensitivity and the path,
    // which may come in any order on the command line.
    loadTranches();
    outputPath = output_argument(argv[optind]);
    ctx->ref->getContigs(contigs, contigIndex);
    writer = std::make_unique<VCFWriter>(name);
    writer->options.preset = "vcf";
    // A shard's VCF keeps the index entries of contigs without records.
    writer->options.noOptimize = ctx->mode == MODE_SHARDED;
}

ApplyVarCal::~ApplyVarCal() = default;

void ApplyVarCal::parseOptions(int argc, char** argv) {
    const QuietGetopt quiet;
    optind = 0;  // glibc restarts its scanner fully only from 0
    for (int c; (c = getopt_long(argc, argv, "v:", apply_options, nullptr)) != -1;) {
        switch (c) {
            case 'v':
                vcfPath = optarg;
                requireVcfContigsFit(ctx->ref, optarg, name, true);
                break;
            case OPT_VAR_TYPE: varType = parseVarType(name, optarg); break;
            case OPT_RECAL:
                recalPath = optarg;
                // A recal file of another reference matches nothing here.
                requireVcfContigsFit(ctx->ref, optarg, name, true);
                break;
            case OPT_IGNORE_INPUT_FILTERS: addFilterNames(optarg, ignoreInputFilters); break;
            case OPT_TRANCHES_FILE: tranchesPath = optarg; break;
            case OPT_SENSITIVITY: sensitivity = option_double(name, "sensitivity", optarg); break;
            case OPT_VQSLOD_CUTOFF:
                // The full range of finite values is allowed, because a VQSLOD is a log ratio and
                // may well be negative.
                vqslodCutoff = option_double(name, "vqslod_cutoff", optarg, -std::numeric_limits<double>::max(),
                                             std::numeric_limits<double>::max());
                break;
            default: throw unknown_option(name, c, argc, argv, "v:", apply_options);
        }
    }
}

// Reads the tranches and keeps those at or above the asked sensitivity. The rest of the class
// relies on their order: the highest sensitivity first, the lowest last.
void ApplyVarCal::loadTranches() {
    tranches = readTranches(tranchesPath, varType);
    if (sensitivity < 0)
        throw std::invalid_argument(name + ": invalid --sensitivity " + levelText(sensitivity) +
                                    ": a truth sensitivity is a percentage");
    if (tranches.empty()) {
        // The cut-off needs no tranche; a sensitivity has none to stand on.
        if (sensitivity > 0)
            throw std::invalid_argument(name + ": no tranche in the tranches file " + tranchesPath +
                                        " for --sensitivity " + levelText(sensitivity));
        fputs("Warning: no tranche in the tranches file.\n", stderr);
        return;
    }
    // Both ends are noted before the removal, as the error below names them when no tranche is
    // left.
    const double highest = tranches.front().targetTruthSensitivity;
    const double lowest = tranches.back().targetTruthSensitivity;
    // With levels 100, 99.9, 99 and 90 and a sensitivity of 99, only 90 is removed. The last one
    // left, 99, then sets the score from which records pass. A sensitivity of 0 removes nothing.
    tranches.erase(std::remove_if(tranches.begin(), tranches.end(),
                                  [this](const Tranche& t) { return t.targetTruthSensitivity < sensitivity; }),
                   tranches.end());
    // With no tranche left every record would pass, which is no filtering
    // at the asked sensitivity.
    if (tranches.empty())
        throw std::invalid_argument(name + ": --sensitivity " + levelText(sensitivity) +
                                    " is above every tranche of " + tranchesPath + ", which range from " +
                                    levelText(lowest) + " to " + levelText(highest));
    // The name for scores below even the loosest tranche, the first in the list.
    belowAllName = tranches.front().filterName + "+";
}

void ApplyVarCal::list_files(RunInputFiles& files) const {
    files.add_indexed_vcf_input(vcfPath);
    files.add_indexed_vcf_input(recalPath);
    files.add_input(tranchesPath);
    files.add_output(outputPath, name + " output");
    // Saving either index removes the other kind beside the output.
    files.add_output(outputPath + ".tbi", name + " output");
    files.add_output(outputPath + ".idx", name + " output");
    files.add_part_files(outputPath, name + " output");
    // A stream's gap file goes with its parts, to a folder made afresh.
    if (!CreatedFiles::is_stream(outputPath)) files.add_output(outputPath + "_gap", name + " output");
}

void ApplyVarCal::setup() {
    Algo::setup();
    inputReader = std::make_unique<VCFCache>(vcfPath.c_str());
    recalReader = std::make_unique<VCFCache>(recalPath.c_str());
    requireVcfRecordsInReference(ctx->ref, *inputReader, name);
    requireVcfRecordsInReference(ctx->ref, *recalReader, name);
    writer->open(outputPath.c_str());
    writer->genomeIndex().setContigs(contigs);
    writeHeader();
    // A shard writes its own part of the genome only; a traversal writes
    // the whole input, also where it does not go.
    copyGaps = ctx->mode == MODE_TRAVERSAL;
    if (copyGaps) {
        // Gaps get a reader and a writer of their own, so copying them moves neither the position
        // of inputReader nor the state of the main output.
        gapReader = std::make_unique<VCFCache>(*inputReader);
        gapWriter = writer->clone();
    }
}

// Fills two lists in step: the new FILTER lines, and the start of each, by which writeHeader()
// finds older definitions of the same ID. The comma ending a prefix keeps an ID from matching a
// longer one, such as the same name with a plus sign.
void ApplyVarCal::filterDefinitions(std::vector<std::string>& lines, std::vector<std::string>& prefixes) const {
    if (sensitivity > 0) {
        // The last tranche gets no definition, since scores from its minimum up pass. With
        // minimums -5, 0 and 3 the lines cover -5 to below 0 and 0 to below 3; the block after the
        // loop adds the one for scores below -5.
        for (size_t i = 0; i + 1 < tranches.size(); ++i) {
            const Tranche& t = tranches[i];
            appendf(prefixes.emplace_back(), "##FILTER=<ID=%s,", t.filterName.c_str());
            appendf(lines.emplace_back(), "##FILTER=<ID=%s,Description=\"Truth sensitivity tranche level for %s model at "
                                    "VQS Lod: %f <= x < %f\">\n",
                                    t.filterName.c_str(), varCalModelName(t.model), t.minVQSLod,
                                    tranches[i + 1].minVQSLod);
        }
        if (!tranches.empty()) {
            const Tranche& t = tranches.front();
            appendf(prefixes.emplace_back(), "##FILTER=<ID=%s+,", t.filterName.c_str());
            appendf(lines.emplace_back(), "##FILTER=<ID=%s+,Description=\"Truth sensitivity tranche level for %s model "
                                    "at VQS Lod < %f\">\n",
                                    t.filterName.c_str(), varCalModelName(t.model), t.minVQSLod);
        }
        return;
    }
    prefixes.emplace_back("##FILTER=<ID=LOW_VQSLOD,");
    appendf(lines.emplace_back(), "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < %f\">\n", vqslodCutoff);
}

// Joins the headers of both files. INFO and FILTER lines are gathered in sets, which drops
// identical lines and sorts them, and are written just before the #CHROM line; the input's other
// lines keep their order.
void ApplyVarCal::writeHeader() {
    std::set<std::string> infoLines, filterLines;
    std::string line;
    {
        std::unique_ptr<IOHandle> recal = openHeader(name, recalPath);
        // Only INFO lines are taken from the recal file; its remaining header lines and its
        // records do not go into the output here.
        while (readHeaderLine(recal.get(), line, name, recalPath) && !line.starts_with("#CHROM"))
            if (line.starts_with("##INFO")) infoLines.insert(line);
        recal->close();
    }
    std::vector<std::string> definitions, prefixes;
    filterDefinitions(definitions, prefixes);
    filterLines.insert(definitions.begin(), definitions.end());
    std::unique_ptr<IOHandle> in = openHeader(name, vcfPath);
    std::string text;
    while (readHeaderLine(in.get(), line, name, vcfPath)) {
        if (line.starts_with("##INFO")) {
            infoLines.insert(line);
        } else if (line.starts_with("##FILTER")) {
            // A definition already in the input, as from an earlier run, gives way to the new one,
            // whose bounds may differ. Keeping both would define the ID twice.
            const bool replaced = std::any_of(prefixes.begin(), prefixes.end(),
                                              [&](const std::string& prefix) { return line.starts_with(prefix); });
            if (!replaced) filterLines.insert(line);
        } else if (line.starts_with("#CHROM")) {
            for (const std::string& definition : filterLines) text += definition;
            for (const std::string& definition : infoLines) text += definition;
            text += line;
            // Stops before the first record: records reach the output through the merged part
            // files.
            break;
        } else {
            text += line;
        }
    }
    in->close();
    writer->output()->write(text.data(), text.size());
    writer->checkOutput();
}

// Walks from the strictest tranche to the loosest and returns the first whose minimum the score
// reaches. With minimums -5, 0 and 3, a score of 4 passes, 1.5 gets the name of the second
// tranche, -2 that of the first, and -7 the name with the plus sign.
const std::string& ApplyVarCal::decideFilter(double vqslod) const {
    if (sensitivity > 0 && !tranches.empty()) {
        if (vqslod >= tranches.back().minVQSLod) return passName;
        for (size_t i = tranches.size() - 1; i-- > 0;)
            if (vqslod >= tranches[i].minVQSLod) return tranches[i].filterName;
        return belowAllName;
    }
    // A score equal to the cut-off passes, in line with the "VQSLOD <" of the header definition.
    return vqslod < vqslodCutoff ? lowName : passName;
}

std::unique_ptr<Algo::Engine> ApplyVarCal::create_engine(ShardContext* engineCtx, int) {
    return std::make_unique<Engine>(engineCtx, this);
}

// Writes the gap in front of the piece before the piece's own records, as the output must stay in
// genome order.
void ApplyVarCal::merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) {
    if (copyGaps && piece && piece->contig && strcmp(piece->contig, NO_COOR_CONTIG) != 0) {
        auto found = contigIndex.find(piece->contig);
        if (found != contigIndex.end()) {
            copyUntil(size_t(found->second), piece->start);
            copyContig = size_t(found->second);
            // If the last piece ended at 5000 and this one spans 8000 to 9000, copyUntil() has
            // just copied 5000 to 8000, and the next gap starts at 9000. The maximum keeps the
            // mark from moving back.
            copyFrom = std::max(copyFrom, piece->end);
        }
    }
    auto* done = dynamic_cast<Result*>(result.get());
    // A result of another kind, or none, has no part file to append, but its piece has already
    // moved the gap mark.
    if (!done) return;
    writer->mergeFile(done, done->path.c_str());
    CreatedFiles::remove(done->path);
    // Must come before the sum is raised: a total of 0 shows that no earlier piece had an
    // unmatched record, so this one is the first.
    if (done->unmatched > 0 && unmatched == 0) firstUnmatched = done->firstUnmatched;
    unmatched += done->unmatched;
}

// Completes the contigs before the given one, then copies that one up to the position. From contig
// 0 at 5000, a call for contig 2 and position 300 copies the rest of contig 0, all of contig 1 and
// the first 300 bases of contig 2.
void ApplyVarCal::copyUntil(size_t contig, Locus to) {
    for (; copyContig < contig && copyContig < contigs.size(); ++copyContig, copyFrom = 0)
        copyRange(copyContig, copyFrom, contigs[copyContig].length);
    if (copyContig == contig && copyContig < contigs.size() && copyFrom < to) {
        copyRange(copyContig, copyFrom, to);
        copyFrom = to;
    }
}

// Collects the input records that start in the range into one temporary part file and appends it
// to the output in the same way as an engine's part.
void ApplyVarCal::copyRange(size_t contig, Locus from, Locus to) {
    const char* contigName = contigs[contig].name;
    gapReader->setContig(contigName);
    const std::string path = CreatedFiles::part_base(outputPath) + "_gap";
    Result piece;
    bool open = false;
    for (Locus at = from; at < to;) {
        // Comparing the remaining length avoids an overflow near the top of the Locus range. A gap
        // of 2500000 bases is read as two windows of 1048576 and one of 402848.
        const Locus until = to - at > GAP_WINDOW ? at + GAP_WINDOW : to;
        gapRecords.clear();
        gapReader->advance(at, until);
        gapReader->fetch(at, until, gapRecords);
        for (const VCFRecord* record : gapRecords) {
            // A long record can overlap several windows, so only the window holding its start
            // writes it. This also leaves out records that start in the piece before the gap.
            if (record->pos < 0 || Locus(record->pos) < at || Locus(record->pos) >= until) continue;
            // The part file is opened at the first record, so a gap without records creates no
            // file and needs no merge.
            if (!open) {
                gapWriter->open(path.c_str());
                gapWriter->beginContig(contigName);
                open = true;
            }
            gapLine.clear();
            appendVcfLine(gapLine, *record);
            writeIndexed(*gapWriter, gapLine, *record);
        }
        at = until;
    }
    if (!open) return;
    gapWriter->checkOutput();
    // endContig() fills in the piece that mergeFile() needs, and the file has to be closed before
    // it is merged.
    gapWriter->endContig(&piece);
    gapWriter->close();
    writer->mergeFile(&piece, path.c_str());
    CreatedFiles::remove(path);
}

void ApplyVarCal::close() {
    if (!writer) return;
    // Passing the number of contigs copies all that is left, including contigs no piece touched.
    // The position 0 is not used, as no contig has that index.
    if (copyGaps) copyUntil(contigs.size(), 0);
    // Every recal record stands for one input record; one that matches
    // none means the two files are not of the same calls.
    if (unmatched > 0)
        throw std::runtime_error(name + ": " + std::to_string(unmatched) + " records of the recal file " + recalPath +
                                 " match no record of " + vcfPath + " (position and END), the first at " +
                                 firstUnmatched + ": the recalibration was not made from this input");
    writer->close();
    // With the writer gone, a second close() returns at its first line.
    writer.reset();
    gapWriter.reset();
}

void ApplyVarCal::discard() {
    // The driver removes every file the run created; here the output is
    // only let go, unfinished.
    gapWriter.reset();
    writer.reset();
    gapReader.reset();
    inputReader.reset();
    recalReader.reset();
}

// The static builder is constructed on the first call; further calls register nothing more.
void register_apply_varcal() { static TemplateAlgoBuilder<ApplyVarCal> builder("ApplyVarCal"); }
