// Header merge of several inputs: the consistency checks and their messages,
// the merge of the real headers of the shared test BAMs, the contig check
// against a reference, the header text written back, and the per-read
// read-group and contig lookups.
#include "readdata/bam/MergedBamHeader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "readdata/RecordBuilder.h"
#include "readdata/genome/FastaReference.h"
#include "support/TestSupport.h"

namespace {

// A header from SAM header text, as a BAM file would carry it: its targets
// are the "SQ" lines that have both SN and LN.
BamHeaderPtr header_from_sam(const std::string& text) {
    // Collected first because make_bam_header wants the number of targets up front. Their order
    // here becomes the target numbering of the input.
    std::vector<std::pair<std::string, uint32_t>> targets;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (line.rfind("@SQ\t", 0) != 0) continue;
        std::string name;
        // -1 marks a missing LN, which keeps it apart from a length of 0.
        long length = -1;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) {
            if (field.rfind("SN:", 0) == 0) name = field.substr(3);
            if (field.rfind("LN:", 0) == 0) length = std::stol(field.substr(3));
        }
        // A line lacking either field gives no target but stays in the header text, so the merge
        // can still complain about it.
        if (!name.empty() && length >= 0) targets.emplace_back(name, uint32_t(length));
    }
    BamHeaderPtr h = make_bam_header(targets.size(), text.data(), text.size());
    for (size_t i = 0; i < targets.size(); ++i)
        bam_header_set_target(h.get(), i, targets[i].first.c_str(), targets[i].second);
    return h;
}

// Owns the parsed headers in headers and lists plain pointers to them in list. Growing the vector
// moves the smart pointers but not the headers they own, so the pointers already listed remain
// valid; they last as long as this object.
struct Inputs {
    std::vector<BamHeaderPtr> headers;
    std::vector<BamHeaderInput> list;

    // Texts named a.bam, b.bam, ...; a null text stands for an unreadable header.
    explicit Inputs(const std::vector<const char*>& texts) {
        for (size_t i = 0; i < texts.size(); ++i) {
            headers.push_back(texts[i] ? header_from_sam(texts[i]) : nullptr);
            list.push_back({std::string(1, char('a' + i)) + ".bam", headers.back().get()});
        }
    }
    // paths and texts run in parallel. The loop follows texts, so there must be at least as many
    // paths.
    Inputs(const std::vector<std::string>& paths, const std::vector<std::string>& texts) {
        for (size_t i = 0; i < texts.size(); ++i) {
            headers.push_back(header_from_sam(texts[i]));
            list.push_back({paths[i], headers.back().get()});
        }
    }
};

// The merge's messages on standard error and whether it refused the inputs.
struct MergeOutcome {
    std::string err;
    bool threw = false;
    std::string what;
};

// Capturing starts before the try and is read after the catch, so messages printed ahead of a
// refusal are kept. Only std::runtime_error counts as a refusal; another exception type would
// leave this function and fail the test.
MergeOutcome merge(MergedBamHeader& out, const Inputs& inputs, bool strict) {
    MergeOutcome outcome;
    testing::internal::CaptureStderr();
    try {
        merge_bam_headers(&out, inputs.list, strict);
    } catch (const std::runtime_error& e) {
        outcome.threw = true;
        outcome.what = e.what();
    }
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

// Copies the names into strings, so that expectations compare text and not the addresses held by
// the contigs.
std::vector<std::string> contig_names(const std::vector<Contig>& contigs) {
    std::vector<std::string> names;
    for (const Contig& c : contigs) names.push_back(c.name);
    return names;
}

// Macros rather than constants, so that the compiler joins them with neighbouring literals into
// one header text. Each ends its own line.
#define SQ1 "@SQ\tSN:chr1\tLN:1000\n"
#define SQ2 "@SQ\tSN:chr2\tLN:500\n"
#define RG_A_X "@RG\tID:A\tSM:x\n"

}  // namespace

// Runs a table of header texts through the merge and compares the complete error output. An empty
// expected text also means that the merge must accept the inputs, so no separate flag is needed.
TEST(MergedBamHeader, ConflictCases) {
    struct Case {
        const char* name;
        std::vector<const char*> texts;
        bool strict;
        std::string err;  // everything printed, in order
    };
    // The rows fix the order of messages too. An unreadable header is reported first even when it
    // is the second input. In the last row the contig length conflict comes before the per-file
    // problems, which follow input order, and the read group conflict between files comes last. An
    // SQ line without SN is reported only when it carries an M5.
    const std::vector<Case> cases = {
        {"same read group in two inputs", {"@HD\tSO:coordinate\n" SQ1 RG_A_X, "@HD\tSO:coordinate\n" SQ1 RG_A_X}, true, ""},
        {"same ID, different samples",
         {"@HD\tSO:coordinate\n" SQ1 RG_A_X, "@HD\tSO:coordinate\n" SQ1 "@RG\tID:A\tSM:y\n",
          "@HD\tSO:coordinate\n" SQ1 "@RG\tID:A\tSM:z\n"},
         true,
         "Readgroup A is present in multiple bam files with different attributes; it is present in a.bam, b.bam, "
         "c.bam. You can use Korvinta util merge to make the readgroups unique.\n"},
        {"same ID with an extra field", {"@HD\tSO:coordinate\n" RG_A_X, "@HD\tSO:coordinate\n@RG\tID:A\tSM:x\tPL:X\n"},
         true,
         "Readgroup A is present in multiple bam files with different attributes; it is present in a.bam, b.bam. "
         "You can use Korvinta util merge to make the readgroups unique.\n"},
        {"same ID, different samples, lenient",
         {"@HD\tSO:coordinate\n" RG_A_X, "@HD\tSO:coordinate\n@RG\tID:A\tSM:y\n"}, false, ""},
        {"no read group, strict", {"@HD\tSO:coordinate\n" SQ1 RG_A_X, "@HD\tSO:coordinate\n" SQ1}, true,
         "There is no readgroup (@RG) in BAM file b.bam\n"},
        {"no read group, lenient", {"@HD\tSO:coordinate\n" SQ1}, false, ""},
        {"HD without SO", {"@HD\tVN:1.6\n" RG_A_X}, true, "BAM file a.bam is not sorted by coordinate\n"},
        {"sorted by name", {"@HD\tVN:1.6\tSO:queryname\n" RG_A_X}, true, "BAM file a.bam is not sorted by coordinate\n"},
        {"no HD line", {"@SQ\tSN:chr1\tLN:1000\n" RG_A_X}, true, "The header line (@HD) is missing in BAM file a.bam\n"},
        {"SQ without SN but with M5", {"@HD\tSO:coordinate\n" SQ1 "@SQ\tLN:5\tM5:abc\n" RG_A_X}, true,
         "BAM file a.bam does not have SN at one @SQ line\n"},
        {"SQ without SN and without M5", {"@HD\tSO:coordinate\n" SQ1 "@SQ\tLN:5\n" RG_A_X}, true, ""},
        {"M5 differs between inputs",
         {"@HD\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\tM5:aaa\n" RG_A_X,
          "@HD\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\tM5:bbb\n" RG_A_X},
         true, "BAM file b.bam @SQ SN:chr1 M5:bbb does not match M5:aaa from previous input files\n"},
        {"same M5 in both inputs",
         {"@HD\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\tM5:aaa\n" RG_A_X,
          "@HD\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\tM5:aaa\n" RG_A_X},
         true, ""},
        {"contig length differs", {"@HD\tSO:coordinate\n" SQ1 RG_A_X, "@HD\tSO:coordinate\n@SQ\tSN:chr1\tLN:999\n" RG_A_X},
         true, "Incompatible contig length (chr1) among input BAM files\n"},
        {"read group without ID", {"@HD\tSO:coordinate\n@RG\tSM:x\n"}, true, "Readgroup from a.bam does not have ID"},
        {"read group twice in one input", {"@HD\tSO:coordinate\n" RG_A_X RG_A_X}, true,
         "Readgroup A occurred more than once in BAM file a.bam\n"},
        {"read group without SM", {"@HD\tSO:coordinate\n@RG\tID:A\tLB:l\n"}, true,
         "Readgroup A from BAM file a.bam has no SM tag\n"},
        {"unreadable header", {RG_A_X, nullptr}, true,
         "Cannot read header from BAM file b.bam\nThe header line (@HD) is missing in BAM file a.bam\n"},
        {"every problem reported before the refusal",
         {"@HD\tVN:1.6\n" SQ1 RG_A_X "@RG\tID:B\n", "@SQ\tSN:chr1\tLN:7\n@RG\tID:A\tSM:q\n", "@HD\tSO:coordinate\n"},
         true,
         "Incompatible contig length (chr1) among input BAM files\n"
         "BAM file a.bam is not sorted by coordinate\n"
         "Readgroup B from BAM file a.bam has no SM tag\n"
         "The header line (@HD) is missing in BAM file b.bam\n"
         "There is no readgroup (@RG) in BAM file c.bam\n"
         "Readgroup A is present in multiple bam files with different attributes; it is present in a.bam, b.bam. "
         "You can use Korvinta util merge to make the readgroups unique.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs inputs(c.texts);
        MergedBamHeader merged;
        const MergeOutcome outcome = merge(merged, inputs, c.strict);
        EXPECT_EQ(outcome.err, c.err);
        // Ties the two outcomes together: a printed message without an exception fails here, and
        // so does an exception without a message.
        EXPECT_EQ(outcome.threw, !c.err.empty());
        if (outcome.threw) {
            // The exception text is the same for each refused row; the details go to standard
            // error alone.
            EXPECT_EQ(outcome.what, "Invalid input BAM files");
        }
    }
}

TEST(MergedBamHeader, SharedReadGroupHasOneLineAndTwoRecords) {
    Inputs inputs({"@HD\tSO:coordinate\n" SQ1 RG_A_X "@PG\tID:p1\n@CO\tfirst\n",
                   "@HD\tSO:coordinate\n" SQ1 SQ2 RG_A_X "@PG\tID:p1\n@CO\tsecond\n"});
    MergedBamHeader merged;
    ASSERT_FALSE(merge(merged, inputs, true).threw);
    // Both inputs define the group identically, so the output header needs one line for it.
    EXPECT_EQ(merged.rg_lines, std::vector<std::string>{"@RG\tID:A\tSM:x"});
    // Records are kept per input, unlike the lines: group A of the second input gets record 1 of
    // its own, with the same sample number 0.
    ASSERT_EQ(merged.read_groups.size(), 2u);
    EXPECT_STREQ(merged.read_groups[1].id, "A");
    EXPECT_EQ(merged.read_groups[1].index, 1);
    EXPECT_EQ(merged.read_groups[0].sample_no, 0);
    EXPECT_EQ(merged.read_groups[1].sample_no, 0);
    EXPECT_EQ(merged.samples.size(), 1u);
    // One map per input leads from a group ID to its position in read_groups, so the same ID finds
    // record 0 for the first input and 1 for the second.
    EXPECT_EQ(merged.rg_index[0].at("A"), 0);
    EXPECT_EQ(merged.rg_index[1].at("A"), 1);
    EXPECT_EQ(contig_names(merged.contigs), (std::vector<std::string>{"chr1", "chr2"}));
    // tid_map[input][merged contig] holds the contig number in that input, or -1 if it has none.
    // The first input lacks chr2, hence 0 and -1.
    EXPECT_EQ(merged.tid_map[0], (std::vector<int>{0, -1}));
    EXPECT_EQ(merged.tid_map[1], (std::vector<int>{0, 1}));
    // Program and comment lines are strung together in input order without removing duplicates, so
    // p1 appears twice.
    EXPECT_EQ(merged.pg_lines, (std::vector<std::string>{"@PG\tID:p1", "@PG\tID:p1"}));
    EXPECT_EQ(merged.co_lines, (std::vector<std::string>{"@CO\tfirst", "@CO\tsecond"}));
}

TEST(MergedBamHeader, LenientMergeRenamesConflictingGroups) {
    Inputs inputs({"@HD\tSO:coordinate\n" RG_A_X, "@HD\tSO:coordinate\n@RG\tID:A\tSM:y\tPL:P\n",
                   "@HD\tSO:coordinate\n@RG\tID:A\tSM:y\tPL:P\n", "@HD\tSO:coordinate\n@RG\tID:A\tSM:z\n"});
    MergedBamHeader merged;
    // Strict mode refuses such inputs. Here the first group keeps its ID, and each new definition
    // gets the next -dup- number. A renamed line is rebuilt with ID first and the other fields in
    // key order, which is why PL precedes SM although the input has them the other way round.
    ASSERT_FALSE(merge(merged, inputs, false).threw);
    // An input repeating an already renamed group shares its name and line.
    EXPECT_EQ(merged.rg_lines, (std::vector<std::string>{"@RG\tID:A\tSM:x", "@RG\tID:A-dup-1\tPL:P\tSM:y",
                                                         "@RG\tID:A-dup-2\tSM:z"}));
    // No entry means that the ID is unchanged, which holds for the input that used it first.
    EXPECT_TRUE(merged.rg_rename[0].empty());
    // Inputs 1 and 2 define the group alike and share one new name; input 3 differs from both and
    // takes the next number.
    EXPECT_EQ(merged.rg_rename[1].at("A"), "A-dup-1");
    EXPECT_EQ(merged.rg_rename[2].at("A"), "A-dup-1");
    EXPECT_EQ(merged.rg_rename[3].at("A"), "A-dup-2");
    // Four records against three lines, because sharing a name does not merge the records of
    // different inputs.
    ASSERT_EQ(merged.read_groups.size(), 4u);
    // Reads keep the ID of their own input's header.
    EXPECT_STREQ(merged.read_groups[3].id, "A");
    EXPECT_STREQ(merged.read_groups[3].sample, "z");
}

// The real headers of the shared test data: three inputs, five read groups,
// three samples, the same two contigs with the same checksums.
TEST(MergedBamHeader, MergesRealHeaders) {
    const std::vector<std::string> paths = {"sample.bam", "normal.bam", "tumor.bam"};
    std::vector<std::string> texts;
    for (const char* f : {"sample_header.sam", "normal_header.sam", "tumor_header.sam"})
        texts.push_back(read_file(test_data(f)));
    Inputs inputs(paths, texts);
    MergedBamHeader merged;
    const MergeOutcome outcome = merge(merged, inputs, true);
    ASSERT_FALSE(outcome.threw) << outcome.err;
    EXPECT_EQ(outcome.err, "");

    EXPECT_EQ(contig_names(merged.contigs), (std::vector<std::string>{"chr17", "chr20"}));
    // Lengths come from the LN fields of the inputs; no reference is involved at this stage.
    EXPECT_EQ(merged.contigs[0].length, 81188u);
    EXPECT_EQ(merged.contigs[1].length, 700000u);
    // Each input lists both contigs in the merged order, so the three maps are the identity.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(merged.tid_map[i], (std::vector<int>{0, 1}));
    EXPECT_EQ(merged.m5.at("chr17"), "90977a37195d3fd247e4916b5b4cbae8");
    EXPECT_EQ(merged.m5.at("chr20"), "e8fe43f28c8bca4a9597476c12928e47");

    std::vector<std::string> ids, samples, libraries;
    for (const ReadGroup& g : merged.read_groups) {
        ids.push_back(g.id);
        samples.push_back(g.sample);
        libraries.push_back(g.library);
        EXPECT_STREQ(g.platform, "ILLUMINA");
        // A field absent from the RG line leaves a null pointer, not an empty string.
        EXPECT_EQ(g.center, nullptr);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"sample1.L1", "sample1.L2", "normal1.L1", "tumor1.L1", "tumor1.L2"}));
    EXPECT_EQ(libraries, (std::vector<std::string>{"sample1-lib1", "sample1-lib1", "normal1-lib1", "tumor1-libA",
                                                   "tumor1-libB"}));
    // Samples are numbered by first appearance, so two groups of one sample share a number: the
    // fifth group, tumor1.L2, has sample number 2 like tumor1.L1.
    ASSERT_EQ(merged.samples.size(), 3u);
    EXPECT_STREQ(merged.samples[0], "sample1");
    EXPECT_STREQ(merged.samples[1], "normal1");
    EXPECT_STREQ(merged.samples[2], "tumor1");
    EXPECT_EQ(merged.read_groups[4].sample_no, 2);
    EXPECT_EQ(merged.rg_lines.size(), 5u);
    // A group that is not renamed keeps its line as written, here with SM before LB.
    EXPECT_EQ(merged.rg_lines[2], "@RG\tID:normal1.L1\tSM:normal1\tLB:normal1-lib1\tPL:ILLUMINA\tPU:HSIMFC2XX.1");
    // The counts are simply added up over the three inputs, giving 14, as equal program lines are
    // not folded.
    EXPECT_EQ(merged.pg_lines.size(), 6u + 2u + 6u);
    EXPECT_TRUE(merged.co_lines.empty());

    // The same input twice shares every group.
    Inputs twice({"sample.bam", "again.bam"}, {texts[0], texts[0]});
    MergedBamHeader again;
    ASSERT_FALSE(merge(again, twice, true).threw);
    // The file has two groups. Their lines are shared, but each of the two inputs still brings two
    // records.
    EXPECT_EQ(again.rg_lines.size(), 2u);
    EXPECT_EQ(again.read_groups.size(), 4u);
}

// The merged header written back as a header and read by samtools: the same
// lines come out, so the text is a valid SAM header.
TEST(MergedBamHeaderPeer, BuiltHeaderReadsBackThroughSamtools) {
    Inputs inputs({"sample.bam", "tumor.bam"},
                  {read_file(test_data("sample_header.sam")), read_file(test_data("tumor_header.sam"))});
    MergedBamHeader merged;
    ASSERT_FALSE(merge(merged, inputs, true).threw);
    // BamHeaderPtr takes ownership of the header that build_bam_header returns.
    BamHeaderPtr header(build_bam_header(nullptr, merged.contigs, merged.m5, merged.rg_lines, merged.pg_lines,
                                      merged.co_lines));
    const std::string text(header->text, header->l_text);
    // The stored length must agree with the terminator: no NUL inside the text and none counted in
    // l_text.
    ASSERT_EQ(strlen(header->text), size_t(header->l_text));
    // With a null first argument the builder supplies its own HD line, and each checksum is
    // attached to the SQ line of its contig.
    const std::string start =
        "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chr17\tLN:81188\tM5:90977a37195d3fd247e4916b5b4cbae8\n"
        "@SQ\tSN:chr20\tLN:700000\tM5:e8fe43f28c8bca4a9597476c12928e47\n@RG\tID:sample1.L1\t";
    EXPECT_EQ(text.substr(0, start.size()), start);
    ASSERT_EQ(header->n_targets, 2);
    EXPECT_STREQ(header->target_name[1], "chr20");
    EXPECT_EQ(header->target_len[1], 700000u);
    // Compares addresses, not text: the built header must hold its own copy of the name instead of
    // pointing at that of the merged contig.
    EXPECT_NE(header->target_name[0], merged.contigs[0].name);

    TempDir dir;
    write_file(dir.file("h.sam"), text);
    // Without --no-PG samtools would add a program line for itself, and the text could not come
    // back unchanged.
    const ProcessResult view = run_process(find_program("samtools"), {"view", "-H", "--no-PG", dir.file("h.sam")});
    ASSERT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.out, text);
    EXPECT_EQ(view.err, "");
}

TEST(MergedBamHeader, BuildHeaderLines) {
    // The contigs store plain pointers to their names, so these strings have to outlive them.
    const std::string a = "chr1", b = "chr2";
    // 4294967295 is the largest 32-bit unsigned value; printed through a signed type of that width
    // it would come out as -1.
    const std::vector<Contig> contigs = {{a.c_str(), 0, 1000}, {b.c_str(), 0, 4294967295u}};
    BamHeaderPtr bare(build_bam_header(nullptr, contigs, {}, {}, {}, {}));
    // The text is taken by its stored length, so a wrong l_text fails here as well.
    EXPECT_EQ(std::string(bare->text, bare->l_text),
              "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:4294967295\n");

    // A given HD line replaces the default one and gets its line end from the builder. Only chr2
    // has a checksum, so the chr1 line goes without M5. The groups follow in the order SQ, RG, PG,
    // CO.
    BamHeaderPtr full(build_bam_header("@HD\tVN:1.6\tSO:coordinate", contigs, {{"chr2", "abc"}}, {"@RG\tID:A"},
                                    {"@PG\tID:p"}, {"@CO\tc"}));
    EXPECT_EQ(std::string(full->text, full->l_text),
              "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:4294967295\tM5:abc\n"
              "@RG\tID:A\n@PG\tID:p\n@CO\tc\n");

    BamHeaderPtr none(build_bam_header(nullptr, {}, {}, {}, {}, {}));
    // Without contigs the HD line is still written.
    EXPECT_EQ(none->n_targets, 0);
    EXPECT_STREQ(none->text, "@HD\tVN:1.5\tSO:coordinate\n");

    // Fields keep the order in which they are passed, and a value may contain spaces.
    EXPECT_EQ(make_header_line("PG", {{"ID", "korvinta"}, {"VN", "1"}, {"CL", "a b"}}),
              "@PG\tID:korvinta\tVN:1\tCL:a b");
    // With no fields there is no trailing tab either.
    EXPECT_EQ(make_header_line("CO", {}), "@CO");
    // The ID is moved to the front and the rest follow in key order, so SM, ID, AB comes out as
    // ID, AB, SM. An empty value still prints its key and colon.
    EXPECT_EQ(make_read_group_line("RG", {{"SM", "s"}, {"ID", "z"}, {"AB", ""}}), "@RG\tID:z\tAB:\tSM:s");
    // A missing ID is left out instead of being written empty.
    EXPECT_EQ(make_read_group_line("RG", {{"SM", "s"}}), "@RG\tSM:s");
}

// The header line model: fields split at their first colon, a later key
// replacing an earlier one, a field without colon a key with empty value,
// lines without "@" or tab skipped.
TEST(MergedBamHeader, HeaderLineModel) {
    Inputs inputs({"@HD\tSO:queryname\tSO:coordinate\n"
                   "@RG\tID:A\tSM:x\tDS:a:b:c\tFLAG\n"
                   "@RG\n"
                   "RG\tID:B\n"
                   "@CO\tfree text\twith tabs\n"});
    MergedBamHeader merged;
    const MergeOutcome outcome = merge(merged, inputs, true);
    // Strict mode turns acceptance into evidence: the second SO must have won, or the file would
    // count as unsorted, and the bare RG line must have been skipped, or it would be refused for
    // lacking an ID.
    ASSERT_FALSE(outcome.threw) << outcome.err;
    ASSERT_EQ(merged.read_groups.size(), 1u);
    // DS keeps its later colons because only the first one separates key from value.
    const std::map<std::string, std::string> expected = {{"ID", "A"}, {"SM", "x"}, {"DS", "a:b:c"}, {"FLAG", ""}};
    EXPECT_EQ(merged.read_groups[0].attributes, expected);
    // Comment lines are kept whole, tabs included, and are not split into fields.
    EXPECT_EQ(merged.co_lines, std::vector<std::string>{"@CO\tfree text\twith tabs"});
}

// Reference ordering: inputs listing chr2 before chr1 against a reference
// ordered chr1, chr2.
TEST(MergedBamHeader, CheckBamContigsPutsReferenceOrder) {
    // These strings hold the names that the reference contigs point to.
    const std::string r1 = "chr1", r2 = "chr2", r3 = "chr3";
    const std::vector<Contig> reference = {{r1.c_str(), 0, 1000}, {r2.c_str(), 0, 500}, {r3.c_str(), 0, 70}};
    Inputs inputs({"@HD\tSO:coordinate\n" SQ2 SQ1 RG_A_X, "@HD\tSO:coordinate\n" SQ1 RG_A_X,
                   "@HD\tSO:coordinate\n" SQ2 "@SQ\tSN:chr3\tLN:70\n" SQ1 RG_A_X});
    MergedBamHeader merged;
    ASSERT_FALSE(merge(merged, inputs, true).threw);
    // Contigs are merged in order of first appearance: chr2 and chr1 from the first input, nothing
    // new from the second, chr3 from the third.
    EXPECT_EQ(contig_names(merged.contigs), (std::vector<std::string>{"chr2", "chr1", "chr3"}));

    testing::internal::CaptureStderr();
    const int result = check_bam_contigs(merged, reference, false);
    const std::string err = testing::internal::GetCapturedStderr();
    // The result reports the wrong order, yet the contigs and maps have been rearranged all the
    // same, as the checks below show.
    EXPECT_EQ(result, -1);
    const std::string tail =
        " are not in the same order as the reference contigs. You can use Korvinta \"util merge -r REFERENCE\" to "
        "reorder bam in the reference order.\n";
    // The second input has a single contig, which cannot be out of order, so it is not named.
    EXPECT_EQ(err, "Contigs in bam file a.bam" + tail + "Contigs in bam file c.bam" + tail);
    EXPECT_EQ(contig_names(merged.contigs), (std::vector<std::string>{"chr1", "chr2", "chr3"}));
    EXPECT_EQ(merged.contig_index.at("chr1"), 0);
    EXPECT_EQ(merged.contig_index.at("chr3"), 2);
    // The maps are now indexed in reference order. The first input lists chr2 as 0 and chr1 as 1,
    // so chr1, chr2, chr3 read 1, 0 and -1.
    EXPECT_EQ(merged.tid_map[0], (std::vector<int>{1, 0, -1}));
    EXPECT_EQ(merged.tid_map[1], (std::vector<int>{0, -1, -1}));
    EXPECT_EQ(merged.tid_map[2], (std::vector<int>{2, 0, 1}));
    // The opposite direction to tid_map: contig 0 of the third input is chr2, now at merged
    // position 1, and its contig 2 is chr1, at position 0.
    EXPECT_EQ(merged.mergedTid(2, 0), 1);
    EXPECT_EQ(merged.mergedTid(2, 2), 0);
    // From merged to input numbering: merged contig 1 is chr2, which the first input lists as 0.
    EXPECT_EQ(merged.inputTid(0, 1), 0);
    // The names handed out before the reordering are still the map's keys.
    EXPECT_STREQ(merged.target_names[2][1], "chr3");
    // An address comparison: contig 1 of the third input and merged contig 2 share one string, so
    // name pointers stay usable after the reordering.
    EXPECT_EQ(merged.target_names[2][1], merged.contigs[2].name);

    // Allowed out of order: the same reordering, no message.
    MergedBamHeader lenient;
    ASSERT_FALSE(merge(lenient, inputs, true).threw);
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_bam_contigs(lenient, reference, true), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lenient.tid_map[2], (std::vector<int>{2, 0, 1}));
}

// Contigs of each input in reference order, merged out of order: reordering
// alone, no message.
TEST(MergedBamHeader, CheckBamContigsAgainstReferenceFile) {
    // The reference contigs come from the FASTA file. Those lengths must equal the 15000 bases
    // given in the SQ lines below for the first check to pass.
    FastaReference fasta(test_data("ref_slice.fa").c_str());
    std::vector<Contig> reference;
    std::map<std::string, int> numbers;
    fasta.getContigs(reference, numbers);

    // The first input brings chr20 before the second adds chr17, so the merged order is the
    // reverse of the reference order although neither input is out of order by itself.
    Inputs inputs({"@HD\tSO:coordinate\n@SQ\tSN:chr20\tLN:15000\n" RG_A_X,
                   "@HD\tSO:coordinate\n@SQ\tSN:chr17\tLN:15000\n@SQ\tSN:chr20\tLN:15000\n" RG_A_X});
    MergedBamHeader merged;
    ASSERT_FALSE(merge(merged, inputs, true).threw);
    testing::internal::CaptureStderr();
    // 0 even though out-of-order contigs are not allowed: the order is judged within each input,
    // not in the merged list.
    EXPECT_EQ(check_bam_contigs(merged, reference, false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(contig_names(merged.contigs), (std::vector<std::string>{"chr17", "chr20"}));
    // After reordering chr17 is merged contig 0, which the first input lacks, and its only contig,
    // chr20, is found at position 1.
    EXPECT_EQ(merged.tid_map[0], (std::vector<int>{-1, 0}));
    EXPECT_EQ(merged.mergedTid(0, 0), 1);
    EXPECT_EQ(merged.mergedTid(1, 0), 0);

    // The real inputs are the whole contigs, longer than the slice.
    Inputs real({"sample.bam"}, {read_file(test_data("sample_header.sam"))});
    MergedBamHeader whole;
    ASSERT_FALSE(merge(whole, real, true).threw);
    testing::internal::CaptureStderr();
    // A length mismatch is refused. Both contigs are named, so the check does not stop at the
    // first one.
    EXPECT_EQ(check_bam_contigs(whole, reference, false), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Contig chr17 has different size in the bam files than in the reference\n"
              "Contig chr20 has different size in the bam files than in the reference\n");
    EXPECT_EQ(contig_names(whole.contigs), (std::vector<std::string>{"chr17", "chr20"}));
    // The length from the input files is kept and not replaced by that of the reference.
    EXPECT_EQ(whole.contigs[0].length, 81188u);
}

// Tests the list check on its own, without input files or contig maps. It edits the list it is
// given, so each row states the result, the list afterwards and the messages.
TEST(MergedBamHeader, CheckContigsTable) {
    const std::string names[] = {"chr1", "chr2", "chr3", "chrM"};
    const Contig c1{names[0].c_str(), 0, 100}, c2{names[1].c_str(), 0, 200}, c3{names[2].c_str(), 0, 300},
        m{names[3].c_str(), 0, 16}, c2_short{names[1].c_str(), 0, 199};
    const std::vector<Contig> reference = {c1, c2, c3};
    struct Case {
        const char* name;
        std::vector<Contig> contigs;
        // Tolerates contigs the reference lacks: they are dropped from the list but still
        // reported. It does not excuse a different length, as the row with chr2 at 199 instead of
        // 200 shows.
        bool allowMissing;
        int result;
        // On success the list is in reference order; when the check fails it must be left as it
        // was.
        std::vector<std::string> after;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"reordered", {c3, c1}, false, 0, {"chr1", "chr3"}, ""},
        {"missing contig", {c2, m, c1}, false, -1, {"chr2", "chrM", "chr1"},
         "Contig chrM from the bam files is not present in the reference\n"},
        {"missing contig allowed", {c2, m, c1}, true, 0, {"chr1", "chr2"},
         "Contig chrM from the bam files is not present in the reference\n"},
        {"different length", {c2_short, c1}, true, -1, {"chr2", "chr1"},
         "Contig chr2 has different size in the bam files than in the reference\n"},
        {"empty", {}, false, 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the check modifies the list and the table row is const.
        std::vector<Contig> contigs = c.contigs;
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_contigs(contigs, reference, c.allowMissing), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(contig_names(contigs), c.after);
    }
}

// The per-read lookups: read groups by the "RG" tag, with the last hit of
// each input cached, and contig translation.
TEST(MergedBamHeader, ReadGroupOfRead) {
    // Many groups in one input so that the hash table has collisions and the
    // IDs share prefixes.
    std::string many = "@HD\tSO:coordinate\n";
    for (int k = 0; k < 100; ++k) many += "@RG\tID:G" + std::to_string(k) + "\tSM:s\n";
    // The constructor parses each text into a header of its own before it returns, so passing
    // many.c_str() is enough.
    Inputs inputs({"@HD\tSO:coordinate\n" SQ1 RG_A_X "@RG\tID:AB\tSM:y\n", many.c_str()});
    MergedBamHeader merged;
    ASSERT_FALSE(merge(merged, inputs, true).threw);

    // A null group gives a record without an RG tag, needed both for the missing-group error and
    // for lookups by key alone.
    auto read = [](const char* name, const char* group) {
        RecordSpec spec;
        spec.name = name;
        BamRecord rec = make_record(spec);
        if (group) add_string_tag(rec, "RG", group);
        add_int_tag(rec, "NM", 'c', 1);
        return rec;
    };
    // Alternating groups miss the last-hit cache every time.
    for (int round = 0; round < 3; ++round) {
        // The sequence also asks for A twice in a row, so a repeated group is covered as well as a
        // changed one.
        for (const char* id : {"A", "AB", "A", "A", "AB"}) {
            BamRecord rec = read("r", id);
            ReadGroup* group = merged.getReadGroup(&rec, 0);
            ASSERT_NE(group, nullptr);
            EXPECT_STREQ(group->id, id);
            // The length of the ID serves as its position: A has one letter and is record 0, AB
            // has two and is record 1. Comparing addresses shows that the merged list's own record
            // is returned, not a copy.
            EXPECT_EQ(group, &merged.read_groups[strlen(id) - 1]);
        }
    }
    // Visits 99, 92 and so on down to 1, so the groups are not asked for in the order they were
    // added.
    for (int k = 99; k >= 0; k -= 7) {
        const std::string id = "G" + std::to_string(k);
        BamRecord rec = read("r", id.c_str());
        ReadGroup* group = merged.getReadGroup(&rec, 1);
        // The first input contributed two records, so group Gk of the second input is record 2 +
        // k; G99 is record 101.
        EXPECT_EQ(group, &merged.read_groups[size_t(2 + k)]);
    }

    struct Bad {
        int input;
        const char* group;
        std::string message;
    };
    // An empty tag is told apart from an absent one by its message. G1 and A exist, but only in
    // the other input, and G100 extends the existing ID G10, so a match by prefix would be caught.
    const std::vector<Bad> bad = {
        {0, nullptr, "Read (q1 from a.bam) has no readgroup"},
        {0, "B", "Read (q1 from a.bam) has a readgroup (B) not present in the BAM header"},
        {0, "", "Read (q1 from a.bam) has a readgroup () not present in the BAM header"},
        {0, "G1", "Read (q1 from a.bam) has a readgroup (G1) not present in the BAM header"},
        {1, "A", "Read (q1 from b.bam) has a readgroup (A) not present in the BAM header"},
        {1, "G100", "Read (q1 from b.bam) has a readgroup (G100) not present in the BAM header"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.message);
        BamRecord rec = read("q1", b.group);
        // EXPECT_THROW would not look at the message, so the exception is caught by hand, and
        // reaching the line after the call is itself a failure.
        try {
            merged.getReadGroup(&rec, b.input);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), b.message);
        }
    }
    // A failed lookup leaves the cached hit intact.
    BamRecord rec = read("r", "AB");
    // Record 1 is AB of the first input, the group last found there before the failed lookups.
    EXPECT_EQ(merged.getReadGroup(&rec, 0), &merged.read_groups[1]);

    // A reader's key stands for the group first found with it, in turn for
    // two groups; a key not seen yet is looked up by the tag, and a key of
    // one input says nothing for another.
    BamRecord a = read("r", "A"), untagged = read("r", nullptr);
    // The third argument is the key. These two calls carry tagged reads, so they teach the first
    // input that 17 stands for A and 18 for AB.
    EXPECT_EQ(merged.getReadGroup(&a, 0, 17), &merged.read_groups[0]);
    EXPECT_EQ(merged.getReadGroup(&rec, 0, 18), &merged.read_groups[1]);
    // The read has no RG tag, so only the key can lead to a group: 17 gives record 0 and 18 gives
    // record 1.
    for (uint64_t key : {17, 18, 17}) EXPECT_EQ(merged.getReadGroup(&untagged, 0, key), &merged.read_groups[key - 17]);
    // Key 19 is new, so the lookup falls back to the tag, which this read lacks.
    EXPECT_THROW(merged.getReadGroup(&untagged, 0, 19), std::runtime_error);
    // Key 17 was learned for the first input only; for the second it is as unknown as 19 was.
    EXPECT_THROW(merged.getReadGroup(&untagged, 1, 17), std::runtime_error);
    // Keys that share their low bits each keep their own group.
    EXPECT_EQ(merged.getReadGroup(&a, 0, 33), &merged.read_groups[0]);
    // 33 and 49 differ by 16 and so agree in their low four bits, as they do with 17. A table that
    // compared only those bits would return the wrong group when the two keys take turns.
    EXPECT_EQ(merged.getReadGroup(&rec, 0, 49), &merged.read_groups[1]);
    EXPECT_EQ(merged.getReadGroup(&a, 0, 33), &merged.read_groups[0]);
    EXPECT_EQ(merged.getReadGroup(&rec, 0, 49), &merged.read_groups[1]);

    // Moving the header keeps what it handed out.
    ReadGroup* before = merged.getReadGroup(&rec, 0);
    // The records must stay at their addresses, as callers hold pointers to them. Moving a vector
    // hands over its storage, so the earlier pointer can be compared with a fresh lookup in the
    // new object.
    MergedBamHeader moved = std::move(merged);
    EXPECT_EQ(moved.getReadGroup(&rec, 0), before);
    EXPECT_STREQ(before->id, "AB");

    // The contig maps have moved along. The first input has only chr1, so its contig 1 does not
    // exist, and the -1 of an unplaced read stays -1. The second input has no SQ lines, so both
    // directions give -1 for it.
    EXPECT_EQ(moved.mergedTid(0, 0), 0);
    EXPECT_EQ(moved.mergedTid(0, 1), -1);
    EXPECT_EQ(moved.mergedTid(0, -1), -1);
    EXPECT_EQ(moved.mergedTid(1, 0), -1);
    EXPECT_EQ(moved.inputTid(1, 0), -1);
    EXPECT_EQ(moved.inputTid(0, 0), 0);
}

// The read-group records stay valid when the list grows and is copied: the
// pointers follow their own attributes.
TEST(MergedBamHeader, ReadGroupCopiesOwnTheirStrings) {
    ReadGroup group;
    group.attributes = {{"ID", "A"}, {"SM", "s"}, {"PL", "ILLUMINA"}, {"CN", "c"}, {"LB", "l"}};
    // Points id, sample and the other fields at the strings in attributes. It has to run again
    // whenever the attributes are changed.
    group.bindAttributes();
    // Copied before the original is emptied, so a copy that still pointed into the original's
    // strings would fail the checks below.
    ReadGroup copy = group;
    group.attributes.clear();
    group.bindAttributes();
    // Binding again after the clear resets the pointer to null instead of leaving it on a
    // destroyed string.
    EXPECT_EQ(group.id, nullptr);
    EXPECT_STREQ(copy.id, "A");
    EXPECT_STREQ(copy.sample, "s");
    EXPECT_STREQ(copy.platform, "ILLUMINA");
    EXPECT_STREQ(copy.center, "c");
    EXPECT_STREQ(copy.library, "l");
    std::vector<ReadGroup> list(1, copy);
    // Growing from 1 to 51 entries forces the vector to reallocate, which relocates the first
    // record and its attributes.
    for (int k = 0; k < 50; ++k) list.push_back(copy);
    EXPECT_STREQ(list[0].library, "l");
    // Equal addresses prove more than equal text: the pointer leads into this record's own map,
    // not into the one it was copied from.
    EXPECT_EQ(list[0].library, list[0].attributes.at("LB").c_str());
}
