// The kmer factory: hash, numbering, blocks and the successor cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/graph/BaseCodes.h"
#include "algo/assembler/graph/KMerFactory.h"
#include "base/ProfileStat.h"

TEST(KmerHash, MatchesTheTableAndRollsLikeAFreshHash) {
    struct Case {
        const char* bases;
        uint64_t hash;
    };
    for (const Case& c : {Case{"A", 65}, Case{"AC", 2212}, Case{"ACGT", 2411295}})
        EXPECT_EQ(kmerHash(c.bases, std::char_traits<char>::length(c.bases)), c.hash) << c.bases;
    // Rolling ACGT on to CGTA: subtract the leaving A times 33^3, shift in A.
    const uint64_t rolled = kmerHashStep(kmerHash("ACGT", 4) - 33ull * 33 * 33 * 'A', 'A');
    EXPECT_EQ(rolled, kmerHash("CGTA", 4));
    // Bytes above 0x7F count as negative values.
    const char high[] = {'A', static_cast<char>(0xFF)};
    EXPECT_EQ(kmerHash(high, 2), 65u * 33 - 1);
}

TEST(BaseCodes, EveryByteOtherThanAcgtSharesCodeFour) {
    for (int byte = 0; byte < 256; ++byte) {
        const char base = static_cast<char>(byte);
        const std::string upper(1, static_cast<char>(byte & 0xDF));
        const size_t letter = std::string("ACGT").find(upper);
        const bool acgt = std::isalpha(byte) && letter != std::string::npos;
        EXPECT_EQ(baseIndex(base), acgt ? letter : 4u) << byte;
    }
    const BaseCodes& codes = base_codes();
    EXPECT_EQ(codes.textA + codes.textC + codes.textG + codes.textT + codes.textN + codes.textD, "ACGTND");
}

TEST(KMerFactory, NumbersKmersDenselyInFirstSeenOrder) {
    KMerFactory factory;
    const std::string first = "ACGTACGA";  // ACG CGT GTA TAC ACG CGA
    const std::string second = "TTACGAA";  // TTA TAC ACG CGA GAA
    EXPECT_EQ(factory.sequencePath(first.data(), 8, 3, true), (std::vector<uint64_t>{0, 1, 2, 3, 0, 4}));
    EXPECT_EQ(factory.sequencePath(second.data(), 7, 3, false), (std::vector<uint64_t>{5, 3, 0, 4, 6}));
    ASSERT_EQ(factory.kmerCount(), 7u);
    for (uint64_t n = 0; n < factory.kmerCount(); ++n) EXPECT_EQ(factory.kmer(n), factory.entries()[n].kmer);
    EXPECT_EQ(std::string(factory.kmer(5)->bases, 3), "TTA");
    EXPECT_EQ(factory.kmer(0)->bases, first.data());  // the first occurrence is stored
    // A lookup of a stored kmer from another text adds nothing.
    const std::string again = "GTA";
    EXPECT_EQ(factory.findOrAdd(again.data(), 3, kmerHash("GTA", 3)), 2u);
    EXPECT_EQ(factory.kmerCount(), 7u);
    EXPECT_EQ(factory.sequencePath(again.data(), 3, 3, false), std::vector<uint64_t>{2});
}

TEST(KMerFactory, HoldsOneMoreBlockOnceTheLastRecordIsTheFreeSlot) {
    // Distinct 5-mers: the numbers 0..n-1 in base 4.
    auto countBlocksAfter = [](int kmers) {
        KMerFactory factory;
        std::vector<std::string> texts;
        for (int n = 0; n < kmers; ++n) {
            std::string text;
            for (int digit = 0, value = n; digit < 5; ++digit, value /= 4) text += "ACGT"[value % 4];
            texts.push_back(text);
        }
        for (const std::string& text : texts) factory.findOrAdd(text.data(), 5, kmerHash(text.data(), 5));
        EXPECT_EQ(factory.kmerCount(), static_cast<uint64_t>(kmers));
        return factory.blockCount();
    };
    EXPECT_EQ(countBlocksAfter(0), 1u);
    EXPECT_EQ(countBlocksAfter(254), 1u);
    EXPECT_EQ(countBlocksAfter(255), 2u);
    EXPECT_EQ(countBlocksAfter(256), 2u);
    EXPECT_EQ(countBlocksAfter(256 + 255), 3u);
    EXPECT_EQ(KMerFactory::blockBytes, 6144u);
    EXPECT_NE(get_profile_stat("\"KMerFactory::allocateBuff\"")->calls.load(), 0u);
}

TEST(KMerFactory, ReferenceRefreshesTheSuccessorCacheAndReadsTrustIt) {
    KMerFactory factory;
    // A read sets the shared slot of non-ACGT bases after ACG with ACGN ...
    const std::string readWithN = "ACGN";
    const std::string readWithR = "ACGR";
    const auto withN = factory.sequencePath(readWithN.data(), 4, 3, false);
    // ... so a read with R there gets CGN's number without a lookup,
    const auto withR = factory.sequencePath(readWithR.data(), 4, 3, false);
    EXPECT_EQ(withR, withN);
    EXPECT_EQ(factory.kmerCount(), 2u);
    // while the reference looks CGR up and leaves the slot pointing at it.
    const auto reference = factory.sequencePath(readWithR.data(), 4, 3, true);
    EXPECT_EQ(reference, (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(factory.entries()[0].next[4], 2);
    EXPECT_EQ(factory.sequencePath(readWithN.data(), 4, 3, false), reference);
    // Lower-case bases share their upper-case letter's slot, not its kmer.
    const std::string lower = "ACGa";
    const std::string upper = "ACGA";
    const auto lowerPath = factory.sequencePath(lower.data(), 4, 3, true);
    EXPECT_EQ(factory.sequencePath(upper.data(), 4, 3, false), lowerPath);
    EXPECT_EQ(factory.sequencePath(upper.data(), 4, 3, true)[1], 4u);
}

TEST(KMerFactory, SequenceShorterThanTheKmerGivesNoPath) {
    KMerFactory factory;
    EXPECT_TRUE(factory.sequencePath("AC", 2, 3, false).empty());
    EXPECT_TRUE(factory.sequencePath("AC", 2, 0, false).empty());
    EXPECT_EQ(factory.kmerCount(), 0u);
}

TEST(KMerFactory, FindsEveryKmerAgainAfterTheIndexGrowsAndWhenHashesCollide) {
    // 3000 distinct 6-mers grow the index several times; with the true hash
    // and with one hash shared by all (every lookup then walks a long probe);
    // with an index sized up front below, near and far above that count.
    for (uint64_t expected : {0u, 1000u, 1500u, 3000u, 100000u}) {
        for (bool collide : {false, true}) {
            SCOPED_TRACE("expected kmers " + std::to_string(expected));
            KMerFactory factory(expected);
            std::vector<std::string> texts;
            for (int n = 0; n < 3000; ++n) {
                std::string text;
                for (int digit = 0, value = n; digit < 6; ++digit, value /= 4) text += "ACGT"[value % 4];
                texts.push_back(text);
            }
            auto hashOf = [collide](const std::string& text) { return collide ? 7u : kmerHash(text.data(), 6); };
            for (size_t n = 0; n < texts.size(); ++n)
                ASSERT_EQ(factory.findOrAdd(texts[n].data(), 6, hashOf(texts[n])), n) << collide;
            // Copies of the bases elsewhere find the stored numbers and add nothing.
            for (size_t n = 0; n < texts.size(); ++n) {
                const std::string copy = texts[n];
                ASSERT_EQ(factory.findOrAdd(copy.data(), 6, hashOf(copy)), n) << collide;
            }
            EXPECT_EQ(factory.kmerCount(), texts.size());
        }
    }
}
