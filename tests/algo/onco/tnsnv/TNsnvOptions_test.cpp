// The options of a TNsnv group: defaults, each value read strictly with its
// range, and the refusals that name the option.
#include "algo/onco/tnsnv/TNsnvOptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
// Parses the group "TNsnv args... out.vcf"; the error text, empty when taken.
std::string parse(std::vector<std::string> args, TNsnvOptions& options, int* first = nullptr) {
    // The group starts with the algo's name, as argv[0] does, and ends with the output path; both
    // go in before any pointer is taken.
    args.insert(args.begin(), "TNsnv");
    args.push_back("out.vcf");
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not grow or change from here until the
    // parser has returned.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    try {
        const int index = parse_tnsnv_options("TNsnv", int(args.size()), argv.data(), options);
        // Set only when the parser returns: the index of the first argument it took neither as an
        // option nor as a value. With no options the group is TNsnv, out.vcf and the index is 1.
        if (first) *first = index;
    } catch (const std::invalid_argument& e) {
        // Only invalid_argument counts as a refusal; another kind of exception leaves this
        // function and fails the test.
        return e.what();
    }
    return "";
}
}  // namespace

TEST(TNsnvOptions, Defaults) {
    TNsnvOptions o;
    int first = 0;
    ASSERT_EQ(parse({}, o, &first), "");
    EXPECT_EQ(first, 1);
    EXPECT_FALSE(o.detect_pon || o.out_only_pass || o.out_all_locus || o.out_all_allele || o.verbose_wiggle_file);
    EXPECT_TRUE(o.count_mapq0_normal_reads);
    EXPECT_EQ(o.max_alt_mapq, 20);
    EXPECT_EQ(o.min_base_qual, 5);
    EXPECT_EQ(o.alt_presence_qual, 13);
    // The f suffix is part of the check: 0.005 has no exact binary form, so the single precision
    // value does not equal the double literal 0.005.
    EXPECT_EQ(o.min_tumor_allele_frac, 0.005f);
    EXPECT_EQ(o.min_init_tumor_lod, 4.0f);
    EXPECT_EQ(o.contamination_frac, 0.02f);
    EXPECT_EQ(o.min_cell_mutation_frac, 0.0f);
    EXPECT_EQ(o.noisy_mismatch_qual_sum, 100);
    EXPECT_EQ(o.max_indel, 3);
    EXPECT_EQ(o.min_tumor_lod, 6.3f);
    EXPECT_EQ(o.min_normal_allele_frac, 0.0f);
    EXPECT_EQ(o.min_dbsnp_normal_lod, 5.5f);
    // The default is the single precision 2.2 widened to double, about 2.20000005, so it is not
    // equal to the 2.2 that "--min_normal_lod 2.2" stores.
    EXPECT_EQ(o.min_normal_lod, double(2.2f));
    EXPECT_EQ(o.min_pir_median, 10.0);
    EXPECT_EQ(o.min_pir_mad, 3.0);
    EXPECT_EQ(o.max_read_clip_frac, 0.3f);
    EXPECT_EQ(o.max_mapq0_frac, 0.5f);
    EXPECT_EQ(o.min_strand_bias_lod, 2.0f);
    EXPECT_EQ(o.min_strand_bias_power, 0.9f);
    EXPECT_EQ(o.error_rate, double(0.001f));
    EXPECT_EQ(o.power_allele_frac, double(0.3f));
    EXPECT_EQ(o.max_normal_alt_cnt, 2);
    EXPECT_EQ(o.max_normal_alt_frac, 0.03);
    EXPECT_EQ(o.max_normal_alt_qsum, 20);
    EXPECT_EQ(o.power_table_size, 1024);
    EXPECT_TRUE(o.tumor_sample.empty() && o.normal_sample.empty() && o.dbsnp.empty());
    // One slot per output file, seven in all; an empty name is an output not asked for.
    EXPECT_EQ(o.outputs, std::vector<std::string>(7));
}

TEST(TNsnvOptions, EveryOptionTakesItsValue) {
    TNsnvOptions o;
    // Each value differs from its default, so an option that is taken but not stored is seen. The
    // values also try the ends of ranges (0 and 1 for fractions, 255, 2147483647) and the number
    // forms that must be read: a sign, an exponent, a leading point.
    ASSERT_EQ(parse({"--dbsnp", "d.vcf.gz", "--normal_sample", "N", "--pon_sample", "P", "--tumor_sample", "T",
                     "--cosmic", "c1.vcf", "--cosmic", "c2.vcf", "--pon", "p.vcf", "--call_stats_out", "o0",
                     "--stdcov_out", "o2", "--q20cov_out", "o3", "--power_out", "o4", "--tumor_depth_out", "o5",
                     "--normal_depth_out", "o6", "--detect_pon", "--out_only_pass", "--out_all_locus",
                     "--out_all_allele", "--verbose_wiggle_file", "--min_init_tumor_lod", "3.5", "--min_tumor_lod",
                     "-1e2", "--contamination_frac", "0.1", "--min_cell_mutation_frac", "1", "--min_normal_lod",
                     "2.2", "--min_strand_bias_lod", "0", "--min_strand_bias_power", "0.25", "--min_dbsnp_normal_lod",
                     "7", "--min_normal_allele_frac", "0.5", "--min_tumor_allele_frac", "0", "--min_base_qual", "255",
                     "--max_indel", "0", "--max_read_clip_frac", "1.0", "--max_mapq0_frac", ".75", "--min_pir_median",
                     "-2.5", "--min_pir_mad", "4", "--max_alt_mapq", "255", "--max_normal_alt_cnt", "2147483647",
                     "--max_normal_alt_qsum", "+40", "--max_normal_alt_frac", "1e-1", "--power_allele_frac", "0.5"},
                    o),
              "");
    // pon_sample and tumor_sample set one name: the last one wins.
    EXPECT_EQ(o.tumor_sample, "T");
    EXPECT_EQ(o.normal_sample, "N");
    EXPECT_EQ(o.dbsnp, "d.vcf.gz");
    // A repeated --cosmic adds to the list in the order given, where a repeated sample name
    // replaces the one before.
    EXPECT_EQ(o.cosmic, (std::vector<std::string>{"c1.vcf", "c2.vcf"}));
    EXPECT_EQ(o.pon, std::vector<std::string>{"p.vcf"});
    // Slot 1 stays empty: none of the options given here fills it, and the closing out.vcf is not
    // stored in it.
    EXPECT_EQ(o.outputs, (std::vector<std::string>{"o0", "", "o2", "o3", "o4", "o5", "o6"}));
    EXPECT_TRUE(o.detect_pon && o.out_only_pass && o.out_all_locus && o.out_all_allele && o.verbose_wiggle_file);
    EXPECT_EQ(o.min_init_tumor_lod, 3.5f);
    // The value -1e2 begins with a dash and is still read as the value of --min_tumor_lod, not as
    // an option.
    EXPECT_EQ(o.min_tumor_lod, -100.0f);
    EXPECT_EQ(o.contamination_frac, 0.1f);
    EXPECT_EQ(o.min_cell_mutation_frac, 1.0f);
    EXPECT_EQ(o.min_normal_lod, 2.2);  // a given value is kept in double precision
    EXPECT_EQ(o.min_strand_bias_lod, 0.0f);
    EXPECT_EQ(o.min_strand_bias_power, 0.25f);
    EXPECT_EQ(o.min_dbsnp_normal_lod, 7.0f);
    EXPECT_EQ(o.min_normal_allele_frac, 0.5f);
    EXPECT_EQ(o.min_tumor_allele_frac, 0.0f);
    EXPECT_EQ(o.min_base_qual, 255);
    EXPECT_EQ(o.max_indel, 0);
    EXPECT_EQ(o.max_read_clip_frac, 1.0f);
    EXPECT_EQ(o.max_mapq0_frac, 0.75f);
    EXPECT_EQ(o.min_pir_median, -2.5);
    EXPECT_EQ(o.min_pir_mad, 4.0);
    EXPECT_EQ(o.max_alt_mapq, 255);
    EXPECT_EQ(o.max_normal_alt_cnt, 2147483647);
    EXPECT_EQ(o.max_normal_alt_qsum, 40);
    EXPECT_EQ(o.max_normal_alt_frac, 0.1);
    EXPECT_EQ(o.power_allele_frac, 0.5);

    // The same two options in the other order: P wins by coming last, which rules out a fixed
    // preference for either option.
    TNsnvOptions pon;
    ASSERT_EQ(parse({"--tumor_sample", "T", "--pon_sample", "P"}, pon), "");
    EXPECT_EQ(pon.tumor_sample, "P");
}

TEST(TNsnvOptions, BadValuesAreRefusedByName) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Many of these values would get past a loose reader: 4294967301 is 2^32 + 5 and would wrap to
    // a valid 5 in 32 bits, 5x and 0.5% start with a good number, and nan slips through a range
    // check written as x < 0 || x > 1. The error quotes the value as given, so a leading blank or
    // an empty value shows as such.
    const std::vector<Case> cases = {
        // One byte would keep 300 as 44.
        {{"--max_alt_mapq", "300"}, "TNsnv: invalid max_alt_mapq 300"},
        {{"--max_alt_mapq", "-1"}, "TNsnv: invalid max_alt_mapq -1"},
        {{"--min_base_qual", "256"}, "TNsnv: invalid min_base_qual 256"},
        {{"--min_base_qual", "4294967301"}, "TNsnv: invalid min_base_qual 4294967301"},
        {{"--min_base_qual", "5x"}, "TNsnv: invalid min_base_qual 5x"},
        {{"--min_base_qual", " 5"}, "TNsnv: invalid min_base_qual  5"},
        {{"--min_base_qual", "5.0"}, "TNsnv: invalid min_base_qual 5.0"},
        {{"--min_base_qual", ""}, "TNsnv: invalid min_base_qual "},
        {{"--max_indel", "-3"}, "TNsnv: invalid max_indel -3"},
        {{"--max_normal_alt_cnt", "2147483648"},
         "TNsnv: invalid max_normal_alt_cnt 2147483648"},
        {{"--max_normal_alt_qsum", "0x10"},
         "TNsnv: invalid max_normal_alt_qsum 0x10"},
        {{"--contamination_frac", "1.5"}, "TNsnv: invalid contamination_frac 1.5"},
        {{"--min_tumor_allele_frac", "-0.1"},
         "TNsnv: invalid min_tumor_allele_frac -0.1"},
        {{"--power_allele_frac", "nan"}, "TNsnv: invalid power_allele_frac nan"},
        {{"--max_normal_alt_frac", "0.5%"}, "TNsnv: invalid max_normal_alt_frac 0.5%"},
        {{"--min_strand_bias_power", "2"}, "TNsnv: invalid min_strand_bias_power 2"},
        {{"--max_mapq0_frac", "0x0.8p0"}, "TNsnv: invalid max_mapq0_frac 0x0.8p0"},
        {{"--min_tumor_lod", "inf"}, "TNsnv: invalid min_tumor_lod inf"},
        // Finite as a double, infinite in the single precision it is kept in.
        {{"--min_init_tumor_lod", "1e39"}, "TNsnv: invalid min_init_tumor_lod 1e39"},
        {{"--min_normal_lod", "1e400"}, "TNsnv: invalid min_normal_lod 1e400"},
        {{"--min_pir_mad", "abc"}, "TNsnv: invalid min_pir_mad abc"},
        {{"--bogus", "1"}, "TNsnv: unknown option --bogus"},
        {{"-d", "known.vcf"}, "TNsnv: unknown option -d"},
        {{"-x"}, "TNsnv: unknown option -x"},
        {{"--detect_pon=1"}, "TNsnv: option --detect_pon takes no value"},
        {{"--dbsnp"}, ""},  // takes "out.vcf" as its value, leaving no output: the constructor's refusal
    };
    for (const Case& c : cases) {
        TNsnvOptions o;
        EXPECT_EQ(parse(c.args, o), c.error) << c.args[0];
    }
    // A value missing at the end of the group.
    std::vector<std::string> args = {"TNsnv", "out.vcf", "--min_base_qual"};
    // Built by hand because parse() ends the group with out.vcf, which --min_base_qual would take
    // as its value, as --dbsnp does above.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    TNsnvOptions o;
    try {
        parse_tnsnv_options("TNsnv", int(args.size()), argv.data(), o);
        // Reached only when nothing was thrown; without it a parser that accepts the group would
        // pass unnoticed.
        ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "TNsnv: missing value of --min_base_qual");
    }
}
