// The FASTA reference and its ".fai" index, checked against samtools faidx.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "readdata/genome/FastaReference.h"
#include "support/TestSupport.h"

namespace {
// The bases of [begin, end), or "<n>" for a result n that is no count of bases.
std::string fetch_text(FastaReference& ref, const char* contig, Locus begin, Locus end) {
    std::string out(end > begin ? std::min<Locus>(end - begin, 1u << 20) : 0, '#');
    const int n = ref.fetch(contig, begin, end, out.data());
    if (n < 0) return "<" + std::to_string(n) + ">";
    EXPECT_EQ(out.find_first_not_of('#', size_t(n)), std::string::npos) << "wrote past the count";
    out.resize(size_t(n));
    return out;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return text;
}

struct Region {
    std::string contig;
    Locus begin;
    Locus end;
};

// One samtools faidx run over all regions; the sequences in region order.
std::vector<std::string> samtools_faidx(const std::string& fasta, const std::vector<Region>& regions) {
    std::vector<std::string> args = {"faidx", fasta};
    for (const Region& r : regions)
        args.push_back(r.contig + ":" + std::to_string(r.begin + 1) + "-" + std::to_string(r.end));
    ProcessResult peer = run_process("/usr/bin/samtools", args);
    EXPECT_EQ(peer.status, 0) << peer.err;
    std::vector<std::string> sequences;
    size_t at = 0;
    while (at < peer.out.size()) {
        size_t line_end = peer.out.find('\n', at);
        if (line_end == std::string::npos) line_end = peer.out.size();
        const std::string line = peer.out.substr(at, line_end - at);
        if (!line.empty() && line[0] == '>')
            sequences.emplace_back();
        else if (!sequences.empty())
            sequences.back() += line;
        at = line_end + 1;
    }
    return sequences;
}

void compare_with_samtools(const std::string& fasta, const std::vector<Region>& regions) {
    FastaReference ref(fasta.c_str());
    const std::vector<std::string> expected = samtools_faidx(fasta, regions);
    ASSERT_EQ(expected.size(), regions.size());
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        ASSERT_EQ(fetch_text(ref, r.contig.c_str(), r.begin, r.end), upper(expected[i]))
            << fasta << " " << r.contig << ":" << r.begin << "-" << r.end;
    }
}

void expect_open_failure(const std::string& path, const std::string& message) {
    testing::internal::CaptureStderr();
    try {
        FastaReference ref(path.c_str());
        ADD_FAILURE() << "opened " << path;
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid input file");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
}
}  // namespace

// Every range of the small contigs: odd line widths, one base per line, CRLF
// line ends, one-line contigs, lower case, N and gap symbols.
TEST(FastaReferencePeer, EveryRangeOfOddLayoutsMatchesSamtools) {
    const std::string fasta = test_data("odd.fa");
    FastaReference ref(fasta.c_str());
    std::vector<Contig> contigs;
    std::map<std::string, int> numbers;
    ref.getContigs(contigs, numbers);
    ASSERT_EQ(contigs.size(), 6u);
    std::vector<Region> regions;
    for (const Contig& c : contigs)
        for (Locus begin = 0; begin < c.length; ++begin)
            for (Locus end = begin + 1; end <= c.length; ++end) regions.push_back({c.name, begin, end});
    compare_with_samtools(fasta, regions);
}

// A real slice with 60 bases per line: line borders, contig ends, ranges
// running past the end (both tools clamp) and random ranges.
TEST(FastaReferencePeer, RealSliceMatchesSamtools) {
    std::vector<Region> regions;
    const Locus borders[] = {0, 1, 58, 59, 60, 61, 119, 120, 121, 7199, 7200, 14939, 14940, 14999, 15000};
    for (const char* contig : {"chr17", "chr20"})
        for (Locus begin : borders)
            for (Locus end : borders)
                if (begin < end) regions.push_back({contig, begin, end});
    regions.push_back({"chr20", 14990, 20000});
    std::mt19937 random(17);
    for (int i = 0; i < 200; ++i) {
        const Locus begin = random() % 15000;
        regions.push_back({i % 2 ? "chr17" : "chr20", begin, begin + 1 + Locus(random() % 3000)});
    }
    compare_with_samtools(test_data("ref_slice.fa"), regions);

    // Bases [59, 62) of a 60/61 layout sit at offsets +59, +61 and +62.
    const std::string file = read_file(test_data("ref_slice.fa"));
    const size_t offset = 7;  // of chr17, from its ".fai" row
    FastaReference ref(test_data("ref_slice.fa").c_str());
    EXPECT_EQ(fetch_text(ref, "chr17", 59, 62),
              upper(std::string{file[offset + 59], file[offset + 61], file[offset + 62]}));
}

// A FASTA changed after samtools indexed it, with the old ".fai" kept: every
// row still lies inside the file, so only its layout shows that the fetches
// would read header text and line ends as bases. Edits that keep the layout
// open and read the file's bases.
TEST(FastaReferencePeer, FileEditedAfterItsIndexIsRefused) {
    TempDir dir;
    std::mt19937 random(11);
    auto bases = [&](size_t n) {
        std::string text(n, 'A');
        for (char& c : text) c = "ACGT"[random() % 4];
        return text;
    };
    auto wrap = [](const std::string& seq, size_t width, const char* eol) {
        std::string text;
        for (size_t at = 0; at < seq.size(); at += width) text += seq.substr(at, width) + eol;
        return text;
    };
    const std::string alpha = bases(130), beta = bases(250), gamma = bases(50);
    auto fasta = [&](const std::string& betaName, size_t width, const char* eol, const std::string& betaSeq,
                     const std::string& gammaSeq) {
        return std::string(">alpha") + eol + wrap(alpha, width, eol) + ">" + betaName + eol +
               wrap(betaSeq, width, eol) + ">gamma" + eol + wrap(gammaSeq, width, eol);
    };
    const std::string path = dir.file("ref.fa");
    const std::string original = fasta("beta", 60, "\n", beta, gamma);
    write_file(path, original);
    const ProcessResult indexed = run_process("/usr/bin/samtools", {"faidx", path});
    ASSERT_EQ(indexed.status, 0) << indexed.err;

    struct Case {
        const char* label;
        std::string text;
        const char* refused;  // the contig and line named, or nullptr when it opens
        std::string betaRead = {};
    };
    const size_t gammaHeaderEnd = original.find(">gamma") + 6;
    std::string betaEdited = beta;
    betaEdited[100] = betaEdited[100] == 'A' ? 'C' : 'A';
    const std::vector<Case> cases = {
        {"rewrapped narrower", fasta("beta", 50, "\n", beta, gamma), "alpha at line 1"},
        {"rewrapped wider", fasta("beta", 65, "\n", beta, gamma), "alpha at line 1"},
        {"CRLF line ends", fasta("beta", 60, "\r\n", beta, gamma), "alpha at line 1"},
        {"a header grown", ">alpha sample 1\n" + original.substr(7), "alpha at line 1"},
        {"a later header cut", fasta("b", 60, "\n", beta, gamma), "beta at line 2"},
        {"a line of bases added", fasta("beta", 60, "\n", beta + bases(60), gamma), "beta at line 2"},
        {"bases added to the last contig", fasta("beta", 60, "\n", beta, gamma + "AC"), "gamma at line 3"},
        // A one-line contig moved by its line's bytes: its line end lands on
        // the header's.
        {"a header grown by a line's bytes", original.substr(0, gammaHeaderEnd) + " " + std::string(50, 'x') +
                                                 original.substr(gammaHeaderEnd),
         "gamma at line 3"},
        {"a base changed in place", fasta("beta", 60, "\n", betaEdited, gamma), nullptr, betaEdited},
        {"the last line end dropped", original.substr(0, original.size() - 1), nullptr, beta},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(path, c.text);
        if (c.refused) {
            expect_open_failure(path, std::string("FASTA index entry for ") + c.refused +
                                          " does not match FASTA file " + path + "\n");
            continue;
        }
        FastaReference ref(path.c_str());
        EXPECT_EQ(fetch_text(ref, "alpha", 0, 130), alpha);
        EXPECT_EQ(fetch_text(ref, "beta", 0, 250), c.betaRead);
        EXPECT_EQ(fetch_text(ref, "gamma", 0, 50), gamma);
    }
}

// A compressed FASTA is said to be compressed, with the commands that make
// a plain one with its index, before any index is looked at: bgzip's with
// the .fai and .gzi that samtools makes for it (whose rows count
// uncompressed bytes, so the index was blamed), without an index, and
// gzip's with the plain file's .fai beside it.
TEST(FastaReferencePeer, CompressedFastaNamesTheRemedy) {
    TempDir dir;
    const std::string plain = dir.file("ref.fa");
    std::filesystem::copy_file(test_data("ref_slice.fa"), plain);
    auto run = [](const std::string& tool, const std::vector<std::string>& args) {
        const ProcessResult r = run_process(find_program(tool), args);
        ASSERT_EQ(r.status, 0) << tool << ": " << r.err;
    };
    run("bgzip", {"-k", plain});
    run("samtools", {"faidx", plain + ".gz"});
    ASSERT_TRUE(std::filesystem::exists(plain + ".gz.gzi"));
    std::filesystem::copy_file(plain + ".gz", dir.file("bare.fa.bgz"));
    const ProcessResult gzip = run_process(find_program("gzip"), {"-c", plain});
    ASSERT_EQ(gzip.status, 0) << gzip.err;
    write_file(dir.file("gzip.fa"), gzip.out);
    std::filesystem::copy_file(test_data("ref_slice.fa.fai"), dir.file("gzip.fa.fai"));
    struct Case {
        std::string path, plain;  // the compressed file and the plain copy the remedy makes
    } cases[] = {
        {plain + ".gz", plain},
        {dir.file("bare.fa.bgz"), dir.file("bare.fa")},
        {dir.file("gzip.fa"), dir.file("gzip.fa.fa")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        expect_open_failure(c.path, "FASTA file " + c.path +
                                        " is compressed, and only plain FASTA is read: decompress it and index the "
                                        "plain file with: bgzip -dc " + c.path + " > " + c.plain +
                                        " && samtools faidx " + c.plain + "\n");
    }
    // The remedy's commands make a reference that opens.
    std::filesystem::remove(plain);
    std::filesystem::remove(plain + ".fai");
    const ProcessResult decompressed = run_process(find_program("bgzip"), {"-dc", plain + ".gz"});
    ASSERT_EQ(decompressed.status, 0) << decompressed.err;
    write_file(plain, decompressed.out);
    run("samtools", {"faidx", plain});
    FastaReference ref(plain.c_str()), original(test_data("ref_slice.fa").c_str());
    EXPECT_EQ(fetch_text(ref, "chr20", 0, 15000), fetch_text(original, "chr20", 0, 15000));
}

TEST(FastaReference, RangesAndContigs) {
    TempDir dir;
    const std::string fasta = dir.file("t.fa");
    write_file(fasta, ">c\nacgtnN-*xZ\nAC\n>e\n>d\nNNNN\n");
    write_file(fasta + ".fai", "c\t12\t3\t10\t11\nd x y\t4\t23\t4\t5\ne\t0\t20\t0\t0\n");
    FastaReference ref(fasta.c_str());
    struct Case {
        Locus begin, end;
        std::string bases;
    };
    const std::vector<Case> cases = {
        {0, 12, "ACGTNN-*XZAC"},  // letters up, other bytes as they are
        {8, 11, "XZA"},
        {9, 200, "ZAC"},    // clamped to the contig's end
        {9, LOCUS_MAX, "ZAC"},
        {12, 13, ""},       // at the end
        {500, 600, ""},     // beyond it
        {5, 5, ""},         // empty
        {6, 2, ""},         // reversed
    };
    for (const Case& c : cases) EXPECT_EQ(fetch_text(ref, "c", c.begin, c.end), c.bases) << c.begin;
    EXPECT_EQ(fetch_text(ref, "d", 0, 4), "NNNN");  // the name ends at the blank
    EXPECT_EQ(fetch_text(ref, "e", 0, 4), "");      // an empty contig
    testing::internal::CaptureStderr();
    EXPECT_EQ(fetch_text(ref, "nope", 0, 4), "<-1>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // silently

    // getContigs appends in ".fai" order and skips names already numbered.
    std::vector<Contig> contigs = {{"x", 0, 9}};
    std::map<std::string, int> numbers = {{"x", 0}, {"d", 7}};
    ref.getContigs(contigs, numbers);
    ASSERT_EQ(contigs.size(), 3u);
    EXPECT_STREQ(contigs[1].name, "c");
    EXPECT_EQ(contigs[1].length, 12u);
    EXPECT_STREQ(contigs[2].name, "e");
    EXPECT_EQ(numbers.at("c"), 1);
    EXPECT_EQ(numbers.at("e"), 2);
    EXPECT_EQ(numbers.at("d"), 7);
}

// One-line contigs longer than a copy's read buffer, fetched across its borders.
TEST(FastaReference, LongLinesAcrossTheReadBuffer) {
    TempDir dir;
    std::mt19937 random(5);
    std::string bases(300000, 'A');
    for (char& c : bases) c = "ACGTacgt"[random() % 8];
    write_file(dir.file("long.fa"), ">one\n" + bases + "\n");
    write_file(dir.file("long.fa.fai"), "one\t300000\t5\t300000\t300001\n");
    FastaReference ref(dir.file("long.fa").c_str());
    EXPECT_EQ(fetch_text(ref, "one", 0, 300000), upper(bases));
    for (Locus begin : {0u, 65530u, 65536u, 131070u, 299990u})
        EXPECT_EQ(fetch_text(ref, "one", begin, begin + 20), upper(bases.substr(begin, 20))) << begin;
}

TEST(FastaReference, OpenFailures) {
    TempDir dir;
    const std::string fasta = dir.file("t.fa");
    write_file(fasta, ">c\nACGTACGTAC\nAC\n");
    expect_open_failure(dir.file("none.fa"), "Failed to open FASTA file " + dir.file("none.fa") +
                                                 ": No such file or directory\n");
    expect_open_failure(fasta, "Failed to find FASTA index file for " + fasta + "\n");
    expect_open_failure("/dev/null", "FASTA file /dev/null is not a regular file\n");

    // A dot in a directory name is no extension to replace.
    ASSERT_EQ(mkdir(dir.file("d.x").c_str(), 0755), 0);
    write_file(dir.file("d.x/ref"), ">c\nACGT\n");
    write_file(dir.file("d.fai"), "c\t4\t3\t4\t5\n");
    expect_open_failure(dir.file("d.x/ref"),
                        "Failed to find FASTA index file for " + dir.file("d.x/ref") + "\n");

    struct Case {
        const char* label;
        std::string fai;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no tab", "c 12 3 10 11\n", "Malformed FASTA index entry at line 1\n"},
        {"three numbers", "c\t12\t3\t10\n", "Malformed FASTA index entry at line 1\n"},
        {"no number", "c\t12\t3\tten\t11\n", "Malformed FASTA index entry at line 1\n"},
        {"negative", "c\t-12\t3\t10\t11\n", "Malformed FASTA index entry at line 1\n"},
        {"length beyond 32 bits", "c\t4294967296\t3\t10\t11\n",
         "Malformed FASTA index entry at line 1\n"},
        {"no bases per line", "c\t12\t3\t0\t1\n", "Malformed FASTA index entry at line 1\n"},
        {"fewer bytes than bases", "c\t12\t3\t10\t9\n", "Malformed FASTA index entry at line 1\n"},
        {"duplicate", "c\t2\t3\t10\t11\nc\t2\t3\t10\t11\n",
         "Duplicate FASTA index entry at line 2\n"},
        {"offset beyond the file", "c\t12\t3\t10\t11\nd\t1\t99\t10\t11\n",
         "FASTA index entry for d at line 2 lies outside FASTA file " + fasta + "\n"},
        {"contig longer than the file", "c\t14\t3\t10\t11\n",
         "FASTA index entry for c at line 1 lies outside FASTA file " + fasta + "\n"},
        {"line bytes beyond the file", "c\t12\t3\t10\t14\n",
         "FASTA index entry for c at line 1 lies outside FASTA file " + fasta + "\n"},
        {"arithmetic that would wrap", "c\t4294967295\t18446744073709551615\t1\t4294967295\n",
         "FASTA index entry for c at line 1 lies outside FASTA file " + fasta + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(fasta + ".fai", c.fai);
        expect_open_failure(fasta, c.err);
    }

    // The trailing text of a row and a name cut at a blank are fine.
    write_file(fasta + ".fai", "c first\t12\t3\t10\t11\textra\n");
    FastaReference ref(fasta.c_str());
    EXPECT_EQ(fetch_text(ref, "c", 0, 12), "ACGTACGTACAC");
}

// genome.fasta with genome.fai and no genome.fasta.fai.
TEST(FastaReference, IndexWithReplacedExtension) {
    TempDir dir;
    write_file(dir.file("genome.fasta"), ">c\nACGT\n");
    write_file(dir.file("genome.fai"), "c\t4\t3\t4\t5\n");
    FastaReference ref(dir.file("genome.fasta").c_str());
    EXPECT_EQ(fetch_text(ref, "c", 1, 3), "CG");
}

// A file cut short while open fails the fetch, and the next fetch of what is
// still there works.
TEST(FastaReference, TruncatedWhileOpen) {
    TempDir dir;
    const std::string fasta = dir.file("t.fa");
    write_file(fasta, ">c\nACGTACGTAC\nACGTACGTAC\nACG\n");
    write_file(fasta + ".fai", "c\t23\t3\t10\t11\n");
    FastaReference ref(fasta.c_str());
    ASSERT_EQ(truncate(fasta.c_str(), 20), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fetch_text(ref, "c", 5, 20), "<-1>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Truncated contig c in FASTA file " + fasta + "\n");
    EXPECT_EQ(fetch_text(ref, "c", 0, 5), "ACGTA");
}

// Copies on several threads each read at their own position, and outlive
// the reference they were made from.
TEST(FastaReference, CopiesReadConcurrently) {
    auto original = std::make_unique<FastaReference>(test_data("ref_slice.fa").c_str());
    std::map<std::string, std::string> whole;
    for (const char* contig : {"chr17", "chr20"}) whole[contig] = fetch_text(*original, contig, 0, LOCUS_MAX >> 12);
    ASSERT_EQ(whole["chr20"].size(), 15000u);

    std::vector<FastaReference> copies(4, *original);
    original.reset();
    std::vector<int> mismatches(copies.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < copies.size(); ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random{unsigned(t)};
            std::string out(2000, ' ');
            for (int i = 0; i < 3000; ++i) {
                const char* contig = random() % 2 ? "chr17" : "chr20";
                const Locus begin = random() % 15000;
                const Locus end = begin + 1 + random() % 2000;
                const int n = copies[t].fetch(contig, begin, end, out.data());
                if (n < 0 || whole.at(contig).compare(begin, size_t(n), out, 0, size_t(n)) != 0 ||
                    size_t(n) != std::min<size_t>(end, 15000) - begin)
                    ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}
