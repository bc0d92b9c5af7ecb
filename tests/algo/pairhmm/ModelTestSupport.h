/*
 * Lets model tests run setupRead without a BAM file or a computing engine. A read is built from
 * strings, wrapped whole in a clip and handed to a model, and the engine stores each per-position
 * call in order. A test then pulls one parameter out of those records as a vector and compares it.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/pairhmm/PairHMM.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/BAMRead.h"

// A read built in memory: bases, base qualities, mapping quality, and
// optionally its own "BI"/"BD" strings (empty: the tag is missing).
class TestRead : public BAMRead {
public:
    TestRead(std::string bases, std::vector<uint8_t> quals, uint8_t mapQuality, std::string bi = "",
             std::string bd = "")
        : name_("read1"), bases_(std::move(bases)), quals_(std::move(quals)), bi_(std::move(bi)), bd_(std::move(bd)) {
        // The inherited pointers view this object's own buffers, so a write through seq changes
        // bases_. The length comes from the bases alone, so quals must hold one entry per base.
        name = name_.data();
        seq = bases_.data();
        qual = quals_.data();
        len = int32_t(bases_.size());
        mapq = mapQuality;
    }
    const char* getBIQual() override { return bi_.empty() ? Read::getBIQual() : bi_.c_str(); }
    const char* getBDQual() override { return bd_.empty() ? Read::getBDQual() : bd_.c_str(); }

private:
    std::string name_, bases_;
    std::vector<uint8_t> quals_;
    std::string bi_, bd_;
};

inline ReadClip whole_clip(Read* read) {
    ReadClip clip;
    // The clip holds a plain pointer, so the read must outlive it.
    clip.read = read;
    clip.start = 0;
    clip.end = read->len;
    clip.ref_start = 100;
    clip.ref_end = 100 + read->len;
    return clip;
}

// Records what a model hands the engine.
struct RecordingEngine : PairHMM::Engine {
    struct Position {
        int n, i, qual, ins, del, gcp;
    };
    std::vector<Position> positions;

    void setPositionProbabilities(int n, int i, int qual, int ins, int del, int gcp) override {
        positions.push_back({n, i, qual, ins, del, gcp});
    }
    double compute(int, const char*, int, const char*, bool) override { return 0; }

    std::vector<int> column(int Position::*field) const {
        std::vector<int> out;
        for (const auto& p : positions) out.push_back(p.*field);
        return out;
    }
};

inline RecordingEngine setup_read(const PairHMM::Model& model, const ReadClip& clip) {
    RecordingEngine engine;
    // A haplotype length of 1 is enough here, because compute is overridden and aligns nothing.
    engine.initialize(clip.end - clip.start, 1, model.bufferSize(clip.end - clip.start));
    model.setupRead(&clip, &engine, false);
    return engine;
}
