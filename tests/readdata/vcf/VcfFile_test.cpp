// The checks on VCF files: is it one, which contigs it declares, and do they
// agree with the reference.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/genome/FastaReference.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfFile.h"
#include "readdata/vcf/VcfCacheTestSupport.h"

namespace {
const std::string COLUMNS = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// Written with its index: files with no single contig group are looked at
// through their index.
std::string write_vcf(const TempDir& dir, const std::string& name, const std::string& text) {
    return write_indexed_vcf(dir, name, text);
}

std::vector<std::string> contig_names(const std::string& path) {
    VCFHeader header;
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
    EXPECT_TRUE(isVcfFile(write_vcf(dir, "b.vcf", "##fileformat").c_str()));
    EXPECT_FALSE(isVcfFile(write_vcf(dir, "short.vcf", "##fileforma").c_str()));
    EXPECT_FALSE(isVcfFile(write_vcf(dir, "sam.vcf", "@HD\tVN:1.6\n").c_str()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(isVcfFile(dir.file("absent.vcf").c_str()));
    testing::internal::GetCapturedStderr();
}

TEST(VcfFile, ContigGroupChosenByTheRecords) {
    TempDir dir;
    const std::string twoAssemblies =
        "##fileformat=VCFv4.2\n"
        "##contig=<ID=1,assembly=b37,length=100>\n##contig=<ID=2,assembly=b37,length=100>\n"
        "##contig=<ID=chr1,assembly=hg38,length=100>\n##contig=<ID=chrM,length=16>\n" + COLUMNS;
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
        ADD_FAILURE() << "a file without index";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Failed to load index for " + dir.file("unindexed.vcf"));
    }
    testing::internal::GetCapturedStderr();
}

TEST(VcfFile, FilesThatAreNoVcfOfVersion4) {
    TempDir dir;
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
        for (size_t at; (at = expected.find("PATH")) != std::string::npos;) expected.replace(at, 4, path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << c.name;
    }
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
