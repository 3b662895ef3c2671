/*
 * Checks that Regex gives the results of Python's re while PCRE2 does the matching, with Thai text
 * used wherever bytes and characters could be confused. Each test compiles its own patterns and
 * compares matches, pieces or replaced text with literal expectations, so the tests share no state
 * and can run in any order. Table-driven tests stream a case name, pattern or template into the
 * assertion, which identifies the failing row. Errors are part of the contract too: bad patterns
 * and templates give std::invalid_argument, and an exhausted match limit gives std::runtime_error.
 */
#include "common/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace common {
namespace {

using Strings = std::vector<std::string>;

TEST(RegexTest, ThaiDigitsAreDigitsAndThaiMarksAreNotWordCharacters) {
    const Regex digits(R"(\d+)");
    EXPECT_EQ(digits.findall("ราคา ๑๒๓ บาท 45"), (Strings{"๑๒๓", "45"}));

    // The anchors leave room for one character, so a three-byte Thai letter passes only if the
    // subject is read as UTF-8 rather than as bytes.
    const Regex word(R"(^\w$)");
    for (const char* letter : {"ก", "a", "๕", "_", "é"}) EXPECT_TRUE(word.test(letter)) << letter;
    // Above/below vowels (U+0E31, U+0E34, U+0E38) and tone marks (U+0E48, U+0E49) are combining marks.
    for (const char* mark : {"\u0e31", "\u0e34", "\u0e38", "\u0e48", "\u0e49", "\u0e47", " ", "-"})
        EXPECT_FALSE(word.test(mark)) << mark;
    EXPECT_TRUE(Regex(R"(^\W$)").test("\u0e48"));
    // \w+ stops at a mark, so "ที่" (letter, vowel, tone) yields only its consonant.
    EXPECT_EQ(Regex(R"(\w+)").findall("ที่"), (Strings{"ท"}));
    EXPECT_EQ(Regex(R"(\s+)").split("ก\u3000ข\u00a0ค"), (Strings{"ก", "ข", "ค"}));
}

TEST(RegexTest, SearchMatchAndFullmatchWithGroups) {
    const Regex re(R"((?P<key>\w+)=(\d+)?)");
    // The search first tries "x", finds ':' where '=' is needed, and moves on to byte 3. The
    // optional digits are absent, so group 2 takes no part: nullopt in groups, "" from str(2) and
    // npos from start(2).
    auto m = re.search("x: สม=");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(), "สม=");
    EXPECT_EQ(m->group("key"), std::optional<std::string>("สม"));
    EXPECT_EQ(m->groups[2], std::nullopt);
    EXPECT_EQ(m->str(2), "");
    EXPECT_EQ(m->start(2), std::string::npos);
    EXPECT_EQ(m->start(), 3u);  // byte offsets
    // Two Thai letters of three bytes each plus '=' make 7 bytes, though only 3 characters.
    EXPECT_EQ(m->end(), 3u + 7u);
    EXPECT_THROW(m->group("nope"), std::out_of_range);
    EXPECT_EQ(re.group_count(), 2u);

    EXPECT_FALSE(re.match("x: a=1"));
    EXPECT_TRUE(re.match("a=1 tail"));
    EXPECT_FALSE(re.fullmatch("a=1 tail"));
    EXPECT_TRUE(Regex("a|ab").fullmatch("ab"));  // backtracks into the longer alternative
    EXPECT_TRUE(Regex("b").search("abc", 1));
    // The start offset does not cut the subject: '^' still means the real beginning, so it fails
    // at offset 1 although 'b' stands there. An offset past the end, as in the next check, gives
    // no match rather than an exception.
    EXPECT_FALSE(Regex("^b").search("abc", 1));
    EXPECT_FALSE(Regex("a").search("abc", 9));
    EXPECT_TRUE(Regex("^$").fullmatch(""));
}

TEST(RegexTest, FlagsAndPythonEndAnchor) {
    EXPECT_TRUE(Regex("straSSe", RE_IGNORECASE).test("STRASSE"));
    EXPECT_TRUE(Regex("ΣΑ", RE_IGNORECASE).test("σα"));
    EXPECT_EQ(Regex("^x", RE_MULTILINE).findall("x\nx"), (Strings{"x", "x"}));
    EXPECT_TRUE(Regex("a.b", RE_DOTALL).test("a\nb"));
    EXPECT_FALSE(Regex("a.b").test("a\nb"));
    EXPECT_TRUE(Regex("a b # comment", RE_VERBOSE).test("ab"));
    // \Z is the very end of the text, as in Python; $ still allows one final newline.
    EXPECT_FALSE(Regex(R"(a\Z)").test("a\n"));
    EXPECT_TRUE(Regex(R"(a\Z)").test("a"));
    EXPECT_TRUE(Regex("a$").test("a\n"));
}

TEST(RegexTest, PythonSpellingsOfEscapesAndQuantifiers) {
    // The raw string passes the escapes on as text, and the translation turns the range into
    // \x{e00}-\x{e7f}. Unlike \w, the range takes in the combining marks of the subject below.
    const Regex thai(R"(^[\u0E00-\u0E7F]+$)");
    EXPECT_TRUE(thai.test("ที่นี่"));
    EXPECT_FALSE(thai.test("abc"));
    EXPECT_TRUE(Regex(R"(\U0001F600)").test("x😀"));
    // The translation writes "{0" and lets ",2}" follow, giving a{0,2}; PCRE2 10.42 would
    // otherwise take the braces literally.
    EXPECT_TRUE(Regex(R"(^a{,2}$)").test("aa"));
    EXPECT_FALSE(Regex(R"(^a{,2}$)").test("aaa"));
    EXPECT_TRUE(Regex(R"(^[{,2}]+$)").test("{,2}"));     // inside a class it is just characters
    EXPECT_TRUE(Regex(R"(^\\u0041$)").test("\\u0041"));  // an escaped backslash is not an escape
}

TEST(RegexTest, PythonReadingsThatPcreSpellsDifferently) {
    struct Case {
        const char* name;
        std::string pattern;
        unsigned flags;
        std::string subject;
        bool found;
    };
    // PCRE2 cannot be given Python's \S as a plain class member, so [^\S\n] becomes a lookahead
    // that refuses \n followed by the white-space set. Under ignore-case, [a-z] spans 'i' and
    // therefore gains U+0130 and U+0131. Group and property names must be copied untouched, or the
    // 'i' in "digit" would be replaced by a set. In [[:alpha:]] the first ']' closes the set, so
    // the second is a literal that the subject must contain.
    const std::vector<Case> cases = {
        {"\\s takes the file separators U+001C..U+001F", R"(^\s+$)", RE_NONE, "\x1c\x1d\x1e\x1f", true},
        {"\\s leaves out U+180E", R"(\s)", RE_NONE, "\xe1\xa0\x8e", false},
        {"\\s inside a class", R"(^[\sx]+$)", RE_NONE, "x\x1fx", true},
        {"\\S refuses U+001F", R"(\S)", RE_NONE, "\x1f", false},
        {"\\S takes U+180E", R"(^\S$)", RE_NONE, "\xe1\xa0\x8e", true},
        {"\\S inside a class", R"(^[\Sa]+$)", RE_NONE, "ab\xe1\xa0\x8e", true},
        {"\\S inside a class refuses white space", R"([\S])", RE_NONE, " \x1c", false},
        {"negated class with \\S is white space minus its members", R"(^[^\S\n]+$)", RE_NONE, " \x1c\t", true},
        {"negated class with \\S leaves out its members", R"([^\S\n])", RE_NONE, "\n", false},
        {"ignore-case i takes U+0130", "i", RE_IGNORECASE, "\xc4\xb0", true},
        {"ignore-case I takes U+0131", "I", RE_IGNORECASE, "\xc4\xb1", true},
        {"ignore-case U+0130 takes I", "\xc4\xb0", RE_IGNORECASE, "I", true},
        {"ignore-case range a-z takes U+0130", "^[a-z]$", RE_IGNORECASE, "\xc4\xb0", true},
        {"without ignore-case i is only i", "i", RE_NONE, "\xc4\xb0", false},
        {"inline (?i) pairs them too", "(?i)i", RE_NONE, "\xc4\xb1", true},
        {"group names keep their letters", "(?P<digit>\\d)(?P=digit)", RE_IGNORECASE, "77", true},
        {"{,} means any number", "^a{,}$", RE_NONE, "aaaa", true},
        {"{,} on nothing", "^a{,}$", RE_NONE, "", true},
        {"(?a) makes \\w ASCII", R"((?a)^\w$)", RE_NONE, "\xc3\xa9", false},
        {"(?a) keeps ASCII letters", R"((?a)^\w+$)", RE_NONE, "abc", true},
        {"(?u) is the default", R"((?u)^\w$)", RE_NONE, "\xc3\xa9", true},
        {"scoped (?a:...)", R"(^(?a:\w)$)", RE_NONE, "a", true},
        {"\\N{NAME}", R"(^\N{THAI CHARACTER KO KAI}$)", RE_NONE, "\xe0\xb8\x81", true},
        {"\\N{NAME} inside a class", R"(^[\N{DIGIT ONE}-\N{DIGIT THREE}]+$)", RE_NONE, "123", true},
        {"[[:alpha:]] is a set holding '['", "^[[:alpha:]]$", RE_NONE, "a", false},
        {"[[:alpha:]] matches a member then ']'", "^[[:alpha:]]$", RE_NONE, ":]", true},
        {"[[:alpha:]] matches '[' then ']'", "^[[:alpha:]]$", RE_NONE, "[]", true},
        {"property names survive ignore-case", R"(^\p{Thai}+$)", RE_IGNORECASE, "\xe0\xb8\x81", true},
    };
    for (const auto& c : cases) {
        // test() searches at every position, so rows about the whole subject carry ^ and $, while
        // an unanchored row expecting false claims that no position matches.
        EXPECT_EQ(Regex(c.pattern, c.flags).test(c.subject), c.found) << c.name;
    }
    // The greedy match takes "aaa", then an empty match is still found at the end.
    EXPECT_EQ(Regex("a{,}").findall("aaa"), (std::vector<std::string>{"aaa", ""}));
    EXPECT_EQ(Regex("[[:alpha:]]").findall("a] :]"), (std::vector<std::string>{"a]", ":]"}));
    EXPECT_THROW(Regex(R"(\N{NO SUCH CHARACTER NAME})"), std::invalid_argument);
}

TEST(RegexTest, EmptyMatchesAdvanceLikePython) {
    struct Case {
        const char* pattern;
        std::string subject, repl, sub_want;
        Strings findall_want, split_want;
    };
    // In the first row x* matches empty before 'a' and before 'b', then takes "x", then matches
    // empty again right after it and at the end: five matches, hence the double dash in
    // "-a-b--d-". In the second row an empty match must advance by a whole character, or the
    // three-byte Thai letters would be cut apart.
    const Case cases[] = {
        {"x*", "abxd", "-", "-a-b--d-", {"", "", "x", "", ""}, {"", "a", "b", "", "d", ""}},
        {"", "กข", "|", "|ก|ข|", {"", "", ""}, {"", "ก", "ข", ""}},
        {R"(\b)", "a ก", "|", "|a| |ก|", {"", "", "", ""}, {"", "a", " ", "ก", ""}},
        {",", "a,,b", ";", "a;;b", {",", ","}, {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        const Regex re(c.pattern);
        EXPECT_EQ(re.sub(c.subject, c.repl), c.sub_want) << c.pattern;
        EXPECT_EQ(re.findall(c.subject), c.findall_want) << c.pattern;
        EXPECT_EQ(re.split(c.subject), c.split_want) << c.pattern;
    }
}

TEST(RegexTest, SubTemplatesAndCounts) {
    const Regex re(R"((?P<a>\w)(\d)?)");
    struct Case {
        std::string repl;
        std::size_t count;
        std::string want;
    };
    // A count of 0 means no limit. An unmatched group inserts nothing, so 'b' gives "<b|>". \101
    // is octal for 'A' and \0 is a NUL, which is why that expectation passes an explicit length of
    // 2.
    const Case cases[] = {
        {R"(<\1|\2>)", 0, "<a|1><b|> <ก|๒>"},
        {R"(\g<a>\g<2>\g<0>)", 0, "a1a1bb ก๒ก๒"},
        {R"([\n\t\\])", 1, "[\n\t\\]b ก๒"},
        {R"(\&)", 1, "\\&b ก๒"},
        {R"(\101\0)", 1, std::string("A\0", 2) + "b ก๒"},
        {"x", 2, "xx ก๒"},
    };
    for (const auto& c : cases) EXPECT_EQ(re.sub("a1b ก๒", c.repl, c.count), c.want) << c.repl;
    // The pattern has two groups, so 3 and 9 are out of range and x names none. An unknown escaped
    // letter is an error, whereas the escaped '&' above keeps its backslash.
    for (const char* bad : {R"(\3)", R"(\g<x>)", R"(\g<9>)", R"(\q)", "\\", R"(\g<1)"})
        EXPECT_THROW(re.sub("a", bad), std::invalid_argument) << bad;
    EXPECT_EQ(Regex(R"(\d+)").sub("a12b3", [](const Match& m) { return "[" + m.str() + "]"; }), "a[12]b[3]");
}

TEST(RegexTest, FindallAndSplitWithGroups) {
    EXPECT_EQ(Regex(R"((\d)\w)").findall("1a 2b 3"), (Strings{"1", "2"}));
    EXPECT_THROW(Regex(R"((\d)(\w))").findall("1a"), std::logic_error);
    EXPECT_EQ(Regex(R"((\d)(\w))").finditer("1a 2b").size(), 2u);
    // The comma matches without group 1, which still adds an entry, "", where Python would give
    // None.
    EXPECT_EQ(Regex("(-)|,").split("a-b,c"), (Strings{"a", "-", "b", "", "c"}));
    EXPECT_EQ(Regex(",").split("a,b,c,d", 2), (Strings{"a", "b", "c,d"}));
}

TEST(RegexTest, BadPatternIsRefusedWithPcreReason) {
    try {
        Regex bad("(abc");
        FAIL() << "compiled";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("missing closing parenthesis"), std::string::npos) << e.what();
    }
}

TEST(RegexTest, CatastrophicBacktrackingHitsTheLimitInsteadOfHanging) {
    const Regex evil("(a+)+$");
    // A run of 40 letters can be cut into groups in 2^39 ways, and the final '!' makes each of
    // them fail at '$'.
    const std::string subject = std::string(40, 'a') + "!";
    try {
        evil.test(subject);
        FAIL() << "no limit";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("match limit"), std::string::npos) << e.what();
    }
    // Anchored matching runs in the interpreter; its limits hold as well.
    EXPECT_THROW(evil.fullmatch(subject), std::runtime_error);
    // A long but harmless subject still matches (deep repetition is not a limit breach).
    EXPECT_TRUE(Regex("^(?:a|b)*$").test(std::string(200000, 'a')));
}

TEST(RegexTest, InvalidUtf8SubjectNeverMatchesInsideTheBadBytes) {
    const Regex re(R"(\w+)");
    // The literal is split because 'c' and 'd' are hex digits and would otherwise be read as part
    // of the \xFF escape.
    EXPECT_EQ(re.findall("ab\xFF"
                         "cd"),
              (Strings{"ab", "cd"}));
}

TEST(RegexTest, EscapeMakesTextLiteral) {
    const std::string text = "a.b*c (ก) [x]|$^ {1} # -";
    EXPECT_TRUE(Regex(regex_escape(text)).fullmatch(text));
    // Verbose mode drops bare blanks and starts a comment at '#', so this passes only if both are
    // escaped.
    EXPECT_TRUE(Regex(regex_escape(text), RE_VERBOSE).fullmatch(text));
    EXPECT_EQ(regex_escape("ก_1"), "ก_1");
}

TEST(RegexTest, OneCompiledPatternIsSharedByThreads) {
    const Regex re(R"((\d+)-(\w+))");
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads run; the rest is shared
        // by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Thread 3 uses 3000 to 3499, so no two threads share a number and a result
                // leaking between them would fail the comparison.
                const std::string s = std::to_string(t * 1000 + i) + "-ก" + std::to_string(i);
                auto m = re.fullmatch(s);
                if (m && m->str(1) == std::to_string(t * 1000 + i)) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 2000);
}

}  // namespace
}  // namespace common
