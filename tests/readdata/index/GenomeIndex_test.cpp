/*
 * Tests what LinearIndex and Tabix share behind the GenomeIndex interface: how the factory
 * functions choose between them, what save does with leftover index files, how sections gather
 * into one contig list, how offsets are translated and how broken calls are reported. A section
 * comes from newContigIndex, takes records through add with the offset reached after each one, and
 * is moved back into the index by finishContigIndex or addContigIndex. Tests that must hold for
 * both kinds loop over a bool and drive either class through the same base pointer.
 */
#include "readdata/index/GenomeIndex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndexFactory.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/Tabix.h"
#include "readdata/io/BgzfCodec.h"
#include "support/TestSupport.h"

namespace {
std::vector<std::string> contig_names(const GenomeIndex& index) {
    std::vector<std::string> names;
    for (const Contig& contig : index.contigs()) names.push_back(contig.name);
    return names;
}

// A reader without an index file beside the data goes by the data's bytes:
// BGZF blocks make a Tabix whatever the name.
TEST(GenomeIndex, KindComesFromIndexFilesOrBytesForReadersAndFromTheNameForWriters) {
    TempDir dir;
    // The end-of-file marker is a complete BGZF block without payload. It contains zero bytes, so
    // its length has to come from sizeof and not from a terminator.
    const std::string blocks(reinterpret_cast<const char*>(BgzfCodec::EOF_BLOCK), sizeof BgzfCodec::EOF_BLOCK);
    const std::string text = "##fileformat=VCFv4.2\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<const char*> existing;  // index files next to the data
        // For writers only a final lower-case ".gz" gives a Tabix; ".bgz", ".GZ" and a ".gz"
        // inside the name do not. For readers an index file beside the data overrules its bytes,
        // and ".idx" wins over ".tbi" when both exist.
        bool readerTabix, writerTabix;
    } cases[] = {
        {"calls.vcf.gz", blocks, {}, true, true},
        {"calls.vcf.bgz", blocks, {}, true, false},
        {"calls.vcf", blocks, {}, true, false},
        {"calls.vcf.gz", text, {}, false, true},
        {"calls.vcf", text, {}, false, false},
        {"calls.gz.vcf", text, {}, false, false},
        {"calls.GZ", text, {}, false, false},
        {"calls.vcf.gz", blocks, {".idx"}, false, true},
        {"calls.vcf", text, {".tbi"}, true, false},
        {"calls.vcf.gz", blocks, {".idx", ".tbi"}, false, true},
    };
    for (const Case& c : cases) {
        // Names recur between rows, so each row gets its own directory; index files left by one
        // row could otherwise decide the kind in another.
        TempDir here;
        const std::string data = here.file(c.name);
        write_file(data, c.bytes);
        for (const char* suffix : c.existing) write_file(data + suffix, "");
        auto reader = create_genome_index(data.c_str(), {});
        auto writer = create_output_genome_index(data.c_str(), {});
        EXPECT_EQ(dynamic_cast<Tabix*>(reader.get()) != nullptr, c.readerTabix) << c.name;
        EXPECT_EQ(dynamic_cast<Tabix*>(writer.get()) != nullptr, c.writerTabix) << c.name;
        // This also catches a null reader, which would pass the first check whenever no Tabix is
        // expected.
        EXPECT_EQ(dynamic_cast<LinearIndex*>(reader.get()) != nullptr, !c.readerTabix) << c.name;
    }
}

// Readers prefer ".idx" when both files exist, so an old ".idx" left beside a fresh ".tbi" would
// be picked up in its place. Both files are planted here, and save must replace its own and delete
// the other.
TEST(GenomeIndex, SavingRemovesTheStaleIndexOfTheOtherKind) {
    TempDir dir;
    for (const char* name : {"out.vcf.gz", "out.vcf"}) {
        const std::string data = dir.file(name);
        write_file(data, "");
        write_file(data + ".idx", "stale");
        write_file(data + ".tbi", "stale");
        auto index = create_output_genome_index(data.c_str(), {});
        ASSERT_TRUE(index->save(data.c_str()));
        const bool gz = std::string(name).ends_with(".gz");
        EXPECT_EQ(access((data + ".idx").c_str(), F_OK) == 0, !gz) << name;
        EXPECT_EQ(access((data + ".tbi").c_str(), F_OK) == 0, gz) << name;
        auto reader = create_genome_index(data.c_str(), {});
        EXPECT_TRUE(reader->load(data.c_str())) << name;
    }
}

TEST(GenomeIndex, ContigListKeepsItsOrderAndEmptyContigsFollowNoOptimize) {
    for (bool linear : {false, true}) {
        for (bool noOptimize : {false, true}) {
            GenomeIndex::Options options{"", noOptimize, false};
            std::unique_ptr<GenomeIndex> index =
                linear ? std::unique_ptr<GenomeIndex>(std::make_unique<LinearIndex>(options))
                       : std::unique_ptr<GenomeIndex>(std::make_unique<Tabix>(options));
            // The list given here fixes the first places. Sections are then finished in the order
            // chr2, chr3, chr1, yet chr1 stays first, and the unlisted chr3 is appended with
            // length 0.
            index->setContigs({{"chr1", 0, 1000}, {"chr2", 0, 2000}});
            auto chr2 = index->newContigIndex("chr2");
            chr2->init(0);
            chr2->add(5, 6, 10);
            index->finishContigIndex(std::move(chr2));
            auto chr3 = index->newContigIndex("chr3");
            // Sections follow one another in the data, so each starts at the offset where the last
            // one ended: 0 to 10, 10 to 30, then 30.
            chr3->init(10);
            chr3->add(1, 2, 20);
            chr3->add(1, 3, 30);
            index->finishContigIndex(std::move(chr3));
            auto empty = index->newContigIndex("chr1");
            empty->init(30);
            index->finishContigIndex(std::move(empty));

            EXPECT_EQ(contig_names(*index), (std::vector<std::string>{"chr1", "chr2", "chr3"}));
            EXPECT_EQ(index->contigs()[1].length, 2000u);
            EXPECT_EQ(index->contigs()[2].length, 0u);
            EXPECT_EQ(index->total(), 3u);
            // A section without records is kept only under noOptimize. The contig stays listed
            // either way, so a listed name may still give null from find.
            EXPECT_EQ(index->find("chr1") != nullptr, noOptimize);
            // A clone takes over the contig list but none of the sections.
            auto clone = index->clone();
            EXPECT_EQ(contig_names(*clone), contig_names(*index));
            EXPECT_EQ(clone->find("chr2"), nullptr);
        }
    }
}

TEST(GenomeIndex, OffsetTranslationFollowsTheBlockMap) {
    BlockMap empty;
    OffsetTranslation shifted(empty, 700);
    EXPECT_EQ(shifted(5), 705);
    // The last entry at or below an offset sets its shift: 199 becomes 1000 + 99 = 1099 and 1000
    // becomes 5000 + 800 = 5800. Below the first entry that entry's shift of 900 applies, so 50
    // becomes 950; the constant 700 counts only when the map is empty.
    BlockMap map{{100, 1000}, {200, 5000}};
    OffsetTranslation moved(map, 700);
    struct Case {
        // The inputs also go backwards, from 200 to 199 and from 1000 to 150, so an answer must
        // not depend on ascending calls.
        int64_t from, to;
    } cases[] = {{100, 1000}, {150, 1050}, {200, 5000}, {199, 1099}, {1000, 5800}, {150, 1050}, {50, 950}};
    for (const Case& c : cases) EXPECT_EQ(moved(c.from), c.to) << c.from;
}

// A broken caller contract throws std::logic_error with the condition, so
// that a run ends through its error path; the index is left as it was.
void expect_contract_failure(const std::function<void()>& call, const std::string& condition) {
    // Only std::logic_error is caught; an exception of another type leaves this function and fails
    // the test.
    try {
        call();
        ADD_FAILURE() << "no contract failure for " << condition;
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "Assertion failed: " + condition);
    }
}

TEST(GenomeIndex, CallerErrorsThrowLogicError) {
    for (bool linear : {false, true}) {
        std::unique_ptr<GenomeIndex> index = linear ? std::unique_ptr<GenomeIndex>(std::make_unique<LinearIndex>(GenomeIndex::Options{}))
                                                    : std::unique_ptr<GenomeIndex>(std::make_unique<Tabix>(GenomeIndex::Options{}));
        auto ci = index->newContigIndex("c");
        ci->add(100, 101, 10);
        // Starts within a section may repeat but not go back. The checks below need the refusal to
        // come before the count or the end offset changes.
        expect_contract_failure([&] { ci->add(99, 100, 20); }, "s >= pos");
        EXPECT_EQ(ci->record_count(), 1);
        EXPECT_EQ(ci->end_offset(), 10);
        index->addContigIndex(std::move(ci));
        // A contig can hold one section only; the second is refused and the first keeps its
        // record.
        expect_contract_failure([&] { index->addContigIndex(index->newContigIndex("c")); }, "!pib.first->second");
        EXPECT_EQ(index->find("c")->record_count(), 1);
        EXPECT_EQ(index->total(), 1u);
    }
    LinearIndex::ChrIndex narrow("c", 8000), wide("c", 128000);
    narrow.add(1, 2, 10);
    wide.add(1, 2, 10);
    wide.endBlock();
    expect_contract_failure([&] { narrow.add(wide, BlockMap{}); }, "binWidth == ci.binWidth");
    EXPECT_EQ(narrow.record_count(), 1);
    // Writers refuse starts a .tbi cannot address before they add them.
    Tabix::Index tbi("c");
    // The limit concerns the start alone: a record at 2^29 - 1 may end at 2^29, while one starting
    // at 2^29 is refused.
    tbi.add((1u << 29) - 1, 1u << 29, 10);
    expect_contract_failure([&] { tbi.add(1u << 29, (1u << 29) + 1, 20); }, "start < 2^29");
    EXPECT_EQ(tbi.record_count(), 1);
    EXPECT_EQ(Tabix(GenomeIndex::Options{}).startLimit(), uint64_t(1) << 29);
    // The limit is the first start refused, and 2^32 itself does not fit in 32 bits, hence the
    // 64-bit type.
    EXPECT_EQ(LinearIndex(GenomeIndex::Options{}).startLimit(), uint64_t(1) << 32);
}
}  // namespace
