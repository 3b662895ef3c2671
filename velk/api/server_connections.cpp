#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "velk/api/server_impl.h"

namespace velk::api {

using server_detail::IdleLink;
using server_detail::IoLoop;
using server_detail::is_loopback;
using server_detail::peer_text;
using server_detail::Session;

void server_detail::IoLoop::mark_idle(IdleLink* link) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(idle_mu);
    // Being closed; or waiting since it was admitted, and keeping its place.
    if (link->evicted || link->linked) return;
    link->since = now;
    link->prev = idle_tail;
    link->next = nullptr;
    (idle_tail ? idle_tail->next : idle_head) = link;
    idle_tail = link;
    link->linked = true;
}

bool server_detail::IoLoop::claim(IdleLink* link) {
    std::lock_guard lock(idle_mu);
    if (link->linked) unlink(link);
    return !link->evicted;
}

bool server_detail::IoLoop::forget(IdleLink* link) {
    std::lock_guard lock(idle_mu);
    if (link->linked) unlink(link);
    return link->slot_handed_over;
}

void server_detail::IoLoop::unlink(IdleLink* link) {
    (link->prev ? link->prev->next : idle_head) = link->next;
    (link->next ? link->next->prev : idle_tail) = link->prev;
    link->prev = link->next = nullptr;
    link->linked = false;
}

IdleLink* server_detail::IoLoop::oldest(const std::string* address) const {
    for (IdleLink* l = idle_head; l != nullptr; l = l->next)
        if (address == nullptr || *l->address == *address) return l;
    return nullptr;
}

bool Server::Impl::admit(const std::string& ip, bool loopback) {
    const std::size_t max = max_connections;
    // Loopback clients may use every slot; others leave the reserve free.
    const std::size_t limit =
        loopback || options.loopback_reserve >= max ? max : max - options.loopback_reserve;
    const std::size_t open = open_connections.load();
    // A newcomer that is refused takes nothing from anyone: only one that is let in may make room.
    if (open >= limit) return false;
    std::size_t cap = options.max_connections_per_address;
    // A proxy speaks for many clients at once.
    if (cap > 0 && options.is_trusted_proxy && options.is_trusted_proxy(ip)) cap *= 4;
    bool counted = false;
    {
        std::lock_guard lock(conn_mu);
        std::size_t& n = per_address[ip];
        if (cap == 0 || n < cap) {
            ++n;
            counted = true;
        }
    }
    if (!counted) {
        // At its cap, an address trades its oldest connection without a whole request for the new one,
        // which takes over its place in the count: many clients behind one address (a proxy, a NAT) are not
        // shut out by idle or trickling connections of their own neighbours, and the count never passes the
        // cap. conn_mu is not held here: the evicted session may be destroyed on this thread, and its
        // destructor takes it.
        return evict_oldest_idle(&ip, true);
    }
    // Near the bound, connections without a whole request make room for the new clients let in, oldest
    // first.
    if (max >= 16 && open + max / 16 >= limit) evict_oldest_idle(nullptr, false);
    return true;
}

void Server::Impl::release(const std::string& ip) {
    std::lock_guard lock(conn_mu);
    auto it = per_address.find(ip);
    if (it == per_address.end()) return;
    if (--it->second == 0) per_address.erase(it);
}

bool Server::Impl::evict_oldest_idle(const std::string* address, bool hand_over_slot) {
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
        if (!victim) continue;
        // Marked under its loop's lock: from here on it never begins to answer, and (handed over) its
        // end leaves its address's count to the connection that replaces it.
        l->evicted = true;
        l->slot_handed_over = hand_over_slot;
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
                         if (ec == asio::error::operation_aborted || !acc.is_open()) return;
                         // Whatever happens to this connection, the acceptor is armed again (at once, or
                         // after a pause when accepting failed): one fault must never stop the server taking
                         // connections while its port stays open.
                         bool paused = false;
                         try {
                             if (ec) {
                                 self->accept_failed(loop, ec);
                                 paused = loop.accept_paused;
                             } else {
                                 loop.accept_wait = {};
                                 self->on_accept(std::move(socket), target);
                             }
                         } catch (const std::exception& e) {
                             server_detail::log_accept_fault(e.what());
                         } catch (...) {
                             server_detail::log_accept_fault("an exception of unknown type");
                         }
                         if (!paused) self->rearm_accept(loop);
                     });
}

void Server::Impl::rearm_accept(IoLoop& loop) {
    try {
        do_accept(loop);
        return;
    } catch (const std::exception& e) {
        server_detail::log_accept_fault(e.what());
    } catch (...) {
        server_detail::log_accept_fault("an exception of unknown type");
    }
    // Arming itself failed (out of memory, say): accepting resumes after a pause instead.
    try {
        pause_accepting(loop);
    } catch (...) {
        server_detail::log_accept_fault("accepting could not be resumed");
    }
}

void server_detail::log_accept_fault(const char* what) noexcept {
    try {
        common::logger("velk.api").error("accepting a connection failed: {}", what);
    } catch (...) {
    }
}

void Server::Impl::accept_failed(IoLoop& loop, const beast::error_code& ec) {
    const bool out_of_descriptors = ec == asio::error::no_descriptors ||
                                    ec == beast::error_code(ENFILE, boost::system::system_category()) ||
                                    ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
    if (out_of_descriptors) {
        shed_newest_connection(*loop.acceptor);
        // Out of descriptors is the bound reached by another road: the oldest connection without a whole
        // request makes room, and its end resumes accepting.
        evict_oldest_idle(nullptr, false);
    }
    const auto first = seconds(options.accept_retry_first_s);
    const auto longest = seconds(options.accept_retry_longest_s);
    loop.accept_wait = loop.accept_wait == decltype(loop.accept_wait){} ? first : std::min(loop.accept_wait * 2, longest);
    {
        // One line per interval however fast accepts fail, with the count of the failures it stands for.
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(accept_log_mu);
        ++accept_failures;
        if (accept_logged_at == std::chrono::steady_clock::time_point{} ||
            now - accept_logged_at >= seconds(options.accept_log_interval_s)) {
            common::logger("velk.api")
                .warn("accept failed: {} ({} time(s) since the last report; {} connections open, accepting "
                      "paused up to {:.2f} s at a time)",
                      ec.message(), accept_failures, open_connections.load(), options.accept_retry_longest_s);
            accept_logged_at = now;
            accept_failures = 0;
        }
    }
    pause_accepting(loop);
}

void Server::Impl::pause_accepting(IoLoop& loop) {
    if (loop.accept_wait == decltype(loop.accept_wait){}) loop.accept_wait = seconds(options.accept_retry_first_s);
    if (!loop.accept_timer) loop.accept_timer = std::make_unique<asio::steady_timer>(loop.ioc);
    loop.accept_paused = true;
    paused_acceptors.fetch_add(1);
    loop.accept_timer->expires_after(loop.accept_wait);
    // Cancelled (a connection closed, so a descriptor is free) or expired: accepting resumes either way.
    loop.accept_timer->async_wait([self = this, &loop](beast::error_code) {
        loop.accept_paused = false;
        self->paused_acceptors.fetch_sub(1);
        if (loop.acceptor && loop.acceptor->is_open()) self->rearm_accept(loop);
    });
}

void Server::Impl::shed_newest_connection(tcp::acceptor& acc) {
    std::lock_guard lock(reserve_mu);
    if (reserve_fd < 0) return;
    const int fd = acc.native_handle();
    // Only a non-blocking listener: a blocking accept here would hold the loop when nobody waits.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0) return;
    ::close(reserve_fd);
    reserve_fd = -1;
    const int newest = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (newest >= 0) ::close(newest);
    reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void Server::Impl::wake_paused_acceptors() {
    for (auto& loop : loops) {
        asio::post(loop->ioc, [l = loop.get()] {
            if (l->accept_paused && l->accept_timer) l->accept_timer->cancel();
        });
    }
}

void Server::Impl::on_accept(tcp::socket socket, IoLoop& loop) {
    if (options.on_accepted) options.on_accepted();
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
    // It waits for a request from now on, and may make room for a later newcomer even before its loop
    // has started it.
    loop.mark_idle(session.get());
    // The session starts on its own loop, which may not be the one that accepted it.
    asio::post(loop.ioc, [session] { session->start(); });
}

}  // namespace velk::api
