#pragma once
// Starts and stops a headless Chromium and keeps its browser contexts and pages under ids. The browser is a
// child started through common/process in its own process group, with a private profile folder that is
// removed at close, and the DevTools protocol on a loopback port reached over one WebSocket. Closing kills
// the whole group, so no renderer outlives the manager. Firefox and WebKit cannot be driven here.
//
// Settings: VELK_CHROMIUM_PATH (default "chromium" on PATH), VELK_BROWSER_START_TIMEOUT_S (default 30).
// As root Chromium refuses its sandbox, so the manager passes --no-sandbox when it runs as root.
//
// Thread-safe: the tables are guarded; one thread should drive each page.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/browser_automation/cdp_connection.h"
#include "tools/browser_automation/page_controller.h"

namespace tools::browser_automation {

struct Viewport {
    int width = 1280;
    int height = 720;
};

// A browser context: its own cookies and storage, the manager's viewport and an optional user agent.
struct BrowserContext {
    std::string id;
    std::string cdp_id;  // the browser's id for it
    Viewport viewport;
    std::optional<std::string> user_agent;
};

class BrowserManager {
  public:
    // Throws std::runtime_error naming Chromium and its Debian package when the program is not installed.
    explicit BrowserManager(std::string browser_type = "chromium", bool headless = true, Viewport viewport = {});
    ~BrowserManager();
    BrowserManager(const BrowserManager&) = delete;
    BrowserManager& operator=(const BrowserManager&) = delete;

    // Does nothing when the browser runs. Throws std::runtime_error for another browser kind ("Unknown browser
    // type: <kind>", or the kinds that cannot be driven here) and when Chromium does not come up.
    void start();
    // Starts the browser when needed; the id defaults to "ctx-<number of contexts so far>". Answers the id.
    std::string new_context(const std::optional<std::string>& context_id = std::nullopt,
                            const std::optional<std::string>& user_agent = std::nullopt);
    // Opens a tab in the named context (made when missing, "default" without a name); the id defaults to
    // "page-<number of pages so far>"; with a URL, navigates and waits for the load event.
    std::shared_ptr<PageController> new_page(const std::optional<std::string>& url = std::nullopt,
                                             const std::optional<std::string>& page_id = std::nullopt,
                                             const std::optional<std::string>& context_id = std::nullopt);
    // Closes every page and context, ends the browser (its whole process group) and empties the tables.
    // The manager may be started again.
    void close();

    bool running() const;
    const std::string& browser_type() const { return browser_type_; }
    bool headless() const { return headless_; }
    const Viewport& viewport() const { return viewport_; }
    std::vector<std::string> page_ids() const;
    std::vector<std::string> context_ids() const;
    std::shared_ptr<PageController> page(const std::string& page_id) const;
    // The browser's process id (its group id too), or nothing when stopped.
    std::optional<pid_t> pid() const;
    // The same without taking the lock (0 when stopped), for exit handlers.
    pid_t live_pid() const;

  private:
    void start_locked();
    std::string new_context_locked(const std::optional<std::string>& context_id,
                                   const std::optional<std::string>& user_agent);
    void stop_process_locked();

    const std::string browser_type_;
    const bool headless_;
    const Viewport viewport_;
    std::string program_;
    std::atomic<pid_t> live_pid_{0};

    mutable std::mutex mu_;  // guards everything below
    std::shared_ptr<CdpConnection> connection_;
    std::optional<pid_t> pid_;
    std::filesystem::path profile_dir_;
    std::map<std::string, BrowserContext> contexts_;
    std::map<std::string, std::shared_ptr<PageController>> pages_;
};

// The process-wide manager, made and started on first call; never destroyed.
BrowserManager& get_browser();

}  // namespace tools::browser_automation
