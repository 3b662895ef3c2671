/*
 * Checks the matcher against Python's own difflib, then on a few small ratios worked by hand. One
 * Python process gets all the pairs as JSON and prints its ratios, which are compared in order
 * with those computed here. The comparison needs a working Python interpreter; a failed launch
 * ends that test before any ratio is compared.
 */
#include "pipeline/orchestrator/sequence_matcher.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/json.h"
#include "common/process.h"
#include "common/text.h"
#include "pipeline/modules/build/python_source.h"
#include "common/launch_test_support.h"

namespace pipeline::orchestrator {
namespace {

using common::Json;

std::string repeated_text(const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

// Texts that exercise every choice of the matcher: ties between equal blocks, extension over popular
// characters in long texts, Thai and wide characters, empty sides.
std::vector<std::pair<std::string, std::string>> matcher_pairs() {
    // 267 characters, so the limit is 3; 'e' and the blank each occur over a hundred times and are
    // popular.
    const std::string long_blanks = repeated_text("e e ee  e ", 25) + "deploy the server";
    // Each character occurs at least 8 times in these 264, over the limit of 3, so as a second
    // text this leaves an empty index. Against the longer text ending in "and more trees", all 264
    // matches come from extension alone, giving 528/542.
    const std::string long_e = repeated_text("the tree sees three green leaves ", 8);
    return {
        {"", ""},
        {"abc", ""},
        {"", "abc"},
        {"abc", "abc"},
        {"abcd", "bcda"},
        {"abxcd", "abcd"},
        {"deploy failed on server", "Deploy failure: server disk full"},
        {"restart the api after config change", "API restart needed after configuration edits"},
        {"aaaa", "aa"},
        {"ababab", "bababa"},
        {"private thread", "thread private"},
        {"the quick brown fox", "the lazy brown dog jumps"},
        {long_blanks, long_blanks.substr(3)},
        {"deploy the server now", long_blanks},
        {long_blanks, "deploy the server now"},
        {long_e, long_e + "and more trees"},
        {"green trees", long_e},
        {"ระบบล่มเพราะดิสก์เต็ม", "ระบบล่มเพราะหน่วยความจำเต็ม"},
        {"แก้ไขการตั้งค่า API", "api การตั้งค่า แก้ไข"},
        {repeated_text("ก ข ", 70) + "ค", repeated_text("ข ก ", 70) + "ง"},
        {"emoji 😀 test", "test 😀 emoji"},
        {"x", repeated_text("xy", 150)},
    };
}

TEST(SequenceMatcherTest, RatiosEqualPythonDifflibBitForBit) {
    const auto pairs = matcher_pairs();
    Json request = Json::array();
    for (const auto& [a, b] : pairs) request.push_back(Json::array({a, b}));
    common::ProcessOptions options;
    options.stdin_data = common::dumps(request);
    // The -I switch keeps environment variables and user packages out of the run. hex() writes
    // each double exactly and strtod reads that form back, so the ratios can be compared with
    // plain equality.
    const auto r = common::testing::run_from_test({common::python_interpreter(), "-I", "-c",
                                "import json,sys,difflib\n"
                                "pairs=json.loads(sys.stdin.buffer.read().decode())\n"
                                "print(json.dumps([difflib.SequenceMatcher(None,a,b).ratio().hex() for a,b in pairs]))"},
                               options);
    ASSERT_TRUE(r.ok()) << r.err;
    const Json expected = common::parse_json(r.out);
    ASSERT_EQ(expected.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const double mine = sequence_ratio(common::to_u32(pairs[i].first), common::to_u32(pairs[i].second));
        const double theirs = std::strtod(expected[i].get<std::string>().c_str(), nullptr);
        EXPECT_EQ(mine, theirs) << "pair " << i << ": '" << pairs[i].first << "' / '" << pairs[i].second << "'";
    }
}

TEST(SequenceMatcherTest, TextSimilarityIgnoresCaseAndAMatcherIsReusable) {
    EXPECT_DOUBLE_EQ(text_similarity("DISK Full", "disk full"), 1.0);
    SequenceMatcher m;
    m.set_seq2(U"abcd");
    EXPECT_DOUBLE_EQ(m.ratio(U"abcd"), 1.0);
    // "bcd" matches and the 'a' lies on opposite sides of it, so the ratio is 2 × 3 / 8.
    EXPECT_DOUBLE_EQ(m.ratio(U"bcda"), 0.75);
    // The old index must go with the old text: positions left from "abcd" would lie outside the
    // empty one.
    m.set_seq2(U"");
    EXPECT_DOUBLE_EQ(m.ratio(U""), 1.0);
    EXPECT_DOUBLE_EQ(m.ratio(U"x"), 0.0);
}

}  // namespace
}  // namespace pipeline::orchestrator
