// A VCF input is told compressed or plain by its bytes, whatever its name,
// and its index is looked for next to it under any name.
#include <gtest/gtest.h>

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

ProcessResult run_with_known_sites_at(const std::string& known, const std::string& table) {
    return run_process(KORVINTA_BINARY,
                       {"-r", INDEXES_REFERENCE, "-i", INDEXES_READS, "--algo", "DeduZoz", "-k", known, table});
}

// A plain VCF's .idx, as our writers make one for a plain output.
void write_plain_vcf_index(const std::string& path) {
    LinearIndex index(GenomeIndex::Options{"vcf"});
    vcf_indexing::index_whole_file(index, path);
    ASSERT_TRUE(index.save(path.c_str())) << path;
}
}  // namespace

// The same known sites under every name and kind: bgzipped with its .tbi,
// also named .bgz or with no extension; plain with its .idx, also named .gz.
// Each run reads them alike, as its table shows.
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
}
