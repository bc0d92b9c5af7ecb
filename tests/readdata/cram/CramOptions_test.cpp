// The option text of CRAM inputs and outputs: bare keys switch an option on,
// a later key wins, an unknown key is named and refused.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "readdata/cram/CramOptions.h"

namespace {

struct OptionCase {
    const char* name;
    const char* text;
    bool accepted;
    std::map<std::string, std::string> options;
    const char* message;
};

void PrintTo(const OptionCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class CramOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CramOptions, ParsesTheText) {
    const OptionCase& c = GetParam();
    std::map<std::string, std::string> options;
    testing::internal::CaptureStderr();
    const bool accepted = parse_cram_options(c.text, options);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(err, c.message);
    if (c.accepted) {
        EXPECT_EQ(options, c.options);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CramOptions,
    ::testing::Values(
        OptionCase{"BareKeyAndZero", "decode_md,ignore_md5=0", true, {{"decode_md", "1"}, {"ignore_md5", "0"}}, ""},
        OptionCase{"EmptyValue", "prefix=", true, {{"prefix", "1"}}, ""},
        OptionCase{"LaterDuplicateWins", "version=2.1,embed_ref=1,version=3.0", true,
                   {{"version", "3.0"}, {"embed_ref", "1"}}, ""},
        OptionCase{"ReadAndWriteKeys", "slice_bam_cache_max=5,compression_level=9", true,
                   {{"slice_bam_cache_max", "5"}, {"compression_level", "9"}}, ""},
        OptionCase{"UnknownKey", "verbose,no_such_key=3", false, {}, "Unknown cram option key no_such_key\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CramOptions, PrintListsEveryKeyOnceSorted) {
    testing::internal::CaptureStderr();
    print_cram_options();
    const std::string expected =
        "supported cram options as key/value pairs, separated by \",\":\n"
        "\tbases_per_container\n\tcompression_level\n\tdecode_md\n\tembed_ref\n\tignore_crc32\n\tignore_md5\n"
        "\tmulti_ref_per_slice\n\tno_ref\n\tprefix\n\treads_per_slice\n\tslice_bam_cache_max\n"
        "\tslices_per_container\n\tuse_bzip2\n\tuse_lzma\n\tuse_rans\n\tverbose\n\tversion\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

}  // namespace
