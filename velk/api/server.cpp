#include "velk/api/server.h"

#include <pthread.h>

// Boost 1.74's Asio/Beast need <utility> first under g++ 12 in C++20.
#include <array>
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

// A session's place in the server's list of connections waiting for a request; the list is intrusive, so
// marking a connection idle and busy again on every request allocates nothing.
struct IdleLink {
    IdleLink* prev = nullptr;
    IdleLink* next = nullptr;
    bool linked = false;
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
    std::mutex conn_mu;  // guards per_address, the idle list and every session's IdleLink
    std::unordered_map<std::string, std::size_t> per_address;
    // Sessions waiting for a request, oldest first.
    IdleLink* idle_head = nullptr;
    IdleLink* idle_tail = nullptr;
    std::vector<PeriodicTask> tasks;
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::unique_ptr<asio::thread_pool> pool;  // request handlers only
    // Periodic tasks run here, one thread per task, never on the request pool: a pass blocked on a peer
    // (or on this very node, when the bootstrap address leads back here) then never holds a worker that
    // the request it waits for needs.
    std::unique_ptr<asio::thread_pool> task_pool;
    std::thread io_thread;
    uint16_t bound_port = 0;
    // Cheap requests waiting for the next round, and whether it is posted; the I/O thread's alone. After
    // ioc, so that the sessions it holds close their sockets while the loop still exists.
    std::vector<std::shared_ptr<Session>> round_waiting;
    bool round_posted = false;

    std::mutex mu_;  // guards stopped_ and started_
    std::condition_variable stopped_cv_;
    bool stopped_ = false;
    bool started_ = false;

    // Queues a whole cheap request for the next round, posting the round when it is the first.
    void wait_for_round(std::shared_ptr<Session> session);
    void run_round();
    void do_accept();
    // Whether a new connection from `ip` is taken; counts it for its address when it is.
    bool admit(const std::string& ip, bool loopback);
    void release(const std::string& ip);
    void mark_idle(IdleLink* link);
    void clear_idle(IdleLink* link);
    void unlink_idle(IdleLink* link);  // conn_mu held
    void evict_oldest_idle();
    void arm(std::shared_ptr<asio::steady_timer> timer, std::size_t index, double delay_s);
};

namespace {

class Session : public std::enable_shared_from_this<Session>, public IdleLink {
  public:
    // The connection was admitted (and counted for its address) by Impl::admit.
    Session(tcp::socket socket, Server::Impl* server, std::string peer_ip)
        : stream_(std::move(socket)), server_(server), peer_ip_(std::move(peer_ip)) {
        server_->open_connections.fetch_add(1);
    }
    ~Session() {
        server_->clear_idle(this);
        server_->release(peer_ip_);
        server_->open_connections.fetch_sub(1);
    }

    void start() { read_header(); }

    // Closes an idle connection to make room for new ones (on the connection's own executor).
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
        stream_.expires_after(
            seconds(first_ ? server_->options.request_timeout_s : server_->options.keep_alive_timeout_s));
        server_->mark_idle(this);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        first_ = false;
        server_->clear_idle(this);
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
            return server_->wait_for_round(shared_from_this());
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
    // Answers the cheap request waiting for `round`. Called by the round on the I/O thread, the one
    // thread of the loop and so of every session's strand.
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
    Request request_;
    std::string head_;  // the answer being written: its head, then its body
    std::string body_;
    std::string peer_ip_;
    bool keep_alive_ = true;
    bool first_ = true;
    static constexpr std::size_t LINGER_LIMIT = 8 * 1024 * 1024;
    std::unique_ptr<std::array<char, 16384>> drain_buf_;
    std::size_t drained_ = 0;
};

// Process-wide, so that servers sharing one API never hand it the same round twice.
std::atomic<uint64_t> last_round{0};

}  // namespace

void Server::Impl::wait_for_round(std::shared_ptr<Session> session) {
    round_waiting.push_back(std::move(session));
    if (round_posted) return;
    round_posted = true;
    // Posted from within the pass over the ready connections, the round runs after that pass: a burst of
    // probes arriving together is answered with one round.
    asio::post(ioc, [this] { run_round(); });
}

void Server::Impl::run_round() {
    round_posted = false;
    std::vector<std::shared_ptr<Session>> batch;
    batch.swap(round_waiting);
    const uint64_t round = last_round.fetch_add(1) + 1;
    for (auto& session : batch) session->answer_in_round(round);
    // Answers are written asynchronously, so nothing joined the queue meanwhile: its room is kept.
    batch.clear();
    if (round_waiting.empty()) round_waiting.swap(batch);
}

bool Server::Impl::admit(const std::string& ip, bool loopback) {
    const std::size_t max = options.max_connections;
    // Loopback clients may use every slot; others leave the reserve free.
    const std::size_t limit =
        loopback || options.loopback_reserve >= max ? max : max - options.loopback_reserve;
    const std::size_t open = open_connections.load();
    // Near the bound, connections that wait for nothing make room for new clients, oldest first.
    if (max >= 16 && open + max / 16 >= limit) evict_oldest_idle();
    if (open >= limit) return false;
    std::lock_guard lock(conn_mu);
    std::size_t& n = per_address[ip];
    if (options.max_connections_per_address > 0 && n >= options.max_connections_per_address) {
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

void Server::Impl::mark_idle(IdleLink* link) {
    std::lock_guard lock(conn_mu);
    if (link->linked) unlink_idle(link);
    link->prev = idle_tail;
    link->next = nullptr;
    (idle_tail ? idle_tail->next : idle_head) = link;
    idle_tail = link;
    link->linked = true;
}

void Server::Impl::clear_idle(IdleLink* link) {
    std::lock_guard lock(conn_mu);
    if (link->linked) unlink_idle(link);
}

void Server::Impl::unlink_idle(IdleLink* link) {
    (link->prev ? link->prev->next : idle_head) = link->next;
    (link->next ? link->next->prev : idle_tail) = link->prev;
    link->prev = link->next = nullptr;
    link->linked = false;
}

void Server::Impl::evict_oldest_idle() {
    std::shared_ptr<Session> victim;
    {
        std::lock_guard lock(conn_mu);
        while (!victim && idle_head) {
            // A session whose last owner is gone is being destroyed: its destructor waits for this lock
            // to unlink itself, so the pointer stays valid here and lock() simply finds nothing.
            auto* session = static_cast<Session*>(idle_head);
            unlink_idle(idle_head);
            victim = session->weak_from_this().lock();
        }
    }
    if (victim) victim->evict();
}

void Server::Impl::do_accept() {
    acceptor.async_accept(asio::make_strand(ioc), [self = this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
            common::logger("velk.api").warn("accept failed: {}", ec.message());
        } else {
            beast::error_code ep_ec;
            const tcp::endpoint ep = socket.remote_endpoint(ep_ec);
            std::string ip = peer_text(socket);
            if (ep_ec || !self->admit(ip, is_loopback(ep))) {
                // Over a bound: the connection is closed at once rather than left to queue.
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<Session>(std::move(socket), self, std::move(ip))->start();
            }
        }
        if (self->acceptor.is_open()) self->do_accept();
    });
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
                asio::post(self->ioc, [self, timer, index, next] { self->arm(timer, index, next); });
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

void Server::start() {
    auto& o = impl_->options;
    int workers =
        o.workers > 0 ? o.workers : std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
    impl_->pool = std::make_unique<asio::thread_pool>(workers);
    impl_->task_pool = std::make_unique<asio::thread_pool>(std::max<std::size_t>(1, impl_->tasks.size()));
    beast::error_code ec;
    tcp::resolver resolver(impl_->ioc);
    auto results = resolver.resolve(o.host, std::to_string(o.port), tcp::resolver::passive, ec);
    if (ec || results.empty()) throw std::runtime_error("cannot resolve " + o.host + ": " + ec.message());
    tcp::endpoint ep = results.begin()->endpoint();
    auto& acc = impl_->acceptor;
    acc.open(ep.protocol(), ec);
    if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acc.bind(ep, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        throw std::runtime_error("cannot listen on " + o.host + ":" + std::to_string(o.port) + ": " +
                                 ec.message());
    }
    impl_->bound_port = acc.local_endpoint().port();
    impl_->do_accept();
    for (std::size_t i = 0; i < impl_->tasks.size(); ++i) {
        auto timer = std::make_shared<asio::steady_timer>(impl_->ioc);
        impl_->arm(timer, i, impl_->tasks[i].first_delay_s);
    }
    {
        std::lock_guard lock(impl_->mu_);
        impl_->started_ = true;
    }
    impl_->io_thread = std::thread([impl = impl_.get()] {
        pthread_setname_np(pthread_self(), "velk-http");
        auto guard = asio::make_work_guard(impl->ioc);
        impl->ioc.run();
    });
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
    impl_->ioc.stop();
    if (impl_->io_thread.joinable()) {
        if (impl_->io_thread.get_id() == std::this_thread::get_id())
            impl_->io_thread.detach();
        else
            impl_->io_thread.join();
    }
    beast::error_code ec;
    impl_->acceptor.close(ec);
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
    auto server = std::make_unique<Server>(
        std::move(options), [&api](Request& r) { return api.handle(r); },
        [&api](Request& r) { return api.security_filter(r); },
        [&api](const Request& r) { return api.runs_inline(r); });
    for (const auto& t : api.periodic_tasks()) server->every(t.name, t.first_delay_s, t.task);
    api.run_start_hooks();
    return server;
}

}  // namespace velk::api
