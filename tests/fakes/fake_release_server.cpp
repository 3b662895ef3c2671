#include "tests/fakes/fake_release_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tests::fakes {

namespace {

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FakeReleaseServer::FakeReleaseServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeReleaseServer::~FakeReleaseServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

void FakeReleaseServer::set(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[path] = std::move(reply);
}

std::string FakeReleaseServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeReleaseServer::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        answer(fd);
        ::close(fd);
    }
}

void FakeReleaseServer::answer(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    ++requests_;
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    Reply r;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = replies_.find(path);
        if (it == replies_.end()) {
            r.status = 404;
            r.body = "not found";
        } else {
            r = it->second;
        }
    }
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.content_type +
                      "\r\nConnection: close\r\n";
    if (r.chunked_bytes >= 0) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        if (!send_all(fd, out)) return;
        const std::string chunk(65536, 'x');
        int64_t left = r.chunked_bytes;
        while (left > 0 && !stop_) {
            const auto n = static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
            char size_line[32];
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
            if (!send_all(fd, size_line + chunk.substr(0, n) + "\r\n")) return;
            left -= static_cast<int64_t>(n);
        }
        send_all(fd, "0\r\n\r\n");
        return;
    }
    const int64_t length = r.announced_length >= 0 ? r.announced_length : static_cast<int64_t>(r.body.size());
    out += "Content-Length: " + std::to_string(length) + "\r\n\r\n" + r.body;
    send_all(fd, out);
}

}  // namespace tests::fakes
