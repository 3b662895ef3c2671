/*
 * Pins the exact bytes the tokenizer writes and checks that decoding, re-ranking by use and the
 * saved file agree with them. Encoding registers words it has not met, so a call can change the
 * codes that later calls produce; the order of calls within a test therefore matters, and cases
 * that need the starting vocabulary build a new BrainTokenizer. Malformed input is expected to
 * raise FormatError, not to give partial text.
 */
#include "pipeline/brain/v2/store/tokenizer.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace pipeline::brain::v2::store {
namespace {

TEST(BrainTokenizerTest, CodesOfKnownAndNewTokens) {
    BrainTokenizer t;
    EXPECT_EQ(t.vocab_size(), 121u);
    EXPECT_EQ(t.encode("สวัสดีครับ"), (Bytes{16, 17}));
    EXPECT_EQ(t.decode(Bytes{16, 17}), "สวัสดีครับ");
    // The 121 starting tokens take ids from 16 up, and 16 + 121 = 137, so the first two new words
    // get 137 and 138. Blanks are not encoded, which is why the decoded text joins the words.
    EXPECT_EQ(t.encode("hello world"), (Bytes{137, 138}));
    EXPECT_EQ(t.decode(Bytes{137, 138}), "helloworld");
    EXPECT_EQ(t.to_string(), "BrainTokenizer(vocab=123)");
}

TEST(BrainTokenizerTest, Numbers) {
    struct Case {
        const char* text;
        Bytes code;
        const char* decoded;
    };
    // The byte after NUM carries the sign in 0x80, a fraction in 0x40 and the number of fraction
    // digits in the low bits, so 3.50 and 3.05 both give 0x42. Integers follow seven bits at a
    // time, low part first: 0xAC 0x02 is 44 + 2 * 128 = 300.
    const Case cases[] = {
        {"3.50", {NUM, 0x42, 3, 50}, "3.50"},
        {"-300", {NUM, 0x80, 0xAC, 0x02}, "-300"},
        {"12.", {NUM, 0x40, 12, 0}, "12.0"},
        {"007", {NUM, 0x00, 7}, "7"},
        {"๑๒", {NUM, 0x00, 12}, "12"},  // Thai digits come back as ASCII ones
        {"3.05", {NUM, 0x42, 3, 5}, "3.05"},
    };
    for (const Case& c : cases) {
        BrainTokenizer t;
        EXPECT_EQ(t.encode(c.text), c.code) << c.text;
        EXPECT_EQ(t.decode(c.code), c.decoded) << c.text;
    }
    // Long digit runs go through big integers; 64 fraction digits would not fit the flag, so the token is
    // written as an ordinary token and decodes to itself.
    BrainTokenizer t;
    const std::string big = "123456789012345678901234567890";
    EXPECT_EQ(t.decode(t.encode(big)), big);
    const std::string long_fraction = "0." + std::string(64, '7');
    const Bytes code = t.encode(long_fraction);
    EXPECT_NE(code.front(), NUM);
    EXPECT_EQ(t.decode(code), long_fraction);
}

TEST(BrainTokenizerTest, FarIdsAndDecodingRules) {
    BrainTokenizer t;
    for (int i = 0; i < 119; ++i) t.register_token("w" + std::to_string(i));
    // Ids 137 to 255 went to the 119 words above, so this one gets 256, the first that needs two
    // bytes, high byte first.
    EXPECT_EQ(t.encode("new120"), (Bytes{EXT2, 1, 0}));
    while (t.next_id() <= MAX_2BYTE) t.register_token("x" + std::to_string(t.next_id()));
    EXPECT_EQ(t.encode("far"), (Bytes{RAW, 3, 'f', 'a', 'r'}));
    // The repeat shows that a word met after the two-byte ids ran out keeps being spelled out in
    // full.
    EXPECT_EQ(t.encode("far"), (Bytes{RAW, 3, 'f', 'a', 'r'}));
    const std::string long_token(200, 'z');
    const Bytes raw = t.encode(long_token);
    EXPECT_EQ(raw[1], 0x80);
    EXPECT_EQ(raw[2], 200);
    EXPECT_EQ(t.decode(raw), long_token);
    EXPECT_THROW(t.encode(std::string(40000, 'q')), FormatError);

    BrainTokenizer fresh;
    EXPECT_EQ(fresh.decode(Bytes{200}), "?");
    EXPECT_EQ(fresh.decode(Bytes{0, 1, 2, 3, 4, 8, 16}), "สวัสดี");
    // Each input stops partway: no flag, no fraction part, an unfinished integer, too little text,
    // half a length and half an id.
    for (const Bytes& cut : {Bytes{NUM}, Bytes{NUM, 0x40, 3}, Bytes{NUM, 0, 0x80}, Bytes{RAW, 5, 'a'}, Bytes{RAW, 0x81},
                             Bytes{EXT2, 1}})
        EXPECT_THROW(fresh.decode(cut), FormatError);
}

TEST(BrainTokenizerTest, SegmentationAndTokens) {
    EXPECT_EQ(segment_thai("ขอบคุณมาก"), (std::vector<std::string>{"ขอบคุณ", "มาก"}));
    EXPECT_EQ(segment_thai("ฬฬ"), (std::vector<std::string>{"ฬ", "ฬ"}));
    EXPECT_EQ(tokenize_text("  def f_1(x): -5 ok ไม่ดี "),
              (std::vector<std::string>{"def", "f_1", "(", "x", ")", ":", "-5", "ok", "ไม่ดี"}));
    EXPECT_TRUE(tokenize_text("").empty());
}

TEST(BrainTokenizerTest, ReRankingAndFiles) {
    common::testing::TempRoot root;
    BrainTokenizer t;
    for (int i = 0; i < 3; ++i) t.encode("ใหม่");
    t.encode("ครับ");
    // ใหม่ (was 58) and สวัสดี move, and the 40 tokens between them each move up one; ครับ stays at 17.
    EXPECT_EQ(t.optimize_codes(), 42u);
    EXPECT_EQ(t.id_of("ใหม่"), 16);
    EXPECT_EQ(t.id_of("ครับ"), 17);
    EXPECT_EQ(t.id_of("สวัสดี"), 18);
    // Without any recorded use there is nothing to reorder.
    EXPECT_EQ(BrainTokenizer().optimize_codes(), 0u);
    // The first word is known and 42 is a number, so just one token is new.
    EXPECT_EQ(t.learn_from_text("ครับ brandnew 42"), 1u);

    const auto path = root.path() / "tok" / "brain.tok";
    const std::size_t n = t.save(path);
    const BrainTokenizer back = BrainTokenizer::load(path);
    EXPECT_EQ(back.vocab_size(), t.vocab_size());
    EXPECT_EQ(back.id_of("brandnew"), t.id_of("brandnew"));
    EXPECT_EQ(back.next_id(), t.next_id());
    EXPECT_EQ(back.stats()["top_tokens"], t.stats()["top_tokens"]);
    const Bytes file = t.to_bytes();
    ASSERT_EQ(file.size(), n);
    for (std::size_t len = 0; len < file.size(); len += 7)
        EXPECT_THROW(BrainTokenizer::from_bytes(ByteView(file).first(len)), FormatError) << len;
    Bytes magic = file;
    magic[3] = '2';
    try {
        BrainTokenizer::from_bytes(magic);
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Invalid tokenizer file magic: 'BT02'");
    }
    Bytes huge = file;
    huge[8 + 4] = 0xFF;  // first token's length far past the end
    EXPECT_THROW(BrainTokenizer::from_bytes(huge), FormatError);
}

}  // namespace
}  // namespace pipeline::brain::v2::store
