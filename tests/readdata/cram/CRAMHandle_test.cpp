#include "readdata/cram/CRAMHandle.h"

#include <gtest/gtest.h>
#include <htslib/sam.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ProfileStat.h"
#include "base/thread_coop.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/io/GzipFile.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/AlignmentHandleFactory.h"
#include "support/TestSupport.h"

namespace {
struct Input {
    FastaReference reference{test_data("ref_slice.fa").c_str()};
    CRAMHandle handle;
    CramIndex index;

    explicit Input(const std::string& name)
        : handle(test_data(name).c_str()), index(test_data(name), "", "0") {
        handle.open("r");
        handle.set_reference(&reference);
        handle.set_index(&index);
        handle.read_header();
    }
    ~Input() {
        handle.close();
        CramRef::remove(&reference);
    }
};

// A read's identity for comparisons: name, flag, contig and position.
std::string key(const BamRecord* r) {
    return std::string(bam_record_qname(r)) + "/" + std::to_string(r->flag) + "@" + std::to_string(r->tid) + ":" +
           std::to_string(r->pos);
}

// Every record of the file in order, read without the index.
std::vector<std::unique_ptr<BamRecord>> whole_file(const std::string& name) {
    Input input(name);
    std::vector<std::unique_ptr<BamRecord>> records;
    for (;;) {
        std::unique_ptr<BamRecord> record;
        if (input.handle.read(record) <= 0) break;
        records.push_back(std::move(record));
    }
    return records;
}
}  // namespace

// The cursor gives, window after window, the reads a filter over the whole
// file gives; a window that continues the previous one seeks nothing.
TEST(CRAMHandle, CursorWindowsGiveTheReadsOfTheirRegions) {
    for (const char* name : {"cram30.cram", "cram21.cram"}) {
        SCOPED_TRACE(name);
        const auto all = whole_file(name);
        ASSERT_EQ(all.size(), 2451u);
        struct Window {
            int tid;
            uint32_t beg, end, min_start;
            bool seeks;
        };
        const std::vector<Window> windows = {
            {0, 0, 1000, 0, true},         {0, 1000, 2000, 1000, false}, {0, 2000, 2100, 2000, false},
            {0, 4000, 4500, 3900, true},   // forward past the decoded containers
            {0, 1500, 1700, 1500, true},   // backwards
            {1, 3000, 3500, 3000, true},   // another contig
            {1, 3500, 9000, 3500, false},  {-1, 0, 0, 0, true},  // the unplaced reads
            {0, 9000, 9500, 9000, true},   // past the last slice: nothing
            {1, 0, 100, 0, true},
        };
        Input input(name);
        auto cursor = create_fetch_state(&input.handle);
        ProfileStat* seeks = get_profile_stat("CRAMHandle::seek");
        for (const Window& w : windows) {
            SCOPED_TRACE(std::to_string(w.tid) + ":" + std::to_string(w.beg) + "-" + std::to_string(w.end));
            std::vector<std::string> expected, got;
            for (const auto& r : all) {
                const bool in = w.tid < 0 ? r->tid < 0
                                          : r->tid == w.tid && uint32_t(r->pos) < w.end && r->pos >= int32_t(w.min_start) &&
                                                bam_record_region_end(r.get()) > int64_t(w.beg);
                if (in) expected.push_back(key(r.get()));
            }
            const uint64_t before = seeks->calls;
            for (cursor->start(w.tid, w.beg, w.end, w.min_start); cursor->record; cursor->advance())
                got.push_back(key(cursor->record.get()));
            EXPECT_EQ(got, expected);
            EXPECT_EQ(seeks->calls - before, w.seeks ? 1u : 0u);
        }
    }
}

TEST(CRAMHandle, SeekWithoutSliceReadsNothingUntilTheNextSeek) {
    Input input("cram30.cram");
    EXPECT_EQ(input.handle.seek(0, 12000, 13000), -1);
    std::unique_ptr<BamRecord> record;
    EXPECT_EQ(input.handle.read(record), 0);
    EXPECT_EQ(record, nullptr);
    ASSERT_EQ(input.handle.seek(1, 0, 100), 0);
    ASSERT_GT(input.handle.read(record), 0);
    EXPECT_EQ(record->tid, 1);
}

// Decoded records as a BAM file holds them, or refused when they cannot be.
TEST(CRAMHandle, ConvertRecord) {
    sam_hdr_t* header = sam_hdr_parse(60, "@SQ\tSN:c1\tLN:100000\n@SQ\tSN:big\tLN:4000000000\n");
    ASSERT_NE(header, nullptr);
    bam1_t* b = bam_init1();
    auto parse = [&](std::string line) {
        kstring_t text = {line.size(), line.size() + 1, line.data()};
        return sam_parse1(&text, header, b);
    };
    BamRecord out;

    ASSERT_GE(parse("r1\t99\tc1\t11\t60\t3M1I4M\t=\t21\t17\tACGTACGT\tIIIIIIII\tNM:i:1\tXY:Z:ab"), 0);
    ASSERT_TRUE(CRAMHandle::convert_record(b, &out, "x.cram"));
    EXPECT_EQ(out.qname_len, 3);  // one NUL after the name
    EXPECT_EQ(std::string(bam_record_qname(&out)), "r1");
    EXPECT_EQ(out.pos, 10);
    EXPECT_EQ(out.mpos, 20);
    EXPECT_EQ(out.isize, 17);
    EXPECT_EQ(out.n_cigar, 3);
    EXPECT_EQ(out.seq_len, 8);
    EXPECT_EQ(out.aux_len, 4 + 6);  // NM:C:1 XY:Z:ab
    EXPECT_EQ(out.data_len, 3 + 12 + 4 + 8 + out.aux_len);
    ASSERT_NE(bam_aux_find(&out, "XY"), nullptr);
    EXPECT_STREQ(bam_aux_to_string(bam_aux_find(&out, "XY")), "ab");

    // 70000 operations: a placeholder of soft clip and skip, the CIGAR in CG.
    std::string cigar, seq;
    for (int i = 0; i < 35000; ++i) cigar += "1M1I";
    seq.assign(70000, 'A');
    ASSERT_GE(parse("long\t0\tc1\t1\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t*"), 0);
    ASSERT_TRUE(CRAMHandle::convert_record(b, &out, "x.cram"));
    ASSERT_EQ(out.n_cigar, 2);
    const uint32_t clip = bam_record_cigar(&out)[0], skip = bam_record_cigar(&out)[1];  // unaligned words
    EXPECT_EQ(clip, uint32_t(70000) << 4 | BAM_CSOFT_CLIP);
    EXPECT_EQ(skip, uint32_t(35000) << 4 | BAM_CREF_SKIP);
    const uint8_t* cg = bam_aux_find(&out, "CG");
    ASSERT_NE(cg, nullptr);
    EXPECT_EQ(cg[0], 'B');
    EXPECT_EQ(cg[1], 'I');

    // A position the layout cannot hold is refused, never cut.
    ASSERT_GE(parse("far\t0\tbig\t3000000000\t60\t4M\t*\t0\t0\tACGT\t*"), 0);
    EXPECT_FALSE(CRAMHandle::convert_record(b, &out, "x.cram"));

    bam_destroy1(b);
    sam_hdr_destroy(header);
}

TEST(CRAMHandle, IsCramFile) {
    TempDir dir;
    write_file(dir.file("short"), "CRAM\3\0");
    write_file(dir.file("bam"), std::string(30, 'B'));
    EXPECT_TRUE(is_cram_file(test_data("cram30.cram").c_str()));
    EXPECT_FALSE(is_cram_file(dir.file("short").c_str()));
    EXPECT_FALSE(is_cram_file(dir.file("bam").c_str()));
    EXPECT_FALSE(is_cram_file(dir.file("missing").c_str()));
}

// Damage anywhere in the file (a byte changed, the file cut) ends reading in
// an error naming the file, never in a crash or a silent short read.
TEST(CRAMHandleSlow, DamagedFilesEndInAnError) {
    const std::string whole = read_file(test_data("cram30.cram"));
    const auto intact = whole_file("cram30.cram");
    TempDir dir;
    int refused = 0, cases = 0;
    for (size_t at = 30; at < whole.size(); at += 487) {
        for (int cut = 0; cut < 2; ++cut) {
            std::string bytes = cut ? whole.substr(0, at) : whole;
            if (!cut) bytes[at] = char(bytes[at] ^ 0x5A);
            const std::string path = dir.file("damaged.cram");
            write_file(path, bytes);
            std::filesystem::copy_file(test_data("cram30.cram.crai"), path + ".crai",
                                       std::filesystem::copy_options::overwrite_existing);
            ++cases;
            testing::internal::CaptureStderr();
            FastaReference reference(test_data("ref_slice.fa").c_str());
            try {
                CRAMHandle handle(path.c_str());
                handle.open("r");
                handle.set_reference(&reference);
                size_t n = 0;
                for (std::unique_ptr<BamRecord> record; handle.read(record) > 0;) ++n;
                handle.close();
                CramRef::remove(&reference);
                // Read whole: the damage was in bytes nothing checks (a
                // read name, a quality) and the record count is intact.
                EXPECT_EQ(n, intact.size()) << "at " << at << (cut ? " cut" : " changed");
            } catch (const std::runtime_error&) {
                CramRef::remove(&reference);
                ++refused;
                const std::string err = testing::internal::GetCapturedStderr();
                EXPECT_NE(err.find(path), std::string::npos) << err;
                continue;
            }
            testing::internal::GetCapturedStderr();
        }
    }
    EXPECT_GT(refused, cases / 2);
}

// A handle opened for writing writes a CRAM file that samtools reads as the
// records given, in the version the options ask for.
TEST(CRAMHandlePeer, WritesAFileSamtoolsReads) {
    TempDir dir;
    const std::string reference = test_data("ref_slice.fa");
    for (const char* version : {"2.1", "3.0"}) {
        SCOPED_TRACE(version);
        const std::string out = dir.file(std::string("out") + version + ".cram");
        {
            Input input("cram30.cram");
            CRAMHandle writer(out.c_str());
            writer.open("w");
            writer.set_cram_options({{"version", version}});
            writer.set_reference(&input.reference);
            ASSERT_EQ(writer.write_header(input.handle.get_header()), 0);
            for (std::unique_ptr<BamRecord> record; input.handle.read(record) > 0;)
                ASSERT_GE(writer.write(record.get()), 0);
            writer.close();
        }
        const std::string samtools = find_program("samtools");
        EXPECT_EQ(run_process(samtools, {"quickcheck", out}).status, 0);
        EXPECT_NE(run_process(find_program("htsfile"), {out}).out.find(std::string("CRAM version ") + version),
                  std::string::npos);
        EXPECT_EQ(run_process(samtools, {"view", "-T", reference, out}).out,
                  run_process(samtools, {"view", "-T", reference, test_data("cram30.cram")}).out);
    }
    // Dropped without close: no end-of-file container, samtools refuses it.
    const std::string dropped = dir.file("dropped.cram");
    {
        Input input("cram30.cram");
        CRAMHandle writer(dropped.c_str());
        writer.open("w");
        writer.set_reference(&input.reference);
        ASSERT_EQ(writer.write_header(input.handle.get_header()), 0);
        std::unique_ptr<BamRecord> record;
        ASSERT_GT(input.handle.read(record), 0);
        writer.write(record.get());
    }
    EXPECT_NE(run_process(find_program("samtools"), {"quickcheck", dropped}).status, 0);
}

// A piece writer in final mode writes a whole CRAM file with its indexes:
// samtools reads the records, and its own index of the file is ours.
TEST(CramWriterPeer, FinalModeWritesAWholeIndexedFile) {
    TempDir dir;
    const std::string reference = test_data("ref_slice.fa");
    const std::string base = dir.file("whole");
    {
        Input input("cram30.cram");
        const std::map<std::string, std::string> options = {{"bases_per_container", "20000"}};
        CramWriter writer(base, &input.reference, &options);
        writer.open(-1, input.handle.get_header(), 1, -1);
        for (std::unique_ptr<BamRecord> record; input.handle.read(record) > 0;) writer.write(record.get());
        writer.close();
    }
    const std::string out = base + ".cram";
    const std::string samtools = find_program("samtools");
    EXPECT_EQ(run_process(samtools, {"quickcheck", out}).status, 0);
    EXPECT_EQ(run_process(samtools, {"view", "-T", reference, out}).out,
              run_process(samtools, {"view", "-T", reference, test_data("cram30.cram")}).out);
    const std::string copy = dir.file("copy.cram");
    std::filesystem::copy_file(out, copy);
    ASSERT_EQ(run_process(samtools, {"index", copy}).status, 0);
    std::string ours, theirs, reason;
    ASSERT_TRUE(read_gzip_file(out + ".crai", ours, reason)) << reason;
    ASSERT_TRUE(read_gzip_file(copy + ".crai", theirs, reason)) << reason;
    EXPECT_EQ(ours, theirs);
    EXPECT_GT(std::count(ours.begin(), ours.end(), '\n'), 20);
    EXPECT_TRUE(std::filesystem::exists(out + ".bai"));
}

// With every pool thread busy in a piece of its own (a genome of many
// pieces), no thread serves the queue: a writer waiting for its batches
// encodes them itself, and gives the containers it would write alone.
TEST(CramWriter, EncodesItsBatchesWhenNoThreadIsFree) {
    TempDir dir;
    const std::map<std::string, std::string> options = {{"bases_per_container", "20000"}};
    auto write = [&](const std::string& base, thread_coop* pool) {
        Input input("cram30.cram");
        CramWriter writer(base, &input.reference, &options);
        writer.open(-1, input.handle.get_header(), 1, -1);
        if (pool) writer.set_thread_pool(pool);
        for (std::unique_ptr<BamRecord> record; input.handle.read(record) > 0;) writer.write(record.get());
        writer.close();
    };
    write(dir.file("alone"), nullptr);

    thread_coop pool;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 3; ++i) pool.spawn([released] { released.wait(); });
    auto pooled = std::async(std::launch::async, [&] { write(dir.file("pooled"), &pool); });
    const bool finished = pooled.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Released, the threads serve the queue, so that a failing writer ends too.
    release.set_value();
    pooled.get();
    pool.join_all();
    ASSERT_TRUE(finished) << "the writer waited for batches no thread took up";
    const std::string alone = read_file(dir.file("alone.cram"));
    EXPECT_GT(alone.size(), 1000u);
    EXPECT_TRUE(read_file(dir.file("pooled.cram")) == alone);
}
