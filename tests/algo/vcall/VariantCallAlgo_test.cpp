// The calling framework's algorithm side: what construction and setup put
// into the header, the GQ band lists, the annotation keys resolved against
// the annotator registry.
#include "algo/vcall/VariantCallAlgo.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Log10Tables.h"
#include "readdata/genome/FastaReference.h"
#include "support/TestSupport.h"

namespace {
// The framework alone: no engines are made here.
class BareCaller : public VariantCallAlgo {
public:
    // The name given here is the prefix of the caller's error texts: GvcfNeedsExactlyOneSample
    // expects a message that starts with "BareCaller: ".
    explicit BareCaller(ShardContext* ctx) : VariantCallAlgo(ctx, "BareCaller") {}
    std::unique_ptr<Algo::Engine> create_engine(ShardContext*, int) override { return nullptr; }
};

// A reference of two short contigs at path (its folder must exist).
void write_reference(const std::string& path) {
    write_file(path, ">c1\nACGTACGTAC\n>c2\nGGGG\n");
    // The index columns are name, length, byte offset of the first base, bases per line and bytes
    // per line, and must match the FASTA text above. ">c1" and its newline take 4 bytes, so c1
    // starts at 4; its 10 bases and newline end at 15, and 4 more bytes of ">c2" line put c2 at
    // 19. Changing a sequence or a contig name means recounting these.
    write_file(path + ".fai", "c1\t10\t4\t10\t11\nc2\t4\t19\t4\t5\n");
}

// The header's meta lines and definitions as the written file shows them.
std::string header_text(VariantCallAlgo& algo, const TempDir& dir) {
    // Options, samples and bands have to be set on algo before this call, because setup() runs
    // here. The file is read only after close(), so the text is that of a finished output.
    algo.outputPath = dir.file("out.vcf");
    algo.setup();
    algo.close();
    const std::string text = read_file(dir.file("out.vcf"));
    // Cuts off the column line and whatever follows it. Without a "#CHROM" line find gives npos,
    // and the whole text is returned.
    return text.substr(0, text.find("#CHROM"));
}

// Each search restarts one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An annotator of two keys, one INFO and one FORMAT.
const HeaderDef kTestDefinitions[] = {
    {0, "TestInfoKey", "1", "Integer", "\"A test value\""},
    {1, "TestFormatKey", "1", "Float", "\"A test sample value\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// This table and the next offer the same key with different Number, Type and Description, so the
// header line alone shows which annotator served it. The row with a null id ends a table.
const HeaderDef kLaterDefinitions[] = {
    {0, "TestSharedKey", "A", "Float", "\"Served by the later annotator\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const HeaderDef kEarlierDefinitions[] = {
    {0, "TestSharedKey", "1", "Integer", "\"Served by the earlier annotator\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Only the definition table matters to these tests, so annotate() does nothing.
class HeaderAnnotator : public Annotator {
public:
    explicit HeaderAnnotator(const HeaderDef* defs) : Annotator(defs) {}
    void annotate(VariantContext&, const AnnotationContext&) const override {}
};

// Built on the first call and kept until the program ends, so a pointer to it held elsewhere stays
// valid after the test that asked for it.
HeaderAnnotator& test_annotator() {
    static HeaderAnnotator annotator(kTestDefinitions);
    return annotator;
}
}  // namespace

// The order of the list decides, not the place in the name: "b37_and_hg19.fa" gives hg19 although
// b37 stands first, and "hg38_b37.fa" gives b37 because hg38 is tried last.
TEST(VariantCallAlgo, AssemblyIsGuessedFromTheReferencePath) {
    // The first name found in the order hg18, hg19, b36, b37 or v37, hg38
    // wins; none gives hg19.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ref_hg18.fa", "hg18"},       {"ref_hg19.fa", "hg19"},         {"ref_b36.fa", "b36"},
        {"ref_b37.fa", "b37"},         {"human_v37.fa", "b37"},         {"GRCh38_hg38.fa", "hg38"},
        {"b37_and_hg19.fa", "hg19"},   {"hg38_b37.fa", "b37"},          {"hg38_b36.fa", "b36"},
        {"plain.fa", "hg19"},
    };
    for (const auto& [name, assembly] : cases) {
        TempDir dir;
        write_reference(dir.file(name));
        FastaReference ref(dir.file(name).c_str());
        ShardContext ctx;
        ctx.ref = &ref;
        // The reference must be in ctx before this line: the contig and reference lines are
        // checked without any setup(), so construction alone has to put them into the header.
        BareCaller algo(&ctx);
        const std::vector<std::string> expected{"length=10", "assembly=" + assembly};
        const std::vector<std::string>* c1 = algo.header.findDefinition("contig", "c1");
        // findDefinition returns a pointer that is dereferenced next, so a missing contig has to
        // stop the test here.
        ASSERT_NE(c1, nullptr) << name;
        EXPECT_EQ(*c1, expected) << name;
        ASSERT_NE(algo.header.findDefinition("contig", "c2"), nullptr) << name;
        EXPECT_EQ(algo.header.getMeta("reference", 0), "file://" + dir.file(name)) << name;
    }
}

// The reference line holds the whole path, however long.
TEST(VariantCallAlgo, ReferenceLineHoldsALongPathWhole) {
    TempDir dir;
    std::string folder = dir.path();
    // Six nested folders of 200 letters add 6 * 201 = 1206 characters to the path, while each
    // single name stays below the 255 bytes that common file systems allow.
    for (int i = 0; i < 6; ++i) folder += "/" + std::string(200, char('a' + i));
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/ref.fa";
    // Guards the test itself: with a short path the check below would pass without proving
    // anything about long ones.
    ASSERT_GT(path.size(), 1100u);
    write_reference(path);
    FastaReference ref(path.c_str());
    ShardContext ctx;
    ctx.ref = &ref;
    BareCaller algo(&ctx);
    EXPECT_EQ(algo.header.getMeta("reference", 0), "file://" + path);
}

TEST(VariantCallAlgo, DefaultsAndRequestedAnnotations) {
    // No reference is set, so this also covers construction without one.
    ShardContext ctx;
    BareCaller algo(&ctx);
    EXPECT_EQ(algo.emitMode, EMIT_VARIANT);
    EXPECT_EQ(algo.callConf, 30.0);
    EXPECT_EQ(algo.emitConf, 30.0);
    EXPECT_EQ(algo.modes, 1 << MODE_TRAVERSAL);
    const std::set<std::string> defaults{"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR",
                                         "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                                         "InbreedingCoeff", "ExcessHet"};
    EXPECT_EQ(algo.requestedAnnotations, defaults);
    // Adding a key twice leaves one entry, and removing a key that was never requested changes
    // nothing.
    algo.add_annotation("CCC");
    algo.add_annotation("CCC");
    algo.remove_annotation("QD");
    algo.remove_annotation("NotThere");
    std::set<std::string> changed = defaults;
    changed.insert("CCC");
    changed.erase("QD");
    EXPECT_EQ(algo.requestedAnnotations, changed);
}

TEST(VariantCallAlgo, GqBandTexts) {
    // The list holds the upper bounds of the bands, the first band starting at 0. The default text
    // gives 1 to 60, then 70, 80, 90, 99 and a closing INT_MAX: 65 bounds for 65 bands.
    std::vector<int32_t> defaults;
    for (int b = 1; b <= 60; ++b) defaults.push_back(b);
    for (int b : {70, 80, 90, 99, INT_MAX}) defaults.push_back(b);
    std::vector<int32_t> hundred;
    for (int b = 1; b <= 100; ++b) hundred.push_back(b);
    hundred.push_back(INT_MAX);
    struct Case {
        const char* text;
        bool ok;
        std::vector<int32_t> bands;
    };
    // A range leaves out its end: "5-20/5" gives 5, 10 and 15, and in "1-60,60-99/10,99" the 60
    // comes from the second item and the 99 from the third. That is why "1-101" is accepted,
    // ending at 100, while "1-102" would reach 101 and is refused. A null text means one band for
    // everything, but an empty text is an error.
    const std::vector<Case> cases{
        {"1-60,60-99/10,99", true, defaults},
        {"5-20/5", true, {5, 10, 15, INT_MAX}},
        {"7", true, {7, INT_MAX}},
        {nullptr, true, {INT_MAX}},
        {"10,5", false, {}},
        {"0-10", false, {}},
        {"5-5", false, {}},
        {"1-5/0", false, {}},
        {"-3", false, {}},
        {"", false, {}},
        {"5,,9", false, {}},
        {"x", false, {}},
        // Blanks may stand before a number and at an item's end; any other
        // text an item leaves over refuses the list ("1-60;60-99" ran as
        // 1-60 alone).
        {" 1-60 , 60- 99/ 10,99 ", true, defaults},
        {"1-60;60-99", false, {}},
        {"1-60,60-99/10x,99", false, {}},
        {"5-", false, {}},
        {"3-9/2x", false, {}},
        {"1-60/", false, {}},
        {"7 8", false, {}},
        // Stepping past INT_MAX ends the list; the last bound is not doubled.
        {"1-2147483647/2147483647", true, {1, INT_MAX}},
        {"90-2147483647", false, {}},
        // GQ is at most 99: no band may start past 100, so there are at
        // most 100 bands ("1-2000000" wrote two million header lines).
        {"1-101", true, hundred},
        {"1-102", false, {}},
        {"1-2000000", false, {}},
        {"1-2000000000", false, {}},
        {"100", true, {100, INT_MAX}},
        {"101", false, {}},
        {"2147483647", false, {}},
        {"99-2147483647/1000", false, {}},
        {"100-2147483647/1000000000", false, {}},
        // Numbers that do not fit an int are refused, not wrapped.
        {"4294967301", false, {}},
        {"1-4294967301", false, {}},
        {"1-10/4294967297", false, {}},
        {"99999999999999999999", false, {}},
    };
    for (const Case& c : cases) {
        // The 42 shows that a successful parse replaces the old list instead of appending to it.
        // After a refusal the content is left unchecked.
        std::vector<int32_t> bands{42};
        // A std::string must not be built from a null pointer, and one case has a null text.
        const std::string name = c.text ? c.text : "(null)";
        EXPECT_EQ(VariantCallAlgo::parse_gq_bands(bands, c.text), c.ok) << name;
        if (c.ok) {
            EXPECT_EQ(bands, c.bands) << name;
        }
    }
}

// In EMIT_VARIANT mode the line depends on callConf being above emitConf: with 40 and 30, a site
// of quality 35 is written but lies below the calling confidence. With 30 and 40 no written site
// can fall between the two.
TEST(VariantCallAlgo, LowQualFilterLine) {
    init_log10_tables();
    struct Case {
        double callConf, emitConf;
        int32_t mode;
        bool filter;
    };
    // "all" writes sites below call_conf, filtered: it needs the line too.
    const std::vector<Case> cases{
        {30, 30, EMIT_VARIANT, false}, {40, 30, EMIT_VARIANT, true}, {30, 40, EMIT_VARIANT, false},
        {30, 30, EMIT_CONFIDENT, false}, {30, 30, EMIT_ALL, true},    {10, 40, EMIT_ALL, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ShardContext ctx;
        BareCaller algo(&ctx);
        algo.callConf = c.callConf;
        algo.emitConf = c.emitConf;
        algo.emitMode = c.mode;
        const std::string text = header_text(algo, dir);
        // Compares presence with the expected flag, so an unwanted line fails as well as a missing
        // one.
        EXPECT_EQ(text.find("##FILTER=<ID=LowQual,Description=\"Low quality\">\n") != std::string::npos, c.filter)
            << c.callConf << " " << c.emitConf << " " << c.mode;
    }
}

TEST(VariantCallAlgo, GvcfHeaderLines) {
    init_log10_tables();
    TempDir dir;
    ShardContext ctx;
    BareCaller algo(&ctx);
    algo.emitMode = EMIT_GVCF;
    // Must come before setup(), which throws in gVCF mode unless the header has exactly one
    // sample.
    algo.header.addSample("one");
    const std::string text = header_text(algo, dir);
    // One line per default bound: 60 bands of width 1 up to GQ 60, then 60-70, 70-80, 80-90, 90-99
    // and the open one from 99.
    EXPECT_EQ(count_of(text, "##GVCFBlock"), 65u);
    for (const char* line : {"##GVCFBlock0-1=minGQ=0(inclusive),maxGQ=1(exclusive)\n",
                             "##GVCFBlock59-60=minGQ=59(inclusive),maxGQ=60(exclusive)\n",
                             "##GVCFBlock60-70=minGQ=60(inclusive),maxGQ=70(exclusive)\n",
                             "##GVCFBlock90-99=minGQ=90(inclusive),maxGQ=99(exclusive)\n",
                             "##GVCFBlock99-2147483647=minGQ=99(inclusive),maxGQ=2147483647(exclusive)\n",
                             "##ALT=<ID=NON_REF,Description=\"Represents any possible alternative allele at this "
                             "location\">\n",
                             "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n",
                             "##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description=\"Minimum DP observed within "
                             "the GVCF block\">\n",
                             "##FORMAT=<ID=SB,Number=4,Type=Integer,Description=\"Per-sample component statistics "
                             "which comprise the Fisher's Exact Test to detect strand bias\">\n",
                             "##FORMAT=<ID=GT,", "##FORMAT=<ID=AD,", "##FORMAT=<ID=DP,", "##FORMAT=<ID=GQ,",
                             "##FORMAT=<ID=PL,"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("##INFO=<ID=DB,"), std::string::npos);

    TempDir other;
    BareCaller banded(&ctx);
    banded.emitMode = EMIT_GVCF;
    banded.header.addSample("one");
    // The bands are replaced before setup() because the header lines are made from gqBands there.
    // The bounds 5, 10, 15 and INT_MAX give four bands, the first from 0 to 5.
    ASSERT_TRUE(VariantCallAlgo::parse_gq_bands(banded.gqBands, "5-20/5"));
    const std::string bandedText = header_text(banded, other);
    EXPECT_EQ(count_of(bandedText, "##GVCFBlock"), 4u);
    for (const char* key : {"##GVCFBlock0-5=", "##GVCFBlock5-10=", "##GVCFBlock10-15=", "##GVCFBlock15-2147483647="})
        EXPECT_NE(bandedText.find(key), std::string::npos) << key;
}

TEST(VariantCallAlgo, GvcfNeedsExactlyOneSample) {
    init_log10_tables();
    // The counts on either side of the one that is allowed.
    for (int samples : {0, 2}) {
        TempDir dir;
        ShardContext ctx;
        BareCaller algo(&ctx);
        algo.emitMode = EMIT_GVCF;
        for (int s = 0; s < samples; ++s) algo.header.addSample(("s" + std::to_string(s)).c_str());
        algo.outputPath = dir.file("out.g.vcf");
        try {
            algo.setup();
            // Reached only when setup() returns normally. An exception of another type passes the
            // handler below and fails the test through the framework.
            ADD_FAILURE() << samples << " samples: no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "BareCaller: Only a single sample is allowed in GVCF emit mode");
        }
        // discard() has to work after a setup() that threw, and the folder must then hold no
        // output or index.
        algo.discard();
        EXPECT_TRUE(folder_entries(dir.path()).empty()) << samples;
    }
}

// A requested key adds its row of the serving annotator's table to the
// header and enables it there; an unknown key is named and passed over.
TEST(VariantCallAlgo, RequestedKeysResolveToTheirAnnotators) {
    init_log10_tables();
    HeaderAnnotator& annotator = test_annotator();
    // Construction order matters here: both offer TestSharedKey, and the one built second is
    // expected to serve it. They are static so that they outlive the test, like test_annotator().
    static HeaderAnnotator earlier(kEarlierDefinitions);
    static HeaderAnnotator later(kLaterDefinitions);
    TempDir dir;
    ShardContext ctx;
    BareCaller algo(&ctx);
    // Replaces the default keys, so that only these three are resolved and the error text below
    // can be compared whole.
    algo.requestedAnnotations = {"TestFormatKey", "NoSuchKey", "TestSharedKey"};
    testing::internal::CaptureStderr();
    const std::string text = header_text(algo, dir);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Unknown annotation NoSuchKey\n");
    EXPECT_NE(text.find("##FORMAT=<ID=TestFormatKey,Number=1,Type=Float,Description=\"A test sample value\">\n"),
              std::string::npos);
    // TestInfoKey sits in the same table as the requested TestFormatKey, so serving one key must
    // not bring in its neighbours' header lines.
    EXPECT_EQ(text.find("TestInfoKey"), std::string::npos);
    EXPECT_NE(text.find("##INFO=<ID=TestSharedKey,Number=A,Type=Float,Description=\"Served by the later "
                        "annotator\">\n"),
              std::string::npos);
    // The earlier annotator is missing from the active set because its only key went to the later
    // one. The unknown key appears in neither set.
    EXPECT_EQ(algo.activeAnnotators, (std::set<Annotator*>{&annotator, &later}));
    EXPECT_EQ(algo.enabledAnnotations, (AnnotationKeys{"TestFormatKey", "TestSharedKey"}));
}
