// The gene list: what it keeps of a refGene table, its queries, and the
// lines it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/metrics/coverage/RefSeqGeneList.h"
#include "support/TestSupport.h"

namespace {
// Builds one refGene line of 16 columns, the fewest the loader takes. Some arguments hold several
// columns joined by tabs: cds carries the start, the end and the exon count, exons the starts and
// the ends, and status both coding states.
std::string row(const std::string& name, const std::string& contig, const std::string& tx, const std::string& cds,
                const std::string& exons, const std::string& gene, const std::string& status,
                const std::string& frames) {
    return "0\t" + name + "\t" + contig + "\t+\t" + tx + "\t" + cds + "\t" + exons + "\t0\t" + gene + "\t" + status +
           "\t" + frames + "\n";
}

// Drops the last character whatever it is, so it needs a nonempty line that ends in a newline, as
// row makes them.
std::string chomp(const std::string& line) { return line.substr(0, line.size() - 1); }

std::vector<std::string> gene_names(const RefSeqGeneList& list, const char* contig, int32_t begin, int32_t end) {
    std::vector<const int32_t*> genes;
    list.findGenes(contig, begin, end, genes);
    std::vector<std::string> names;
    // findGenes hands back pointers to indexes into genes(), not the genes themselves, hence the
    // two steps to reach a name. The names keep the order of the findGenes result.
    for (const int32_t* index : genes) names.push_back(list.genes()[size_t(*index)]->name);
    return names;
}
}  // namespace

TEST(RefSeqGeneList, LoadsCodingTranscriptsAndFindsGenes) {
    RefSeqGeneList list;
    ASSERT_TRUE(list.load(test_data("coverage_genes.txt")));
    // Stops the test on a wrong count, because the next lines index genes 0 to 2.
    ASSERT_EQ(list.genes().size(), 3u);  // NONCODING made no gene
    EXPECT_EQ(list.genes()[0]->name, "GENE1");
    EXPECT_EQ(list.genes()[1]->name, "GENE2");
    EXPECT_EQ(list.genes()[2]->name, "INTRON");
    EXPECT_EQ(list.transcriptCount(), 4);
    EXPECT_EQ(list.exonCount(), 6);
    // A gene is found through its exons, not its whole range, and appears once however many
    // transcripts match. The chrB query from 10 to 90 is the target that the coverage run prints
    // as chrB:11-90 and credits to UNKNOWN. An unknown contig gives an empty result.
    const struct {
        const char* contig;
        int32_t begin, end;
        std::vector<std::string> genes;
    } cases[] = {
        {"chrA", 0, 40, {"GENE1"}},        // two transcripts, one gene
        {"chrA", 12, 18, {"GENE1"}},       // NM_3's exon spans NM_1's intron
        {"chrA", 30, 110, {"GENE1", "GENE2"}},
        {"chrA", 120, 200, {}},            // inside NM_2's range, past its exon
        {"chrB", 10, 90, {}},              // INTRON's intron only
        {"chrB", 4, 6, {"INTRON"}},
        {"chrZ", 0, 100, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gene_names(list, c.contig, c.begin, c.end), c.genes) << c.contig << ":" << c.begin << "-" << c.end;
}

TEST(RefSeqGeneList, ParseIntList) {
    std::vector<int32_t> values;
    char trailing[] = "100,200,";
    // The empty item after the last comma counts as a 0, so two numbers return 3. A caller
    // comparing the result with an exon count has to allow for it.
    EXPECT_EQ(parseIntList(trailing, values), 3);
    EXPECT_EQ(values, (std::vector<int32_t>{100, 200, 0}));
    char single[] = "-1";
    // The same vector is passed again: the earlier three values are replaced, not added to.
    EXPECT_EQ(parseIntList(single, values), 1);
    EXPECT_EQ(values, (std::vector<int32_t>{-1}));
}

TEST(RefSeqGeneList, RefusedFiles) {
    TempDir dir;
    const std::string path = dir.file("genes.txt");
    // The valid row from which each bad one differs in one respect. In the first two cases it
    // precedes the faulty line, so a good start does not save the file.
    const std::string good = row("NM_1", "chrA", "0\t40", "5\t35\t2", "0,20,\t10,40,", "G", "cmpl\tcmpl", "0,1,");
    const std::string bad_status = row("NM_1", "chrA", "0\t40", "5\t35\t1", "0,\t10,", "G", "cmpl\tdone", "0,");
    const std::string short_exons = row("NM_1", "chrA", "0\t40", "5\t35\t4", "0,20,\t10,40,", "G", "cmpl\tcmpl", "0,1,");
    // A negative count used to cut the exon lists to a negative length.
    const std::string negative_count =
        row("NM_1", "chrA", "0\t40", "5\t35\t-2", "0,20,\t10,40,", "G", "cmpl\tcmpl", "0,1,");
    const std::string mismatch = "Exon starts or ends or frames count does not match exonCount at line \"";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {good + "0\tNM_2\tchrA\n", "Failed to parse transcripts in RefSeq file " + path + ", expecting at least 16 columns\n"},
        {good + "\n", "Failed to parse transcripts in RefSeq file " + path + ", expecting at least 16 columns\n"},
        {bad_status, "Unknown cds stat descr at line \"" + chomp(bad_status) + "\" in RefSeq file " + path + "\n"},
        {short_exons, mismatch + chomp(short_exons) + "\" in RefSeq file " + path + "\n"},
        {negative_count, mismatch + chomp(negative_count) + "\" in RefSeq file " + path + "\n"},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        RefSeqGeneList list;
        // load runs inside the test process, so its messages are captured here. Each capture must
        // be ended by GetCapturedStderr before the next begins, as gtest allows one at a time.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(list.load(path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    RefSeqGeneList missing;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(missing.load(dir.file("none.txt")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open RefSeq file " + dir.file("none.txt") + ", No such file or directory\n");
    write_file(path, "# only comments\n#\n");
    RefSeqGeneList empty;
    // A file with nothing but comments loads as an empty list, unlike a missing file, which fails.
    EXPECT_TRUE(empty.load(path));
    EXPECT_TRUE(empty.genes().empty());
}
