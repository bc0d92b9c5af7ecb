// A test-only run of the haplotype caller that also writes out where its
// regions' realignment put the reads: every working clip that was realigned
// to its best haplotype becomes a BAM record at its new place, and the
// records are written coordinate sorted when the run closes.
//
//   TestRealigned --bam OUT.bam [Rozazazedu options] OUT.vcf
//
// Each record is the RealignedRead as toBam writes it (the clip's bases and
// qualities, the new position and CIGAR, the fetched read's flag, mapping
// quality and mate fields) with three tags: "RG" its read group, "XR" the
// region ("contig:begin-end", 0-based half-open) and "XH" the best haplotype
// of its row ("start,CIGAR,bases": 0-based reference start, the
// haplotype's CIGAR against the reference from there, its bases). A read
// in several regions has one record per region.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "algo/assembler/align/Haplotype.h"
#include "algo/vcall/RealignedRead.h"
#include "algo/vcall/rozazazedu/Rozazazedu.h"
#include "base/RunInputFiles.h"
#include "driver/algos/TestAlgorithms.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/ReadCache.h"

namespace {
// The group without "--bam OUT", which must come first, for the caller's
// own parsing; a base of TestRealigned so that it is made before the caller.
struct RealignedArguments {
    RealignedArguments(int argc, char** argv) {
        if (argc < 3 || std::string(argv[1]) != "--bam")
            throw std::invalid_argument(std::string(argv[0]) + ": --bam OUTPUT must come first");
        bamPath = argv[2];
        rest.push_back(argv[0]);
        rest.insert(rest.end(), argv + 3, argv + argc);
        rest.push_back(nullptr);
    }
    std::string bamPath;
    std::vector<char*> rest;
};

class TestRealigned : private RealignedArguments, public Rozazazedu {
public:
    TestRealigned(ShardContext* ctx, int argc, char** argv)
        : RealignedArguments(argc, argv), Rozazazedu(ctx, int(rest.size()) - 1, rest.data()) {
        if (mergeOnly) throw std::invalid_argument(name + ": --merge writes no realigned reads");
        if (bamPath.empty()) throw std::invalid_argument(name + ": missing --bam output");
    }

    void list_files(RunInputFiles& files) const override {
        Rozazazedu::list_files(files);
        files.add_output(bamPath, name + " output");
    }

    void setup() override {
        Rozazazedu::setup();
        const MergedBamHeader& merged = ctx->cache->header;
        header_ = build_bam_header("@HD\tVN:1.5\tSO:coordinate", merged.contigs, merged.m5, merged.rg_lines, {},
                                   {});
        // The index would need the records in order as they come; the test
        // indexes the file itself when it needs to.
        output_ = open_bam_output(bamPath, header_.get(), false, -1);
        output_.handle->write_header(header_.get());
    }

    void close() override {
        Rozazazedu::close();
        std::sort(records_.begin(), records_.end(), [](const Entry& a, const Entry& b) {
            const BamRecord &x = *a.record, &y = *b.record;
            const int names = strcmp(bam_record_qname(&x), bam_record_qname(&y));
            return std::make_tuple(x.tid, x.pos, a.regionBegin, names, x.flag) <
                   std::make_tuple(y.tid, y.pos, b.regionBegin, 0, y.flag);
        });
        for (const Entry& entry : records_)
            if (output_.handle->write(entry.record.get()) < 0)
                throw std::runtime_error(name + ": cannot write " + bamPath);
        records_.clear();
        if (output_.handle->close() != 0) throw std::runtime_error(name + ": cannot close " + bamPath);
        output_.handle.reset();
    }

    void discard() override {
        Rozazazedu::discard();
        output_.handle.reset();
        records_.clear();
    }

    struct Entry {
        std::unique_ptr<BamRecord> record;
        int32_t regionBegin;
    };

    // Takes a region's records; any engine's thread.
    void add(std::vector<Entry>& entries) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (Entry& entry : entries) records_.push_back(std::move(entry));
        entries.clear();
    }

    class RealignedEngine : public Rozazazedu::Engine {
    public:
        RealignedEngine(ShardContext* ctx, TestRealigned* algo) : Rozazazedu::Engine(ctx, algo), test_(algo) {}

        void realignedClips(const GenomeLoc& trimmed, const std::vector<const Haplotype*>& haplotypes,
                            const std::vector<ReadClip>& working, const std::vector<double>& matrix) override {
            const MergedBamHeader& merged = ctx->cache->header;
            const auto contig = merged.contig_index.find(ctx->piece.contig);
            if (contig == merged.contig_index.end()) throw std::logic_error("TestRealigned: contig not in header");
            const std::string region = std::string(ctx->piece.contig) + ":" + std::to_string(trimmed.start) + "-" +
                                       std::to_string(trimmed.stop);
            std::vector<std::string> described;
            for (const Haplotype* hap : haplotypes)
                described.push_back(std::to_string(hap->genomeLoc.start) + "," + hap->cigar.toString() + "," +
                                    std::string(hap->bases, hap->length));
            const size_t columns = haplotypes.size();
            std::vector<Entry> entries;
            for (size_t m = 0; m < working.size(); ++m) {
                Read* read = working[m].read;
                if (!dynamic_cast<RealignedRead*>(read)) continue;
                // The realigner's choice: the first of the highest values.
                const double* row = matrix.data() + m * columns;
                const size_t best = size_t(std::max_element(row, row + columns) - row);
                auto record = std::make_unique<BamRecord>();
                read->toBam(record.get());
                record->tid = contig->second;
                if (read->read_group) append_string(*record, "RG", read->read_group->id);
                append_string(*record, "XR", region.c_str());
                append_string(*record, "XH", described[best].c_str());
                entries.push_back({std::move(record), trimmed.start});
            }
            test_->add(entries);
        }

    private:
        static void append_string(BamRecord& record, const char* tag, const char* value) {
            bam_aux_append(&record, tag, 'Z', int32_t(strlen(value) + 1), reinterpret_cast<const uint8_t*>(value));
        }

        TestRealigned* test_;
    };

    std::unique_ptr<Algo::Engine> create_engine(ShardContext* engineCtx, int) override {
        return std::make_unique<RealignedEngine>(engineCtx, this);
    }

private:
    BamHeaderPtr header_;
    BamOutput output_;
    std::mutex mutex_;
    std::vector<Entry> records_;
};
}  // namespace

void register_test_realigned() { static TemplateAlgoBuilder<TestRealigned> builder("TestRealigned"); }
