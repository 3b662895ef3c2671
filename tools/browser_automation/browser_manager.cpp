/*
 * Runs one Chromium child process and hands out page objects that drive it over a DevTools
 * connection. Starting means making a private profile folder, launching the browser on it, polling
 * a file in that folder for the port, and connecting; the manager counts as running only after the
 * last step. Asking for a context or page starts the browser when needed and replaces one that has
 * died. One mutex guards this state, and the methods ending in _locked expect the caller to hold
 * it. Teardown goes through stop_process_locked, which leaves the manager ready for another start.
 */
#include "tools/browser_automation/browser_manager.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "common/log.h"
#include "common/process.h"
#include "common/settings.h"
#include "common/text.h"

namespace tools::browser_automation {

using common::Json;

namespace {

spdlog::logger& browser_manager_log() { return common::logger("tools.browser_automation"); }

const char* flag_text(bool b) { return b ? "True" : "False"; }

std::string chromium_program() { return common::setting("VELK_CHROMIUM_PATH"); }

// Reaps the child when it has ended; answers its status text, or nothing while it runs.
std::optional<std::string> ended(pid_t pid) {
    int status = 0;
    // WNOHANG returns at once: 0 while the child runs, its pid once it has ended. A child can be
    // reaped only once, so a later call gets -1 and can no longer tell the exit status.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return std::nullopt;
    if (r < 0) return std::string("it is no longer running");
    if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
    return std::string("it stopped");
}

// The negative pid signals the whole process group, renderers included; the second kill reaches
// the child itself if no such group exists. SIGKILL cannot be caught or ignored, so the blocking
// wait ends soon, and it keeps the child from staying behind as a zombie.
void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

BrowserManager::BrowserManager(std::string browser_type, bool headless, Viewport viewport)
    : browser_type_(std::move(browser_type)), headless_(headless), viewport_(viewport) {
    program_ = common::find_program(chromium_program());
    if (program_.empty())
        throw std::runtime_error("Browser automation needs Chromium, which is not installed (looked for '" +
                                 chromium_program() +
                                 "'). Install the Debian package with: apt-get install chromium "
                                 "(or set VELK_CHROMIUM_PATH to the program)");
}

BrowserManager::~BrowserManager() {
    std::lock_guard lock(mu_);
    if (pid_) {
        pages_.clear();
        contexts_.clear();
        stop_process_locked();
    }
}

bool BrowserManager::running() const {
    std::lock_guard lock(mu_);
    // Tells whether a browser is recorded, not whether it still answers: after a crash this stays
    // true until the next start or close.
    return pid_.has_value();
}

pid_t BrowserManager::live_pid() const { return live_pid_.load(); }

std::optional<pid_t> BrowserManager::pid() const {
    std::lock_guard lock(mu_);
    return pid_;
}

std::vector<std::string> BrowserManager::page_ids() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [id, p] : pages_) out.push_back(id);
    return out;
}

std::vector<std::string> BrowserManager::context_ids() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [id, c] : contexts_) out.push_back(id);
    return out;
}

std::shared_ptr<PageController> BrowserManager::page(const std::string& page_id) const {
    std::lock_guard lock(mu_);
    auto it = pages_.find(page_id);
    return it == pages_.end() ? nullptr : it->second;
}

void BrowserManager::start() {
    std::lock_guard lock(mu_);
    start_locked();
}

void BrowserManager::start_locked() {
    if (pid_) {
        // Reuse needs all three: a connection, no failure seen on it, and a live child. Contexts
        // and pages belong to the old browser, so if one test fails both tables are emptied before
        // the new launch.
        if (connection_ && connection_->connected() && !ended(*pid_)) return;
        // The browser died or its connection broke: clear what is left and start afresh.
        browser_manager_log().warn("Browser is no longer reachable; starting a new one");
        pages_.clear();
        contexts_.clear();
        stop_process_locked();
    }
    if (browser_type_ == "firefox" || browser_type_ == "webkit")
        throw std::runtime_error("Browser type " + browser_type_ +
                                 " cannot be driven here: only chromium is available");
    if (browser_type_ != "chromium") throw std::runtime_error("Unknown browser type: " + browser_type_);

    std::string tmpl = (std::filesystem::temp_directory_path() / "velk-chromium-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("Cannot make a browser profile folder in " + tmpl);
    profile_dir_ = tmpl;

    // Port 0 lets Chromium pick a free port, which it reports through a file in the profile
    // folder. A profile of its own also keeps the launch from being handed to a Chromium already
    // running on the same one.
    std::vector<std::string> argv = {program_,
                                     "--remote-debugging-port=0",
                                     "--remote-debugging-address=127.0.0.1",
                                     "--user-data-dir=" + profile_dir_.string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-default-apps",
                                     "--disable-extensions",
                                     "--disable-sync",
                                     "--disable-crash-reporter",
                                     "--disable-breakpad",
                                     "--disable-dev-shm-usage",
                                     "--disable-gpu",
                                     "--mute-audio",
                                     "--password-store=basic",
                                     "--use-mock-keychain",
                                     "--log-level=3"};
    if (headless_) argv.push_back("--headless=new");
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back("about:blank");

    std::string error;
    common::DetachOptions detach;
    detach.pass_env = common::desktop_session_names();
    const auto pid = common::start_detached(common::Sandbox::own, argv, &error, detach);
    if (!pid) {
        std::error_code ec;
        std::filesystem::remove_all(profile_dir_, ec);
        throw std::runtime_error("Browser failed to start: " + error);
    }
    const pid_t child = static_cast<pid_t>(*pid);
    // For failures while the child may still run. It kills the group before removing the folder,
    // since a live browser would keep writing there, and it always throws.
    auto fail = [&](const std::string& why) {
        kill_group(child);
        std::error_code ec;
        std::filesystem::remove_all(profile_dir_, ec);
        throw std::runtime_error("Browser failed to start: " + why);
    };

    // Chromium writes the port it chose, then the browser endpoint's path, once it listens.
    const double limit_s = common::setting_number("VELK_BROWSER_START_TIMEOUT_S");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(limit_s * 1000));
    uint16_t port = 0;
    std::string path;
    // Each round reads the file afresh, then checks the child, then the deadline, then sleeps 50
    // ms. A file holding 40123 and a path on the next line gives port 40123; an absent file, a
    // missing second line or a number such as 70000 just means another round.
    for (;;) {
        std::ifstream in(profile_dir_ / "DevToolsActivePort");
        std::string port_line;
        if (in && std::getline(in, port_line) && std::getline(in, path) && !path.empty()) {
            try {
                const int p = std::stoi(port_line);
                if (p > 0 && p < 65536) {
                    port = static_cast<uint16_t>(p);
                    break;
                }
            } catch (const std::exception&) {
                // written only halfway yet
            }
        }
        // By now ended() has reaped the child, so this path removes the folder itself and does not
        // go through fail(), which would kill and wait.
        if (auto why = ended(child)) {
            std::error_code ec;
            std::filesystem::remove_all(profile_dir_, ec);
            throw std::runtime_error("Browser failed to start: " + program_ + " ended before it listened (" + *why +
                                     ")");
        }
        if (std::chrono::steady_clock::now() >= deadline)
            fail("no DevTools endpoint within " + fmt::format("{:g}", limit_s) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    try {
        connection_ = std::make_shared<CdpConnection>(port, path);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    pid_ = child;
    live_pid_ = child;
    std::cout << "[Browser] Started " << browser_type_ << " (headless=" << flag_text(headless_) << ")" << std::endl;
}

std::string BrowserManager::new_context(const std::optional<std::string>& context_id,
                                        const std::optional<std::string>& user_agent) {
    std::lock_guard lock(mu_);
    return new_context_locked(context_id, user_agent);
}

std::string BrowserManager::new_context_locked(const std::optional<std::string>& context_id,
                                               const std::optional<std::string>& user_agent) {
    // Comes before the id is chosen, since a restart empties contexts_ and so changes the count.
    // With only 'default' in the table, the next unnamed context is ctx-1.
    start_locked();
    const std::string id = context_id.value_or("ctx-" + std::to_string(contexts_.size()));
    const Json r = connection_->call("Target.createBrowserContext", {{"disposeOnDetach", true}});
    contexts_[id] = BrowserContext{id, common::json_text(r, "browserContextId"), viewport_, user_agent};
    return id;
}

std::shared_ptr<PageController> BrowserManager::new_page(const std::optional<std::string>& url,
                                                         const std::optional<std::string>& page_id,
                                                         const std::optional<std::string>& context_id) {
    std::shared_ptr<PageController> page;
    {
        // The lock covers creating the page but not the navigation below, so a slow load does not
        // hold up other callers.
        std::lock_guard lock(mu_);
        start_locked();
        const std::string ctx_id = context_id.value_or("default");
        if (!contexts_.count(ctx_id)) new_context_locked(ctx_id, std::nullopt);
        const BrowserContext ctx = contexts_.at(ctx_id);
        const std::string id = page_id.value_or("page-" + std::to_string(pages_.size()));

        // The tab opens blank so that events, viewport and user agent are in place before the real
        // URL loads.
        const Json target = connection_->call("Target.createTarget",
                                              {{"url", "about:blank"}, {"browserContextId", ctx.cdp_id}});
        const std::string target_id = common::json_text(target, "targetId");
        const Json attached =
            connection_->call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}});
        auto session = make_page_session(target_id, common::json_text(attached, "sessionId"));
        page = std::make_shared<PageController>(connection_, session, id);
        const std::string sid = common::json_text(attached, "sessionId");
        // Without these calls the browser sends no page, lifecycle or network events for the tab.
        connection_->call("Page.enable", Json::object(), sid);
        connection_->call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, sid);
        connection_->call("Network.enable", Json::object(), sid);
        page->set_viewport_size(ctx.viewport.width, ctx.viewport.height);
        if (ctx.user_agent) page->set_user_agent(*ctx.user_agent);
        // A reused id takes over: the old page is closed once its successor is ready, then its
        // table entry is overwritten.
        if (auto old = pages_.find(id); old != pages_.end()) old->second->close();
        pages_[id] = page;
    }
    // If the load fails this throws, but the page is already in the table and can be reached by
    // its id.
    if (url) page->go_to(*url, "load");
    std::cout << "[Browser] Created page: " << page->page_id() << " -> " << url.value_or("blank") << std::endl;
    return page;
}

void BrowserManager::stop_process_locked() {
    if (connection_) {
        try {
            // Asks for an orderly exit and allows 2 s for the answer. The kill below follows in
            // either case, because a reply does not prove that the processes are gone.
            connection_->call("Browser.close", Json::object(), "", 2.0);
        } catch (const std::exception& e) {
            browser_manager_log().debug("Browser.close: {}", e.what());
        }
        connection_->close();
        connection_.reset();
    }
    if (pid_) kill_group(*pid_);
    pid_.reset();
    live_pid_ = 0;
    std::error_code ec;
    if (!profile_dir_.empty()) std::filesystem::remove_all(profile_dir_, ec);
    profile_dir_.clear();
}

void BrowserManager::close() {
    std::lock_guard lock(mu_);
    // Pages, contexts and process go in that order, since the first two steps need a working
    // browser. Errors here are only logged, so a dead page does not prevent the kill; on a
    // connection known to be broken each context call fails at once and costs no waiting.
    for (auto& [id, page] : pages_) {
        try {
            page->close();
        } catch (const std::exception& e) {
            browser_manager_log().debug("Closing page {}: {}", id, e.what());
        }
    }
    if (connection_) {
        for (const auto& [id, ctx] : contexts_) {
            try {
                connection_->call("Target.disposeBrowserContext", {{"browserContextId", ctx.cdp_id}}, "", 5.0);
            } catch (const std::exception& e) {
                browser_manager_log().debug("Closing context {}: {}", id, e.what());
            }
        }
    }
    stop_process_locked();
    pages_.clear();
    contexts_.clear();
    std::cout << "[Browser] Closed" << std::endl;
}

BrowserManager& get_browser() {
    // Initialising a function-local static is thread-safe, and if start() throws, the next call
    // tries again.
    static BrowserManager* manager = [] {
        auto* m = new BrowserManager();
        m->start();
        // The manager is never destroyed, and the browser runs in its own session: end it with the program.
        std::atexit([] {
            // The test for zero matters: kill with pid 0 would signal this program's own process
            // group.
            if (const pid_t p = manager->live_pid(); p > 0) ::kill(-p, SIGKILL);
        });
        return m;
    }();
    return *manager;
}

}  // namespace tools::browser_automation
