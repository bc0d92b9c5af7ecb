// The option text of CRAM inputs and outputs: bare keys switch an option on,
// a later key wins, an unknown key is named and refused, and so is a value
// that is not wholly a number in its key's range.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "readdata/cram/CramOptions.h"

namespace {

// Runs option texts through parse_cram_options and checks the return value, everything written to
// stderr and, for accepted texts, the resulting map. The table at the instantiation supplies one
// OptionCase per test, and the fixture only carries it to the test body. A separate plain test
// pins the listing that print_cram_options writes to stderr.
struct OptionCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* text;
    bool accepted;
    // Compared only when the text is accepted; the {} of a refused case says nothing about what
    // the parser leaves in the map.
    std::map<std::string, std::string> options;
    // The whole of stderr, line end included; "" demands silence.
    const char* message;
};

// googletest finds this by argument-dependent lookup, so it must stay in OptionCase's namespace;
// without it a failure would show the struct's raw bytes.
void PrintTo(const OptionCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class CramOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CramOptions, ParsesTheText) {
    const OptionCase& c = GetParam();
    // Starts empty, so an accepted case also proves that the parser adds no key the text did not
    // name.
    std::map<std::string, std::string> options;
    testing::internal::CaptureStderr();
    const bool accepted = parse_cram_options(c.text, options);
    // Ends the capture, which must happen before another can start in this process.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(err, c.message);
    if (c.accepted) {
        EXPECT_EQ(options, c.options);
    }
}

// Values are split off at the first '=': "ignore_md5=1=1" gives the value "1=1", which is refused.
// An empty value counts as a bare key, so "prefix=" stores "1" while "version=" is refused for
// want of a value. Limits are tried on both sides: 9223372036854775807 passes for
// bases_per_container and one more fails. The clash of embed_ref and no_ref depends on their
// values, not their presence, so "embed_ref=0,no_ref=1" passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CramOptions,
    ::testing::Values(
        OptionCase{"BareKeyAndZero", "decode_md,ignore_md5=0", true, {{"decode_md", "1"}, {"ignore_md5", "0"}}, ""},
        OptionCase{"EmptyValue", "prefix=", true, {{"prefix", "1"}}, ""},
        OptionCase{"LaterDuplicateWins", "version=2.1,embed_ref=1,version=3.0", true,
                   {{"version", "3.0"}, {"embed_ref", "1"}}, ""},
        OptionCase{"ReadAndWriteKeys", "slice_bam_cache_max=5,compression_level=9", true,
                   {{"slice_bam_cache_max", "5"}, {"compression_level", "9"}}, ""},
        OptionCase{"UnknownKey", "verbose,no_such_key=3", false, {}, "Unknown cram option key no_such_key\n"},
        OptionCase{"EmptyKey", "verbose,,decode_md", false, {}, "Unknown cram option key \n"},
        OptionCase{"Extremes", "reads_per_slice=10000000,bases_per_container=9223372036854775807,compression_level=0",
                   true,
                   {{"reads_per_slice", "10000000"}, {"bases_per_container", "9223372036854775807"},
                    {"compression_level", "0"}},
                   ""},
        OptionCase{"ZeroReadsPerSlice", "reads_per_slice=0", false, {},
                   "cram option reads_per_slice=0: not a whole number from 1 to 10000000\n"},
        OptionCase{"TextForNumber", "version=3.0,reads_per_slice=abc", false, {},
                   "cram option reads_per_slice=abc: not a whole number from 1 to 10000000\n"},
        OptionCase{"NegativeReadsPerSlice", "reads_per_slice=-1", false, {},
                   "cram option reads_per_slice=-1: not a whole number from 1 to 10000000\n"},
        OptionCase{"BeyondInt32", "reads_per_slice=99999999999", false, {},
                   "cram option reads_per_slice=99999999999: not a whole number from 1 to 10000000\n"},
        OptionCase{"BeyondInt64", "bases_per_container=9223372036854775808", false, {},
                   "cram option bases_per_container=9223372036854775808: not a whole number from 1 to "
                   "9223372036854775807\n"},
        OptionCase{"SpaceInNumber", "compression_level= 5", false, {},
                   "cram option compression_level= 5: not a whole number from 0 to 9\n"},
        OptionCase{"LevelTooHigh", "compression_level=10", false, {},
                   "cram option compression_level=10: not a whole number from 0 to 9\n"},
        OptionCase{"SwitchOfTwo", "decode_md=2", false, {}, "cram option decode_md=2: not 0 or 1\n"},
        OptionCase{"ValueWithSeparator", "ignore_md5=1=1", false, {}, "cram option ignore_md5=1=1: not 0 or 1\n"},
        OptionCase{"BareVersion", "version", false, {}, "cram option version needs a value: 2.0, 2.1 or 3.0\n"},
        OptionCase{"EmptyVersion", "use_rans,version=", false, {},
                   "cram option version needs a value: 2.0, 2.1 or 3.0\n"},
        OptionCase{"EmbedWithoutReference", "embed_ref,no_ref=1", false, {},
                   "cram options embed_ref=1 and no_ref=1 exclude each other\n"},
        OptionCase{"EmbedOrNoReference", "embed_ref=0,no_ref=1", true, {{"embed_ref", "0"}, {"no_ref", "1"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The text is matched exactly, so a key added to the parser's list needs its line here, in sorted
// place.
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
