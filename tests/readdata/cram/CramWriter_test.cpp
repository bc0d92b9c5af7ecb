// A CRAM writer given an option map that did not come through the option
// parser: a value the codec cannot take is refused before the output exists.
#include "readdata/cram/CramWriter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/cram/CRAMHandle.h"
#include "readdata/cram/CramRef.h"
#include "readdata/genome/FastaReference.h"
#include "support/TestSupport.h"

namespace {
struct Case {
    std::map<std::string, std::string> options;
    std::string message;
};
}  // namespace

TEST(CramWriter, OptionsTheCodecCannotTakeAreRefusedBeforeTheOutput) {
    const std::vector<Case> cases = {
        // A count of 0 corrupted the codec's memory, one beyond int32 sized nothing.
        {{{"reads_per_slice", "0"}}, "cram option reads_per_slice=0: not a whole number from 1 to 10000000\n"},
        {{{"reads_per_slice", "99999999999"}},
         "cram option reads_per_slice=99999999999: not a whole number from 1 to 10000000\n"},
        {{{"embed_ref", "1"}, {"no_ref", "1"}}, "cram options embed_ref=1 and no_ref=1 exclude each other\n"},
        // The codec takes these; it writes no records in a 1.x file, 3.1 is no version of ours.
        {{{"version", "1.0"}}, "cram option version=1.0: only 2.0, 2.1 or 3.0 is written\n"},
        {{{"version", "3.1"}}, "cram option version=3.1: only 2.0, 2.1 or 3.0 is written\n"},
        {{{"version", "2.1x"}}, "cram option version=2.1x: only 2.0, 2.1 or 3.0 is written\n"},
    };
    TempDir dir;
    FastaReference reference(test_data("ref_slice.fa").c_str());
    CRAMHandle input(test_data("cram30.cram").c_str());
    input.open("r");
    input.set_reference(&reference);
    input.read_header();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CramWriter writer(dir.file("out"), &reference, &c.options);
        testing::internal::CaptureStderr();
        try {
            writer.open(-1, input.get_header(), 1, -1);
            ADD_FAILURE() << "taken";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "cram set option error");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{});
    }
    input.close();
    CramRef::remove(&reference);
}
