/*
 * Runs the first-run setup with scripted dialogs, string streams and a loopback HTTP server in
 * place of the user and the bootstrap node. The setup tests pass a configuration to wallet_setup
 * and check the returned wallet, what the user was shown and whether a file was saved. The last
 * test calls create_wallet itself and checks the request, the written wallet file and the failure
 * results. Each setup case gets its own temporary root, so a file saved by one case cannot satisfy
 * the next.
 */
#include "velk/tray/wallet_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <sstream>

#include "common/fs.h"
#include "common/test_support.h"
#include "velk/tray/tray_test_server.h"

namespace velk::tray {
namespace {

// Scripted dialogs: answers in order, and a log of what was shown.
class ScriptedDialogs : public SetupDialogs {
  public:
    // The answer to each yes/no question in the run.
    bool yes = false;
    std::deque<std::optional<std::string>> texts;
    // Everything shown, in order. Yes/no questions are logged as "title|question", text prompts
    // with "ask:" and messages with "msg:", so the kinds can be told apart.
    std::vector<std::string> shown;
    bool finished = false;
    bool ask_yes_no(const std::string& title, const std::string& q) override {
        shown.push_back(title + "|" + q);
        return yes;
    }
    std::optional<std::string> ask_text(const std::string&, const std::string& prompt) override {
        shown.push_back("ask:" + prompt);
        // An exhausted script acts like a user who cancels, so an unexpected prompt yields no
        // wallet instead of reading an empty queue.
        if (texts.empty()) return std::nullopt;
        auto t = texts.front();
        texts.pop_front();
        return t;
    }
    void message(const std::string&, const std::string& text) override { shown.push_back("msg:" + text); }
    void finish() override { finished = true; }
};

TEST(WalletSetupTest, SavedWalletSkipsEverything) {
    common::testing::TempRoot root;
    ScriptedDialogs d;
    SetupEnv env;
    env.dialogs = &d;
    // Creation must not be reached here, so the callback itself fails the test if it runs.
    env.create_wallet = [] {
        ADD_FAILURE() << "no wallet may be created";
        return std::string();
    };
    env.config_file = root.path() / "config.json";
    TrayConfig got = wallet_setup(TrayConfig{"velk_saved", 8091}, env);
    EXPECT_EQ(got.wallet, "velk_saved");
    EXPECT_TRUE(d.shown.empty());
    // A configuration that already has a wallet is returned without being written again.
    EXPECT_FALSE(std::filesystem::exists(env.config_file));
}

// Walks each branch of the dialog setup and checks the dialogs, the browser call and the saved
// file together.
TEST(WalletSetupTest, DialogPaths) {
    struct Case {
        const char* name;
        bool yes;
        std::vector<std::optional<std::string>> texts;
        std::string created;  // what the bootstrap node gives ("" fails)
        std::string wallet;   // the outcome
        bool join_opened;
    };
    // Padding around an address is trimmed, and blanks only, a cancel and an empty paste all end
    // without a wallet. The join page is expected only where the user says no and creation gives
    // "".
    const std::vector<Case> cases = {
        {"yes and an address", true, {std::string("  velk_mine  ")}, "", "velk_mine", false},
        {"yes and an empty address", true, {std::string("   ")}, "", "", false},
        {"yes and cancel", true, {std::nullopt}, "", "", false},
        {"no and a created wallet", false, {}, "velk_new", "velk_new", false},
        {"no, creation fails, pasted", false, {std::string("velk_pasted")}, "", "velk_pasted", true},
        {"no, creation fails, nothing pasted", false, {std::string("")}, "", "", true},
    };
    for (const auto& c : cases) {
        common::testing::TempRoot root;
        // Sets the join page, so the address handed to open_url can be compared exactly.
        root.set("VELK_JOIN_URL", "https://example.test/join");
        ScriptedDialogs d;
        d.yes = c.yes;
        d.texts.assign(c.texts.begin(), c.texts.end());
        std::vector<std::string> opened;
        SetupEnv env;
        env.dialogs = &d;
        env.create_wallet = [&] { return c.created; };
        env.open_url = [&](const std::string& u) { opened.push_back(u); };
        // The test does not create the conf directory itself, so saving is also checked for a path
        // whose folder is not there yet.
        env.config_file = root.path() / "conf" / "config.json";
        TrayConfig got = wallet_setup(TrayConfig{"", 8090}, env);
        EXPECT_EQ(got.wallet, c.wallet) << c.name;
        EXPECT_TRUE(d.finished) << c.name;
        // A fatal check, because the next one reads the first entry.
        ASSERT_FALSE(d.shown.empty()) << c.name;
        EXPECT_EQ(d.shown[0],
                  "VELK Node|Do you have a wallet address?\n\nYes → Enter your address\nNo → Create one now (free, "
                  "+100 Kerit)")
            << c.name;
        // Counting the calls also catches a browser opened in a case that should not open one.
        EXPECT_EQ(opened.size(), c.join_opened ? 1u : 0u) << c.name;
        if (c.join_opened) {
            EXPECT_EQ(opened[0], "https://example.test/join") << c.name;
        }
        if (!c.created.empty()) {
            EXPECT_EQ(d.shown[1], "msg:Wallet created!\n\nvelk_new\n\n+100 Kerit welcome bonus");
        }
        // A wallet is saved; without one the configuration stays unsaved.
        EXPECT_EQ(std::filesystem::exists(env.config_file), !c.wallet.empty()) << c.name;
        if (!c.wallet.empty()) {
            // Read back from disk, since the returned object alone would not prove what was saved.
            EXPECT_EQ(load_config(env.config_file).wallet, c.wallet) << c.name;
        }
    }
}

TEST(WalletSetupTest, ConsoleMenu) {
    struct Case {
        const char* name;
        std::string input;
        std::string created;
        std::string wallet;
        std::string output_has;
    };
    // "x" shows that only "2" leads to entering an address. In the paste case the first line picks
    // creation, which fails, and the second is trimmed to the address. With no input at all, both
    // the menu and the paste prompt read "", so the wallet stays empty.
    const std::vector<Case> cases = {
        {"existing address", "2\nvelk_typed\n", "", "velk_typed", "  Address: "},
        {"create", "1\n", "velk_made", "velk_made", "  Created: velk_made (+100 Kerit)\n"},
        {"anything else creates", "x\n", "velk_made", "velk_made", "  Created: velk_made (+100 Kerit)"},
        {"create fails, pasted", "1\n velk_pasted \n", "", "velk_pasted", "  Paste address: "},
        {"end of input", "", "", "", "  [1/2]: "},
    };
    for (const auto& c : cases) {
        common::testing::TempRoot root;
        std::istringstream in(c.input);
        std::ostringstream out;
        SetupEnv env;
        // dialogs stays null, which is what selects the console menu.
        env.in = &in;
        env.out = &out;
        env.create_wallet = [&] { return c.created; };
        env.config_file = root.path() / "config.json";
        TrayConfig got = wallet_setup(TrayConfig{"", 8095}, env);
        EXPECT_EQ(got.wallet, c.wallet) << c.name;
        // rfind with position 0 matches only at the start, so the menu must be the first thing
        // printed.
        EXPECT_EQ(out.str().rfind("\n  VELK Node Setup\n  1. Create new wallet (free)\n  2. Enter existing address\n  [1/2]: ", 0), 0u)
            << c.name << ": " << out.str();
        EXPECT_NE(out.str().find(c.output_has), std::string::npos) << c.name << ": " << out.str();
        if (!c.wallet.empty()) {
            // The port passed in must survive the save; it differs from the 8090 and 8091 of the
            // tests above.
            EXPECT_EQ(load_config(env.config_file).port, 8095) << c.name;
        }
    }
}

TEST(WalletSetupTest, CreateWalletThroughTheBootstrapNode) {
    common::testing::TempRoot root;
    testing::FakeHttp bootstrap;
    const auto dir = root.path() / "conf";
    bootstrap.answer("/node/wallet", 200,
                     R"({"status": "created", "wallet_address": "velk_0123456789abcdef0123456789abcdef01234567",
                         "private_key": "c2VlZA==", "bonus": 100})");
    root.set("VELK_WALLET_SALT", "velk-wallet1");
    EXPECT_EQ(create_wallet(bootstrap.url(), dir), "velk_0123456789abcdef0123456789abcdef01234567");
    // Exactly one request may go out, and the fatal check guards the index below.
    ASSERT_EQ(bootstrap.requests().size(), 1u);
    // Both sides are parsed, so spacing in the body does not matter.
    EXPECT_EQ(common::parse_json(bootstrap.requests()[0].second), common::parse_json(R"({"generate": true})"));
    // The reply carried a key, so wallet.enc must exist in dir, and its data field is compared
    // exactly.
    EXPECT_EQ(common::parse_json(*common::read_text(dir / "wallet.enc"))["data"], "kkGkwFbjFqY=");

    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    // Each row fails at a different step: the status check, the JSON parser, whose exception is
    // caught, and the test for wallet_address.
    const Case failures[] = {
        {"refused", 429, R"({"detail": "Wallet creation limit: 1 per IP per 24 hours"})"},
        {"not JSON", 200, "<html>"},
        {"no address", 200, R"({"status": "created"})"},
    };
    for (const auto& c : failures) {
        // Replaces the answer for the same path while the server keeps running.
        bootstrap.answer("/node/wallet", c.status, c.body);
        EXPECT_EQ(create_wallet(bootstrap.url(), dir), "") << c.name;
    }
    // An empty URL returns before any request is made. The next call relies on nothing listening
    // on port 1, so the connection fails and must also give "".
    EXPECT_EQ(create_wallet("", dir), "");
    EXPECT_EQ(create_wallet("http://127.0.0.1:1", dir), "");
}

}  // namespace
}  // namespace velk::tray
