#include "common/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace common {
namespace {

// A one-shot loopback HTTP server: answers each connection with a fixed response and records the request.
class OneShotServer {
public:
    explicit OneShotServer(std::string response, int delay_ms = 0) : response_(std::move(response)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this, delay_ms] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[8192];
            std::string got;
            // Read the head and, if announced, the body.
            while (true) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
                auto head_end = got.find("\r\n\r\n");
                if (head_end == std::string::npos) continue;
                std::size_t want = 0;
                auto cl = got.find("Content-Length: ");
                if (cl != std::string::npos) want = std::stoul(got.substr(cl + 16));
                if (got.size() >= head_end + 4 + want) break;
            }
            request_ = got;
            if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            ::write(c, response_.data(), response_.size());
            ::close(c);
        });
    }
    ~OneShotServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    const std::string& request() const { return request_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::string response_;
    std::string request_;
    std::thread thread_;
};

TEST(HttpClientTest, PostSendsJsonWithNodeUserAgent) {
    OneShotServer server("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Extra: yes\r\n"
                         "Content-Length: 11\r\nConnection: close\r\n\r\n{\"ok\": true}");
    auto r = http_post_json(server.url("/node/register"), R"({"node_id": "n1"})", 5.0);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "{\"ok\": true");  // Content-Length bounds the body
    EXPECT_EQ(r.headers["x-extra"], "yes");
    EXPECT_NE(server.request().find("POST /node/register HTTP/1.1"), std::string::npos);
    EXPECT_NE(server.request().find("User-Agent: VELK-Node/1.5.7"), std::string::npos);
    EXPECT_NE(server.request().find("{\"node_id\": \"n1\"}"), std::string::npos);
}

TEST(HttpClientTest, ErrorsAreReportedNotThrown) {
    struct Case {
        const char* url;
    };
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "no-scheme"}) {
        auto r = http_get(url, 1.0);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "only http and https URLs are fetched") << url;
    }
    OneShotServer slow("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1500);
    auto r = http_get(slow.url("/slow"), 0.2);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.empty());
}

TEST(HttpClientTest, NonSuccessStatusIsNotOk) {
    OneShotServer server("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
    auto r = http_get(server.url("/"), 5.0);
    EXPECT_EQ(r.status, 503);
    EXPECT_TRUE(r.error.empty());
    EXPECT_FALSE(r.ok());
}

TEST(HttpClientTest, BodyPastTheCapIsCutOffAndFlagged) {
    std::string body(20000, 'x');  // small enough to sit in the socket buffer whole
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\nConnection: close\r\n\r\n" + body);
    HttpRequest req;
    req.url = server.url("/big");
    req.timeout_s = 5.0;
    req.max_body_bytes = 1000;
    auto r = http_request(req);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(1000, 'x'));

    OneShotServer small("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    req.url = small.url("/small");
    r = http_request(req);
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.body, "hello");
}

TEST(HttpClientTest, UrlEncodeEscapesReservedBytes) {
    EXPECT_EQ(url_encode("a b&c=ก"), "a%20b%26c%3D%E0%B8%81");
}

}  // namespace
}  // namespace common
