// The checks on VCF files: is it one, which contigs it declares, and do they
// agree with the reference.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/genome/FastaReference.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfFile.h"
#include "readdata/vcf/VcfCacheTestSupport.h"

namespace {
// Tests the functions that look at a VCF file as a whole: whether it is a VCF, which of its
// declared contigs count, whether those agree with a reference, and whether a record lies outside
// that reference. The cases are rows of text written to a temporary directory, mostly with an
// index, and checked by the answer or the error message; PATH in an expected message stands for
// the file's path. Stderr is captured around calls that may print, and each capture is ended
// before the next begins, as GoogleTest allows one at a time.
const std::string COLUMNS = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// Written with its index: files with no single contig group are looked at
// through their index.
std::string write_vcf(const TempDir& dir, const std::string& name, const std::string& text) {
    return write_indexed_vcf(dir, name, text);
}

std::vector<std::string> contig_names(const std::string& path) {
    VCFHeader header;
    // The handle lives just until parse returns; getVcfContigs is given the path instead.
    header.parse(open_iohandle(path.c_str(), "r").get());
    std::vector<Contig> contigs;
    getVcfContigs(header, path.c_str(), contigs);
    std::vector<std::string> names;
    for (const Contig& contig : contigs) names.emplace_back(contig.name);
    return names;
}
}  // namespace

TEST(VcfFile, IsVcfFile) {
    TempDir dir;
    EXPECT_TRUE(isVcfFile(write_vcf(dir, "a.vcf", "##fileformat=VCFv4.2\n" + COLUMNS).c_str()));
    EXPECT_TRUE(isVcfFile(write_vcf(dir, "a.vcf.gz", "##fileformat=VCFv4.1\n" + COLUMNS).c_str()));
    // The twelve characters "##fileformat" are enough, without a version; with one character fewer
    // the file is refused.
    EXPECT_TRUE(isVcfFile(write_vcf(dir, "b.vcf", "##fileformat").c_str()));
    EXPECT_FALSE(isVcfFile(write_vcf(dir, "short.vcf", "##fileforma").c_str()));
    EXPECT_FALSE(isVcfFile(write_vcf(dir, "sam.vcf", "@HD\tVN:1.6\n").c_str()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(isVcfFile(dir.file("absent.vcf").c_str()));
    testing::internal::GetCapturedStderr();
}

TEST(VcfFile, ContigGroupChosenByTheRecords) {
    TempDir dir;
    // Three groups: b37 with 1 and 2, hg38 with chr1, and chrM without an assembly.
    const std::string twoAssemblies =
        "##fileformat=VCFv4.2\n"
        "##contig=<ID=1,assembly=b37,length=100>\n##contig=<ID=2,assembly=b37,length=100>\n"
        "##contig=<ID=chr1,assembly=hg38,length=100>\n##contig=<ID=chrM,length=16>\n" + COLUMNS;
    // In b37.vcf two records lie in b37 and one in hg38, so b37 is chosen. In tie.vcf each has
    // one, and b37 sorts before hg38. In none.vcf no group has chrQ, so they tie at nothing and
    // the empty assembly name sorts first.
    struct Case {
        std::string name, text;
        std::vector<std::string> contigs;
    } cases[] = {
        {"one.vcf", "##fileformat=VCFv4.2\n##contig=<ID=c1,assembly=x>\n##contig=<ID=c2,assembly=x>\n" + COLUMNS,
         {"c1", "c2"}},
        {"b37.vcf", twoAssemblies + "1\t5\t.\tA\t.\t.\t.\t.\n2\t5\t.\tA\t.\t.\t.\t.\nchr1\t5\t.\tA\t.\t.\t.\t.\n", {"1", "2"}},
        {"hg38.vcf.gz", twoAssemblies + "chr1\t5\t.\tA\t.\t.\t.\t.\n", {"chr1"}},
        {"none.vcf", twoAssemblies + "chrQ\t5\t.\tA\t.\t.\t.\t.\n", {"chrM"}},  // the group without assembly
        {"tie.vcf", twoAssemblies + "1\t5\t.\tA\t.\t.\t.\t.\nchr1\t5\t.\tA\t.\t.\t.\t.\n", {"1", "2"}},  // first in name order
        {"nocontigs.vcf", "##fileformat=VCFv4.2\n" + COLUMNS + "chr1\t5\t.\tA\t.\t.\t.\t.\n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(contig_names(write_vcf(dir, c.name, c.text)), c.contigs) << c.name;
    // Without an index the records are not read.
    open_text(dir, cases[1].text, "unindexed.vcf");
    testing::internal::CaptureStderr();
    try {
        contig_names(dir.file("unindexed.vcf"));
        // Not fatal, so that the test goes on and still ends the capture.
        ADD_FAILURE() << "a file without index";
    } catch (const std::runtime_error& e) {
        const std::string path = dir.file("unindexed.vcf");
        // The part before the first semicolon is compared; it names both places looked in, .idx
        // before .tbi.
        EXPECT_EQ(std::string(e.what()).substr(0, std::string(e.what()).find(';')),
                  "Failed to find the index of " + path + ": looked for " + path + ".idx and " + path + ".tbi");
    }
    testing::internal::GetCapturedStderr();
}

TEST(VcfFile, FilesThatAreNoVcfOfVersion4) {
    TempDir dir;
    // The version needs a minor number: "VCFv4" is unrecognized, while v3.3 and v5.0 are read and
    // then refused as unsupported.
    struct Case {
        std::string name, text, message;
    } cases[] = {
        {"sam.vcf", "@HD\tVN:1.6\n", "Unrecognized format for vcf file "},
        {"v3.vcf", "##fileformat=VCFv3.3\n" + COLUMNS, "Unsupported format v3.3 for vcf file "},
        {"v5.vcf.gz", "##fileformat=VCFv5.0\n" + COLUMNS, "Unsupported format v5.0 for vcf file "},
        {"noversion.vcf", "##fileformat=VCFv4\n" + COLUMNS, "Unrecognized format for vcf file "},
        {"empty.vcf", "", "Empty vcf file "},
    };
    for (const Case& c : cases) {
        // Texts that are no VCF get an index as well, so the refusal checked below is that of
        // getVcfContigs and not a missing index.
        const std::string path = write_vcf(dir, c.name, c.text);
        VCFHeader header;  // no contig lines: the records must be read
        std::vector<Contig> contigs;
        try {
            getVcfContigs(header, path.c_str(), contigs);
            ADD_FAILURE() << c.name << " was taken for a VCF";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message + path);
        }
    }
    testing::internal::CaptureStderr();
    VCFHeader header;
    std::vector<Contig> contigs;
    const std::string absent = dir.file("absent.vcf");
    try {
        getVcfContigs(header, absent.c_str(), contigs);
        ADD_FAILURE() << "an absent file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Failed to open vcf file " + absent);
    }
    testing::internal::GetCapturedStderr();
}

TEST(VcfFile, ContigsAgainstTheReference) {
    // odd.fa: c1 50, c2 23, c3 39, c4 17, c5 20, c6 1.
    FastaReference reference(test_data("odd.fa").c_str());
    TempDir dir;
    const std::string head = "##fileformat=VCFv4.2\n";
    // In sizes.vcf c1 is 51 against 50 and c3 is 3 against 39, and both are reported: the check
    // does not stop at the first. A contig without a length is matched by name alone. With
    // reportMissing false an unknown contig neither prints a message nor changes the answer.
    struct Case {
        std::string name, contigs;
        bool reportMissing, answer;
        std::string messages;  // with PATH for the file's path
    } cases[] = {
        {"same.vcf", "##contig=<ID=c1,length=50>\n##contig=<ID=c6,length=1>\n", true, true, ""},
        {"sizes.vcf", "##contig=<ID=c1,length=51>\n##contig=<ID=c2,length=23>\n##contig=<ID=c3,length=3>\n", true, false,
         "Contig c1 has different size in the vcf file PATH than in the reference\n"
         "Contig c3 has different size in the vcf file PATH than in the reference\n"},
        {"missing.vcf", "##contig=<ID=c1>\n##contig=<ID=chrZ>\n", true, false,
         "Contig chrZ from the vcf file PATH is not present in the reference\n"},
        {"quiet.vcf", "##contig=<ID=c1>\n##contig=<ID=chrZ>\n", false, true, ""},
        {"none.vcf", "", true, true, ""},
    };
    for (const Case& c : cases) {
        const std::string path = write_vcf(dir, c.name, head + c.contigs + COLUMNS);
        testing::internal::CaptureStderr();
        EXPECT_EQ(checkVcfContigs(&reference, path.c_str(), c.reportMissing), c.answer) << c.name;
        std::string expected = c.messages;
        // Replaces one PATH in each turn until none is left; the messages of sizes.vcf hold two.
        for (size_t at; (at = expected.find("PATH")) != std::string::npos;) expected.replace(at, 4, path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << c.name;
    }
    // Without a reference the answer is true even for a file that does not exist.
    EXPECT_TRUE(checkVcfContigs(nullptr, dir.file("absent.vcf").c_str(), true));
    testing::internal::CaptureStderr();
    try {
        checkVcfContigs(&reference, dir.file("absent.vcf").c_str(), true);
        ADD_FAILURE() << "an absent file";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), "Cannot open file " + dir.file("absent.vcf"));
    }
    testing::internal::GetCapturedStderr();
}

namespace {
// Records that no piece of a run over the reference reaches are refused,
// the first of them named, whatever the index's kind, however many records
// come before them and whatever long record spans towards them; a record on
// a contig's last base is taken, also when it reaches past the end. write
// makes the indexed file of a text.
void expect_records_outside_refused(
    const std::function<std::string(const TempDir&, const std::string&, const std::string&)>& write,
    const std::vector<std::string>& suffixes) {
    // chr1 11600, chr2 18100 (two tabix windows), chr3 and chr4 1200 bases.
    FastaReference reference(test_data("genotyper_cases.fa").c_str());
    std::string dense;  // chr2 every 7 bases, a long deletion from 50 to the end
    // The positions are 1, 8, 15 and so on up to 18096, 2586 in number, so case lines added at
    // 18100 or later keep the file sorted.
    for (int pos = 1; pos < 18100; pos += 7) {
        dense += "chr2\t" + std::to_string(pos) + "\t.\tA\tG\t.\t.\t.\n";
        // The loop does hit 50, as 1 + 7 * 7. The deletion reaches the contig's last base and so
        // overlaps any later stretch of chr2.
        if (pos == 50) dense += "chr2\t50\t.\tA\t<DEL>\t.\t.\tEND=18100\n";
    }
    // chr2 alone is declared; the other contigs of the cases appear just in their records.
    const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=chr2,length=18100>\n" + COLUMNS;
    // Where a record starts is what counts: AC at 18100 runs on to 18101 and is taken. past_end
    // has a good record at 18100 and then must name 18101, not 18200; likewise foreign must name
    // chrZ:7, not chrZ:9. In past_end_of_small the bad record comes before the chr2 block instead
    // of after it.
    struct Case {
        std::string name, before, after;  // lines before and after the chr2 records
        std::string message;              // "" when taken; PATH for the file
    } cases[] = {
        {"last_base", "chr1\t11600\t.\tA\tG\t.\t.\t.\n", "chr2\t18100\t.\tAC\tA\t.\t.\t.\n", ""},
        {"past_end", "", "chr2\t18100\t.\tA\tG\t.\t.\t.\nchr2\t18101\t.\tA\tG\t.\t.\t.\nchr2\t18200\t.\tA\tG\t.\t.\t.\n",
         "Algo: the record at chr2:18101 of vcf PATH starts past the end of contig chr2, whose length is 18100"},
        {"past_end_far", "chr1\t11600\t.\tA\tG\t.\t.\t.\n", "chr2\t5000000\t.\tA\tG\t.\t.\t.\n",
         "Algo: the record at chr2:5000000 of vcf PATH starts past the end of contig chr2, whose length is 18100"},
        {"past_end_of_small", "chr4\t1201\t.\tA\tG\t.\t.\t.\n", "",
         "Algo: the record at chr4:1201 of vcf PATH starts past the end of contig chr4, whose length is 1200"},
        {"foreign", "chr1\t5\t.\tA\tG\t.\t.\t.\n", "chrZ\t7\t.\tA\tG\t.\t.\t.\nchrZ\t9\t.\tA\tG\t.\t.\t.\n",
         "Algo: the record at chrZ:7 of vcf PATH is on contig chrZ, which the reference does not have"},
    };
    TempDir dir;
    for (const Case& c : cases)
        for (const std::string& suffix : suffixes) {
            const std::string path = write(dir, c.name + suffix, head + c.before + dense + c.after);
            VCFCache input(path.c_str());
            std::string expected = c.message;
            if (const size_t at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, path);
            try {
                requireVcfRecordsInReference(&reference, input, "Algo");
                // Reached when nothing was refused. If a refusal was due, this fails and shows the
                // message that should have come; a refusal of the good case fails in the catch
                // below.
                EXPECT_EQ(expected, "") << path;
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), expected) << path;
            }
            // The reader reads on as before.
            input.setContig("chr2");
            // These 20 bases hold the records at positions 1, 8 and 15, so an empty text would
            // mean that the check had upset the reader.
            EXPECT_NE(fetch_text(input, 0, 20), "") << path;
            // Without a reference nothing is refused. The call stands outside the try, so an
            // exception here fails the test.
            requireVcfRecordsInReference(nullptr, input, "Algo");
        }
}
}  // namespace

TEST(VcfFile, RecordsOutsideTheReference) {
    expect_records_outside_refused(write_vcf, {".vcf.gz", ".vcf"});  // .tbi and .idx
}

// The same through the index tabix makes, with its own bins and windows.
TEST(VcfFilePeer, RecordsOutsideTheReferenceThroughTabix) {
    expect_records_outside_refused(
        [](const TempDir& dir, const std::string& name, const std::string& text) {
            const std::string packed = dir.file(name);
            // Cutting three characters turns past_end.vcf.gz into past_end.vcf, which bgzip then
            // packs under the first name again.
            const std::string plain = packed.substr(0, packed.size() - 3);  // bgzip adds the ".gz"
            write_file(plain, text);
            const ProcessResult zipped = run_process(find_program("bgzip"), {"-f", plain});
            // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a
            // value.
            EXPECT_EQ(zipped.status, 0) << zipped.err;
            const ProcessResult indexed = run_process(find_program("tabix"), {"-p", "vcf", packed});
            EXPECT_EQ(indexed.status, 0) << indexed.err;
            return packed;
        },
        {".vcf.gz"});
}
