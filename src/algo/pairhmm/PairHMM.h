#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "readdata/genome/Allele.h"
#include "readdata/reads/ReadClip.h"

// Read-versus-haplotype likelihoods with a pair hidden Markov model. The
// object holds only the model that turns a read's qualities into per-position
// probabilities; the dynamic programming runs in engines that belong to the
// calling thread, so any number of threads may fill disjoint row ranges of
// one matrix through one PairHMM.
class PairHMM {
public:
    class Engine;
    class Model;

    // The genotyper's indel model.
    PairHMM(int gop, int gcp);
    // The haplotype caller's model, for every sample.
    PairHMM(int pcrModel, int gcp, double log10Cap);
    // The same, with sampleIndex's base qualities capped at 60 instead of
    // at the mapping quality.
    PairHMM(int pcrModel, int gcp, int sampleIndex, double log10Cap);
    virtual ~PairHMM();
    PairHMM(const PairHMM&) = delete;
    PairHMM& operator=(const PairHMM&) = delete;

    // Rows first..last-1 of matrix (row-major, one column per haplotype).
    // A row whose element 0 is NaN on entry is left untouched.
    void computeLikelihoods(const std::vector<ReadClip>& reads, const std::vector<Allele>& haplotypes,
                            double* matrix, unsigned first, unsigned last, int debugIndex);

    // Fills the calling thread's engine slots once: the engine "phmm" names,
    // else the best the processor runs, and its double twin.
    static void selectEngines();
    // A new engine for one of the twelve names, or null for any other text.
    static std::unique_ptr<Engine> createEngine(const char* name);
    // Called by an algorithm that computes likelihoods from its set-up,
    // before any thread starts: when the run's engine is a vector engine,
    // sets flush-to-zero on the calling thread, which every thread started
    // afterwards inherits, so that all threads of the run round alike
    // whichever of them runs a likelihood task.
    static void prepareRun();

    const Model& model() const { return *model_; }

private:
    std::unique_ptr<Model> model_;
};

// Below -64.12 a float result has lost too much to underflow and the double
// twin computes it again; NaN is kept.
bool recomputeInDouble(double result);

// One thread's dynamic-programming state for one read at a time.
class PairHMM::Engine {
public:
    virtual ~Engine();
    // Sizes the storage for reads up to maxReadLen and haplotypes up to
    // maxHapLen bases, and the model's scratch buffer.
    virtual void initialize(int maxReadLen, int maxHapLen, int scratchSize);
    // Read position i (0-based) of a read of n bases; qualities 0..127.
    virtual void setPositionProbabilities(int n, int i, int baseQual, int insQual, int delQual,
                                          int gapContQual) = 0;
    // log10 likelihood of the n read bases given the m haplotype bases.
    virtual double compute(int n, const char* read, int m, const char* hap, bool debug) = 0;
    // After initialize(): every read's compute() calls will visit
    // haplotypes[order[0]], haplotypes[order[1]]... in that order. An engine
    // may plan from the list which columns it keeps for later haplotypes;
    // a haplotype outside the plan ends it. None plans by default.
    virtual void planVisits(const std::vector<Allele>& haplotypes, const std::vector<int>& order);

    uint8_t* scratchBuffer() { return scratch.data(); }

protected:
    std::vector<uint8_t> storage;
    std::vector<uint8_t> scratch;
    int maxReadLen = 0;
    int maxHapLen = 0;
    int forwardCols = 0;
    int backwardCols = 0;
    int prevHapLen = 0;
    const char* prevHap = nullptr;
};

// What a model hands the engine for every read, and what it does to a row
// once every haplotype is computed.
class PairHMM::Model {
public:
    virtual ~Model();
    virtual int bufferSize(int maxReadLen) const;
    virtual void setupRead(const ReadClip* clip, PairHMM::Engine* engine, bool debug) const = 0;
    virtual void postProcess(const ReadClip* clip, double* row, int H, int refIndex) const;
};
