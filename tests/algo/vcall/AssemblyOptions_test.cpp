// The assembly options both haplotype callers take, read by their one
// parser: a value either caller takes sets the same field to the same value
// in both, and a value out of range is refused by both in one message. The
// one difference: the germline caller keeps assemble modes above 3, which
// assemble nothing (reference confidence alone).
#include "algo/vcall/AssemblyOptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/onco/varedodureva/VAredodureva.h"
#include "algo/vcall/rozazazedu/Rozazazedu.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"

namespace {
// A run's context without reads: the reference and a read cache whose
// header holds a tumor and a normal group.
struct Context {
    // ref and cache are declared before ctx, so both exist when the body runs. The two groups
    // differ in sample_no, 0 for the tumor and 1 for the normal.
    Context() {
        for (const auto& [id, sample, number] : {std::tuple{"t1", "tumor1", 0}, std::tuple{"n1", "normal1", 1}}) {
            ReadGroup group;
            group.attributes["ID"] = id;
            group.attributes["SM"] = sample;
            group.sample_no = number;
            cache.header.read_groups.push_back(group);
        }
        // Runs after the loop above, when ID and SM are set on each group and the vector has
        // reached its final size.
        for (ReadGroup& group : cache.header.read_groups) group.bindAttributes();
        // ctx holds the addresses of this object's own members. A copied or moved Context would
        // still point into the old one, so keep it in place for as long as a caller built from it
        // lives.
        ctx.ref = &ref;
        ctx.cache = &cache;
    }
    // The caller built from the group, or null with its refusal.
    template <class Caller>
    std::unique_ptr<Caller> make(const char* name, std::vector<std::string> args, std::string& refusal) {
        // args is a by-value copy, so the caller's list stays as it was. The finished order is
        // program name, options, output path.
        args.insert(args.begin(), name);
        args.push_back(dir.file("out.vcf"));
        // The pointers are taken only after the last insertion, because growing args could move
        // its strings and leave them dangling. The closing null is not counted in the argument
        // count, which comes from args.
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        try {
            return std::make_unique<Caller>(&ctx, int(args.size()), argv.data());
        } catch (const std::invalid_argument& e) {
            // refusal is written only here, so it stays empty when construction succeeds.
            // Exceptions of other types pass through and fail the test.
            refusal = e.what();
        }
        return nullptr;
    }
    TempDir dir;
    FastaReference ref{test_data("ref_slice.fa").c_str()};
    ReadCache cache{std::vector<BamImpl*>()};
    ShardContext ctx;
};

// Reads the field an option sets, as a double so that one comparison serves integers, flags and
// ratios; a double holds every 32-bit integer exactly. An option without a line here throws, so a
// new case can't pass unchecked.
template <class Param>
double field(const Param& p, const std::string& option) {
    const FeatureGraphParams& fg = p.fg;
    if (option == "min_base_qual") return double(p.min_base_qual);
    if (option == "pcr_indel_model") return p.pcr_indel_model;
    if (option == "phmm_chunk_size") return double(p.phmm_chunk_size);
    if (option == "prune_factor") return double(p.prune_factor);
    if (option == "assemble_mode") return p.assemble_mode;
    if (option == "resample_depth") return p.resample_depth;
    if (option == "resample_read_len") return double(p.resample_read_len);
    if (option == "fg_min_base_qual") return fg.fg_min_base_qual;
    if (option == "fg_min_depth") return fg.fg_min_depth;
    if (option == "fg_min_indel_support") return fg.fg_min_indel_support;
    if (option == "fg_min_indel_ratio") return fg.fg_min_indel_ratio;
    if (option == "fg_min_snp_support") return fg.fg_min_snp_support;
    if (option == "fg_min_snp_ratio") return fg.fg_min_snp_ratio;
    if (option == "fg_min_scaffold_support") return fg.fg_min_scaffold_support;
    if (option == "fg_max_haplotype") return fg.fg_max_haplotype;
    if (option == "fg_extend_softclip") return fg.fg_extend_softclip;
    if (option == "fg_extend_softclip_thresh") return fg.fg_extend_softclip_thresh;
    throw std::logic_error("no field for " + option);
}

TEST(AssemblyOptions, OneRangeAndOneValueInBothCallers) {
    // Refused cases leave value at its default, since no caller exists to read it from.
    struct Case {
        std::string option, text;
        bool taken;        // by both callers
        double value = 0;  // the field's value when taken
    };
    // Values on both sides of each limit. 256 would wrap to 0 in eight bits, and 4294967297 is
    // 2^32 + 1, which would become 1 if cut to 32 bits, so both must be refused rather than
    // narrowed. For fg_extend_softclip only 1 turns the flag on: 2 and -7 are taken but read back
    // as 0.
    std::vector<Case> cases = {
        {"min_base_qual", "0", true, 0},          {"min_base_qual", "255", true, 255},
        {"min_base_qual", "256", false},          {"min_base_qual", "-1", false},
        {"pcr_indel_model", "none", true, 0},     {"pcr_indel_model", "Conservative", true, 3},
        {"pcr_indel_model", "MILD", false},       {"assemble_mode", "0", true, 0},
        {"assemble_mode", "3", true, 3},          {"assemble_mode", "-1", false},
        {"resample_read_len", "1", true, 1},      {"resample_read_len", "0", false},
        {"resample_read_len", "-5", false},       {"fg_min_base_qual", "255", true, 255},
        {"fg_min_base_qual", "256", false},       {"fg_extend_softclip", "1", true, 1},
        {"fg_extend_softclip", "2", true, 0},     {"fg_extend_softclip", "-7", true, 0},
        {"fg_extend_softclip", "4294967297", false},
        {"fg_extend_softclip_thresh", "-2147483648", true, -2147483648.0},
        {"fg_extend_softclip_thresh", "2147483647", true, 2147483647},
        {"fg_extend_softclip_thresh", "2147483648", false},
    };
    // These take 0 to 2^31 - 1. "7x" checks that trailing text is refused instead of being read as
    // 7.
    for (const char* option : {"phmm_chunk_size", "prune_factor", "resample_depth", "fg_min_depth",
                               "fg_min_indel_support", "fg_min_snp_support", "fg_min_scaffold_support",
                               "fg_max_haplotype"}) {
        cases.push_back({option, "0", true, 0});
        cases.push_back({option, "2147483647", true, 2147483647});
        cases.push_back({option, "-1", false});
        cases.push_back({option, "2147483648", false});
        cases.push_back({option, "7x", false});
    }
    // Ratios run from 0 to 1, both ends included. nan needs its own case because it compares false
    // with everything, so a test for below 0 or above 1 alone would let it through.
    for (const char* option : {"fg_min_indel_ratio", "fg_min_snp_ratio"}) {
        cases.push_back({option, "0", true, 0});
        cases.push_back({option, "1", true, 1});
        cases.push_back({option, "0.25", true, 0.25});
        for (const char* text : {"1.5", "-0.1", "inf", "nan", "2147483647"}) cases.push_back({option, text, false});
    }
    Context run;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.text);
        const std::vector<std::string> args = {"--" + c.option, c.text};
        std::string germlineRefusal, somaticRefusal;
        const auto germline = run.make<Rozazazedu>("Rozazazedu", args, germlineRefusal);
        std::vector<std::string> somaticArgs = args;
        // The sample names match the SM values Context gives its read groups.
        somaticArgs.insert(somaticArgs.end(), {"--tumor_sample", "tumor1", "--normal_sample", "normal1"});
        const auto somatic = run.make<VAredodureva>("VAredodureva", somaticArgs, somaticRefusal);
        if (!c.taken) {
            const std::string complaint = c.option == "pcr_indel_model" ? ": invalid PCR indel model " + c.text
                                                                         : ": invalid " + c.option + " " + c.text;
            EXPECT_EQ(germlineRefusal, "Rozazazedu" + complaint);
            EXPECT_EQ(somaticRefusal, "VAredodureva" + complaint);
            // Both pointers are null after a refusal, so the field checks below must not be
            // reached.
            continue;
        }
        // ASSERT ends the whole test before a null caller is dereferenced, and prints the
        // unexpected refusal.
        ASSERT_TRUE(germline) << germlineRefusal;
        ASSERT_TRUE(somatic) << somaticRefusal;
        // Exact comparison works because the fractional case, 0.25, is a power of two. A text such
        // as 0.1 could differ if a field is narrower than double.
        EXPECT_EQ(field(germline->param, c.option), c.value);
        EXPECT_EQ(field(somatic->param, c.option), c.value);
    }
    // Assemble modes above 3 assemble nothing: the germline caller's
    // reference-confidence-only runs use them; the somatic caller, which
    // has no such output, refuses them.
    for (const char* text : {"4", "5", "2147483647"}) {
        SCOPED_TRACE(text);
        std::string germlineRefusal, somaticRefusal;
        const auto germline = run.make<Rozazazedu>("Rozazazedu", {"--assemble_mode", text}, germlineRefusal);
        ASSERT_TRUE(germline) << germlineRefusal;
        EXPECT_EQ(germline->param.assemble_mode, std::stoi(text));
        // The returned pointer is dropped: had the mode been accepted, somaticRefusal would stay
        // empty and the comparison below would fail.
        run.make<VAredodureva>("VAredodureva", {"--assemble_mode", text, "--tumor_sample", "tumor1"}, somaticRefusal);
        EXPECT_EQ(somaticRefusal, std::string("VAredodureva: invalid assemble_mode ") + text);
    }
}
}  // namespace
