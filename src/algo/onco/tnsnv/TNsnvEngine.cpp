// The engine side of TNsnv: the piece's temporary files, opened by begin and
// closed into the piece's Result, and the coverage-track lines.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/onco/tnsnv/TNsnv.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/Interval.h"

// Keeps one set of temporary files per piece, along with the state that ties them together. begin
// opens the files under piece-specific names, points the dbSNP, COSMIC and panel readers at the
// contig and resets the track text. writeTrackValues then adds one value per position to each open
// track, going through memory buffers that flushTrack empties. finish_piece writes what is left,
// closes the files and hands paths and track state over in the Result. pieceOpen links the two
// ends: a piece that begin skipped yields no Result.
TNsnv::Engine::Engine(ShardContext* ctx, TNsnv* algo)
    : Algo::Engine(ctx, algo), caller(algo), param(algo->param), tables(*algo->tables) {
    if (algo->writer) tempWriter = algo->writer->clone();
    if (algo->dbsnp) dbsnp = std::make_unique<VCFCache>(*algo->dbsnp);
    for (const std::unique_ptr<VCFCache>& reader : algo->cosmic) cosmic.push_back(std::make_unique<VCFCache>(*reader));
    for (const std::unique_ptr<VCFCache>& reader : algo->pon) pon.push_back(std::make_unique<VCFCache>(*reader));
    // The VCF has its own writer in tempWriter, so its slot stays null here. Outputs without a
    // path stay null too, and the later loops test the pointer to skip them.
    for (int i = 0; i < OUTPUT_COUNT; ++i)
        if (i != VCF && !param.outputs[size_t(i)].empty())
            tempFiles[size_t(i)] = std::make_unique<CheckedFile>(algo->name);
}

TNsnv::Engine::~Engine() = default;

bool TNsnv::Engine::unplacedPiece() const {
    return ctx->piece.contig && strcmp(ctx->piece.contig, NO_COOR_CONTIG) == 0;
}

void TNsnv::Engine::begin() {
    Algo::Engine::begin();
    // Must be false before the early return below, because finish_piece reads it to tell a skipped
    // piece from an open one.
    pieceOpen = false;
    // The unplaced reads, walked for other algorithms of the run, have no
    // position to call at: no piece files, no contig in the VCF's index.
    if (unplacedPiece()) return;
    if (ctx->contig) end = std::min(end, ctx->contig->length);
    const char* contig = ctx->piece.contig;
    if (dbsnp) dbsnp->setContig(contig);
    for (std::unique_ptr<VCFCache>& reader : cosmic) reader->setContig(contig);
    for (std::unique_ptr<VCFCache>& reader : pon) reader->setContig(contig);
    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        std::string& path = tempPaths[size_t(i)];
        // Cleared even for an output that is not asked for, so the Result carries an empty path
        // there and no name from the previous piece.
        path.clear();
        if (param.outputs[size_t(i)].empty()) continue;
        path = piece_file_name(param.outputs[size_t(i)]);
        if (i == VCF) {
            tempWriter->open(path.c_str());
            tempWriter->beginContig(contig);
        } else if (!tempFiles[size_t(i)]->open(path, "w")) {
            perror(path.c_str());
            throw std::runtime_error(caller->name + ": failed to open temp file");
        }
    }
    tracks.beginPiece(contig);
    for (std::string& text : trackText) text.clear();
    names.contig = contig;
    names.tumorSample = caller->samples.tumorName.c_str();
    // The name pointers borrow from caller->samples, whose strings must stay unchanged while names
    // is in use. An empty normal name becomes null, the mark for a run without a normal sample.
    names.normalSample = caller->samples.normalName.empty() ? nullptr : caller->samples.normalName.c_str();
    names.contaminationFraction = param.contamination_frac;
    pieceOpen = true;
}

std::unique_ptr<Algo::Result> TNsnv::Engine::finish_piece() {
    if (!pieceOpen) return nullptr;
    pieceOpen = false;
    auto result = std::make_unique<Result>();
    result->paths = tempPaths;
    result->tracks = tracks;
    if (tempWriter) {
        tempWriter->endContig(result.get());
        tempWriter->close();
    }
    // Text short of a full block is still in memory at this point, so it has to be written before
    // the files are closed below.
    for (int i = FIRST_TRACK; i < OUTPUT_COUNT; ++i)
        if (tempFiles[size_t(i)]) flushTrack(i);
    for (std::unique_ptr<CheckedFile>& file : tempFiles)
        if (file) file->close();
    return result;
}

namespace {
// A piece's track text is gathered and written in blocks of this size: a
// value line per position and track is far too small a write.
constexpr size_t TRACK_BLOCK = 1 << 16;

// An int64_t takes at most 20 characters with its sign, so 24 are enough and the conversion cannot
// run out of room.
void append_count(std::string& text, int64_t value) {
    char digits[24];
    const std::to_chars_result done = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, size_t(done.ptr - digits));
    text += '\n';
}
}  // namespace

void TNsnv::Engine::writeTrackValues(Locus position, const TrackValues& values) {
    // Asked once per position for all tracks together, so that they get their header lines at the
    // same positions.
    const bool fixedStep = tracks.startValue(position, param.verbose_wiggle_file);
    if (fixedStep) tnsnv_fixed_step_line(stepLine, tracks.currentContig, position);
    for (int i = FIRST_TRACK; i < OUTPUT_COUNT; ++i) {
        if (!tempFiles[size_t(i)]) continue;
        std::string& text = trackText[size_t(i)];
        if (fixedStep) text += stepLine;
        switch (i) {
            case STDCOV: text += values.covered ? "1\n" : "0\n"; break;
            case Q20COV: text += values.q20Covered ? "1\n" : "0\n"; break;
            case POWER: {
                // The digits of "%.6f": both are the exact decimal value rounded.
                char digits[64];
                const std::to_chars_result done =
                    std::to_chars(digits, digits + sizeof digits, values.power, std::chars_format::fixed, 6);
                text.append(digits, size_t(done.ptr - digits));
                text += '\n';
                break;
            }
            case TUMOR_DEPTH: append_count(text, values.tumorDepth); break;
            case NORMAL_DEPTH: append_count(text, values.normalDepth); break;
        }
        // Checked after a complete line, so a block can run slightly over the size but never
        // splits a line.
        if (text.size() >= TRACK_BLOCK) flushTrack(i);
    }
}

void TNsnv::Engine::flushTrack(int i) {
    std::string& text = trackText[size_t(i)];
    if (!text.empty()) tempFiles[size_t(i)]->write(text.data(), text.size());
    text.clear();
}

// Positions are 0-based inside and 1-based in the line: contig chr1 at position 99 gives
// "fixedStep chrom=chr1 start=100 step=1". The old content of line is replaced, which lets the
// caller reuse one buffer.
void tnsnv_fixed_step_line(std::string& line, const std::string& contig, Locus position) {
    char start[16];
    snprintf(start, sizeof start, "%u", position + 1);
    line.assign("fixedStep chrom=");
    line += contig;
    line += " start=";
    line += start;
    line += " step=1\n";
}
