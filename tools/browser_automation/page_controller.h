#pragma once
// One browser tab, driven over the DevTools connection: navigation with load, DOM-ready or network-idle waits,
// typing, clicking, waiting for elements, screenshots, reading text and attributes, running scripts, forms,
// drop-downs, the viewport, scripts run at the start of every document, and the page's response and
// failed-request events. Made by BrowserManager::new_page; the manager keeps it registered until it closes.
//
// One thread drives a page at a time; the event callbacks run on the connection's I/O thread and must be
// quick (record and return). Selectors are CSS selectors; times are in milliseconds. Selectors and values
// reach the page as JSON literals, never spliced into script text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "tools/browser_automation/cdp_connection.h"

namespace tools::browser_automation {

// A response the page received.
struct ResponseInfo {
    std::string url;
    std::string method;
    int status = 0;
};

// A request that failed without a response ("net::ERR_CONNECTION_REFUSED", "net::ERR_ABORTED", ...).
struct FailedRequestInfo {
    std::string url;
    std::string method;
    std::string failure;
};

struct PageSession;  // the tab's state, fed by the connection's events

class PageController {
  public:
    static constexpr int DEFAULT_TIMEOUT_MS = 30000;
    static constexpr int NETWORK_IDLE_MS = 500;

    PageController(std::shared_ptr<CdpConnection> connection, std::shared_ptr<PageSession> session,
                   std::string page_id);
    ~PageController();
    PageController(const PageController&) = delete;
    PageController& operator=(const PageController&) = delete;

    const std::string& page_id() const { return page_id_; }

    // `wait_until`: "networkidle" (no request in flight for 500 ms after the load event), "load" or
    // "domcontentloaded". Throws CdpError for a refused navigation, TimeoutError past `timeout_ms`,
    // std::invalid_argument for another wait name.
    void go_to(const std::string& url, const std::string& wait_until = "networkidle",
               int timeout_ms = DEFAULT_TIMEOUT_MS);
    // Types `text` key by key with `delay_ms` between keys into the element (focused first).
    void type(const std::string& selector, const std::string& text, int delay_ms = 50,
              int timeout_ms = DEFAULT_TIMEOUT_MS);
    // A left mouse click at the element's centre (scrolled into view first).
    void click(const std::string& selector, int timeout_ms = DEFAULT_TIMEOUT_MS);
    // Waits until an element matches; TimeoutError past the time-out.
    void wait_for(const std::string& selector, int timeout_ms = DEFAULT_TIMEOUT_MS);
    // PNG bytes of the visible area (or the whole page); also written to `path` when given.
    std::string screenshot(const std::optional<std::string>& path = std::nullopt, bool full_page = false);
    std::optional<std::string> get_text(const std::string& selector, int timeout_ms = DEFAULT_TIMEOUT_MS);
    std::optional<std::string> get_attribute(const std::string& selector, const std::string& attribute,
                                             int timeout_ms = DEFAULT_TIMEOUT_MS);
    // Runs `script` in the page: an expression, or a function (called without arguments); promises are
    // awaited; the result comes back as JSON (undefined as null). A thrown error becomes CdpError.
    common::Json evaluate(const std::string& script);
    // Waits until the network is idle.
    void wait_for_navigation(int timeout_ms = DEFAULT_TIMEOUT_MS);
    std::string get_title();
    std::string get_url();
    // Fills each selector with its value; answers how many were filled.
    int fill_form(const std::map<std::string, std::string>& form_data, int timeout_ms = DEFAULT_TIMEOUT_MS);
    // Selects the option whose value (else label) is `value`; answers the selected values.
    std::vector<std::string> select_option(const std::string& selector, const std::string& value,
                                           int timeout_ms = DEFAULT_TIMEOUT_MS);
    // Closes the tab. Idempotent.
    void close();
    bool closed() const;

    // The raw calls beside the common actions.
    // "load", "domcontentloaded" or "networkidle" of the current document.
    void wait_for_load_state(const std::string& state, int timeout_ms = DEFAULT_TIMEOUT_MS);
    // The element's rendered text, or nothing when no element matches.
    std::optional<std::string> inner_text(const std::string& selector);
    void set_viewport_size(int width, int height);
    void set_user_agent(const std::string& user_agent);
    // Runs `source` at the start of every new document of this page (before the page's own scripts).
    void add_init_script(const std::string& source);
    void on_response(std::function<void(const ResponseInfo&)> callback);
    void on_request_failed(std::function<void(const FailedRequestInfo&)> callback);

    // A function text called with `args` (a JSON array) as its arguments; the result as JSON.
    common::Json call_function(const std::string& function_text, const common::Json& args = common::Json::array());

  private:
    common::Json send(const std::string& method, const common::Json& params = common::Json::object());
    common::Json evaluate_expression(const std::string& expression);

    std::shared_ptr<CdpConnection> connection_;
    std::shared_ptr<PageSession> session_;
    std::string page_id_;
    int listener_id_ = 0;
};

// Creates the tab state and subscribes it to the connection's events of `session_id`; answers the listener id.
std::shared_ptr<PageSession> make_page_session(const std::string& target_id, const std::string& session_id);
int subscribe_page_session(CdpConnection& connection, const std::shared_ptr<PageSession>& session);

}  // namespace tools::browser_automation
