/*
 * Tests of the bug tracker against real files in a temporary project, with a fake `zumo` on PATH
 * that logs what it is given. The fixture owns the clock value, so timestamps and sort order are
 * exact and a test moves time by assigning to it. Checks look at the returned report, the stored
 * file and the log, since one call should leave all three in agreement. Blank ids, damaged files
 * and a failing memory program are covered as well.
 */
#include "pipeline/modules/maintain/bug_tracker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs.h"
#include "common/regex.h"
#include "common/test_support.h"

namespace pipeline::modules::maintain {
namespace {

namespace fs = std::filesystem;

// "<missing>" tells an absent file from an empty one in a failed comparison.
std::string tracker_read(const fs::path& file) { return common::read_text(file).value_or("<missing>"); }

class BugTrackerTest : public ::testing::Test {
  protected:
    // The fakes' folder leads PATH so that the tests do not start a really installed memory
    // program.
    BugTrackerTest() : project_(root_.path() / "shop") {
        const char* path = std::getenv("PATH");
        root_.set("PATH",
                  std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
    }
    BugTracker tracker() {
        // The clock reads now_ through `this` at each call, so assigning now_ also affects
        // trackers made earlier. The tracker must not outlive the fixture.
        return BugTracker(project_, [this] { return now_; });
    }

    // Declared ahead of project_, which is initialized from its path.
    common::testing::TempRoot root_;
    fs::path project_;
    double now_ = 1771571702.123456;  // 2026-02-20T07:15:02.123456+00:00
};

TEST_F(BugTrackerTest, ReportWritesOneFileWithTheFourteenKeysInOrder) {
    const BugReport bug = tracker().report("Boom: ค่าว่าง \"x\"");
    // fullmatch also rules out extra characters around the eight digits, which a plain search
    // would let through.
    EXPECT_TRUE(common::Regex("BUG-[0-9A-F]{8}").fullmatch(bug.id)) << bug.id;
    EXPECT_EQ(bug.status, "open");
    EXPECT_EQ(bug.severity, "medium");
    EXPECT_EQ(bug.created_at, "2026-02-20T07:15:02.123456+00:00");
    EXPECT_EQ(bug.updated_at, bug.created_at);
    // Compares the whole file text, so key order, the two-space indent, unescaped non-ASCII text
    // and the absence of a final newline are all fixed by this test.
    EXPECT_EQ(
        tracker_read(project_ / ".bugs" / (bug.id + ".json")),
        "{\n  \"id\": \"" + bug.id +
            "\",\n  \"error_message\": \"Boom: ค่าว่าง \\\"x\\\"\",\n"
            "  \"stack_trace\": \"\",\n  \"steps_to_reproduce\": [],\n  \"severity\": \"medium\",\n"
            "  \"status\": \"open\",\n  \"created_at\": \"2026-02-20T07:15:02.123456+00:00\",\n"
            "  \"updated_at\": \"2026-02-20T07:15:02.123456+00:00\",\n  \"assigned_to\": \"\",\n"
            "  \"component\": \"\",\n  \"labels\": [],\n  \"fix_commit\": \"\",\n  \"related_bugs\": [],\n"
            "  \"notes\": \"\"\n}");
    // The log holds one argument per line and "--" after each call. Matching all of it also proves
    // that one report makes exactly one call.
    EXPECT_EQ(tracker_read(root_.path() / "zumo.log"),
              "addsrc\nbug_tracker\nBug created: " + bug.id +
                  " [medium] Boom: ค่าว่าง \"x\" (component: unknown, status: open)\n--\n");
    EXPECT_EQ(bug.one_line(), "[" + bug.id + "] [MEDIUM] [open] Boom: ค่าว่าง \"x\"");
}

TEST_F(BugTrackerTest, ListsBySeverityThenAgeWithFilters) {
    auto t = tracker();
    // Creation times run against the filing order, so a list in filing order would fail. "strange"
    // has time 100, older than most, yet must come last because its severity is unlisted.
    now_ = 300;
    t.report("low one", "", {}, "low", "api");
    now_ = 200;
    t.report("newer medium", "", {}, "medium", "api", {"ui"});
    now_ = 100;
    t.report("older medium", "", {}, "medium", "db", {"ui", "data"});
    t.report("strange", "", {}, "urgent");
    now_ = 400;
    t.report("critical one", "", {}, "critical");
    t.report("high one", "", {}, "high", "api");
    const auto names = [](const std::vector<BugReport>& bugs) {
        std::vector<std::string> out;
        for (const auto& b : bugs) out.push_back(b.error_message);
        return out;
    };
    EXPECT_EQ(names(t.list_bugs()), (std::vector<std::string>{"critical one", "high one", "older medium",
                                                              "newer medium", "low one", "strange"}));
    EXPECT_EQ(names(t.list_bugs(std::nullopt, "medium", std::nullopt, "ui")),
              (std::vector<std::string>{"older medium", "newer medium"}));
    // The label "data" belongs only to the db bug, so asking for it together with component "api"
    // finds nothing: all given filters must hold.
    EXPECT_EQ(names(t.list_bugs("open", std::nullopt, "api", "data")), std::vector<std::string>{});
    // Four of the six bugs have a component, hence 3 and 1 under by_component. The severity
    // "urgent" is counted under its own name.
    EXPECT_EQ(t.stats(), common::Json::parse(R"({"total": 6, "by_status": {"open": 6},
        "by_severity": {"critical": 1, "high": 1, "medium": 2, "low": 1, "urgent": 1},
        "by_component": {"api": 3, "db": 1}})"));
}

TEST_F(BugTrackerTest, LookupByIdPrefixAndNothingForBlankOrPathIds) {
    auto t = tracker();
    const BugReport bug = t.report("first");
    t.report("second");
    EXPECT_EQ(t.get_bug(bug.id)->error_message, "first");
    // Ten characters are "BUG-" and six of the eight digits, which takes the partial search and
    // not the exact file name.
    EXPECT_EQ(t.get_bug(bug.id.substr(0, 10))->id, bug.id);
    // "BUG-NOPE" is a well-formed name that matches no file; the others are refused for being
    // blank or for containing a separator or "..".
    for (const std::string& id :
         std::vector<std::string>{"", "   ", "BUG-NOPE", "../shop/.bugs/" + bug.id, bug.id + "/x", ".."}) {
        EXPECT_FALSE(t.get_bug(id)) << "'" << id << "'";
    }
}

// A blank id used to match the first bug file, so a status change hit an arbitrary bug.
TEST_F(BugTrackerTest, BlankIdChangesNoBug) {
    auto t = tracker();
    const BugReport bug = t.report("only bug");
    // Comparing the full text also catches a change that touches only `updated_at`.
    const std::string before = tracker_read(project_ / ".bugs" / (bug.id + ".json"));
    EXPECT_FALSE(t.update_status("", "closed"));
    EXPECT_FALSE(t.update_status(" ", "closed"));
    EXPECT_EQ(tracker_read(project_ / ".bugs" / (bug.id + ".json")), before);
}

TEST_F(BugTrackerTest, StatusChangesAreValidatedDatedAndMirrored) {
    auto t = tracker();
    const BugReport bug = t.report("status bug", "", {}, "high", "api");
    // try and catch are used instead of a throw assertion so that the message itself can be
    // compared.
    try {
        t.update_status(bug.id, "done");
        FAIL() << "done was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(
            e.what(),
            "Invalid status 'done'. Must be one of: open, in_progress, fixed, verified, closed, wontfix");
    }
    // The refused status must leave the stored bug as it was, not just throw.
    EXPECT_EQ(t.get_bug(bug.id)->status, "open");

    // About 98 seconds after the start value: 07:15:02.12 becomes 07:16:40.50.
    now_ = 1771571800.5;
    auto fixed = t.update_status(bug.id, "fixed", "patched the parser", "abc123");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->notes, "[2026-02-20T07:16:40.500000+00:00] open -> fixed: patched the parser");
    EXPECT_EQ(fixed->fix_commit, "abc123");
    EXPECT_EQ(fixed->updated_at, "2026-02-20T07:16:40.500000+00:00");
    EXPECT_NE(fixed->created_at, fixed->updated_at);
    // No note is given, so no line is added, but the status does change: the next line reads
    // "verified -> closed".
    t.update_status(bug.id, "verified");
    auto closed = t.update_status(bug.id, "closed", "shipped");
    EXPECT_EQ(closed->notes,
              "[2026-02-20T07:16:40.500000+00:00] open -> fixed: patched the parser\n"
              "[2026-02-20T07:16:40.500000+00:00] verified -> closed: shipped");
    // Reads the bug back from disk, so the returned report and the stored one are shown to agree.
    EXPECT_EQ(t.get_bug(bug.id)->notes, closed->notes);
    EXPECT_NE(tracker_read(root_.path() / "zumo.log")
                  .find("Bug status_change:open->fixed: " + bug.id +
                        " [high] status bug (component: api, status: fixed)"),
              std::string::npos);
    // The status is valid here, so the empty result comes from the unknown id and not from
    // validation.
    EXPECT_FALSE(t.update_status("BUG-00000000", "closed"));
}

TEST_F(BugTrackerTest, DamagedFilesAreSkippedAndNeverReplaced) {
    auto t = tracker();
    const BugReport good = t.report("good bug");
    const fs::path bad = project_ / ".bugs" / "BUG-BAD00000.json";
    // Cut off in the middle of a string, so parsing fails; the next file parses but holds a list.
    // The streams are temporaries and close at once, so the content is on disk before it is
    // listed.
    std::ofstream(bad) << "{\"id\": \"BUG-BAD0";
    std::ofstream(project_ / ".bugs" / "BUG-LIST0000.json") << "[1, 2]";
    std::ofstream(project_ / ".bugs" / "BUG-OLD00000.json")
        << R"({"error_message": "old format", "labels": "not a list", "extra": 1})";
    const auto bugs = t.list_bugs();
    // The good bug and the old-format one; the truncated file and the list are passed over.
    ASSERT_EQ(bugs.size(), 2u);
    EXPECT_FALSE(t.get_bug("BUG-BAD"));
    // An update has to load the bug first, so a damaged file stops it before anything is written,
    // and the next check finds the same bytes.
    EXPECT_FALSE(t.update_status("BUG-BAD00000", "closed"));
    EXPECT_EQ(tracker_read(bad), "{\"id\": \"BUG-BAD0");
    const auto old = t.get_bug("BUG-OLD");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->id, "BUG-OLD00000") << "a file without an id keeps its name";
    EXPECT_EQ(old->status, "open");
    // The file has a string under "labels", which is ignored in favour of the empty default.
    EXPECT_TRUE(old->labels.empty());
    EXPECT_TRUE(t.get_bug(good.id));
}

TEST_F(BugTrackerTest, MemoryProgramMissingOrFailingLosesNoReport) {
    fs::create_directories(root_.path() / "empty");
    // Two ways to fail: first PATH holds only an empty folder, so the program cannot be found,
    // then the fake is found but told to exit with 1.
    for (const bool missing : {true, false}) {
        if (missing) {
            root_.set("PATH", (root_.path() / "empty").string());
        } else {
            const char* path = std::getenv("PATH");
            root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) +
                                  "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
            root_.set("FAKE_ZUMO_ADD_EXIT", "1");
        }
        auto t = tracker();
        const BugReport bug = t.report(missing ? "no memory program" : "failing memory program");
        // Creating and updating both mirror their change, so each must get through the failure
        // with its file written.
        ASSERT_TRUE(t.update_status(bug.id, "closed", "done"));
        EXPECT_EQ(t.get_bug(bug.id)->status, "closed") << bug.error_message;
    }
}

}  // namespace
}  // namespace pipeline::modules::maintain
