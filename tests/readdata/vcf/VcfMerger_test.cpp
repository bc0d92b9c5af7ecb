/*
 * Runs VcfMerger and mergeSortedVcfFiles on real files in temporary folders and compares what they
 * write with an order worked out independently. Generated score lines are shuffled, spread over
 * input files and handed to add; merge then writes the output, whose data lines are read back and
 * compared with a std::sort of the same lines or with the system's sort program. Inputs have to be
 * added before run_merge, which lends the merger a thread pool for the length of the call. The
 * failure tests compare whole exception messages, and the checks for leftovers look for file names
 * containing "_tmp_".
 */
#include "readdata/vcf/VcfMerger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ProfileStat.h"
#include "base/thread_coop.h"
#include "readdata/io/GzipFile.h"
#include "readdata/vcf/VcfHandle.h"
#include "support/TestSupport.h"

namespace {
// Contig names that sort in list order as bytes, so that `sort` can check us.
struct ContigList {
    // The three padded digits keep byte order equal to list order for up to 1000 contigs; with one
    // more, "c1000" would sort before "c101" and the comparison with sort would no longer hold.
    explicit ContigList(int count) {
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "c%03d", i);
            names.push_back(name);
        }
        // A second loop, because the pointers from c_str() are only good once names has stopped
        // growing: a push_back that reallocates moves the strings.
        for (const std::string& name : names) contigs.push_back({name.c_str(), 0, 100000});
    }
    std::vector<std::string> names;
    std::vector<Contig> contigs;
};

// Gives eight tab-separated columns with info as the last. The closing newline is part of the
// line, so lines can be joined into a file text by plain concatenation.
std::string score_line(const std::string& contig, int pos, const std::string& info) {
    return contig + "\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\t" + info + "\n";
}

// Lines in no order over every contig: few positions, so that equal
// positions with different texts (and identical lines) are common; 9 and 10
// on every contig to show that positions compare as numbers.
std::vector<std::string> random_lines(const ContigList& list, int count, unsigned seed) {
    // The fixed seed makes a run repeatable, but std::shuffle may order differently in another
    // standard library, so tests compare against an order computed from the lines and not against
    // a stored one.
    std::mt19937 random(seed);
    std::vector<std::string> lines;
    for (const std::string& name : list.names) {
        // These two lines also guarantee that no contig is empty, which the listing of contigs by
        // tabix depends on. The result holds 2 * contigs + count lines, e.g. 410 for 5 contigs and
        // a count of 400.
        lines.push_back(score_line(name, 10, "SC=1"));
        lines.push_back(score_line(name, 9, "SC=2"));
    }
    for (int i = 0; i < count; ++i) {
        const std::string& name = list.names[random() % list.names.size()];
        // 40 positions times 5 texts leave 200 different lines per contig, so 400 draws over 5
        // contigs repeat some.
        lines.push_back(score_line(name, int(random() % 40) + 1, "SC=" + std::to_string(random() % 5)));
    }
    std::shuffle(lines.begin(), lines.end(), random);
    return lines;
}

// Splits the lines over input files, with header and foreign lines that the
// merge must drop.
std::vector<std::string> write_inputs(const TempDir& dir, const std::vector<std::string>& lines, int files) {
    std::vector<std::string> paths;
    // Every input starts with a comment, a line of a contig that is not in the list and a line
    // without a tab. files must be at least 1, as it is the divisor below.
    std::vector<std::string> texts(size_t(files), "#comment\tline\nunknown\t5\t*\t*\nnotab\n");
    for (size_t i = 0; i < lines.size(); ++i) texts[i % size_t(files)] += lines[i];
    for (int f = 0; f < files; ++f) {
        paths.push_back(dir.file("in" + std::to_string(f) + ".txt"));
        write_file(paths.back(), texts[size_t(f)]);
    }
    return paths;
}

// Keeps the order of the text and drops header and empty lines. getline removes the newline, so it
// is put back to make the elements equal to those of score_line.
std::vector<std::string> data_line_list(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line + "\n");
    return lines;
}

bool has_temp_files(const TempDir& dir) {
    for (const std::string& name : folder_entries(dir.path()))
        if (name.find("_tmp_") != std::string::npos) return true;
    return false;
}

// Runs merge with the given number of threads in all: with more than one,
// the merge runs on a started thread while the others run pool tasks.
void run_merge(VcfMerger& merger, int threads) {
    thread_coop pool;
    merger.pool = &pool;
    // A single thread means that merge runs right here on the caller's thread and nothing is
    // spawned.
    if (threads <= 1) {
        merger.merge();
        return;
    }
    // Carries a failure of merge from the started thread to the caller, so that a test catches the
    // same exception whatever the thread count. It is read only after join_all, when no thread can
    // still be writing it.
    std::exception_ptr error;
    std::vector<std::function<void()>> mains{[&] {
        try {
            merger.merge();
        } catch (...) {
            error = std::current_exception();
        }
    }};
    // With threads at 8 this adds seven empty mains beside the one that merges.
    for (int t = 1; t < threads; ++t) mains.push_back([] {});
    pool.spawn_all(mains);
    pool.join_all();
    if (error) std::rethrow_exception(error);
}

// threads counts the merging thread too, and lines comes on top of the two fixed lines per contig.
// name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct MergeCase {
    std::string name;
    int contigs;
    int maxLines;
    int threads;
    int lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class VcfMergerOrder : public ::testing::TestWithParam<MergeCase> {};

// The oracle: the input lines ordered by contig list order, numeric position
// and line bytes.
std::vector<std::string> expected_order(std::vector<std::string> lines, const ContigList& list) {
    auto key = [&](const std::string& line) {
        const size_t tab = line.find('\t');
        const auto at = std::find(list.names.begin(), list.names.end(), line.substr(0, tab));
        // atol stops at the tab after the position, so 9 sorts before 10 although "1" is the
        // smaller byte. The whole line breaks ties; lines that are still equal are identical, so
        // their order cannot show.
        return std::make_tuple(at - list.names.begin(), std::atol(line.c_str() + tab + 1), line);
    };
    std::sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return lines;
}
}  // namespace

TEST_P(VcfMergerOrder, OutputHoldsEveryLineInRecordOrder) {
    const MergeCase& c = GetParam();
    TempDir dir;
    ContigList list(c.contigs);
    const std::vector<std::string> lines = random_lines(list, c.lines, 7);
    const std::vector<std::string> inputs = write_inputs(dir, lines, 5);
    const std::string output = dir.file("out.vcf");
    {
        // The inner scope ends the merger's life before the output is read back.
        VcfMerger merger(&list.contigs, output, c.maxLines);
        for (size_t i = 0; i < inputs.size(); ++i) {
            // Alternates between the two forms of add: even inputs go in by path, odd ones as an
            // open FILE that the caller closes as soon as add returns, before merge runs.
            if (i % 2 == 0) {
                EXPECT_EQ(merger.add(inputs[i].c_str()), 0);
            } else {
                FILE* in = std::fopen(inputs[i].c_str(), "r");
                ASSERT_NE(in, nullptr);
                merger.add(in);
                std::fclose(in);
            }
        }
        run_merge(merger, c.threads);
        // Checked while the merger is still alive, so merge itself has to have removed the files
        // and not the destructor.
        EXPECT_FALSE(has_temp_files(dir));
    }
    const std::string text = read_file(output);
    EXPECT_EQ(data_line_list(text), expected_order(lines, list));
    EXPECT_NE(text.find("##contig=<ID=" + list.names.back() + ",length=100000,assembly=unknown>"), std::string::npos);
    EXPECT_FALSE(read_file(output + ".idx").empty());
    EXPECT_FALSE(has_temp_files(dir));
}

// The limits of 7 and 4 lie far below the 410 and 1600 lines of their cases, while 100000 is above
// the total of any case, so both many small pieces and large ones are covered, with and without
// extra threads.
INSTANTIATE_TEST_SUITE_P(
    Cases, VcfMergerOrder,
    ::testing::Values(MergeCase{"few_contigs_small_files_one_thread", 5, 7, 1, 400},
                      MergeCase{"few_contigs_small_files_eight_threads", 5, 7, 8, 400},
                      MergeCase{"few_contigs_large_files_eight_threads", 5, 100000, 8, 400},
                      MergeCase{"many_contigs_small_files_one_thread", 300, 4, 1, 1000},
                      MergeCase{"many_contigs_small_files_eight_threads", 300, 4, 8, 1000},
                      MergeCase{"many_contigs_large_files_eight_threads", 300, 100000, 8, 2000}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

TEST(VcfMerger, WithoutLinesTheOutputHoldsOnlyTheHeader) {
    TempDir dir;
    ContigList list(3);
    const std::string output = dir.file("out.vcf");
    VcfMerger merger(&list.contigs, output, 10);
    // The counter may already hold merges of earlier tests in the same process, so only its growth
    // by one is checked.
    const uint64_t calls = get_profile_stat("vcfmerge")->calls.load();
    run_merge(merger, 4);
    EXPECT_EQ(get_profile_stat("vcfmerge")->calls.load(), calls + 1);
    const std::string text = read_file(output);
    EXPECT_TRUE(data_line_list(text).empty());
    EXPECT_NE(text.find("##contig=<ID=c002,length=100000,assembly=unknown>\n"), std::string::npos);
    EXPECT_NE(text.find("#CHROM\tPOS"), std::string::npos);
    EXPECT_FALSE(has_temp_files(dir));
}

// Lines longer than the merge reader's and the sort's buffers.
TEST(VcfMerger, LongLinesAreSortedAndMerged) {
    TempDir dir;
    ContigList list(2);
    // Each long line shares its position with a short one, so the bytes after it decide. "SC=1"
    // comes before the run of 'a' because 'S' is the smaller byte, whereas the run of 'b' comes
    // before "short".
    std::vector<std::string> lines = {score_line("c001", 5, std::string(3000000, 'a')),
                                      score_line("c000", 7, std::string(700000, 'b')),
                                      score_line("c000", 7, "short"), score_line("c001", 5, "SC=1")};
    const std::vector<std::string> inputs = write_inputs(dir, lines, 1);
    const std::string output = dir.file("out.vcf");
    VcfMerger merger(&list.contigs, output, 2);
    merger.add(inputs[0].c_str());
    merger.merge();
    EXPECT_EQ(data_line_list(read_file(output)), expected_order(lines, list));
}

// A group whose temporary file went missing fails; the later groups still
// take their turn, merge reports the first failure and nothing is left over.
TEST(VcfMerger, FailingGroupIsReportedAndLeavesNoTemporaryFile) {
    for (const char* name : {"out.vcf", "out.vcf.gz"})
    for (int threads : {1, 8}) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(threads));
        TempDir dir;
        ContigList list(3);
        const std::vector<std::string> inputs = write_inputs(dir, random_lines(list, 200, 3), 2);
        const std::string output = dir.file(name);
        VcfMerger merger(&list.contigs, output, 4);
        for (const std::string& input : inputs) merger.add(input.c_str());
        // One of the files that add has left behind. The assertion on remove also proves that it
        // existed before merge was called; otherwise the test would not exercise the failure at
        // all.
        const std::string missing = output + "_tmp_1_1";
        ASSERT_EQ(std::remove(missing.c_str()), 0);
        try {
            run_merge(merger, threads);
            FAIL() << "merge succeeded";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "VcfMerger: Cannot not open file " + missing + ", No such file or directory");
        }
        EXPECT_FALSE(has_temp_files(dir));
    }
}

TEST(VcfMerger, DestructorWithoutMergeRemovesTemporaryFiles) {
    TempDir dir;
    ContigList list(3);
    const std::vector<std::string> inputs = write_inputs(dir, random_lines(list, 50, 1), 1);
    {
        VcfMerger merger(&list.contigs, dir.file("out.vcf"), 4);
        merger.add(inputs[0].c_str());
        // Without this check the one after the scope could pass simply because no temporary file
        // was ever written.
        EXPECT_TRUE(has_temp_files(dir));
    }
    EXPECT_FALSE(has_temp_files(dir));
}

TEST(VcfMerger, MissingInputIsReported) {
    TempDir dir;
    ContigList list(1);
    VcfMerger merger(&list.contigs, dir.file("out.vcf"), 4);
    const std::string missing = dir.file("none.txt");
    try {
        merger.add(missing.c_str());
        FAIL() << "add succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "VcfMerger: Cannot not open file " + missing + ", No such file or directory");
    }
}

// Sorted inputs of a k-way merge may be gzip files, read in-process.
TEST(VcfMerger, SortedGzipInputsAreMerged) {
    TempDir dir;
    ContigList list(2);
    // The two inputs interleave in both contigs: the merged order is 9 A, 10 B on c000 and then 9
    // B, 10 A on c001, so copying one file after the other would not pass.
    const std::vector<std::string> first = {score_line("c000", 9, "A"), score_line("c001", 10, "A")};
    const std::vector<std::string> second = {score_line("c000", 10, "B"), score_line("c001", 9, "B")};
    GzipWriter gz(dir.file("first.txt.gz"));
    for (const std::string& line : first) gz.write(line);
    // Has to come before the merge, which reads the file back and needs the gzip stream complete.
    gz.finish();
    write_file(dir.file("second.txt"), second[0] + second[1]);
    mergeSortedVcfFiles(&list.contigs, {dir.file("first.txt.gz"), dir.file("second.txt")}, dir.file("out.vcf").c_str(),
                        nullptr);
    std::vector<std::string> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(data_line_list(read_file(dir.file("out.vcf"))), expected_order(all, list));
}

TEST(VcfMerger, DamagedSortedInputsAreReported) {
    // FILE in a message stands for the input's path, which is known only once the case has its
    // folder. 2147483648 is one more than the largest 32-bit signed integer. In the last case the
    // positions rise but the contig goes back, and the unknown line between still counts towards
    // the line number.
    struct Case {
        const char* text;  // null: the file is absent
        const char* message;
    } cases[] = {
        {nullptr, "VcfHandle: Cannot not open file FILE, No such file or directory"},
        {"c000\t5\t*\t*\nnotab\n", "VcfHandle: FILE is in incorrect format or corrupted"},
        {"c000\t5\n", "VcfHandle: FILE is in incorrect format or corrupted"},
        // A position that is none would reach the index as no start at all.
        {"c000\t0\t*\t*\n", "VcfHandle: bad position at line 1 of file FILE"},
        {"#head\nc000\t5\t*\t*\nc000\t-3\t*\t*\n", "VcfHandle: bad position at line 3 of file FILE"},
        {"c000\tx5\t*\t*\n", "VcfHandle: bad position at line 1 of file FILE"},
        {"c000\t5x\t*\t*\n", "VcfHandle: bad position at line 1 of file FILE"},
        {"c000\t2147483648\t*\t*\n", "VcfHandle: bad position at line 1 of file FILE"},
        // So would an input out of order.
        {"c000\t9\t*\t*\nc000\t5\t*\t*\n", "VcfHandle: FILE is not sorted at line 2"},
        {"c001\t9\t*\t*\nunknown\t1\t*\t*\nc000\t12\t*\t*\n", "VcfHandle: FILE is not sorted at line 3"},
    };
    ContigList list(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A new folder for each case, so that the case without text really finds no file.
        TempDir dir;
        const std::string input = dir.file("in.txt");
        if (c.text) write_file(input, c.text);
        std::string expected = c.message;
        expected.replace(expected.find("FILE"), 4, input);
        try {
            mergeSortedVcfFiles(&list.contigs, {input}, dir.file("out.vcf").c_str(), nullptr);
            ADD_FAILURE() << "merge succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

// A line of a known contig whose position is none is refused as it comes
// in, naming the input and the line; lines of unknown contigs are dropped
// unread, as before.
TEST(VcfMerger, BadPositionsAreReportedWithFileAndLine) {
    ContigList list(1);
    // "+5" is refused although its value would be in range, and the empty string leaves two tabs
    // in a row.
    for (const char* position : {"0", "-1", "abc", "12abc", "+5", "2147483648", ""}) {
        SCOPED_TRACE(position);
        TempDir dir;
        const std::string input = dir.file("in.txt");
        write_file(input, "#header\nunknown\t0\t*\t*\n" + score_line("c000", 5, "A") + "c000\t" + position +
                              "\t*\t*\t*\t*\t*\tB\n");
        VcfMerger merger(&list.contigs, dir.file("out.vcf"), 4);
        try {
            merger.add(input.c_str());
            ADD_FAILURE() << "add succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "VcfMerger: bad position at line 4 of file " + input);
        }
        // The same text as a stream: there is no path to name, so the message says "the input".
        // The merger is the one that has just refused the file, and the line count must start
        // again from 1.
        FILE* in = std::fopen(input.c_str(), "r");
        ASSERT_NE(in, nullptr);
        try {
            merger.add(in);
            ADD_FAILURE() << "add succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "VcfMerger: bad position at line 4 of the input");
        }
        std::fclose(in);
    }
}

namespace {
// Commands run inside dir, so they can use bare file names, and the shell supplies substitutions
// such as $(printf ...).
ProcessResult shell(const std::string& command, const std::string& dir) {
    return run_process("/bin/sh", {"-c", command}, dir);
}

// The inputs of one merge of 300 contigs, written once per test.
struct PeerRun {
    // The merger is local to the constructor, so it is destroyed and the output finished before a
    // test looks at it.
    explicit PeerRun(const std::string& outputName, int threads) : list(300) {
        const std::vector<std::string> lines = random_lines(list, 3000, 11);
        std::string all;
        for (const std::string& line : lines) all += line;
        // Holds the data lines alone, without the header and foreign lines of the inputs, so that
        // sort sees exactly what the merge should keep: 3000 random lines plus two for each of 300
        // contigs, 3600 in all.
        write_file(dir.file("all.txt"), all);
        const std::vector<std::string> inputs = write_inputs(dir, lines, 4);
        output = dir.file(outputName);
        VcfMerger merger(&list.contigs, output, 16);
        for (const std::string& input : inputs) merger.add(input.c_str());
        run_merge(merger, threads);
    }
    // A member, so that the folder and the output in it last as long as the run object that the
    // test holds.
    TempDir dir;
    ContigList list;
    std::string output;
};
}  // namespace

TEST(VcfMergerPeer, PlainOutputEqualsSortOfTheInputs) {
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        PeerRun run("out.vcf", threads);
        // LC_ALL=C compares contigs as bytes and the n flag compares positions as numbers. As -s
        // is not given, sort settles equal keys by the bytes of the whole line, which is the tie
        // rule the merge follows.
        const ProcessResult sorted = shell("LC_ALL=C sort -t\"$(printf '\\t')\" -k1,1 -k2,2n all.txt", run.dir.path());
        ASSERT_EQ(sorted.status, 0) << sorted.err;
        EXPECT_EQ(data_line_list(read_file(run.output)), data_line_list(sorted.out));
        EXPECT_FALSE(has_temp_files(run.dir));
    }
}

TEST(VcfMergerPeer, GzipOutputIsBgzfWithATabixIndex) {
    PeerRun run("out.vcf.gz", 8);
    EXPECT_FALSE(has_temp_files(run.dir));
    const ProcessResult test = run_process(find_program("gzip"), {"-t", run.output});
    EXPECT_EQ(test.status, 0) << test.err;
    const ProcessResult sorted = shell("LC_ALL=C sort -t\"$(printf '\\t')\" -k1,1 -k2,2n all.txt", run.dir.path());
    const ProcessResult text = run_process(find_program("gzip"), {"-dc", run.output});
    EXPECT_EQ(data_line_list(text.out), data_line_list(sorted.out));

    // tabix takes the names from the index, so this shows that all 300 contigs were indexed, in
    // list order.
    const ProcessResult listed = run_process(find_program("tabix"), {"-l", run.output});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::string names;
    for (const std::string& name : run.list.names) names += name + "\n";
    EXPECT_EQ(listed.out, names);

    const std::string copy = run.dir.file("copy.vcf.gz");
    // The copy gets an index built by tabix itself, so both queries below read the same data and
    // can differ only through the index.
    ASSERT_EQ(shell("cp out.vcf.gz copy.vcf.gz && tabix -f -p vcf copy.vcf.gz", run.dir.path()).status, 0);
    // Covers a whole contig, the step from one digit to two, a single position, the last contig
    // and a range whose end lies before its start.
    for (const char* region : {"c000", "c000:9-10", "c005:10", "c150:1-20", "c299:30-40", "c257:10-9"}) {
        SCOPED_TRACE(region);
        const ProcessResult ours = run_process(find_program("tabix"), {run.output, region});
        const ProcessResult theirs = run_process(find_program("tabix"), {copy, region});
        EXPECT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(ours.out, theirs.out);
    }
}
