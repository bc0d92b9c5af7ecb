// The VCF data line of a VariantContext, its value lists and the symbolic
// allele codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfTestSupport.h"

namespace {
// Pins the exact text of a data line, the value lists behind INFO and FORMAT, and the codes that
// stand for symbolic alleles. A table of cases drives one parameterized test: each case builds a
// record, writes it for a list of samples and compares the whole line. The remaining tests work on
// a record's setters and getters, or on a symbolic allele table of their own, so that codes handed
// out in one test do not count in another.
const char* const REF3 = "GCT";

VariantContext plain_site(const char* ref = "A") {
    VariantContext vc;
    vc.chrom = "chr1";
    vc.pos = 99;
    vc.ref = Allele{ref, int(std::strlen(ref)), 0};
    return vc;
}

// The name ends up in the name of the test, so it must be unique and hold no spaces or
// punctuation. sampleNames decides which sample columns are written and in what order, whichever
// samples hold values.
struct RecordLineCase {
    std::string name;
    std::function<VariantContext()> build;
    std::vector<std::string> sampleNames;
    std::string line;
};

const std::vector<RecordLineCase>& record_line_cases() {
    static const std::vector<RecordLineCase> cases = {
        {"NoAltMissingQual", [] { return plain_site(); }, {}, "chr1\t100\t.\tA\t.\t.\t.\t.\n"},
        {"EmptyChromAndId", [] { VariantContext vc = plain_site(); vc.chrom.clear(); vc.qual = 3; return vc; },
         {}, ".\t100\t.\tA\t.\t3.00\t.\t.\n"},
        {"QualAndFilters",
         [] {
             VariantContext vc = plain_site();
             vc.id = "rs1";
             vc.qual = 1234.567;
             // The dot stands for no filter: the first addFilter replaces it and the second is
             // joined with a semicolon, giving LowQual;q10.
             vc.filter = ".";
             vc.addFilter("LowQual");
             vc.addFilter("q10");
             vc.alts.push_back(text_allele("T"));
             return vc;
         },
         {}, "chr1\t100\trs1\tA\tT\t1234.57\tLowQual;q10\t.\n"},
        {"InfoKeysInByteOrder",
         [] {
             VariantContext vc = plain_site();
             // Added as DP, AC, AF, DB, aa but written as AC, AF, DB, DP, aa: in byte order upper
             // case sorts before lower case.
             vc.addInfoInt("DP", 7);
             vc.addInfoInt("AC", 1);
             vc.addInfoInt("AC", 2);
             vc.addInfoFloat("AF", 1);
             vc.setInfoFlag("DB", true);
             vc.addInfo("aa", "%s", std::string(100, 'x').c_str());
             return vc;
         },
         {}, "chr1\t100\t.\tA\t.\t.\t.\tAC=1,2;AF=1.00;DB;DP=7;aa=" + std::string(100, 'x') + "\n"},
        {"EmptyInfoValueIsTheKeyAlone",
         [] {
             VariantContext vc = plain_site();
             vc.addInfo("DB", "%s", "");
             vc.addInfo("RU", "%s", "");
             // A lone empty value drops the equals sign, as for DB and RU. With a second value the
             // list is written as it stands, so an empty entry and 3 give RPA=,3.
             vc.addInfo("RPA", "%s", "");
             vc.addInfoInt("RPA", 3);
             return vc;
         },
         {}, "chr1\t100\t.\tA\t.\t.\t.\tDB;RPA=,3;RU\n"},
        {"RefUpperCasedIupacAsN",
         [] {
             VariantContext vc = plain_site("acgtRYn");
             vc.alts.push_back(text_allele("acg"));
             return vc;
         },
         {}, "chr1\t100\t.\tACGTNNN\tacg\t.\t.\t.\n"},
        {"RefTailAppendedAsStored",
         [] {
             VariantContext vc = plain_site("Gct");
             // REF has three bases. A tail of 2 adds "ct" and a tail of 1 adds "t", in the stored
             // lower case, though the REF column is upper case; tails of 3 and 5, not shorter than
             // REF, add nothing.
             vc.alts = {text_allele("A", 2), text_allele("C", 3), text_allele("T", 5), text_allele("AA", 1)};
             return vc;
         },
         {}, "chr1\t100\t.\tGCT\tAct,C,T,AAt\t.\t.\t.\n"},
        {"SymbolicAlleles",
         [] {
             VariantContext vc = plain_site(REF3);
             vc.alts = {text_allele("G"), symbolic("<*:DEL>"), non_ref_allele(), symbolic("<DEL>"),
                        symbolic("<INS:ME:ALU>"), symbolic("<*>")};
             return vc;
         },
         {}, "chr1\t100\t.\tGCT\tG,<*:DEL>,<NON_REF>,<DEL>,<INS:ME:ALU>,<*>\t.\t.\t.\n"},
        {"SampleWithoutValues",
         [] {
             VariantContext vc = plain_site();
             vc.addFormat("A", "GT", "0/1");
             vc.addFormatInt("A", "DP", 12);
             return vc;
         },
         {"A", "B"}, "chr1\t100\t.\tA\t.\t.\t.\t.\tGT:DP\t0/1:12\t./.\n"},
        {"GtFirstAndMissingValues",
         [] {
             VariantContext vc = plain_site();
             // FORMAT is the union of the samples' keys, GT first and the others in byte order. A
             // has no GT and gets ./. there, while the other gaps get a single dot.
             vc.addFormatInt("A", "DP", 5);
             vc.addFormatInt("A", "AD", 3);
             vc.addFormatInt("A", "AD", 2);
             vc.addFormat("B", "GT", "1/1");
             vc.addFormat("C", "PL", "0");  // no column, still in FORMAT
             return vc;
         },
         {"A", "B"}, "chr1\t100\t.\tA\t.\t.\t.\t.\tGT:AD:DP:PL\t./.:3,2:5:.\t1/1:.:.:.\n"},
        {"FirstKeyNotGt",
         [] {
             VariantContext vc = plain_site();
             // A has no column, yet its AD is in FORMAT and comes first. B lacks AD, and the
             // missing first entry is written ./. although it is not a GT, hence ./.:4.
             vc.addFormatInt("A", "AD", 4);
             vc.addFormatInt("B", "DP", 4);
             return vc;
         },
         {"B", "C"}, "chr1\t100\t.\tA\t.\t.\t.\t.\tAD:DP\t./.:4\t./.\n"},
        {"NoSampleValuesAtAll", [] { return plain_site(); }, {"A"}, "chr1\t100\t.\tA\t.\t.\t.\t.\tGT\t./.\n"},
    };
    return cases;
}

class DataLine : public testing::TestWithParam<RecordLineCase> {};
}  // namespace

TEST_P(DataLine, WritesTheColumns) {
    const VariantContext vc = GetParam().build();
    EXPECT_EQ(written_text([&](IOHandle* out) { vc.write(out, GetParam().sampleNames); }), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataLine, testing::ValuesIn(record_line_cases()),
                         [](const testing::TestParamInfo<RecordLineCase>& info) { return info.param.name; });

TEST(VariantContext, ValueListsAndClear) {
    VariantContext vc = plain_site();
    vc.addInfoInt("DP", 3);
    vc.setInfoFlag("DP", true);  // a flag drops the values
    // A flag is a key with an empty list. getInfo returns an empty list for an absent key too, so
    // the map itself is asked as well.
    EXPECT_TRUE(vc.getInfo("DP").empty());
    EXPECT_EQ(vc.info.count("DP"), 1u);
    vc.setInfoFlag("DP", false);
    EXPECT_EQ(vc.info.count("DP"), 0u);
    // The addresses are compared: an absent key yields the one shared empty list.
    EXPECT_EQ(&vc.getInfo("absent"), &empty_value_list());
    vc.addInfo("X", "%d-%s", 4, "y");
    EXPECT_EQ(vc.getInfo("X"), (std::vector<std::string>{"4-y"}));
    vc.eraseInfo("X");
    EXPECT_TRUE(vc.info.empty());

    EXPECT_EQ(&vc.getFormat("nobody", "GT"), &empty_value_list());
    vc.eraseFormat("nobody", "GT");
    EXPECT_TRUE(vc.samples.empty()) << "looking at an absent sample must not create it";
    // Written as a difference because 2147483648 does not fit an int. The smallest int must keep
    // its sign and its ten digits.
    vc.addFormatInt("S", "DP", -2147483647 - 1);
    EXPECT_EQ(vc.getFormat("S", "DP"), (std::vector<std::string>{"-2147483648"}));
    vc.eraseFormat("S", "DP");
    EXPECT_TRUE(vc.samples.at("S").empty());

    vc.alts.push_back(star_allele());
    vc.id = "x";
    vc.filter = "PASS";
    vc.qual = 5;
    vc.end = 200;
    vc.addInfoInt("DP", 1);
    vc.clear();
    EXPECT_TRUE(vc.alts.empty() && vc.chrom.empty() && vc.id.empty() && vc.filter.empty());
    EXPECT_TRUE(vc.info.empty() && vc.samples.empty());
    EXPECT_EQ(vc.pos, 0);
    EXPECT_EQ(vc.end, 0);
    // A cleared QUAL is NaN, which is unequal even to itself, so a comparison with == could not
    // succeed.
    EXPECT_TRUE(std::isnan(vc.qual));
    EXPECT_EQ(vc.ref.length, 1) << "clear keeps the REF";
}

TEST(SymbolicAllele, KnownCodesAndNamesOfTheirOwn) {
    SymbolicAlleleTable table;
    EXPECT_EQ(*table.lookup("<*:DEL>", 7), 4);
    EXPECT_EQ(*table.lookup("<NON_REF>", 9), 14);
    EXPECT_NE(*table.lookup("<NON_REF", 8), 14) << "a name matches only at its full length";
    std::set<int> codes;
    // The empty name and names without their closing bracket are ordinary names here: each gets a
    // code of its own.
    for (const char* name : {"<*>", "<DEL>", "<INS:ME:ALU>", "", "<NON_REF", "<*:DEL"}) {
        const char* code = table.lookup(name, std::strlen(name));
        EXPECT_EQ(table.lookup(name, std::strlen(name)), code) << "the same name keeps its code";
        EXPECT_GT(*code, 0) << name;
        EXPECT_LT(*code, 32) << name;
        ASSERT_NE(table.text(static_cast<unsigned char>(*code)), nullptr);
        EXPECT_EQ(*table.text(static_cast<unsigned char>(*code)), name);
        codes.insert(*code);
    }
    EXPECT_EQ(codes.size(), 6u);
    EXPECT_EQ(codes.count(4) + codes.count(14), 0u);
    EXPECT_EQ(table.text(0), nullptr);
    EXPECT_EQ(table.text(200), nullptr);
}

TEST(SymbolicAllele, ThreadsAgreeOnNewNames) {
    SymbolicAlleleTable table;
    const std::vector<std::string> names = {"<A>", "<B>", "<C>", "<D>", "<E>", "<F>", "<G>", "<H>"};
    // The outer vector has its full size before the threads start and each thread touches only its
    // own inner vector, so the results need no lock.
    std::vector<std::vector<int>> seen(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round)
                for (size_t i = 0; i < names.size(); ++i) {
                    // Each thread starts at another name, so the new names are asked for in
                    // different orders at the same time.
                    const std::string& name = names[(i + t) % names.size()];
                    if (round == 0) seen[t].push_back(0);
                    const int code = *table.lookup(name.data(), name.size());
                    if (round == 0) seen[t].back() = code;
                }
        });
    for (std::thread& thread : threads) thread.join();
    std::set<int> codes;
    for (const std::string& name : names) {
        const int code = *table.lookup(name.data(), name.size());
        codes.insert(code);
        EXPECT_EQ(*table.text(static_cast<unsigned char>(code)), name);
    }
    EXPECT_EQ(codes.size(), names.size());
    // seen[t] is in the order of thread t, so the same shift finds the name again: t = 5 and i = 4
    // give 9 % 8 = 1, which is "<B>". The length 3 fits each of the names.
    for (size_t t = 0; t < seen.size(); ++t)
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(seen[t][i], *table.lookup(names[(i + t) % names.size()].data(), 3));
}

TEST(SymbolicAllele, NoCodeLeftIsAnError) {
    SymbolicAlleleTable table;
    // Of the 31 codes, 4 and 14 belong to fixed names, which leaves 29 for new ones: <CN0> to
    // <CN28>.
    for (int i = 0; i < 29; ++i) {
        const std::string name = "<CN" + std::to_string(i) + ">";
        table.lookup(name.data(), name.size());
    }
    EXPECT_EQ(*table.lookup("<CN3>", 5), *table.lookup("<CN3>", 5)) << "known names still resolve";
    try {
        table.lookup("<CN29>", 6);
        FAIL() << "a thirtieth name got a code";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No symbolic allele code left for <CN29>: at most 31 distinct symbolic alleles can be told apart");
    }
}
