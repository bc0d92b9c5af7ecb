// The VAredodureva algorithm object in process: its options with their
// defaults, ranges and messages in the order of the checks, the tumor and
// normal samples among the read groups, the debug regions, and its
// annotation keys, which stay out of the annotator registry that the
// germline callers use.
#include "algo/onco/varedodureva/VAredodureva.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/onco/varedodureva/TumorNormalAnnotators.h"
#include "algo/vcall/rozazazedu/Rozazazedu.h"
#include "driver/StartUp.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"

namespace {
// A null sample leaves SM out and sets sample_no to -1, whatever number was passed. An empty
// string is different: SM is then present but empty and the group keeps its number, so the tests
// can tell a group without SM from one whose SM is "".
ReadGroup read_group(const char* id, const char* sample, int32_t sampleNo) {
    ReadGroup group;
    group.attributes["ID"] = id;
    if (sample) group.attributes["SM"] = sample;
    // Binding comes after the attributes are filled in, since it works from what the map holds at
    // that moment.
    group.bindAttributes();
    group.sample_no = sample ? sampleNo : -1;
    return group;
}

// A run's context without reads: a reference and an empty read cache whose
// header holds the read groups a case gives.
struct InProcess {
    // By default the tumor group has sample number 0 and the normal group 1, which match the names
    // that with_samples passes. Tests about the samples themselves give their own groups instead.
    explicit InProcess(const std::vector<ReadGroup>& groups = {read_group("t1", "tumor1", 0),
                                                               read_group("n1", "normal1", 1)}) {
        for (const ReadGroup& group : groups) cache.header.read_groups.push_back(group);
        // The groups were copied into the header, so binding is repeated on the stored copies, and
        // in a second loop so that the vector has stopped growing by then.
        for (ReadGroup& group : cache.header.read_groups) group.bindAttributes();
        // The context borrows the addresses of this object's own members. A copied InProcess would
        // still point into the first one, so it is built in place, and each test declares its
        // algorithm after it so that the algorithm goes first.
        ctx.ref = &ref;
        ctx.cache = &cache;
    }
    // Builds a command line the way main receives it: the name in argv[0], then the arguments,
    // then a closing null that argc leaves out. With {"--detect_pon", "out.vcf"}, argc is 3 and
    // argv[3] is null. The arguments are taken by value because argv needs writable characters;
    // those strings end with this call, so pointers into argv must not be kept beyond it.
    template <typename Algorithm = VAredodureva>
    std::unique_ptr<Algorithm> make(std::vector<std::string> args, const char* name = "VAredodureva") {
        // The name goes in before any pointer is taken, as an insertion moves the strings and
        // would leave earlier pointers stale.
        args.insert(args.begin(), name);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        return std::make_unique<Algorithm>(&ctx, int(args.size()), argv.data());
    }
    // The text of the refusal, empty when the group is taken.
    std::string refusal(const std::vector<std::string>& args) {
        // The constructor does the checking, so building the object is the whole test and a
        // successful one is dropped at once. Any exception other than invalid_argument passes
        // through and fails the calling test.
        try {
            make(args);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "";
    }

    // Members are built in this order and destroyed in reverse, so the reference and the cache
    // exist before the constructor points the context at them, and the folder outlasts them all.
    TempDir dir;
    FastaReference ref{test_data("ref_slice.fa").c_str()};
    // An empty list of inputs gives a cache without reads; its header gets read groups from the
    // constructor alone.
    ReadCache cache{std::vector<BamImpl*>()};
    ShardContext ctx;
};

// The sample options go in front, so that an output file at the end of the arguments stays last
// and the order of the case's own options is kept.
std::vector<std::string> with_samples(std::vector<std::string> args) {
    args.insert(args.begin(), {"--tumor_sample", "tumor1", "--normal_sample", "normal1"});
    return args;
}

// Only the sample names and the output are given, so each value compared here comes from the
// defaults.
TEST(VAredodureva, Defaults) {
    InProcess run;
    const auto algo = run.make(with_samples({run.dir.file("out.vcf")}));
    const VAredodureva::Param& p = algo->param;
    EXPECT_EQ(p.prune_factor, 2u);
    EXPECT_EQ(p.min_base_qual, 10u);
    EXPECT_EQ(p.min_map_qual, 20u);
    EXPECT_EQ(p.phmm_chunk_size, 12800u);
    // The option test ties 0 to none, 2 to aggressive and 3 to conservative; the default is a
    // fourth setting, not one of those.
    EXPECT_EQ(p.pcr_indel_model, 1);
    EXPECT_EQ(p.assemble_mode, 1);
    EXPECT_EQ(p.resample_depth, 10000);
    EXPECT_EQ(p.resample_read_len, 100u);
    EXPECT_EQ(p.fg.fg_min_base_qual, 15);
    EXPECT_EQ(p.fg.fg_max_haplotype, 128);
    EXPECT_TRUE(p.fg.fg_extend_softclip);
    EXPECT_EQ(p.fg.fg_extend_softclip_thresh, -10);
    EXPECT_FALSE(p.detect_pon);
    // The float suffix matters in these comparisons: 0.001f and the double 0.001 are different
    // numbers, and EXPECT_EQ allows no tolerance.
    EXPECT_EQ(p.min_tumor_allele_frac, 0.001f);
    EXPECT_EQ(p.min_init_tumor_lod, 4.0f);
    EXPECT_EQ(p.min_tumor_lod, 6.3f);
    EXPECT_EQ(p.min_normal_lod_dbsnp, 5.5f);
    // The field is a double whose default has single precision, about 2.20000005. Comparing with a
    // plain 2.2 would fail here, whereas --min_normal_lod 2.2 stores exactly the double 2.2, as
    // the option test checks.
    EXPECT_EQ(p.min_normal_lod, double(2.2f));
    EXPECT_EQ(p.max_normal_alt_cnt, 2u);
    EXPECT_EQ(p.max_normal_alt_frac, 0.03);
    EXPECT_EQ(p.max_normal_alt_qsum, 20u);
    EXPECT_EQ(p.min_init_normal_lod, 0.5);
    EXPECT_EQ(p.contamination_downsample_mode, 1);
    // The indices are the sample_no values of the matching read groups, not positions on the
    // command line.
    EXPECT_EQ(algo->tumor_sample_index, 0);
    EXPECT_EQ(algo->normal_sample_index, 1);
    EXPECT_EQ(algo->emitMode, EMIT_VARIANT);
    // None of the germline annotations is left to request.
    EXPECT_TRUE(algo->requestedAnnotations.empty());
    // The caller's own trimming padding; the germline's stays as it was.
    EXPECT_EQ(algo->trimming.snpPadding, 50);
    EXPECT_EQ(algo->trimming.indelPadding, 150);
    EXPECT_EQ(TrimmingSettings().snpPadding, 20);
}

// Each case builds its own run and algorithm, so no option can leak from one case into the next.
TEST(VAredodureva, OptionsSetTheirFields) {
    using Check = std::function<void(const VAredodureva&)>;
    // Some cases pin down less obvious parsing. A capitalised model name is accepted; --phasing
    // takes a value that is not checked; --fg_extend_softclip 2 gives false, so the flag is not a
    // test for nonzero; and when that flag is given twice, 0 then 1, the later value holds.
    struct Case {
        std::vector<std::string> args;
        Check check;
    } cases[] = {
        {{"--min_base_qual", "255"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.min_base_qual, 255u); }},
        {{"--min_base_qual", "0"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.min_base_qual, 0u); }},
        {{"--pcr_indel_model", "aggressive"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.pcr_indel_model, 2); }},
        {{"--pcr_indel_model", "none"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.pcr_indel_model, 0); }},
        {{"--pcr_indel_model", "Conservative"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.pcr_indel_model, 3); }},
        {{"--phasing", "whatever"}, [](const VAredodureva&) {}},
        {{"--assemble_mode", "3"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.assemble_mode, 3); }},
        {{"--assemble_mode", "0"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.assemble_mode, 0); }},
        {{"--resample_read_len", "1"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.resample_read_len, 1u); }},
        {{"--phmm_chunk_size", "0"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.phmm_chunk_size, 0u); }},
        {{"--fg_extend_softclip", "2"}, [](const VAredodureva& a) { EXPECT_FALSE(a.param.fg.fg_extend_softclip); }},
        {{"--fg_extend_softclip", "0", "--fg_extend_softclip", "1"},
         [](const VAredodureva& a) { EXPECT_TRUE(a.param.fg.fg_extend_softclip); }},
        {{"--fg_extend_softclip_thresh", "-3"},
         [](const VAredodureva& a) { EXPECT_EQ(a.param.fg.fg_extend_softclip_thresh, -3); }},
        {{"--fg_min_indel_ratio", "0.25"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.fg.fg_min_indel_ratio, 0.25); }},
        {{"--detect_pon"}, [](const VAredodureva& a) { EXPECT_TRUE(a.param.detect_pon); }},
        {{"--min_init_tumor_lod", "3.3"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.min_init_tumor_lod, 3.3f); }},
        {{"--min_normal_lod", "2.2"}, [](const VAredodureva& a) { EXPECT_EQ(a.param.min_normal_lod, 2.2); }},
        {{"--min_tumor_allele_frac", "0.1"},
         [](const VAredodureva& a) { EXPECT_EQ(a.param.min_tumor_allele_frac, 0.1f); }},
        {{"--contamination_downsample_mode", "0"},
         [](const VAredodureva& a) { EXPECT_EQ(a.param.contamination_downsample_mode, 0); }},
        {{"--cosmic", "a.vcf", "--pon", "p.vcf", "--cosmic", "b.vcf"},
         [](const VAredodureva& a) {
             // Repeated --cosmic options add up in the order given, and the --pon between them
             // goes to its own list. The test does not create these files, so construction has to
             // accept the paths without them.
             EXPECT_EQ(a.cosmic_paths, (std::vector<std::string>{"a.vcf", "b.vcf"}));
             EXPECT_EQ(a.pon_paths, (std::vector<std::string>{"p.vcf"}));
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        InProcess run;
        std::vector<std::string> args = with_samples(c.args);
        // The output is the positional argument and is added after the options of the case.
        args.push_back(run.dir.file("out.vcf"));
        // The algorithm is a temporary that lives until the check returns, so a check must not
        // keep a reference to it.
        c.check(*run.make(args));
    }
    // pon_sample names the same sample as tumor_sample: the later one holds.
    InProcess run;
    // The arguments are written out because with_samples would already name tumor1 and hide the
    // effect. If the earlier "other" held, the read group of tumor1 would match no sample and the
    // construction would be refused.
    const auto algo = run.make({"--tumor_sample", "other", "--pon_sample", "tumor1", "--normal_sample", "normal1",
                                run.dir.file("out.vcf")});
    EXPECT_EQ(algo->tumor_sample_name, "tumor1");
}

// Every refusal names the algorithm; the options are checked in their
// order before the output, the inputs and the samples.
TEST(VAredodureva, RefusalsInTheOrderOfTheChecks) {
    // The "o" in most cases is an output name, present so that the option is the sole fault. The
    // case with two bad options leaves the output out: min_base_qual 300 is reported, which shows
    // both that the first bad option wins and that options come before the output. "2O" ends in a
    // letter, so digits followed by other text are refused, and 4294967296 is 2^32, one more than
    // 32 unsigned bits hold.
    struct Case {
        std::vector<std::string> args;
        // An empty message means the arguments are accepted, as for the dbSNP file that fits the
        // reference.
        const char* message;
    } cases[] = {
        {{"--min_base_qual", "256", "o"}, "VAredodureva: invalid min_base_qual 256"},
        {{"--min_base_qual", "-1", "o"}, "VAredodureva: invalid min_base_qual -1"},
        {{"--min_base_qual", "2O", "o"}, "VAredodureva: invalid min_base_qual 2O"},
        {{"--fg_min_base_qual", "256", "o"}, "VAredodureva: invalid fg_min_base_qual 256"},
        {{"--pcr_indel_model", "wild", "o"}, "VAredodureva: invalid PCR indel model wild"},
        {{"--assemble_mode", "9", "o"}, "VAredodureva: invalid assemble_mode 9"},
        {{"--assemble_mode", "-1", "o"}, "VAredodureva: invalid assemble_mode -1"},
        {{"--resample_read_len", "0", "o"}, "VAredodureva: invalid resample_read_len 0"},
        {{"--resample_depth", "-5", "o"}, "VAredodureva: invalid resample_depth -5"},
        {{"--prune_factor", "-1", "o"}, "VAredodureva: invalid prune_factor -1"},
        {{"--phmm_chunk_size", "-1", "o"}, "VAredodureva: invalid phmm_chunk_size -1"},
        {{"--fg_min_depth", "-1", "o"}, "VAredodureva: invalid fg_min_depth -1"},
        {{"--fg_max_haplotype", "-1", "o"}, "VAredodureva: invalid fg_max_haplotype -1"},
        {{"--max_normal_alt_cnt", "-2", "o"}, "VAredodureva: invalid max_normal_alt_cnt -2"},
        {{"--max_normal_alt_qsum", "4294967296", "o"}, "VAredodureva: invalid max_normal_alt_qsum 4294967296"},
        {{"--min_tumor_lod", "high", "o"}, "VAredodureva: invalid min_tumor_lod high"},
        {{"--no_such_option", "o"}, "VAredodureva: unknown option --no_such_option"},
        {{"-x", "o"}, "VAredodureva: unknown option -x"},
        {{"--min_base_qual", "300", "--pcr_indel_model", "wild"}, "VAredodureva: invalid min_base_qual 300"},
        {{}, "VAredodureva: missing output file"},
        {{"o1", "o2"}, "VAredodureva: extra argument after output"},
        {{"--dbsnp", test_data("caller_known.vcf.gz"), "o"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        InProcess run;
        // The sample names are valid in each case, so a refusal cannot come from the sample
        // checks.
        EXPECT_EQ(run.refusal(with_samples(c.args)), c.message);
    }
    // A dbSNP file whose contig lengths differ is refused, by -d as by --dbsnp.
    for (const char* option : {"-d", "--dbsnp"}) {
        InProcess run;
        const std::string vcf = run.dir.file("other.vcf");
        // The header alone decides: the file has no records, and its chr20 of length 5 disagrees
        // with the reference.
        write_file(vcf, "##fileformat=VCFv4.2\n##contig=<ID=chr20,length=5>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
        EXPECT_EQ(run.refusal(with_samples({option, vcf, "o"})),
                  "VAredodureva: Contigs in vcf " + vcf + " are not compatible with reference");
    }
    InProcess noReads;
    // The null pointers are set on the context after the constructor has filled it. The second
    // check reuses this object, so by then both inputs are absent and the combined message is due.
    noReads.ctx.cache = nullptr;
    // No sample names are passed here. The absent input must be reported before the sample checks,
    // which would otherwise complain about the names.
    EXPECT_EQ(noReads.refusal({"o"}), "VAredodureva: missing bam input");
    noReads.ctx.ref = nullptr;
    EXPECT_EQ(noReads.refusal({"o"}), "VAredodureva: missing reference and bam input");
    InProcess noReference;
    noReference.ctx.ref = nullptr;
    EXPECT_EQ(noReference.refusal({"o"}), "VAredodureva: missing reference");
}

// Every number is checked against its range: fractions lie in [0, 1], the
// downsampling mode is one of its two, counts are not negative, thresholds
// are finite (an infinite one once reached an int conversion), and the
// message names the option and the value as given.
TEST(VAredodureva, NumbersOutsideTheirRangesAreRefused) {
    // Names are stored without their dashes, because the refusal message prints them that way; the
    // dashes are added when the command line is built.
    const char* const fractions[] = {"tumor_contamination_frac", "normal_contamination_frac", "min_tumor_allele_frac",
                                     "max_normal_alt_frac", "fg_min_indel_ratio", "fg_min_snp_ratio"};
    // The value stays text, as the message must repeat it exactly and several of these are not
    // numbers at all.
    struct Case {
        std::string option, value;
        bool taken;
    };
    std::vector<Case> cases;
    for (const char* option : fractions) {
        // Both ends of the range are accepted. 1e-300 is valid too, although it rounds to 0 in
        // single precision: becoming zero is not the same as leaving the range.
        for (const char* value : {"0", "1", "0.5", "1e-300"}) cases.push_back({option, value, true});
        // These cover more than plain excess. A nan compares false with both bounds, so a check
        // written as below 0 or above 1 would let it through; 1e400 overflows a double; 0.5x has
        // text after the number; and 1.0000001 shows that the upper bound has no tolerance.
        for (const char* value : {"1.5", "2", "-1", "-0.001", "1.0000001", "inf", "-inf", "nan", "1e400", "0.5x"})
            cases.push_back({option, value, false});
    }
    for (const char* option : {"min_init_tumor_lod", "min_tumor_lod", "min_init_normal_lod", "min_normal_lod"}) {
        // Thresholds have no lower bound, so a negative one is fine, and 1e30 still fits in single
        // precision, whose largest value is about 3.4e38.
        for (const char* value : {"-3", "0", "1e30"}) cases.push_back({option, value, true});
        // "3,5" is refused as a whole, so a decimal comma is not read as 3.
        for (const char* value : {"inf", "-inf", "infinity", "nan", "1e400", "3,5"})
            cases.push_back({option, value, false});
    }
    // Single precision narrows 1e300 to an infinity.
    cases.push_back({"min_tumor_lod", "1e300", false});
    // The same value is accepted here because this threshold is held in double precision, which
    // reaches about 1.8e308.
    cases.push_back({"min_init_normal_lod", "1e300", true});
    for (const char* value : {"0", "1"}) cases.push_back({"contamination_downsample_mode", value, true});
    // "1.0" equals an allowed mode but is refused, since the option takes an integer and the point
    // is left over after the digit.
    for (const char* value : {"2", "99", "-1", "1.0"}) cases.push_back({"contamination_downsample_mode", value, false});
    for (const char* option : {"max_normal_alt_cnt", "max_normal_alt_qsum"}) {
        // The upper limit is 2^31 - 1, that of a signed 32-bit integer, even though the fields are
        // compared as unsigned in the defaults test. The next number up, 2147483648, is therefore
        // refused.
        for (const char* value : {"0", "2147483647"}) cases.push_back({option, value, true});
        for (const char* value : {"-1", "2147483648", "1.5"}) cases.push_back({option, value, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        InProcess run;
        // Apart from the value under test the command line is complete, so an empty refusal means
        // that the value itself was accepted.
        const std::string refusal = run.refusal(with_samples({"--" + c.option, c.value, run.dir.file("out.vcf")}));
        EXPECT_EQ(refusal, c.taken ? "" : "VAredodureva: invalid " + c.option + " " + c.value);
    }
    // The values reach their fields as given.
    InProcess run;
    // The values sit at the ends of their ranges or, for the normal contamination, at a fraction
    // that binary holds exactly, so the comparisons below can be exact.
    const auto algo = run.make(with_samples({"--tumor_contamination_frac", "1", "--normal_contamination_frac", "0.25",
                                             "--max_normal_alt_frac", "0", "--min_tumor_allele_frac", "1",
                                             "--contamination_downsample_mode", "0", run.dir.file("out.vcf")}));
    EXPECT_EQ(algo->param.tumor_contamination_frac, 1.0);
    EXPECT_EQ(algo->param.normal_contamination_frac, 0.25);
    EXPECT_EQ(algo->param.max_normal_alt_frac, 0.0);
    EXPECT_EQ(algo->param.min_tumor_allele_frac, 1.0f);
    EXPECT_EQ(algo->param.contamination_downsample_mode, 0);
}

TEST(VAredodureva, SamplesAmongTheReadGroups) {
    // Every read group must belong to a named sample, and that is checked before a named sample is
    // looked for among the groups. A misspelt tumor is thus reported as an unmatched tumor1, while
    // "no tumor sample id" needs groups that all match the normal. Each message ends with the
    // options given and the samples found: a group without SM adds nothing to that list, an empty
    // SM shows as "".
    struct Case {
        const char* name;
        // The first case lists the normal before the tumor, yet expects 0 for the tumor and 1 for
        // the normal, since the indices follow sample_no and not the order of the groups. Two
        // groups may share one sample.
        std::vector<ReadGroup> groups;
        std::vector<std::string> args;
        const char* message;  // "" when taken
        // Expected indices, compared for accepted cases alone; -1 as the normal means a run on the
        // tumor only. Refused cases fill in -1 for both.
        int32_t tumor, normal;
    } cases[] = {
        {"tumor and normal", {read_group("n1", "normal1", 1), read_group("t1", "tumor1", 0)},
         {"--tumor_sample", "tumor1", "--normal_sample", "normal1"}, "", 0, 1},
        {"two groups of the tumor", {read_group("t1", "tumor1", 0), read_group("t2", "tumor1", 0)},
         {"--tumor_sample", "tumor1"}, "", 0, -1},
        {"tumor only with another sample", {read_group("t1", "tumor1", 0), read_group("n1", "normal1", 1)},
         {"--tumor_sample", "tumor1"},
         "VAredodureva: unmatched sample name normal1 (read group n1): --tumor_sample tumor1, no --normal_sample "
         "given; the inputs hold the samples tumor1, normal1",
         -1, -1},
        {"a misspelt tumor", {read_group("t1", "tumor1", 0), read_group("n1", "normal1", 1)},
         {"--tumor_sample", "tumr1", "--normal_sample", "normal1"},
         "VAredodureva: unmatched sample name tumor1 (read group t1): --tumor_sample tumr1, --normal_sample normal1; "
         "the inputs hold the samples tumor1, normal1",
         -1, -1},
        {"a third sample",
         {read_group("t1", "tumor1", 0), read_group("n1", "normal1", 1), read_group("x", "other", 2)},
         {"--tumor_sample", "tumor1", "--normal_sample", "normal1"},
         "VAredodureva: unmatched sample name other (read group x): --tumor_sample tumor1, --normal_sample normal1; "
         "the inputs hold the samples tumor1, normal1, other",
         -1, -1},
        {"a group without SM", {read_group("t1", "tumor1", 0), read_group("x", nullptr, -1)},
         {"--tumor_sample", "tumor1"},
         "VAredodureva: read group x has no sample name (SM): --tumor_sample tumor1, no --normal_sample given; the "
         "inputs hold the sample tumor1",
         -1, -1},
        {"a group without SM beside a normal", {read_group("t1", "tumor1", 0), read_group("x", nullptr, -1)},
         {"--tumor_sample", "tumor1", "--normal_sample", "normal1"},
         "VAredodureva: read group x has no sample name (SM): --tumor_sample tumor1, --normal_sample normal1; the "
         "inputs hold the sample tumor1",
         -1, -1},
        {"a group of an empty SM", {read_group("t1", "tumor1", 0), read_group("e", "", 1)},
         {"--tumor_sample", "tumor1"},
         "VAredodureva: read group e has no sample name (SM): --tumor_sample tumor1, no --normal_sample given; the "
         "inputs hold the samples tumor1, \"\"",
         -1, -1},
        {"tumor absent", {read_group("n1", "normal1", 1)}, {"--tumor_sample", "tumor1", "--normal_sample", "normal1"},
         "VAredodureva: no tumor sample id: --tumor_sample tumor1, --normal_sample normal1; the inputs hold the "
         "sample normal1",
         -1, -1},
        {"normal named but absent", {read_group("t1", "tumor1", 0)},
         {"--tumor_sample", "tumor1", "--normal_sample", "normal1"},
         "VAredodureva: no normal sample id: --tumor_sample tumor1, --normal_sample normal1; the inputs hold the "
         "sample tumor1",
         -1, -1},
        {"one name for both", {read_group("t1", "tumor1", 0)}, {"--tumor_sample", "tumor1", "--normal_sample", "tumor1"},
         "VAredodureva: the tumor and the normal sample are both tumor1: --tumor_sample tumor1, --normal_sample "
         "tumor1; the inputs hold the sample tumor1",
         -1, -1},
        {"no tumor name", {read_group("t1", "tumor1", 0)}, {},
         "VAredodureva: unmatched sample name tumor1 (read group t1): no --tumor_sample given, no --normal_sample "
         "given; the inputs hold the sample tumor1",
         -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InProcess run(c.groups);
        std::vector<std::string> args = c.args;
        args.push_back(run.dir.file("out.vcf"));
        EXPECT_EQ(run.refusal(args), c.message);
        // A refused case has no algorithm to look at.
        if (*c.message) continue;
        // The algorithm is made a second time, because refusal drops the one it builds.
        const auto algo = run.make(args);
        EXPECT_EQ(algo->tumor_sample_index, c.tumor);
        EXPECT_EQ(algo->normal_sample_index, c.normal);
    }
}

TEST(VAredodureva, DebugRegionsFromTheEnvironment) {
    InProcess run;
    // Positions are 1-based and inclusive, so 101-200 covers the 0-based bases 100 to 199. The
    // level after # applies to the whole list, not just to chr17, and a contig without positions
    // stands for all of it.
    setenv("dbgloc", "chr20:101-200,chr17#3", 1);
    const auto algo = run.make(with_samples({run.dir.file("out.vcf")}));
    // The variable is cleared before any level is asked for, which shows that the regions are read
    // during construction and kept in the object.
    unsetenv("dbgloc");
    EXPECT_EQ(algo->debugRegions.regions.size(), 2u);
    // debugLevel takes a 0-based, half-open window. The window from 199 still shares the last
    // listed base, so it gets level 3; the one from 200, checked next, starts just past the region
    // and gets 0.
    EXPECT_EQ(algo->debugLevel("chr20", 199, 300), 3);
    EXPECT_EQ(algo->debugLevel("chr20", 200, 300), 0);
    EXPECT_EQ(algo->debugLevel("chr17", 5, 6), 3);

    setenv("dbgloc", "*", 1);
    const auto every = run.make(with_samples({run.dir.file("out.vcf")}));
    unsetenv("dbgloc");
    // Without a # part the level is 1.
    EXPECT_EQ(every->debugLevel("chr20", 0, 1), 1);
    // An algorithm built after the variable is gone has no debug regions, so nothing carries over
    // from the earlier objects.
    const auto none = run.make(with_samples({run.dir.file("out.vcf")}));
    EXPECT_EQ(none->debugLevel("chr20", 0, 1), 0);
}

// The four annotators declare their keys for this caller alone: the shared
// registry, which every germline caller of the same binary resolves against,
// never names them, so a germline caller that asks for one gets what it
// always got (an unknown annotation, skipped) instead of an annotator whose
// annotate cannot serve it.
TEST(VAredodureva, AnnotationKeysStayOutOfTheSharedRegistry) {
    // Start-up runs first, so that the keys are looked for in the registry as a real run has it.
    static_startup();
    // This list and owners run in parallel: owners[i] is the annotator that declares keys[i]. A
    // new key needs an entry in both at the same position.
    const char* keys[] = {"ALT_F1R2", "ALT_F2R1", "FOXOG", "REF_F1R2", "REF_F2R1", "QSS", "RPA", "RU", "STR"};
    const char* owners[] = {"OxoGReadCountsAnnotator",       "OxoGReadCountsAnnotator", "OxoGReadCountsAnnotator",
                            "OxoGReadCountsAnnotator",       "OxoGReadCountsAnnotator", "BaseQualSumPerAlleleAnnotator",
                            "TandemRepeatAnnotator",         "TandemRepeatAnnotator",   "TandemRepeatAnnotator"};
    for (size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_EQ(annotator_registry().count(keys[i]), 0u);
        const HeaderDef* row = nullptr;
        // The search returns the annotator and sets row to the definition of the key within it, as
        // one annotator may declare several keys.
        const TumorNormalAnnotator* annotator = find_tumor_normal_annotator(keys[i], row);
        // A failed search has to stop the test here, since the next lines read through both
        // pointers.
        ASSERT_NE(annotator, nullptr);
        EXPECT_STREQ(annotator->name, owners[i]);
        EXPECT_STREQ(row->id, keys[i]);
    }
    size_t count = 0;
    const TumorNormalAnnotator* all = tumor_normal_annotators(count);
    // The count is asserted before the table is indexed below.
    ASSERT_EQ(count, 4u);
    EXPECT_STREQ(all[2].name, "DepthPerAlleleAnnotator");
    // A null id ends a definition table. Here it is the first entry, so this annotator declares no
    // key of its own, and looking up AD finds nothing.
    EXPECT_EQ(all[2].definitions->id, nullptr);
    const HeaderDef* row = nullptr;
    EXPECT_EQ(find_tumor_normal_annotator("AD", row), nullptr);

    InProcess run({read_group("s1", "sample1", 0)});
    // The germline caller is built through the same helper, with its own type and name and a
    // single sample.
    const auto germline = run.make<Rozazazedu>({run.dir.file("g.vcf")}, "Rozazazedu");
    // The keys are requested before resolve_annotations, which is the step that looks them up and
    // reports the unknown ones.
    for (const char* key : keys) germline->add_annotation(key);
    // Only the resolving is captured, so the text checked below holds no output from the
    // construction.
    testing::internal::CaptureStderr();
    germline->resolve_annotations();
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* key : keys) {
        // The newline in the searched text makes the key match to its end, so a longer name that
        // begins with it would not count.
        EXPECT_NE(err.find(std::string("Unknown annotation ") + key + "\n"), std::string::npos) << key;
        EXPECT_EQ(germline->enabledAnnotations.count(key), 0u) << key;
        // A skipped key must leave no trace in the header either, or the output would declare a
        // field that is not filled.
        EXPECT_EQ(germline->header.findDefinition("INFO", key), nullptr) << key;
        EXPECT_EQ(germline->header.findDefinition("FORMAT", key), nullptr) << key;
    }
}
// A reference that stops answering mid-run (its file cut short after the
// index was checked): the activity pass has no bases to judge, and instead
// of leaving the window without calls it fails naming the place; the
// Walker then ends the run with status 255 and removes its files.
TEST(VAredodureva, UnreadableReferenceEndsThePass) {
    InProcess run;
    // The test cuts the file short later, so it works on a copy in its own folder, with the index
    // copied beside it under the matching name.
    const std::string copy = run.dir.file("ref.fa");
    std::filesystem::copy_file(test_data("ref_slice.fa"), copy);
    std::filesystem::copy_file(test_data("ref_slice.fa.fai"), copy + ".fai");
    FastaReference reference(copy.c_str());
    // The context is pointed at the copy before the algorithm is made, so that construction, setup
    // and the pass all use the file that will be cut.
    run.ctx.ref = &reference;
    const auto algo = run.make(with_samples({run.dir.file("out.vcf")}));
    algo->setup();
    std::unique_ptr<Algo::Engine> engine = algo->create_engine(&run.ctx, 0);
    // With no Walker in this test, the contig and the piece are filled in by hand, before begin
    // starts the engine on them.
    Contig contig{"chr20", 0, 15000};
    run.ctx.contig = &contig;
    run.ctx.piece.contig = "chr20";
    run.ctx.piece.start = 2000;
    run.ctx.piece.end = 3000;
    run.ctx.piece.number = 0;
    engine->begin();
    // The file is cut only after begin, so that everything before has a whole reference and the
    // first failure falls in advance_to. Ten bytes end well before the bases the pass asks for.
    std::filesystem::resize_file(copy, 10);
    try {
        engine->advance_to(2000, 3000);
        // Without this line a pass that returned normally would let the test succeed.
        ADD_FAILURE() << "the pass went on without its reference";
    } catch (const std::runtime_error& e) {
        // The message gives 1-based, inclusive positions: 1901-2900 is the 0-based window from
        // 1900 to 2900, both ends lying 100 bases before those of the requested 2000 to 3000.
        EXPECT_EQ(std::string(e.what()), "VAredodureva: cannot read the reference bases of chr20:1901-2900");
    }
    // The run does not reach its normal end, so the test calls discard itself where the Walker
    // would otherwise clean up.
    algo->discard();
}
}  // namespace
