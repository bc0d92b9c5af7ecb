/*
 * Checks the guard that keeps a run from writing over its inputs or writing one file from two
 * places. Inputs are noted first; then a path is either asked about singly, or outputs and part
 * families are noted with labels and check() judges them together. Existing files are recognized
 * through links, missing ones by their normalized names. A refusal is a std::invalid_argument
 * whose text quotes the paths as they were given, so the tests compare whole messages.
 */
#include "base/RunInputFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/TestSupport.h"

namespace {
// The message of the refusal, or "" when the path may be written.
std::string refusal(const RunInputFiles& inputs, const std::string& path, bool parts) {
    // Only the refusal's own exception type becomes text; any other exception leaves this helper
    // and fails the test.
    try {
        if (parts)
            inputs.check_part_files(path);
        else
            inputs.check_output(path);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}
}  // namespace

// Each written path against one input, reached under other names: the same
// file is refused whatever its name, a part name by its pattern or by what
// an existing file of that name is.
TEST(RunInputFiles, AnOutputOrPartIsNeverAnInput) {
    TempDir dir;
    const std::string in = dir.file("in.bam");
    write_file(in, "reads");
    write_file(dir.file("other.bam"), "other");
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_symlink(in, dir.file("sub/link.bam"));
    // A hard link needs an existing target, so the input is written before the links are made.
    std::filesystem::create_hard_link(in, dir.file("hard.bam"));
    // held.bam_12 and lnk.bam_3 have the names of parts, but the input is noted as in.bam. Its
    // name matches neither family, so only the identity of the existing files can show the clash.
    std::filesystem::create_hard_link(in, dir.file("held.bam_12"));
    std::filesystem::create_symlink(in, dir.file("lnk.bam_3"));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // This name is the input too and would be a part if "pipe" were an ordinary file. Since "pipe"
    // is a FIFO, the last case expects no refusal.
    std::filesystem::create_hard_link(in, dir.file("pipe_2"));
    // The input appears under the name it was added with, however the output reached it.
    const std::string same = "Cannot write %: it is the input file " + in;
    const struct {
        const char* label;
        std::string path;
        bool parts;
        std::string error;  // % stands for the path
    } cases[] = {
        {"the input itself", in, false, same},
        {"the input spelled otherwise", dir.file("sub/../in.bam"), false, same},
        {"a link to the input", dir.file("sub/link.bam"), false, same},
        {"a hard link to the input", dir.file("hard.bam"), false, same},
        {"another file", dir.file("other.bam"), false, ""},
        {"a new file", dir.file("out.bam"), false, ""},
        {"parts of a name the input's begins with", dir.file("in"), true, ""},
        {"parts beside another file", dir.file("other.bam"), true, ""},
        {"a part that is a hard link to the input", dir.file("held.bam"), true,
         "Cannot write the part files %_N: the input file " + in + " is one of them"},
        {"a part that is a link to the input", dir.file("lnk.bam"), true,
         "Cannot write the part files %_N: the input file " + in + " is one of them"},
        {"the parts of a pipe, which are not beside it", dir.file("pipe"), true, ""},
    };
    RunInputFiles inputs;
    inputs.add_input(in);
    // An empty input name is accepted and must not make an unrelated path count as an input.
    inputs.add_input("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string expected = c.error;
        // Replacing the first mark is enough, because each expected text holds at most one.
        if (const size_t mark = expected.find('%'); mark != std::string::npos) expected.replace(mark, 1, c.path);
        EXPECT_EQ(refusal(inputs, c.path, c.parts), expected);
    }
}

// Inputs named as parts, by their pattern (output + "_" + a piece number),
// whichever way the input's name or the output's was spelled; an input that
// does not exist is compared by its normalized name.
TEST(RunInputFiles, InputsNamedAsPartsOrMissing) {
    TempDir dir;
    // Only o.bam_1 is a part of o.bam: o.bam_x1 has a letter before the digit, o.bam_ has no
    // number, and o.bam.bai has no underscore.
    for (const char* name : {"o.bam_1", "o.bam_x1", "o.bam_", "o.bam.bai"}) write_file(dir.file(name), name);
    std::filesystem::create_directory(dir.file("sub"));
    RunInputFiles inputs;
    inputs.add_input(dir.file("sub/../o.bam_1"));
    inputs.add_input(dir.file("o.bam_x1"));
    inputs.add_input(dir.file("o.bam_"));
    inputs.add_input(dir.file("o.bam.bai"));
    // This file is never created, so there is nothing on disk to compare; ./gone.bam must still
    // match it by name further down.
    inputs.add_input(dir.file("gone.bam"));
    EXPECT_EQ(refusal(inputs, dir.file("sub/../o.bam"), true),
              "Cannot write the part files " + dir.file("sub/../o.bam") + "_N: the input file " +
                  dir.file("sub/../o.bam_1") + " is one of them");
    // The same path passes as a plain output, since o.bam itself is not an input; only its parts
    // clash.
    EXPECT_EQ(refusal(inputs, dir.file("o.bam"), false), "");
    EXPECT_EQ(refusal(inputs, dir.file("o.bam.bai"), false),
              "Cannot write " + dir.file("o.bam.bai") + ": it is the input file " + dir.file("o.bam.bai"));
    EXPECT_EQ(refusal(inputs, dir.file("./gone.bam"), false),
              "Cannot write " + dir.file("./gone.bam") + ": it is the input file " + dir.file("gone.bam"));
    // A relative name is taken from the working folder.
    const std::string before = std::filesystem::current_path();
    // The working folder belongs to the whole process, so both answers are stored and the old
    // folder is restored before anything is compared.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string relative = refusal(inputs, "o.bam", true);
    const std::string relative_output = refusal(inputs, "o.bam_1", false);
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(relative, "Cannot write the part files o.bam_N: the input file " + dir.file("sub/../o.bam_1") +
                            " is one of them");
    EXPECT_EQ(relative_output, "Cannot write o.bam_1: it is the input file " + dir.file("sub/../o.bam_1"));
}

// The temporary files of the sorting merger are parts too; names that only
// look alike are not. check() refuses by every noted output and family.
TEST(RunInputFiles, MergerTemporariesAndCheck) {
    TempDir dir;
    // A number right after "v_" makes a part, as in v_12. After "v_tmp_" one or two numbers may
    // follow, then optionally an ending such as .tmp, .idx or .gz.tbi. Those endings count only in
    // the temporary form, so v_12.tmp is no part, and neither is v_tmp_3.bam with its other
    // ending.
    const struct {
        const char* name;
        bool part;
    } names[] = {
        {"v_tmp_3", true},      {"v_tmp_3_12", true},  {"v_tmp_3_12.tmp", true}, {"v_tmp_3.gz.tbi", true},
        {"v_tmp_3.idx", true},  {"v_12", true},        {"v_tmp_", false},        {"v_tmp_x", false},
        {"v_tmp_3_", false},    {"v_tmp_3.bam", false}, {"v_12.tmp", false},     {"v_3x", false},
    };
    // Each name is the only input of a fresh object and no file is created, so the name pattern
    // alone decides.
    for (const auto& c : names) {
        SCOPED_TRACE(c.name);
        RunInputFiles inputs;
        inputs.add_input(dir.file(c.name));
        EXPECT_EQ(refusal(inputs, dir.file("v"), true).empty(), !c.part);
    }

    RunInputFiles run;
    run.add_input(dir.file("in.txt"));
    // This input is harmless until the family "v" is noted: the first check() sees only the parts
    // of "w" and passes.
    run.add_input(dir.file("v_tmp_1"));
    run.add_output(dir.file("out.txt"), "A output");
    // An output without a path is accepted and clashes with nothing.
    run.add_output("", "A output");
    run.add_part_files(dir.file("w"), "A output");
    EXPECT_NO_THROW(run.check());
    run.add_part_files(dir.file("v"), "B output");
    // check() can be called again and judges everything noted so far, including what was added
    // since the last call.
    EXPECT_THROW(run.check(), std::invalid_argument);
    RunInputFiles outputs;
    outputs.add_input(dir.file("in.txt"));
    outputs.add_output(dir.file("./in.txt"), "A output");
    try {
        outputs.check();
        // Without this line the test would pass when check() throws nothing.
        ADD_FAILURE() << "no refusal";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot write " + dir.file("./in.txt") + ": it is the input file " + dir.file("in.txt"));
    }
}

// Outputs against each other: what one option of one algorithm notes twice
// is no clash, the same label of another algorithm is; an output among
// another's parts, two part families of one name, and a device, which may
// take several outputs.
TEST(RunInputFiles, OutputsApart) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    // One step of a run: next_algorithm starts a new algorithm before the path is noted. A clash
    // depends on the label and the algorithm together, so the flag separates a repeated note from
    // a real second writer.
    struct Noted {
        bool next_algorithm;
        std::string path;
        bool parts;
        std::string label;
    };
    // Between two outputs or two families, the message refuses the one noted later and names the
    // earlier one. Between an output and a family it refuses the output, whichever came first:
    // o_12 is noted before the parts of o and is still the path named. The earlier spelling is
    // added when it differs, as with %/sub/../o and %/o.
    const struct {
        const char* label;
        std::vector<Noted> noted;
        std::string error;  // % stands for the folder
    } cases[] = {
        {"one option's file twice",
         {{true, dir.file("o.vcf.idx"), false, "A output"}, {false, dir.file("o.vcf.idx"), false, "A output"}},
         ""},
        {"two options of one algorithm",
         {{true, dir.file("o"), false, "A output"}, {false, dir.file("sub/../o"), false, "A --summary"}},
         "Cannot write %/sub/../o for A --summary: A output writes it too, as %/o"},
        {"one option of two algorithms",
         {{true, dir.file("o"), false, "A output"}, {true, dir.file("o"), false, "A output"}},
         "Cannot write %/o for A output: another A output writes it too"},
        {"an output among parts noted later",
         {{true, dir.file("o_12"), false, "A output"}, {true, dir.file("o"), true, "B output"}},
         "Cannot write %/o_12 for A output: it is one of the part files %/o_N that B output writes"},
        {"a merger's temporary file",
         {{true, dir.file("o"), true, "B output"}, {true, dir.file("o_tmp_3_1.gz.tbi"), false, "A output"}},
         "Cannot write %/o_tmp_3_1.gz.tbi for A output: it is one of the part files %/o_N that B output writes"},
        {"an algorithm's own parts",
         {{true, dir.file("o"), true, "A output"}, {false, dir.file("o_1"), false, "A output"}},
         ""},
        {"two part families of one name",
         {{true, dir.file("o"), true, "A output"}, {true, dir.file("sub/../o"), true, "B output"}},
         "Cannot write the part files %/sub/../o_N for B output: A output writes part files of that name too"},
        {"names alike",
         {{true, dir.file("o"), true, "A output"},
          {true, dir.file("o_1x"), false, "B output"},
          {true, dir.file("o1"), true, "C output"}},
         ""},
        {"a device", {{true, "/dev/null", false, "A output"}, {true, "/dev/null", false, "B output"}}, ""},
        {"a device's parts, which are not beside it",
         {{true, "/dev/null", true, "A output"}, {true, "/dev/null", true, "B output"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RunInputFiles files;
        for (const Noted& noted : c.noted) {
            // This has to come before the path is noted, or the path would count for the previous
            // algorithm.
            if (noted.next_algorithm) files.start_algorithm();
            if (noted.parts)
                files.add_part_files(noted.path, noted.label);
            else
                files.add_output(noted.path, noted.label);
        }
        std::string expected = c.error;
        // A text may name several paths, so the loop goes on until no mark is left.
        for (size_t at; (at = expected.find('%')) != std::string::npos;) expected.replace(at, 1, dir.path());
        std::string error;
        try {
            // Everything is noted before the single check, so a clash is found even when the
            // family comes after the output it covers. An error left empty means that the set was
            // accepted.
            files.check();
        } catch (const std::invalid_argument& e) {
            error = e.what();
        }
        EXPECT_EQ(error, expected);
    }
}
