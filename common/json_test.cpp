/*
 * Checks that JSON values are written byte for byte in the form Python's json.dumps gives them,
 * and that reading a text back neither alters a number nor lets a malformed text through. Most
 * tests run a table of cases through dumps or canonical_dumps, some after parse_json, and compare
 * the result with a literal text. Where literals would be too many, another routine serves as the
 * reference: sanitize_utf8 for malformed bytes, std::to_string for integers, the general writer
 * for the canonical one. The checks are EXPECT macros, so a failing case is reported and the loop
 * goes on to the next.
 */
#include "common/json.h"
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/text.h"

namespace common {
namespace {

// The ASCII form writes everything outside printable ASCII as an escape with lowercase hex digits,
// and code points above U+FFFF as a surrogate pair. For U+1F600, subtracting 0x10000 leaves
// 0xF600: the upper bits 0x3D give d83d, the low ten bits 0x200 give de00.
TEST(JsonTest, StringEscapingInBothForms) {
    struct Case {
        std::string in, ascii, raw;
    };
    // DEL is the one ASCII byte here whose two forms differ: escaped in the ASCII form, left as it
    // stands in the raw one. That raw text needs an ordinary literal, because a raw string literal
    // would keep the characters of \x7f instead of the byte.
    const Case cases[] = {
        {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {"\x01", R"("\u0001")", R"("\u0001")"},
        {"\x1f", R"("\u001f")", R"("\u001f")"},
        {"\x7f", R"("\u007f")", "\"\x7f\""},
        {"a/b", R"("a/b")", R"("a/b")"},
        {"q\"\\", R"("q\"\\")", R"("q\"\\")"},
        {"😀", R"("\ud83d\ude00")", "\"😀\""},
        {"สวัสดี", R"("\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35")", "\"สวัสดี\""},
        {"é", R"("\u00e9")", "\"é\""},
        {"a\xFF", R"("a\ufffd")", "\"a\xEF\xBF\xBD\""},  // invalid UTF-8 never reaches the text
    };
    // Building a Json from a string does not check its UTF-8, so the stray 0xFF in the last case
    // gets as far as the writer, which has to replace it in both forms.
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_dumps(Json(c.in), true), c.ascii);
        EXPECT_EQ(canonical_dumps(Json(c.in), false), c.raw);
    }
}

// The writer checks UTF-8 as it writes; it must agree with the repair every other text path uses, byte
// for byte, on the edges of each sequence length and on every kind of malformed input.
TEST(JsonTest, WriterAgreesWithTheRepairOnEveryUtf8Edge) {
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // without the split, the b after \x81 would become part of the escape. The Thai rows include
    // well-formed neighbours such as E0 BA 80 and E1 B8 80, which fail the two-character test in
    // write_escaped and must still pass through the three-byte one unchanged.
    const std::string texts[] = {
        // well formed: first and last code point of each length, around the surrogates
        "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",
        "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "a\xE0\xB8\x81" "bcdefghij\xE0\xB8\x82",
        // malformed: stray continuation, overlong, surrogate, above U+10FFFF, cut short, bad lead bytes
        "\x80", "ab\xBF" "cdefghijk", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF0\x80\x80\x80",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xE0\xB8", "\xF0\x9F\x98", "abcdefgh\xC3",
        "\xC3" "abcdefgh", "\xE0\xB8\x41", "\xC3\xC3\xA9",
        // Thai read two characters at a time: a broken or foreign sequence at each place of the pair
        "กขคง\xE0\xB8\x41กขคง", "กข\xE0\xB8กขคง", "ก\xE0\xB9\xC0ขคงจ", "กขค\xE0\xBA\x80กขค",
        "กขคงจฉ\xE0\xB9", "\xE0\xB8\x80\xE0\xB9\xBF\xE0\xB7\xBFก", "กขคง\xE1\xB8\x80ก",
    };
    // No text in the list holds a quote, a backslash or a control character below the space, so
    // the raw form must be exactly the repaired text between quotes. A new entry with one of those
    // would need its escapes added to the expected text.
    for (const std::string& t : texts) {
        const std::string repaired = sanitize_utf8(t);
        EXPECT_EQ(canonical_dumps(Json(t), false), "\"" + repaired + "\"") << ::testing::PrintToString(t);
        // Both sides go through the ASCII writer, so this shows only that repairing before or
        // during the write gives the same text; the raw check above is what ties the result to
        // sanitize_utf8.
        EXPECT_EQ(canonical_dumps(Json(t), true), canonical_dumps(Json(repaired), true)) << ::testing::PrintToString(t);
        // The same bytes as an object key: a key must be repaired just as a value is, or the text
        // would hold invalid UTF-8.
        Json keyed = Json::object({{t, 1}});
        EXPECT_EQ(canonical_dumps(keyed, false), "{\"" + repaired + "\": 1}") << ::testing::PrintToString(t);
    }
    // Long text crosses the writer's internal chunks with escapes and multi-byte characters on both sides.
    std::string long_text;
    // Every seventh piece is five bytes (quote, three-byte letter, newline) and the others are
    // seven, 20,142 bytes in all, so the text takes several of the 4096-byte chunks in
    // write_escaped.
    for (int i = 0; i < 3000; ++i) long_text += i % 7 == 0 ? "\"ก\n" : "abc😀";
    std::string want = "\"";
    // The expected text is built from escaped pieces, not derived from long_text, so a piece lost
    // or doubled at a chunk edge shows up.
    for (int i = 0; i < 3000; ++i) want += i % 7 == 0 ? "\\\"ก\\n" : "abc😀";
    EXPECT_EQ(canonical_dumps(Json(long_text), false), want + "\"");
    EXPECT_EQ(parse_json(canonical_dumps(Json(long_text), true)).get<std::string>(), long_text);
    // A long Thai run: its characters straddle the chunk edges, and a broken byte sits on either side of
    // the first one.
    const std::string letters[] = {"ก", "ข", "ค", "ง"};
    std::string thai;
    // 3000 letters of three bytes make 9000 bytes. Since 4096 is 3 * 1365 + 1, the letter at bytes
    // 4095 to 4097 starts in the first chunk and ends two bytes past it; the next chunk then has
    // to start at 4098, not at 4096.
    for (int i = 0; i < 3000; ++i) thai += letters[i % 4];
    EXPECT_EQ(canonical_dumps(Json(thai), false), "\"" + thai + "\"");
    // Offsets 4093 and 4094 are the second and third bytes of the last letter wholly inside the
    // first chunk; 4095 to 4097 are the three bytes of the letter across the edge.
    for (std::size_t at : {4093, 4094, 4095, 4096, 4097}) {
        std::string broken = thai;
        // An ASCII A leaves the rest of the letter malformed. At 4095 it replaces the lead byte,
        // so the first chunk ends well formed and is committed, and the stray byte is met only in
        // the second; write_escaped must then cut the output back to where the string began, not
        // just drop the current chunk.
        broken[at] = '\x41';
        EXPECT_EQ(canonical_dumps(Json(broken), false), "\"" + sanitize_utf8(broken) + "\"") << at;
    }
}

// Json keeps keys in insertion order, so they are put in out of order on purpose: any sorting seen
// in the result is the writer's work. Upper case comes before lower case (Z is 0x5A, z is 0x7A),
// and é, ก and the emoji follow by rising code point. The object inside the array shows that
// sorting reaches through arrays too.
TEST(JsonTest, CanonicalSortsKeysByCodePointAtEveryLevel) {
    Json v = Json::object();
    v["b"] = 1;
    v["a"] = Json::object({{"z", 1}, {"é", 2}, {"Z", 3}, {"ก", 4}, {"😀", 5}});
    v["A"] = Json::array({Json::object({{"y", 1}, {"x", 2}})});
    EXPECT_EQ(canonical_dumps(v, false),
              R"({"A": [{"x": 2, "y": 1}], "a": {"Z": 3, "z": 1, "é": 2, "ก": 4, "😀": 5}, "b": 1})");
    // The third argument selects the compact form, which drops the space after each comma and
    // colon; the key order must stay the same, also with keys written as escapes.
    EXPECT_EQ(canonical_dumps(v, true, true),
              R"({"A":[{"x":2,"y":1}],"a":{"Z":3,"z":1,"\u00e9":2,"\u0e01":4,"\ud83d\ude00":5},"b":1})");
    // Without sort_keys the insertion order stays.
    EXPECT_EQ(dumps(Json::object({{"b", 1}, {"a", 2}})), R"({"b": 1, "a": 2})");
}

// An integer and a float of the same value are different texts, 1 and 1.0, and must not turn into
// each other. In the parsed text, 12345678901234567890 is above the signed 64-bit maximum and
// survives only as an unsigned value, while 1E2 is a float because of its exponent and comes out
// as 100.0.
TEST(JsonTest, NumberKindsAreKept) {
    struct Case {
        Json value;
        const char* want;
    };
    const Case cases[] = {
        {Json(1), "1"},
        {Json(-5), "-5"},
        {Json(1.0), "1.0"},
        {Json(1e16), "1e+16"},
        {Json(0.1 + 0.2), "0.30000000000000004"},
        {Json(uint64_t{18446744073709551615ull}), "18446744073709551615"},
        {Json(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {Json(std::nan("")), "NaN"},
        {Json(std::numeric_limits<double>::infinity()), "Infinity"},
        {Json(-std::numeric_limits<double>::infinity()), "-Infinity"},
        {Json(nullptr), "null"},
        {Json(true), "true"},
        {Json::array({1, 2.5, "x", false}), R"([1, 2.5, "x", false])"},
    };
    // The expected text doubles as the failure label, since the table has no names.
    for (const auto& c : cases) EXPECT_EQ(dumps(c.value), c.want) << c.want;
    // A value read from text is written in the kind it arrived in.
    EXPECT_EQ(dumps(parse_json(R"({"a": 1, "b": 1.0, "c": -3, "d": 12345678901234567890, "e": 1E2})")),
              R"({"a": 1, "b": 1.0, "c": -3, "d": 12345678901234567890, "e": 100.0})");
}

// Each level adds the indent once more, so with an indent of 2 the array's numbers stand four
// spaces in. Commas end their line with no space after them, and empty objects and arrays stay on
// one line at any indent.
TEST(JsonTest, IndentLikePython) {
    Json v = Json::object({{"a", Json::array({1, 2})}, {"b", Json::object()}, {"c", Json::array()}});
    EXPECT_EQ(dumps(v, {.indent = 2}), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": []\n}");
    // An indent of 0 is not the same as no indent: it still puts each element on its own line,
    // only without leading spaces.
    EXPECT_EQ(dumps(Json::array({1}), {.indent = 0}), "[\n1\n]");
    EXPECT_EQ(dumps(Json::object(), {.indent = 4}), "{}");
}

// Golden texts written by Python's json.dumps(v, sort_keys=True) with ensure_ascii True and False and with
// the compact separators; hashes taken over these texts must match what other nodes compute.
TEST(JsonTest, CanonicalTextsMatchTheReferenceForTrickyValues) {
    // The field raw is the form with non-ASCII text left as it stands; compact is the ASCII form
    // without spaces.
    struct Case {
        const char* name;
        const char* input;
        std::string ascii, raw, compact;
    };
    // The floats sit on both sides of the points where the notation changes: 9999999999999998.0
    // stays plain while 1e16 becomes 1e+16, and 0.0001 stays plain while 1e-05 does not. Among the
    // keys, a key that is the beginning of another comes first, so abcdefgh precedes the same text
    // followed by a zero byte.
    const Case cases[] = {
        {"transfer",
         R"({"type": "transfer", "sender": "treasury", "receiver": "abc", "amount": 1000000, "data": {}, "nonce": 0, "timestamp": 1700000000.5})",
         R"({"amount": 1000000, "data": {}, "nonce": 0, "receiver": "abc", "sender": "treasury", "timestamp": 1700000000.5, "type": "transfer"})",
         R"({"amount": 1000000, "data": {}, "nonce": 0, "receiver": "abc", "sender": "treasury", "timestamp": 1700000000.5, "type": "transfer"})",
         R"({"amount":1000000,"data":{},"nonce":0,"receiver":"abc","sender":"treasury","timestamp":1700000000.5,"type":"transfer"})"},
        {"thai and emoji",
         R"({"reason": "\u0e17\u0e14\u0e2a\u0e2d\u0e1a", "face": "\ud83d\ude00", "mixed": "a\u00e9\u4e2d\ud834\udd1e"})",
         R"({"face": "\ud83d\ude00", "mixed": "a\u00e9\u4e2d\ud834\udd1e", "reason": "\u0e17\u0e14\u0e2a\u0e2d\u0e1a"})",
         R"({"face": "😀", "mixed": "aé中𝄞", "reason": "ทดสอบ"})",
         R"({"face":"\ud83d\ude00","mixed":"a\u00e9\u4e2d\ud834\udd1e","reason":"\u0e17\u0e14\u0e2a\u0e2d\u0e1a"})"},
        {"escapes",
         R"({"ctl": "\u0000\u0001\u001f\b\f\n\r\t", "quote": "\"\\/", "line sep": "\u2028\u2029", "bom": "\ufeff"})",
         R"({"bom": "\ufeff", "ctl": "\u0000\u0001\u001f\b\f\n\r\t", "line sep": "\u2028\u2029", "quote": "\"\\/"})",
         "{\"bom\": \"\uFEFF\", \"ctl\": \"\\u0000\\u0001\\u001f\\b\\f\\n\\r\\t\", \"line sep\": \"\u2028\u2029\", "
         "\"quote\": \"\\\"\\\\/\"}",
         R"({"bom":"\ufeff","ctl":"\u0000\u0001\u001f\b\f\n\r\t","line sep":"\u2028\u2029","quote":"\"\\/"})"},
        {"floats",
         R"([0.30000000000000004, 1e16, 9999999999999998.0, 1e-05, 0.0001, 0.00012345, 123456789.123456, -0.0, 5e-324, 1.7976931348623157e308, 1e22, 1700000000.123456, 2.5, -1.5e-07, 100.0])",
         R"([0.30000000000000004, 1e+16, 9999999999999998.0, 1e-05, 0.0001, 0.00012345, 123456789.123456, -0.0, 5e-324, 1.7976931348623157e+308, 1e+22, 1700000000.123456, 2.5, -1.5e-07, 100.0])",
         R"([0.30000000000000004, 1e+16, 9999999999999998.0, 1e-05, 0.0001, 0.00012345, 123456789.123456, -0.0, 5e-324, 1.7976931348623157e+308, 1e+22, 1700000000.123456, 2.5, -1.5e-07, 100.0])",
         R"([0.30000000000000004,1e+16,9999999999999998.0,1e-05,0.0001,0.00012345,123456789.123456,-0.0,5e-324,1.7976931348623157e+308,1e+22,1700000000.123456,2.5,-1.5e-07,100.0])"},
        {"integers",
         R"([0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615, 1000000])",
         R"([0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615, 1000000])",
         R"([0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615, 1000000])",
         R"([0,-1,9223372036854775807,-9223372036854775808,18446744073709551615,1000000])"},
        {"nested",
         R"({"b": [{"z": 1, "a": [[], {}, [[{"y": null}]]]}, null, true, false], "a": {"\u00e9": "x", "e": "y", "\u0e01": "z", "\ud83d\ude00": "w", "Z": 1, "": 0}})",
         R"({"a": {"": 0, "Z": 1, "e": "y", "\u00e9": "x", "\u0e01": "z", "\ud83d\ude00": "w"}, "b": [{"a": [[], {}, [[{"y": null}]]], "z": 1}, null, true, false]})",
         R"({"a": {"": 0, "Z": 1, "e": "y", "é": "x", "ก": "z", "😀": "w"}, "b": [{"a": [[], {}, [[{"y": null}]]], "z": 1}, null, true, false]})",
         R"({"a":{"":0,"Z":1,"e":"y","\u00e9":"x","\u0e01":"z","\ud83d\ude00":"w"},"b":[{"a":[[],{},[[{"y":null}]]],"z":1},null,true,false]})"},
        {"distribution",
         R"({"query_id": "q-1", "answer_hash": "ah", "distribution": {"node_b": 150000, "node_a": 150000, "treasury": 400000, "architect": 200000, "holders_pool": 100000}, "unlock_amount": 1000000})",
         R"({"answer_hash": "ah", "distribution": {"architect": 200000, "holders_pool": 100000, "node_a": 150000, "node_b": 150000, "treasury": 400000}, "query_id": "q-1", "unlock_amount": 1000000})",
         R"({"answer_hash": "ah", "distribution": {"architect": 200000, "holders_pool": 100000, "node_a": 150000, "node_b": 150000, "treasury": 400000}, "query_id": "q-1", "unlock_amount": 1000000})",
         R"({"answer_hash":"ah","distribution":{"architect":200000,"holders_pool":100000,"node_a":150000,"node_b":150000,"treasury":400000},"query_id":"q-1","unlock_amount":1000000})"},
        {"keys sharing their first eight bytes",
         R"({"distribution_b": 1, "distribution_a": 2, "distribution": 3, "distributio": 4, "": {}, "\u0e1c\u0e25": [], "\u00e9": [{"z": null, "a": true}, {}], "abcdefgh": 5, "abcdefg": 6, "abcdefgh\u0000": 7, "big": 18446744073709551615, "neg": -9223372036854775808})",
         R"({"": {}, "abcdefg": 6, "abcdefgh": 5, "abcdefgh\u0000": 7, "big": 18446744073709551615, "distributio": 4, "distribution": 3, "distribution_a": 2, "distribution_b": 1, "neg": -9223372036854775808, "\u00e9": [{"a": true, "z": null}, {}], "\u0e1c\u0e25": []})",
         R"({"": {}, "abcdefg": 6, "abcdefgh": 5, "abcdefgh\u0000": 7, "big": 18446744073709551615, "distributio": 4, "distribution": 3, "distribution_a": 2, "distribution_b": 1, "neg": -9223372036854775808, "é": [{"a": true, "z": null}, {}], "ผล": []})",
         R"({"":{},"abcdefg":6,"abcdefgh":5,"abcdefgh\u0000":7,"big":18446744073709551615,"distributio":4,"distribution":3,"distribution_a":2,"distribution_b":1,"neg":-9223372036854775808,"\u00e9":[{"a":true,"z":null},{}],"\u0e1c\u0e25":[]})"},
    };
    for (const auto& c : cases) {
        const Json v = parse_json(c.input);
        EXPECT_EQ(canonical_dumps(v, true), c.ascii) << c.name;
        EXPECT_EQ(canonical_dumps(v, false), c.raw) << c.name;
        EXPECT_EQ(canonical_dumps(v, true, true), c.compact) << c.name;
        // Appending must leave the text already in the string alone and add the same bytes that
        // canonical_dumps returns.
        std::string appended = "prefix:";
        canonical_append(appended, v, false);
        EXPECT_EQ(appended, "prefix:" + c.raw) << c.name;
    }
}

// Golden texts from Python's json.dumps(s) (ensure_ascii True, then False), at every length the writer
// treats apart (empty, under eight bytes, eight, up to sixteen, longer), with an escape at the first and
// last byte, and runs of multi-byte characters; each is written as a value and as a key.
TEST(JsonTest, StringGoldensAtTheWritersLengthEdges) {
    // The input is a std::string because one case is a lone zero byte, which a C string could not
    // carry; the expected texts spell that byte as an escape, so plain pointers are enough for
    // them.
    struct Case {
        std::string in;
        const char* ascii;
        const char* raw;
    };
    // The nine-byte case reaches the overlap step of write_escaped: eight bytes are copied as one
    // word, then the last eight, bcdefghi, are loaded and written seven bytes back, so only the i
    // is new. With a backslash as the ninth byte that last word is not plain, and the byte has to
    // be escaped on its own.
    const Case cases[] = {
        {"", "\"\"", "\"\""},
        {"a", "\"a\"", "\"a\""},
        {"ab", "\"ab\"", "\"ab\""},
        {"abc", "\"abc\"", "\"abc\""},
        {"abcd", "\"abcd\"", "\"abcd\""},
        {"abcdefg", "\"abcdefg\"", "\"abcdefg\""},
        {"abcdefgh", "\"abcdefgh\"", "\"abcdefgh\""},
        {"abcdefghi", "\"abcdefghi\"", "\"abcdefghi\""},
        {"abcdefghijklmnop", "\"abcdefghijklmnop\"", "\"abcdefghijklmnop\""},
        {"abcdefghijklmnopq", "\"abcdefghijklmnopq\"", "\"abcdefghijklmnopq\""},
        {"\"bcdefgh", "\"\\\"bcdefgh\"", "\"\\\"bcdefgh\""},
        {"abcdefg\"", "\"abcdefg\\\"\"", "\"abcdefg\\\"\""},
        {"abcdefgh\\", "\"abcdefgh\\\\\"", "\"abcdefgh\\\\\""},
        {"a\x0a""b", "\"a\\nb\"", "\"a\\nb\""},
        {"abcdefghijklmno\x09""", "\"abcdefghijklmno\\t\"", "\"abcdefghijklmno\\t\""},
        {"abcdefghijklmnop\x7f""", "\"abcdefghijklmnop\\u007f\"", "\"abcdefghijklmnop\x7f""\""},
        {std::string(1, '\0'), "\"\\u0000\"", "\"\\u0000\""},
        {"ก", "\"\\u0e01\"", "\"ก\""},
        {"กข", "\"\\u0e01\\u0e02\"", "\"กข\""},
        {"ค่าบริการถามตอบ", "\"\\u0e04\\u0e48\\u0e32\\u0e1a\\u0e23\\u0e34\\u0e01\\u0e32\\u0e23\\u0e16\\u0e32\\u0e21\\u0e15\\u0e2d\\u0e1a\"", "\"ค่าบริการถามตอบ\""},
        {"a ค่า b บริการ", "\"a \\u0e04\\u0e48\\u0e32 b \\u0e1a\\u0e23\\u0e34\\u0e01\\u0e32\\u0e23\"", "\"a ค่า b บริการ\""},
        {"ทดสอบ1234567", "\"\\u0e17\\u0e14\\u0e2a\\u0e2d\\u0e1a1234567\"", "\"ทดสอบ1234567\""},
        {"฿100", "\"\\u0e3f100\"", "\"฿100\""},
        {"é", "\"\\u00e9\"", "\"é\""},
        {"中文", "\"\\u4e2d\\u6587\"", "\"中文\""},
        {"😀x", "\"\\ud83d\\ude00x\"", "\"😀x\""},
        {"x\u2028y", "\"x\\u2028y\"", "\"x\u2028y\""},
        {"\ufeff", "\"\\ufeff\"", "\"\ufeff\""},
        {"\uffff", "\"\\uffff\"", "\"\uffff\""},
        {"\U0010ffff", "\"\\udbff\\udfff\"", "\"\U0010ffff\""},
        {"\ud7ff\ue000", "\"\\ud7ff\\ue000\"", "\"\ud7ff\ue000\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_dumps(Json(c.in), true), c.ascii) << ::testing::PrintToString(c.in);
        EXPECT_EQ(canonical_dumps(Json(c.in), false), c.raw) << ::testing::PrintToString(c.in);
        // As a key the text must be the same as it is as a value; only the separator after it
        // differs, a colon and a space here and a bare colon in the compact form below.
        EXPECT_EQ(canonical_dumps(Json::object({{c.in, 0}}), false), std::string("{") + c.raw + ": 0}");
        EXPECT_EQ(canonical_dumps(Json::object({{c.in, 0}}), true, true), std::string("{") + c.ascii + ":0}");
    }
}

// A writer takes this thread's scratch buffer; one alive at the same time, and one after a large text,
// must still write exactly.
TEST(JsonTest, CanonicalWritersSideBySideAndAfterALargeText) {
    // The outer writer is left half finished while the inner one runs, then carries on. If the two
    // shared a buffer, the inner text would overwrite or follow the outer beginning.
    CanonicalWriter outer(false);
    // raw adds its argument as it stands, so the caller supplies the braces, the quoted keys and
    // the separators.
    outer.raw("{\"a\": ");
    {
        CanonicalWriter inner(true, true);
        inner.value(Json::object({{"é", Json::array({1, 2.5})}}));
        EXPECT_EQ(inner.text(), R"({"\u00e9":[1,2.5]})");
    }
    outer.string("ก\"");
    outer.raw(", \"b\": ");
    // The smallest signed value is the hard one for a digit loop: its magnitude,
    // 9223372036854775808, is one more than the largest signed value, so it cannot simply be
    // negated as a signed number.
    outer.integer(INT64_MIN);
    outer.raw("}");
    EXPECT_EQ(outer.text(), "{\"a\": \"ก\\\"\", \"b\": -9223372036854775808}");

    // Two strings of 200,000 bytes make a text of 400,008 with quotes, separator and brackets. The
    // short text written next must come out whole, with nothing left over from the large one.
    const std::string big(200'000, 'x');
    EXPECT_EQ(canonical_dumps(Json::array({big, big}), false), "[\"" + big + "\", \"" + big + "\"]");
    EXPECT_EQ(canonical_dumps(Json::object({{"k", 1}}), false), R"({"k": 1})");
}

TEST(JsonTest, CanonicalTextOfManyKeysAndOfBadUtf8Keys) {
    // More keys than fit a small object, inserted in reverse order.
    Json many = Json::object();
    std::string want = "{";
    // Numbers below ten get a leading zero so that byte order matches counting order; without it
    // k10 would sort before k2 and the expected text could not be built by counting up.
    auto key = [](int i) { return std::string(i < 10 ? "k0" : "k") + std::to_string(i); };
    for (int i = 39; i >= 0; --i) many[key(i)] = i;
    for (int i = 0; i < 40; ++i) want += (i > 0 ? ", \"" : "\"") + key(i) + "\": " + std::to_string(i);
    EXPECT_EQ(canonical_dumps(many, false), want + "}");
    // A key that is not UTF-8 is written, and sorted, as its repaired text: U+FFFD sorts after "z" and
    // before an emoji, where its raw byte 0xFF would sort last.
    const Json bad = Json::object({{"😀", 1}, {"\xFF", 2}, {"z", 3}, {"b\xC3", "v\xE0\xA4"}});
    // The cut-off sequence E0 A4 in the value becomes one U+FFFD, not one for each byte.
    EXPECT_EQ(canonical_dumps(bad, false), "{\"b\uFFFD\": \"v\uFFFD\", \"z\": 3, \"\uFFFD\": 2, \"😀\": 1}");
    // The ASCII form must keep the same order: keys sort by their characters, not by the escapes
    // they are written as.
    EXPECT_EQ(canonical_dumps(bad, true), R"({"b\ufffd": "v\ufffd", "z": 3, "\ufffd": 2, "\ud83d\ude00": 1})");
}

// Hashed texts go through a writer of their own, built for speed; it must write exactly what the general
// writer writes with sorted keys, in all four forms, for payload shapes and edges: nested and empty
// payloads, keys that share their first eight bytes or differ only in length, keys of every length up to
// past sixteen bytes, non-ASCII and invalid keys, escapes, and numbers at their edges.
TEST(JsonTest, CanonicalWriterAgreesWithTheGeneralWriter) {
    const std::string long_key(40, 'k');
    // 21 keys go in from key20 down to key0. Their sorted order is not the numeric one either, as
    // key10 comes between key1 and key2, so neither insertion order nor its reverse gives the
    // right text.
    const Json many = [] {
        Json m = Json::object();
        for (int i = 20; i >= 0; --i) m["key" + std::to_string(i)] = Json::array({i, Json::object({{"x", i}})});
        return m;
    }();
    // The keys k, k plus one zero byte and k plus two would look equal to a comparison of
    // zero-padded words, so length has to decide between them. They are built with an explicit
    // length because a plain literal would end at the first zero byte.
    const Json cases[] = {
        Json::object(),
        Json::array(),
        Json::object({{"a", Json::object()}, {"b", Json::array()}, {"", Json::object({{"", ""}})}}),
        Json::object({{"distribution_b", 1}, {"distribution_a", 2}, {"distribution", 3}, {"distributio", 4},
                      {"distribution\x01", 5}, {"distributioo", 6}}),
        Json::object({{"abcdefgh", 1}, {"abcdefg", 2}, {"abcdefghi", 3}, {"abcdefghijklmnop", 4},
                      {"abcdefghijklmnopq", 5}, {long_key, 6}, {"a", 7}, {"ab", 8}}),
        Json::object({{std::string("k\0", 2), 1}, {"k", 2}, {std::string("k\0\0", 3), 3}}),
        Json::object({{"é", 1}, {"e", 2}, {"ผลลัพธ์", 3}, {"😀", 4}, {"\x7f", 5}, {"q\"", 6}, {"b\\", 7},
                      {"tab\t", 8}, {"\xFF", 9}, {"zz\xC3", 10}}),
        Json::object({{"query_id", "q-5f1c2a9e7b3d"}, {"answer_hash", std::string(64, 'a')},
                      {"distribution", {{"node_a", 150'000}, {"node_b", 150'000}, {"treasury", 400'000},
                                        {"architect", 200'000}, {"holders_pool", 100'000}}},
                      {"unlock_amount", 1'000'000}}),
        Json::object({{"reason", "ค่าบริการถามตอบ"}, {"note", "line\nbreak \"quoted\" \u2028"}, {"bad", "v\xE0\xA4"}}),
        Json::array({0, 9, 10, 99, 100, -1, -9, -10, INT64_MAX, INT64_MIN, uint64_t{18446744073709551615ull},
                     1.5, -0.0, 0.0, 1e16, 1e-05, 1700000000.123456, std::nan(""),
                     std::numeric_limits<double>::infinity(), nullptr, true, false}),
        Json::array({Json::array({Json::array({Json::object({{"y", Json::array({1, Json::object()})}})})})}),
        many,
        Json("just a text"),
        Json(42),
    };
    for (const Json& v : cases) {
        for (bool ascii : {false, true}) {
            for (bool compact : {false, true}) {
                // sort_keys must be set, as the general writer otherwise keeps insertion order and
                // the two would differ on almost any object here.
                const std::string general = dumps(v, {.sort_keys = true, .ensure_ascii = ascii, .compact = compact});
                EXPECT_EQ(canonical_dumps(v, ascii, compact), general) << general;
            }
        }
    }
}

// Integers are written by the writer's own digit loop: every power of ten and its neighbours, in both
// signs and both integer kinds, must read as the library writes them.
TEST(JsonTest, IntegerTextsAtEveryDigitCount) {
    // The last two values straddle the signed limit: INT64_MAX still fits a signed integer, and
    // one more exists only as unsigned.
    std::vector<uint64_t> values = {0, 1, 2, 9, UINT64_MAX, UINT64_MAX - 1, uint64_t{INT64_MAX},
                                    uint64_t{INT64_MAX} + 1};
    for (uint64_t p = 10; p <= 10'000'000'000'000'000'000ull; p *= 10) {
        values.insert(values.end(), {p - 1, p, p + 1});
        // 10^19 is the largest power of ten that fits 64 bits. Multiplying it again would wrap to
        // a number still below the loop's bound, so the bound alone would not stop the loop; the
        // break does, after 10^19 and its neighbours have been added.
        if (p > UINT64_MAX / 10) break;
    }
    for (uint64_t u : values) {
        EXPECT_EQ(canonical_dumps(Json(u), false), std::to_string(u));
        // Only values that fit a signed integer are also tried in that kind and with a minus sign;
        // for larger ones the cast would give a different number.
        if (u <= static_cast<uint64_t>(INT64_MAX)) {
            const auto i = static_cast<int64_t>(u);
            EXPECT_EQ(canonical_dumps(Json(i), false), std::to_string(i));
            EXPECT_EQ(canonical_dumps(Json(-i), false), std::to_string(-i));
            // With i at INT64_MAX this reaches INT64_MIN without overflow, because the negation
            // comes first and the subtraction second.
            EXPECT_EQ(canonical_dumps(Json(-i - 1), false), std::to_string(-i - 1));
        }
    }
}

// A stray 0xFF inside a string is refused on reading, although the writer would repair the same
// byte.
TEST(JsonTest, ParseRefusesBadTextWithAReason) {
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "nul", "\"\xFF\"", "[1] x", "{'a': 1}"}) {
        try {
            parse_json(bad);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here, and GoogleTest reports it as a failure, so the library's own exception type
            // must not leak out.
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const std::invalid_argument& e) {
            // parse_json cuts the library's bracketed tag off the message. The tag spells
            // parse_error with an underscore, so the words looked for next can only come from the
            // part that is kept.
            EXPECT_EQ(std::string(e.what()).find("[json.exception"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
        }
    }
}

// An integer outside 64 bits would otherwise become a double and be written back as different
// digits. The parser hands such a token to number_float, which refuses it when its text has no
// point or exponent; 1e30 has one and is accepted.
TEST(JsonTest, ParseNeverChangesANumberOrSkipsAByteOrderMark) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason;  // empty: accepted and written back unchanged
    };
    const std::vector<Case> cases = {
        {"largest unsigned", "18446744073709551615", ""},
        {"smallest signed", "-9223372036854775808", ""},
        {"one past the unsigned range", "18446744073709551616", "integer out of range"},
        {"one below the signed range", "-9223372036854775809", "integer out of range"},
        {"huge integer inside a record", R"({"amount": 123456789012345678901234567890})", "integer out of range"},
        {"big number written as a float", "1e30", ""},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1}", "BOM"},
    };
    for (const auto& c : cases) {
        if (*c.reason == 0) {
            // 1e30 is the one accepted text that changes: the value is the same, but floats are
            // written with a signed exponent.
            EXPECT_EQ(dumps(parse_json(c.text)), c.text == "1e30" ? "1e+30" : c.text) << c.name;
            continue;
        }
        try {
            parse_json(c.text);
            ADD_FAILURE() << "accepted: " << c.name;
        } catch (const std::invalid_argument& e) {
            // Only part of the message is compared, because the range error also quotes the start
            // of the offending number.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// The depth limit is 1000, so the scan that runs before parsing throws at the 1001st bracket and
// the library never sees the text.
TEST(JsonTest, ParseRefusesHostileNesting) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(parse_json(deep), std::invalid_argument);
    const std::string ok = std::string(500, '[') + std::string(500, ']');
    // The outermost array has a single element, the next array in, so its size is 1 whatever the
    // depth.
    EXPECT_EQ(parse_json(ok).size(), 1u);
    // Brackets inside strings are text, not nesting.
    EXPECT_EQ(parse_json("\"" + std::string(5000, '[') + "\"").get<std::string>().size(), 5000u);
}

// The parser finds special floats again by their position among the numbers. Here NaN is number 0,
// the 1 is number 1, -Infinity is 2, the 2.5 is 3 and Infinity is 4. The quoted NaN is skipped as
// a string; counting it would shift the later positions and put the infinities in the wrong
// places.
TEST(JsonTest, ParseReadsBackWhatDumpsWritesForSpecialFloats) {
    const double inf = std::numeric_limits<double>::infinity();
    Json v =
        Json::object({{"n", std::nan("")}, {"s", "NaN"}, {"i", Json::array({1, -inf, 2.5})}, {"p", inf}});
    const Json back = parse_json(dumps(v));
    EXPECT_TRUE(std::isnan(back["n"].get<double>()));
    EXPECT_EQ(back["s"], "NaN");
    EXPECT_EQ(back["i"][0], 1);
    EXPECT_TRUE(back["i"][0].is_number_integer());
    EXPECT_EQ(back["i"][1].get<double>(), -inf);
    EXPECT_EQ(back["i"][2], 2.5);
    EXPECT_EQ(back["p"].get<double>(), inf);
    // The texts are compared because NaN is not equal to itself, so comparing the two values would
    // fail even after a perfect round trip.
    EXPECT_EQ(dumps(back), dumps(v));
    // Only a whole token counts as special: NaNa is left as it is, and the library refuses it.
    EXPECT_THROW(parse_json("[NaNa]"), std::invalid_argument);
}

// A repeated key keeps the place of its first appearance and takes the value of its last, as a
// Python dict does.
TEST(JsonTest, ParseKeepsKeyOrderAndLastDuplicateWins) {
    const Json v = parse_json(R"({"z": 1, "a": 2, "z": 3})");
    EXPECT_EQ(dumps(v), R"({"z": 3, "a": 2})");
}

}  // namespace
}  // namespace common

namespace common {
namespace {

// These readers never throw on a missing field or a wrong kind: they return the fallback the
// caller gave.
TEST(JsonFieldTest, TypedFieldReadsFallBackOnWrongKinds) {
    const Json e = parse_json(R"({"host": "10.0.0.1", "port": 8090, "ratio": 2.9, "neg": -2.9, "flag": true,
                                  "big": 1e300, "name": 7})");
    EXPECT_EQ(json_text(e, "host"), "10.0.0.1");
    EXPECT_EQ(json_text(e, "name", "none"), "none");  // a number is not a text
    EXPECT_EQ(json_text(e, "missing", "x"), "x");
    EXPECT_EQ(json_text(Json::array({1}), "host", "x"), "x");
    EXPECT_EQ(json_int(e, "port"), 8090);
    // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, not -3.
    EXPECT_EQ(json_int(e, "ratio"), 2);
    EXPECT_EQ(json_int(e, "neg"), -2);
    EXPECT_EQ(json_int(e, "flag", -1), -1);  // a boolean is not a number
    // json_int accepts a double only strictly between -9.2e18 and 9.2e18, just inside the signed
    // 64-bit range, because casting a larger one to an integer is undefined behaviour.
    EXPECT_EQ(json_int(e, "big", -1), -1);   // out of range
    EXPECT_EQ(json_int(e, "host", 5), 5);
    // A value that is not an object has no fields to look up, so the fallback is returned before
    // any search.
    EXPECT_EQ(json_int(Json("text"), "port", 5), 5);
}

}  // namespace
}  // namespace common
