#include "velk/network/test_peer_server.h"

// clang-format off
#include <utility>  // before Boost.Beast (g++ 12 / C++20 quirk)
// clang-format on

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <thread>

namespace velk::network::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::map<std::string, std::string> parse_query(const std::string& q) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start <= q.size() && !q.empty()) {
        auto amp = q.find('&', start);
        std::string part = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = part.find('=');
        if (!part.empty()) out[part.substr(0, eq)] = eq == std::string::npos ? "" : part.substr(eq + 1);
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

}  // namespace

struct TestPeerServer::Impl {
    Handler handler;
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread loop;
    std::atomic<bool> stopping{false};
    int port = 0;

    mutable std::mutex mu_;  // guards requests_, connections_, sockets_
    std::vector<FakeRequest> requests_;
    std::vector<std::thread> connections_;
    std::vector<std::shared_ptr<tcp::socket>> sockets_;

    void accept() {
        auto socket = std::make_shared<tcp::socket>(ioc);
        acceptor.async_accept(*socket, [this, socket](const boost::system::error_code& ec) {
            if (ec || stopping) return;
            std::lock_guard<std::mutex> lock(mu_);
            sockets_.push_back(socket);
            connections_.emplace_back([this, socket] { serve(socket); });
            accept();
        });
    }

    void serve(std::shared_ptr<tcp::socket> socket) {
        try {
            beast::flat_buffer buffer;
            for (;;) {
                http::request<http::string_body> req;
                http::read(*socket, buffer, req);
                FakeRequest fr;
                fr.method = std::string(req.method_string());
                fr.target = std::string(req.target());
                auto qpos = fr.target.find('?');
                fr.path = fr.target.substr(0, qpos);
                if (qpos != std::string::npos) fr.query = parse_query(fr.target.substr(qpos + 1));
                for (const auto& field : req) {
                    std::string name(field.name_string());
                    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    fr.headers[name] = std::string(field.value());
                }
                fr.body = req.body();
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    requests_.push_back(fr);
                }
                FakeResponse answer = handler(fr);
                if (answer.delay_s > 0) {
                    auto until =
                        std::chrono::steady_clock::now() + std::chrono::duration<double>(answer.delay_s);
                    while (!stopping && std::chrono::steady_clock::now() < until) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    if (stopping) return;
                }
                http::response<http::string_body> res{static_cast<http::status>(answer.status),
                                                      req.version()};
                res.set(http::field::content_type, answer.content_type);
                res.keep_alive(req.keep_alive());
                res.body() = answer.body;
                res.prepare_payload();
                http::write(*socket, res);
                if (!req.keep_alive()) break;
            }
        } catch (...) {
            // Client went away or the server is stopping.
        }
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
};

TestPeerServer::TestPeerServer(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    impl_->loop = std::thread([this] { impl_->ioc.run(); });
}

TestPeerServer::~TestPeerServer() {
    impl_->stopping = true;
    asio::post(impl_->ioc, [this] {
        boost::system::error_code ignored;
        impl_->acceptor.close(ignored);
    });
    impl_->loop.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(impl_->mu_);
        for (auto& s : impl_->sockets_) {
            boost::system::error_code ignored;
            s->shutdown(tcp::socket::shutdown_both, ignored);
        }
        threads.swap(impl_->connections_);
    }
    for (auto& t : threads) t.join();
}

int TestPeerServer::port() const { return impl_->port; }

std::vector<FakeRequest> TestPeerServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mu_);
    return impl_->requests_;
}

std::vector<FakeRequest> TestPeerServer::requests_to(const std::string& path) const {
    std::vector<FakeRequest> out;
    for (auto& r : requests()) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

}  // namespace velk::network::testing
