/*
 * Compares py_repr with the expected Python text for containers, scalars, quote choice and escape
 * widths, and checks both sides of the nesting cap.
 */
#include "common/py_repr.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace common {
namespace {

TEST(PyReprTest, LiteralNotation) {
    struct Case {
        Json value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Json::object(), "{}"},
        {Json::array(), "[]"},
        {Json::parse(R"({"a": {"b": [1, {"c": "d"}]}, "e": null})"),
         "{'a': {'b': [1, {'c': 'd'}]}, 'e': None}"},
        {Json::parse(R"([1, 2.5, "x", true, false, null, 1.0, 1e16, -0.0, 1e-05])"),
         "[1, 2.5, 'x', True, False, None, 1.0, 1e+16, -0.0, 1e-05]"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's \"x\"", "'it\\'s \"x\"'"},
        {"a\\b", "'a\\\\b'"},
        {"tab\tnew\nret\r", "'tab\\tnew\\nret\\r'"},
        {std::string("\x01\x7f", 2), "'\\x01\\x7f'"},
        {"\u00a0\u00e9", "'\\xa0\u00e9'"},
        {"\u0e41\u0e21\u0e27", "'\u0e41\u0e21\u0e27'"},
        {"\u200b\u2028", "'\\u200b\\u2028'"},
        {"\ue000", "'\\ue000'"},
        {"\U0001F600", "'\U0001F600'"},
        {"\U000F0000", "'\\U000f0000'"},
    };
    // The value's JSON dump is added to a failure, since the loop would otherwise not show which
    // row broke.
    for (const auto& c : cases) EXPECT_EQ(py_repr(c.value), c.text) << c.value.dump();
}

TEST(PyReprTest, NestingPastTheCapIsRefused) {
    // Four wraps around an empty array give five bracket pairs, with the innermost at depth 4. A
    // cap of 4 therefore still passes and a cap of 3 throws, which pins the limit as inclusive.
    Json deep = Json::array();
    for (int i = 0; i < 4; ++i) deep = Json::array({deep});
    EXPECT_EQ(py_repr(deep, 4), "[[[[[]]]]]");
    EXPECT_THROW(py_repr(deep, 3), std::invalid_argument);
}

}  // namespace
}  // namespace common
