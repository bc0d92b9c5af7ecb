/*
 * Turns damaged input into an argument list, builds a VAredodureva from it and checks the settings
 * it accepted. Every case borrows the same static Run, which supplies the reference, the read
 * cache and the two samples. A refusal ends the case once its type and text have been checked; an
 * accepted algorithm goes on to check_ranges. A broken rule on either path is thrown as
 * FuzzContractBroken.
 */
#include "fuzz/VAredodurevaTargets.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/onco/varedodureva/VAredodureva.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"

namespace {
ReadGroup read_group(const char* id, const char* sample, int32_t sampleNo) {
    ReadGroup group;
    group.attributes["ID"] = id;
    group.attributes["SM"] = sample;
    group.bindAttributes();
    group.sample_no = sampleNo;
    return group;
}

// One run's context for every case: the small reference and a read cache
// whose header holds tumor1 and normal1.
struct Run {
    explicit Run(const std::string& reference) : ref(reference.c_str()) {
        cache.header.read_groups.push_back(read_group("t1", "tumor1", 0));
        cache.header.read_groups.push_back(read_group("n1", "normal1", 1));
        // The second push_back may have moved the first group, so both are bound again at their
        // final places.
        for (ReadGroup& group : cache.header.read_groups) group.bindAttributes();
        ctx.ref = &ref;
        ctx.cache = &cache;
    }
    // ctx points at the ref and cache of this same object, so a Run must stay where it was built.
    FastaReference ref;
    ReadCache cache{std::vector<BamImpl*>()};
    ShardContext ctx;
};

void check_ranges(const VAredodureva& algo) {
    const VAredodureva::Param& p = algo.param;
    if (p.min_base_qual > 255 || p.fg.fg_min_base_qual < 0 || p.fg.fg_min_base_qual > 255)
        throw FuzzContractBroken{"a base quality out of range was taken"};
    if (p.assemble_mode < 0 || p.assemble_mode > VAredodureva::MAX_ASSEMBLE_MODE)
        throw FuzzContractBroken{"an assemble_mode out of range was taken"};
    if (p.resample_read_len < 1) throw FuzzContractBroken{"a depth window of no base was taken"};
    // The cast through int32_t brings back the sign of a number held as unsigned: 4294967295
    // becomes -1 and fails below, where plain widening would let it pass.
    const int64_t counts[] = {p.resample_depth, p.fg.fg_min_depth, p.fg.fg_min_indel_support,
                              p.fg.fg_min_snp_support, p.fg.fg_min_scaffold_support, p.fg.fg_max_haplotype,
                              int64_t(int32_t(p.prune_factor)), int64_t(int32_t(p.max_normal_alt_cnt)),
                              int64_t(int32_t(p.max_normal_alt_qsum)), int64_t(int32_t(p.phmm_chunk_size))};
    for (int64_t value : counts)
        if (value < 0) throw FuzzContractBroken{"a negative count was taken"};
    const double fractions[] = {p.tumor_contamination_frac, p.normal_contamination_frac, p.max_normal_alt_frac,
                                double(p.min_tumor_allele_frac), p.fg.fg_min_indel_ratio, p.fg.fg_min_snp_ratio};
    // The negated test also catches NaN, for which both comparisons are false.
    for (double value : fractions)
        if (!(value >= 0 && value <= 1)) throw FuzzContractBroken{"a fraction outside [0, 1] was taken"};
    const double thresholds[] = {double(p.min_init_tumor_lod), double(p.min_tumor_lod), p.min_init_normal_lod,
                                 p.min_normal_lod};
    for (double value : thresholds)
        if (!std::isfinite(value)) throw FuzzContractBroken{"a threshold that is not finite was taken"};
    if (p.contamination_downsample_mode != 0 && p.contamination_downsample_mode != 1)
        throw FuzzContractBroken{"a downsampling mode of no meaning was taken"};
    if (algo.tumor_sample_index != 0) throw FuzzContractBroken{"taken without the tumor sample"};
    // Index 1 is the sample_no of normal1 in Run; without a normal name the index must be -1.
    if (algo.normal_sample_index != (algo.normal_sample_name.empty() ? -1 : 1))
        throw FuzzContractBroken{"the normal sample does not follow its name"};
}
}  // namespace

void run_varedodureva_options_target(ByteView input, FuzzContext& context) {
    // Only read, never damaged: the fixture itself serves every case.
    static Run run(test_data("ref_slice.fa"));
    // argv points into these strings, so words must outlive the constructor call and not change
    // meanwhile. The closing nullptr is not counted in the argument count.
    std::vector<std::string> words = option_words(input, "VAredodureva");
    std::vector<char*> argv;
    for (std::string& text : words) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::unique_ptr<VAredodureva> algo;
    const bool taken = context.attempt([&] {
        try {
            algo = std::make_unique<VAredodureva>(&run.ctx, int(words.size()), argv.data());
        } catch (const std::invalid_argument& e) {
            if (strncmp(e.what(), "VAredodureva: ", 14) != 0 && strncmp(e.what(), "Cannot open file ", 17) != 0)
                throw FuzzContractBroken{std::string("a refusal without the algorithm's name: ") + e.what()};
            // Rethrown so that context.attempt sees the refusal; the handler below does not catch
            // what this one throws.
            throw;
        } catch (const std::exception& e) {
            // A std::out_of_range from a number conversion, for example, lands here and counts as
            // a broken contract.
            throw FuzzContractBroken{std::string("a refusal of another kind: ") + e.what()};
        }
    });
    // Without this return, algo would be dereferenced while empty.
    if (!taken) return;
    check_ranges(*algo);
}
