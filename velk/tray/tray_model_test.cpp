/*
 * Checks the menu model without a display, by comparing formatted text and whole menus with
 * literal expectations. One test runs the text helpers over a table of boundary values. The other
 * two build menus from hand-filled states and use labels() to compare the order and find() to pick
 * out single entries. Changing a label, an entry's place or a rounding rule means changing the
 * expectations here too.
 */
#include "velk/tray/tray_model.h"

#include <gtest/gtest.h>

namespace velk::tray {
namespace {

TEST(TrayModelTest, TextFormatsOfTheMenu) {
    // The got column is computed while the table is built, so the loop below only compares.
    struct Case {
        const char* name;
        std::string got;
        std::string want;
    };
    const std::string w45 = "velk_0123456789abcdef0123456789abcdef01234567";
    // The prefix has 5 characters and the rest 40. The check stops the test if an edit to the
    // literal makes the case name untrue.
    ASSERT_EQ(w45.size(), 45u);
    // The wallet rows sit on both sides of the limit: 20 characters stay whole, 21 are cut. The
    // Thai wallet has 21 characters of three bytes each, so counting or cutting by bytes would
    // give a different result. 1234567.25 is an exact tie and rounds to the even digit, .2, while
    // 999.96 gains a digit by rounding and must still get its comma.
    const std::vector<Case> cases = {
        {"45-character wallet", short_wallet(w45), "velk_01234...234567"},
        {"20 characters stay whole", short_wallet("velk_012345678901234"), "velk_012345678901234"},
        {"21 characters are shortened", short_wallet("velk_0123456789012345"), "velk_01234...012345"},
        {"empty wallet", short_wallet(""), ""},
        {"Thai wallet counts characters", short_wallet("กขคงจฉชซฌญฎฏฐฑฒณดตถทธ"), "กขคงจฉชซฌญ...ณดตถทธ"},
        {"consensus 0.875", format_percent(0.875), "88%"},
        {"consensus 0", format_percent(0.0), "0%"},
        {"consensus 1", format_percent(1.0), "100%"},
        {"balance 1234.5", format_balance(1234.5), "1,234.5"},
        {"balance 0", format_balance(0.0), "0.0"},
        {"balance a million", format_balance(1234567.25), "1,234,567.2"},
        {"balance under a thousand", format_balance(999.96), "1,000.0"},
        {"negative balance", format_balance(-1234.5), "-1,234.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

std::vector<std::string> labels(const std::vector<MenuItem>& m) {
    std::vector<std::string> out;
    // Separators have an empty label, so a visible marker stands in for them and one vector
    // comparison covers both text and grouping.
    for (const auto& i : m) out.push_back(i.separator ? "---" : i.label);
    return out;
}

// Returns the first entry whose label starts with prefix, or nullptr. The pointer refers into m,
// so it is valid only while that vector lives unchanged. Section entries begin with two spaces,
// which a prefix must include.
const MenuItem* find(const std::vector<MenuItem>& m, const std::string& prefix) {
    for (const auto& i : m)
        if (!i.separator && i.label.rfind(prefix, 0) == 0) return &i;
    return nullptr;
}

TEST(TrayModelTest, MenuOfARunningNodeWithoutUpdate) {
    TrayState s;
    s.version = "1.5.7";
    s.running = true;
    s.wallet = "velk_0123456789abcdef0123456789abcdef01234567";
    // Filled by position in the order of StatusFields, which is not the menu's order: queries (7)
    // come before nodes (5), and consensus before attested. The values all differ, so two swapped
    // figures would show up in the labels.
    s.status = {3, 1234.5, 42, 7, 5, 0.875, 2, 4};
    const auto m = build_menu(s);
    const std::vector<std::string> want = {"VELK Node v1.5.7",
                                           "---",
                                           "Status: Online",
                                           "Wallet: velk_01234...234567",
                                           "Balance: 1,234.5 Kerit",
                                           "Peers: 3 | Blocks: 42",
                                           "---",
                                           "Brain Network",
                                           "  Nodes: 5 | Attested: 2",
                                           "  Queries: 7 | Consensus: 88%",
                                           "  Regions: 4",
                                           "---",
                                           "Start Node",
                                           "Stop Node",
                                           "Open Dashboard",
                                           "---",
                                           "Quit"};
    // Comparing the full list also proves that no extra entry appears and that no update line
    // slips in after the first separator.
    EXPECT_EQ(labels(m), want);
    EXPECT_FALSE(m[0].enabled);
    EXPECT_FALSE(find(m, "Start Node")->enabled);
    EXPECT_TRUE(find(m, "Stop Node")->enabled);
    EXPECT_EQ(find(m, "Wallet:")->action, MenuAction::CopyWallet);
    EXPECT_EQ(find(m, "Open Dashboard")->action, MenuAction::OpenDashboard);
    EXPECT_EQ(find(m, "Quit")->action, MenuAction::Quit);
    EXPECT_EQ(find(m, "Update"), nullptr);
}

// Crosses the running flag with the update flags, to show that the update entry does not depend on
// whether the node runs and that Start and Stop ignore the update.
TEST(TrayModelTest, UpdateItemAndStartStopFollowTheState) {
    struct Case {
        const char* name;
        bool running, available, updating;
        const char* update_label;  // nullptr: no update item
        bool update_enabled;
        bool start_enabled;
    };
    const Case cases[] = {
        {"stopped, no update", false, false, false, nullptr, false, true},
        {"update offered", true, true, false, "Update to v1.6.0", true, false},
        {"update running", true, true, true, "Updating to v1.6.0...", false, false},
        {"stopped with update offered", false, true, false, "Update to v1.6.0", true, true},
    };
    for (const auto& c : cases) {
        TrayState s;
        s.version = "1.5.7";
        s.running = c.running;
        s.update_available = c.available;
        s.updating = c.updating;
        s.latest_version = "1.6.0";
        const auto m = build_menu(s);
        // "Updat" is the common start of "Update to" and "Updating to", so one search finds either
        // form.
        const MenuItem* u = find(m, "Updat");
        if (!c.update_label) {
            EXPECT_EQ(u, nullptr) << c.name;
            EXPECT_EQ(m.size(), 17u) << c.name;
        } else {
            // A fatal check, because the lines below dereference u.
            ASSERT_NE(u, nullptr) << c.name;
            EXPECT_EQ(u->label, c.update_label) << c.name;
            EXPECT_EQ(u->enabled, c.update_enabled) << c.name;
            EXPECT_EQ(u->action, MenuAction::Update) << c.name;
            EXPECT_EQ(m.size(), 18u) << c.name;
            // Comparing addresses proves the position: m[0] is the title, m[1] the separator and
            // m[2] the update entry.
            EXPECT_EQ(&m[2], u) << c.name << ": the update item comes right after the first separator";
        }
        EXPECT_EQ(find(m, "Status:")->label, c.running ? "Status: Online" : "Status: Offline") << c.name;
        EXPECT_EQ(find(m, "Start Node")->enabled, c.start_enabled) << c.name;
        // Stop is expected to be the exact opposite of Start, so the table needs just one column
        // for both.
        EXPECT_EQ(find(m, "Stop Node")->enabled, !c.start_enabled) << c.name;
    }
}

}  // namespace
}  // namespace velk::tray
