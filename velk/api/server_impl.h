#pragma once
// The server's insides, shared by server.cpp (sessions, rounds, start and stop) and server_connections.cpp
// (admission, idle lists, accepting): Boost.Asio and Beast stay within these files.

// Boost 1.74's Asio/Beast need <utility> first under g++ 12 in C++20.
#include <utility>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "common/thread.h"
#include "velk/api/request_reader.h"
#include "velk/api/respond.h"
#include "velk/api/server.h"

namespace velk::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Named worker threads over one io_context (Asio's own thread_pool starts threads nobody can name). A
// handler that still throws is logged and its thread goes on running the others.
class WorkerPool {
  public:
    WorkerPool(std::size_t threads, common::ThreadFamily name) : guard_(asio::make_work_guard(ioc_)) {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.push_back(common::start_thread(name.numbered(i), [this] { run(); }));
    }
    asio::io_context& context() { return ioc_; }
    // Ends the threads once their current handlers return; handlers not yet started are dropped.
    void stop() {
        guard_.reset();
        ioc_.stop();
    }
    // Waits for the threads; a pool thread stopping its own server cannot join itself and is let go.
    void join() {
        for (auto& t : threads_) {
            if (!t.joinable()) continue;
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else
                t.join();
        }
    }

  private:
    void run() {
        for (;;) {
            try {
                ioc_.run();
                return;
            } catch (const std::exception& e) {
                common::logger("velk.api").warn("worker handler failed: {}", e.what());
            } catch (...) {
                common::logger("velk.api").warn("worker handler failed");
            }
        }
    }

    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;  // started in the constructor, joined by join()
};

namespace server_detail {

inline std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

inline std::string peer_text(const tcp::socket& socket) {
    beast::error_code ec;
    auto ep = socket.remote_endpoint(ec);
    if (ec) return "";
    auto a = ep.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

inline bool is_loopback(const tcp::endpoint& ep) {
    auto a = ep.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
    return a.is_loopback();
}

class Session;

// Logs a fault that escaped the handling of one accepted connection.
void log_accept_fault(const char* what) noexcept;

// A session's place in its loop's list of connections waiting for a request; the list is intrusive, so
// marking a connection idle and busy again on every request allocates nothing. A connection is on it from
// its admission, or the end of its last answer, until its next request is whole (or refused): it may be
// closed to make room for a newcomer whatever part of a request it has sent, and once taken for that it
// never begins to answer.
struct IdleLink {
    IdleLink* prev = nullptr;
    IdleLink* next = nullptr;
    bool linked = false;
    bool evicted = false;           // taken off the list to be closed; it answers nothing more
    bool slot_handed_over = false;  // its place in its address's count went to the connection admitted for it
    std::chrono::steady_clock::time_point since;  // when it began to wait (lists are oldest first)
    const std::string* address = nullptr;        // the client address the session was admitted for
};

// One I/O loop: its io_context, the thread that runs it, and the state only that loop touches.
struct IoLoop {
    // Before ioc: the sessions the loop destroys on its way out unlink themselves from this list.
    std::mutex idle_mu;  // guards idle_head, idle_tail and the IdleLinks of this loop's sessions
    IdleLink* idle_head = nullptr;
    IdleLink* idle_tail = nullptr;
    asio::io_context ioc{1};
    std::unique_ptr<tcp::acceptor> acceptor;  // this loop's own, when every loop accepts for itself
    // Accepting paused after a failed accept (out of descriptors): the timer that resumes it, the wait it
    // is on (growing while accepts keep failing) and whether it is paused. The loop thread's alone.
    std::unique_ptr<asio::steady_timer> accept_timer;
    std::chrono::steady_clock::duration accept_wait{};
    bool accept_paused = false;
    std::thread thread;
    // Cheap requests waiting for this loop's next round, and whether it is posted; the loop thread's
    // alone. After ioc, so that the sessions it holds close their sockets while the loop still exists.
    std::vector<std::shared_ptr<Session>> round_waiting;
    bool round_posted = false;

    void mark_idle(IdleLink* link);
    // Takes the link off the list because its request is whole or answered: false when it was evicted
    // first, and then the session closes instead.
    bool claim(IdleLink* link);
    // Takes the link off the list for good (the session ends): whether its address slot was handed over.
    bool forget(IdleLink* link);
    void unlink(IdleLink* link);  // idle_mu held
    // The oldest idle link (of that address, when given); idle_mu held.
    IdleLink* oldest(const std::string* address) const;
    // Queues a whole cheap request for the next round, posting the round when it is the first.
    void wait_for_round(std::shared_ptr<Session> session);
    void run_round();
};

struct PeriodicTask {
    std::string name;
    double first_delay_s;
    std::function<double()> task;
    // The delay the task last asked for (its first delay before it has run): when a run throws, the task
    // runs again after it. Touched only by the task's own runs, one at a time.
    double last_delay_s = 0.0;
    // Failures not yet reported, and when the last report was written (negative: never); likewise touched
    // only by the task's own runs.
    uint64_t unreported_failures = 0;
    double reported_at = -1.0;
};

// The connections a server may hold open under an open-file limit of `limit` descriptors: the limit less a
// reserve for the files, the database, outgoing calls and the loops' own descriptors (a quarter of the
// limit, at least 32 and at most 1024). 0 for no limit (RLIM_INFINITY).
std::size_t connection_bound_for_descriptors(uint64_t limit);

}  // namespace server_detail

// Sessions, timers and pool jobs point at the Impl without owning it: the Server owns it alone, and its
// members are declared so that everything a pending handler touches outlives the io_context.
struct Server::Impl {
    using IoLoop = server_detail::IoLoop;
    using PeriodicTask = server_detail::PeriodicTask;
    ServerOptions options;
    RequestHandler handler;
    HeaderFilter filter;
    InlineCheck runs_inline;
    std::atomic<std::size_t> open_connections{0};
    // The bound admit() applies: options.max_connections, or less when the open-file limit is lower.
    std::size_t max_connections = 0;
    // One descriptor held back (/dev/null) so that, out of descriptors, the newest connection can still be
    // taken and closed at once instead of waiting in the backlog for a server that cannot take it.
    std::mutex reserve_mu;  // guards reserve_fd
    int reserve_fd = -1;
    std::atomic<int> paused_acceptors{0};  // loops whose accepting is paused
    // When "accept failed" was last logged, and the failures since; the loop threads share them.
    std::mutex accept_log_mu;  // guards accept_logged_at and accept_failures
    std::chrono::steady_clock::time_point accept_logged_at{};
    uint64_t accept_failures = 0;
    std::mutex conn_mu;  // guards per_address
    std::unordered_map<std::string, std::size_t> per_address;
    std::vector<PeriodicTask> tasks;
    // Loop 0 also runs the timers and, unless every loop accepts for itself, the one acceptor.
    std::vector<std::unique_ptr<IoLoop>> loops;
    bool accept_per_loop = false;           // every loop has an acceptor of its own on the one port
    std::atomic<std::size_t> next_loop{0};  // round-robin hand-out of accepted connections
    std::unique_ptr<WorkerPool> pool;  // request handlers only
    // Periodic tasks run here, one thread per task, never on the request pool: a pass blocked on a peer
    // (or on this very node, when the bootstrap address leads back here) then never holds a worker that
    // the request it waits for needs.
    std::unique_ptr<WorkerPool> task_pool;
    uint16_t bound_port = 0;

    std::mutex mu_;  // guards stopped_ and started_
    std::condition_variable stopped_cv_;
    bool stopped_ = false;
    bool started_ = false;

    void do_accept(IoLoop& loop);
    void on_accept(tcp::socket socket, IoLoop& loop);
    // After a failed accept: closes the newest waiting connection with the reserve descriptor when the
    // process is out of descriptors, logs (at most once per interval) and pauses the loop's accepting
    // for a wait that doubles while accepts keep failing.
    void accept_failed(IoLoop& loop, const beast::error_code& ec);
    // Pauses the loop's accepting for its current wait (a connection closing ends it early).
    void pause_accepting(IoLoop& loop);
    // Arms the acceptor again; when even that fails, pauses and tries again after the wait.
    void rearm_accept(IoLoop& loop);
    void shed_newest_connection(tcp::acceptor& acc);
    void wake_paused_acceptors();
    // Whether a new connection from `ip` is taken; counts it for its address when it is. An address at its
    // cap gets in by closing its own oldest connection without a whole request, whose place in the count
    // the new one takes; it is refused when it has none. The count never passes the cap.
    bool admit(const std::string& ip, bool loopback);
    void release(const std::string& ip);
    // Closes the oldest connection without a whole request, of that address when given, on any loop; with
    // `hand_over_slot` its place in its address's count goes to the caller's new connection. False when
    // there is none.
    bool evict_oldest_idle(const std::string* address, bool hand_over_slot);
    void arm(std::shared_ptr<asio::steady_timer> timer, std::size_t index, double delay_s);
};

namespace server_detail {

class Session : public std::enable_shared_from_this<Session>, public IdleLink {
  public:
    // The connection was admitted (and counted for its address) by Impl::admit; its socket belongs to
    // `loop`, whose thread alone runs the session from here on.
    Session(tcp::socket socket, Server::Impl* server, IoLoop* loop, std::string peer_ip)
        : stream_(std::move(socket)),
          server_(server),
          loop_(loop),
          peer_ip_(std::move(peer_ip)),
          reader_(RequestLimits{server->options.header_limit, server->options.max_header_fields,
                                server->options.target_limit, server->options.body_limit,
                                server->options.body_limit_detail}) {
        address = &peer_ip_;
        server_->open_connections.fetch_add(1);
    }
    ~Session() {
        if (!loop_->forget(this)) server_->release(peer_ip_);
        server_->open_connections.fetch_sub(1);
        // Its descriptor is free from here on: an acceptor paused for want of descriptors tries again now.
        if (server_->paused_acceptors.load() > 0) {
            beast::error_code ec;
            stream_.socket().close(ec);
            server_->wake_paused_acceptors();
        }
    }

    void start() {
        guarded([this] { read_header(); });
    }

    // Closes the connection to make room for a new one. It was taken off its loop's list already, so
    // whatever it has read meanwhile is never answered (see claim()).
    void evict() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->guarded([&] { self->close(); }); });
    }

    // Answers the cheap request waiting for `round`. Called by the round on the session's own loop.
    void answer_in_round(uint64_t round) {
        guarded([&] {
            request().io_round = round;
            send(run_handler(), keep_alive_);
        });
    }

  private:
    // Every piece of a session's work runs through here: whatever it throws (a bad allocation, a fault of
    // its own) ends this connection alone, logged once, and never leaves the loop's handler.
    template <class Work>
    void guarded(Work&& work) noexcept {
        try {
            work();
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail("an exception of unknown type");
        }
    }

    void fail(const char* what) noexcept {
        if (!failed_) {
            failed_ = true;
            try {
                common::logger("velk.api").error("connection from {} closed: {}", peer_ip_, what);
            } catch (...) {
            }
        }
        close();
    }

    Request& request() { return reader_.request(); }

    void read_header() {
        reader_.reset();
        head_only_ = false;
        // Two clocks: a kept-alive connection waits keep_alive_timeout_s for the next request to begin,
        // and from its first byte the request has request_timeout_s of its own.
        awaiting_first_byte_ = !first_ && buffer_.size() == 0;
        stream_.expires_after(seconds(awaiting_first_byte_ ? server_->options.keep_alive_timeout_s
                                                           : server_->options.request_timeout_s));
        loop_->mark_idle(this);
        take();
    }

    // The bytes at hand go to the reader, which judges each as it comes (head, body, chunk lines and
    // trailers) and takes no more than its caps allow; more are read only when it needs them. What is
    // left after a whole request stays for the next one.
    void take() {
        while (true) {
            const std::string_view have(static_cast<const char*>(buffer_.data().data()), buffer_.size());
            std::size_t used = 0;
            const RequestReader::Step step = reader_.read(have, used);
            buffer_.consume(used);
            switch (step) {
                case RequestReader::Step::Head:
                    if (!on_head()) return;
                    continue;
                case RequestReader::Step::Whole:
                    return on_whole();
                case RequestReader::Step::Refused:
                    return on_refused();
                case RequestReader::Step::NeedMore:
                    break;
            }
            break;
        }
        stream_.async_read_some(buffer_.prepare(kReadSize),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->guarded([&] { self->on_read(ec, n); });
                                });
    }

    void on_read(beast::error_code ec, std::size_t n) {
        buffer_.commit(n);
        if (ec) {
            if (!leave_waiting()) return close();
            // A head cut short by the end of the stream can never be whole.
            if (ec == asio::error::eof && reader_.started() && !reading_body_)
                return send(detail_response(400, reader_text::kBadRequest), false);
            return close();
        }
        if (n > 0 && awaiting_first_byte_) {
            awaiting_first_byte_ = false;
            stream_.expires_after(seconds(server_->options.request_timeout_s));
        }
        take();
    }

    // Leaves the list of connections without a whole request: false when the session was evicted first,
    // and then it closes without answering.
    bool leave_waiting() { return loop_->claim(this); }

    // A request the reader refused: the connection ends after the answer.
    void on_refused() {
        first_ = false;
        head_only_ = reader_.head_only();
        if (!leave_waiting()) return close();
        send(detail_response(reader_.refusal().status, reader_.refusal().detail), false);
    }

    // The head is whole: the filter, the body's limit and the interim answer. False when the session
    // answers or waits now; true when the body is to be read from the bytes at hand on.
    bool on_head() {
        first_ = false;
        reading_body_ = false;
        head_only_ = reader_.head_only();
        Request& req = request();
        req.peer_ip = peer_ip_;
        keep_alive_ = reader_.keep_alive();
        if (server_->filter) {
            std::optional<Response> refusal;
            try {
                refusal = server_->filter(req);
            } catch (const std::exception& ex) {
                common::logger("velk.api").error("request filter failed: {}", ex.what());
                refusal = detail_response(500, "Internal Server Error");
            } catch (...) {
                common::logger("velk.api").error("request filter failed: an exception of unknown type");
                refusal = detail_response(500, "Internal Server Error");
            }
            if (refusal) {
                if (!leave_waiting()) close();
                else send(std::move(*refusal), keep_alive_ && !reader_.has_body());
                return false;
            }
        }
        const bool continue_first = reader_.expects_continue();
        switch (reader_.begin_body()) {
            case RequestReader::Step::Whole:
                on_whole();
                return false;
            case RequestReader::Step::Refused:
                on_refused();
                return false;
            default:
                break;
        }
        reading_body_ = true;
        stream_.expires_after(seconds(server_->options.request_timeout_s));
        if (!continue_first) return true;
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(stream_, asio::buffer(kContinue),
                          [self = shared_from_this()](beast::error_code wec, std::size_t) {
                              self->guarded([&] {
                                  if (wec) return self->close();
                                  self->take();
                              });
                          });
        return false;
    }

    void on_whole() {
        reading_body_ = false;
        if (!leave_waiting()) return close();
        if (runs_inline()) {
            request().on_io_thread = true;
            return loop_->wait_for_round(shared_from_this());
        }
        stream_.expires_never();
        // The handler may take long (brain queries): it runs on the pool, and its answer is written
        // back on this connection's strand.
        asio::post(server_->pool->context(), [self = shared_from_this()]() mutable {
            self->guarded([&] {
                Response res = self->run_handler();
                auto executor = self->stream_.get_executor();
                asio::post(executor, [self, res = std::move(res)]() mutable {
                    self->guarded([&] { self->send(std::move(res), self->keep_alive_); });
                });
            });
        });
    }

    bool runs_inline() {
        if (!server_->runs_inline) return false;
        try {
            return server_->runs_inline(request());
        } catch (const std::exception& e) {
            common::logger("velk.api").error("inline check failed: {}", e.what());
        } catch (...) {
            common::logger("velk.api").error("inline check failed: an exception of unknown type");
        }
        return false;
    }

    // A handler that throws is answered 500 and the connection goes on.
    Response run_handler() {
        Request& req = request();
        try {
            return server_->handler(req);
        } catch (const HttpError& e) {
            return detail_response(e.status(), e.detail());
        } catch (const std::exception& e) {
            common::logger("velk.api").error("{} {} failed: {}", req.method, req.path, e.what());
        } catch (...) {
            common::logger("velk.api").error("{} {} failed: an exception of unknown type", req.method, req.path);
        }
        return detail_response(500, "Internal Server Error");
    }

    // The head is laid into a buffer the session keeps, and head and body go out in one gathered write.
    // An answer to HEAD is framed as the GET answer would be (its Content-Length included) and carries no
    // body, so the next answer on the connection begins where the client looks for it.
    void send(Response res, bool keep_alive) {
        head_.clear();
        write_response_head(res, keep_alive, head_);
        body_ = std::move(res.body);
        // The reader knows a HEAD from its first four bytes, so a refusal of one cut short has no body either.
        if (head_only_ || reader_.head_only() || !response_allows_body(res.status)) body_.clear();
        const std::array<asio::const_buffer, 2> out{asio::buffer(head_), asio::buffer(body_)};
        stream_.expires_after(seconds(server_->options.request_timeout_s));
        asio::async_write(stream_, out, [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
            self->guarded([&] {
                if (ec) return self->close();
                if (!keep_alive) return self->linger_close();
                self->read_header();
            });
        });
    }

    void close() noexcept {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
    }

    // After an answer that ends the connection (often a refusal sent before the body was read), the
    // client's unread bytes are drained for a moment: closing with them pending would reset the connection
    // and could destroy the answer before the client reads it.
    void linger_close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(std::chrono::seconds(2));
        drain();
    }

    void drain() {
        if (!drain_buf_) drain_buf_ = std::make_unique<std::array<char, 16384>>();
        stream_.async_read_some(asio::buffer(*drain_buf_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->guarded([&] {
                                        self->drained_ += n;
                                        if (ec || self->drained_ > LINGER_LIMIT) return self->close();
                                        self->drain();
                                    });
                                });
    }

    // Bytes read at a time: with the reader taking every byte it is given (or leaving them for the next
    // request), the connection's buffer never holds more than one read and what a whole request left.
    static constexpr std::size_t kReadSize = 16384;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    Server::Impl* server_;
    IoLoop* loop_;
    std::string head_;  // the answer being written: its head, then its body
    std::string body_;
    std::string peer_ip_;
    RequestReader reader_;
    bool keep_alive_ = true;
    bool first_ = true;
    bool head_only_ = false;     // the request is HEAD: its answer carries no body
    bool reading_body_ = false;  // the head was read and the body is coming
    bool failed_ = false;        // an exception ended the connection (logged once)
    bool awaiting_first_byte_ = false;  // a kept-alive connection waits for the next request to begin
    static constexpr std::size_t LINGER_LIMIT = 8 * 1024 * 1024;
    std::unique_ptr<std::array<char, 16384>> drain_buf_;
    std::size_t drained_ = 0;
};

}  // namespace server_detail

}  // namespace velk::api
