#include "velk/api/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "velk/api/respond.h"

namespace velk::api {
namespace {

// A bare socket client, so tests control exactly which bytes reach the server.
class RawConnection {
  public:
    explicit RawConnection(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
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
    bool closed_by_peer() {
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buf_;
};

int status_of(const std::string& response) {
    return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0;
}

struct ServerFixture : ::testing::Test {
    std::unique_ptr<Server> server;
    std::mutex mu;  // guards release
    std::condition_variable cv;
    bool release = false;

    void start(ServerOptions o = {}) {
        o.host = "127.0.0.1";
        o.port = 0;
        o.workers = 4;
        server = std::make_unique<Server>(o, [this](Request& r) {
            if (r.path == "/slow") {
                std::unique_lock lock(mu);
                cv.wait_for(lock, std::chrono::seconds(5), [this] { return release; });
            }
            common::Json out = common::Json::object();
            out["path"] = r.path;
            out["bytes"] = r.body.size();
            out["peer"] = r.peer_ip;
            return json_response(out);
        });
        server->start();
    }
    void TearDown() override {
        {
            std::lock_guard lock(mu);
            release = true;
        }
        cv.notify_all();
        server.reset();
    }
};

TEST_F(ServerFixture, KeepAliveServesSeveralRequestsOnOneConnection) {
    start();
    RawConnection c(server->port());
    ASSERT_TRUE(c.connected());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.send_all("GET /a" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string r = c.read_response();
        EXPECT_EQ(status_of(r), 200);
        EXPECT_NE(r.find("\"path\":\"/a" + std::to_string(i) + "\""), std::string::npos);
        EXPECT_NE(r.find("\"peer\":\"127.0.0.1\""), std::string::npos);
    }
}

TEST_F(ServerFixture, BodyLimitCountsBytesActuallyRead) {
    start();
    {
        RawConnection c(server->port());
        std::string body(1048576, 'a');
        c.send_all("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + body);
        std::string r = c.read_response();
        EXPECT_EQ(status_of(r), 200);
        EXPECT_NE(r.find("\"bytes\":1048576"), std::string::npos);
    }
    {
        // A chunked body announces no length: 2 MB in 64 KiB chunks must still be refused.
        RawConnection c(server->port());
        c.send_all("POST /b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
        std::string chunk(65536, 'b');
        for (int i = 0; i < 32; ++i) {
            if (!c.send_all("10000\r\n" + chunk + "\r\n")) break;
        }
        c.send_all("0\r\n\r\n");
        std::string r = c.read_response();
        EXPECT_EQ(status_of(r), 413);
        EXPECT_NE(r.find("Payload too large. Max 1 MB."), std::string::npos);
    }
    {
        RawConnection c(server->port());
        c.send_all("GET /b HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n");
        EXPECT_EQ(status_of(c.read_response()), 413);
    }
}

TEST_F(ServerFixture, ExpectContinueIsAnsweredBeforeTheBody) {
    start();
    RawConnection c(server->port());
    c.send_all("POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    std::string interim = c.read_response();
    EXPECT_EQ(status_of(interim), 100);
    c.send_all("abcd");
    std::string r = c.read_response();
    EXPECT_EQ(status_of(r), 200);
    EXPECT_NE(r.find("\"bytes\":4"), std::string::npos);
}

TEST_F(ServerFixture, SlowHandlerDoesNotStallOtherConnections) {
    start();
    RawConnection slow(server->port());
    slow.send_all("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    RawConnection quick(server->port());
    quick.send_all("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_of(quick.read_response()), 200);
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(status_of(slow.read_response()), 200);
}

TEST_F(ServerFixture, IdleKeepAliveConnectionIsClosedAfterTimeout) {
    ServerOptions o;
    o.keep_alive_timeout_s = 0.2;
    start(o);
    RawConnection c(server->port());
    c.send_all("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_of(c.read_response()), 200);
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(ServerFixture, MalformedRequestGets400AndConnectionCap) {
    ServerOptions o;
    o.max_connections = 1;
    start(o);
    RawConnection a(server->port());
    a.send_all("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_of(a.read_response()), 200);  // a stays open (keep-alive)
    RawConnection b(server->port());
    EXPECT_TRUE(b.closed_by_peer());
    a.send_all("NOT HTTP\r\n\r\n");
    EXPECT_EQ(status_of(a.read_response()), 400);
}

TEST_F(ServerFixture, OneAddressHoldsAtMostItsShareOfConnections) {
    ServerOptions o;
    o.max_connections_per_address = 2;
    start(o);
    auto a = std::make_unique<RawConnection>(server->port());
    RawConnection b(server->port());
    for (RawConnection* c : {a.get(), &b}) {
        c->send_all("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(status_of(c->read_response()), 200);
    }
    RawConnection third(server->port());
    EXPECT_TRUE(third.closed_by_peer());
    // A closed connection gives its slot back.
    a.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RawConnection fourth(server->port());
    fourth.send_all("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_of(fourth.read_response()), 200);
}

TEST(ServerTaskTest, PeriodicTaskRunsOnPoolUntilItStops) {
    std::atomic<int> runs{0};
    ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    Server s(o, [](Request&) { return Response{}; });
    s.every("counter", 0.01, [&] { return ++runs < 3 ? 0.01 : -1.0; });
    s.start();
    for (int i = 0; i < 200 && runs < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.load(), 3);
}

// A pass that waits on a request to its own server (a bootstrap address that leads back here) must not
// hold the worker that request needs: with one worker the two would wait on each other until time-out.
TEST(ServerTaskTest, TaskCallingItsOwnServerIsAnsweredWithOneWorker) {
    ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.workers = 1;
    Server s(o, [](Request&) { return json_response(common::Json::object()); });
    std::atomic<int> status{-1};
    s.every("self-call", 0.0, [&] {
        RawConnection c(s.port());
        c.send_all("GET /self HTTP/1.1\r\nHost: x\r\n\r\n");
        status = status_of(c.read_response());
        return -1.0;
    });
    s.start();
    for (int i = 0; i < 1000 && status == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(status.load(), 200);
}

TEST(ServerTaskTest, PortInUseIsAnError) {
    ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    Server a(o, [](Request&) { return Response{}; });
    a.start();
    o.port = a.port();
    Server b(o, [](Request&) { return Response{}; });
    EXPECT_THROW(b.start(), std::runtime_error);
}

}  // namespace
}  // namespace velk::api
