#include "tests/fakes/fake_vision_cloud.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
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

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

FakeVisionCloud::FakeVisionCloud() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeVisionCloud::~FakeVisionCloud() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    stop_cv_.notify_all();
    thread_.join();
    ::close(listen_fd_);
}

void FakeVisionCloud::set_claude(Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    claude_ = std::move(reply);
}

void FakeVisionCloud::set_openai(Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    openai_ = std::move(reply);
}

std::string FakeVisionCloud::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

FakeVisionCloud::Request FakeVisionCloud::last_request() const {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
}

void FakeVisionCloud::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        answer(fd);
        ::close(fd);
    }
}

void FakeVisionCloud::answer(int fd) {
    std::string data;
    char buf[65536];
    auto read_more = [&] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > 65536 || !read_more()) return;
    }
    Request req;
    const std::string head = data.substr(0, head_end);
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos < head.size()) {
        const std::size_t next = head.find("\r\n", pos + 2);
        const std::string line =
            head.substr(pos + 2, (next == std::string::npos ? head.size() : next) - pos - 2);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            req.headers[lower(line.substr(0, colon))] = value;
        }
        pos = next;
    }
    std::size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end())
        length = std::stoul(it->second);
    while (data.size() - head_end - 4 < length) {
        if (!read_more()) return;
    }
    req.body = data.substr(head_end + 4, length);

    const bool claude = req.path == CLAUDE_PATH;
    const bool openai = req.path == OPENAI_PATH;
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(mu_);
        last_ = req;
        if (claude) reply = claude_;
        if (openai) reply = openai_;
    }
    if (claude) ++claude_requests_;
    if (openai) ++openai_requests_;
    if (!claude && !openai) {
        reply.status = 404;
        reply.raw_body = R"({"error": "not found"})";
    }
    if (reply.delay_s > 0) {
        std::unique_lock<std::mutex> lock(mu_);
        stop_cv_.wait_for(lock, std::chrono::duration<double>(reply.delay_s),
                          [this] { return stop_.load(); });
    }
    std::string body = reply.raw_body;
    if (body.empty()) {
        nlohmann::json j;
        if (claude)
            j = {{"content", {{{"type", "text"}, {"text", reply.text}}}}};
        else
            j = {{"choices", {{{"message", {{"role", "assistant"}, {"content", reply.text}}}}}}};
        body = j.dump();
    }
    send_all(fd, "HTTP/1.1 " + std::to_string(reply.status) +
                     " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
}

}  // namespace tests::fakes
