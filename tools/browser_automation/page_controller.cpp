/*
 * Drives one browser tab through DevTools commands and turns the tab's events into state that
 * waits can test. Commands are called from the driving thread and block until answered; events
 * arrive on the I/O thread, where PageSession::handle updates the session under its mutex and
 * wakes the load-state waits. Element waits, page reads and form work go through
 * evaluate_expression, which turns a script failure into CdpError, while clicks, keys and pictures
 * use protocol commands of their own. No command may be waited for while the session mutex is
 * held, because the I/O thread needs that mutex to get on to the answer.
 */
#include "tools/browser_automation/page_controller.h"

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "common/hash.h"
#include "common/text.h"

namespace tools::browser_automation {

using common::Json;
using Clock = std::chrono::steady_clock;

namespace {

// What a request event said, kept because a failure event carries just the request id, and a
// response event does not give the method.
struct RequestRecord {
    std::string url;
    std::string method;
};

// How often a selector wait asks the page again.
constexpr auto SELECTOR_POLL = std::chrono::milliseconds(100);
// Requests remembered for naming failures and responses; old ones go first past this many.
constexpr std::size_t MAX_REMEMBERED_REQUESTS = 5000;

std::string ms_text(int ms) { return std::to_string(ms) + "ms"; }

}  // namespace

// Shared between the driving thread, which waits and registers callbacks, and the I/O thread,
// which feeds in events.
struct PageSession {
    // Both ids are set before the listener is added and stay unchanged, so they are read without
    // the lock.
    std::string target_id;  // also the id of the main frame
    std::string session_id;

    std::mutex mu;  // guards everything below
    // Notified after a state change made under `mu`; waiters test their condition again on every
    // wake.
    std::condition_variable cv;
    // The main frame's current document. Lifecycle events that carry another loader id do not set
    // the load flags.
    std::string loader_id;
    bool dom_loaded = true;  // a fresh tab holds a loaded blank document
    bool loaded = true;
    // Requests sent but neither finished nor failed. A response alone does not remove an entry, as
    // its body may still be loading.
    std::unordered_map<std::string, RequestRecord> in_flight;
    // Outlives `in_flight`, so a request can still be named after it has finished.
    std::unordered_map<std::string, RequestRecord> requests;
    Clock::time_point last_activity = Clock::now();
    bool detached = false;
    std::vector<std::function<void(const ResponseInfo&)>> response_callbacks;
    std::vector<std::function<void(const FailedRequestInfo&)>> failed_callbacks;

    void handle(CdpConnection& connection, const CdpEvent& event);
    // The caller must hold `mu`. With the last activity at 10.0 s and nothing in flight, this
    // turns true at 10.5 s. The 500 ms must match NETWORK_IDLE_MS, from which wait_for_load_state
    // works out when to wake: a longer time here would make that loop spin on a wake time already
    // past.
    bool network_idle(Clock::time_point now) const {
        return loaded && in_flight.empty() && now - last_activity >= std::chrono::milliseconds(500);
    }
};

// Runs on the I/O thread. State changes happen under the lock; callbacks are copied there and
// called after it is released.
void PageSession::handle(CdpConnection& connection, const CdpEvent& event) {
    const Json& p = event.params;
    std::vector<std::function<void(const ResponseInfo&)>> on_response;
    std::vector<std::function<void(const FailedRequestInfo&)>> on_failed;
    ResponseInfo response;
    FailedRequestInfo failure;
    {
        std::lock_guard lock(mu);
        if (event.method == "Page.lifecycleEvent") {
            // Subframes send lifecycle events too; without this test an iframe's load would count
            // as the page's.
            if (common::json_text(p, "frameId") != target_id) return;
            const std::string name = common::json_text(p, "name");
            const std::string loader = common::json_text(p, "loaderId");
            // A new document starts with both flags down. The loader comparison in the next
            // branches keeps a late event of the replaced document from marking the new one as
            // loaded.
            if (name == "init") {
                loader_id = loader;
                dom_loaded = loaded = false;
            } else if (name == "DOMContentLoaded" && loader == loader_id) {
                dom_loaded = true;
            } else if (name == "load" && loader == loader_id) {
                loaded = true;
            }
            last_activity = Clock::now();
        } else if (event.method == "Network.requestWillBeSent") {
            const Json& req = p.value("request", Json::object());
            RequestRecord rec{common::json_text(req, "url"), common::json_text(req, "method", "GET")};
            // Returning before the request is recorded keeps data URLs out of the idle test and
            // leaves the activity time alone.
            if (rec.url.rfind("data:", 0) == 0) return;  // answered in the page, never on the wire
            const std::string id = common::json_text(p, "requestId");
            if (requests.size() >= MAX_REMEMBERED_REQUESTS) requests.clear();
            // A redirect reuses its request id, so a chain of hops counts as one request in flight
            // and the record holds the latest URL.
            in_flight[id] = rec;
            requests[id] = rec;
            last_activity = Clock::now();
        } else if (event.method == "Network.responseReceived") {
            const std::string id = common::json_text(p, "requestId");
            const Json& res = p.value("response", Json::object());
            auto it = requests.find(id);
            // The method comes from the remembered request; "GET" stands in when the id is
            // unknown.
            response = {common::json_text(res, "url"), it != requests.end() ? it->second.method : "GET",
                        static_cast<int>(common::json_int(res, "status"))};
            on_response = response_callbacks;
        } else if (event.method == "Network.loadingFinished") {
            // Erasing an id that was not recorded, such as that of a data URL, does nothing.
            in_flight.erase(common::json_text(p, "requestId"));
            last_activity = Clock::now();
        } else if (event.method == "Network.loadingFailed") {
            const std::string id = common::json_text(p, "requestId");
            auto it = requests.find(id);
            if (it == requests.end()) return;
            failure = {it->second.url, it->second.method, common::json_text(p, "errorText")};
            in_flight.erase(id);
            last_activity = Clock::now();
            on_failed = failed_callbacks;
        } else if (event.method == "Page.javascriptDialogOpening") {
            // An alert nobody answers would stop the page's scripts and every later call.
            connection.send("Page.handleJavaScriptDialog", {{"accept", false}}, session_id);
            // No waiter tests anything that a dialog changes, so none is woken.
            return;
        } else if (event.method == "Inspector.detached" || event.method == "Target.targetCrashed") {
            detached = true;
        } else {
            return;
        }
        // Reached when an event changed the state or was a response; ignored events have returned
        // above.
        cv.notify_all();
    }
    // Called without `mu`, so a callback may register another callback on the page without locking
    // itself out. As these are copies, one may still run just after close() has emptied the lists.
    for (const auto& cb : on_response) cb(response);
    for (const auto& cb : on_failed) cb(failure);
}

// Fills in the ids before anyone subscribes, since the listener compares events against them.
std::shared_ptr<PageSession> make_page_session(const std::string& target_id, const std::string& session_id) {
    auto s = std::make_shared<PageSession>();
    s->target_id = target_id;
    s->session_id = session_id;
    return s;
}

// The listener holds the session weakly, so it does not keep a dropped tab's state alive and does
// nothing once that state is gone. The connection is captured by reference and must outlive the
// listener.
int subscribe_page_session(CdpConnection& connection, const std::shared_ptr<PageSession>& session) {
    std::weak_ptr<PageSession> weak = session;
    return connection.add_listener([weak, &connection](const CdpEvent& event) {
        auto s = weak.lock();
        if (!s) return;
        // Events from the tab carry its session id. The detach notice comes at browser level with
        // an empty one, and names the tab's session in its parameters instead.
        if (event.session_id == s->session_id) {
            s->handle(connection, event);
        } else if (event.session_id.empty() && event.method == "Target.detachedFromTarget" &&
                   common::json_text(event.params, "sessionId") == s->session_id) {
            std::lock_guard lock(s->mu);
            s->detached = true;
            s->cv.notify_all();
        }
    });
}

// The parameters have been moved from by the time the body runs, so it subscribes through the
// members.
PageController::PageController(std::shared_ptr<CdpConnection> connection, std::shared_ptr<PageSession> session,
                               std::string page_id)
    : connection_(std::move(connection)), session_(std::move(session)), page_id_(std::move(page_id)) {
    listener_id_ = subscribe_page_session(*connection_, session_);
}

// Stops the events but leaves the tab open; closing it takes close().
PageController::~PageController() { connection_->remove_listener(listener_id_); }

// Sends to this tab's session and waits up to 30000 / 1000.0 = 30 s, whatever time-out the public
// method was given.
Json PageController::send(const std::string& method, const Json& params) {
    return connection_->call(method, params, session_->session_id, DEFAULT_TIMEOUT_MS / 1000.0);
}

// Asks for the value itself rather than a handle to it, and waits for a promise to settle. The
// user gesture flag lets the script do things a browser allows only after user input.
Json PageController::evaluate_expression(const std::string& expression) {
    const Json r = send("Runtime.evaluate", {{"expression", expression},
                                             {"returnByValue", true},
                                             {"awaitPromise", true},
                                             {"userGesture", true}});
    if (r.contains("exceptionDetails")) {
        const Json& d = r["exceptionDetails"];
        // The description of an Error holds its message and stack, while a thrown plain value may
        // have none; then the general text is used.
        std::string text = common::json_text(d.value("exception", Json::object()), "description");
        if (text.empty()) text = common::json_text(d, "text", "script error");
        // Keeps the first line, so a stack trace stays out of the message. wait_for tells script
        // errors from a vanished context by the "Script error" prefix, so the two must change
        // together.
        throw CdpError("Script error: " + common::split(text, "\n", 1).front());
    }
    const Json& result = r.value("result", Json::object());
    // A result without a value, as for undefined or NaN, becomes JSON null.
    return result.contains("value") ? result["value"] : Json();
}

// The brackets make a function text an expression, so it can be stored and then called. The line
// break before the closing bracket ends a trailing // comment in the script, which would otherwise
// swallow the rest of the wrapper.
Json PageController::evaluate(const std::string& script) {
    // A function text is called; any other text is taken as an expression. Either may give a promise.
    return evaluate_expression("(async () => { const __velk_v = (" + script +
                               "\n); return typeof __velk_v === 'function' ? await __velk_v() : await __velk_v; })()");
}

// `args` must be an array, as it is spread into the call: for ["#a", "b"] the page runs
// (f)(...["#a","b"]), which is f("#a", "b").
Json PageController::call_function(const std::string& function_text, const Json& args) {
    return evaluate_expression("(" + function_text + ")(..." + common::dumps(args, {.compact = true}) + ")");
}

// Tests the state first and the deadline after it, so a time-out of 0 still succeeds when the
// state is already reached.
void PageController::wait_for_load_state(const std::string& state, int timeout_ms) {
    if (state != "load" && state != "domcontentloaded" && state != "networkidle")
        throw std::invalid_argument("Unknown load state: " + state +
                                    " (expected load, domcontentloaded or networkidle)");
    // Fixed once, so events that wake the loop do not lengthen the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Held through the tests and given up only inside wait_until, so no event can slip in between
    // a test and the sleep.
    std::unique_lock lock(session_->mu);
    for (;;) {
        if (session_->detached) throw CdpError("Page closed while waiting for " + state);
        const auto now = Clock::now();
        if (state == "load" && session_->loaded) return;
        if (state == "domcontentloaded" && session_->dom_loaded) return;
        if (state == "networkidle" && session_->network_idle(now)) return;
        if (now >= deadline) throw TimeoutError("Timeout " + ms_text(timeout_ms) + " exceeded waiting for " + state);
        // Idleness comes from time passing, with no event to announce it, so the wait must end by
        // itself. With the last activity 200 ms ago it sleeps 300 ms more, or until the deadline
        // if that is sooner; new activity wakes it to work this out again.
        auto wake = deadline;
        if (state == "networkidle" && session_->loaded && session_->in_flight.empty())
            wake = std::min(wake, session_->last_activity + std::chrono::milliseconds(NETWORK_IDLE_MS));
        session_->cv.wait_until(lock, wake);
    }
}

// The wait name is checked before the navigation is sent, so a wrong one leaves the tab where it
// was.
void PageController::go_to(const std::string& url, const std::string& wait_until, int timeout_ms) {
    if (wait_until != "load" && wait_until != "domcontentloaded" && wait_until != "networkidle")
        throw std::invalid_argument("Unknown wait_until: " + wait_until +
                                    " (expected load, domcontentloaded or networkidle)");
    // One time budget covers the command, the switch to the new document and the load wait.
    const auto start = Clock::now();
    try {
        const Json r = connection_->call("Page.navigate", {{"url", url}}, session_->session_id, timeout_ms / 1000.0);
        // A failed navigation is answered with an error text, not refused as a command. This
        // CdpError passes the catch below, so loading is not stopped for it.
        if (const std::string err = common::json_text(r, "errorText"); !err.empty())
            throw CdpError(err + " at " + url);
        // A navigation within the same document, such as to a fragment, has no loader id and sends
        // no new "init", so there is no switch to wait for.
        const std::string loader = common::json_text(r, "loaderId");
        if (!loader.empty()) {
            // The new document's first lifecycle event may come before or after the answer.
            std::unique_lock lock(session_->mu);
            const auto deadline = start + std::chrono::milliseconds(timeout_ms);
            // Without this wait the old document's flags, still true, would end the load wait at
            // once. A detached tab also ends it, and wait_for_load_state then throws CdpError.
            if (!session_->cv.wait_until(lock, deadline,
                                         [&] { return session_->loader_id == loader || session_->detached; }))
                throw TimeoutError("Timeout " + ms_text(timeout_ms) + " exceeded navigating to " + url);
        }
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // Passes on what is left: 30000 ms with 1200 spent leaves 28800. The floor of 0 still
        // allows one test of the state.
        wait_for_load_state(wait_until, std::max<int>(0, timeout_ms - static_cast<int>(spent)));
    } catch (const TimeoutError&) {
        // A navigation left running would hold the tab (and every later script call) until the server answers.
        connection_->send("Page.stopLoading", Json::object(), session_->session_id);
        // Thrown anew so that the message gives the caller's full time-out, not the remainder
        // handed to the load wait.
        throw TimeoutError("Timeout " + ms_text(timeout_ms) + " exceeded navigating to " + url);
    }
    std::cout << "[Page:" << page_id_ << "] Navigated to " << url << std::endl;
}

// Waits for presence in the document, not for visibility. The page is asked before the deadline is
// tested, so a time-out of 0 asks once. TimeoutError is not a CdpError, so one from the call
// itself leaves the loop.
void PageController::wait_for(const std::string& selector, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        try {
            if (call_function("(s) => document.querySelector(s) !== null", Json::array({selector})) == Json(true))
                return;
        } catch (const CdpError& e) {
            // While a document is replaced its script context is briefly gone: ask again. A script error (an
            // invalid selector) or a lost browser will not mend by waiting.
            if (std::string_view(e.what()).rfind("Script error", 0) == 0 || !connection_->connected()) throw;
        }
        if (Clock::now() >= deadline)
            throw TimeoutError("Timeout " + ms_text(timeout_ms) + " exceeded waiting for selector \"" + selector +
                               "\"");
        std::this_thread::sleep_for(SELECTOR_POLL);
    }
}

// Scrolls before measuring, because mouse events take viewport coordinates. An element at left 100
// with width 40 is clicked at x = 120.
void PageController::click(const std::string& selector, int timeout_ms) {
    wait_for(selector, timeout_ms);
    const Json box = call_function(R"((s) => {
        const el = document.querySelector(s);
        if (!el) return null;
        el.scrollIntoView({block: 'center', inline: 'center'});
        const r = el.getBoundingClientRect();
        return {x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height};
    })",
                                   Json::array({selector}));
    // The element can vanish between the wait and this script.
    if (box.is_null()) throw CdpError("Element not found: " + selector);
    // An element with display: none matches the selector but measures 0 by 0, which leaves no
    // point to click.
    if (box["w"].get<double>() <= 0 || box["h"].get<double>() <= 0)
        throw CdpError("Element is not visible: " + selector);
    const double x = box["x"].get<double>(), y = box["y"].get<double>();
    // Moving first lets the page see the pointer arrive, so hover handlers run before the press.
    send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}});
    for (const char* kind : {"mousePressed", "mouseReleased"})
        send("Input.dispatchMouseEvent",
             {{"type", kind}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
}

// Focus is set once, and keys go to whatever has the focus: a page that moves it while typing
// receives the rest there.
void PageController::type(const std::string& selector, const std::string& text, int delay_ms, int timeout_ms) {
    wait_for(selector, timeout_ms);
    call_function("(s) => { const el = document.querySelector(s); if (el) el.focus(); }", Json::array({selector}));
    // Split by code point, so a character outside the basic plane, such as an emoji, is one key
    // press and not two halves.
    const std::u32string cps = common::to_u32(text);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        // Sleeps between keys and not before the first: three characters at 50 ms take two pauses,
        // 100 ms.
        if (i > 0 && delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        const std::string ch = common::from_cp(cps[i]);
        if (cps[i] == U'\n' || cps[i] == U'\r') {
            Json enter = {{"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}};
            Json down = enter;
            down["type"] = "keyDown";
            // The text makes the key act as typed input, so Enter breaks a line or submits a form
            // instead of being just a key signal.
            down["text"] = "\r";
            send("Input.dispatchKeyEvent", down);
            // `down` is a copy taken earlier, so the release carries no text.
            enter["type"] = "keyUp";
            send("Input.dispatchKeyEvent", enter);
            continue;
        }
        send("Input.dispatchKeyEvent", {{"type", "keyDown"}, {"key", ch}, {"text", ch}, {"unmodifiedText", ch}});
        send("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", ch}});
    }
}

// The picture is returned whether or not it is also written to a file.
std::string PageController::screenshot(const std::optional<std::string>& path, bool full_page) {
    Json params = {{"format", "png"}};
    if (full_page) {
        const Json m = send("Page.getLayoutMetrics");
        // Prefers the size in CSS pixels, the unit the clip uses, and falls back to the other
        // field when the browser does not send it.
        Json size = m.value("cssContentSize", m.value("contentSize", Json::object()));
        const double w = std::ceil(size.value("width", 1280.0)), h = std::ceil(size.value("height", 720.0));
        // Rounded up so that a fractional edge is kept: a height of 900.2 gives 901. The minimum
        // of 1 keeps the clip from being empty on a page without content.
        params["clip"] = {{"x", 0}, {"y", 0}, {"width", std::max(1.0, w)}, {"height", std::max(1.0, h)}, {"scale", 1}};
        params["captureBeyondViewport"] = true;
    }
    const Json r = send("Page.captureScreenshot", params);
    std::string bytes = common::base64_decode(common::json_text(r, "data"));
    if (bytes.empty()) throw CdpError("Screenshot failed: the browser sent no image");
    if (path) {
        const std::filesystem::path target(*path);
        // A bare file name has no parent, and there is then no directory to create.
        if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A failed open also leaves the stream in error, so this one test covers opening and
        // writing.
        if (!out) throw std::runtime_error("Cannot write screenshot: " + *path);
        std::cout << "[Page:" << page_id_ << "] Screenshot saved: " << *path << std::endl;
    }
    return bytes;
}

// Gives nothing if the element vanishes after the wait; an element without text gives an empty
// string. textContent includes text that styles hide, unlike inner_text.
std::optional<std::string> PageController::get_text(const std::string& selector, int timeout_ms) {
    wait_for(selector, timeout_ms);
    const Json v = call_function("(s) => { const el = document.querySelector(s); return el ? el.textContent : null; }",
                                 Json::array({selector}));
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// A missing attribute gives nothing, while one that is present but empty gives an empty string.
std::optional<std::string> PageController::get_attribute(const std::string& selector, const std::string& attribute,
                                                         int timeout_ms) {
    wait_for(selector, timeout_ms);
    const Json v = call_function(
        "(s, a) => { const el = document.querySelector(s); return el ? el.getAttribute(a) : null; }",
        Json::array({selector, attribute}));
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// Does not wait for the element. The fallback to textContent serves elements without innerText,
// such as SVG ones.
std::optional<std::string> PageController::inner_text(const std::string& selector) {
    const Json v = call_function(
        "(s) => { const el = document.querySelector(s); return el ? (el.innerText ?? el.textContent) : null; }",
        Json::array({selector}));
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// Looks at the current document, so it returns at once when the page is already idle and no new
// navigation has begun.
void PageController::wait_for_navigation(int timeout_ms) { wait_for_load_state("networkidle", timeout_ms); }

std::string PageController::get_title() {
    const Json v = evaluate_expression("document.title");
    return v.is_string() ? v.get<std::string>() : "";
}

std::string PageController::get_url() {
    const Json v = evaluate_expression("location.href");
    return v.is_string() ? v.get<std::string>() : "";
}

// Fields are filled in the map's order, sorted by selector, not in page order. Each wait has the
// full time-out, and an exception leaves the earlier fields filled.
int PageController::fill_form(const std::map<std::string, std::string>& form_data, int timeout_ms) {
    int n = 0;
    for (const auto& [selector, value] : form_data) {
        wait_for(selector, timeout_ms);
        // Setting the value from script fires no events, so input and change are sent by hand;
        // they bubble so that handlers on a parent form hear them.
        call_function(R"((s, v) => {
            const el = document.querySelector(s);
            el.focus();
            el.value = v;
            el.dispatchEvent(new Event('input', {bubbles: true}));
            el.dispatchEvent(new Event('change', {bubbles: true}));
        })",
                      Json::array({selector, value}));
        ++n;
    }
    std::cout << "[Page:" << page_id_ << "] Filled " << n << " form fields" << std::endl;
    return n;
}

// An exact value match among all the options wins over a label match. In a multiple select the
// option joins those already chosen, so the answer may hold several values.
std::vector<std::string> PageController::select_option(const std::string& selector, const std::string& value,
                                                       int timeout_ms) {
    wait_for(selector, timeout_ms);
    const Json r = call_function(R"((s, v) => {
        const el = document.querySelector(s);
        if (!el || el.tagName !== 'SELECT') return {error: 'not a drop-down'};
        const opts = Array.from(el.options);
        const opt = opts.find(o => o.value === v) || opts.find(o => o.label === v);
        if (!opt) return {error: 'no option'};
        opt.selected = true;
        el.dispatchEvent(new Event('input', {bubbles: true}));
        el.dispatchEvent(new Event('change', {bubbles: true}));
        return {selected: opts.filter(o => o.selected).map(o => o.value)};
    })",
                                 Json::array({selector, value}));
    // The script reports these two cases as data, so the selector and value can be named in the
    // message here.
    const std::string err = common::json_text(r, "error");
    if (err == "not a drop-down") throw CdpError("Element is not a <select>: " + selector);
    if (!err.empty()) throw CdpError("No option '" + value + "' in " + selector);
    std::vector<std::string> out;
    for (const auto& v : r.value("selected", Json::array()))
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// A scale factor of 1 makes one CSS pixel one picture pixel, whatever the screen of the machine.
void PageController::set_viewport_size(int width, int height) {
    send("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

void PageController::set_user_agent(const std::string& user_agent) {
    send("Emulation.setUserAgentOverride", {{"userAgent", user_agent}});
}

// The document already loaded is not touched, so this has to come before go_to to affect that
// page.
void PageController::add_init_script(const std::string& source) {
    send("Page.addScriptToEvaluateOnNewDocument", {{"source", source}});
}

// Locked because the I/O thread copies this list while handling a response. Responses that came
// earlier are not replayed.
void PageController::on_response(std::function<void(const ResponseInfo&)> callback) {
    std::lock_guard lock(session_->mu);
    session_->response_callbacks.push_back(std::move(callback));
}

void PageController::on_request_failed(std::function<void(const FailedRequestInfo&)> callback) {
    std::lock_guard lock(session_->mu);
    session_->failed_callbacks.push_back(std::move(callback));
}

// Also true after the tab crashed or was detached from outside, not just after close().
bool PageController::closed() const {
    std::lock_guard lock(session_->mu);
    return session_->detached;
}

// The flag is set under the lock first, so a second call returns at once, as does a call on a tab
// that is already gone.
void PageController::close() {
    {
        std::lock_guard lock(session_->mu);
        if (session_->detached) return;
        session_->detached = true;
        session_->response_callbacks.clear();
        session_->failed_callbacks.clear();
    }
    try {
        // Sent with the lock released, since the tab's events need it while the answer is on its
        // way. Closing a target is a browser-level command, hence the empty session id, and the
        // wait is 5 s instead of 30.
        connection_->call("Target.closeTarget", {{"targetId", session_->target_id}}, "", 5.0);
    } catch (const std::exception&) {
        // the browser is gone already
    }
    std::cout << "[Page:" << page_id_ << "] Closed" << std::endl;
}

}  // namespace tools::browser_automation
