#include "velk/api/server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/clock.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/thread.h"
#include "velk/api/api.h"
#include "velk/api/server_impl.h"

namespace velk::api {

using server_detail::IoLoop;
using server_detail::seconds;
using server_detail::Session;

namespace {

// Process-wide, so that servers sharing one API never hand it the same round twice.
std::atomic<uint64_t> last_round{0};

}  // namespace

void server_detail::IoLoop::wait_for_round(std::shared_ptr<Session> session) {
    round_waiting.push_back(std::move(session));
    if (round_posted) return;
    round_posted = true;
    // Posted from within the pass over the ready connections, the round runs after that pass: a burst of
    // probes arriving together is answered with one round.
    asio::post(ioc, [this] { run_round(); });
}

void server_detail::IoLoop::run_round() {
    round_posted = false;
    std::vector<std::shared_ptr<Session>> batch;
    batch.swap(round_waiting);
    const uint64_t round = last_round.fetch_add(1) + 1;
    for (auto& session : batch) session->answer_in_round(round);  // each guarded on its own
    // Answers are written asynchronously, so nothing joined the queue meanwhile: its room is kept.
    batch.clear();
    if (round_waiting.empty()) round_waiting.swap(batch);
}

void Server::Impl::arm(std::shared_ptr<asio::steady_timer> timer, std::size_t index, double delay_s) {
    timer->expires_after(seconds(delay_s));
    timer->async_wait([self = this, timer, index](beast::error_code ec) {
        if (ec) return;
        asio::post(self->task_pool->context(), [self, timer, index] {
            PeriodicTask& t = self->tasks[index];
            double next = -1.0;
            // A run that throws is a fault of that run: the task runs again at its usual time.
            const char* fault = nullptr;
            std::string what;
            try {
                next = t.task();
                t.last_delay_s = next;
            } catch (const std::exception& e) {
                fault = "failed";
                what = e.what();
            } catch (...) {
                fault = "failed";
                what = "an exception of unknown type";
            }
            if (fault) {
                // Before it has asked for a time, a task that keeps failing from the start waits at least 1 s.
                next = t.last_delay_s > 0.0 ? t.last_delay_s : std::max(t.first_delay_s, 1.0);
                // One line per interval however often it fails, with the count of the failures it stands for.
                ++t.unreported_failures;
                const double now = self->options.task_log_clock ? self->options.task_log_clock() : common::now();
                if (t.reported_at < 0.0 || now - t.reported_at >= self->options.task_failure_log_interval_s) {
                    try {
                        common::logger("velk.background")
                            .warn("{} failed: {}; it runs again in {:.1f} s ({} failure(s) since the last report)",
                                  t.name, what, next, t.unreported_failures);
                    } catch (...) {
                    }
                    t.reported_at = now;
                    t.unreported_failures = 0;
                }
            }
            if (next >= 0.0)
                asio::post(self->loops[0]->ioc, [self, timer, index, next] { self->arm(timer, index, next); });
        });
    });
}

std::size_t server_detail::connection_bound_for_descriptors(uint64_t limit) {
    if (limit == static_cast<uint64_t>(RLIM_INFINITY)) return 0;
    const uint64_t reserve = std::clamp<uint64_t>(limit / 4, 32, 1024);
    // Under a tiny limit half of it still serves connections.
    return static_cast<std::size_t>(limit > 2 * reserve ? limit - reserve : std::max<uint64_t>(1, limit / 2));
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
    impl.max_connections = o.max_connections;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const std::size_t bound = server_detail::connection_bound_for_descriptors(files.rlim_cur);
        if (bound > 0 && bound < impl.max_connections) {
            impl.max_connections = bound;
            common::logger("velk.api").info("at most {} connections open at once (open-file limit {})", bound,
                                            static_cast<uint64_t>(files.rlim_cur));
        }
    }
    impl.reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int i = 0; i < n_loops; ++i) impl.loops.push_back(std::make_unique<IoLoop>());
    impl.pool = std::make_unique<WorkerPool>(workers, common::ThreadFamily("velk-work-<n>"));
    impl.task_pool = std::make_unique<WorkerPool>(std::max<std::size_t>(1, impl.tasks.size()),
                                                     common::ThreadFamily("velk-task-<n>"));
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
        // Made now, with the descriptors a loop needs (its event queue and wake-ups, which Asio would
        // otherwise open on the loop's first connection, when the process may have none to spare).
        loop->accept_timer = std::make_unique<asio::steady_timer>(loop->ioc);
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
        loop->thread = common::start_thread(common::ThreadFamily("velk-http-<n>").numbered(i), [loop, i] {
            auto guard = asio::make_work_guard(loop->ioc);
            // Sessions guard their own work; anything that still escapes a handler is logged and the loop
            // goes on serving its other connections.
            while (true) {
                try {
                    loop->ioc.run();
                    return;
                } catch (const std::exception& e) {
                    common::logger("velk.api").error("I/O loop {} handler failed: {}", i, e.what());
                } catch (...) {
                    common::logger("velk.api").error("I/O loop {} handler failed", i);
                }
            }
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
    // No loop runs any more: sessions destroyed from here on wake no acceptor.
    impl_->paused_acceptors.store(0);
    std::lock_guard lock(impl_->reserve_mu);
    if (impl_->reserve_fd >= 0) ::close(impl_->reserve_fd);
    impl_->reserve_fd = -1;
}

std::unique_ptr<Server> make_api_server(Api& api, ServerOptions options) {
    options.body_limit = Api::MAX_BODY_SIZE;
    options.max_connections_per_address = static_cast<std::size_t>(common::setting_int("VELK_MAX_CONNECTIONS_PER_IP"));
    options.io_threads = static_cast<int>(common::setting_int("VELK_IO_THREADS"));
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
