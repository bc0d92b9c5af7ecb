// The read cache over real BAMs: three inputs with their own read groups
// merged in coordinate order, each read once, window counts and masks against
// samtools over the samtools merge of the same files; the unplaced batches;
// small BAMs written through samtools for the window, tie-order, contig
// translation and read-group edge cases; the recalibration hook with a fake
// table set.
#include "readdata/reads/ReadCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/BamFiles.h"
#include "support/TestPool.h"
#include "support/TestSupport.h"

namespace {

// Most reads written for these tests have no bases ("*"), which the cache
// lists only when asked to: these tests are of the window, not the bases.
constexpr uint32_t ALL_READS = READ_MASK_KEEP_NO_BASES;

// Opened inputs, as the entry point hands them to a cache.
struct Inputs {
    explicit Inputs(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            opened.push_back(std::make_unique<OpenedBam>(path));
            handles.push_back(&opened.back()->handle);
        }
    }
    std::vector<std::unique_ptr<OpenedBam>> opened;
    std::vector<BamImpl*> handles;
};

const std::vector<std::string>& fixtures() {
    static const std::vector<std::string> paths = {test_data("cache_sample.bam"), test_data("cache_normal.bam"),
                                                   test_data("cache_tumor.bam")};
    return paths;
}

// "name flag contig pos mapq cigar rnext seq rg" of a cached read, as
// samtools view prints the record (rnext "=" for the read's own contig).
std::string read_key(Read* read, const MergedBamHeader& header) {
    auto* view = static_cast<BAMRead*>(read);
    auto contig = [&](int32_t tid) { return std::string(tid < 0 ? "*" : header.contigs[size_t(tid)].name); };
    const std::string cigar = read->getCigarString();
    const std::string seq = read->len ? std::string(read->getSeq(), size_t(read->len)) : "*";
    const std::string rnext = read->mtid < 0 ? "*" : read->mtid == read->tid ? "=" : contig(read->mtid);
    return std::string(read->name) + " " + std::to_string(read->flag) + " " + contig(read->tid) + " " +
           std::to_string(int64_t(int32_t(read->pos)) + 1) + " " + std::to_string(read->mapq) + " " +
           (cigar.empty() ? "*" : cigar) + " " + rnext + " " + seq + " " +
           (view->read_group ? view->read_group->id : "-");
}

// The same key of every line samtools view printed.
std::vector<std::string> samtools_keys(const std::string& sam) {
    std::vector<std::string> keys;
    std::istringstream lines(sam);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        std::string rg = "-";
        for (size_t i = 11; i < f.size(); ++i)
            if (f[i].rfind("RG:Z:", 0) == 0) rg = f[i].substr(5);
        keys.push_back(f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " " + f[5] + " " + f[6] + " " +
                       f[9] + " " + rg);
    }
    return keys;
}

long samtools_count(const std::vector<std::string>& args) { return std::stol(samtools(args)); }

// The fixtures merged and indexed by samtools: the reference answer.
std::string merged_fixtures(const TempDir& dir) {
    const std::string merged = dir.file("merged.bam");
    std::vector<std::string> args = {"merge", "-f", "-o", merged};
    args.insert(args.end(), fixtures().begin(), fixtures().end());
    samtools(args);
    samtools({"index", merged});
    return merged;
}

// A BAM written and indexed by samtools from SAM text.
std::string make_bam(const TempDir& dir, const std::string& name, const std::string& sam) {
    const std::string text = dir.file(name + ".sam");
    const std::string bam = dir.file(name + ".bam");
    write_file(text, sam);
    samtools({"view", "-b", "-o", bam, text});
    samtools({"index", bam});
    return bam;
}

std::string sam_line(const std::string& name, int flag, const std::string& contig, long pos, const std::string& cigar,
                     const std::string& rnext, long pnext, const std::string& seq, const std::string& rg) {
    return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t60\t" + cigar + "\t" +
           rnext + "\t" + std::to_string(pnext) + "\t0\t" + seq + "\t*\tRG:Z:" + rg + "\n";
}

const char* const HEAD = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:100000\n@SQ\tSN:c2\tLN:50000\n";

std::vector<std::string> names_of(const ReadList& reads) {
    std::vector<std::string> names;
    for (Read* read : reads) names.push_back(read->name);
    return names;
}

std::vector<std::string> all_names(ReadCache& cache) {
    ReadList out;
    cache.getAllReads(ALL_READS, out);
    return names_of(out);
}

}  // namespace

TEST(ReadCachePeer, EveryReadOnceInCoordinateOrder) {
    TempDir dir;
    const std::string merged = merged_fixtures(dir);
    Inputs inputs(fixtures());
    ReadCache cache(inputs.handles);
    ASSERT_EQ(cache.header.contigs.size(), 2u);
    EXPECT_EQ(cache.header.read_groups.size(), 5u);

    // Steps that do not line up with the read-ahead, so that fills begin and
    // end inside the reads' clusters.
    const Locus step = 700;
    std::vector<std::string> ours;
    ReadList out;
    for (const Contig& contig : cache.header.contigs) {
        ASSERT_EQ(cache.setContig(contig.name), &contig);
        Locus previous = 0;
        for (Locus beg = 0; beg < contig.length; beg += step) {
            cache.advance(beg, beg + step);
            out.clear();
            cache.getReads(beg, beg + step, ALL_READS, out);
            for (Read* read : out) {
                if (read->pos < beg) continue;  // seen in an earlier step
                EXPECT_GE(read->pos, previous) << read->name;
                previous = read->pos;
                ours.push_back(read_key(read, cache.header));
            }
        }
    }
    cache.setContig("NO_COOR");
    while (cache.loadNoCoorReads(100000) > 0) {
        out.clear();
        cache.getAllReads(ALL_READS, out);
        for (Read* read : out) ours.push_back(read_key(read, cache.header));
    }

    std::vector<std::string> expected = samtools_keys(samtools({"view", merged}));
    EXPECT_EQ(long(ours.size()), samtools_count({"view", "-c", merged}));
    EXPECT_EQ(cache.getLoadedCount(), int64_t(expected.size()));
    EXPECT_EQ(cache.getTotalReadCount(), int64_t(expected.size()));
    std::sort(ours.begin(), ours.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ours, expected);
}

TEST(ReadCachePeer, WindowCountsMatchSamtools) {
    TempDir dir;
    const std::string merged = merged_fixtures(dir);
    struct Window {
        const char* contig;
        Locus beg, end;  // 0-based, half-open
    };
    // In walk order: the windows of one contig never go back, except across
    // a change of contig (which empties the cache).
    const Window windows[] = {
        {"chr17", 0, 100},          {"chr17", 16300, 16384},    {"chr17", 16384, 16385},
        {"chr17", 16385, 16500},    {"chr17", 16500, 17000},    {"chr17", 39000, 40000},
        {"chr17", 40100, 40101},    {"chr17", 40101, 45000},    {"chr20", 99990, 100100},
        {"chr20", 100100, 100400},  {"chr20", 131071, 131073},  {"chr20", 131073, 140000},
        {"chr20", 699800, 700000},  {"chr17", 16000, 16700},    {"chr17", 16700, 81188},
    };
    // Mask: unmapped, secondary, supplementary and mapping quality 0.
    const uint32_t mask = 0x80904;
    Inputs walked(fixtures());
    ReadCache walk(walked.handles);
    ReadList out;
    for (const Window& w : windows) {
        const std::string region = std::string(w.contig) + ":" + std::to_string(w.beg + 1) + "-" + std::to_string(w.end);
        const long all = samtools_count({"view", "-c", merged, region});
        const long kept = samtools_count({"view", "-c", "-F", "0x904", "-q", "1", merged, region});

        ASSERT_NE(walk.setContig(w.contig), nullptr);
        walk.advance(w.beg, w.end);
        out.clear();
        EXPECT_EQ(long(walk.getReads(w.beg, w.end, ALL_READS, out)), all) << "walk " << region;
        out.clear();
        EXPECT_EQ(long(walk.getReads(w.beg, w.end, mask, out)), kept) << "walk masked " << region;

        // A fresh cache answers the window from its first fill.
        Inputs fresh_inputs(fixtures());
        ReadCache fresh(fresh_inputs.handles);
        fresh.setContig(w.contig);
        fresh.advance(w.beg, w.end);
        out.clear();
        EXPECT_EQ(long(fresh.getReads(w.beg, w.end, ALL_READS, out)), all) << "fresh " << region;
    }
}

TEST(ReadCachePeer, UnplacedReadsInBatches) {
    struct Case {
        std::vector<std::string> paths;
        int batch;
        std::vector<int> loaded;  // what each call returns
    };
    const Case cases[] = {
        {{fixtures()[0], fixtures()[1]}, 2, {2, 1, 0, 0}},  // 2 + 1 unplaced
        {fixtures(), 4, {4, 2, 0}},                         // 2 + 1 + 3
        {{fixtures()[2]}, 1, {1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        std::set<std::string> expected;
        for (const std::string& path : c.paths) {
            for (const std::string& key : samtools_keys(samtools({"view", path, "*"}))) expected.insert(key);
        }
        Inputs inputs(c.paths);
        ReadCache cache(inputs.handles);
        // Some placed reads first: the batches must not see them.
        cache.setContig("chr20");
        cache.advance(100000, 100400);
        EXPECT_EQ(cache.setContig("NO_COOR"), nullptr);
        std::set<std::string> seen;
        for (size_t call = 0; call < c.loaded.size(); ++call) {
            SCOPED_TRACE("batch " + std::to_string(c.batch) + " call " + std::to_string(call));
            ASSERT_EQ(cache.loadNoCoorReads(c.batch), c.loaded[call]);
            ReadList out;
            EXPECT_EQ(cache.getAllReads(ALL_READS, out), size_t(c.loaded[call]));
            for (Read* read : out) {
                EXPECT_EQ(read->tid, -1);
                EXPECT_TRUE(seen.insert(read_key(read, cache.header)).second) << "twice: " << read->name;
            }
            // The batch stays put: the window is closed.
            out.clear();
            EXPECT_EQ(cache.getReads(0, LOCUS_MAX, ALL_READS, out), 0u);
        }
        EXPECT_EQ(seen, expected);
    }
}

TEST(ReadCachePeer, WindowFreesReadsLazily) {
    TempDir dir;
    const std::string sam = std::string(HEAD) + "@RG\tID:A\tSM:s1\tPL:ILLUMINA\n" +
                            sam_line("long", 0, "c1", 51, "3000M", "*", 0, "*", "A") +
                            sam_line("short", 0, "c1", 101, "10M", "*", 0, "AAAAAAAAAA", "A") +
                            sam_line("nocigar", 0, "c1", 501, "*", "*", 0, "ACGT", "A") +
                            sam_line("mid", 0, "c1", 951, "100M", "*", 0, "*", "A") +
                            sam_line("late", 0, "c1", 1501, "10M", "*", 0, "*", "A") +
                            sam_line("far", 0, "c1", 20001, "10M", "*", 0, "*", "A");
    Inputs inputs({make_bam(dir, "window", sam)});
    ReadCache cache(inputs.handles);
    const Contig* contig = cache.setContig("c1");
    ASSERT_NE(contig, nullptr);
    EXPECT_EQ(contig->length, 100000u);

    cache.advance(0, 1000);
    EXPECT_EQ(cache.getWindowEnd(), 16384u);  // read-ahead
    EXPECT_EQ(cache.getLoadedCount(), 5);
    ReadList out;
    // The read without CIGAR covers one base.
    EXPECT_EQ(cache.getReads(500, 501, ALL_READS, out), 2u);
    EXPECT_EQ(names_of(out), (std::vector<std::string>{"long", "nocigar"}));
    Read* long_read = out[0];
    out.clear();
    cache.getReads(0, 1000, ALL_READS, out);
    EXPECT_EQ(names_of(out), (std::vector<std::string>{"long", "short", "nocigar", "mid"}));

    // Within the read-ahead nothing is loaded and nothing freed until the
    // next getReads.
    cache.advance(1000, 2000);
    EXPECT_EQ(cache.getLoadedCount(), 5);
    EXPECT_EQ(cache.size(), 5u);
    // A range ending at the window start answers 0 and leaves out alone.
    EXPECT_EQ(cache.getReads(0, 1000, ALL_READS, out), 0u);
    EXPECT_EQ(out.size(), 4u);
    out.clear();
    EXPECT_EQ(cache.getReads(1000, 2000, ALL_READS, out), 3u);
    EXPECT_EQ(names_of(out), (std::vector<std::string>{"long", "mid", "late"}));
    EXPECT_EQ(all_names(cache), (std::vector<std::string>{"long", "mid", "late"}));
    EXPECT_EQ(out[0], long_read);  // kept reads keep their address

    cache.advance(1400, 2000);
    out.clear();
    cache.getReads(1400, 2000, ALL_READS, out);
    EXPECT_EQ(all_names(cache), (std::vector<std::string>{"long", "late"}));
    // The long read ends at 3050: at that window start it goes too.
    cache.advance(3050, 17000);
    EXPECT_EQ(cache.getLoadedCount(), 6);
    out.clear();
    EXPECT_EQ(cache.getReads(3050, 17000, ALL_READS, out), 0u);
    EXPECT_EQ(all_names(cache), (std::vector<std::string>{"far"}));
    out.clear();
    EXPECT_EQ(cache.getReads(20000, 20001, ALL_READS, out), 1u);
    EXPECT_STREQ(out[0]->name, "far");
}

// A deep pileup's views go back once the window has left it, and the reads
// loaded after that come out right from the views kept.
// A read stored without bases (SEQ "*") walks bases by its CIGAR that it
// does not have: the cache lists it only for a mask that asks for it, with
// len 0 and its filter bit, placed or unplaced.
TEST(ReadCachePeer, ReadsWithoutBasesOnlyWhenAskedFor) {
    TempDir dir;
    const std::string bam = make_bam(dir, "bases", std::string(HEAD) + "@RG\tID:A\tSM:s\n" +
                                                      sam_line("with", 0, "c1", 101, "4M", "*", 0, "ACGT", "A") +
                                                      sam_line("without", 0, "c1", 101, "2S40M", "*", 0, "*", "A") +
                                                      sam_line("unplaced", 4, "*", 0, "*", "*", 0, "*", "A"));
    Inputs inputs({bam});
    ReadCache cache(inputs.handles);
    ASSERT_TRUE(cache.setContig("c1"));
    cache.advance(0, 1000);
    ReadList out;
    EXPECT_EQ(cache.getReads(0, 1000, 0, out), 1u);
    EXPECT_EQ(names_of(out), std::vector<std::string>{"with"});
    out.clear();
    cache.getAllReads(0x4, out);
    EXPECT_EQ(names_of(out), std::vector<std::string>{"with"});
    out.clear();
    EXPECT_EQ(cache.getReads(0, 1000, READ_MASK_KEEP_NO_BASES | 0x4, out), 2u);
    ASSERT_EQ(names_of(out), (std::vector<std::string>{"with", "without"}));
    EXPECT_EQ(out[0]->filter & READ_FILTER_NO_BASES, 0);
    EXPECT_EQ(out[1]->len, 0);
    EXPECT_EQ(out[1]->filter & READ_FILTER_NO_BASES, READ_FILTER_NO_BASES);
    EXPECT_EQ(out[1]->end, 140u);
    // The keep bit is no exclusion bit: the filter bits still apply.
    out.clear();
    EXPECT_EQ(cache.getReads(0, 1000, READ_MASK_KEEP_NO_BASES | 0x100000, out), 1u);
    ASSERT_EQ(cache.loadNoCoorReads(10), 1);
    out.clear();
    EXPECT_EQ(cache.getAllReads(0, out), 0u);
    EXPECT_EQ(cache.getAllReads(READ_MASK_KEEP_NO_BASES, out), 1u);
}

TEST(ReadCachePeer, DeepPileupGivesItsViewsBack) {
    TempDir dir;
    std::string sam = std::string(HEAD) + "@RG\tID:A\tSM:s1\tPL:ILLUMINA\n";
    constexpr int DEEP = 20000;
    for (int i = 0; i < DEEP; ++i) sam += sam_line("d" + std::to_string(i), 0, "c1", 101, "10M", "*", 0, "*", "A");
    for (long pos = 30001; pos <= 90001; pos += 100)
        sam += sam_line("s" + std::to_string(pos), 0, "c1", pos, "10M", "*", 0, "*", "A");
    Inputs inputs({make_bam(dir, "deep", sam)});
    ReadCache cache(inputs.handles);
    cache.setContig("c1");
    size_t peak = 0;
    long shallow = 0;
    ReadList out;
    for (Locus beg = 0; beg < 100000; beg += 1000) {
        cache.advance(beg, beg + 1000);
        out.clear();
        cache.getReads(beg, beg + 1000, ALL_READS, out);
        for (Read* read : out) {
            if (read->pos < beg) continue;
            EXPECT_EQ(read->name[0], beg == 0 ? 'd' : 's');
            if (read->name[0] == 's') {
                EXPECT_EQ(std::string(read->name), "s" + std::to_string(read->pos + 1));
                ++shallow;
            }
        }
        peak = std::max(peak, cache.getViewCount());
    }
    EXPECT_GE(peak, size_t(DEEP));
    EXPECT_LT(cache.getViewCount(), size_t(DEEP) / 2);
    EXPECT_EQ(shallow, 601);
}

// Reads placed beyond their contig's end (samtools sorts them to the
// contig's tail and indexes them) come with the window that reaches the
// contig's end, and with no window short of it.
TEST(ReadCachePeer, ReadsBeyondTheContigEndComeWithItsLastWindow) {
    TempDir dir;
    const std::string sam = std::string(HEAD) + "@RG\tID:A\tSM:s1\tPL:ILLUMINA\n" +
                            sam_line("inside", 0, "c1", 99901, "150M", "*", 0, "*", "A") +
                            sam_line("beyond", 0, "c1", 100051, "10M", "*", 0, "*", "A") +
                            sam_line("far", 0, "c1", 150001, "10M", "*", 0, "*", "A") +
                            sam_line("next", 0, "c2", 1, "10M", "*", 0, "*", "A");
    Inputs inputs({make_bam(dir, "beyond", sam)});
    ReadCache cache(inputs.handles);
    ASSERT_NE(cache.setContig("c1"), nullptr);
    ReadList out;
    cache.advance(99000, 99990);
    cache.getReads(99000, 99990, ALL_READS, out);
    EXPECT_EQ(names_of(out), (std::vector<std::string>{"inside"}));
    for (const Locus end : {Locus(100000), Locus(120000)}) {
        cache.advance(99990, end);
        EXPECT_EQ(cache.getWindowEnd(), LOCUS_MAX);
        out.clear();
        cache.getReads(99990, end, ALL_READS, out);
        EXPECT_EQ(names_of(out), (std::vector<std::string>{"inside", "beyond", "far"})) << end;
    }
    EXPECT_EQ(cache.getLoadedCount(), 3);
}

TEST(ReadCache, SetContig) {
    Inputs inputs(fixtures());
    ReadCache cache(inputs.handles);
    ASSERT_NE(cache.setContig("chr20"), nullptr);
    EXPECT_EQ(cache.getCurrentTid(), 1);
    cache.advance(100000, 100400);
    const size_t held = cache.size();
    ASSERT_GT(held, 0u);
    // The same contig keeps reads and window.
    EXPECT_STREQ(cache.setContig("chr20")->name, "chr20");
    EXPECT_EQ(cache.size(), held);
    EXPECT_EQ(cache.getWindowStart(), 100000u);
    // Another contig empties the cache; so does an unknown or null name.
    EXPECT_EQ(cache.setContig("chr17")->length, 81188u);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.getWindowEnd(), 0u);
    for (const char* name : {"chr3", static_cast<const char*>(nullptr)}) {
        cache.setContig("chr20");
        cache.advance(100000, 100400);
        ASSERT_GT(cache.size(), 0u);
        EXPECT_EQ(cache.setContig(name), nullptr);
        EXPECT_EQ(cache.getCurrentTid(), -1);
        EXPECT_EQ(cache.size(), 0u);
        // With no contig current nothing loads.
        cache.advance(100000, 100400);
        EXPECT_EQ(cache.size(), 0u);
    }
}

TEST(ReadCachePeer, SamePositionFollowsNamesThenInputOrder) {
    TempDir dir;
    // Each file in its own order at the shared position; "x" is the same
    // record in both files apart from its read group.
    const std::string a = make_bam(dir, "a",
                                   std::string(HEAD) + "@RG\tID:A\tSM:s1\n" +
                                       sam_line("b", 0, "c1", 1001, "10M", "*", 0, "*", "A") +
                                       sam_line("d", 0, "c1", 1001, "10M", "*", 0, "*", "A") +
                                       sam_line("x", 0, "c1", 1001, "10M", "*", 0, "*", "A") +
                                       sam_line("a", 16, "c1", 1001, "10M", "*", 0, "*", "A"));
    const std::string b = make_bam(dir, "b",
                                   std::string(HEAD) + "@RG\tID:B\tSM:s2\n" +
                                       sam_line("a", 0, "c1", 1001, "10M", "*", 0, "*", "B") +
                                       sam_line("c", 0, "c1", 1001, "10M", "*", 0, "*", "B") +
                                       sam_line("x", 0, "c1", 1001, "10M", "*", 0, "*", "B"));
    for (bool b_first : {false, true}) {
        Inputs inputs(b_first ? std::vector<std::string>{b, a} : std::vector<std::string>{a, b});
        ReadCache cache(inputs.handles);
        cache.setContig("c1");
        cache.advance(0, 2000);
        ReadList out;
        cache.getAllReads(ALL_READS, out);
        std::vector<std::string> order;
        for (Read* read : out) order.push_back(std::string(read->name) + static_cast<BAMRead*>(read)->read_group->id);
        const std::string first = b_first ? "xB" : "xA", second = b_first ? "xA" : "xB";
        EXPECT_EQ(order, (std::vector<std::string>{"aB", "bA", "cB", "dA", first, second, "aA"}));
    }
}

namespace {
// A cursor that moves every mate on another contig to a contig index its
// input does not have, as if the mate's contig were missing from the merged
// header.
class LostMateState : public BAMHandle::FetchState {
public:
    using BAMHandle::FetchState::FetchState;
    bool next() override {
        if (!BAMHandle::FetchState::next()) return false;
        if (record->mtid >= 0 && record->mtid != record->tid) record->mtid = 7;
        return true;
    }
};
std::unique_ptr<BamImpl::FetchState> create_lost_mate_state(BamImpl* handle) {
    return std::make_unique<LostMateState>(handle);
}
}  // namespace

TEST(ReadCachePeer, MateContigsInMergedNumbering) {
    TempDir dir;
    const std::string a = make_bam(dir, "a",
                                   std::string(HEAD) + "@RG\tID:A\tSM:s1\n" +
                                       sam_line("a1", 1, "c1", 101, "10M", "c2", 301, "*", "A") +
                                       sam_line("a2", 1, "c2", 201, "10M", "=", 401, "*", "A"));
    // The other input lists the contigs the other way round.
    const std::string b = make_bam(dir, "b",
                                   "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c2\tLN:50000\n@SQ\tSN:c1\tLN:100000\n"
                                   "@RG\tID:B\tSM:s2\n" +
                                       sam_line("b1", 1, "c2", 101, "10M", "c1", 301, "*", "B") +
                                       sam_line("b2", 1, "c2", 151, "10M", "=", 301, "*", "B") +
                                       sam_line("b3", 9, "c2", 171, "10M", "*", 0, "*", "B"));
    auto placed = [](ReadCache& cache, const char* contig) {
        std::vector<std::string> found;
        cache.setContig(contig);
        cache.advance(0, 1000);
        ReadList out;
        cache.getAllReads(ALL_READS, out);
        for (Read* read : out)
            found.push_back(std::string(read->name) + " " + std::to_string(read->tid) + " " +
                            std::to_string(read->mtid) + " " + std::to_string(read->flag));
        return found;
    };
    {
        Inputs inputs({a, b});
        ReadCache cache(inputs.handles);
        EXPECT_EQ(placed(cache, "c1"), (std::vector<std::string>{"a1 0 1 1"}));
        EXPECT_EQ(placed(cache, "c2"), (std::vector<std::string>{"b1 1 0 1", "b2 1 1 1", "b3 1 -1 9", "a2 1 1 1"}));
    }
    {
        register_fetch_state("BAM-LOST-MATES", create_lost_mate_state);
        Inputs inputs({a, b});
        inputs.handles[1]->format = "BAM-LOST-MATES";
        ReadCache cache(inputs.handles);
        // The lost mate becomes an unmapped one; a mate on the read's own
        // contig and an absent mate are untouched.
        EXPECT_EQ(placed(cache, "c2"), (std::vector<std::string>{"b1 1 -1 9", "b2 1 1 1", "b3 1 -1 9", "a2 1 1 1"}));
    }
}

TEST(ReadCachePeer, InputWithoutCursorFactoryGivesNoReads) {
    Inputs inputs({fixtures()[0], fixtures()[1]});
    inputs.handles[0]->format = "NO-SUCH-FORMAT";
    ReadCache cache(inputs.handles);
    EXPECT_EQ(cache.header.read_groups.size(), 3u);  // its header still merges
    cache.setContig("chr20");
    cache.advance(100000, 100400);
    ReadList out;
    const long expected = samtools_count({"view", "-c", fixtures()[1], "chr20:100001-100400"});
    EXPECT_EQ(long(cache.getReads(100000, 100400, ALL_READS, out)), expected);
    for (Read* read : out) EXPECT_STREQ(static_cast<BAMRead*>(read)->read_group->id, "normal1.L1");
}

TEST(ReadCachePeer, ReadGroupAndHeaderErrors) {
    TempDir dir;
    const std::string a = make_bam(dir, "a",
                                   std::string(HEAD) + "@RG\tID:A\tSM:s1\n" +
                                       sam_line("q1", 0, "c1", 101, "10M", "*", 0, "*", "A") +
                                       sam_line("q2", 0, "c1", 201, "10M", "*", 0, "*", "Q"));
    const std::string other = make_bam(dir, "other", std::string(HEAD) + "@RG\tID:A\tSM:s2\n");
    {
        Inputs inputs({a});
        ReadCache cache(inputs.handles);
        cache.setContig("c1");
        try {
            cache.advance(0, 1000);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Read (q2 from " + a + ") has a readgroup (Q) not present in the BAM header");
        }
    }
    {
        Inputs inputs({a, other});
        testing::internal::CaptureStderr();
        try {
            ReadCache cache(inputs.handles);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid input BAM files");
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Readgroup A is present in multiple bam files with different attributes; it is present in " +
                           a + ", " + other + "."),
                  std::string::npos)
            << err;
    }
}

namespace {
// "name flag pos" of a read, the same for the record in its file, the read
// the hook is handed and the read the engines get.
std::string read_id(const char* name, uint32_t flag, int32_t pos) {
    return std::string(name) + " " + std::to_string(flag) + " " + std::to_string(pos);
}

// Knows the listed read groups (index = position in the list). Notes every
// read it is handed with the entry and the base qualities it arrives with,
// then sets every quality of the read to 50 + the group's index and its
// insertion and deletion qualities to the letters 'A' and 'a' + that index.
// Used from one thread only.
class FakeTables : public QualityRecalibrator {
public:
    struct Call {
        std::string read;
        ReadGroupEntry entry;
        std::vector<uint8_t> qualities;
    };

    explicit FakeTables(std::vector<std::string> groups) : groups(std::move(groups)) {}
    int getReadGroupIndex(const std::string& id) const override {
        auto found = std::find(groups.begin(), groups.end(), id);
        return found == groups.end() ? -1 : int(found - groups.begin());
    }
    int getPlatformIndex(const std::string& platform) const override {
        return platform.find("ILLUMINA") != std::string::npos ? 0 : -1;
    }
    int recalibrate(Read& read, uint8_t* qualities, char* insertion, char* deletion,
                    const ReadGroupEntry& entry) const override {
        calls.push_back({read_id(read.name, read.flag, int32_t(read.pos)), entry,
                         std::vector<uint8_t>(qualities, qualities + read.len)});
        for (int i = 0; i < read.len; ++i) {
            qualities[i] = uint8_t(50 + entry.table_rg);
            insertion[i] = char('A' + entry.table_rg);
            deletion[i] = char('a' + entry.table_rg);
        }
        return 0;
    }
    std::vector<std::string> groups;
    mutable std::vector<Call> calls;
};

// Each record of the files as stored, by read_id: its read group and base
// qualities.
struct StoredRead {
    std::string group;
    std::vector<uint8_t> qualities;
};

std::map<std::string, StoredRead> stored_reads(const std::vector<std::string>& paths) {
    std::map<std::string, StoredRead> reads;
    for (const std::string& path : paths) {
        BAMHandle handle(path.c_str());
        handle.open("r");
        handle.get_header();
        std::unique_ptr<BamRecord> record;
        while (handle.read(record) > 0) {
            const char* group = bam_aux_to_string(bam_aux_find(record.get(), "RG"));
            const uint8_t* qualities = bam_record_qual(record.get());
            StoredRead stored{group ? group : "", std::vector<uint8_t>(qualities, qualities + record->seq_len)};
            const std::string id = read_id(bam_record_qname(record.get()), record->flag, record->pos);
            EXPECT_TRUE(reads.emplace(id, std::move(stored)).second) << "twice: " << id;
        }
        handle.close();
    }
    return reads;
}
}  // namespace

// Three inputs and two table sets that between them know three of the five
// read groups. Every read of a known group goes through the hook once, as it
// enters, with the qualities its file holds and the entry of its group: the
// set that knows the group, the group's place in it, the platform. The reads
// of the other groups are left as stored, without insertion or deletion
// qualities of their own. Whenever the engines are handed a read, they see
// what the hook wrote.
TEST(ReadCache, RecalibrationHookRewritesEachReadOnceByItsGroup) {
    FakeTables first({"other", "tumor1.L2", "normal1.L1"}), second({"sample1.L1"});
    struct Known {
        const FakeTables* set;
        int32_t table, index;
    };
    const std::map<std::string, Known> known = {
        {"tumor1.L2", {&first, 0, 1}}, {"normal1.L1", {&first, 0, 2}}, {"sample1.L1", {&second, 1, 0}}};
    const std::map<std::string, StoredRead> stored = stored_reads(fixtures());
    Inputs inputs(fixtures());
    ReadCache cache(inputs.handles);
    testing::internal::CaptureStderr();
    cache.setDeduZozTables({&first, &second});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    std::set<std::string> seen;
    size_t recalibrated = 0;
    auto check = [&](Read* read) {
        const std::string id = read_id(read->name, read->flag, int32_t(read->pos));
        const auto found = stored.find(id);
        ASSERT_NE(found, stored.end()) << id;
        const size_t len = size_t(read->len);
        const std::vector<uint8_t> qualities(read->qual, read->qual + len);
        const std::string insertion(read->getBIQual(), len), deletion(read->getBDQual(), len);
        const auto group = known.find(found->second.group);
        if (group == known.end()) {
            EXPECT_EQ(qualities, found->second.qualities) << id;
            EXPECT_EQ(static_cast<BAMRead*>(read)->bi_offset, 0) << id;
            EXPECT_EQ(insertion, std::string(len, 'N')) << id;
        } else {
            const int32_t index = group->second.index;
            EXPECT_EQ(qualities, std::vector<uint8_t>(len, uint8_t(50 + index))) << id;
            EXPECT_EQ(insertion, std::string(len, char('A' + index))) << id;
            EXPECT_EQ(deletion, std::string(len, char('a' + index))) << id;
        }
        if (seen.insert(id).second && group != known.end()) ++recalibrated;
    };
    // Windows overlap, so most reads are handed out more than once.
    const Locus step = 700;
    ReadList out;
    for (const Contig& contig : cache.header.contigs) {
        cache.setContig(contig.name);
        for (Locus beg = 0; beg < contig.length; beg += step) {
            cache.advance(beg, beg + step);
            out.clear();
            cache.getReads(beg, beg + step, ALL_READS, out);
            for (Read* read : out) check(read);
        }
    }
    cache.setContig("NO_COOR");
    while (cache.loadNoCoorReads(2) > 0) {
        out.clear();
        cache.getAllReads(ALL_READS, out);
        for (Read* read : out) check(read);
    }
    EXPECT_EQ(seen.size(), stored.size());
    EXPECT_GT(recalibrated, 100u);
    EXPECT_GT(seen.size() - recalibrated, 100u);

    std::map<std::string, int> calls;
    for (const FakeTables* set : {&first, &second}) {
        for (const FakeTables::Call& call : set->calls) {
            ++calls[call.read];
            const auto found = stored.find(call.read);
            ASSERT_NE(found, stored.end()) << call.read;
            const auto group = known.find(found->second.group);
            ASSERT_NE(group, known.end()) << call.read << " of " << found->second.group;
            EXPECT_EQ(set, group->second.set) << call.read;
            EXPECT_EQ(call.entry.table, group->second.table) << call.read;
            EXPECT_EQ(call.entry.table_rg, group->second.index) << call.read;
            EXPECT_EQ(call.entry.platform, 0) << call.read;
            EXPECT_EQ(call.qualities, found->second.qualities) << call.read;
        }
    }
    EXPECT_EQ(calls.size(), recalibrated);
    for (const auto& [read, count] : calls) EXPECT_EQ(count, 1) << read;
}

TEST(ReadCachePeer, RecalibrationTableMapping) {
    TempDir dir;
    const std::string odd = make_bam(dir, "odd",
                                     std::string(HEAD) + "@RG\tID:U\tSM:u\tPL:FOO\n@RG\tID:V\tSM:v\n" +
                                         sam_line("u1", 0, "c1", 101, "10M", "*", 0, "*", "U"));
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        std::vector<std::vector<std::string>> tables;
        bool throws;
        std::vector<std::string> messages;  // lines expected on standard error, in order
    };
    const std::string none = "Warning: none of the DeduZoz tables is applicable to the input BAM files\n";
    const Case cases[] = {
        {"groups in two sets", {fixtures()[0]}, {{"sample1.L1", "sample1.L2"}, {"sample1.L2", "sample1.L1"}}, true,
         {"Error: read group sample1.L1 is in more than one DeduZoz tables\n",
          "Error: read group sample1.L2 is in more than one DeduZoz tables\n"}},
        {"one group in two sets", {fixtures()[0], fixtures()[1]}, {{"normal1.L1"}, {"sample1.L1"}, {"normal1.L1"}},
         true, {"Error: read group normal1.L1 is in more than one DeduZoz tables\n"}},
        {"groups spread over sets", {fixtures()[0], fixtures()[1]}, {{"normal1.L1"}, {"sample1.L1", "sample1.L2"}},
         false, {}},
        {"unknown platform", {odd}, {{"U", "V"}}, false,
         {"Warning: read group U has an unknown platform FOO, quality correction will not be applied\n", none}},
        {"no set knows a group", {fixtures()[1]}, {{"sample1.L1"}}, false, {none}},
        {"no tables", {fixtures()[1]}, {}, false, {none}},
    };
    // Quiet, as the worker threads' caches attach: the same outcome, no message.
    for (const bool quiet : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (quiet ? ", quiet" : ""));
            std::vector<FakeTables> sets;
            for (const auto& groups : c.tables) sets.emplace_back(groups);
            std::vector<QualityRecalibrator*> pointers;
            for (FakeTables& set : sets) pointers.push_back(&set);
            Inputs inputs(c.paths);
            ReadCache cache(inputs.handles);
            testing::internal::CaptureStderr();
            bool threw = false;
            try {
                cache.setDeduZozTables(pointers, quiet);
            } catch (const std::invalid_argument& e) {
                threw = true;
                EXPECT_STREQ(e.what(), "Conflicting DeduZoz tables");
            }
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(threw, c.throws);
            std::string expected;
            if (!quiet)
                for (const std::string& line : c.messages) expected += line;
            EXPECT_EQ(err, expected);
        }
    }
}

// The views point into the readers' blocks instead of holding copies: with
// a pool into the inflated blocks the pool parsed, else into the buffer each
// record is read into. Two shared-data inputs merged, walked in windows both
// ways: the same reads with the same bytes (record, decoded bases,
// qualities, group) in the same order; and a read kept across windows, while
// its reader has inflated blocks far past it, reads the same as when it came.
TEST(ReadCacheSlow, ViewsIntoTheReadersBlocksReadAsCopiesDo) {
    const std::string sample = shared_data("sample.bam");
    if (sample.empty()) return;
    const std::vector<std::string> paths = {sample, shared_data("normal.bam")};
    auto digest = [](Read* read) {
        BamRecord scratch;
        const BamRecord* rec = read->asBam(&scratch);
        std::string key(reinterpret_cast<const char*>(rec->data), size_t(rec->data_len));
        key += std::to_string(rec->tid) + " " + std::to_string(rec->pos) + "-" + std::to_string(read->end) + " " +
               std::to_string(rec->flag) + " " +
               std::to_string(rec->mtid) + " " + std::to_string(rec->mpos) + " " + std::to_string(rec->isize);
        if (read->len > 0) key.append(read->getSeq(), size_t(read->len));
        key.append(reinterpret_cast<const char*>(read->qual), size_t(std::max(read->len, 0)));
        key += static_cast<BAMRead*>(read)->read_group->id;
        return std::hash<std::string>()(key);
    };
    std::vector<size_t> walks[2];
    for (const bool pooled : {false, true}) {
        TestPool helpers(2);
        Inputs inputs(paths);
        if (pooled) {
            for (auto& opened : inputs.opened) opened->handle.set_thread_pool(&helpers.pool);
        }
        ReadCache cache(inputs.handles);
        std::vector<size_t>& walk = walks[pooled];
        std::map<Read*, size_t> cached;  // digests of the reads still held
        size_t lent = 0, rechecked = 0;
        ReadList out;
        for (const Contig& contig : cache.header.contigs) {
            cache.setContig(contig.name);
            cached.clear();
            for (Locus beg = 0; beg < contig.length; beg += 1000) {
                cache.advance(beg, beg + 1000);
                out.clear();
                cache.getReads(beg, beg + 1000, ALL_READS, out);
                std::map<Read*, size_t> next;
                for (Read* read : out) {
                    const size_t d = digest(read);
                    if (read->pos < beg) {
                        ASSERT_EQ(cached.count(read), 1u) << read->name;
                        EXPECT_EQ(cached[read], d) << read->name;
                        ++rechecked;
                    } else {
                        walk.push_back(d);
                        lent += static_cast<BAMRead*>(read)->record.loan != nullptr;
                    }
                    next[read] = d;
                }
                cached.swap(next);
            }
        }
        cache.setContig(nullptr);
        while (cache.loadNoCoorReads(1000) > 0) {
            out.clear();
            cache.getAllReads(ALL_READS, out);
            for (Read* read : out) {
                walk.push_back(digest(read));
                lent += static_cast<BAMRead*>(read)->record.loan != nullptr;
            }
        }
        EXPECT_GT(rechecked, walk.size() / 10);
        // Lent from the blocks the pool parsed, or from the buffer a record
        // is read into without one: all but the over-long.
        EXPECT_EQ(lent, walk.size());
    }
    EXPECT_GT(walks[0].size(), 10000u);
    EXPECT_EQ(walks[0], walks[1]);
}
