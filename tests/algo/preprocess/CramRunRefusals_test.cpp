// Runs refused through the real binary before they write anything: CRAM
// option values the codec cannot take, and an input that is neither BAM nor
// CRAM, each named in the message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "ReadWriterRuns.h"

namespace {
using read_writer_runs::examples;
using read_writer_runs::reference;
using read_writer_runs::sample;
const std::string key_list = "supported cram options as key/value pairs, separated by \",\":\n\tbases_per_container\n";

struct Refusal {
    std::vector<std::string> args;
    std::vector<std::string> messages;  // each found in standard error
};

void expect_refused(const std::vector<Refusal>& refusals, const TempDir& out_dir) {
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(::testing::PrintToString(refusal.args));
        const ProcessResult r = run_process(KORVINTA_BINARY, refusal.args);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& message : refusal.messages)
            EXPECT_NE(r.err.find(message), std::string::npos) << message << "\nin\n" << r.err;
        EXPECT_EQ(folder_entries(out_dir.path()), std::vector<std::string>{});
    }
}

std::vector<std::string> read_writer(const std::string& options, const std::string& out) {
    return {"-r", reference, "-i", sample, "--algo", "ReadWriter", "--cram_options", options, out};
}
}  // namespace

// Each number of an option map is wholly a number in its key's range; else
// the run ends at once, naming the key and value, then listing the keys.
TEST(CramRunRefusals, OptionValuesOutOfRange) {
    TempDir dir, scores;
    const std::string out = dir.file("out.cram");
    const std::string score = scores.file("score.tab");
    ASSERT_EQ(run_process(KORVINTA_BINARY, {"-r", reference, "-i", sample, "--algo", "ZuvirAdadodevu", score}).status,
              0);
    const std::string parsing = "cram option parsing error";
    const std::string slices = "cram option reads_per_slice=";
    const std::string range = ": not a whole number from 1 to 10000000\n";
    expect_refused(
        {
            // The codec corrupted its memory on 0 (and on "abc", read as 0).
            {read_writer("reads_per_slice=0", out), {slices + "0" + range + key_list, parsing}},
            {read_writer("reads_per_slice=abc", out), {slices + "abc" + range + key_list, parsing}},
            // These ended with "vector::reserve".
            {read_writer("reads_per_slice=-1", out), {slices + "-1" + range + key_list, parsing}},
            {read_writer("reads_per_slice=99999999999", out), {slices + "99999999999" + range + key_list, parsing}},
            {read_writer("version=3.0,compression_level=10", out),
             {"cram option compression_level=10: not a whole number from 0 to 9\n" + key_list, parsing}},
            // The codec crashes when told to embed the reference it must not use.
            {read_writer("embed_ref,no_ref", out),
             {"cram options embed_ref=1 and no_ref=1 exclude each other\n" + key_list, parsing}},
            {read_writer("version", out), {"cram option version needs a value: 2.0, 2.1 or 3.0\n" + key_list, parsing}},
            {read_writer("version=1.0", out),
             {"cram option version=1.0: only 2.0, 2.1 or 3.0 is written\n", "cram set option error"}},
            {{"-r", reference, "-i", sample, "--algo", "Dedup", "--score_info", score, "--cram_options",
              "reads_per_slice=0", out},
             {slices + "0" + range + key_list, parsing}},
            {{"-r", reference, "-i", sample, "--cram_read_options", "decode_md=2", "--algo", "ReadWriter",
              dir.file("out.bam")},
             {"cram option decode_md=2: not 0 or 1\n" + key_list}},
        },
        dir);
}

// The format is chosen by content: a file that holds neither BAM nor CRAM is
// named as such, not by the index the BAM reader would have looked for.
TEST(CramRunRefusals, InputNeitherBamNorCram) {
    TempDir inputs, dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.cram", ""},
        {"cut.cram", "CRAM"},
        {"text.cram", "@HD\tVN:1.6\tSO:coordinate\n"},
    };
    std::vector<Refusal> refusals;
    for (const auto& [name, bytes] : files) {
        const std::string path = inputs.file(name);
        write_file(path, bytes);
        write_file(path + ".crai", "");
        refusals.push_back({{"-r", reference, "-i", path, "--algo", "ReadWriter", dir.file("out.bam")},
                            {path + " is not a BAM or CRAM file\nfile format error"}});
    }
    refusals.push_back({{"-r", reference, "-i", sample + ".bai", "--algo", "ReadWriter", dir.file("out.bam")},
                        {sample + ".bai is not a BAM or CRAM file\n"}});
    expect_refused(refusals, dir);
}
