#pragma once
// One WebSocket to a browser's DevTools endpoint, speaking its JSON command protocol: `call` sends a command
// (to the browser, or to an attached page's session) and waits for its answer; every event the browser sends
// goes to the registered listeners. Boost.Beast stays inside the .cpp: one I/O thread reads and writes.
//
// Thread-safe: any thread may `call`, add or remove listeners. Listeners run on the I/O thread and must not
// `call` (the answer would wait behind them); they may `send` a command whose answer nobody waits for.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/json.h"

namespace tools::browser_automation {

// A command the browser refused, or a connection that broke.
class CdpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A wait that ran past its time-out: "Timeout <ms>ms exceeded ...".
class TimeoutError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CdpEvent {
    std::string session_id;  // "" for browser-level events
    std::string method;
    common::Json params;
};

class CdpConnection {
  public:
    using Listener = std::function<void(const CdpEvent&)>;

    // Connects to ws://127.0.0.1:<port><path>; throws CdpError when that fails within `connect_timeout_s`.
    CdpConnection(uint16_t port, const std::string& path, double connect_timeout_s = 10.0);
    ~CdpConnection();
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    // Sends `method` and waits for its result. Throws CdpError with the browser's message when it refuses,
    // TimeoutError past `timeout_s`, CdpError when the connection is closed.
    common::Json call(const std::string& method, const common::Json& params = common::Json::object(),
                      const std::string& session_id = "", double timeout_s = 30.0);
    // Sends `method` without waiting for its answer (safe from a listener).
    void send(const std::string& method, const common::Json& params, const std::string& session_id = "");

    int add_listener(Listener listener);
    void remove_listener(int id);
    bool connected() const;
    // Closes the socket and ends the I/O thread; pending calls fail. Idempotent.
    void close();

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tools::browser_automation
