// The engine side of TNsnv: the piece's temporary files, opened by begin and
// closed into the piece's Result, and the coverage-track lines.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/onco/tnsnv/TNsnv.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/Interval.h"

TNsnv::Engine::Engine(ShardContext* ctx, TNsnv* algo)
    : Algo::Engine(ctx, algo), caller(algo), param(algo->param), tables(*algo->tables) {
    if (algo->writer) tempWriter = algo->writer->clone();
    if (algo->dbsnp) dbsnp = std::make_unique<VCFCache>(*algo->dbsnp);
    for (const std::unique_ptr<VCFCache>& reader : algo->cosmic) cosmic.push_back(std::make_unique<VCFCache>(*reader));
    for (const std::unique_ptr<VCFCache>& reader : algo->pon) pon.push_back(std::make_unique<VCFCache>(*reader));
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
    names.contig = contig;
    names.tumorSample = caller->samples.tumorName.c_str();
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
    for (std::unique_ptr<CheckedFile>& file : tempFiles)
        if (file) file->close();
    return result;
}

void TNsnv::Engine::writeTrackValues(Locus position, const TrackValues& values) {
    const bool fixedStep = tracks.startValue(position, param.verbose_wiggle_file);
    if (fixedStep) tnsnv_fixed_step_line(stepLine, tracks.currentContig, position);
    char value[64];
    for (int i = FIRST_TRACK; i < OUTPUT_COUNT; ++i) {
        CheckedFile* file = tempFiles[size_t(i)].get();
        if (!file) continue;
        if (fixedStep) file->write(stepLine.data(), stepLine.size());
        int length = 0;
        switch (i) {
            case STDCOV: length = snprintf(value, sizeof value, "%d\n", values.covered ? 1 : 0); break;
            case Q20COV: length = snprintf(value, sizeof value, "%d\n", values.q20Covered ? 1 : 0); break;
            case POWER: length = snprintf(value, sizeof value, "%.6f\n", values.power); break;
            case TUMOR_DEPTH: length = snprintf(value, sizeof value, "%lld\n", (long long)values.tumorDepth); break;
            case NORMAL_DEPTH: length = snprintf(value, sizeof value, "%lld\n", (long long)values.normalDepth); break;
        }
        file->write(value, size_t(length));
    }
}

void tnsnv_fixed_step_line(std::string& line, const std::string& contig, Locus position) {
    char start[16];
    snprintf(start, sizeof start, "%u", position + 1);
    line.assign("fixedStep chrom=");
    line += contig;
    line += " start=";
    line += start;
    line += " step=1\n";
}
