// process_task: dispatch, the appended keys, empty results, malformed payloads; and the shared helpers.

#include "velk/compute/tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/compute/tasks_util.h"

namespace velk::compute {
namespace {

using common::Json;

// Returns the keys in iteration order. The order checks below rely on Json keeping insertion
// order; a type that sorted its keys would put "bias_score" before "spam_score" and fail them.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

// The hash covers the bytes of the string exactly as given and keeps 16 hex digits, which is 64
// bits of the digest.
TEST(VerificationHashTest, IsFirstSixteenHexOfSha256) {
    // Values from sha256sum of the same bytes.
    EXPECT_EQ(verification_hash("0.3:0.0:0.5"), "932201e6c27b83e0");
    // This is the digest of the word "empty". Results for blank input carry the plain word itself
    // in verification_hash, not this value.
    EXPECT_EQ(verification_hash("empty"), "2e1cfa82b035c26c");
}

// Runs each listed type once on a small valid payload and compares the full key list, so an added,
// lost or moved key fails the test.
TEST(ProcessTaskTest, ResultKeysInDocumentedOrderThenTimingAndType) {
    struct Case {
        std::string type;
        Json payload;
        std::vector<std::string> keys;
    };
    // A braced list of pairs that start with a string becomes a Json object, while {1.0} becomes
    // an array with one number. That is why the payloads need the double braces.
    const std::vector<Case> cases = {
        {"content_analysis",
         {{"text", "Some words to analyse here."}},
         {"spam_score", "bias_score", "quality_score", "relevance_score", "flags", "should_moderate",
          "verification_hash"}},
        {"text_stats",
         {{"text", "Some words."}},
         {"word_count", "char_count", "sentence_count", "avg_word_length", "unique_ratio", "language_hint",
          "top_words", "content_hash"}},
        {"keyword_extract",
         {{"text", "Some words."}},
         {"keywords", "entities", "topics", "language", "verification_hash"}},
        {"similarity_score",
         {{"text_a", "a b"}, {"text_b", "b c"}},
         {"word_overlap", "jaccard", "cosine", "shared_keywords", "verification_hash"}},
        {"sentiment_analysis",
         {{"text", "fine"}},
         {"sentiment", "confidence", "emotions", "toxicity_score", "verification_hash"}},
        {"summarize",
         {{"text", "One sentence that is long enough."}},
         {"summary", "key_points", "word_reduction_pct", "verification_hash"}},
        {"text_classify", {{"text", "code"}}, {"primary_category", "scores", "tags", "verification_hash"}},
        {"language_detect",
         {{"text", "hello"}},
         {"language", "confidence", "scripts", "char_distribution", "verification_hash"}},
        {"data_validate",
         {{"data", "x"}},
         {"valid", "errors", "warnings", "rules_checked", "field_count", "verification_hash"}},
        {"compute", {{"input_vector", {1.0}}}, {"result", "verification_hash"}},
    };
    for (const auto& c : cases) {
        const Json r = process_task(c.type, c.payload);
        auto expected = c.keys;
        // The two common keys come after the processor's own, in this order, so each case lists
        // only what is particular to its type.
        expected.push_back("compute_ms");
        expected.push_back("task_type");
        EXPECT_EQ(keys_of(r), expected) << c.type;
        // The time must be stored as a floating-point number even when it is a whole number of
        // milliseconds.
        EXPECT_TRUE(r["compute_ms"].is_number_float()) << c.type;
        EXPECT_GE(r["compute_ms"].get<double>(), 0.0);
        EXPECT_EQ(r["task_type"], c.type);
    }
}

// An unrecognised type is not an error: it gets the same calculation as "compute", while task_type
// still reports the name that was asked for.
TEST(ProcessTaskTest, UnknownTypeRunsLegacyComputeAndKeepsRequestedType) {
    const Json payload = {{"input_vector", {1.0, 2.0}}, {"noise_seed", 7}};
    const Json r = process_task("matrix_multiply", payload);
    EXPECT_EQ(r["task_type"], "matrix_multiply");
    // Two separate runs can be compared because the payload fixes noise_seed, so the result must
    // depend on the payload alone.
    EXPECT_EQ(r["result"], process_task("compute", payload)["result"]);
    EXPECT_EQ(r["verification_hash"], legacy_compute(payload)["verification_hash"]);
}

// Blank input skips the normal result, and the short form may have fewer keys: content_analysis
// has no relevance_score or should_moderate here, even though a real title is given. Code that
// reads results must not expect the full key set.
TEST(ProcessTaskTest, BlankTextsGiveTheEmptyResults) {
    // U+3000 is the ideographic space, so a check that knows only ASCII white space would take
    // this text for real content.
    const std::string blank = " \n\t\u3000";
    struct Case {
        std::string type;
        Json payload;
        Json expected;
    };
    // Zeros are written as 0 or 0.0 on purpose, since the kind of number is part of the expected
    // output. The keyword_extract case has no text key at all and must behave like blank text; the
    // compute case shows that a seed does not matter when the vector is empty.
    const std::vector<Case> cases = {
        {"content_analysis",
         {{"text", blank}, {"title", "A real title"}},
         {{"spam_score", 0},
          {"bias_score", 0},
          {"quality_score", 0},
          {"flags", Json::array()},
          {"verification_hash", "empty"}}},
        {"text_stats",
         {{"text", blank}},
         {{"word_count", 0}, {"char_count", 0}, {"sentence_count", 0}, {"content_hash", "empty"}}},
        {"keyword_extract",
         Json::object(),
         {{"keywords", Json::array()},
          {"entities", Json::array()},
          {"topics", Json::array()},
          {"language", "unknown"},
          {"verification_hash", "empty"}}},
        {"similarity_score",
         {{"text_a", blank}, {"text_b", ""}},
         {{"word_overlap", 0.0},
          {"jaccard", 0.0},
          {"shared_keywords", Json::array()},
          {"verification_hash", "empty"}}},
        {"sentiment_analysis",
         {{"text", blank}},
         {{"sentiment", "neutral"},
          {"confidence", 0.0},
          {"emotions", Json::object()},
          {"toxicity_score", 0.0},
          {"verification_hash", "empty"}}},
        {"summarize",
         {{"text", blank}},
         {{"summary", ""},
          {"key_points", Json::array()},
          {"word_reduction_pct", 0.0},
          {"verification_hash", "empty"}}},
        {"text_classify",
         {{"text", blank}, {"categories", {"science"}}},
         {{"primary_category", "unknown"},
          {"scores", Json::object()},
          {"tags", Json::array()},
          {"verification_hash", "empty"}}},
        {"language_detect",
         {{"text", blank}},
         {{"language", "unknown"},
          {"confidence", 0.0},
          {"scripts", Json::array()},
          {"char_distribution", Json::object()},
          {"verification_hash", "empty"}}},
        {"brain_answer",
         {{"text", blank}},
         {{"success", false}, {"answer", ""}, {"confidence", 0.0}, {"verification_hash", "empty"}}},
        {"compute",
         {{"input_vector", Json::array()}, {"noise_seed", 3}},
         {{"result", Json::array()}, {"verification_hash", "empty"}}},
    };
    for (const auto& c : cases) {
        Json r = process_task(c.type, c.payload);
        // The timing changes from run to run and the type is checked elsewhere, so both are
        // removed before the exact comparison.
        r.erase("compute_ms");
        r.erase("task_type");
        // dump() keeps number kinds apart, so 0 and 0.0 are told apart as the format requires.
        EXPECT_EQ(r.dump(), c.expected.dump()) << c.type;
    }
}

// Bad input must come back as an ordinary result with an error key, so a caller needs no exception
// handling for it.
TEST(ProcessTaskTest, MalformedPayloadsGiveAnErrorResultNotAnException) {
    struct Case {
        std::string type;
        Json payload;
        // Only a part of the message is matched, so the wording around it may vary.
        std::string error_part;
    };
    // The cases fix how strict the type checks are: null does not count as a missing text, 2.5 is
    // not rounded, "3" is not parsed as a number, and one wrong element spoils a whole list. The
    // last four go one past a limit, the smallest size that must be refused.
    const std::vector<Case> cases = {
        {"content_analysis", {{"text", 5}}, "text must be a text"},
        {"content_analysis", {{"text", "ok"}, {"title", Json::array()}}, "title must be a text"},
        {"keyword_extract",
         {{"text", "some words"}, {"max_keywords", "many"}},
         "max_keywords must be an integer"},
        {"keyword_extract",
         {{"text", "some words"}, {"max_keywords", 2.5}},
         "max_keywords must be an integer"},
        {"similarity_score", {{"text_a", "x"}, {"text_b", nullptr}}, "text_b must be a text"},
        {"summarize",
         {{"text", "A sentence long enough."}, {"max_sentences", "3"}},
         "max_sentences must be an integer"},
        {"text_classify",
         {{"text", "code"}, {"categories", "technology"}},
         "categories must be a list of texts"},
        {"text_classify", {{"text", "code"}, {"categories", {1}}}, "categories must be a list of texts"},
        {"data_validate", {{"data", "x"}, {"rules", "not_empty"}}, "rules must be a list of texts"},
        {"data_validate", {{"data", "x"}, {"rules", {"not_empty", 7}}}, "rules must be a list of texts"},
        {"compute", {{"input_vector", "1,2"}}, "input_vector must be a list of numbers"},
        {"compute", {{"input_vector", {1, "2"}}}, "input_vector must be a list of numbers"},
        {"compute", {{"input_vector", {1}}, {"noise_seed", 1.5}}, "noise_seed must be an integer"},
        {"compute", {{"input_vector", {1}}, {"noise_seed", "42"}}, "noise_seed must be an integer"},
        {"sentiment_analysis", Json::array({"text"}), "payload must be a map"},
        {"text_stats",
         {{"text", std::string(MAX_TEXT_CHARS + 1, 'a')}},
         "text is too long (max 200000 characters)"},
        {"compute",
         {{"input_vector", std::vector<double>(MAX_VECTOR_LEN + 1, 1.0)}},
         "input_vector is too long"},
        {"text_classify",
         {{"text", "x"}, {"categories", std::vector<std::string>(MAX_LIST_ITEMS + 1, "c")}},
         "categories has too many entries (max 1000)"},
        {"data_validate",
         {{"data", "x"}, {"rules", std::vector<std::string>(MAX_LIST_ITEMS + 1, "json")}},
         "rules has too many entries"},
    };
    for (const auto& c : cases) {
        // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its
        // own, and the checks below still need the value.
        Json r;
        ASSERT_NO_THROW(r = process_task(c.type, c.payload)) << c.type;
        // An ASSERT, not an EXPECT: the next lines read the error as a string, which makes no
        // sense if the key is absent.
        ASSERT_TRUE(r.contains("error")) << c.type << " " << r.dump();
        const std::string error = r["error"].get<std::string>();
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.type << ": " << error;
        // The hash is taken over the complete message, so changing the wording of an error also
        // changes its verification hash.
        EXPECT_EQ(r["verification_hash"], verification_hash(error));
        EXPECT_EQ(r["task_type"], c.type);
    }
}

// Together with the oversized case above this pins the limit: 200000 characters pass and 200001
// are refused.
TEST(ProcessTaskTest, TextAtTheCapIsStillProcessed) {
    const Json r = process_task("text_stats", {{"text", std::string(MAX_TEXT_CHARS, 'a')}});
    EXPECT_FALSE(r.contains("error"));
    EXPECT_EQ(r["char_count"], MAX_TEXT_CHARS);
    // Thai text: the cap counts characters, not bytes.
    std::string thai;
    // U+0E01 takes three bytes in UTF-8, so this text is 600000 bytes long and would be refused if
    // bytes were counted.
    for (std::size_t i = 0; i < MAX_TEXT_CHARS; ++i) thai += "\u0e01";
    EXPECT_EQ(process_task("text_stats", {{"text", thai}})["char_count"], MAX_TEXT_CHARS);
}

// Nodes compare results, so a repeated call must give an equal one. Only compute_ms is dropped
// before the comparison; the hash and the scores must match in full.
TEST(ProcessTaskTest, SamePayloadSameResultApartFromTiming) {
    const Json payload = {{"text", "Rust makes memory safety practical. Teams adopt it quickly."}};
    for (const char* type : {"content_analysis", "keyword_extract", "sentiment_analysis", "summarize",
                             "text_classify", "language_detect"}) {
        Json a = process_task(type, payload), b = process_task(type, payload);
        a.erase("compute_ms");
        b.erase("compute_ms");
        EXPECT_EQ(a, b) << type;
    }
}

// Characters outside the kept set are deleted, not replaced, so the parts on either side join up:
// "don't" becomes "dont".
TEST(TaskUtilTest, CleanWordKeepsLowerAsciiDigitsAndThai) {
    struct Case {
        std::string in, out;
    };
    // Capitals are dropped and not converted, so "Hello," gives "ello"; text has to be lower-cased
    // first if they are to survive. A word with nothing to keep, like the Chinese one, gives an
    // empty string that callers must expect. Thai digits are kept along with Thai letters and
    // vowel signs.
    const std::vector<Case> cases = {
        {"don't", "dont"},
        {"Hello,", "ello"},
        {"c++17", "c17"},
        {"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35!", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"},
        {"caf\u00e9", "caf"},
        {"\u0e51\u0e52", "\u0e51\u0e52"},
        {"\u4f60\u597d", ""},
        {"\U0001F600x", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::clean_word(c.in), c.out) << c.in;
}

// Gives the length of Python's s[:n] for a sequence of the given size. A negative n counts from
// the end, so -2 of 10 leaves 8, and results are held between 0 and the size.
TEST(TaskUtilTest, PythonHeadSlice) {
    EXPECT_EQ(util::py_head(3, 10), 3u);
    EXPECT_EQ(util::py_head(15, 10), 10u);
    EXPECT_EQ(util::py_head(0, 10), 0u);
    EXPECT_EQ(util::py_head(-2, 10), 8u);
    EXPECT_EQ(util::py_head(-20, 10), 0u);
    // The smallest 64-bit integer has no positive counterpart, so an implementation that negated n
    // first would overflow here.
    EXPECT_EQ(util::py_head(INT64_MIN, 10), 0u);
}

// A run of marks such as "!?" is one separator and is removed, while the spaces around it stay. A
// mark at either end leaves an empty piece, so the number of pieces is not the number of
// sentences.
TEST(TaskUtilTest, SentenceMarkSplitKeepsEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(util::split_at_sentence_marks("a. b!? c"), (V{"a", " b", " c"}));
    EXPECT_EQ(util::split_at_sentence_marks(".a."), (V{"", "a", ""}));
    EXPECT_EQ(util::split_at_sentence_marks("none"), (V{"none"}));
}

TEST(TaskUtilTest, PythonWhiteSpaceInPatterns) {
    // Python's \s takes U+001C..U+001F and not U+180E; PCRE2's own \s is the other way round.
    const std::string p = util::py_pattern(R"(a\sb[^\s]c\S)");
    // The sample has \s on its own and also inside a negated class, and both must be replaced.
    // Within brackets the replacement has to be valid as class members, so one fixed text may not
    // serve both places.
    EXPECT_EQ(p.find("\\s"), std::string::npos);
    EXPECT_EQ(p.find("\\S"), std::string::npos);
    // Here the first backslash escapes the second and the "s" is an ordinary letter, so the
    // translation must read escapes in pairs and leave this unchanged.
    EXPECT_EQ(util::py_pattern(R"(\\s)"), R"(\\s)");
    EXPECT_EQ(util::language_hint("hello"), "en");
    EXPECT_EQ(util::language_hint("\u0e41\u0e21\u0e27 cat"), "th");  // 3 Thai of 6 letters
    // With no letters there is no share of Thai to work out, and the answer falls back to "en".
    EXPECT_EQ(util::language_hint("1234"), "en");
}

}  // namespace
}  // namespace velk::compute
