#include "velk/api/server.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

// Boost 1.74's Asio/Beast need <utility> first under g++ 12 in C++20.
#include <array>
#include <chrono>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "velk/api/api.h"
#include "velk/api/respond.h"

namespace velk::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

std::string peer_text(const tcp::socket& socket) {
    beast::error_code ec;
    auto ep = socket.remote_endpoint(ec);
    if (ec) return "";
    auto a = ep.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

bool is_loopback(const tcp::endpoint& ep) {
    auto a = ep.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
    return a.is_loopback();
}

class Session;

// A session's place in its loop's list of connections waiting for a request; the list is intrusive, so
// marking a connection idle and busy again on every request allocates nothing.
struct IdleLink {
    IdleLink* prev = nullptr;
    IdleLink* next = nullptr;
    bool linked = false;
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
    void clear_idle(IdleLink* link);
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

}  // namespace

// Sessions, timers and pool jobs point at the Impl without owning it: the Server owns it alone, and its
// members are declared so that everything a pending handler touches outlives the io_context.
struct Server::Impl {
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
    // cap gets in by closing its own oldest idle connection; it is refused when it has none.
    bool admit(const std::string& ip, bool loopback);
    void release(const std::string& ip);
    // Closes the oldest connection waiting for a request, of that address when given, on any loop.
    // False when there is none.
    bool evict_oldest_idle(const std::string* address);
    void arm(std::shared_ptr<asio::steady_timer> timer, std::size_t index, double delay_s);
};

namespace {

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
        loop_->clear_idle(this);
        server_->release(peer_ip_);
        server_->open_connections.fetch_sub(1);
    }

    void start() { read_header(); }

    // Closes the connection to make room for a new one, if it still waits for a request by the time its
    // loop gets to it: a request that began meanwhile is answered, never cut off.
    void evict() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->waiting_ && self->buffer_.size() == 0) self->close();
        });
    }

  private:
    void read_header() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_->options.header_limit));
        // The size limit is applied once the header has passed the filter, so that its refusals
        // (redirects, bans) come first. (Not boost::none: this Beast compares a length against an
        // empty optional as "greater" and refuses every announced body.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(
            seconds(first_ ? server_->options.request_timeout_s : server_->options.keep_alive_timeout_s));
        // A connection with the next request already in its buffer (pipelined) is busy, not idle.
        waiting_ = true;
        if (buffer_.size() == 0) loop_->mark_idle(this);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        first_ = false;
        waiting_ = false;
        loop_->clear_idle(this);
        if (ec) {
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
            if (refusal) return send(std::move(*refusal), keep_alive_ && !has_body);
        }
        const auto limit = server_->options.body_limit;
        if (parser_->content_length() && *parser_->content_length() > limit) {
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
        if (ec == http::error::body_limit) {
            return send(detail_response(413, server_->options.body_limit_detail), false);
        }
        if (ec) {
            if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof)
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
    bool waiting_ = false;  // between read_header and its completion: no request of this one begun
    static constexpr std::size_t LINGER_LIMIT = 8 * 1024 * 1024;
    std::unique_ptr<std::array<char, 16384>> drain_buf_;
    std::size_t drained_ = 0;
};

// Process-wide, so that servers sharing one API never hand it the same round twice.
std::atomic<uint64_t> last_round{0};

}  // namespace

void IoLoop::wait_for_round(std::shared_ptr<Session> session) {
    round_waiting.push_back(std::move(session));
    if (round_posted) return;
    round_posted = true;
    // Posted from within the pass over the ready connections, the round runs after that pass: a burst of
    // probes arriving together is answered with one round.
    asio::post(ioc, [this] { run_round(); });
}

void IoLoop::run_round() {
    round_posted = false;
    std::vector<std::shared_ptr<Session>> batch;
    batch.swap(round_waiting);
    const uint64_t round = last_round.fetch_add(1) + 1;
    for (auto& session : batch) session->answer_in_round(round);
    // Answers are written asynchronously, so nothing joined the queue meanwhile: its room is kept.
    batch.clear();
    if (round_waiting.empty()) round_waiting.swap(batch);
}

void IoLoop::mark_idle(IdleLink* link) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(idle_mu);
    if (link->linked) unlink(link);
    link->since = now;
    link->prev = idle_tail;
    link->next = nullptr;
    (idle_tail ? idle_tail->next : idle_head) = link;
    idle_tail = link;
    link->linked = true;
}

void IoLoop::clear_idle(IdleLink* link) {
    std::lock_guard lock(idle_mu);
    if (link->linked) unlink(link);
}

void IoLoop::unlink(IdleLink* link) {
    (link->prev ? link->prev->next : idle_head) = link->next;
    (link->next ? link->next->prev : idle_tail) = link->prev;
    link->prev = link->next = nullptr;
    link->linked = false;
}

IdleLink* IoLoop::oldest(const std::string* address) const {
    for (IdleLink* l = idle_head; l != nullptr; l = l->next)
        if (address == nullptr || *l->address == *address) return l;
    return nullptr;
}

bool Server::Impl::admit(const std::string& ip, bool loopback) {
    const std::size_t max = options.max_connections;
    // Loopback clients may use every slot; others leave the reserve free.
    const std::size_t limit =
        loopback || options.loopback_reserve >= max ? max : max - options.loopback_reserve;
    const std::size_t open = open_connections.load();
    // Near the bound, connections that wait for nothing make room for new clients, oldest first.
    if (max >= 16 && open + max / 16 >= limit) evict_oldest_idle(nullptr);
    if (open >= limit) return false;
    std::size_t cap = options.max_connections_per_address;
    // A proxy speaks for many clients at once.
    if (cap > 0 && options.is_trusted_proxy && options.is_trusted_proxy(ip)) cap *= 4;
    std::lock_guard lock(conn_mu);
    std::size_t& n = per_address[ip];
    // At its cap, an address trades its oldest idle connection for the new one: many clients behind one
    // address (a proxy, a NAT) are not shut out by idle connections of their own neighbours.
    if (cap > 0 && n >= cap && !evict_oldest_idle(&ip)) {
        if (n == 0) per_address.erase(ip);
        return false;
    }
    ++n;
    return true;
}

void Server::Impl::release(const std::string& ip) {
    std::lock_guard lock(conn_mu);
    auto it = per_address.find(ip);
    if (it == per_address.end()) return;
    if (--it->second == 0) per_address.erase(it);
}

bool Server::Impl::evict_oldest_idle(const std::string* address) {
    std::shared_ptr<Session> victim;
    while (!victim) {
        // The loop whose matching idle connection has waited longest; each list is oldest first.
        IoLoop* pick = nullptr;
        std::chrono::steady_clock::time_point since{};
        for (auto& loop : loops) {
            std::lock_guard lock(loop->idle_mu);
            const IdleLink* l = loop->oldest(address);
            if (l != nullptr && (pick == nullptr || l->since < since)) {
                pick = loop.get();
                since = l->since;
            }
        }
        if (pick == nullptr) return false;
        std::lock_guard lock(pick->idle_mu);
        IdleLink* l = pick->oldest(address);
        if (l == nullptr) continue;  // it became busy meanwhile: look again
        pick->unlink(l);
        // A session whose last owner is gone is being destroyed: its destructor waits for this lock to
        // unlink itself, so the pointer stays valid here and lock() simply finds nothing.
        victim = static_cast<Session*>(l)->weak_from_this().lock();
    }
    victim->evict();
    return true;
}

void Server::Impl::do_accept(IoLoop& loop) {
    // With one acceptor, each connection goes to the next loop in turn; its socket lives on that loop.
    IoLoop& target = accept_per_loop ? loop : *loops[next_loop.fetch_add(1) % loops.size()];
    tcp::acceptor& acc = *loop.acceptor;
    acc.async_accept(target.ioc.get_executor(),
                     [self = this, &loop, &target, &acc](beast::error_code ec, tcp::socket socket) {
                         if (ec) {
                             if (ec == asio::error::operation_aborted) return;
                             common::logger("velk.api").warn("accept failed: {}", ec.message());
                         } else {
                             self->on_accept(std::move(socket), target);
                         }
                         if (acc.is_open()) self->do_accept(loop);
                     });
}

void Server::Impl::on_accept(tcp::socket socket, IoLoop& loop) {
    beast::error_code ep_ec;
    const tcp::endpoint ep = socket.remote_endpoint(ep_ec);
    std::string ip = peer_text(socket);
    if (ep_ec || !admit(ip, is_loopback(ep))) {
        // Over a bound: the connection is closed at once rather than left to queue.
        beast::error_code ignored;
        socket.close(ignored);
        return;
    }
    auto session = std::make_shared<Session>(std::move(socket), this, &loop, std::move(ip));
    // The session starts on its own loop, which may not be the one that accepted it.
    asio::post(loop.ioc, [session] { session->start(); });
}

void Server::Impl::arm(std::shared_ptr<asio::steady_timer> timer, std::size_t index, double delay_s) {
    timer->expires_after(seconds(delay_s));
    timer->async_wait([self = this, timer, index](beast::error_code ec) {
        if (ec) return;
        asio::post(*self->task_pool, [self, timer, index] {
            double next = -1.0;
            try {
                next = self->tasks[index].task();
            } catch (const std::exception& e) {
                common::logger("velk.background").debug("{} failed: {}", self->tasks[index].name, e.what());
                next = -1.0;
            }
            if (next >= 0.0)
                asio::post(self->loops[0]->ioc, [self, timer, index, next] { self->arm(timer, index, next); });
        });
    });
}

Server::Server(ServerOptions options, RequestHandler handler, HeaderFilter filter, InlineCheck runs_inline)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->handler = std::move(handler);
    impl_->filter = std::move(filter);
    impl_->runs_inline = std::move(runs_inline);
}

Server::~Server() { stop(); }

void Server::every(std::string name, double first_delay_s, std::function<double()> task) {
    impl_->tasks.push_back({std::move(name), first_delay_s, std::move(task)});
}

namespace {

// The listening socket for `ep`; with `share_port`, one of several on the same port (SO_REUSEPORT).
void open_acceptor(tcp::acceptor& acc, const tcp::endpoint& ep, bool share_port, beast::error_code& ec) {
    acc.open(ep.protocol(), ec);
    if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && share_port) {
        const int on = 1;
        if (::setsockopt(acc.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
            ec.assign(errno, boost::system::system_category());
    }
    if (!ec) acc.bind(ep, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
}

}  // namespace

int default_io_threads() {
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw, 1u, 4u));
}

void Server::start() {
    auto& o = impl_->options;
    auto& impl = *impl_;
    int workers =
        o.workers > 0 ? o.workers : std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
    const int n_loops = o.io_threads > 0 ? o.io_threads : default_io_threads();
    impl.accept_per_loop = o.accept_on_every_loop && n_loops > 1;
    for (int i = 0; i < n_loops; ++i) impl.loops.push_back(std::make_unique<IoLoop>());
    impl.pool = std::make_unique<asio::thread_pool>(workers);
    impl.task_pool = std::make_unique<asio::thread_pool>(std::max<std::size_t>(1, impl.tasks.size()));
    beast::error_code ec;
    tcp::resolver resolver(impl.loops[0]->ioc);
    auto results = resolver.resolve(o.host, std::to_string(o.port), tcp::resolver::passive, ec);
    if (ec || results.empty()) throw std::runtime_error("cannot resolve " + o.host + ": " + ec.message());
    tcp::endpoint ep = results.begin()->endpoint();
    for (auto& loop : impl.loops) {
        loop->acceptor = std::make_unique<tcp::acceptor>(loop->ioc);
        open_acceptor(*loop->acceptor, ep, impl.accept_per_loop, ec);
        if (ec) {
            throw std::runtime_error("cannot listen on " + o.host + ":" + std::to_string(o.port) + ": " +
                                     ec.message());
        }
        // A free port picked for the first acceptor is the one the others share.
        ep.port(loop->acceptor->local_endpoint().port());
        if (!impl.accept_per_loop) break;
    }
    impl.bound_port = ep.port();
    for (auto& loop : impl.loops) {
        if (loop->acceptor) impl.do_accept(*loop);
    }
    for (std::size_t i = 0; i < impl.tasks.size(); ++i) {
        auto timer = std::make_shared<asio::steady_timer>(impl.loops[0]->ioc);
        impl.arm(timer, i, impl.tasks[i].first_delay_s);
    }
    {
        std::lock_guard lock(impl.mu_);
        impl.started_ = true;
    }
    for (std::size_t i = 0; i < impl.loops.size(); ++i) {
        IoLoop* loop = impl.loops[i].get();
        loop->thread = std::thread([loop, i] {
            const std::string name = "velk-http-" + std::to_string(i);
            pthread_setname_np(pthread_self(), name.c_str());
            auto guard = asio::make_work_guard(loop->ioc);
            loop->ioc.run();
        });
    }
}

uint16_t Server::port() const { return impl_->bound_port; }

void Server::wait() {
    std::unique_lock lock(impl_->mu_);
    impl_->stopped_cv_.wait(lock, [&] { return impl_->stopped_; });
}

void Server::stop() {
    {
        std::lock_guard lock(impl_->mu_);
        if (impl_->stopped_) return;
        impl_->stopped_ = true;
    }
    impl_->stopped_cv_.notify_all();
    for (auto& loop : impl_->loops) loop->ioc.stop();
    for (auto& loop : impl_->loops) {
        if (!loop->thread.joinable()) continue;
        // A handler on a loop may stop its own server: that thread cannot join itself.
        if (loop->thread.get_id() == std::this_thread::get_id())
            loop->thread.detach();
        else
            loop->thread.join();
    }
    beast::error_code ec;
    for (auto& loop : impl_->loops)
        if (loop->acceptor) loop->acceptor->close(ec);
    for (auto* p : {impl_->pool.get(), impl_->task_pool.get()}) {
        if (!p) continue;
        p->stop();
        p->join();
    }
}

std::unique_ptr<Server> make_api_server(Api& api, ServerOptions options) {
    options.body_limit = Api::MAX_BODY_SIZE;
    const std::string per_ip = common::strip(common::env_or("VELK_MAX_CONNECTIONS_PER_IP", ""));
    if (!per_ip.empty()) {
        try {
            options.max_connections_per_address = static_cast<std::size_t>(std::stoul(per_ip));
        } catch (const std::exception&) {
            common::logger("velk.api").warn("VELK_MAX_CONNECTIONS_PER_IP is not a number: {}", per_ip);
        }
    }
    const std::string io = common::strip(common::env_or("VELK_IO_THREADS", ""));
    if (!io.empty()) {
        try {
            options.io_threads = std::max(1, std::stoi(io));
        } catch (const std::exception&) {
            common::logger("velk.api").warn("VELK_IO_THREADS is not a number: {}", io);
        }
    }
    if (!options.is_trusted_proxy) {
        options.is_trusted_proxy = [&api](const std::string& ip) { return api.trusted_proxies().contains(ip); };
    }
    auto server = std::make_unique<Server>(
        std::move(options), [&api](Request& r) { return api.handle(r); },
        [&api](Request& r) { return api.security_filter(r); },
        [&api](const Request& r) { return api.runs_inline(r); });
    for (const auto& t : api.periodic_tasks()) server->every(t.name, t.first_delay_s, t.task);
    api.run_start_hooks();
    return server;
}

}  // namespace velk::api
