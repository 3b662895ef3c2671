// data_validate and the Python text forms it relies on.

#include "velk/compute/tasks_validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "velk/compute/tasks.h"

namespace velk::compute {
namespace {

using common::Json;

// Just the two lists the rule table compares; the counts and the hash have their own test.
struct Outcome {
    Json errors;
    Json warnings;
};

// Always sends both keys, so the defaults for missing data or rules cannot be reached through this
// helper.
Outcome run(const Json& data, const Json& rules) {
    const Json r = data_validate({{"data", data}, {"rules", rules}});
    return {r["errors"], r["warnings"]};
}

// Each row runs its rules on one value and compares both lists in full, so message wording,
// cut-off lengths and order are all fixed by the table.
TEST(DataValidateTest, RulesTable) {
    struct Case {
        const char* name;
        Json data;
        Json rules;
        Json errors;
        // A row that leaves this out still asserts that no warning was raised.
        Json warnings = Json::array();
    };
    // Some rows hold a less visible rule: "min_length:x" falls back to 1, U+0E55 is Thai digit
    // five, the 23-digit length must not overflow, and the three Thai characters take nine bytes
    // yet fit max_length:3.
    const std::vector<Case> cases = {
        {"not_empty_ok", "x", {"not_empty"}, Json::array()},
        {"not_empty_blank", " \n ", {"not_empty"}, {"Data is empty"}},
        {"email_ok", " user.name+tag@example.co.uk ", {"email"}, Json::array()},
        {"email_bad", "bad@", {"email"}, {"Invalid email: bad@"}},
        {"email_cut_at_50", std::string(60, 'a'), {"email"}, {"Invalid email: " + std::string(50, 'a')}},
        {"url_ok", "https://example.com/a?b=c", {"url"}, Json::array()},
        {"url_bad_scheme", "ftp://example.com", {"url"}, {"Invalid URL: ftp://example.com"}},
        {"url_space_inside", "http://exa mple.com", {"url"}, {"Invalid URL: http://exa mple.com"}},
        {"json_ok", R"( {"a": [1, 2.5, true, null, "x"]} )", {"json"}, Json::array()},
        {"json_bad", "{'a': 1}", {"json"}, {"Invalid JSON"}},
        {"min_length", "abc", {"min_length:5"}, {"Too short: 3 < 5"}},
        {"min_length_default", "", {"min_length:x"}, {"Too short: 0 < 1"}},
        {"min_length_leading_zeros", "abc", {"min_length:007"}, {"Too short: 3 < 7"}},
        {"min_length_thai_digits", "abc", {"min_length:\u0e55"}, {"Too short: 3 < 5"}},
        {"min_length_huge",
         "abc",
         {"min_length:99999999999999999999999"},
         {"Too short: 3 < 99999999999999999999999"}},
        {"max_length", "abc", {"max_length:2"}, {"Too long: 3 > 2"}},
        {"max_length_equal", "abc", {"max_length:3"}, Json::array()},
        {"max_length_default", std::string(10001, 'z'), {"max_length"}, {"Too long: 10001 > 10000"}},
        {"length_counts_characters", "\u0e41\u0e21\u0e27", {"max_length:3"}, Json::array()},
        {"numeric_ok", " -1_000.5e-3 ", {"numeric"}, Json::array()},
        {"numeric_words", "Infinity", {"numeric"}, Json::array()},
        {"numeric_bad", "12abc", {"numeric"}, {"Not numeric: 12abc"}},
        {"numeric_double_underscore", "1__0", {"numeric"}, {"Not numeric: 1__0"}},
        {"positive_ok", "0.5", {"positive"}, Json::array()},
        {"positive_zero", "0", {"positive"}, {"Value is not positive"}},
        {"positive_nan", "nan", {"positive"}, {"Value is not positive"}},
        {"positive_text", "abc", {"positive"}, {"Cannot check positive: not numeric"}},
        {"date_ok", "2024-01-15T10:30", {"date_iso"}, Json::array()},
        {"date_prefix_only", "2024-01-15 and later", {"date_iso"}, Json::array()},
        {"date_bad", "15/01/2024", {"date_iso"}, {"Not ISO date: 15/01/2024"}},
        {"html", "<b>hi</b>", {"no_html"}, Json::array(), {"Contains HTML tags"}},
        {"ascii_only",
         "h\u00e9llo \u0e41\u0e21\u0e27",
         {"ascii_only"},
         Json::array(),
         {"Contains 4 non-ASCII characters"}},
        {"unknown_rule_skipped", "x", {"bogus", "not_empty:extra:parts"}, Json::array()},
        // Each rule adds its own outcome, in the order given.
        {"several", "abc", {"min_length:5", "numeric", "no_html"}, {"Too short: 3 < 5", "Not numeric: abc"}},
    };
    // The row name is printed on failure, since the line number is the same for all rows.
    for (const auto& c : cases) {
        const Outcome o = run(c.data, c.rules);
        EXPECT_EQ(o.errors, c.errors) << c.name;
        EXPECT_EQ(o.warnings, c.warnings) << c.name;
    }
}

// Covers what the table leaves out: the counts, the defaults and the exact text behind the hash.
TEST(DataValidateTest, ResultFieldsAndVerification) {
    // A map is written in literal notation, so it is never valid JSON.
    const Json map = data_validate({{"data", {{"a", 1}}}, {"rules", {"json"}}});
    EXPECT_EQ(map["valid"], false);
    EXPECT_EQ(map["errors"], Json({"Invalid JSON"}));
    // The map has one key, so one field, even though the rule itself saw rendered text.
    EXPECT_EQ(map["field_count"], 1);
    EXPECT_EQ(map["rules_checked"], 1);
    EXPECT_EQ(map["verification_hash"], verification_hash("False:1:0"));

    // An empty rule list differs from a missing one: nothing is checked and the data is valid,
    // whereas the missing list below brings in not_empty.
    const Json none = data_validate({{"data", "anything"}, {"rules", Json::array()}});
    EXPECT_EQ(none["valid"], true);
    EXPECT_EQ(none["rules_checked"], 0);
    EXPECT_EQ(none["field_count"], 0);
    EXPECT_EQ(none["verification_hash"], verification_hash("True:0:0"));

    // Defaults: empty data and the single rule "not_empty".
    const Json defaults = data_validate(Json::object());
    EXPECT_EQ(defaults["errors"], Json({"Data is empty"}));
    EXPECT_EQ(defaults["rules_checked"], 1);

    // Only min_length fails: the rendered list is plain ASCII without tags, so the hash text ends
    // in 0 warnings.
    const Json list =
        data_validate({{"data", {1, 2, 3}}, {"rules", {"ascii_only", "no_html", "min_length:20"}}});
    EXPECT_EQ(list["field_count"], 3);
    EXPECT_EQ(list["errors"], Json({"Too short: 9 < 20"}));  // "[1, 2, 3]"
    EXPECT_EQ(list["verification_hash"], verification_hash("False:1:0"));

    // A warning alone leaves the result valid but still shows in the hash text, as its last
    // number.
    const Json warned = data_validate({{"data", "<i>x</i>"}, {"rules", {"no_html", "not_empty"}}});
    EXPECT_EQ(warned["valid"], true);
    EXPECT_EQ(warned["verification_hash"], verification_hash("True:0:1"));
}

// The length rules expose the rendering: true and null each become four characters, one short of 5
// in the first case and one over 3 in the second.
TEST(DataValidateTest, NumbersAndBooleansAsDataAreTheirLiteralText) {
    EXPECT_EQ(run(42, {"numeric", "positive"}).errors, Json::array());
    EXPECT_EQ(run(-2.5, {"positive"}).errors, Json({"Value is not positive"}));
    EXPECT_EQ(run(true, {"min_length:5"}).errors, Json({"Too short: 4 < 5"}));    // "True"
    EXPECT_EQ(run(nullptr, {"max_length:3"}).errors, Json({"Too long: 4 > 3"}));  // "None"
}

TEST(DataValidateTest, DeeplyNestedDataIsRefused) {
    Json deep = Json::array();
    // Each turn wraps the value in a one-element list. Starting from an empty list, this ends at
    // MAX_DATA_DEPTH + 6 levels, clearly past the limit.
    for (std::size_t i = 0; i < MAX_DATA_DEPTH + 5; ++i) deep = Json::array({deep});
    // Goes through process_task because the test looks for an error field in the result; calling
    // data_validate directly would throw TaskError.
    const Json r = process_task("data_validate", {{"data", deep}, {"rules", {"json"}}});
    // Must stop the test on failure: r is const, so the lookup below cannot create a missing key.
    ASSERT_TRUE(r.contains("error"));
    EXPECT_NE(r["error"].get<std::string>().find("nested too deeply"), std::string::npos);
}

// Both lists pin the edges of the grammar, where the checker has to agree with Python and not with
// strict JSON.
TEST(PyJsonValidTest, AcceptsWhatPythonAccepts) {
    for (const char* ok :
         {"{}", "[]", "1", "-0", "-0.5e10", "1E+2", "\"x\"", "NaN", "Infinity", "-Infinity", " [1, 2] ",
          "{\"a\": [true, false, null], \"b\": {}}", "\"\\u00e9\\n\"", "\"\u0e01\""}) {
        EXPECT_TRUE(py_json_valid(ok)) << ok;
    }
    // "01", "1." and "1e" fail only through their leftover characters, "nan" because the words are
    // case-sensitive, and "a\nb" because it holds a real line break inside the quotes.
    for (const char* bad :
         {"",        " ",         "{'a': 1}", "[1,]",    "{\"a\":1,}", "01",    "1.",        ".5",
          "-",       "+1",        "1e",       "nan",     "tru",        "[1] x", "{\"a\" 1}", "\"a\nb\"",
          "\"\\x\"", "\"\\u12\"", "[",        "{\"a\":", "\"open",     "[1 2]", "{1: 2}"}) {
        EXPECT_FALSE(py_json_valid(bad)) << bad;
    }
    // 100000 nested lists would be far too deep for a checker that recursed once per level.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_TRUE(py_json_valid(deep));  // no recursion, so no stack to exhaust
}

// An empty optional marks a text that must not read as a number.
TEST(PyFloatTest, ReadsPythonFloatSyntax) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // The underscore rows differ only in position: between digits it is dropped, even in an
    // exponent ("1e1_0" is 1e10), while at either end or doubled it is refused. U+0E51 U+0E52 are
    // the Thai digits for 12; superscript two (U+00B2) is no decimal digit.
    const std::vector<Case> cases = {
        {"1", 1.0},
        {" 2.5 ", 2.5},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"1_000", 1000.0},
        {"1e1_0", 1e10},
        {"+7", 7.0},
        {"\u0e51\u0e52", 12.0},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
        {"", std::nullopt},
        {"\u00b2", std::nullopt},
    };
    // Optionals compare equal when both are empty or both hold equal values, so one check serves
    // both kinds of row.
    for (const auto& c : cases) EXPECT_EQ(py_float(c.text), c.value) << c.text;
    EXPECT_TRUE(std::isinf(*py_float("-INFINITY")));
    // NaN never equals itself, so it cannot be a row in the table above.
    EXPECT_TRUE(std::isnan(*py_float("nAn")));
    EXPECT_EQ(*py_float("1e999"), HUGE_VAL);
}

}  // namespace
}  // namespace velk::compute
