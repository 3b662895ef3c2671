// The dashboard page in real headless Chromium, driven through chromedriver's HTTP interface, against a
// running velk_node. Skipped with a message where Chromium or chromedriver is not installed.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "common/hash.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tests/e2e/node_process.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/wallet.h"

extern char** environ;

namespace tests::e2e {
namespace {

using common::Json;
using Clock = std::chrono::steady_clock;

const char* CHROMIUM = "/usr/bin/chromium";
const char* CHROMEDRIVER = "/usr/bin/chromedriver";

bool browser_installed() { return ::access(CHROMIUM, X_OK) == 0 && ::access(CHROMEDRIVER, X_OK) == 0; }

// One chromedriver with one headless Chromium session and a fresh profile.
class Browser {
  public:
    Browser() {
        // A port another process takes between the pick and the driver's bind ends that driver: it is
        // started again on a fresh port.
        for (int attempt = 0; attempt < 5 && !start_driver(); ++attempt) {
        }
        if (pid_ < 0) throw std::runtime_error("chromedriver did not become ready");
        Json caps = {{"capabilities",
                      {{"alwaysMatch",
                        {{"browserName", "chrome"},
                         {"goog:chromeOptions",
                          {{"binary", CHROMIUM},
                           {"args", Json::array({"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                                 "--no-first-run", "--user-data-dir=" + (profile_.path() / "profile").string()})}}}}}}}};
        Json r = call("POST", "/session", caps.dump(), 120.0);
        session_ = r.value("value", Json::object()).value("sessionId", std::string());
        if (session_.empty()) throw std::runtime_error("no browser session: " + r.dump());
    }
    ~Browser() {
        if (!session_.empty()) call("DELETE", "/session/" + session_, "", 30.0);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void open(const std::string& url) {
        Json r = call("POST", "/session/" + session_ + "/url", Json{{"url", url}}.dump(), 90.0);
        if (!r.contains("value") || !r["value"].is_null()) throw std::runtime_error("navigation failed: " + r.dump());
    }
    // Runs a script in the page; its return value.
    Json run(const std::string& script) {
        Json r = call("POST", "/session/" + session_ + "/execute/sync",
                      Json{{"script", script}, {"args", Json::array()}}.dump(), 60.0);
        return r.value("value", Json());
    }
    std::string text_of(const std::string& id) {
        Json v = run("var e = document.getElementById('" + id + "'); return e ? e.textContent : null;");
        return v.is_string() ? v.get<std::string>() : "<none>";
    }

  private:
    // Starts chromedriver on a free port; true once it is ready there. Ready only when this driver holds the
    // port, since another test's driver answering on it is not this one.
    bool start_driver() {
        port_ = free_loopback_port();
        const std::string log = (profile_.path() / "chromedriver.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::string port_arg = "--port=" + std::to_string(port_);
        char* argv[] = {const_cast<char*>(CHROMEDRIVER), port_arg.data(), nullptr};
        if (posix_spawn(&pid_, CHROMEDRIVER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ < 0) throw std::runtime_error("cannot start chromedriver");
        bool ended = false;
        const bool ready = eventually(
            [this, &ended] {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) ended = true;
                return ended || (process_listens_on(pid_, port_) &&
                                 call("GET", "/status", "").value("value", Json::object()).value("ready", false));
            },
            60.0);
        if (ready && !ended) return true;
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        return false;
    }

    Json call(const std::string& method, const std::string& path, const std::string& body, double timeout_s = 10.0) {
        common::HttpRequest req;
        req.method = method;
        req.url = "http://127.0.0.1:" + std::to_string(port_) + path;
        req.body = body;
        if (!body.empty()) req.headers["Content-Type"] = "application/json";
        req.timeout_s = timeout_s;
        common::HttpResponse r = common::http_request(req);
        try {
            return r.body.empty() ? Json::object() : common::parse_json(r.body);
        } catch (const std::exception&) {
            return Json::object();
        }
    }

    common::testing::TempRoot profile_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::string session_;
};

Json reply_json(const HttpReply& r) { return r.body.empty() ? Json() : common::parse_json(r.body); }

NodeOptions page_node(const std::map<std::string, std::string>& env) {
    NodeOptions o;
    o.env = env;
    // Not https: the page must then leave the site's navigation script out (and nothing leaves the machine).
    o.env["VELK_WEB_SITE_URL"] = "http://127.0.0.1:1";
    o.ready_timeout_s = 60.0;
    return o;
}

void wait_for_health(NodeProcess& node) {
    ASSERT_TRUE(eventually([&] { return node.get("/health").status == 200; }, 60.0)) << node.stdout_text();
}

// A fresh node without WALLET, and a browser with a fresh profile on its page.
struct FreshPage {
    NodeProcess node{page_node({})};
    Browser browser;
    FreshPage() {
        wait_for_health(node);
        browser.open(node.url() + "/");
    }
};

std::string nodes_text(const Json& h) {
    return std::to_string(h["nodes"]["active_nodes"].get<long long>()) + "/" +
           std::to_string(h["nodes"]["total_nodes"].get<long long>());
}

// Every character the served page draws outside ASCII has a font on this machine (install-deps brings one
// for its symbols), so none is drawn as an empty box on a fresh machine.
TEST(DashboardPageTest, EveryCharacterOfThePageHasAFont) {
    if (!common::on_path("fc-list")) GTEST_SKIP() << "fontconfig's fc-list is not installed";
    NodeProcess node;
    const HttpReply page = node.get("/");
    ASSERT_EQ(page.status, 200);
    std::set<char32_t> drawn;
    for (char32_t c : common::to_u32(page.body)) {
        if (c > 0x7f) drawn.insert(c);
    }
    for (char32_t c : drawn) {
        const std::string hex = fmt::format("{:x}", static_cast<uint32_t>(c));
        const auto r = common::testing::run_from_test({"fc-list", ":charset=" + hex, "family"});
        EXPECT_FALSE(common::strip(r.out).empty()) << "no font draws U+" << hex << " (" << common::from_cp(c) << ")";
    }
}

// The answer engine replies in Thai: the page draws such a reply with a Thai font of this machine
// (install-deps brings one), not with the empty boxes a missing font leaves.
TEST(DashboardPageTest, ThaiReplyIsDrawnWithAFont) {
    if (!common::on_path("fc-list")) GTEST_SKIP() << "fontconfig's fc-list is not installed";
    const auto thai_fonts = common::testing::run_from_test({"fc-list", ":lang=th", "family"});
    EXPECT_FALSE(common::strip(thai_fonts.out).empty()) << "no Thai font is installed (scripts/install-deps)";
    if (!browser_installed())
        GTEST_SKIP() << "chromium and chromedriver are not installed (scripts/install-deps)";
    FreshPage page;
    Browser& browser = page.browser;
    browser.run("localStorage.setItem('velk_accepted', '1'); location.reload(); return null;");
    ASSERT_TRUE(eventually(
        [&] { return browser.run("return document.getElementById('dashboard').hidden;") == false; }, 30.0));
    browser.run(
        "document.getElementById('brain-input').value = 'สวัสดีครับ';"
        "document.getElementById('btn-brain').click(); return null;");
    auto thai_in_reply = [&] {
        std::set<char32_t> thai;
        for (char32_t c : common::to_u32(browser.text_of("brain-output"))) {
            if (c >= 0x0E01 && c <= 0x0E5B) thai.insert(c);
        }
        return thai;
    };
    ASSERT_TRUE(eventually([&] { return !thai_in_reply().empty(); }, 60.0))
        << browser.text_of("brain-output");
    for (char32_t c : thai_in_reply()) {
        const std::string hex = fmt::format("{:x}", static_cast<uint32_t>(c));
        const auto r = common::testing::run_from_test({"fc-list", ":charset=" + hex, "family"});
        EXPECT_FALSE(common::strip(r.out).empty()) << "no font draws U+" << hex;
    }
    // Drawn in the reply's own font, no Thai character of it may come out as the glyph the browser draws for
    // a character no font has (an unassigned code point's).
    const Json boxed = browser.run(R"js(
        var out = document.getElementById('brain-output');
        var style = getComputedStyle(out);
        function ink(t) {
          var c = document.createElement('canvas'); c.width = 96; c.height = 96;
          var g = c.getContext('2d'); g.font = '48px ' + style.fontFamily; g.fillStyle = '#000';
          g.fillText(t, 8, 64);
          return Array.prototype.join.call(g.getImageData(0, 0, 96, 96).data, ',');
        }
        var missing = ink('\u0378');
        var thai = Array.from(new Set(Array.from(out.textContent).filter(function (ch) {
          var c = ch.codePointAt(0); return c >= 0x0E01 && c <= 0x0E5B; })));
        return { count: thai.length, boxed: thai.filter(function (ch) { return ink(ch) === missing; }) };
    )js");
    EXPECT_GT(boxed["count"].get<int>(), 0);
    EXPECT_TRUE(boxed["boxed"].empty()) << "drawn as empty boxes: " << boxed["boxed"].dump();
}

TEST(DashboardPageTest, ConfiguredWalletOpensTheDashboardWhoseFiguresFollowTheChain) {
    if (!browser_installed()) GTEST_SKIP() << "chromium and chromedriver are not installed (scripts/install-deps)";
    const std::string wallet = velk::crypto::create_wallet().address;
    NodeProcess node(page_node({{"WALLET", wallet}}));
    wait_for_health(node);
    Browser browser;
    browser.open(node.url() + "/");

    EXPECT_EQ(browser.run("return document.title;"),
              "VELK Node [mod:" + wallet.substr(0, 8) + "][env:" + wallet.substr(0, 8) + "]");
    EXPECT_EQ(browser.run("return document.getElementById('welcome').hidden;"), true) << "a fresh profile skips the welcome";
    EXPECT_EQ(browser.run("return document.getElementById('dashboard').hidden;"), false);
    EXPECT_EQ(browser.run("return localStorage.getItem('velk_wallet');"), wallet);
    EXPECT_EQ(browser.run("return document.querySelectorAll('script[src]').length;"), 0) << "no site script over http";

    auto figures_match = [&](const Json& h) {
        // Blocks counts the blocks as /chain/stats does (the height is the last block's index).
        return browser.text_of("fig-blocks") == std::to_string(h["chain"]["total_blocks"].get<long long>()) &&
               browser.text_of("fig-transactions") ==
                   std::to_string(h["chain"]["total_transactions"].get<long long>()) &&
               browser.text_of("fig-nodes") == nodes_text(h);
    };
    Json before = reply_json(node.get("/health"));
    EXPECT_TRUE(eventually([&] { return figures_match(before); }, 30.0))
        << browser.text_of("fig-blocks") << " " << browser.text_of("fig-transactions") << " vs " << before["chain"].dump();
    EXPECT_EQ(browser.text_of("wallet-address"), wallet);

    // A new account's welcome transfer closes a block: the page follows within its refresh cycle.
    ASSERT_EQ(node.post("/node/wallet", R"({"wallet_address": "abcd-new-account"})", {{"Content-Type", "application/json"}}).status,
              200);
    Json after = reply_json(node.get("/health"));
    ASSERT_GT(after["chain"]["chain_height"].get<long long>(), before["chain"]["chain_height"].get<long long>());
    EXPECT_TRUE(eventually([&] { return figures_match(after); }, 40.0))
        << browser.text_of("fig-blocks") << " vs " << after["chain"].dump();
    EXPECT_NE(browser.text_of("wallet-balance"), "—");
}

// A newcomer's first minutes on a fresh node, by the page's own buttons: the wallet shown is the one the node
// made, the key the page keeps is that wallet's and goes into the backup, and the wallet asks, sends and
// sees its balance follow; refusals read as sentences.
TEST(DashboardPageTest, PageMadeWalletCreatesAsksSendsAndRefreshes) {
    if (!browser_installed())
        GTEST_SKIP() << "chromium and chromedriver are not installed (scripts/install-deps)";
    FreshPage page;
    NodeProcess& node = page.node;
    Browser& browser = page.browser;
    auto click = [&](const std::string& id) {
        browser.run("document.getElementById('" + id + "').click(); return null;");
    };
    auto set_value = [&](const std::string& id, const std::string& value) {
        browser.run("document.getElementById('" + id + "').value = " + Json(value).dump() + "; return null;");
    };
    auto stored = [&](const std::string& key) {
        Json v = browser.run("return localStorage.getItem('" + key + "');");
        return v.is_string() ? v.get<std::string>() : std::string();
    };
    auto looks_like_json = [](const std::string& text) {
        const std::string t = common::strip(text);
        return !t.empty() && (t.front() == '{' || t.front() == '[');
    };

    // Create: no address is drawn before the node has made one.
    click("btn-create");
    EXPECT_EQ(browser.text_of("new-wallet-address").find("velk"), std::string::npos)
        << browser.text_of("new-wallet-address");
    click("accept");
    click("start-node");
    ASSERT_TRUE(eventually([&] { return stored("velk_wallet").size() == 45; }, 60.0))
        << stored("velk_wallet");
    const std::string wallet = stored("velk_wallet");
    const std::string key = stored("velk_private_key");
    EXPECT_TRUE(velk::crypto::is_wallet_address(wallet)) << wallet;
    EXPECT_TRUE(eventually([&] { return browser.text_of("wallet-address") == wallet; }, 30.0));
    EXPECT_NE(browser.text_of("wallet-note").find("Save this address!"), std::string::npos);
    // The node holds that account, and the key the page keeps is that wallet's own.
    const HttpReply account = node.get("/account/" + wallet);
    ASSERT_EQ(account.status, 200) << account.body;
    EXPECT_EQ(reply_json(account)["balance"], 100.0);
    EXPECT_EQ(
        velk::crypto::address_from_public_key(velk::crypto::signing_public_key(common::base64_decode(key))),
        wallet);

    // Export / Backup saves the address and the key the page says it keeps.
    browser.run(
        "window.__exported = null; window.__download = null; var Original = Blob;"
        "window.Blob = function (parts, options) { window.__exported = parts.join(''); return new "
        "Original(parts, options); };"
        "HTMLAnchorElement.prototype.click = function () { window.__download = this.download; }; return "
        "null;");
    click("btn-export");
    const Json backup = common::parse_json(browser.run("return window.__exported;").get<std::string>());
    EXPECT_EQ(backup["wallet_address"], wallet);
    EXPECT_EQ(backup["private_key"], key);
    EXPECT_EQ(backup["network"], "velk-mainnet");
    EXPECT_EQ(browser.run("return window.__download;"), "velk-wallet-" + wallet.substr(5, 8) + ".json");

    // Ask: the wallet pays for its question with its own signature.
    set_value("ask-input", "12 + 30");
    click("btn-ask");
    ASSERT_TRUE(eventually([&] { return browser.text_of("ask-output") != "Thinking..."; }, 60.0));
    EXPECT_NE(browser.text_of("ask-output").find("42"), std::string::npos) << browser.text_of("ask-output");
    EXPECT_TRUE(
        eventually([&] { return reply_json(node.get("/account/" + wallet))["balance"] == 99.0; }, 30.0))
        << node.get("/account/" + wallet).body;

    // Send: a signed transfer from the page's wallet; one over the balance is refused in a sentence.
    const std::string friend_wallet = velk::crypto::create_wallet().address;
    set_value("send-to", friend_wallet);
    set_value("send-amount", "1.5");
    click("btn-send");
    ASSERT_TRUE(eventually(
        [&] { return browser.text_of("send-output").rfind("Sent 1.5 Kerit (TX: ", 0) == 0; }, 60.0))
        << browser.text_of("send-output");
    EXPECT_EQ(reply_json(node.get("/account/" + friend_wallet))["balance"], 1.5);
    set_value("send-amount", "5000");
    click("btn-send");
    ASSERT_TRUE(eventually(
        [&] {
            const std::string t = browser.text_of("send-output");
            return t != "Sending..." && t.rfind("Sent 1.5", 0) != 0;
        },
        60.0));
    EXPECT_FALSE(looks_like_json(browser.text_of("send-output"))) << browser.text_of("send-output");
    EXPECT_FALSE(browser.text_of("send-output").empty());

    // Refresh: the balance and the block count follow the node.
    EXPECT_TRUE(eventually([&] { return browser.text_of("wallet-balance") == "97.5"; }, 40.0))
        << browser.text_of("wallet-balance");
    EXPECT_TRUE(eventually(
        [&] {
            const Json stats = reply_json(node.get("/chain/stats"));
            return browser.text_of("fig-blocks") == std::to_string(stats["total_blocks"].get<long long>());
        },
        40.0))
        << browser.text_of("fig-blocks") << " vs " << node.get("/chain/stats").body;
    EXPECT_EQ(browser.run("return document.querySelector('#link-wallet').getAttribute('href');"),
              "/account/" + wallet);
    EXPECT_EQ(browser.run("return Array.prototype.filter.call(document.querySelectorAll('a[href]'),"
                          " function (a) { return a.getAttribute('href').charAt(0) !== '/'; }).length;"),
              0)
        << "a link leaves the node";
    const Json links = browser.run(
        "return Array.prototype.map.call(document.querySelectorAll('a[href]'), function (a) {"
        " return a.getAttribute('href'); });");
    EXPECT_EQ(links.size(), 5u) << links.dump();
    for (const auto& link : links) EXPECT_EQ(node.get(link.get<std::string>()).status, 200) << link;

    // Another wallet imported later is never handed this wallet's key: no key in its backup, no signed send.
    browser.run("localStorage.setItem('velk_wallet', " + Json(friend_wallet).dump() + "); return null;");
    click("btn-export");
    EXPECT_FALSE(common::parse_json(browser.run("return window.__exported;").get<std::string>()).contains("private_key"));
    set_value("send-amount", "1");
    click("btn-send");
    EXPECT_EQ(browser.text_of("send-output"), "Upgrade to signed wallet for transfers. Create a new wallet.");
    browser.run("localStorage.setItem('velk_wallet', " + Json(wallet).dump() + "); return null;");

    // A page that lost the key: the node refuses the wallet's question, and the page says why in words.
    browser.run("localStorage.removeItem('velk_private_key'); return null;");
    set_value("ask-input", "12 + 30");
    click("btn-ask");
    ASSERT_TRUE(eventually([&] { return browser.text_of("ask-output") != "Thinking..."; }, 60.0));
    EXPECT_EQ(browser.text_of("ask-output"),
              "Step 1 failed: Signature required for wallet sender: this node holds no key for " +
                  wallet.substr(0, 12) + "...");
}

// Every control of the page, each refusal included, draws a sentence (never a raw reply), and the page asks
// nothing of another origin; the node serves it under a policy that admits only its own script.
TEST(DashboardPageTest, EveryControlDrawsASentenceAndNothingLeavesTheNode) {
    if (!browser_installed()) GTEST_SKIP() << "chromium and chromedriver are not installed (scripts/install-deps)";
    FreshPage page;
    NodeProcess& node = page.node;
    Browser& browser = page.browser;
    const HttpReply served = node.get("/");
    EXPECT_NE(common::lower(served.head).find("content-security-policy: default-src 'none'; script-src 'nonce-"),
              std::string::npos)
        << served.head;
    auto run = [&](const std::string& js) { browser.run(js + " return null;"); };
    run("document.getElementById('btn-create').click(); document.getElementById('accept').click();"
        "document.getElementById('start-node').click();");
    ASSERT_TRUE(eventually(
        [&] { return browser.run("return localStorage.getItem('velk_wallet');").is_string(); }, 60.0));

    struct Control {
        const char* name;
        std::string act;     // what the user does
        std::string output;  // where the page answers
        std::string busy;    // what it shows while it waits
        std::string shows;   // the start of the sentence it must draw
    };
    const auto brain = [](const std::string& q, const std::string& mode) {
        return "document.getElementById('brain-input').value = " + Json(q).dump() +
               "; document.getElementById('brain-mode').value = '" + mode +
               "'; document.getElementById('btn-brain').click();";
    };
    const Control controls[] = {
        {"ask", "document.getElementById('ask-input').value = '12 + 30'; document.getElementById('btn-ask').click();",
         "ask-output", "Thinking...", ""},
        {"ask nothing", "document.getElementById('ask-input').value = ''; document.getElementById('btn-ask').click();",
         "ask-output", "Thinking...", ""},
        {"brain, smart", brain("12 + 30", "smart"), "brain-output", "Fragmenting", ""},
        {"brain, distributed", brain("explain how clouds make rain", "distributed"), "brain-output", "Fragmenting",
         "Error: The distributed brain gave no answer: "},
        {"brain, empty question", brain("", "smart"), "brain-output", "Fragmenting",
         "Error: Query required (max 2000 chars)"},
        {"send over the balance",
         "document.getElementById('send-to').value = " + Json(velk::crypto::create_wallet().address).dump() +
             "; document.getElementById('send-amount').value = '5000'; document.getElementById('btn-send').click();",
         "send-output", "Sending...", "Insufficient balance: "},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        run(c.act);
        ASSERT_TRUE(eventually(
            [&] {
                const std::string t = browser.text_of(c.output);
                return !t.empty() && t.rfind(c.busy, 0) != 0;
            },
            90.0))
            << browser.text_of(c.output);
        const std::string drawn = browser.text_of(c.output);
        EXPECT_EQ(drawn.find('{'), std::string::npos) << "a raw reply is drawn: " << drawn;
        EXPECT_EQ(drawn.rfind(c.shows, 0), 0u) << drawn;
    }
    // The refused send states its amounts in Kerit, with the unit.
    EXPECT_NE(browser.text_of("send-output").find(" Kerit available, 5,000 Kerit asked"), std::string::npos)
        << browser.text_of("send-output");

    // Every request the page made went to the node itself.
    const Json requested = browser.run(
        "return performance.getEntriesByType('resource').map(function (e) { return e.name; })"
        ".concat([location.href]);");
    ASSERT_TRUE(requested.is_array());
    EXPECT_GT(requested.size(), 5u) << requested.dump();
    for (const auto& url : requested) {
        EXPECT_EQ(url.get<std::string>().rfind(node.url() + "/", 0), 0u) << "a request to another origin: " << url;
    }
}

TEST(DashboardPageTest, PeerTextSendRefusalAndRefusedGeneration) {
    if (!browser_installed()) GTEST_SKIP() << "chromium and chromedriver are not installed (scripts/install-deps)";
    // The registry takes loopback hosts only when told to, as on a test network.
    NodeProcess node(page_node({{"VELK_ALLOW_LOCAL_PEERS", "1"}}));
    wait_for_health(node);
    const std::map<std::string, std::string> json{{"Content-Type", "application/json"}};
    // Anyone may register a peer under any name.
    const HttpReply reg = node.post("/network/bootstrap/register",
                                    R"({"node_id": "<img src=x onerror=window.pwned=1>", "host": "127.0.0.1", "port": 9})", json);
    ASSERT_EQ(reg.status, 200) << reg.body;
    // This loopback address has used its one wallet generation for the day.
    ASSERT_EQ(node.post("/node/wallet", R"({"generate": true})", json).status, 200);

    Browser browser;
    browser.open(node.url() + "/");
    // Without WALLET the node has only its node id, which is no wallet of the user's: the page opens on its
    // empty-wallet form and stores nothing.
    EXPECT_EQ(browser.run("return document.getElementById('welcome').hidden;"), false);
    EXPECT_EQ(browser.run("return document.getElementById('dashboard').hidden;"), true);
    EXPECT_TRUE(browser.run("return localStorage.getItem('velk_wallet');").is_null());
    EXPECT_EQ(browser.text_of("wallet-address"), "—");

    // An imported wallet without a key, which is not a signed wallet, opens the dashboard.
    browser.run(
        "localStorage.setItem('velk_wallet', 'abcd-imported-account');"
        "localStorage.setItem('velk_accepted', '1'); location.reload(); return null;");
    EXPECT_TRUE(eventually(
        [&] { return browser.run("return document.getElementById('dashboard').hidden;") == false; }, 30.0));

    EXPECT_TRUE(eventually([&] { return browser.text_of("peer-list").find("<img src=x o...") != std::string::npos; }, 30.0))
        << browser.text_of("peer-list");
    EXPECT_EQ(browser.run("return document.querySelectorAll('img').length;"), 0);
    EXPECT_TRUE(browser.run("return window.pwned === undefined;").get<bool>());

    struct SendCase {
        const char* name;
        std::string to, amount, shows;
    };
    const SendCase sends[] = {
        {"missing recipient", "", "1", "Enter valid address and amount"},
        {"zero amount", "velk_x", "0", "Enter valid address and amount"},
        {"unsigned wallet", "velk_0123456789abcdef0123456789abcdef01234567", "1.5",
         "Upgrade to signed wallet for transfers. Create a new wallet."},
    };
    for (const auto& c : sends) {
        browser.run("document.getElementById('send-to').value = " + Json(c.to).dump() +
                    "; document.getElementById('send-amount').value = " + Json(c.amount).dump() +
                    "; document.getElementById('btn-send').click(); return null;");
        EXPECT_EQ(browser.text_of("send-output"), c.shows) << c.name;
    }

    // A refused generation leaves the page on the dashboard with no wallet stored.
    browser.run(
        "localStorage.clear(); showWelcome(); document.getElementById('btn-create').click();"
        "document.getElementById('accept').click(); document.getElementById('start-node').click(); return null;");
    EXPECT_TRUE(eventually([&] { return browser.run("return document.getElementById('dashboard').hidden;") == false; }, 30.0));
    EXPECT_TRUE(browser.run("return localStorage.getItem('velk_wallet');").is_null());
    EXPECT_TRUE(browser.run("return localStorage.getItem('velk_private_key');").is_null());
    EXPECT_EQ(browser.run("return localStorage.getItem('velk_accepted');"), "1");
    // ... and says why, in the node's words.
    EXPECT_TRUE(eventually([&] { return !browser.text_of("wallet-note").empty(); }, 30.0));
    EXPECT_EQ(browser.text_of("wallet-note"),
              "No wallet was created: Wallet creation limit: 1 per IP per 24 hours");
}

}  // namespace
}  // namespace tests::e2e
