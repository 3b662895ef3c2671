#pragma once
// The server's insides, shared by server.cpp (sessions, rounds, start and stop) and server_connections.cpp
// (admission, idle lists, accepting): Boost.Asio and Beast stay within these files.

#include <pthread.h>

// Boost 1.74's Asio/Beast need <utility> first under g++ 12 in C++20.
#include <utility>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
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
#include "velk/api/request_head.h"
#include "velk/api/respond.h"
#include "velk/api/server.h"

namespace velk::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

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
};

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
    std::mutex conn_mu;  // guards per_address
    std::unordered_map<std::string, std::size_t> per_address;
    std::vector<PeriodicTask> tasks;
    // Loop 0 also runs the timers and, unless every loop accepts for itself, the one acceptor.
    std::vector<std::unique_ptr<IoLoop>> loops;
    bool accept_per_loop = false;           // every loop has an acceptor of its own on the one port
    std::atomic<std::size_t> next_loop{0};  // round-robin hand-out of accepted connections
    std::unique_ptr<asio::thread_pool> pool;  // request handlers only
    // Periodic tasks run here, one thread per task, never on the request pool: a pass blocked on a peer
    // (or on this very node, when the bootstrap address leads back here) then never holds a worker that
    // the request it waits for needs.
    std::unique_ptr<asio::thread_pool> task_pool;
    uint16_t bound_port = 0;

    std::mutex mu_;  // guards stopped_ and started_
    std::condition_variable stopped_cv_;
    bool stopped_ = false;
    bool started_ = false;

    void do_accept(IoLoop& loop);
    void on_accept(tcp::socket socket, IoLoop& loop);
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
        : stream_(std::move(socket)), server_(server), loop_(loop), peer_ip_(std::move(peer_ip)) {
        address = &peer_ip_;
        server_->open_connections.fetch_add(1);
    }
    ~Session() {
        if (!loop_->forget(this)) server_->release(peer_ip_);
        server_->open_connections.fetch_sub(1);
    }

    void start() { read_header(); }

    // Closes the connection to make room for a new one. It was taken off its loop's list already, so
    // whatever it has read meanwhile is never answered (see claim()).
    void evict() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

  private:
    void read_header() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_->options.header_limit));
        // The size limit is applied once the header has passed the filter, so that its refusals
        // (redirects, bans) come first. (Not boost::none: this Beast compares a length against an
        // empty optional as "greater" and refuses every announced body.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        // Two clocks: a kept-alive connection waits keep_alive_timeout_s for the next request to begin,
        // and from its first byte the request has request_timeout_s of its own.
        awaiting_first_byte_ = !first_ && buffer_.size() == 0;
        stream_.expires_after(seconds(awaiting_first_byte_ ? server_->options.keep_alive_timeout_s
                                                           : server_->options.request_timeout_s));
        loop_->mark_idle(this);
        scan_.reset();
        take_header();
    }

    // The head is judged as its bytes come, and parsed once whole: bytes that can no longer become a
    // request are refused at once, and its lines are judged as sent (the parser itself would take any
    // number of fields and unfold folded lines without a trace).
    void take_header() {
        const std::string_view have(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        switch (scan_.scan(have)) {
            case RequestHeadScanner::Verdict::Whole:
                return parse_header(scan_.end());
            case RequestHeadScanner::Verdict::Malformed:
                return refuse_header(detail_response(400, "Bad request"));
            case RequestHeadScanner::Verdict::TooManyFields:
                return refuse_header(detail_response(431, "Too many header fields (max " +
                                                              std::to_string(server_->options.max_header_fields) +
                                                              ")"));
            case RequestHeadScanner::Verdict::Folded:
                return refuse_header(detail_response(400, "Folded header lines are not accepted"));
            case RequestHeadScanner::Verdict::NeedMore:
                break;
        }
        const std::size_t limit = server_->options.header_limit;
        if (have.size() >= limit) return on_header(http::error::header_limit);
        const std::size_t room = std::min<std::size_t>(limit - have.size(), 16384);
        stream_.async_read_some(buffer_.prepare(room),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->buffer_.commit(n);
                                    if (ec == asio::error::eof && self->buffer_.size() > 0)
                                        ec = http::error::partial_message;
                                    else if (ec == asio::error::eof)
                                        ec = http::error::end_of_stream;
                                    if (ec) return self->on_header(ec);
                                    if (n > 0 && self->awaiting_first_byte_) {
                                        self->awaiting_first_byte_ = false;
                                        self->stream_.expires_after(
                                            seconds(self->server_->options.request_timeout_s));
                                    }
                                    self->take_header();
                                });
    }

    void parse_header(std::size_t length) {
        const BodyFraming framing = judge_body_framing(scan_);
        if (framing.status != 0) return refuse_header(detail_response(framing.status, framing.detail));
        const std::string_view header(static_cast<const char*>(buffer_.data().data()), length);
        beast::error_code ec;
        const std::size_t used = parser_->put(asio::buffer(header.data(), header.size()), ec);
        buffer_.consume(used);
        if (!ec && !parser_->is_header_done()) ec = http::error::bad_line_ending;
        // The parser must frame a coded body exactly as judged: else the body would be read as requests.
        if (!ec && scan_.has_transfer_encoding() && !parser_->chunked()) ec = http::error::bad_transfer_encoding;
        on_header(ec);
    }

    // Leaves the list of connections without a whole request: false when the session was evicted first,
    // and then it closes without answering.
    bool leave_waiting() { return loop_->claim(this); }

    // A header refused before it was parsed: its bytes are dropped and the connection ends after the answer.
    void refuse_header(Response refusal) {
        first_ = false;
        if (!leave_waiting()) return close();
        send(std::move(refusal), false);
    }

    void on_header(beast::error_code ec) {
        first_ = false;
        if (ec) {
            if (!leave_waiting()) return close();
            if (ec == http::error::header_limit) {
                return send(detail_response(431, "Request header fields too large"), false);
            }
            if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
                ec != asio::error::connection_reset && ec != asio::error::eof &&
                ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor) {
                return send(detail_response(400, "Bad request"), false);
            }
            return close();
        }
        auto& h = parser_->get();
        request_ = Request{};
        request_.method = std::string(h.method_string());
        request_.target = std::string(h.target());
        split_target(request_.target, request_.path, request_.query);
        for (const auto& field : h) {
            // The parser admits only token characters in a name, so ASCII lower-casing is the whole job.
            const auto raw = field.name_string();
            std::string name(raw.data(), raw.size());
            for (char& c : name)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            const auto value = field.value();
            auto [it, inserted] = request_.headers.try_emplace(std::move(name), value.data(), value.size());
            if (!inserted) {
                it->second += ", ";
                it->second.append(value.data(), value.size());
            }
        }
        request_.peer_ip = peer_ip_;
        keep_alive_ = h.keep_alive();
        bool has_body = parser_->content_length().value_or(0) > 0 || parser_->chunked();

        if (server_->filter) {
            std::optional<Response> refusal;
            try {
                refusal = server_->filter(request_);
            } catch (const std::exception& ex) {
                common::logger("velk.api").error("request filter failed: {}", ex.what());
                refusal = detail_response(500, "Internal Server Error");
            }
            if (refusal) {
                if (!leave_waiting()) return close();
                return send(std::move(*refusal), keep_alive_ && !has_body);
            }
        }
        const auto limit = server_->options.body_limit;
        if (parser_->content_length() && *parser_->content_length() > limit) {
            if (!leave_waiting()) return close();
            return send(detail_response(413, server_->options.body_limit_detail), false);
        }
        parser_->body_limit(limit);
        auto expect = h[http::field::expect];
        if (!expect.empty() && beast::iequals(expect, "100-continue")) {
            auto cont =
                std::make_shared<http::response<http::empty_body>>(http::status::continue_, h.version());
            http::async_write(stream_, *cont,
                              [self = shared_from_this(), cont](beast::error_code wec, std::size_t) {
                                  if (wec) return self->close();
                                  self->read_body();
                              });
            return;
        }
        // A request without a body is whole already: no second read through the loop.
        if (parser_->is_done()) return on_body({});
        read_body();
    }

    void read_body() {
        stream_.expires_after(seconds(server_->options.request_timeout_s));
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
    }

    void on_body(beast::error_code ec) {
        if (!leave_waiting()) return close();
        if (ec == http::error::body_limit) {
            return send(detail_response(413, server_->options.body_limit_detail), false);
        }
        if (ec) {
            if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
                ec == asio::error::operation_aborted)
                return close();
            return send(detail_response(400, "Bad request"), false);
        }
        request_.body = std::move(parser_->get().body());
        if (runs_inline()) {
            request_.on_io_thread = true;
            return loop_->wait_for_round(shared_from_this());
        }
        stream_.expires_never();
        // The handler may take long (brain queries): it runs on the pool, and its answer is written
        // back on this connection's strand.
        asio::post(*server_->pool, [self = shared_from_this()]() mutable {
            Response res = self->run_handler();
            auto executor = self->stream_.get_executor();
            asio::post(executor, [self, res = std::move(res)]() mutable {
                self->send(std::move(res), self->keep_alive_);
            });
        });
    }

  public:
    // Answers the cheap request waiting for `round`. Called by the round on the session's own loop.
    void answer_in_round(uint64_t round) {
        request_.io_round = round;
        send(run_handler(), keep_alive_);
    }

  private:
    bool runs_inline() {
        if (!server_->runs_inline) return false;
        try {
            return server_->runs_inline(request_);
        } catch (const std::exception& e) {
            common::logger("velk.api").error("inline check failed: {}", e.what());
            return false;
        }
    }

    Response run_handler() {
        try {
            return server_->handler(request_);
        } catch (const HttpError& e) {
            return detail_response(e.status(), e.detail());
        } catch (const std::exception& e) {
            common::logger("velk.api").error("{} {} failed: {}", request_.method, request_.path, e.what());
            return detail_response(500, "Internal Server Error");
        }
    }

    // The head is laid into a buffer the session keeps, and head and body go out in one gathered write.
    void send(Response res, bool keep_alive) {
        head_.clear();
        write_response_head(res, keep_alive, head_);
        body_ = std::move(res.body);
        if (!response_allows_body(res.status)) body_.clear();
        const std::array<asio::const_buffer, 2> out{asio::buffer(head_), asio::buffer(body_)};
        stream_.expires_after(seconds(server_->options.request_timeout_s));
        asio::async_write(stream_, out,
                          [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              if (!keep_alive) return self->linger_close();
                              self->read_header();
                          });
    }

    void close() {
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
                                    self->drained_ += n;
                                    if (ec || self->drained_ > LINGER_LIMIT) return self->stream_.close();
                                    self->drain();
                                });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Server::Impl* server_;
    IoLoop* loop_;
    Request request_;
    std::string head_;  // the answer being written: its head, then its body
    std::string body_;
    std::string peer_ip_;
    bool keep_alive_ = true;
    bool first_ = true;
    bool awaiting_first_byte_ = false;  // a kept-alive connection waits for the next request to begin
    RequestHeadScanner scan_{server_->options.max_header_fields};
    static constexpr std::size_t LINGER_LIMIT = 8 * 1024 * 1024;
    std::unique_ptr<std::array<char, 16384>> drain_buf_;
    std::size_t drained_ = 0;
};

}  // namespace server_detail

}  // namespace velk::api
