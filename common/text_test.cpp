/*
 * Checks the text helpers against Python's results, mostly through tables of inputs and expected
 * values that one loop runs. Thai text serves as the main sample because its characters take three
 * bytes and include combining marks, so counting bytes or visible letters instead of code points
 * gives a different number. The cases gather at the edges: open, negative and crossed bounds,
 * ill-formed bytes, empty texts and the limits of a character block. Each test stands alone and
 * shares only the constant sample.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// "สวัสดีครับ" is 10 code points and 30 bytes; its vowels and tone marks are combining characters.
const std::string kHello = "สวัสดีครับ";

TEST(TextTest, LengthsCountCodePointsNotBytes) {
    struct Case {
        std::string text;
        std::size_t cps;
    };
    // Mixed widths show the difference: "กขค abc" is 3 + 1 + 3 = 7 code points in 13 bytes, and
    // the emoji counts as one although it takes four.
    const Case cases[] = {
        {"", 0}, {"abc", 3}, {kHello, 10}, {"กขค abc", 7}, {"😀x", 2}, {"é", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(cp_length(c.text), c.cps) << c.text;
    EXPECT_EQ(kHello.size(), 30u);
}

TEST(TextTest, SlicesFollowPythonIndexing) {
    struct Case {
        std::optional<long> start, stop;
        std::string want;
    };
    // With 10 code points, -2 stops at 8 and -4 starts at 6; -100 clamps to 0 and 100 to 10.
    const Case cases[] = {
        {0, 3, "สวั"},
        {std::nullopt, -2, "สวัสดีคร"},
        {-4, std::nullopt, "ครับ"},
        {-100, 2, "สว"},
        {8, 100, "ับ"},
        {5, 2, ""},
        {std::nullopt, std::nullopt, kHello},
        {10, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp_slice(kHello, c.start, c.stop), c.want)
            << (c.start ? *c.start : 999) << ":" << (c.stop ? *c.stop : 999);
    }
    EXPECT_EQ(cp_substr(kHello, 4, 2), "ดี");
    EXPECT_EQ(cp_substr(kHello, 8), "ับ");
    EXPECT_EQ(cp_substr(kHello, 50, 2), "");
    EXPECT_EQ(cp_prefix(kHello, 4), "สวัส");
    EXPECT_EQ(cp_prefix("ab", 9), "ab");
    EXPECT_EQ(cp_suffix(kHello, 4), "ครับ");
    EXPECT_EQ(cp_suffix(kHello, 0), "");
    EXPECT_EQ(cp_suffix("ab", 9), "ab");
}

TEST(TextTest, InvalidUtf8IsReplacedPerMaximalSubpart) {
    struct Case {
        std::string in, want;
    };
    // The split literals matter: a hex escape takes as many hex digits as follow, so "\xFFb" would
    // be read as one escape instead of a byte and a letter.
    const Case cases[] = {
        {"ok", "ok"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},                                  // truncated 2-byte sequence
        {"\xE0\xB8", "\xEF\xBF\xBD"},                              // truncated Thai letter: one U+FFFD
        {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte replaced
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                                          // a real U+FFFD stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_utf8(c.in), c.want);
        // Whatever the input, the cleaned text must pass the validator, which ties the two
        // functions together.
        EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.in)));
    }
    EXPECT_FALSE(is_valid_utf8("a\xFF"));
    EXPECT_TRUE(is_valid_utf8(kHello));
    EXPECT_EQ(cp_length("a\xFF"
                        "b"),
              3u);
    // A lead byte at the very end of the text must give one U+FFFD without reading past the end.
    EXPECT_EQ(to_u32("a\xC3"), std::u32string(U"a\uFFFD"));
    EXPECT_EQ(from_u32(std::u32string{0xD800, U'x'}), "\xEF\xBF\xBDx");
    EXPECT_EQ(from_cp(0x1F600), "😀");
}

TEST(TextTest, CaseMappingIsFullUnicode) {
    EXPECT_EQ(lower("HeLLo"), "hello");
    // One letter becomes two here, which a mapping from character to character could not do.
    EXPECT_EQ(upper("straße"), "STRASSE");
    EXPECT_EQ(lower("ΑΣ"), "ας");  // final sigma
    EXPECT_EQ(lower("ÀÉÎ"), "àéî");
    EXPECT_EQ(lower(kHello), kHello);
    EXPECT_EQ(upper("İ"), "İ");
    // The result is an i followed by a combining dot, two code points; under Turkish rules it
    // would be a plain i, so this also pins the root locale.
    EXPECT_EQ(lower("İ"), "i̇");
}

TEST(TextTest, CharacterClassesMatchPython) {
    // The list needs both halves of the rule: U+00A0 counts through its category, while tab, line
    // feed and U+001C count through their bidirectional class.
    for (char32_t c : {U' ', U'\t', U'\n', U'\x0b', U'\x0c', U'\r', U'\x1c', U'\x1f', U'\x85', U'\xa0',
                       U'\u1680', U'\u2003', U'\u2028', U'\u2029', U'\u202f', U'\u3000'})
        EXPECT_TRUE(is_space(c)) << static_cast<unsigned>(c);
    // The zero-width space and the byte order mark are format characters, not white space, despite
    // the first one's name.
    for (char32_t c : {U'a', U'\u200b', U'\ufeff', U'_', U'\u0e34'})
        EXPECT_FALSE(is_space(c)) << static_cast<unsigned>(c);

    EXPECT_TRUE(is_alpha(U'ก'));
    EXPECT_FALSE(is_alpha(U'\u0e34'));  // Thai vowel sign: a mark, not a letter
    EXPECT_FALSE(is_alpha(U'\u0e48'));  // Thai tone mark
    EXPECT_TRUE(is_digit(U'๕'));
    EXPECT_TRUE(is_digit(U'7'));
    EXPECT_FALSE(is_digit(U'x'));
    // str.isdigit() takes Numeric_Type Digit as well as Decimal; fractions and numerals stay out.
    for (char32_t c : {U'\u00b2', U'\u2460', U'\u2083', U'\u1369', U'\u0e51', U'\uff19'})
        EXPECT_TRUE(is_digit(c)) << static_cast<unsigned>(c);
    // The first three have a numeric value but are no digits: a fraction, a Roman numeral and a
    // Chinese numeral. The last is a Thai punctuation sign.
    for (char32_t c : {U'\u00bd', U'\u2167', U'\u4e09', U'\u0e4f'})
        EXPECT_FALSE(is_digit(c)) << static_cast<unsigned>(c);
    EXPECT_TRUE(is_alnum(U'๕'));
    EXPECT_TRUE(is_alnum(U'½'));
    EXPECT_FALSE(is_alnum(U'_'));
    EXPECT_FALSE(is_alnum(U'\u0e48'));
}

TEST(TextTest, StripAndSplitUseUnicodeWhiteSpace) {
    // Mixes wide, no-break and ASCII blanks, so stripping only ASCII ones would fail at both ends.
    const std::string padded = "\u3000\t " + kHello + " \u00a0\n";
    EXPECT_EQ(strip(padded), kHello);
    EXPECT_EQ(lstrip(padded), kHello + " \u00a0\n");
    EXPECT_EQ(rstrip(padded), "\u3000\t " + kHello);
    EXPECT_EQ(strip("xxกxyx", "xy"), "ก");
    EXPECT_EQ(strip("   "), "");
    EXPECT_EQ(split("  a\u3000b \n c  "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(split(" \t ").empty());
}

TEST(TextTest, SplitOnSeparatorKeepsEmptyItems) {
    struct Case {
        std::string text, sep;
        int maxsplit;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"a,,b", ",", -1, {"a", "", "b"}},
        {",a,", ",", -1, {"", "a", ""}},
        {"a,b,c", ",", 1, {"a", "b,c"}},
        {"a,b", ",", 0, {"a,b"}},
        {"", ",", -1, {""}},
        {"กับและกับ", "และ", -1, {"กับ", "กับ"}},
    };
    // A limit of 0 must return the text whole, and an empty text must give one empty item, unlike
    // the white-space split.
    for (const auto& c : cases) EXPECT_EQ(split(c.text, c.sep, c.maxsplit), c.want) << c.text;
    EXPECT_THROW(split("a", ""), std::invalid_argument);
    EXPECT_EQ(join({"a", "", "b"}, "-"), "a--b");
    EXPECT_EQ(join({}, "-"), "");
}

TEST(TextTest, ReplaceAndCountLikePython) {
    EXPECT_EQ(replace_all("aaa", "a", "bb"), "bbbbbb");
    EXPECT_EQ(replace_all("กข", "", "-"), "-ก-ข-");
    EXPECT_EQ(replace_all("abc", "x", "y"), "abc");
    // Matches do not overlap: they start at 0 and 2, not at 0, 1 and 2.
    EXPECT_EQ(count_of("aaaa", "aa"), 2u);
    EXPECT_EQ(count_of("กข", ""), 3u);
    EXPECT_EQ(count_of("abc", "d"), 0u);
}

TEST(TextTest, ThaiShareAndLetterCounts) {
    // The vowel signs count as well as the consonants, since the test is on the block and not on
    // letters.
    EXPECT_EQ(thai_count("สวัสดี hello"), 6u);
    EXPECT_DOUBLE_EQ(thai_share("กขab"), 0.5);
    EXPECT_DOUBLE_EQ(thai_share(""), 0.0);
    EXPECT_TRUE(is_thai_char(U'\u0e7f'));
    EXPECT_FALSE(is_thai_char(U'\u0e80'));
    EXPECT_EQ(ascii_letter_count("ab1ก Z"), 3u);
}

}  // namespace
}  // namespace common
