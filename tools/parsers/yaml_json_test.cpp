/*
 * Feeds YAML snippets to parse_yaml and compares the result with JSON literals, then checks that
 * bad input ends in std::runtime_error.
 */
#include "tools/parsers/yaml_json.h"

#include <gtest/gtest.h>

namespace tools::parsers {
namespace {

using common::Json;

TEST(YamlJsonTest, PlainScalarsResolveQuotedStayText) {
    // Here 1_000 loses its separator and becomes 1000, a key with no value gives null just as ~
    // does, and '12' in quotes stays a string.
    const auto v = parse_yaml(
        "name: Velk\ncount: 12\nratio: 0.5\nbig: 1_000\nenabled: yes\noff_flag: off\nnothing: ~\nempty:\n"
        "quoted: '12'\ndq: \"true\"\nlist: [1, two, 3.0]\nnested: {a: {b: null}}\nthai: ภาษาไทย\n");
    EXPECT_EQ(
        v,
        Json::parse(
            R"({"name":"Velk","count":12,"ratio":0.5,"big":1000,"enabled":true,"off_flag":false,"nothing":null,"empty":null,"quoted":"12","dq":"true","list":[1,"two",3.0],"nested":{"a":{"b":null}},"thai":"ภาษาไทย"})"));
}

TEST(YamlJsonTest, EmptyDocumentIsAnEmptyMap) {
    EXPECT_EQ(parse_yaml(""), Json::object());
    EXPECT_EQ(parse_yaml("# only a comment\n"), Json::object());
    EXPECT_EQ(parse_yaml("- a\n- b\n"), Json::parse(R"(["a","b"])"));
}

TEST(YamlJsonTest, RefusesBadTextObjectTagsAndAliasBombs) {
    EXPECT_THROW(parse_yaml("a: [1, 2"), std::runtime_error);
    EXPECT_THROW(parse_yaml("a: !!python/object:os.system ls\n"), std::runtime_error);
    // Nine levels of ten aliases each would expand to a billion nodes.
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Level b lists ten aliases of a, c ten of b, and so on up to j, so the text stays under a
    // kilobyte while its expansion grows tenfold per level.
    for (char c = 'b'; c <= 'j'; ++c) {
        const char p = static_cast<char>(c - 1);
        bomb += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", " : "") + "*" + p;
        bomb += "]\n";
    }
    // The message is checked too, so that a mere syntax error in the built text cannot pass for
    // the size limit.
    try {
        parse_yaml(bomb);
        FAIL() << "an alias bomb was expanded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tools::parsers
