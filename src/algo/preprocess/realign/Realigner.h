#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/preprocess/ReadWriter.h"
#include "algo/preprocess/realign/ConsensusRealigner.h"
#include "algo/preprocess/realign/RealignMateFixer.h"
#include "algo/preprocess/realign/RealignTargets.h"
#include "readdata/genome/IntervalMap.h"
#include "readdata/reads/Read.h"

class VCFCache;

// Indel realignment: writes every read of the run, as ReadWriter does, but
// first moves the reads around each realignment target (a short stretch
// around a known or observed indel) to the alternate consensus that explains
// them best, then repairs their mates and coordinate order.
class Realigner : public ReadWriter {
public:
    class Engine : public ReadWriter::Engine {
    public:
        Engine(ShardContext* ctx, Realigner* algo);
        ~Engine() override;
        void begin() override;
        void advance_to(Locus from, Locus to) override;

    private:
        // One entry handed to the mate fixer after a target.
        struct OutputEntry {
            const BamRecord* record;
            std::unique_ptr<BamRecord> owned;  // a realigned record, handed over
        };

        void emitReads(Locus p);
        void processTarget(const TargetEvent& target);
        void outputCleanedReads(CleanResult& cleaned);
        void printCleanedLists(CleanResult& cleaned);
        void hand(Read* read, bool canFlush);
        // Drops the list nodes up to and including lastRead_; false when it
        // is not in the list.
        bool skipToLastRead();

        RealignMateFixer mateFixer_;
        TargetFinder finder_;
        Locus lastTargetEnd_ = 0;
        std::vector<TargetEvent> targets_;
        std::vector<std::unique_ptr<VCFCache>> knownSites_;
        int32_t chunkSize_;
        bool allGroupsExcluded_;
        bool anyGroupExcluded_;
        bool hasIntervalList_;
        const IntervalMap* intervals_;
        Read* lastRead_ = nullptr;

        // The step's reads; next_ is the first node not yet dropped.
        ReadList list_;
        size_t next_ = 0;
        std::vector<Read*> readsToClean_;
        std::vector<Read*> readsNotToClean_;
        std::vector<OutputEntry> entries_;
        std::vector<size_t> order_;
        std::vector<BamRecord> scratch_;  // own records of unchanged reads, one per entry
    };

    Realigner(ShardContext* ctx, int argc, char** argv);
    ~Realigner() override;

    void list_files(RunInputFiles& files) const override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* ctx, int index) override;

private:
    void parseOptions(int argc, char** argv);
    void loadIntervalList(const std::string& path);

    std::vector<std::string> knownSitePaths_;
    std::string intervalListPath_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    int32_t chunkSize_ = 10000;
    bool hasIntervalList_ = false;
    IntervalMap intervals_;
    bool allGroupsExcluded_ = true;
    bool anyGroupExcluded_ = false;
};

// Whether reads of a read group with this platform ("PL") stay as aligned.
bool isExcludedPlatform(const char* platform);
// Targets with an indel part of at most 500 positions are realigned.
bool isValidTarget(const TargetEvent& target);
// Whether a read overlapping a target may move: mapped, primary, passing,
// placed with its mate on its contig, within the mate distance, and of a
// platform that is realigned.
bool canBeCleaned(const Read& read, bool allGroupsExcluded, bool anyGroupExcluded);

// Registers the "Realigner" builder; part of the start-up sequence.
void register_realigner();
