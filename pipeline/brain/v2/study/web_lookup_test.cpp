/*
 * Checks a web lookup that runs as a child process and answers with one line of JSON. The first
 * test feeds text straight to parse_lookup_line, the next ones make run_web_lookup start small
 * fake programs, and the last runs the real binary against local fake web services. The fakes
 * learn where to write their notes from variables set on the TempRoot, and the tests read those
 * files back once the run has returned. Each outcome is told apart by its LookupStatus, so a
 * change to how a failure is classified shows up here.
 */
#include "pipeline/brain/v2/study/web_lookup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "common/fs.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tests/fakes/fake_web_services.h"
#include "common/launch_test_support.h"

namespace pipeline::brain::v2::study {
namespace {

namespace fs = std::filesystem;

// Builds an absolute path from a directory fixed at build time, so the fakes are found whatever
// directory the test runs in.
std::string lookup_fake(const std::string& name) {
    return std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin/web_lookup/" + name;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A process is gone once it no longer exists or only its exit status is left.
bool process_gone(int pid) {
    // A stat file that cannot be opened means the process no longer exists. One that opens but
    // yields no text leaves no ')' to find, which counts as still alive, so a polling caller
    // simply looks again.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The process name sits in parentheses and may itself hold spaces or ')', so the search runs
    // from the end. In "123 (a) b) Z 1" the last ')' is followed by a space and then the state
    // letter, hence close + 2; the size check keeps that index inside the line.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(WebLookupLineTest, OnlyOneJsonObjectWithATextAnswerCounts) {
    struct Case {
        std::string output;
        bool parsed;
        std::string answer;
    };
    // An empty answer still parses, because "found nothing" is a valid reply and not a malformed
    // one. The other rejected shapes are a missing answer, a number, an array, plain text and two
    // objects on two lines. The last case is valid JSON whose wrapping makes it 14 bytes longer
    // than MAX_LOOKUP_LINE, so its length is the one thing wrong with it.
    const Case cases[] = {
        {R"({"answer": "ฟ้าสีฟ้าเพราะการกระเจิงของแสง", "confidence": 0.75, "domains": 4})" "\n", true,
         "ฟ้าสีฟ้าเพราะการกระเจิงของแสง"},
        {R"({"answer": "", "confidence": 0})", true, ""},
        {R"({"confidence": 0.9})", false, ""},
        {R"({"answer": 42})", false, ""},
        {R"(["answer"])", false, ""},
        {"not json", false, ""},
        {R"({"answer": "a"})" "\n" R"({"answer": "b"})" "\n", false, ""},
        {"{\"answer\": \"" + std::string(MAX_LOOKUP_LINE, 'x') + "\"}", false, ""},
    };
    for (const auto& c : cases) {
        const auto got = parse_lookup_line(c.output);
        // The message is cut short so that a failure on the overlong case does not flood the log.
        EXPECT_EQ(got.has_value(), c.parsed) << common::cp_prefix(c.output, 60);
        if (got && c.parsed) {
            EXPECT_EQ(got->answer, c.answer);
        }
    }
    // The table compares answers alone, so the numeric fields are checked separately on the one
    // case that carries both.
    const auto full = parse_lookup_line(cases[0].output);
    ASSERT_TRUE(full);
    EXPECT_DOUBLE_EQ(full->confidence, 0.75);
    EXPECT_EQ(full->domains, 4);
}

TEST(WebLookupChildTest, FailingChildrenGiveNothingAndEachFailureIsToldApart) {
    common::testing::TempRoot root;
    struct Case {
        std::string program;
        LookupStatus status;
    };
    // Missing programs appear twice on purpose: once as a path to a file that is not there and
    // once as a bare name with no directory. Both have to end as missing and not as failed, which
    // is kept for a program that did start.
    const Case cases[] = {
        {lookup_fake("fails"), LookupStatus::failed},
        {lookup_fake("garbage"), LookupStatus::unusable},
        {lookup_fake("no_such_lookup_program"), LookupStatus::missing},
        {"velk_no_such_lookup_on_path", LookupStatus::missing},
    };
    for (const auto& c : cases) {
        WebLookupOptions o;
        o.program = c.program;
        o.root = root.path();
        const LookupOutcome got = run_web_lookup("แรงโน้มถ่วง", o);
        EXPECT_EQ(got.status, c.status) << c.program;
        EXPECT_FALSE(got.answer) << c.program;
    }
}

TEST(WebLookupChildTest, ASleeperPastTheLimitIsKilledWithItsWholeGroup) {
    common::testing::TempRoot root;
    const fs::path pids = root.path() / "pids";
    // The sleeper reports its own id and that of the process it starts through this file, which is
    // how the test can look for them after the run.
    root.set("FAKE_LOOKUP_PIDS", pids.string());
    WebLookupOptions o;
    o.program = lookup_fake("sleeper");
    o.root = root.path();
    o.timeout_s = 3.0;  // the sleeper writes its ids at once and then sleeps a hundred times this
    const LookupOutcome got = run_web_lookup("q", o);
    EXPECT_EQ(got.status, LookupStatus::timed_out);
    EXPECT_FALSE(got.answer);
    std::istringstream in(slurp(pids));
    int child = 0, grandchild = 0;
    // Both ids must be read, child first. Without this stop the zeros would go on to process_gone,
    // which finds no /proc/0 and would report success.
    ASSERT_TRUE(in >> child >> grandchild);
    // The grandchild is reaped by whoever adopted it; give that a moment.
    for (int i = 0; i < 100 && !process_gone(grandchild); ++i) ::usleep(20000);
    EXPECT_TRUE(process_gone(child));
    EXPECT_TRUE(process_gone(grandchild));
}

TEST(WebLookupChildTest, AHostileQueryArrivesUnchangedAsOneArgument) {
    common::testing::TempRoot root;
    // The notes go to a directory beside the project, not inside it, so they cannot be mistaken
    // for files the query created.
    const fs::path args = root.path() / "args";
    fs::create_directories(args);
    root.set("FAKE_LOOKUP_ARGS", args.string());
    const fs::path project = root.path() / "project";
    fs::create_directories(project);
    // Quotes, a command substitution, backticks, a newline and a redirect would each change
    // meaning in a shell. Passed as a plain argument they are just bytes.
    const std::string query = "it's \"quoted\"; rm -rf / $(touch pwned) `id` && echo\nsecond line | cat > x";
    WebLookupOptions o;
    o.program = lookup_fake("echo_args");
    o.root = project;
    const LookupOutcome got = run_web_lookup(query, o);
    // A hard stop, because the lines below dereference got.answer.
    ASSERT_EQ(got.status, LookupStatus::answered);
    EXPECT_EQ(got.answer->answer, "คำตอบจากเว็บที่ยาวพอสำหรับการเรียนรู้ของระบบ");
    EXPECT_EQ(got.answer->domains, 5);
    // Two arguments arrive: the query and the project root. The query is compared without
    // stripping, so a lost or added byte fails the test.
    EXPECT_EQ(slurp(args / "count"), "2");
    EXPECT_EQ(slurp(args / "1"), query);
    EXPECT_EQ(slurp(args / "2"), project.string());
    // The root is made canonical because a temporary directory may be reached through a symbolic
    // link, while a process sees its resolved working directory.
    EXPECT_EQ(common::strip(slurp(args / "cwd")), fs::canonical(project).string());
    // Had a shell read the query, touch and the redirect would have left these files in the
    // working directory, which is the project.
    EXPECT_FALSE(fs::exists(project / "pwned"));
    EXPECT_FALSE(fs::exists(project / "x"));
}

// The real program against the loopback web services: one JSON line with the research's answer.
TEST(WebLookupProgramTest, TheRealChildPrintsOneLineWithTheResearchAnswer) {
    common::testing::TempRoot root;
    tests::fakes::FakeWebServices fake;
    root.set("VELK_DUCKDUCKGO_URL", fake.search_url());
    root.set("VELK_WIKIPEDIA_URL", fake.wikipedia_url());
    root.set("CHROMADB_URL", fake.memory_url());
    const std::string query = "photosynthesis light energy";
    std::vector<tests::fakes::FakeWebServices::Hit> hits;
    // Each page gets a site of its own, since the check on domains below needs an answer backed by
    // at least two of them.
    for (int i = 0; i < 6; ++i) {
        const std::string site = fake.add_site();
        const std::string text = "Photosynthesis turns light energy into chemical energy in plants, site " +
                                 std::to_string(i);
        fake.set_page(site + "/page", "<html><body><p>" + text + "</p></body></html>");
        hits.push_back({"Photosynthesis " + std::to_string(i), site + "/page", text});
    }
    fake.add_search_hits("th-th", query, hits);
    fake.add_search_hits("wt-wt", query, hits);

    common::ProcessOptions po;
    po.cwd = root.path();
    po.timeout_s = 20;
    const auto r = common::testing::run_from_test({WEB_LOOKUP_BINARY, query, root.path().string()}, po);
    ASSERT_TRUE(r.ok()) << r.err;
    // This must come before the newline check: for empty output both find and size() - 1 would
    // give the same largest value, and the comparison would pass.
    ASSERT_FALSE(r.out.empty());
    // The first newline being the last byte proves there is exactly one line and that it is
    // terminated.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    const auto line = parse_lookup_line(r.out);
    ASSERT_TRUE(line) << r.out;
    EXPECT_NE(line->answer.find("Photosynthesis"), std::string::npos) << line->answer;
    EXPECT_GE(line->confidence, 0.5);
    EXPECT_GE(line->domains, 2);

    // The same binary and query now go through run_web_lookup, which ties the program's real
    // output to the status callers see.
    WebLookupOptions o;
    o.program = WEB_LOOKUP_BINARY;
    o.root = root.path();
    EXPECT_EQ(run_web_lookup(query, o).status, LookupStatus::answered);

    // Nothing found: the empty line, which is no answer.
    const auto none = common::testing::run_from_test({WEB_LOOKUP_BINARY, "zzqx unknown words", root.path().string()}, po);
    ASSERT_TRUE(none.ok()) << none.err;
    EXPECT_EQ(none.out, "{\"answer\": \"\", \"confidence\": 0}\n");
    EXPECT_EQ(run_web_lookup("zzqx unknown words", o).status, LookupStatus::no_answer);

    // Leaving out the root argument is a usage error with an exit code of its own, distinct from a
    // search that found nothing, which exits successfully.
    const auto usage = common::testing::run_from_test({WEB_LOOKUP_BINARY, query}, po);
    EXPECT_EQ(usage.exit_code, 2);
}

}  // namespace
}  // namespace pipeline::brain::v2::study
