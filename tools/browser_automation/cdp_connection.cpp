/*
 * Speaks the DevTools protocol over one WebSocket to a browser on the loopback address. Callers on
 * other threads put messages in a queue that a single I/O thread writes out; that thread also
 * reads, matching replies to waiting calls by id and passing events to the listeners. The table of
 * waiting calls, shared under one mutex, is where the two sides meet. Once the connection fails or
 * is closed, waiting calls are woken with an error and new ones are refused for good.
 */
#include "tools/browser_automation/cdp_connection.h"

// Boost 1.74's Asio/Beast need <utility> first under g++ 12 in C++20.
#include <utility>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/thread.h"

namespace tools::browser_automation {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using common::Json;

namespace {

// Screenshots of long pages travel as one message of base64 text.
constexpr std::size_t MAX_MESSAGE_BYTES = 256u * 1024u * 1024u;

struct Pending {
    bool done = false;
    Json result;
    std::string error;  // non-empty: the call failed with this text
};

}  // namespace

// The read and write handlers and the I/O thread hold shared pointers to this, so it lives until
// the last of them has finished, even if the owning connection object is gone.
struct CdpConnection::Impl : std::enable_shared_from_this<Impl> {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    beast::flat_buffer buffer;
    std::deque<std::string> outbox;  // I/O thread only
    bool writing = false;            // I/O thread only
    std::thread io_thread;

    std::mutex mu;  // guards pending, next_id, closed, listeners, next_listener
    std::condition_variable cv;
    std::map<int64_t, Pending> pending;
    int64_t next_id = 0;
    bool closed = false;
    std::map<int, std::shared_ptr<Listener>> listeners;
    int next_listener = 0;

    // Sets closed under the lock that enqueue takes, so no call can slip in after this and wait
    // for a reply that cannot come. Calls already answered but not yet collected keep their
    // result.
    void fail_all(const std::string& why) {
        std::lock_guard lock(mu);
        closed = true;
        for (auto& [id, p] : pending) {
            if (!p.done) {
                p.done = true;
                p.error = why;
            }
        }
        cv.notify_all();
    }

    void read_loop() {
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->fail_all("Browser connection closed: " + ec.message());
                return;
            }
            std::string text = beast::buffers_to_string(self->buffer.data());
            self->buffer.consume(self->buffer.size());
            self->dispatch(text);
            self->read_loop();
        });
    }

    void dispatch(const std::string& text) {
        Json msg;
        try {
            msg = common::parse_json(text);
        } catch (const std::exception& e) {
            common::logger("tools.browser_automation").debug("Unreadable DevTools message: {}", e.what());
            return;
        }
        if (!msg.is_object()) return;
        if (msg.contains("id") && msg["id"].is_number_integer()) {
            const int64_t id = msg["id"].get<int64_t>();
            std::lock_guard lock(mu);
            auto it = pending.find(id);
            if (it == pending.end()) return;  // nobody waits (sent without waiting, or timed out)
            it->second.done = true;
            if (msg.contains("error")) {
                const Json& err = msg["error"];
                std::string message = common::json_text(err, "message", "DevTools error");
                // A message 'Bad value' with data 'x' becomes 'Bad value: x'.
                if (err.is_object() && err.contains("data") && err["data"].is_string())
                    message += ": " + err["data"].get<std::string>();
                it->second.error = message;
            } else {
                it->second.result = msg.value("result", Json::object());
            }
            cv.notify_all();
            return;
        }
        CdpEvent event{common::json_text(msg, "sessionId"), common::json_text(msg, "method"),
                       msg.value("params", Json::object())};
        // Listeners run from a copy, without the lock, so they may add or remove listeners; one
        // removed meanwhile can still get this event. They run on the I/O thread and must not use
        // call(), because its reply could not be read until they return.
        std::vector<std::shared_ptr<Listener>> copy;
        {
            std::lock_guard lock(mu);
            for (const auto& [id, l] : listeners) copy.push_back(l);
        }
        for (const auto& l : copy) {
            try {
                (*l)(event);
            } catch (const std::exception& e) {
                common::logger("tools.browser_automation").debug("DevTools listener failed: {}", e.what());
            }
        }
    }

    // Keeps to one write at a time, as Beast requires. The text stays at the front of the queue
    // until its handler runs, because the buffer only points to it; appending to a deque does not
    // move it. A message queued meanwhile is picked up by the handler's own write_next.
    void write_next() {
        if (outbox.empty()) {
            writing = false;
            return;
        }
        writing = true;
        ws.text(true);
        ws.async_write(asio::buffer(outbox.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->outbox.pop_front();
            if (ec) {
                self->fail_all("Browser connection closed: " + ec.message());
                self->outbox.clear();
                self->writing = false;
                return;
            }
            self->write_next();
        });
    }

    void post_write(std::string text) {
        asio::post(ioc, [self = shared_from_this(), text = std::move(text)]() mutable {
            self->outbox.push_back(std::move(text));
            if (!self->writing) self->write_next();
        });
    }

    int64_t enqueue(const std::string& method, const Json& params, const std::string& session_id, bool wait) {
        // Posted under the lock, so nothing reaches the loop after close() has drained it.
        std::lock_guard lock(mu);
        if (closed) throw CdpError("Browser connection closed");
        const int64_t id = ++next_id;
        // A reply without a slot is dropped by dispatch, so the slot is made before the message is
        // posted.
        if (wait) pending[id] = Pending{};
        Json msg = {{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : params}};
        if (!session_id.empty()) msg["sessionId"] = session_id;
        post_write(common::dumps(msg, {.compact = true}));
        return id;
    }
};

CdpConnection::CdpConnection(uint16_t port, const std::string& path, double connect_timeout_s)
    : impl_(std::make_shared<Impl>()) {
    auto& impl = *impl_;
    // Here would_block stands for no outcome yet: the handlers overwrite it with success or an
    // error, so if it is still there after run_for, the time ran out.
    beast::error_code result = asio::error::would_block;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    impl.ws.next_layer().async_connect(endpoint, [&](beast::error_code ec) {
        if (ec) {
            result = ec;
            return;
        }
        impl.ws.async_handshake("127.0.0.1:" + std::to_string(port), path,
                                [&](beast::error_code hec) { result = hec; });
    });
    impl.ioc.run_for(std::chrono::milliseconds(static_cast<int64_t>(connect_timeout_s * 1000)));
    if (result) {
        const std::string why = result == asio::error::would_block ? "timed out" : result.message();
        throw CdpError("Cannot connect to the browser's DevTools endpoint: " + why);
    }
    // The context stopped when run_for ran out of work; without restart the thread's run() would
    // return at once. The first read is armed before the thread starts, so run() has work to stay
    // for.
    impl.ioc.restart();
    impl.ws.read_message_max(MAX_MESSAGE_BYTES);
    impl.read_loop();
    impl.io_thread = common::start_thread("cdp-io", [self = impl_] {
        self->ioc.run();
    });
}

CdpConnection::~CdpConnection() { close(); }

void CdpConnection::close() {
    // A second close() finds no joinable thread and returns. It must not be called from a
    // listener, since the I/O thread would then join itself.
    if (!impl_->io_thread.joinable()) return;
    impl_->fail_all("Browser connection closed");
    asio::post(impl_->ioc, [self = impl_] {
        beast::error_code ec;
        self->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        self->ws.next_layer().close(ec);
    });
    // The aborted read and writes finish with errors and re-arm nothing, so the loop runs out of work.
    impl_->io_thread.join();
    // When the browser went away first the loop had already ended: run what was posted since (each holds the
    // connection), so nothing is left queued.
    impl_->ioc.restart();
    impl_->ioc.run();
}

bool CdpConnection::connected() const {
    std::lock_guard lock(impl_->mu);
    // Turns false only after a read or write fails or close() runs, so a browser that hangs still
    // counts as connected.
    return !impl_->closed;
}

Json CdpConnection::call(const std::string& method, const Json& params, const std::string& session_id,
                         double timeout_s) {
    const int64_t id = impl_->enqueue(method, params, session_id, true);
    std::unique_lock lock(impl_->mu);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(timeout_s * 1000));
    // The slot stays in the table until this caller takes it out, answered or not; a reply after a
    // time-out then finds no slot and is dropped.
    const bool done = impl_->cv.wait_until(lock, deadline, [&] { return impl_->pending[id].done; });
    Pending p = std::move(impl_->pending[id]);
    impl_->pending.erase(id);
    if (!done) {
        // A limit of 2.0 for Browser.close gives 'Timeout 2000ms exceeded waiting for
        // Browser.close'.
        throw TimeoutError("Timeout " + std::to_string(static_cast<int64_t>(timeout_s * 1000)) +
                           "ms exceeded waiting for " + method);
    }
    if (!p.error.empty()) throw CdpError(method + ": " + p.error);
    return p.result;
}

void CdpConnection::send(const std::string& method, const Json& params, const std::string& session_id) {
    try {
        // No slot is made, so the browser's answer, an error included, is never seen. Nothing here
        // waits for a reply, so listeners may use it.
        impl_->enqueue(method, params, session_id, false);
    } catch (const CdpError&) {
        // closed: nothing to tell
    }
}

int CdpConnection::add_listener(Listener listener) {
    std::lock_guard lock(impl_->mu);
    const int id = ++impl_->next_listener;
    impl_->listeners[id] = std::make_shared<Listener>(std::move(listener));
    return id;
}

void CdpConnection::remove_listener(int id) {
    std::lock_guard lock(impl_->mu);
    impl_->listeners.erase(id);
}

}  // namespace tools::browser_automation
