// An input read by region needs its index. Without one the run ends with a
// single line that names every path looked for and the command that makes
// the index; a VCF is told compressed or plain by its bytes, whatever its
// name, and its index is looked for next to it under any name. The partial
// files of a merge are named the same way, once each; a gVCF part indexed
// by tabix, which misses its border blocks, is refused as well.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "readdata/index/LinearIndex.h"
#include "readdata/index/VcfIndexing.h"
#include "support/TestSupport.h"

namespace {
namespace fs = std::filesystem;

const std::string INDEXES_REFERENCE = test_data("ref_slice.fa");
const std::string INDEXES_READS = test_data("caller_sample.bam");
const std::string INDEXES_KNOWN = test_data("caller_known.vcf.gz");

std::string peer_output(const std::string& tool, const std::vector<std::string>& args) {
    const ProcessResult r = run_process(find_program(tool), args);
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    return r.out;
}

// "%" in text stands for the folder's path.
std::string in_index_folder(std::string text, const TempDir& dir) {
    for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, dir.path());
    return text;
}

ProcessResult run_with_known_sites_at(const std::string& known, const std::string& table) {
    return run_process(KORVINTA_BINARY,
                       {"-r", INDEXES_REFERENCE, "-i", INDEXES_READS, "--algo", "DeduZoz", "-k", known, table});
}

ProcessResult run_read_writer_on(const std::string& reads, const std::string& out) {
    return run_process(KORVINTA_BINARY, {"-r", INDEXES_REFERENCE, "-i", reads, "--algo", "ReadWriter", out});
}

ProcessResult run_merge_of(const std::string& part, const std::string& out) {
    return run_process(KORVINTA_BINARY, {"--algo", "Rozazazedu", "--merge", out, part});
}

// A partial gVCF over the end of one contig and the start of the next.
ProcessResult run_two_contig_shard(const std::string& out) {
    return run_process(KORVINTA_BINARY, {"-r", test_data("border_ref.fa"), "-i", test_data("border_sample.bam"),
                                         "--shard", "w17:1201-1600,w20:1-800", "--shard_param", "800/200", "--algo",
                                         "Rozazazedu", "--emit_mode", "gvcf", out});
}

// A plain VCF's .idx, as our writers make one for a plain output.
void write_plain_vcf_index(const std::string& path) {
    LinearIndex index(GenomeIndex::Options{"vcf"});
    vcf_indexing::index_whole_file(index, path);
    ASSERT_TRUE(index.save(path.c_str())) << path;
}
}  // namespace

// Each layout ends the run before anything is written, its line the whole
// of standard error: a set-up that opens an input more than once says it
// once. Then the commands named make indexes that serve.
TEST(InputIndexesPeer, AMissingIndexIsOneLineNamingThePathsAndTheCommand) {
    TempDir dir;
    const std::string known_text = peer_output("bgzip", {"-dc", INDEXES_KNOWN});
    for (const char* name : {"reads.bam", "csi.bam", "reads.data"}) fs::copy_file(INDEXES_READS, dir.file(name));
    peer_output("samtools", {"index", "-c", dir.file("csi.bam")});
    fs::copy_file(test_data("cram30.cram"), dir.file("reads.cram"));
    for (const char* name : {"known.vcf.gz", "known.vcf.bgz", "csi.vcf.gz", "cut.vcf.gz"})
        fs::copy_file(INDEXES_KNOWN, dir.file(name));
    peer_output("tabix", {"-C", "-p", "vcf", dir.file("csi.vcf.gz")});
    // The index cut inside its names block, compressed again.
    write_file(dir.file("cut.tbi"), peer_output("bgzip", {"-dc", INDEXES_KNOWN + ".tbi"}).substr(0, 40));
    peer_output("bgzip", {dir.file("cut.tbi")});
    fs::rename(dir.file("cut.tbi.gz"), dir.file("cut.vcf.gz.tbi"));
    write_file(dir.file("known.vcf"), known_text);
    write_file(dir.file("plain.vcf.gz"), known_text);
    write_file(dir.file("gzip.vcf"), known_text);
    peer_output("gzip", {dir.file("gzip.vcf")});
    write_file(dir.file("part.g.vcf.gz"), peer_output("bgzip", {"-c", test_data("border_part_a.g.vcf")}));
    // tabix takes the border lines for header: it ends the last contig's
    // records at the file's end, past the trailing block, and a part of
    // blocks alone gets no contig at all.
    const ProcessResult shard = run_two_contig_shard(dir.file("tabix.g.vcf.gz"));
    ASSERT_EQ(shard.status, 0) << shard.err;
    const std::string part_text = read_file(test_data("border_part_a.g.vcf"));
    const size_t first_block = part_text.find("#FGQB\t");
    write_file(dir.file("blocks.g.vcf"), part_text.substr(0, part_text.find('\n', first_block) + 1));
    peer_output("bgzip", {dir.file("blocks.g.vcf")});
    for (const char* name : {"tabix.g.vcf.gz", "blocks.g.vcf.gz"})
        peer_output("tabix", {"-f", "-p", "vcf", dir.file(name)});
    struct Row {
        const char* layout;
        std::string input;    // a BAM or CRAM for -i, else known sites
        std::string message;  // the whole of standard error; "%" is the folder
        const char* merged = nullptr;  // a merge's output, of which the input is the one part
    } rows[] = {
        {"BAM without an index", "%/reads.bam",
         "Failed to find the index of %/reads.bam: looked for %/reads.bam.bai and %/reads.bai; make it with: "
         "samtools index %/reads.bam"},
        {"BAM with a .csi only", "%/csi.bam",
         "Failed to find the index of %/csi.bam: looked for %/csi.bam.bai and %/csi.bai, and %/csi.bam.csi is a CSI "
         "index, which is not read; make a .bai with: samtools index -b %/csi.bam"},
        {"BAM named otherwise", "%/reads.data",
         "Failed to find the index of %/reads.data: looked for %/reads.data.bai; make it with: samtools index "
         "%/reads.data"},
        {"CRAM without an index", "%/reads.cram",
         "Failed to find the index of %/reads.cram: looked for %/reads.cram.crai and %/reads.cram.bai; make it with: "
         "samtools index %/reads.cram"},
        {"bgzipped VCF without an index", "%/known.vcf.gz",
         "Failed to find the index of %/known.vcf.gz: looked for %/known.vcf.gz.tbi and %/known.vcf.gz.idx; make it "
         "with: tabix -p vcf %/known.vcf.gz"},
        {"bgzipped VCF named .bgz", "%/known.vcf.bgz",
         "Failed to find the index of %/known.vcf.bgz: looked for %/known.vcf.bgz.tbi and %/known.vcf.bgz.idx; make "
         "it with: tabix -p vcf %/known.vcf.bgz"},
        {"bgzipped VCF with a .csi only", "%/csi.vcf.gz",
         "Failed to find the index of %/csi.vcf.gz: looked for %/csi.vcf.gz.tbi and %/csi.vcf.gz.idx, and "
         "%/csi.vcf.gz.csi is a CSI index, which is not read; make a .tbi with: tabix -p vcf %/csi.vcf.gz"},
        {"plain VCF without an index", "%/known.vcf",
         "Failed to find the index of %/known.vcf: looked for %/known.vcf.idx and %/known.vcf.tbi; a plain VCF needs "
         "its .idx, or compress it and index that instead: bgzip -c %/known.vcf > %/known.vcf.gz && tabix -p vcf "
         "%/known.vcf.gz"},
        {"plain VCF named .gz", "%/plain.vcf.gz",
         "Failed to find the index of %/plain.vcf.gz: looked for %/plain.vcf.gz.idx and %/plain.vcf.gz.tbi; "
         "%/plain.vcf.gz is plain text, not compressed, whatever its name: it needs its .idx, or compress it and "
         "index that instead: bgzip -c %/plain.vcf.gz > %/plain.vcf.bgz && tabix -p vcf %/plain.vcf.bgz"},
        {"VCF compressed with gzip, not bgzip", "%/gzip.vcf.gz",
         "Failed to read vcf file %/gzip.vcf.gz: it is compressed with gzip, not bgzip, and no index can be made for "
         "it: recompress it and index that instead: gzip -dc %/gzip.vcf.gz | bgzip > %/gzip.vcf.bgz && tabix -p vcf "
         "%/gzip.vcf.bgz"},
        {"bgzipped VCF with a damaged index", "%/cut.vcf.gz",
         "Failed to load index for %/cut.vcf.gz: Failed to load indices from tabix file %/cut.vcf.gz.tbi: count "
         "beyond the end of the file"},
        // The partial files of a merge: each is read more than once before
        // its records, and a gVCF part's index is its writer's alone.
        {"partial file missing", "%/none.g.vcf.gz",
         "Rozazazedu: failed to open file %/none.g.vcf.gz, No such file or directory", "%/out.g.vcf.gz"},
        {"bgzipped partial VCF without an index", "%/known.vcf.gz",
         "Rozazazedu: Failed to find the index of %/known.vcf.gz: looked for %/known.vcf.gz.tbi and "
         "%/known.vcf.gz.idx; make it with: tabix -p vcf %/known.vcf.gz",
         "%/out.vcf.gz"},
        {"plain partial VCF without an index", "%/known.vcf",
         "Rozazazedu: Failed to find the index of %/known.vcf: looked for %/known.vcf.idx and %/known.vcf.tbi; a "
         "plain VCF needs its .idx, or compress it and index that instead: bgzip -c %/known.vcf > %/known.vcf.gz && "
         "tabix -p vcf %/known.vcf.gz",
         "%/out.vcf"},
        {"partial gVCF without an index", "%/part.g.vcf.gz",
         "Rozazazedu: Failed to find the index of %/part.g.vcf.gz: looked for %/part.g.vcf.gz.tbi and "
         "%/part.g.vcf.gz.idx; the index of a gVCF partial file, which tabix cannot make, is written with it: run "
         "its shard again",
         "%/out.g.vcf.gz"},
        {"partial gVCF indexed by tabix", "%/tabix.g.vcf.gz",
         "Rozazazedu: the index of the gVCF partial file %/tabix.g.vcf.gz was not made with it (tabix leaves out its "
         "border blocks): run its shard again",
         "%/out.g.vcf.gz"},
        {"partial gVCF of blocks alone indexed by tabix", "%/blocks.g.vcf.gz",
         "Rozazazedu: the index of the gVCF partial file %/blocks.g.vcf.gz was not made with it (tabix leaves out its "
         "border blocks): run its shard again",
         "%/out.g.vcf.gz"},
        {"partial file with a damaged index", "%/cut.vcf.gz",
         "Rozazazedu: failed to load index for file %/cut.vcf.gz: Failed to load indices from tabix file "
         "%/cut.vcf.gz.tbi: count beyond the end of the file",
         "%/out.vcf.gz"},
    };
    const std::vector<std::string> inputs = folder_entries(dir.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layout);
        const std::string input = in_index_folder(row.input, dir), out = dir.file("out");
        const bool reads = input.ends_with(".bam") || input.ends_with(".cram") || input.ends_with(".data");
        const ProcessResult r = row.merged ? run_merge_of(input, in_index_folder(row.merged, dir))
                                : reads    ? run_read_writer_on(input, out + ".bam")
                                           : run_with_known_sites_at(input, out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, in_index_folder(row.message, dir) + "\n");
        EXPECT_EQ(folder_entries(dir.path()), inputs) << "an output was left";
    }
    peer_output("samtools", {"index", dir.file("reads.bam")});
    peer_output("tabix", {"-p", "vcf", dir.file("known.vcf.bgz")});
    peer_output("tabix", {"-p", "vcf", dir.file("known.vcf.gz")});
    EXPECT_EQ(run_read_writer_on(dir.file("reads.bam"), dir.file("out.bam")).status, 0);
    EXPECT_EQ(run_with_known_sites_at(dir.file("known.vcf.bgz"), dir.file("out")).status, 0);
    EXPECT_EQ(run_merge_of(dir.file("known.vcf.gz"), dir.file("out.vcf.gz")).status, 0);
    // The shard run again writes the part with its own index, by which the
    // merge ends the part's trailing block as a record.
    ASSERT_EQ(run_two_contig_shard(dir.file("tabix.g.vcf.gz")).status, 0);
    const ProcessResult merged = run_merge_of(dir.file("tabix.g.vcf.gz"), dir.file("out.g.vcf.gz"));
    ASSERT_EQ(merged.status, 0) << merged.err;
    const std::string text = peer_output("bgzip", {"-dc", dir.file("out.g.vcf.gz")});
    EXPECT_EQ(text.find("#FGQB"), std::string::npos);
    EXPECT_NE(text.find("\nw20\t798\t.\tG\t<NON_REF>\t.\t.\tEND=800\t"), std::string::npos);
}

// The same known sites under every name and kind: bgzipped with its .tbi,
// also named .bgz or with no extension; plain with its .idx, also named .gz.
// Each run reads them alike, as its table shows, and says nothing; a plain
// one changed since its index was made is still read, after one warning.
TEST(InputIndexesPeer, AVcfIsReadAsItsBytesSayWhateverItsName) {
    TempDir dir;
    const ProcessResult control = run_with_known_sites_at(INDEXES_KNOWN, dir.file("control.table"));
    ASSERT_EQ(control.status, 0) << control.err;
    const std::string table = read_file(dir.file("control.table"));
    const std::string known_text = peer_output("bgzip", {"-dc", INDEXES_KNOWN});
    for (const char* name : {"known.vcf.bgz", "known_sites"}) {
        fs::copy_file(INDEXES_KNOWN, dir.file(name));
        peer_output("tabix", {"-p", "vcf", dir.file(name)});
    }
    for (const char* name : {"plain.vcf", "plain.vcf.gz"}) {
        write_file(dir.file(name), known_text);
        write_plain_vcf_index(dir.file(name));
    }
    for (const char* name : {"known.vcf.bgz", "known_sites", "plain.vcf", "plain.vcf.gz"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file(std::string(name) + ".table");
        const ProcessResult r = run_with_known_sites_at(dir.file(name), out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
        EXPECT_TRUE(read_file(out) == table) << "the table differs from the one of " << INDEXES_KNOWN;
    }
    // Changed after its index was made: read all the same, with one warning
    // although the run opens the file more than once.
    const std::string changed = dir.file("plain.vcf");
    fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::hours(1));
    const ProcessResult r = run_with_known_sites_at(changed, dir.file("changed.table"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning = "Warning: outdated index file " + changed + ".idx\n";
    EXPECT_EQ(r.err.substr(0, warning.size()), warning);
    EXPECT_EQ(r.err.find("Warning", 1), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir.file("changed.table")) == table);
}
