// The VCF header model: building, parsing, writing and merging, against the
// header lines of real VCF files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfTestSupport.h"

namespace {
// getline drops the line ends, so text ending in a newline gives no empty last element, and a
// missing final newline cannot be told from a present one. Tests that care about the last newline
// compare the whole text instead.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Locals go in reverse order, so the handle closes before the folder holding its file is removed.
// The returned header outlives both and must own all it parsed.
VCFHeader parsed(const std::string& text, const std::string& file = "in.vcf") {
    TempDir dir;
    std::unique_ptr<IOHandle> in = open_text(dir, text, file);
    VCFHeader header;
    header.parse(in.get());
    return header;
}

// Takes a non-const header because writing reorders its INFO definitions. The check on write is
// non-fatal, so the text still comes back for the caller to compare.
std::string written(VCFHeader& header) {
    return written_text([&](IOHandle* out) { EXPECT_GT(header.write(out), 0); });
}

// "##INFO=<ID=X,..." -> {"INFO", "X"}; {"", ""} for other lines.
std::pair<std::string, std::string> definition_key(const std::string& line) {
    // Matches only where ID is the first attribute; a line with ID further on counts as a meta
    // line here.
    const size_t equals = line.find("=<ID=");
    if (line.compare(0, 2, "##") != 0 || equals == std::string::npos) return {"", ""};
    // npos is the largest size_t, so min turns "no comma or bracket" into the end of the line. For
    // "##INFO=<ID=DP,Number=1>" equals is 6 and idEnd 13: the class is 4 characters from 2,
    // "INFO", and the ID 2 characters from 11, "DP".
    const size_t idEnd = std::min(line.find_first_of(",>", equals + 5), line.size());
    return {line.substr(2, equals - 2), line.substr(equals + 5, idEnd - equals - 5)};
}

// parse then write gives the original header lines, apart from the
// file-format line, in the documented order: the file-format line, the
// definitions by class name (INFO and FORMAT by ID), the meta lines as they
// came, the column line.
void expect_header_round_trip(const std::string& original, const std::string& file = "in.vcf") {
    // The added record ends the header for the parser. The original must end in a newline, or the
    // record would run on into the column line.
    VCFHeader header = parsed(original + "chr1\t1\t.\tA\t.\t.\t.\t.\n", file);
    const std::vector<std::string> out = lines_of(written(header));
    // Fatal, because front(), begin() + 1 and got.back() below need the file-format line and at
    // least one more.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), "##fileformat=VCFv4.2");
    std::vector<std::string> expected, meta;
    for (const std::string& line : lines_of(original)) {
        // Left out of the comparison since the written version is 4.2 whatever the original says.
        if (line.compare(0, 13, "##fileformat=") == 0) continue;
        expected.push_back(line);
        if (line.compare(0, 2, "##") == 0 && definition_key(line).first.empty()) meta.push_back(line);
    }
    std::vector<std::string> got(out.begin() + 1, out.end());
    EXPECT_EQ(got.back().compare(0, 6, "#CHROM"), 0);
    std::vector<std::string> gotMeta;
    std::pair<std::string, std::string> previous;
    bool inMeta = false;
    for (const std::string& line : got) {
        // Skips the column line, whose second character is 'C'.
        if (line[1] != '#') continue;
        const auto key = definition_key(line);
        if (key.first.empty()) {
            inMeta = true;
            gotMeta.push_back(line);
            continue;
        }
        EXPECT_FALSE(inMeta) << line << " after the meta lines";
        // Classes compare by byte value, so capitals such as INFO come before contig. The first
        // definition passes because previous starts as a pair of empty strings.
        EXPECT_LE(previous.first, key.first) << line;
        // Other classes keep the order they were added in, so their IDs may go down, as with chr10
        // before chr2 in reverse lists.
        if (previous.first == key.first && (key.first == "INFO" || key.first == "FORMAT")) {
            EXPECT_LE(previous.second, key.second) << line;
        }
        previous = key;
    }
    EXPECT_EQ(gotMeta, meta);
    // Sorting both sides leaves a check that no line was lost, doubled or altered. The order of
    // contigs is not seen here; BuildAndWrite pins it.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}
}  // namespace

TEST(VCFHeader, RoundTripOfA1000GenomesHeader) {
    expect_header_round_trip(read_file(test_data("vcf_header_1kgp.vcf")));
    expect_header_round_trip(read_file(test_data("vcf_header_1kgp.vcf")), "in.vcf.gz");
    const VCFHeader header = parsed(read_file(test_data("vcf_header_1kgp.vcf")));
    const std::vector<std::string>* meinfo = header.findDefinition("INFO", "MEINFO");
    ASSERT_NE(meinfo, nullptr);
    // The ID is held apart from the attributes, so Number, Type and Description give three items
    // and the three commas three more.
    EXPECT_EQ(meinfo->size(), 6u) << "a description is split at each of its three commas";
    EXPECT_EQ(header.getMeta("source", 0), std::string("1000GenomesPhase3Pipeline"));
    EXPECT_TRUE(header.samples.empty());
}

TEST(VCFHeader, ParseKeepsWhatTheLinesSay) {
    const VCFHeader header = parsed(
        "##fileformat=VCFv4.3\n"
        "##contig=<ID=chr1,length=1000,assembly=hg38>\n"
        "##contig=<ID=chr2,assembly=hg38>\n"
        "##contig=<ID=chrX,length=77>\n"
        "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth, total\">\n"
        "##note=<open but not closed\n"
        "##no equals sign\n"
        "##file=dropped as a start of fileformat\n"
        "##=dropped as well\n"
        "##key=a=b\r\t\n"
        "#a comment line\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS 2\n"
        "chr1\t5\t.\tA\t.\t.\t.\t.\n"
        "##after=the first record is not read\n");
    // Three lines are kept, in file order. The keys "file" and "" are both starts of "fileformat"
    // and so are dropped, the "#a comment line" leaves no trace, and the "\r\t" at the end of the
    // key line is trimmed. A value that opens with "<" but never closes stays a plain meta line.
    EXPECT_EQ(header.meta, (std::vector<std::string>{"note=<open but not closed", "no equals sign", "key=a=b"}));
    // Columns are split at tabs only, so a sample name may hold a space.
    EXPECT_EQ(header.samples, (std::vector<std::string>{"S1", "S 2"}));
    const auto& contigs = header.definitions.at("contig");
    ASSERT_EQ(contigs.size(), 3u);
    EXPECT_EQ(contigs[0].id, "chr1");
    EXPECT_EQ(contigs[0].attributes, (std::vector<std::string>{"length=1000", "assembly=hg38"}));
    // Quotes do not protect a comma: the description becomes two items, the second keeping its
    // leading space.
    EXPECT_EQ(*header.findDefinition("INFO", "DP"),
              (std::vector<std::string>{"Number=1", "Type=Integer", "Description=\"Depth", " total\""}));
    EXPECT_EQ(header.findDefinition("INFO", "AC"), nullptr);
    EXPECT_EQ(header.findDefinition("FILTER", "DP"), nullptr);

    // Contigs are grouped by their assembly attribute, in file order within a group; those without
    // one go under the empty string.
    const auto groups = header.getContigs();
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups.at("hg38").size(), 2u);
    EXPECT_STREQ(groups.at("hg38")[0].name, "chr1");
    EXPECT_EQ(groups.at("hg38")[0].length, 1000u);
    EXPECT_EQ(groups.at("hg38")[1].length, 0u) << "no length item";
    EXPECT_STREQ(groups.at("")[0].name, "chrX");

    // The value starts after the first '=', so later ones belong to it. The number picks among the
    // lines with that key, and the key must match whole: "ke" does not find "key".
    EXPECT_STREQ(header.getMeta("key", 0), "a=b");
    EXPECT_EQ(header.getMeta("key", 1), nullptr);
    EXPECT_EQ(header.getMeta("ke", 0), nullptr);
    // With a null key the number counts through all meta lines and the whole line comes back; here
    // 0 to 2 exist, so 3 gives null.
    EXPECT_STREQ(header.getMeta(nullptr, 1), "no equals sign");
    EXPECT_EQ(header.getMeta(nullptr, 3), nullptr);
}

TEST(VCFHeader, SampleColumnsOnlyAfterFormat) {
    const std::string columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    struct Case {
        std::string line;
        std::vector<std::string> samples;
    } cases[] = {
        {columns + "\tFORMAT\tA\tB", {"A", "B"}},
        {columns + "\tFORM\tA", {"A"}},  // a start of FORMAT counts
        {columns + "\tFORMAT", {}},       // no sample column
        {columns, {}},
        {columns + "\tFORMATS\tA", {}},
        {columns + "X\tFORMAT\tA", {}},
        {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINF\tFORMAT\tA", {}},
    };
    // The columns up to INFO must match exactly: "INFOX" and "INF" both lose the samples. Only the
    // ninth may be shortened, and "FORMATS" is too long to be a start of FORMAT.
    for (const Case& c : cases) EXPECT_EQ(parsed(c.line + "\n").samples, c.samples) << c.line;
}

TEST(VCFHeader, BuildAndWrite) {
    VCFHeader header;
    header.addMeta("source", "korvinta");
    header.addInfo("DP", "1", "Integer", "\"Depth\"");
    header.addInfo("AC", "A", "Integer", "\"Count\"");
    header.addDefinition("contig", "chr2", "length", "20", nullptr);
    header.addDefinition("contig", "chr1", "length", "10", "assembly", nullptr);  // odd key ignored
    header.addDefinition("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
    // A second definition with the same class and ID replaces the first, so one LowQual line is
    // written.
    header.addDefinition("FILTER", "LowQual", "Description", "\"Replaced\"", nullptr);
    // XX is not among the standard formats and adds nothing, as the expected text shows. The
    // others are given unsorted to show that writing orders them by ID.
    for (const char* id : {"PL", "GT", "AD", "DP", "GQ", "XX"}) header.addStandardFormat(id);
    // The contigs stay as added, chr2 before chr1, because their order carries meaning. Without
    // samples the column line ends at INFO, even though FORMAT definitions exist.
    EXPECT_EQ(written(header),
              "##fileformat=VCFv4.2\n"
              "##FILTER=<ID=LowQual,Description=\"Replaced\">\n"
              "##FORMAT=<ID=AD,Number=.,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the order listed\">\n"
              "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">\n"
              "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
              "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"The phred-scaled genotype likelihoods rounded to the closest integer\">\n"
              "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Count\">\n"
              "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
              "##contig=<ID=chr2,length=20>\n"
              "##contig=<ID=chr1,length=10>\n"
              "##source=korvinta\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    EXPECT_EQ(header.definitions.at("INFO")[0].id, "AC") << "writing sorts INFO in place";

    header.addSample("S1");
    header.addSample("S2");
    EXPECT_EQ(lines_of(written(header)).back(), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2");
}

TEST(VCFHeader, RemoveMetaAndDefinitions) {
    VCFHeader header;
    header.addMeta("source", "a");
    header.addMeta("sourceX", "b");
    header.addMeta("source", "c");
    // An entry without '=' can only be put in directly. Removal looks for the key followed by '=',
    // so both this one and "sourceX=b" stay.
    header.meta.push_back("source");
    header.removeMeta("source");
    EXPECT_EQ(header.meta, (std::vector<std::string>{"sourceX=b", "source"}));

    header.addInfo("A", "1", "Integer", "\"a\"");
    header.addInfo("B", "1", "Integer", "\"b\"");
    header.definitions["INFO"].push_back({"A", {}});  // a second A, as a parsed file may have
    header.addFormat("GT", "1", "String", "\"g\"");
    header.removeDefinition("ALT", nullptr);  // absent class: nothing happens
    // Removes each definition with the ID, the pushed duplicate included, not just the first.
    header.removeInfo("A");
    ASSERT_EQ(header.definitions.at("INFO").size(), 1u);
    EXPECT_EQ(header.definitions.at("INFO")[0].id, "B");
    header.removeInfo("B");
    EXPECT_EQ(header.definitions.count("INFO"), 0u) << "an emptied class goes";
    // A null ID removes the whole class.
    header.removeDefinition("FORMAT", nullptr);
    EXPECT_TRUE(header.definitions.empty());
}

TEST(VCFHeader, Merge) {
    VCFHeader ours;
    ours.addSample("B");
    ours.addMeta("source", "x");
    ours.addDefinition("contig", "chr1", "length", "10", nullptr);
    ours.addInfo("DP", "1", "Integer", "\"ours\"");
    VCFHeader other;
    other.addSample("A");
    other.addSample("B");
    other.addMeta("source", "x");
    other.addMeta("source", "y");
    // The length differs from ours, yet the merge succeeds: a contig is matched by its ID.
    other.addDefinition("contig", "chr1", "length", "99", nullptr);
    other.addInfo("DP", "1", "Integer", "\"theirs\"");
    other.addInfo("AC", "A", "Integer", "\"count\"");
    // Filled with junk of the wrong size to show that merge replaces the contents.
    std::vector<int> sampleIndex = {7, 7, 7};
    EXPECT_TRUE(ours.merge(other, sampleIndex));
    // One entry for each sample of the other header: the column it was given here, or -1 if this
    // header already had it. A is appended after B at 1, and B gives -1.
    EXPECT_EQ(sampleIndex, (std::vector<int>{1, -1}));
    EXPECT_EQ(ours.samples, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(ours.meta, (std::vector<std::string>{"source=x", "source=y"}));
    // On a shared ID our definition wins; only missing ones, such as AC, are taken over.
    EXPECT_EQ(ours.findDefinition("INFO", "DP")->back(), "Description=\"ours\"");
    EXPECT_NE(ours.findDefinition("INFO", "AC"), nullptr);

    other.addDefinition("contig", "chr2", nullptr);
    EXPECT_FALSE(ours.merge(other, sampleIndex)) << "a contig this header lacks";
}

// A meta line of 300 characters and a column line of 20 kB with two
// thousand samples are kept whole and written back unchanged.
TEST(VCFHeader, LongLinesKeptWhole) {
    const std::string value(300, 'v');
    VCFHeader built;
    built.addMeta("long", value.c_str());
    // "long=" is 5 characters, and the value adds 300.
    EXPECT_EQ(built.meta[0].size(), 305u);
    EXPECT_STREQ(built.getMeta("long", 0), value.c_str());

    std::string columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int i = 0; i < 2000; ++i) columns += "\tsample_" + std::to_string(i);
    ASSERT_GT(columns.size(), 20000u);
    const std::string longDefinition = "##INFO=<ID=X,Number=1,Type=String,Description=\"" + std::string(5000, 'd') + "\">";
    // The meta line stands before the definition here but is written after it, so the lines come
    // back unchanged while their order does not.
    const std::string text = "##fileformat=VCFv4.2\n##long=" + value + "\n" + longDefinition + "\n" + columns + "\n";
    for (const char* file : {"long.vcf", "long.vcf.gz"}) {
        VCFHeader header = parsed(text, file);
        ASSERT_EQ(header.samples.size(), 2000u) << file;
        EXPECT_EQ(header.samples.back(), "sample_1999");
        EXPECT_EQ(written(header), "##fileformat=VCFv4.2\n" + longDefinition + "\n##long=" + value + "\n" + columns + "\n");
    }
}

TEST(VCFHeaderSlow, RoundTripOfTheSharedVcfs) {
    for (const char* name : {"known_sites.vcf.gz", "truth.vcf.gz", "normal_germline.vcf.gz", "sources/vg-1mb1kgp/z.vcf.gz"}) {
        const std::string path = shared_data(name);
        if (path.empty()) return;
        // The status is that of grep, the last command in the pipe: 1 when no line starts with
        // '#'. The path is put in single quotes, so it must not hold one itself.
        const ProcessResult peer = run_process("/bin/sh", {"-c", "zcat '" + path + "' | grep '^#'"});
        ASSERT_EQ(peer.status, 0) << peer.err;
        SCOPED_TRACE(name);
        expect_header_round_trip(peer.out);
        // And straight from the BGZF file, as the readers will parse it.
        VCFHeader fromFile;
        // The handle lives only until the end of this statement, so the header must not keep it.
        fromFile.parse(open_iohandle(path.c_str(), "r").get());
        VCFHeader fromText = parsed(peer.out);
        // The file's parse stops at its first record, the text's at the end of input; both must
        // give the same header.
        EXPECT_EQ(written(fromFile), written(fromText));
    }
}
