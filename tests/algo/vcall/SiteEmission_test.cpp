// emit_variant on an engine whose records are caught as they are written:
// the gVCF blocks around each record, "LowQual", the active annotators under
// the "annotate" timer, and dbSNP membership.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/vcall/VariantCallAlgo.h"
#include "base/Log10Tables.h"
#include "base/ProfileStat.h"
#include "readdata/vcf/SymbolicAllele.h"
#include "readdata/vcf/VCFCache.h"

namespace {
// A caller without output: its engine's records are kept as text.
class CatchingCaller : public VariantCallAlgo {
public:
    class CatchingEngine : public Engine {
    public:
        using Engine::Engine;
        void advance_to(Locus, Locus) override {}
        // "block START-END" for a reference block, else "POS ALTS ID FILTER
        // INFO-keys" (1-based POS).
        void write_record(VariantContext& rec) override {
            if (!rec.alts.empty() && rec.alts[0].isSymbolic() && rec.getInfo("END").size() == 1) {
                written.push_back("block " + std::to_string(rec.pos) + "-" + std::to_string(rec.end));
                return;
            }
            std::string text = std::to_string(rec.pos + 1) + " ";
            for (size_t i = 0; i < rec.alts.size(); ++i) {
                if (i) text += ',';
                text += rec.alts[i].isSymbolic() ? "<sym>" : std::string(rec.alts[i].bases, size_t(rec.alts[i].length));
            }
            text += " " + (rec.id.empty() ? std::string(".") : rec.id) + " ";
            text += rec.filter.empty() ? std::string(".") : rec.filter;
            for (const auto& [key, values] : rec.info) text += " " + key;
            written.push_back(text);
        }
        void write_block(const GQBlock& block, const char*) override {
            written.push_back("block " + std::to_string(block.start) + "-" + std::to_string(block.end));
        }
        std::vector<std::string> written;
    };

    explicit CatchingCaller(ShardContext* ctx) : VariantCallAlgo(ctx, "CatchingCaller") {}
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* engineCtx, int) override {
        return std::make_unique<CatchingEngine>(engineCtx, this);
    }
};

// One sample "one" on c1 (length 1000), piece [0, 1000) begun.
struct Emitter {
    Emitter() : algo(&ctx) {
        init_log10_tables();
        contig.name = "c1";
        contig.length = 1000;
        ctx.piece.contig = "c1";
        ctx.piece.end = 1000;
        ctx.contig = &contig;
        algo.header.addSample("one");
        engine = std::make_unique<CatchingCaller::CatchingEngine>(&ctx, &algo);
        engine->begin();
    }

    // A site REF refBases at pos with one ALT, the sample 0/1.
    void emit(uint32_t pos, const std::string& refBases, const std::string& alt, double qual = 50) {
        const std::string& r = texts.emplace_back(refBases);
        const std::string& a = texts.emplace_back(alt);
        const Allele ref{r.data(), int(r.size()), 1};
        std::vector<Allele> alts = {Allele{a.data(), int(a.size()), 0}};
        std::vector<GenotypeLikelihoods> likelihoods(1);
        likelihoods[0].likelihoods = {-10, 0, -10};
        engine->emit_variant(pos, &ref, alts, likelihoods, nullptr, qual, nullptr, nullptr);
    }
    // Reference positions [from, to), each of GQ 99.
    void confident(uint32_t from, uint32_t to) {
        const std::string bases(to - from, 'A');
        const std::vector<int32_t> depths(to - from, 9);
        std::vector<double> likelihoods;
        for (uint32_t p = from; p < to; ++p) likelihoods.insert(likelihoods.end(), {0, -20, -40});
        engine->add_ref_confidence(from, to, bases.data(), depths.data(), likelihoods.data(), 2);
    }
    std::string current() const {
        return std::to_string(engine->currentBlock.start) + "-" + std::to_string(engine->currentBlock.end);
    }
    std::string first() const {
        return std::to_string(engine->firstBlock.start) + "-" + std::to_string(engine->firstBlock.end);
    }

    ShardContext ctx;
    Contig contig;
    CatchingCaller algo;
    std::unique_ptr<CatchingCaller::CatchingEngine> engine;
    std::deque<std::string> texts;
};
}  // namespace

TEST(SiteEmission, BlocksAroundRecords) {
    Emitter e;
    e.confident(100, 105);
    // The piece's first block is held back, not written.
    e.emit(105, "A", "C");
    EXPECT_EQ(e.first(), "100-105");
    // After the record: start := its end, end := its position.
    EXPECT_EQ(e.current(), "106-105");
    e.confident(106, 110);
    e.emit(110, "A", "C");
    // A record right after a record: no block between.
    e.emit(111, "AT", "A");
    EXPECT_EQ(e.current(), "113-111");
    // Position 112 lies under the deletion's REF: only 113 on join a block.
    e.confident(112, 115);
    EXPECT_EQ(e.current(), "113-115");
    e.emit(115, "A", "G");
    EXPECT_EQ(e.first(), "100-105");
    EXPECT_EQ(e.engine->written,
              (std::vector<std::string>{"106 C . .", "block 106-110", "111 C . .", "112 A . .", "block 113-115",
                                        "116 G . ."}));
    EXPECT_TRUE(e.engine->record.alts.empty()) << "the record is emptied for the next site";
}

// A record inside a longer record's REF (a SNP under a deletion on the
// other haplotype): the blocks go on after the longer REF, never inside it.
TEST(SiteEmission, RecordInsideALongerREF) {
    Emitter e;
    e.emit(100, "TGAGA", "T");
    e.emit(102, "A", "C");
    EXPECT_EQ(e.current(), "105-102");
    e.confident(103, 110);
    EXPECT_EQ(e.current(), "105-110");
    e.emit(110, "A", "G");
    EXPECT_EQ(e.engine->written, (std::vector<std::string>{"101 T . .", "103 C . .", "block 105-110", "111 G . ."}));
}

TEST(SiteEmission, FirstEventOfAPieceIsARecord) {
    Emitter e;
    e.emit(200, "A", "C");
    EXPECT_EQ(e.first(), "200-200");
    EXPECT_EQ(e.current(), "201-200");
    e.emit(300, "A", "C");
    EXPECT_EQ(e.first(), "200-200") << "held once";
    EXPECT_EQ(e.engine->written, (std::vector<std::string>{"201 C . .", "301 C . ."}));
}

namespace {
const HeaderDef EMIT_TEST_DEFS[] = {{0, "TestEmitted", "0", "Flag", "\"test\""},
                                    {0, nullptr, nullptr, nullptr, nullptr}};

class FlagAnnotator final : public Annotator {
public:
    FlagAnnotator() : Annotator(EMIT_TEST_DEFS) {}
    void annotate(VariantContext& record, const AnnotationContext& context) const override {
        // The genotype fields are there before the annotators run.
        if (!record.getFormat("one", "GT").empty() && context.variantType == VARIANT_SNP)
            record.setInfoFlag("TestEmitted", true);
    }
};
}  // namespace

TEST(SiteEmission, LowQualBelowTheCallingConfidence) {
    static FlagAnnotator flag;
    Emitter e;
    std::set<Annotator*> active = {&flag};
    e.engine->activeAnnotators = &active;
    ProfileStat* annotate = get_profile_stat("annotate");
    const uint64_t calls = annotate->calls;
    e.emit(100, "A", "C", 29.9);
    e.emit(101, "A", "C", 30.0);
    e.emit(102, "A", "C", std::numeric_limits<double>::quiet_NaN());
    e.engine->callConf = 40;
    e.emit(103, "A", "C", 30.0);
    EXPECT_EQ(e.engine->written, (std::vector<std::string>{"101 C . LowQual TestEmitted", "102 C . . TestEmitted",
                                                           "103 C . . TestEmitted", "104 C . LowQual TestEmitted"}));
    EXPECT_EQ(annotate->calls - calls, 4u) << "one timed step per site";
}

namespace {
// dbSNP lines as the VCF reader holds them.
struct KnownSites {
    explicit KnownSites(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            std::string& text = texts.emplace_back(line);
            VCFRecord& rec = records.emplace_back();
            EXPECT_EQ(VCFCache::parseLine(rec, text.data()), 0) << line;
        }
        for (const VCFRecord& rec : records) pointers.push_back(&rec);
    }
    std::deque<std::string> texts;
    std::deque<VCFRecord> records;
    std::vector<const VCFRecord*> pointers;
};
}  // namespace

TEST(SiteEmission, DbsnpMembership) {
    // Sites at 0-based 100 (POS 101).
    const std::vector<std::string> known = {
        "c1\t100\trsBefore\tA\tC",              // before the site: let go
        "c1\t101\trsOtherAlt\tA\tG",            // only G
        "c1\t101\trsOtherRef\tAT\tC",           // another REF
        "c1\t101\trsSymbolic\tA\tC,<NON_REF>",  // C among its items
        "c1\t101\trsLater\tA\tC",               // not reached
        "c1\t102\trsAfter\tA\tC",               // ends the search
    };
    const struct {
        const char* alt;
        const char* written;
    } cases[] = {
        {"C", "101 C rsSymbolic . DB"},
        {"G", "101 G rsOtherAlt . DB"},
        {"T", "101 T . ."},
        // The NON_REF code matches the "<NON_REF>" item by its name.
        {"<NON_REF>", "101 <sym> rsSymbolic . DB"},
    };
    for (const auto& c : cases) {
        Emitter e;
        KnownSites sites(known);
        e.engine->dbsnpRecords = sites.pointers;
        const std::string alt =
            c.alt[0] == '<' ? std::string(lookupSymbolicAllele(c.alt, std::strlen(c.alt)), 1) : std::string(c.alt);
        e.emit(100, "A", alt);
        ASSERT_EQ(e.engine->written.size(), 1u) << c.alt;
        EXPECT_EQ(e.engine->written[0], c.written) << c.alt;
        EXPECT_EQ(e.engine->dbsnpRecords[0], nullptr) << c.alt << ": a record before the site is let go";
        EXPECT_NE(e.engine->dbsnpRecords[5], nullptr) << c.alt;
    }
    {
        // A symbolic item names no plain ALT, nor another symbolic one.
        Emitter e;
        KnownSites sites({"c1\t101\trsDel\tA\t<DEL>", "c1\t101\trsNonRef\tA\t<NON_REF>"});
        e.engine->dbsnpRecords = sites.pointers;
        e.emit(100, "A", "C");
        e.engine->dbsnpRecords = sites.pointers;
        e.emit(100, "A", std::string(lookupSymbolicAllele("<*:DEL>", 7), 1));
        EXPECT_EQ(e.engine->written, (std::vector<std::string>{"101 C . .", "101 <sym> . ."}));
    }
}
