// Our .tbi against tabix's: built while writing, joined from pieces and
// saved without optimisation, each must list the same contigs and give the
// same lines for a table of regions as the index of `tabix -p vcf` over the
// same data; and our queries over tabix's own index find exactly its lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/index/Tabix.h"
#include "support/TestSupport.h"
#include "VcfIndexing.h"

namespace {
// Holds one region in two notations: text goes to the tabix program as it is, while begin and end
// give the same span to our queries, counted from 0 with end excluded. The defaults stand for a
// whole contig.
struct Region {
    std::string text;  // 1-based, as tabix takes it
    std::string contig;
    Locus begin = 0, end = LOCUS_MAX;
};

Region region(const std::string& text) {
    // Without a colon the whole text is the contig's name, and the default span remains.
    Region r{text, text};
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return r;
    r.contig = text.substr(0, colon);
    const std::string span = text.substr(colon + 1);
    const size_t dash = span.find('-');
    // Only the start is reduced by one: "z:13791-13800" becomes 13790 to 13800, because an
    // included end counted from 1 equals an excluded end counted from 0. A start of 0 would wrap
    // around, so positions must be at least 1.
    r.begin = Locus(std::stoul(span.substr(0, dash)) - 1);
    // "c:P" runs from P to the contig's end, as tabix reads it.
    if (dash != std::string::npos && dash + 1 < span.size())
        r.end = Locus(std::stoul(span.substr(dash + 1)));
    return r;
}

// Whole contigs, single bases, borders of 16384-base windows, the ends of
// the contigs and beyond.
std::vector<Region> regions_for(const std::vector<std::pair<std::string, Locus>>& contigs,
                                const std::vector<std::string>& extra) {
    std::vector<Region> out;
    for (const auto& [contig, length] : contigs) {
        out.push_back(region(contig));
        // Some borders may lie beyond a contig's length, as 16384 * 5 = 81920 does for chr17 with
        // 81188; such regions are compared like the others.
        for (Locus border : {Locus(16384), Locus(32768), Locus(16384 * 5), Locus(16384 * 20)}) {
            // Counted from 1, base 16384 is the last of its window and 16385 the first of the
            // next. This region touches both windows, and the next one only the later window.
            out.push_back(region(contig + ":" + std::to_string(border) + "-" + std::to_string(border + 1)));
            out.push_back(region(contig + ":" + std::to_string(border + 1) + "-" + std::to_string(border + 1)));
            out.push_back(region(contig + ":" + std::to_string(border)));
            out.push_back(region(contig + ":" + std::to_string(border - 300) + "-" + std::to_string(border + 5000)));
        }
        out.push_back(region(contig + ":1"));
        // The length must be above 2000, or the start would fall below 1.
        out.push_back(region(contig + ":" + std::to_string(length - 2000) + "-" + std::to_string(length + 1000)));
        out.push_back(region(contig + ":" + std::to_string(length + 1) + "-" + std::to_string(length + 100000)));
        // The dash without a number also means an open end, which region() has to read in the same
        // way as "c:P".
        out.push_back(region(contig + ":" + std::to_string(length / 2) + "-"));
    }
    for (const std::string& text : extra) out.push_back(region(text));
    return out;
}

// Equal texts, or the first line where they part.
testing::AssertionResult same_lines(const std::string& ours, const std::string& expected) {
    if (ours == expected) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < ours.size() && at < expected.size() && ours[at] == expected[at]) ++at;
    // Looks back from the character before the difference, so that a newline at the difference
    // itself does not count as the start of the line; the test for 0 keeps at - 1 from wrapping.
    // The texts agree up to that point, so one line start serves both.
    const size_t line = ours.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line == std::string::npos ? 0 : line + 1;
    return testing::AssertionFailure() << ours.size() << " bytes, expected " << expected.size() << "; they part at \""
                                       << ours.substr(from, 80) << "\" / \"" << expected.substr(from, 80) << "\"";
}

std::string tabix(const std::vector<std::string>& args) {
    ProcessResult result = run_process(find_program("tabix"), args);
    // A failed run is recorded but does not stop the test; whatever was printed is still returned
    // and compared.
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

void compare_with_tabix(const std::string& source, const std::vector<Region>& regions) {
    TempDir dir;
    // tabix's own index, over a copy of the data.
    const std::string reference = dir.file("reference.vcf.gz");
    // tabix writes its .tbi beside the data, so it works on a copy and the fixture's directory
    // stays untouched.
    write_file(reference, read_file(source));
    tabix({"-p", "vcf", reference});
    const std::string contigs = tabix({"-l", reference});
    std::vector<std::string> expected;
    // Collected once from tabix's own index, these answers serve both directions: our queries over
    // its index, and its queries over ours.
    for (const Region& r : regions) expected.push_back(tabix({reference, r.text}));

    Tabix theirs({});
    ASSERT_TRUE(theirs.load(reference.c_str()));
    for (size_t i = 0; i < regions.size(); ++i)
        EXPECT_TRUE(same_lines(
            vcf_indexing::read_region(theirs, reference, regions[i].contig, regions[i].begin, regions[i].end),
            expected[i]))
            << "our query over tabix's index, " << regions[i].text;

    struct Case {
        int pieces;
        bool noOptimize;
    } cases[] = {{0, false}, {0, true}, {4, false}, {11, true}};
    for (const Case& c : cases) {
        // The "n" keeps the two cases with 0 pieces apart, which would otherwise share a data file
        // and its index.
        const std::string data = dir.file("ours" + std::to_string(c.pieces) + (c.noOptimize ? "n" : "") + ".vcf.gz");
        Tabix ours({"vcf", c.noOptimize, false});
        if (c.pieces == 0) {
            write_file(data, read_file(source));
            vcf_indexing::index_whole_file(ours, data);
        } else {
            vcf_indexing::write_in_pieces(ours, source, data, c.pieces);
        }
        // The index lands beside the data, where the tabix program looks for it, so the calls
        // below read our file.
        ASSERT_TRUE(ours.save(data.c_str()));
        const std::string label = std::to_string(c.pieces) + " pieces" + (c.noOptimize ? ", not optimized" : "");
        // The contigs must match in order too, since the printed lists are compared as they are.
        EXPECT_EQ(tabix({"-l", data}), contigs) << label;
        for (size_t i = 0; i < regions.size(); ++i)
            EXPECT_TRUE(same_lines(tabix({data, regions[i].text}), expected[i])) << label << ", " << regions[i].text;
    }
}

TEST(TabixPeer, LongRecordsFixtureAnswersAsTabix) {
    // Regions inside the long deletions (END= far beyond their starts).
    compare_with_tabix(test_data("long_records.vcf.gz"),
                       regions_for({{"z", 150000}, {"y", 250000}},
                                   {"z:13790", "z:13791-13800", "z:500000-500001", "z:1017354", "z:1017355",
                                    "z:43040-1044489", "z:1044489-1044500", "y:1-219874", "q", "q:1-100"}));
}

TEST(TabixSlow, SharedVcfFilesAnswerAsTabix) {
    const std::vector<std::pair<std::string, Locus>> contigs = {{"chr17", 81188}, {"chr20", 700000}};
    for (const char* name : {"known_sites.vcf.gz", "truth.vcf.gz", "normal_germline.vcf.gz"}) {
        const std::string source = shared_data(name);
        // An empty path ends the test without a failure, and the names after it are not tried.
        if (source.empty()) return;
        // Adds the file's name to failures reported from inside compare_with_tabix, whose own
        // messages give only the region and the build.
        SCOPED_TRACE(name);
        compare_with_tabix(source, regions_for(contigs, {"chr20:300000-400000", "chr1"}));
    }
}

TEST(TabixSlow, LongRecordsOfTheThousandGenomesCutAnswerAsTabix) {
    const std::string source = shared_data("sources/vg-1mb1kgp/z.vcf.gz");
    if (source.empty()) return;
    // The length sets where the regions near the contig's end are placed; the extra list adds
    // single positions and narrow spans by hand, one of them, z:1841726, well past that length.
    compare_with_tabix(source, regions_for({{"z", 1000000}}, {"z:13790", "z:1017354-1017400", "z:607064-607065",
                                                              "z:1841726", "z:1549769-1549770", "z:995484-995500"}));
}
}  // namespace
