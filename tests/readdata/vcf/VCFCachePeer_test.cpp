// The indexed VCF reader against tabix and bcftools: regions and whole
// walks over VCF files with tabix's own .tbi, long END= records among short
// ones, a gVCF of bcftools with its reference blocks and "<*>" alleles, and
// a plain VCF with a .idx built as our writers build it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfCacheTestSupport.h"

namespace {
struct Region {
    std::string contig;
    uint32_t begin = 0, end = 0;  // 0-based, half-open
    std::string text() const {
        return contig + ":" + std::to_string(begin + 1) + "-" + std::to_string(end);
    }
};

// The contigs of the file's header with their lengths.
std::map<std::string, uint32_t> contig_lengths(VCFCache& cache) {
    VCFHeader header;
    cache.readHeader(header);
    std::map<std::string, uint32_t> lengths;
    for (const auto& [assembly, contigs] : header.getContigs())
        for (const Contig& contig : contigs) lengths[contig.name] = uint32_t(contig.length);
    return lengths;
}

// Per contig: single bases and short and long ranges spread over it, the
// borders of 16384-base windows, ranges that start inside every long record
// (END or REF reaching more than 50 bases) and the contig's end.
std::vector<Region> regions_of(const std::string& path, const std::map<std::string, uint32_t>& lengths) {
    std::vector<Region> regions;
    for (const auto& [contig, length] : lengths) {
        for (uint32_t at = 0; at < length; at += length / 7 + 1) {
            regions.push_back({contig, at, at + 1});
            regions.push_back({contig, at, std::min(length, at + 300)});
            regions.push_back({contig, at, std::min(length, at + 40000)});
        }
        for (uint32_t border = 16384; border < length; border += 16384 * 3)
            regions.push_back({contig, border - 1, border + 1});
        regions.push_back({contig, length > 1000 ? length - 1000 : 0, length});
    }
    vcf_indexing::Record record;
    size_t longOnes = 0;
    for (const vcf_indexing::Line& line : vcf_indexing::read_lines(path))
        if (vcf_indexing::parse_record(line.text, record) && record.end > record.start + 50 && longOnes++ < 40)
            regions.push_back({record.contig, record.start + 20, record.start + 40});
    return regions;
}

std::string peer_lines(const std::string& program, const std::vector<std::string>& args) {
    ProcessResult result = run_process(find_program(program), args);
    EXPECT_EQ(result.status, 0) << program << " " << result.err;
    return result.out;
}

// Every region of the table, each read after a fresh setContig, answers
// with tabix's lines (and bcftools' when asked); every contig walked in
// steps gives all its lines once, in file order.
void expect_answers_as_peers(const std::string& path, bool askBcftools) {
    VCFCache original(path.c_str());
    VCFCache cache(original);
    const std::map<std::string, uint32_t> lengths = contig_lengths(cache);
    ASSERT_FALSE(lengths.empty()) << path;
    for (const Region& region : regions_of(path, lengths)) {
        cache.setContig(nullptr);
        cache.setContig(region.contig.c_str());
        const std::string ours = fetch_text(cache, region.begin, region.end);
        EXPECT_TRUE(same_lines(ours, peer_lines("tabix", {path, region.text()}))) << path << " " << region.text();
        if (askBcftools) {
            EXPECT_TRUE(same_lines(ours, peer_lines("bcftools", {"view", "-H", "-r", region.text(), path})))
                << path << " " << region.text();
        }
    }
    for (const auto& [contig, length] : lengths) {
        const std::string all = peer_lines("tabix", {path, contig});
        for (uint32_t step : {1000u, 7919u, 16384u, 300000u})
            EXPECT_TRUE(same_lines(walk_text(cache, contig, length, step), all)) << path << " " << contig << " step " << step;
    }
}
}  // namespace

TEST(VCFCachePeer, LongRecordsAnswerAsTabix) {
    expect_answers_as_peers(test_data("long_records.vcf.gz"), false);
}

// Two bgzip files joined with cat keep the first one's empty end block
// between them; reading goes on past it.
TEST(VCFCachePeer, BgzipPartsJoinedWithCat) {
    TempDir dir;
    std::string first = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=9000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    std::string second;
    for (uint32_t pos = 1; pos < 8000; pos += 13)
        (pos < 3000 ? first : second) += "c1\t" + std::to_string(pos) + "\t.\tA\tC\t.\t.\t.\n";
    write_file(dir.file("first.vcf"), first);
    write_file(dir.file("second.vcf"), second);
    const std::string joined = dir.file("joined.vcf.gz");
    ProcessResult made = run_process("/bin/sh", {"-c", "cd '" + dir.path() + "' && bgzip first.vcf && bgzip second.vcf && "
                                                 "cat first.vcf.gz second.vcf.gz > joined.vcf.gz && tabix -p vcf joined.vcf.gz"});
    ASSERT_EQ(made.status, 0) << made.err;
    VCFCache cache(joined.c_str());
    EXPECT_TRUE(same_lines(walk_text(cache, "c1", 9000, 1000), first.substr(first.find("c1\t")) + second));
    expect_answers_as_peers(joined, false);
}

TEST(VCFCacheSlow, SharedVcfFilesAnswerAsTabixAndBcftools) {
    for (const std::string name : {"known_sites.vcf.gz", "truth.vcf.gz", "normal_germline.vcf.gz"}) {
        const std::string path = shared_data(name);
        if (path.empty()) return;
        expect_answers_as_peers(path, true);
    }
}

// The plain truth.vcf with a .idx joined from pieces as the writers join
// theirs, against tabix over the BGZF copy of the same lines.
TEST(VCFCacheSlow, PlainVcfWithIdxAnswersAsTabix) {
    const std::string source = shared_data("truth.vcf");
    if (source.empty()) return;
    TempDir dir;
    const std::string plain = dir.file("truth.vcf"), packed = dir.file("truth.vcf.gz");
    std::unique_ptr<GenomeIndex> index = create_output_genome_index(plain.c_str(), GenomeIndex::Options{"vcf"});
    vcf_indexing::write_in_pieces(*index, source, plain, 3);
    ASSERT_TRUE(index->save(plain.c_str()));
    ASSERT_EQ(run_process(find_program("bgzip"), {"-k", plain}).status, 0);
    ASSERT_EQ(run_process(find_program("tabix"), {"-p", "vcf", packed}).status, 0);
    VCFCache cache(plain.c_str());
    const std::map<std::string, uint32_t> lengths = contig_lengths(cache);
    for (const Region& region : regions_of(plain, lengths)) {
        cache.setContig(nullptr);
        cache.setContig(region.contig.c_str());
        EXPECT_TRUE(same_lines(fetch_text(cache, region.begin, region.end), peer_lines("tabix", {packed, region.text()})))
            << region.text();
    }
    for (const auto& [contig, length] : lengths)
        EXPECT_TRUE(same_lines(walk_text(cache, contig, length, 5000), peer_lines("tabix", {packed, contig}))) << contig;
}

// A gVCF of bcftools, whose reference blocks with END= cover every
// position, and the pileup it was called from, with "<*>" on every record.
TEST(VCFCacheSlow, BcftoolsGvcfAndPileupAnswerAsTabix) {
    const std::string reference = shared_data("ref.fa"), bam = shared_data("sample.bam");
    if (reference.empty() || bam.empty()) return;
    TempDir dir;
    const std::string pileup = dir.file("sample.pileup.vcf.gz"), gvcf = dir.file("sample.g.vcf.gz");
    const std::string script = "bcftools mpileup -a DP -f '" + reference + "' -r chr17:40000-60000 '" + bam +
                               "' -Oz -o '" + pileup + "' 2>/dev/null && bcftools call -m --gvcf 0 -Oz -o '" + gvcf +
                               "' '" + pileup + "' 2>/dev/null && tabix -p vcf '" + gvcf + "' && tabix -p vcf '" +
                               pileup + "'";
    ProcessResult made = run_process("/bin/sh", {"-c", script});
    ASSERT_EQ(made.status, 0) << made.err;
    expect_answers_as_peers(gvcf, true);
    expect_answers_as_peers(pileup, true);

    VCFCache blocks(gvcf.c_str());
    blocks.setContig("chr17");
    std::vector<const VCFRecord*> found;
    blocks.advance(45000, 45001);
    blocks.fetch(45000, 45001, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->pos + 1, 43317);
    EXPECT_EQ(found[0]->end, 45077u);
    EXPECT_STREQ(found[0]->column(VCFRecord::INFO), "END=45077;MinDP=23");

    VCFCache sites(pileup.c_str());
    sites.setContig("chr17");
    found.clear();
    sites.advance(40000, 40100);
    sites.fetch(40000, 40100, found);
    EXPECT_FALSE(found.empty());
    for (const VCFRecord* rec : found) EXPECT_NE(std::strstr(rec->column(VCFRecord::ALT), "<*>"), nullptr);
}
