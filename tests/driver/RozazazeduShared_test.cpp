// The haplotype caller's gVCF on the shared sample after our duplicate
// marking, every active region as reference confidence: what bcftools,
// tabix and samtools read in it, where the truth variants fall, and one
// text however the run is threaded or sharded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/CallerPeerChecks.h"
#include "driver/SharedSample.h"
#include "support/BuildTreeCache.h"
#include "support/GvcfValidity.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

using namespace caller_test;

namespace {
// A truth record reduced to its place and kind. `snp` holds only when REF and each ALT are one
// character long, so REF A with ALT G,T is a SNP while REF A with ALT G,TT is not.
struct Site {
    std::string contig;
    uint32_t pos = 0;  // 1-based
    bool snp = false;
};

std::vector<Site> truth_sites(const std::string& truth) {
    std::vector<Site> sites;
    // A record with several ALT alleles stays one line here and so becomes one Site, unlike a
    // query that takes each allele apart.
    for (const std::string& line : split(peer_ok("bcftools", {"query", "-f", "%CHROM\t%POS\t%REF\t%ALT\n", truth}), '\n')) {
        const std::vector<std::string> f = split(line, '\t');
        // Blank or short lines must go before `std::stoul`, which throws on text without a number.
        if (f.size() < 4) continue;
        bool snp = f[2].size() == 1;
        for (const std::string& alt : split(f[3], ',')) snp = snp && alt.size() == 1;
        sites.push_back({f[0], uint32_t(std::stoul(f[1])), snp});
    }
    return sites;
}

// BED spans per contig, 0-based half-open, sorted.
std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> bed_spans(const std::string& path) {
    std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> spans;
    std::istringstream in(read_file(path));
    std::string contig;
    // The loop below reads by whitespace and not by line, so it relies on rows of just contig,
    // begin and end.
    uint32_t begin = 0, end = 0;
    while (in >> contig >> begin >> end) spans[contig].push_back({begin, end});
    // Sorting puts the spans in order of begin, whatever the order of the rows in the file.
    for (auto& [name, list] : spans) std::sort(list.begin(), list.end());
    return spans;
}

// Per position of each contig, the index of the block line covering it (-1 none).
struct BlockCover {
    // `at` holds indices into this vector, and `block` hands out pointers into it, so the lines
    // must stay unchanged while either is in use.
    std::vector<gvcf_check::Line> lines;
    std::map<std::string, std::vector<int32_t>> at;
    // Paints each block's index over the positions it covers, which makes a later lookup a single
    // array access at the price of four bytes per position. Lines that are not blocks leave their
    // positions as they were, and where two blocks overlap the later one wins.
    explicit BlockCover(const std::string& text) : lines(gvcf_check::lines_of(text)) {
        for (size_t i = 0; i < lines.size(); ++i) {
            const gvcf_check::Line& l = lines[i];
            if (!l.block) continue;
            std::vector<int32_t>& v = at[l.contig];
            if (v.size() < l.end) v.resize(l.end, -1);
            for (uint32_t p = l.begin; p < l.end; ++p) v[p] = int32_t(i);
        }
    }
    // Takes a 0-based position, so callers with a VCF position subtract 1 first. Null means that
    // no block covers it: the contig has no blocks, the position lies past the last one, or it
    // falls in a gap. The pointer lives only as long as this BlockCover.
    const gvcf_check::Line* block(const std::string& contig, uint32_t pos0) const {
        auto found = at.find(contig);
        if (found == at.end() || pos0 >= found->second.size() || found->second[pos0] < 0) return nullptr;
        return &lines[size_t(found->second[pos0])];
    }
};

// Fixture whose state is static, so that the costly duplicate marking and gVCF run are set up once
// per suite and not once per test. The pointers fill in a fixed order, `data_`, `dir_`, `input_`,
// then `base_` and `base_text_`, and a null `base_text_` tells `SetUp` that a step before it did
// not finish.
class RozazazeduGvcfSlow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        data_ = new SharedFiles{shared_data("ref.fa"), shared_data("sample.bam"), shared_data("truth.vcf.gz"),
                                shared_data("highconf.bed")};
        dir_ = new TempDir;
        // Without the sample the remaining pointers stay null and `SetUp` skips each test.
        if (!data_->complete()) return;
        // Must come before the cache step, because the lambda there calls `run_gvcf`, which reads
        // `*input_`.
        input_ = new std::string(marked_duplicates(data_->reference, data_->sample).bam);
        if (HasFatalFailure()) return;
        // Made once per build for the tests of this suite, each of which runs
        // in a process of its own.
        const std::string made = build_tree_cache(
            "rozazazedu-gvcf", {KORVINTA_BINARY, data_->reference, data_->sample},
            [&](const std::string& folder) { run_gvcf({"-t", "8"}, folder + "/base.g.vcf.gz"); });
        if (HasFatalFailure()) return;
        base_ = new std::string(made + "/base.g.vcf.gz");
        base_text_ = new std::string(output_text(*base_));
    }
    // Setup may have stopped at any step. Deleting a null pointer does nothing, so the parts that
    // were not made need no check.
    static void TearDownTestSuite() {
        delete base_text_;
        delete base_;
        delete input_;
        delete dir_;
        delete data_;
        base_text_ = base_ = input_ = nullptr;
        dir_ = nullptr;
        data_ = nullptr;
    }
    // The order of the two checks matters: missing data also leaves `base_text_` null, and would
    // count as a failure instead of a skip if that were tested first.
    void SetUp() override {
        if (!data_->complete())
            GTEST_SKIP() << "the shared sample data is not here (set KORVINTA_SHARED_DATA to its folder)";
        ASSERT_NE(base_text_, nullptr) << "the run on the sample failed";
    }

    // Runs the caller in gVCF mode with `--assemble_mode 5` and returns the output's text. Options
    // in `driver` go before `--algo`, those in `group` after it, and the output path comes last.
    static std::string run_gvcf(const std::vector<std::string>& driver, const std::string& output,
                                const std::vector<std::string>& group = {}) {
        std::vector<std::string> args{"-r", data_->reference, "-i", *input_, "--progress", "0"};
        args.insert(args.end(), driver.begin(), driver.end());
        args.insert(args.end(), {"--algo", "Rozazazedu", "--emit_mode", "gvcf", "--assemble_mode", "5"});
        args.insert(args.end(), group.begin(), group.end());
        args.push_back(output);
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        // An ASSERT needs a function that returns void, so a failed run is only recorded here and
        // the output is still read.
        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
        return output_text(output);
    }

    // Each contig as a span from 0 to its length, in the order of the reference's .fai index,
    // which must lie beside the FASTA.
    static std::vector<gvcf_check::Span> contigs() {
        std::vector<gvcf_check::Span> spans;
        std::istringstream in(read_file(data_->reference + ".fai"));
        std::string name;
        uint32_t length = 0;
        std::string rest;
        while (in >> name >> length && std::getline(in, rest)) spans.push_back({name, 0, length});
        return spans;
    }

    static SharedFiles* data_;
    static TempDir* dir_;
    static std::string* input_;
    static std::string* base_;
    static std::string* base_text_;
};
// The null start values are what `SetUp` and `TearDownTestSuite` rely on when the suite's setup
// returns early.
SharedFiles* RozazazeduGvcfSlow::data_ = nullptr;
TempDir* RozazazeduGvcfSlow::dir_ = nullptr;
std::string* RozazazeduGvcfSlow::input_ = nullptr;
std::string* RozazazeduGvcfSlow::base_ = nullptr;
std::string* RozazazeduGvcfSlow::base_text_ = nullptr;

// Drops the header so that two runs can be compared by their records alone. In
// "##a\n#CHROM\nrow\n" the match is at 3, the search from 4 finds the end of the column line at
// 10, and the result starts at 11 with "row". Text without a "\n#CHROM" comes back whole.
std::string data_part(const std::string& text) {
    const size_t at = text.find("\n#CHROM");
    return at == std::string::npos ? text : text.substr(text.find('\n', at + 1) + 1);
}

// The positions gvcf2vcf lists more than once.
size_t positions_listed_twice(const std::string& path, const std::string& reference) {
    // The conversion writes a reference block out as one record per position, so overlapping
    // blocks, or a block that runs over a variant record, show up as a repeated position.
    const std::string text = peer_ok("bcftools", {"convert", "--gvcf2vcf", "-f", reference, path});
    std::set<std::pair<std::string, std::string>> seen;
    size_t twice = 0;
    for (const std::string& line : split(text, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = split(line, '\t');
        // `insert` reports false for a pair already in the set. Each repeat counts, so a position
        // listed three times adds 2.
        if (f.size() > 1 && !seen.insert({f[0], f[1]}).second) ++twice;
    }
    return twice;
}
}  // namespace

TEST_F(RozazazeduGvcfSlow, PeersReadAValidGvcf) {
    const std::vector<std::string> faults = gvcf_check::gvcf_faults(*base_text_, contigs());
    // `faults.front()` is evaluated only when the expectation fails, so it is not called on an
    // empty list.
    EXPECT_TRUE(faults.empty()) << faults.front();
    peer_ok("bcftools", {"view", "-Ov", "-o", dir_->file("view.vcf"), *base_});
    expect_tabix_agrees(*dir_, *base_, *base_text_);
    EXPECT_EQ(positions_listed_twice(*base_, data_->reference), 0u);
}

TEST_F(RozazazeduGvcfSlow, BlockDepthsAgreeWithSamtoolsDepth) {
    // The options set which reads count: `-a` lists positions of depth zero too, `-J` counts
    // deletions, `-Q` and `-q` are the least mapping and base qualities. The mask 0x704 is 0x400 +
    // 0x200 + 0x100 + 0x4, which leaves out duplicate, QC-failed, secondary and unmapped reads.
    const std::string depth = peer_ok("samtools", {"depth", "-a", "-J", "-Q", "20", "-q", "7", "-G", "0x704", *input_});
    std::map<std::string, std::vector<int>> perPosition;
    for (const std::string& line : split(depth, '\n')) {
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() < 3) continue;
        std::vector<int>& v = perPosition[f[0]];
        const size_t pos = std::stoul(f[1]);
        // samtools counts positions from 1, so position `pos` needs `pos` entries and lands at
        // index `pos - 1`. Positions it does not list read as 0.
        if (v.size() < pos) v.resize(pos, 0);
        v[pos - 1] = std::stoi(f[2]);
    }
    size_t blocks = 0, off = 0;
    std::vector<std::string> shown;
    for (const gvcf_check::Line& l : gvcf_check::lines_of(*base_text_)) {
        if (!l.block) continue;
        ++blocks;
        const std::vector<int>& v = perPosition[l.contig];
        // INT32_MAX marks that no position of the block had a depth entry, which then counts as
        // depth 0. The bound on `v.size()` keeps a block that runs past the listed depths inside
        // the array.
        int least = INT32_MAX;
        for (uint32_t p = l.begin; p < l.end && p < v.size(); ++p) least = std::min(least, v[p]);
        if (least == INT32_MAX) least = 0;
        // With samtools depths of 31, 29 and 30 the least is 29, so a MIN_DP of 31 passes and one
        // of 32 counts as off.
        if (std::abs(least - l.minDp) > 2) {
            ++off;
            if (shown.size() < 10)
                shown.push_back(l.contig + ":" + std::to_string(l.begin + 1) + "-" + std::to_string(l.end) +
                                " MIN_DP " + std::to_string(l.minDp) + " samtools " + std::to_string(least));
        }
    }
    // Without this guard a gVCF with no blocks would pass the share test below, as 0 <= 0.
    ASSERT_GT(blocks, 1000u);
    std::string listing;
    for (const std::string& s : shown) listing += "  " + s + "\n";
    printf("blocks whose MIN_DP differs from samtools depth by more than 2: %zu of %zu\n%s", off, blocks,
           listing.c_str());
    EXPECT_LE(double(off), 0.01 * double(blocks));
}

TEST_F(RozazazeduGvcfSlow, TruthVariantsLieInBlocksWithoutConfidence) {
    const BlockCover blocks(*base_text_);
    const auto highconf = bed_spans(data_->highconf);
    // Membership in the half-open BED spans: the position at a span's begin is inside, the one at
    // its end is not.
    auto inside = [&](const std::string& contig, uint32_t pos0) {
        auto found = highconf.find(contig);
        if (found == highconf.end()) return false;
        for (const auto& [b, e] : found->second)
            if (b <= pos0 && pos0 < e) return true;
        return false;
    };
    size_t snps = 0, gq0 = 0;
    std::map<std::string, std::vector<uint32_t>> variantPositions;
    for (const Site& s : truth_sites(data_->truth)) {
        // Recorded before the filter, so that indels and sites outside highconf.bed also keep
        // their surroundings out of the second count below.
        variantPositions[s.contig].push_back(s.pos - 1);
        if (!s.snp || !inside(s.contig, s.pos - 1)) continue;
        ++snps;
        const gvcf_check::Line* block = blocks.block(s.contig, s.pos - 1);
        // A SNP that no block covers is not counted in `gq0`, so it weighs against the expectation
        // just as a confident block does.
        if (block && block->gq == 0) ++gq0;
    }
    // Guards the division in the next print as well as the share test against too small a truth
    // set.
    ASSERT_GT(snps, 500u);
    printf("truth SNPs in highconf.bed inside blocks with GQ 0: %zu of %zu (%.4f)\n", gq0, snps,
           double(gq0) / double(snps));
    EXPECT_GE(double(gq0), 0.99 * double(snps));

    // Away from every variant the reference should be confident.
    size_t far = 0, confident = 0;
    for (const auto& [contig, list] : highconf) {
        std::vector<uint32_t>& near = variantPositions[contig];
        std::sort(near.begin(), near.end());
        for (const auto& [b, e] : list)
            for (uint32_t p = b; p < e; ++p) {
                // Finds the first variant at or after p - 150 and tests whether it is within p +
                // 150. For p = 1000 a variant at 850 or 1150 makes the position near, one at 1151
                // does not. The comparison with 150 prevents the unsigned subtraction from
                // wrapping at a contig's start.
                auto next = std::lower_bound(near.begin(), near.end(), p > 150 ? p - 150 : 0);
                if (next != near.end() && *next <= p + 150) continue;
                ++far;
                const gvcf_check::Line* block = blocks.block(contig, p);
                if (block && block->gq >= 20) ++confident;
            }
    }
    // This second share is only printed; no expectation depends on it.
    printf("highconf positions more than 150 bases from any truth variant in blocks with GQ >= 20: %zu of %zu "
           "(%.4f)\n",
           confident, far, double(confident) / double(far));
}

TEST_F(RozazazeduGvcfSlow, ActiveRegionsHoldTheTruthVariants) {
    const std::string out = dir_->file("variant.vcf.gz");
    // `env` sets `dbgloc` for the child process alone, and the test reads the active regions from
    // the lines starting with '@' on its stderr.
    const std::vector<std::string> args{"dbgloc=*", KORVINTA_BINARY, "-r", data_->reference, "-i", *input_, "-t",
                                        "8", "--progress", "0", "--algo", "Rozazazedu", "--assemble_mode", "5", out};
    const ProcessResult r = run_process("/usr/bin/env", args);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> regions;  // 1-based inclusive
    uint64_t covered = 0;
    for (const std::string& line : split(r.err, '\n')) {
        if (line.empty() || line[0] != '@') continue;
        // A failed search yields npos, and searching from npos fails too, so one check after the
        // three covers each case. In "@chr20:101-400 x" the colon is at 6 and the dash at 10,
        // which gives chr20, 101 and 400, and 300 bases covered.
        const size_t colon = line.find(':'), dash = line.find('-', colon), space = line.find(' ', dash);
        if (colon == std::string::npos || dash == std::string::npos || space == std::string::npos) continue;
        const uint32_t b = uint32_t(std::stoul(line.substr(colon + 1))), e = uint32_t(std::stoul(line.substr(dash + 1)));
        regions[line.substr(1, colon - 1)].push_back({b, e});
        covered += e - b + 1;
    }
    for (auto& [contig, list] : regions) std::sort(list.begin(), list.end());
    size_t sites = 0, inRegion = 0;
    std::vector<std::string> missed;
    for (const Site& s : truth_sites(data_->truth)) {
        ++sites;
        // A contig without regions gets an empty list here, and its sites count as missed.
        const auto& list = regions[s.contig];
        // Pairing the position with UINT32_MAX puts the bound after each region that starts at
        // `s.pos`, so the step back begins with the last region starting at or before the site.
        auto next = std::upper_bound(list.begin(), list.end(), std::make_pair(s.pos, UINT32_MAX));
        bool hit = false;
        for (auto it = next; it != list.begin() && !hit;) {
            --it;
            hit = it->first <= s.pos && s.pos <= it->second;
            // Regions are sorted by start, so going further back only moves away from the site.
            // The test follows the hit check, so the first region starting more than 600 before
            // the site is still tried. The subtraction cannot wrap, since these starts are at most
            // `s.pos`.
            if (s.pos - it->first > 600) break;
        }
        if (hit)
            ++inRegion;
        else if (missed.size() < 20)
            missed.push_back(s.contig + ":" + std::to_string(s.pos));
    }
    uint64_t genome = 0;
    // Spans from `contigs` begin at 0, so their ends are the contig lengths.
    for (const gvcf_check::Span& s : contigs()) genome += s.end;
    std::string listing;
    for (const std::string& m : missed) listing += " " + m;
    printf("truth variants inside an active region: %zu of %zu (%.4f); regions cover %.4f of the genome; missed:%s\n",
           inRegion, sites, double(inRegion) / double(sites), double(covered) / double(genome), listing.c_str());
    EXPECT_GE(double(inRegion), 0.995 * double(sites));
}

TEST_F(RozazazeduGvcfSlow, SameTextForEveryThreadCountAndJoinedShards) {
    // The suite's base text comes from eight threads, so a single-threaded run shows whether
    // thread order leaks into the output.
    EXPECT_TRUE(same_text(run_gvcf({"-t", "1"}, dir_->file("t1.g.vcf.gz")), *base_text_));

    // The joined shards are compared with a run of their own and not with the base text, because
    // the piece length affects the lines near piece borders. With 350000 the shard cut on chr20
    // falls on such a border.
    const std::string whole = run_gvcf({"-t", "8", "--shard_param", "350000/1000"}, dir_->file("whole.g.vcf.gz"));
    // The joined output follows `--merge` directly, and the parts are appended after it in genome
    // order.
    std::vector<std::string> args{"--algo", "Rozazazedu", "--merge", dir_->file("joined.g.vcf.gz")};
    int n = 0;
    for (const char* shard : {"chr17", "chr20:1-350000", "chr20:350001-700000"}) {
        const std::string part = dir_->file("part" + std::to_string(n++) + ".g.vcf.gz");
        run_gvcf({"-t", "8", "--shard", shard, "--shard_param", "350000/1000"}, part);
        args.push_back(part);
    }
    const ProcessResult r = run_process(KORVINTA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the text after the column line is compared, so header differences between a merged and
    // a direct run do not matter.
    EXPECT_TRUE(same_text(data_part(output_text(dir_->file("joined.g.vcf.gz"))), data_part(whole)));
}

TEST_F(RozazazeduGvcfSlow, OtherPieceSizesDifferOnlyNearTheirBorders) {
    const std::vector<gvcf_check::Line> base = gvcf_check::lines_of(*base_text_);
    // One length is a multiple of the 1000 step and the other is not, which selects the exact or
    // the tolerant expectation at the end of the loop.
    for (uint32_t pieceLength : {100000u, 7919u}) {
        const std::string text = run_gvcf({"-t", "8", "--shard_param", std::to_string(pieceLength) + "/1000"},
                                          dir_->file("p" + std::to_string(pieceLength) + ".g.vcf.gz"));
        const std::vector<std::string> faults = gvcf_check::gvcf_faults(text, contigs());
        EXPECT_TRUE(faults.empty()) << pieceLength << ": " << faults.front();
        // Lines of either run that the other lacks, and whether they lie
        // within 1 kb of a piece border (pieces start at multiples of the
        // length).
        const std::vector<gvcf_check::Line> cut = gvcf_check::lines_of(text);
        // Two lines count as the same when contig, span, GQ and MIN_DP agree; other fields are not
        // compared.
        auto key = [](const gvcf_check::Line& l) {
            return l.contig + ":" + std::to_string(l.begin) + "-" + std::to_string(l.end) + "/" + std::to_string(l.gq) +
                   "/" + std::to_string(l.minDp);
        };
        std::set<std::string> inBase, inCut;
        for (const auto& l : base) inBase.insert(key(l));
        for (const auto& l : cut) inCut.insert(key(l));
        size_t far = 0, differ = 0;
        std::string example;
        // Adds to `differ`, `far` and `example` over both calls. A line that changed between the
        // runs is thus counted once from each side.
        auto check = [&](const std::vector<gvcf_check::Line>& lines, const std::set<std::string>& other) {
            for (const auto& l : lines) {
                if (other.count(key(l))) continue;
                ++differ;
                // The first border at or after begin - 1000 lies at most
                // 1000 after the line's end.
                const uint64_t from = l.begin > 1000 ? l.begin - 1000 : 0;
                // Rounds `from` up to a multiple of the piece length. With 100000, a line at
                // 100400 gives 99400 and border 100000, which is near; a line over 150000 to
                // 150200 gives 149000 and border 200000, past 151200, which is far. Lines
                // beginning within the first 1000 bases get border 0 and are near.
                const uint64_t border = (from + pieceLength - 1) / pieceLength * pieceLength;
                const bool near = border <= uint64_t(l.end) + 1000;
                if (!near) {
                    ++far;
                    if (example.empty()) example = key(l);
                }
            }
        };
        check(cut, inBase);
        check(base, inCut);
        printf("pieces of %u: %zu differing lines of %zu, %zu far from a border %s\n", pieceLength, differ,
               base.size(), far, example.c_str());
        if (pieceLength % 1000 == 0) {
            // Pieces that start on the default run's steps meet the same
            // frontiers: only the borders differ.
            EXPECT_EQ(far, 0u) << pieceLength << ": " << example;
        } else {
            // Elsewhere the stretches between regions are cut where each
            // step's frontier falls, and each stretch's reads are clipped to
            // its padded span: a position's evidence can move by a read's
            // worth, a GQ band here and there, anywhere.
            EXPECT_LE(double(differ), 0.001 * double(base.size())) << pieceLength << ": " << example;
        }
    }
}

// The calls against the truth set inside highconf.bed, both normalised
// alike (split, left-aligned).
TEST_F(RozazazeduGvcfSlow, CallsAgainstTheTruth) {
    // The comparison script comes with the shared data; without it the test ends here and passes
    // with nothing compared.
    const std::string compare = shared_data("compare_vcf.py");
    if (compare.empty()) return;
    const std::string calls = dir_->file("calls.vcf.gz");
    // Runs without `--emit_mode` and `--assemble_mode`, unlike `run_gvcf`, as this test needs the
    // variant calls and not reference blocks.
    const std::vector<std::string> args{"-r", data_->reference, "-i", *input_, "-t", "8", "--progress", "0",
                                        "--algo", "Rozazazedu", calls};
    const ProcessResult r = run_process(KORVINTA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    normalise_calls(data_->reference, data_->highconf, data_->truth, dir_->file("truth.norm.vcf"));
    normalise_calls(data_->reference, data_->highconf, calls, dir_->file("calls.norm.vcf"));
    const std::string table = peer_ok("python3", {compare, "--header", "--label", "ours",
                                                   dir_->file("truth.norm.vcf"), dir_->file("calls.norm.vcf")});
    printf("%s", table.c_str());
    std::map<std::string, double> f1;
    for (const std::string& row : split(table, '\n')) {
        const std::vector<std::string> cells = split(row, '|');
        // Passes over short lines, the heading row, whose cell holds "type", and the dashed rule
        // under it.
        if (cells.size() < 12 || cells[2].find("type") != std::string::npos || cells[2].find("-") != std::string::npos)
            continue;
        // Strips the one space on each side of the cell: " SNP " has 5 characters, so `substr(1,
        // 3)` gives "SNP".
        f1[cells[2].substr(1, cells[2].size() - 2)] = std::strtod(cells[10].c_str(), nullptr);
    }
    // A type missing from the table reads as 0.0 through `operator[]` and fails the expectation.
    EXPECT_GE(f1["SNP"], 0.998);
    EXPECT_GE(f1["INDEL"], 0.97);
}

// Calls do not depend on the pieces: the same variant records (position,
// REF, ALT) at other piece sizes, none twice, and a complete gVCF.
TEST_F(RozazazeduGvcfSlow, CallsWhateverThePieces) {
    auto sites = [](const std::string& text) {
        std::vector<std::string> list;
        for (const std::string& line : split(text, '\n')) {
            if (line.empty() || line[0] == '#') continue;
            const std::vector<std::string> f = split(line, '\t');
            // Records whose only ALT is <NON_REF> are reference lines and are dropped. A call such
            // as G,<NON_REF> stays, with its whole ALT text as part of the key.
            if (f.size() > 4 && f[4] != "<NON_REF>") list.push_back(f[0] + ":" + f[1] + ":" + f[3] + ">" + f[4]);
        }
        return list;
    };
    // Like `run_gvcf` but without `--assemble_mode 5`. For the same reason the reference list
    // below comes from `shared_gvcf` and not from the suite's base text.
    auto run = [&](const std::vector<std::string>& driver, const std::string& name) {
        std::vector<std::string> args{"-r", data_->reference, "-i", *input_, "--progress", "0"};
        args.insert(args.end(), driver.begin(), driver.end());
        args.insert(args.end(), {"--algo", "Rozazazedu", "--emit_mode", "gvcf", dir_->file(name)});
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        return output_text(dir_->file(name));
    };
    const std::vector<std::string> base = sites(output_text(shared_gvcf(data_->reference, *input_)));
    ASSERT_GT(base.size(), 1000u);
    for (const char* pieces : {"100000/1000", "7919/1000"}) {
        // `pieces[0]` is the first character, so the two outputs are calls_1.g.vcf.gz and
        // calls_7.g.vcf.gz. A further piece size needs another first digit to keep its own file.
        const std::string text = run({"-t", "8", "--shard_param", pieces}, std::string("calls_") + pieces[0] + ".g.vcf.gz");
        const std::vector<std::string> cut = sites(text);
        // Compares the lists in file order, so a record that moved fails as well as one that is
        // lost or added.
        EXPECT_EQ(cut, base) << pieces;
        // Sorting a copy brings equal records together for `adjacent_find`. The equality above
        // would not show a record that is doubled in both runs.
        std::vector<std::string> sorted = cut;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << pieces << ": a record twice";
        const std::vector<std::string> faults = gvcf_check::gvcf_faults(text, contigs());
        EXPECT_TRUE(faults.empty()) << pieces << ": " << faults.front();
    }
}
