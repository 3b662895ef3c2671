/*
 * Checks the text forms against literal results, mostly through tables of input and expected
 * output. The rows sit on the edges of the rules: exact ties, rounding that carries, characters
 * whose title form differs from upper case, and quotes or escapes left open. The local-time check
 * changes the process's time zone and puts it back afterwards.
 */
#include "common/pyform.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(PyFormTest, GroupedAndPercentTextsMatchPythonFormat) {
    struct Case {
        double x;
        int decimals;
        const char* grouped;
    };
    const Case cases[] = {
        {2.5, 0, "2"},                   // exact tie goes to even
        {3.5, 0, "4"},
        {1234567.5, 0, "1,234,568"},
        {-1234.4, 0, "-1,234"},
        {999.0, 0, "999"},
        {1000.0, 0, "1,000"},
        {1234.005, 2, "1,234.01"},       // the binary value lies above the tie
        {-0.4, 0, "-0"},
        {1e21, 0, "1,000,000,000,000,000,000,000"},
        {std::numeric_limits<double>::infinity(), 0, "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(grouped_text(c.x, c.decimals), c.grouped) << c.x;
    EXPECT_EQ(grouped_int(-1234567), "-1,234,567");
    EXPECT_EQ(grouped_int(12), "12");

    EXPECT_EQ(percent_text(0.125), "12%");  // 12.5 is exact: ties to even
    // Comes out as 14 whether the product is exactly 13.5 or a hair above, since 14 is also the
    // even neighbour.
    EXPECT_EQ(percent_text(0.135), "14%");
    EXPECT_EQ(percent_text(1.0), "100%");
    EXPECT_EQ(percent_text(0.0), "0%");
    EXPECT_EQ(percent_text(0.4567, 1), "45.7%");
}

TEST(PyFormTest, TitleFollowsTheCasedPropertyCharacterByCharacter) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // joined to its neighbour, \x9F would swallow the e after it.
    const Case cases[] = {
        {"hello world", "Hello World"},
        {"they're 1st", "They'Re 1St"},
        {"HTTP api_server", "Http Api_Server"},
        {"\xC3\x9F" "tra\xC3\x9F" "e", "Sstra\xC3\x9F" "e"},              // full title mapping of sharp s
        {"\xC7\x86" "emal", "\xC7\x85" "emal"},                          // dz digraph takes its title form
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCE\xA3\xCE\xB1\xCF\x82"},        // final sigma
        {"thai\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2word", "Thai\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2Word"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(py_title(c.in), c.out) << c.in;
}

TEST(PyFormTest, IsoTextsCarryRoundedMicroseconds) {
    EXPECT_EQ(iso_utc(1700000000.25), "2023-11-14T22:13:20.250000+00:00");
    EXPECT_EQ(iso_utc(1700000000.0), "2023-11-14T22:13:20+00:00");       // no fraction when zero
    EXPECT_EQ(iso_utc(1700000000.9999996), "2023-11-14T22:13:21+00:00");  // rounds up into the next second
    // A time before the epoch: the fraction still counts forward from the second below, hence 59.5
    // and not a negative part.
    EXPECT_EQ(iso_utc(-0.5), "1969-12-31T23:59:59.500000+00:00");

    const char* old = std::getenv("TZ");
    // The value is copied before setenv, which may invalidate the pointer getenv returned. After
    // that, old serves only to tell whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Asia/Bangkok", 1);
    ::tzset();
    // Seven hours ahead of UTC moves 22:13:20 to 05:13:20 on the next day. A double of this size
    // has steps of about 0.24 microseconds, fine enough to give back 123.
    EXPECT_EQ(iso_local(1700000000.000123), "2023-11-15T05:13:20.000123");
    // The zone belongs to the whole process, so it is restored, or removed if there was none, for
    // the tests that run later.
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(PyFormTest, ShellSplitQuotesAndEscapesWithoutExpansion) {
    struct Case {
        const char* in;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"  ls  -la\t/tmp\n", {"ls", "-la", "/tmp"}},
        {"a\"b c\"d", {"ab cd"}},
        {"'' \"\"", {"", ""}},
        {"'x \\\" $HOME y'", {"x \\\" $HOME y"}},    // single quotes keep everything
        {"\"q\\\"\\\\\\n\"", {"q\"\\\\n"}},          // in double quotes only \" and \\ are escapes
        {"z\\ w \\$x", {"z w", "$x"}},
        {"echo *.py; rm -rf /", {"echo", "*.py;", "rm", "-rf", "/"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_split(c.in), c.words) << c.in;

    struct Bad {
        const char* in;
        const char* message;
    };
    const Bad bad[] = {{"'open", "No closing quotation"},
                       {"\"open", "No closing quotation"},
                       {"tail\\", "No escaped character"}};
    for (const auto& b : bad) {
        // A plain try block is used because the message is checked as well as the type; the
        // failure line is reached only when nothing was thrown.
        try {
            shell_split(b.in);
            ADD_FAILURE() << b.in;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
}

}  // namespace
}  // namespace common
