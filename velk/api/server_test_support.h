#pragma once
// Test helpers for the HTTP server: a bare socket client, so tests control exactly which bytes reach it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace velk::api::test_support {

// A bare socket client, so tests control exactly which bytes reach the server.
class RawConnection {
  public:
    // `source`, when given, is the loopback address the connection comes from (127.0.0.2 stands for a
    // second client address).
    explicit RawConnection(uint16_t port, const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool send_all(const std::string& s) {
        std::size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads one response (header and Content-Length body); "" when the connection ends first.
    std::string read_response() {
        while (true) {
            auto end = buf_.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t len = 0;
                auto cl = buf_.find("Content-Length: ");
                if (cl != std::string::npos && cl < end) len = std::stoul(buf_.substr(cl + 16));
                if (buf_.size() >= end + 4 + len) {
                    std::string out = buf_.substr(0, end + 4 + len);
                    buf_.erase(0, end + 4 + len);
                    return out;
                }
            }
            char tmp[65536];
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) return "";
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
    }
    // Reads one response's head alone (an answer to HEAD has no body to read); "" when the connection ends
    // first. What follows stays for the next read.
    std::string read_head() {
        while (true) {
            auto end = buf_.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string out = buf_.substr(0, end + 4);
                buf_.erase(0, end + 4);
                return out;
            }
            char tmp[65536];
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) return "";
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
    }
    // Ends the sending side: the server reads the end of the stream after what was sent.
    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
    bool closed_by_peer() {
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }
    // Whether the server ended the connection, by closing or resetting it (a close with unread bytes
    // resets); false when nothing came within the receive time-out or bytes came instead.
    bool ended_by_peer() {
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, 0);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buf_;
};

inline int status_of(const std::string& response) {
    return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0;
}

}  // namespace velk::api::test_support
