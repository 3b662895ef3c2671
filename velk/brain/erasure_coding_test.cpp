/*
 * Checks the coder against hand-worked bytes, every choice of three fragments out of five, the
 * counters and the error texts. Each test builds its own coder with the default two parity blocks,
 * so its counters start at zero. The last test covers block counts beyond the point where the
 * second parity row repeats.
 */
#include "velk/brain/erasure_coding.h"

#include <gtest/gtest.h>

#include "common/hash.h"

namespace velk::brain {
namespace {

std::string hex(const std::string& s) { return common::to_hex(s); }

TEST(ErasureCoderTest, ParityOfThreeUnevenBlocks) {
    ErasureCoder coder;
    const auto out = coder.encode({"\x01\x02\x03", "\x04\x05", "\x06"});
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(hex(out[1].data), "040500");
    // Plain XOR of each byte column: 01 ^ 04 ^ 06 = 03, then 02 ^ 05 = 07.
    EXPECT_EQ(hex(out[3].data), "030703");
    // Weights 1, 2, 4 in hex: the first byte is 01 ^ 08 ^ 18 = 11.
    EXPECT_EQ(hex(out[4].data), "110803");
    EXPECT_TRUE(out[3].is_parity);
    EXPECT_FALSE(out[2].is_parity);
    EXPECT_EQ(out[4].total_count, 5);
    EXPECT_EQ(out[0].checksum, common::sha256_hex(out[0].data).substr(0, 16));
}

TEST(ErasureCoderTest, EveryChoiceOfThreeOutOfFiveDecodes) {
    ErasureCoder coder;
    const std::vector<std::string> blocks = {"alpha", "beta!", "gamma"};
    const auto out = coder.encode(blocks);
    int choices = 0;
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b)
            for (int c = b + 1; c < 5; ++c) {
                ++choices;
                // Handed over out of order, so blocks must be placed by index and not by position.
                EXPECT_EQ(coder.decode({out[c], out[a], out[b]}), blocks) << a << b << c;
            }
    EXPECT_EQ(choices, 10);
    EXPECT_EQ(coder.stats()["total_recoveries"], 9);  // only {0, 1, 2} is the fast path
    EXPECT_EQ(coder.stats()["total_decoded"], 9);
}

TEST(ErasureCoderTest, FastPathCountsNothing) {
    ErasureCoder coder;
    const auto out = coder.encode({"ab", "c"});
    // All four fragments are passed; the parity ones are ignored, and the shorter block comes back
    // with its zero fill.
    EXPECT_EQ(coder.decode(out), (std::vector<std::string>{"ab", std::string("c\0", 2)}));
    EXPECT_EQ(coder.stats()["total_decoded"], 0);
    EXPECT_EQ(coder.stats()["total_recoveries"], 0);
    EXPECT_EQ(coder.stats()["total_encoded"], 1);
}

TEST(ErasureCoderTest, ErrorsNameTheirCause) {
    ErasureCoder coder;
    const auto out = coder.encode({"a", "b", "c"});
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        // An empty text marks a call that did not throw, which fails the comparison.
        return std::string();
    };
    EXPECT_EQ(message([&] { coder.encode({}); }), "Need at least 1 data fragment");
    EXPECT_EQ(message([&] { coder.decode({}); }), "No fragments to decode");
    EXPECT_EQ(message([&] { coder.decode({out[0], out[4]}); }), "Need at least 3 fragments, got 2");
    // 254 + 2 = 256 is one over the limit.
    EXPECT_EQ(message([&] { coder.encode(std::vector<std::string>(254, "x")); }), "Too many fragments for GF(256)");
    // The count is sufficient, but out[0] twice gives two equal rows.
    EXPECT_EQ(message([&] { coder.decode({out[0], out[0], out[3]}); }), "Matrix is singular in GF(256)");
}

TEST(ErasureCoderTest, LargeBlockCountsFailLoudlyRatherThanGiveWrongData) {
    // 2 has order 51, so parity row 2 repeats every 51 columns: losing data blocks 0 and 51 is unrecoverable.
    ErasureCoder coder;
    std::vector<std::string> blocks;
    for (int i = 0; i < 60; ++i) blocks.push_back(std::string(1, static_cast<char>(i)));
    const auto out = coder.encode(blocks);
    std::vector<EncodedFragment> survivors;
    for (int i = 0; i < 62; ++i) {
        if (i != 0 && i != 51) survivors.push_back(out[i]);
    }
    // 58 data and 2 parity rows make 60, so the count check passes; each parity row has equal
    // entries in columns 0 and 51, and the inversion fails.
    EXPECT_THROW(coder.decode(survivors), std::runtime_error);
    survivors.erase(survivors.begin() + 1);  // losing 0, 2 and 51 leaves 59 rows, too few
    EXPECT_THROW(coder.decode(survivors), std::invalid_argument);
}

}  // namespace
}  // namespace velk::brain
