// A table of damage to the small CRAM fixtures and their .crai: container
// headers that lie about their slices (their CRC32 made right again),
// .crai files that do not index their file, a header without a contig that
// slices use. Each damaged input goes through the fuzz targets' readers in
// process and through a real run, which must write exactly the reads that
// samtools decodes from the intact file or stop with a message naming the
// file: never report success with reads lost.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/CramTargets.h"
#include "fuzz/FuzzTarget.h"
#include "support/TestSupport.h"

namespace {
const std::string cram_reference = test_data("ref_slice.fa");

enum class Expect {
    EVERY_READ,        // status 0, the reads samtools decodes from the intact file
    REFUSED_AT_START,  // status 1 before any output, with the message
    REFUSED,           // status 1 or 255, with the message
};

enum class Kind { CONTAINER, CRAI_LINES, HEADER_TEXT };

struct CramEdit {
    const char* name;
    const char* fixture;
    Kind kind;
    // CONTAINER: the container (0 is the header's), its field and the value.
    size_t container = 0;
    ContainerField field = ContainerField::REF_ID;
    int64_t value = 0;
    // CRAI_LINES: the .crai's lines, changed.
    std::vector<std::string> (*lines)(std::vector<std::string>) = nullptr;
    // HEADER_TEXT: text of the header put in place of text of the same length.
    const char* from = nullptr;
    const char* to = nullptr;
    Expect expect = Expect::EVERY_READ;
    // When refused: what standard error says; "<in>" stands for the path of
    // the damaged file.
    const char* message = "";
    // The damaged file indexed anew by samtools (a field whose new value
    // is wider or narrower moves the containers after it).
    bool reindex = false;
};

void PrintTo(const CramEdit& edit, std::ostream* out) { *out << edit.name << " of " << edit.fixture; }

std::string as_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
ByteView as_bytes(const std::string& text) {
    return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::vector<std::string> crai_lines(const std::string& crai) {
    std::vector<std::string> lines;
    const std::string text = gunzip_text(as_bytes(crai));
    for (size_t at = 0, next; at < text.size(); at = next + 1) {
        next = text.find('\n', at);
        lines.push_back(text.substr(at, next - at));
    }
    return lines;
}

std::string crai_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return as_string(gzip_text(text));
}

// The damaged CRAM file and .crai of an edit.
std::pair<std::string, std::string> apply(const CramEdit& edit) {
    std::string cram = read_file(test_data(edit.fixture));
    std::string crai = read_file(test_data(std::string(edit.fixture) + ".crai"));
    switch (edit.kind) {
        case Kind::CONTAINER:
            cram = as_string(set_container_field(as_bytes(cram), edit.container, edit.field, edit.value));
            break;
        case Kind::CRAI_LINES:
            crai = crai_of(edit.lines(crai_lines(crai)));
            break;
        case Kind::HEADER_TEXT: {
            const size_t at = cram.find(edit.from);
            if (at == std::string::npos) throw std::runtime_error(std::string("no ") + edit.from + " in the header");
            cram.replace(at, strlen(edit.to), edit.to);
            break;
        }
    }
    return {cram, crai};
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The fuzz targets' readers over the damaged files: every read of the
// intact file, or a refusal their own way.
void run_readers(const CramEdit& edit, const std::string& cram, const std::string& crai) {
    TempDir scratch;
    FuzzContext context(scratch.path(), KORVINTA_TEST_DATA);
    const bool index_edit = edit.kind == Kind::CRAI_LINES;
    context.fixture = index_edit ? std::string(edit.fixture) + ".crai" : edit.fixture;
    const std::string& input = index_edit ? crai : cram;
    testing::internal::CaptureStderr();
    const std::string finding =
        run_fuzz_case(*find_fuzz_target(index_edit ? "crai_lines" : "cram_containers"), as_bytes(input), context);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(finding, "");
    // A file indexed anew is read through the fixture's index here, which
    // no longer fits it.
    if (edit.expect == Expect::EVERY_READ && !edit.reindex) {
        EXPECT_EQ(context.refused, 0) << "the readers refused a sound input";
    }
}

class DamagedCramRunPeer : public testing::TestWithParam<CramEdit> {};

TEST_P(DamagedCramRunPeer, WritesTheIntactReadsOrStopsNamingTheFile) {
    const CramEdit& edit = GetParam();
    const auto [cram, crai] = apply(edit);
    run_readers(edit, cram, crai);

    TempDir dir;
    const std::string input = dir.file("damaged.cram"), out = dir.file("out.bam");
    const std::string samtools = find_program("samtools");
    write_file(input, cram);
    write_file(input + ".crai", crai);
    if (edit.reindex) {
        ASSERT_EQ(run_process(samtools, {"index", input}).status, 0);
    }
    const ProcessResult run = run_process(find_program("timeout"),
                                          {"60", KORVINTA_BINARY, "-r", cram_reference, "-i", input, "-t", "4",
                                           "--shard_param", "700/100", "--algo", "ReadWriter", out});
    ASSERT_NE(run.status, 124) << "the run did not end in a minute";
    if (edit.expect != Expect::EVERY_READ) {
        if (edit.expect == Expect::REFUSED_AT_START)
            EXPECT_EQ(run.status, 1) << run.err;
        else
            EXPECT_TRUE(run.status == 1 || run.status == 255) << run.status << "\n" << run.err;
        std::string message = edit.message;
        replace_all(message, "<in>", input);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    // samtools decodes every read of the damaged file, as of the intact one.
    const ProcessResult intact = run_process(samtools, {"view", "-T", cram_reference, test_data(edit.fixture)});
    const ProcessResult damaged = run_process(samtools, {"view", "-T", cram_reference, input});
    const ProcessResult written = run_process(samtools, {"view", out});
    ASSERT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(damaged.out, intact.out) << "samtools no longer decodes the damaged file whole: " << damaged.err;
    EXPECT_EQ(written.out, intact.out) << "the run reported success with other reads than the intact file's";
}

// The lines of small.cram.crai: one slice per container, chr17's eight, then
// the unplaced one.
//   0 25 328 412 231 1282 / 0 223 286 1945 226 1299 / ... / -1 0 1 12556 217 948
std::vector<std::string> cut_to_five_columns(std::vector<std::string> lines) {
    for (std::string& line : lines) line.erase(line.rfind('\t'));
    return lines;
}
std::vector<std::string> garbage(std::vector<std::string>) { return {"\x01\x7f garbage \x02 of a gzip stream"}; }
std::vector<std::string> first_removed(std::vector<std::string> lines) {
    lines.erase(lines.begin());
    return lines;
}
std::vector<std::string> second_removed(std::vector<std::string> lines) {
    lines.erase(lines.begin() + 1);
    return lines;
}
std::vector<std::string> last_removed(std::vector<std::string> lines) {
    lines.pop_back();
    return lines;
}
std::vector<std::string> reversed(std::vector<std::string> lines) { return {lines.rbegin(), lines.rend()}; }
std::vector<std::string> second_line(std::vector<std::string> lines, const std::string& line) {
    lines.at(1) = line;
    return lines;
}
std::vector<std::string> container_offset_moved(std::vector<std::string> lines) {
    return second_line(lines, "0\t223\t286\t1946\t226\t1299");
}
std::vector<std::string> slice_offset_moved(std::vector<std::string> lines) {
    return second_line(lines, "0\t223\t286\t1945\t227\t1299");
}
std::vector<std::string> other_reference(std::vector<std::string> lines) {
    return second_line(lines, "1\t223\t286\t1945\t226\t1299");
}
std::vector<std::string> span_shortened(std::vector<std::string> lines) {
    return second_line(lines, "0\t223\t100\t1945\t226\t1299");
}
std::vector<std::string> span_widened(std::vector<std::string> lines) {
    return second_line(lines, "0\t200\t400\t1945\t226\t1299");
}
std::vector<std::string> unplaced_on_unknown_contig(std::vector<std::string> lines) {
    lines.back() = "2\t0\t1\t12556\t217\t948";
    return lines;
}
std::vector<std::string> blank_lines(std::vector<std::string> lines) {
    lines.insert(lines.begin() + 3, "");
    lines.push_back(" \t");
    return lines;
}
std::vector<std::string> repeated(std::vector<std::string> lines) {
    lines.insert(lines.begin() + 3, lines[3]);
    return lines;
}

CramEdit container(const char* name, const char* fixture, size_t number, ContainerField field, int64_t value,
                   Expect expect = Expect::EVERY_READ, const char* message = "") {
    CramEdit edit{name, fixture, Kind::CONTAINER};
    edit.container = number;
    edit.field = field;
    edit.value = value;
    edit.expect = expect;
    edit.message = message;
    return edit;
}

CramEdit reindexed(CramEdit edit) {
    edit.reindex = true;
    return edit;
}

CramEdit lines(const char* name, const char* fixture, std::vector<std::string> (*change)(std::vector<std::string>),
               const char* message = nullptr) {
    CramEdit edit{name, fixture, Kind::CRAI_LINES};
    edit.lines = change;
    if (message) {
        edit.expect = Expect::REFUSED_AT_START;
        edit.message = message;
    }
    return edit;
}

CramEdit header_text(const char* name, const char* fixture, const char* from, const char* to, const char* message) {
    CramEdit edit{name, fixture, Kind::HEADER_TEXT};
    edit.from = from;
    edit.to = to;
    edit.expect = Expect::REFUSED_AT_START;
    edit.message = message;
    return edit;
}

using F = ContainerField;
const CramEdit cram_edits[] = {
    // Container headers that lie, their CRC32 remade: the slices hold the
    // truth, and samtools decodes every read. cram30.cram: containers 1 to
    // 5 hold chr17, 6 to 9 chr20, 10 the unplaced reads; 300 reads each.
    container("first_container_on_the_next_contig", "cram30.cram", 1, F::REF_ID, 1),
    container("first_container_on_no_contig", "cram30.cram", 1, F::REF_ID, 7),
    reindexed(container("first_container_unplaced", "cram30.cram", 1, F::REF_ID, -1)),
    container("last_of_chr17_on_chr20", "cram30.cram", 5, F::REF_ID, 1),
    container("first_of_chr20_on_chr17", "cram30.cram", 6, F::REF_ID, 0),
    container("unplaced_on_chr20", "cram30.cram", 10, F::REF_ID, 1),
    container("one_read_fewer", "cram30.cram", 1, F::RECORDS, 299),
    container("one_read_more", "cram30.cram", 2, F::RECORDS, 301),

    container("v21_on_the_next_contig", "cram21.cram", 1, F::REF_ID, 1),
    container("v21_one_read_fewer", "cram21.cram", 1, F::RECORDS, 299),
    // Containers that samtools cannot decode: one that says it has no
    // slices, one that says it holds no reads.
    container("no_slices", "small.cram", 3, F::LANDMARK_COUNT, 0, Expect::REFUSED_AT_START,
              "Failed to read from <in>: corrupted or truncated"),
    container("no_reads", "small.cram", 3, F::RECORDS, 0, Expect::REFUSED,
              "Failed to read from <in>: corrupted or truncated"),

    // .crai files that do not index their file.
    lines("five_columns", "small.cram", cut_to_five_columns,
          "failed to load index file <in>.crai, line 1 is not six numbers"),
    lines("gzip_of_garbage", "small.cram", garbage, "failed to load index file <in>.crai, line 1 is not six numbers"),
    lines("first_slice_missing", "small.cram", first_removed,
          "failed to load index file <in>.crai, it does not index <in>: no line names the slice at container "
          "offset 412, slice offset 231"),
    lines("unplaced_slice_missing", "small.cram", last_removed,
          "it does not index <in>: no line names the slice at container offset 12556, slice offset 217"),
    lines("second_slice_of_a_container_missing", "cram30.cram", second_removed,
          "it does not index <in>: no line names the slice at container offset 409, slice offset 4623"),
    lines("reversed", "small.cram", reversed,
          "it does not index <in>: line 2 names a slice before that of the line above it"),
    lines("container_offset_moved", "small.cram", container_offset_moved,
          "it does not index <in>: line 2 names container offset 1946, where no container of reads starts"),
    lines("slice_offset_moved", "small.cram", slice_offset_moved,
          "it does not index <in>: line 2 names slice offset 227, where no slice of the container at 1945 starts"),
    lines("other_reference", "small.cram", other_reference,
          "it does not index <in>: line 2 names reference 1, its slice holds reference 0"),
    lines("reference_not_in_header", "small.cram", unplaced_on_unknown_contig,
          "it does not index <in>: line 9 names reference 2, which the header does not name"),
    lines("span_shortened", "small.cram", span_shortened,
          "it does not index <in>: line 2 covers 223 to 322, its slice 223 to 508"),
    // What still indexes the file.
    lines("span_widened", "small.cram", span_widened),
    lines("blank_lines", "small.cram", blank_lines),
    lines("repeated_line", "small.cram", repeated),

    // A CRAM 2.1 header without the @SQ line of chr20, whose reads its
    // slices hold: samtools fails; the run stops at its start.
    header_text("header_without_a_contig", "cram21.cram", "@SQ\tSN:chr20", "@CO",
                "<in>: the container at offset "),
};

INSTANTIATE_TEST_SUITE_P(Edits, DamagedCramRunPeer, testing::ValuesIn(cram_edits),
                         [](const testing::TestParamInfo<CramEdit>& info) { return std::string(info.param.name); });

// Another file's .crai names containers that the file does not have.
TEST(DamagedCramRunPeer, IndexOfAnotherFileStopsTheRun) {
    TempDir dir;
    const std::string input = dir.file("small.cram"), out = dir.file("out.bam");
    std::filesystem::copy_file(test_data("small.cram"), input);
    std::filesystem::copy_file(test_data("cram30.cram.crai"), input + ".crai");
    const ProcessResult run =
        run_process(KORVINTA_BINARY, {"-r", cram_reference, "-i", input, "--algo", "ReadWriter", out});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("failed to load index file " + input + ".crai, it does not index " + input + ": line 1 "),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// What the table's refusals stand on: samtools refuses them too.
TEST(DamagedCramRunPeer, SamtoolsRefusesWhatTheRunRefuses) {
    for (const char* name : {"five_columns", "gzip_of_garbage", "no_slices", "header_without_a_contig"}) {
        const CramEdit* edit = nullptr;
        for (const CramEdit& e : cram_edits)
            if (std::string(e.name) == name) edit = &e;
        ASSERT_NE(edit, nullptr) << name;
        const auto [cram, crai] = apply(*edit);
        TempDir dir;
        const std::string input = dir.file("damaged.cram");
        write_file(input, cram);
        write_file(input + ".crai", crai);
        // A .crai serves region queries; a damaged file fails to decode.
        std::vector<std::string> args = {"view", "-c", "-T", cram_reference, input};
        if (edit->kind == Kind::CRAI_LINES) args.insert(args.end(), {"chr17", "chr20", "*"});
        const ProcessResult view = run_process(find_program("samtools"), args);
        EXPECT_NE(view.status, 0) << name << ": " << view.out;
    }
}
}  // namespace
