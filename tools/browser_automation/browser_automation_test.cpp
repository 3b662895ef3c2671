/*
 * Drives a real headless Chromium through the manager and its pages and checks what comes back,
 * with a fake HTTP server supplying the web pages. The fixture shares one server and one manager
 * between its tests, and a test that works on the shared manager opens its own page and closes it
 * at the end. Tests that stop or kill a browser do so on another manager, so the shared one stays
 * usable. The last two tests need no installed Chromium, since they point VELK_CHROMIUM_PATH at a
 * missing program or at a small shell script.
 */
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/test_support.h"
#include "tests/fakes/fake_http_server.h"
#include "tools/browser_automation/browser_manager.h"
#include "tools/browser_automation/vision_browser.h"

namespace tools::browser_automation {
namespace {

using common::Json;
using tests::fakes::FakeHttpRequest;
using tests::fakes::FakeHttpResponse;
using tests::fakes::FakeHttpServer;

bool chromium_installed() { return !common::find_program("chromium").empty(); }

FakeHttpResponse html(const std::string& body) {
    FakeHttpResponse r;
    r.content_type = "text/html; charset=utf-8";
    r.body = body;
    return r;
}

// Answers by path alone. The /delayed page starts a 200 ms timer and then fetches /slow, which
// holds its answer for 0.3 s, so the text changes from 'waiting' to 'arrived' about half a second
// after the script runs. A path not listed gets the 'missing' page.
FakeHttpResponse fixture_site(const FakeHttpRequest& req) {
    if (req.path == "/delayed") {
        return html(R"(<html><head><title>Delayed</title></head><body><p id="state">waiting</p><script>
            window.__done = false;
            setTimeout(() => fetch('/slow').then(r => r.text()).then(t => {
                window.__done = true; document.getElementById('state').textContent = t; }), 200);
            </script></body></html>)");
    }
    if (req.path == "/slow") {
        FakeHttpResponse r;
        r.content_type = "text/plain";
        r.body = "arrived";
        r.delay_s = 0.3;
        return r;
    }
    // The form counts change events and records the time of each keydown, so tests can check the
    // events an action causes and not just the final values.
    if (req.path == "/form") {
        return html(R"(<html><head><title>Form page</title></head><body>
            <input id="name" name="name"><input id="email" name="email">
            <select id="color"><option value="red">Red</option><option value="green">Green</option></select>
            <button id="go" data-kind="primary" onclick="document.getElementById('out').textContent='clicked'">Go</button>
            <div id="out"></div><div id="changes">0</div>
            <script>
              window.__keys = [];
              document.getElementById('name').addEventListener('keydown', () => window.__keys.push(performance.now()));
              document.getElementById('color').addEventListener('change', () => {
                const c = document.getElementById('changes'); c.textContent = String(Number(c.textContent) + 1); });
            </script></body></html>)");
    }
    if (req.path == "/long") {
        return html(R"(<html><body style="margin:0"><div style="height:3000px;background:#def">tall</div></body></html>)");
    }
    return html("<html><body>missing</body></html>");
}

class BrowserAutomationTest : public ::testing::Test {
  protected:
    // Runs once before the fixture's tests. Without Chromium both pointers stay null, which does
    // no harm because SetUp skips each test body and deleting null does nothing. The manager
    // starts no browser here; the first new_page does.
    static void SetUpTestSuite() {
        if (!chromium_installed()) return;
        server_ = new FakeHttpServer(fixture_site);
        manager_ = new BrowserManager();
    }
    static void TearDownTestSuite() {
        delete manager_;
        manager_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!chromium_installed()) GTEST_SKIP() << "chromium is not installed";
    }
    static std::string url(const std::string& path) { return server_->url() + path; }

    static FakeHttpServer* server_;
    static BrowserManager* manager_;
};
FakeHttpServer* BrowserAutomationTest::server_ = nullptr;
BrowserManager* BrowserAutomationTest::manager_ = nullptr;

TEST_F(BrowserAutomationTest, NetworkIdleWaitsForAFetchStartedAfterLoad) {
    auto page = manager_->new_page();
    // A wait that ended at the load event would return before the timer fires and find __done
    // still false. This one has to outlast both the 200 ms quiet gap and the 0.3 s answer.
    page->go_to(url("/delayed"), "networkidle");
    EXPECT_EQ(page->evaluate("window.__done"), Json(true));
    EXPECT_EQ(page->get_text("#state").value_or(""), "arrived");
    EXPECT_EQ(page->get_title(), "Delayed");
    EXPECT_EQ(page->get_url(), url("/delayed"));
    page->close();
    EXPECT_TRUE(page->closed());
}

TEST_F(BrowserAutomationTest, FormActionsTypeClickFillAndSelect) {
    auto page = manager_->new_page(url("/form"));
    page->type("#name", "abcd");
    EXPECT_EQ(page->evaluate("document.getElementById('name').value"), Json("abcd"));
    // Keys go out one at a time, 50 ms apart by default.
    const Json keys = page->evaluate("window.__keys");
    ASSERT_EQ(keys.size(), 4u);
    // Four keys give three gaps. The bound of 40 ms leaves 10 ms of slack under the nominal 50 for
    // timing jitter.
    for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_GE(keys[i].get<double>() - keys[i - 1].get<double>(), 40.0);

    page->click("#go");
    EXPECT_EQ(page->get_text("#out").value_or(""), "clicked");
    EXPECT_EQ(page->get_attribute("#go", "data-kind"), std::optional<std::string>("primary"));
    EXPECT_EQ(page->get_attribute("#go", "missing"), std::nullopt);

    // The name field still holds 'abcd' from the typing above, so the exact match below shows that
    // filling replaces the old text and does not append to it. The 2 is the number of fields
    // filled.
    EXPECT_EQ(page->fill_form({{"#name", "Somchai"}, {"#email", "s@example.com"}}), 2);
    EXPECT_EQ(page->evaluate("() => ['name', 'email'].map(id => document.getElementById(id).value)"), Json::array({"Somchai", "s@example.com"}));

    EXPECT_EQ(page->select_option("#color", "green"), std::vector<std::string>{"green"});
    // Red is selected at first, so choosing green must fire the page's change listener exactly
    // once, taking the counter from 0 to 1.
    EXPECT_EQ(page->get_text("#changes").value_or(""), "1");
    EXPECT_THROW(page->select_option("#color", "blue"), CdpError);
    page->close();
}

TEST_F(BrowserAutomationTest, EvaluateRoundTripsValuesAndReportsErrors) {
    auto page = manager_->new_page();
    EXPECT_EQ(page->evaluate("1 + 2"), Json(3));
    // An arrow function is called and its result returned, not the function itself. The Thai
    // letter, the nested array and the null show that such values survive the trip through JSON.
    EXPECT_EQ(page->evaluate("() => ({a: 'ก', b: [true, null]})"), Json::parse(R"({"a":"ก","b":[true,null]})"));
    EXPECT_EQ(page->evaluate("async () => 7"), Json(7));
    EXPECT_EQ(page->evaluate("undefined"), Json());
    try {
        page->evaluate("() => { throw new Error('boom'); }");
        FAIL() << "expected a script error";
    } catch (const CdpError& e) {
        EXPECT_NE(std::string(e.what()).find("boom"), std::string::npos);
    }
    page->close();
}

TEST_F(BrowserAutomationTest, WaitForAMissingSelectorTimesOut) {
    auto page = manager_->new_page(url("/form"));
    try {
        page->wait_for("#never", 300);
        FAIL() << "expected a time-out";
    } catch (const TimeoutError& e) {
        EXPECT_NE(std::string(e.what()).find("Timeout 300ms exceeded"), std::string::npos);
    }
    // The wait state 'commit' is not one that go_to accepts; the bad argument is reported as
    // invalid_argument, apart from the browser's own errors.
    EXPECT_THROW(page->go_to(url("/form"), "commit"), std::invalid_argument);
    page->close();
}

TEST_F(BrowserAutomationTest, ScreenshotsArePngAndWrittenWhenAPathIsGiven) {
    common::testing::TempRoot root;
    auto page = manager_->new_page(url("/long"));
    // Nothing here creates the shots folder, so the screenshot call has to do it before it writes.
    const auto path = root.path() / "shots" / "full.png";
    const std::string full = page->screenshot(path.string(), true);
    const std::string visible = page->screenshot();
    // The eight bytes that open a PNG file. None of them is zero, so the plain string literal
    // keeps them all.
    const std::string signature = "\x89PNG\r\n\x1a\n";
    EXPECT_EQ(full.substr(0, 8), signature);
    EXPECT_EQ(visible.substr(0, 8), signature);
    // The full page (3000 px tall) is a larger image than the 720 px viewport.
    EXPECT_GT(full.size(), visible.size());
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, full);

    VisionBrowserController vision(manager_);
    EXPECT_FALSE(vision.find_and_click(*page, "the blue button"));
    const Json analysed = vision.analyze_page(*page);
    if (vision.has_engine()) {
        EXPECT_GT(analysed["screenshot_size"].get<int64_t>(), 0);
    }
    else EXPECT_EQ(analysed["error"], "Vision engine not available");
    page->close();
}

TEST_F(BrowserAutomationTest, CloseEndsTheWholeBrowserAndAFreshStartWorks) {
    BrowserManager own;
    own.new_context("ctx-a", std::string("VelkTest/1.0"));
    auto page = own.new_page(std::nullopt, std::nullopt, std::string("ctx-a"));
    EXPECT_EQ(page->page_id(), "page-0");
    EXPECT_EQ(page->evaluate("navigator.userAgent"), Json("VelkTest/1.0"));
    EXPECT_EQ(page->evaluate("[innerWidth, innerHeight]"), Json::array({1280, 720}));
    const pid_t first = *own.pid();
    own.close();
    EXPECT_FALSE(own.running());
    EXPECT_TRUE(own.page_ids().empty());
    EXPECT_TRUE(own.context_ids().empty());
    // No process of the old group is left once the killed renderers have been reaped.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        // Signal 0 delivers nothing and only asks whether the group has a member; ESRCH means none
        // is left. A killed process still counts until its parent reaps it, hence up to 100 tries
        // 50 ms apart, about 5 s.
        gone = ::kill(-first, 0) == -1 && errno == ESRCH;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone);

    // The tables were emptied, so numbering starts again at page-0, and without a context name the
    // page lands in a newly made default context.
    auto again = own.new_page(url("/form"));
    EXPECT_EQ(again->page_id(), "page-0");
    EXPECT_EQ(own.context_ids(), std::vector<std::string>{"default"});
    EXPECT_EQ(again->get_title(), "Form page");
    own.close();
}

TEST_F(BrowserAutomationTest, ABrowserThatDiedIsStartedAfreshOnTheNextPage) {
    BrowserManager own;
    own.start();
    const pid_t first = *own.pid();
    ::kill(-first, SIGKILL);
    // The broken connection is noticed once the browser's socket closes.
    auto page = [&] {
        // A call to new_page may throw while the manager still takes the old connection for a
        // working one. The loop retries with 100 ms pauses and lets the 51st failure, at i == 50,
        // through to the test.
        for (int i = 0;; ++i) {
            try {
                return own.new_page(url("/form"));
            } catch (const std::exception&) {
                if (i == 50) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }();
    EXPECT_NE(*own.pid(), first);
    EXPECT_EQ(page->get_title(), "Form page");
    own.close();
}

TEST_F(BrowserAutomationTest, TheProcessWideBrowserIsMadeOnce) {
    BrowserManager& a = get_browser();
    EXPECT_EQ(&a, &get_browser());
    EXPECT_TRUE(a.running());
    a.close();  // may be started again by its next page
}

TEST(BrowserManagerKinds, OnlyChromiumCanBeDriven) {
    if (!chromium_installed()) GTEST_SKIP() << "chromium is not installed";
    struct Case {
        const char* kind;
        const char* message;
    };
    const Case cases[] = {{"firefox", "Browser type firefox cannot be driven here: only chromium is available"},
                          {"webkit", "Browser type webkit cannot be driven here: only chromium is available"},
                          {"opera", "Unknown browser type: opera"}};
    for (const auto& c : cases) {
        // The constructor only looks for the program, so a kind that cannot be driven is accepted
        // here and refused by start().
        BrowserManager m(c.kind);
        try {
            m.start();
            ADD_FAILURE() << c.kind << " started";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(m.running());
    }
}

TEST(BrowserManagerKinds, AMissingChromiumNamesItsPackage) {
    common::testing::TempRoot root;
    root.set("VELK_CHROMIUM_PATH", (root.path() / "no-such-chromium").string());
    try {
        BrowserManager m;
        FAIL() << "expected the missing-program error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("apt-get install chromium"), std::string::npos) << e.what();
    }
}

TEST(BrowserManagerKinds, AChromiumThatExitsAtOnceFailsToStart) {
    common::testing::TempRoot root;
    const auto fake = root.path() / "chromium";
    {
        // The inner block closes the file before it is run; the script could otherwise be
        // incomplete or refused as busy.
        std::ofstream out(fake);
        out << "#!/bin/sh\necho 'cannot open display' >&2\nexit 3\n";
    }
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    root.set("VELK_CHROMIUM_PATH", fake.string());
    BrowserManager m;
    try {
        m.start();
        FAIL() << "expected a start failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Browser failed to start"), std::string::npos) << e.what();
        // This text comes from the check on the child in the start loop, which sees exit code 3
        // without waiting for the time limit.
        EXPECT_NE(std::string(e.what()).find("exited with status 3"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(m.running());
}

}  // namespace
}  // namespace tools::browser_automation
