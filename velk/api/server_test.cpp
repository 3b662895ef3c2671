#include "velk/api/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

// Boost 1.74's Asio/Beast need <utility> first under g++ 12 in C++20.
#include <utility>

#include <atomic>
#include <boost/beast/http.hpp>
#include <sys/resource.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "common/process_test_support.h"
#include "common/test_support.h"
#include "velk/api/server_test_support.h"
#include "velk/api/api.h"
#include "velk/api/respond.h"
#include "velk/api/route_table.h"
#include "velk/api/server_impl.h"

namespace velk::api {
namespace {

using test_support::RawConnection;
using test_support::status_of;

struct ServerFixture : ::testing::Test {
    std::unique_ptr<Server> server;
    std::mutex mu;  // guards release and slow_running
    std::condition_variable cv;
    bool release = false;
    int slow_running = 0;

    void start(ServerOptions o = {}) {
        o.host = "127.0.0.1";
        o.port = 0;
        if (o.workers == 0) o.workers = 4;
        server = std::make_unique<Server>(o, [this](Request& r) {
            if (r.path == "/slow") {
                std::unique_lock lock(mu);
                ++slow_running;
                cv.notify_all();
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
    // Waits until `n` /slow handlers are running.
    void await_slow(int n) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return slow_running >= n; });
    }
    void release_slow() {
        {
            std::lock_guard lock(mu);
            release = true;
        }
        cv.notify_all();
    }
    void TearDown() override {
        release_slow();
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

// Stopping with requests in flight on every loop: handlers still running on the pool, answers not yet
// written, headers half read. Nothing is touched after it is gone (the sanitizer build checks).
TEST_F(ServerFixture, StopsCleanlyWithRequestsInFlightOnEveryLoop) {
    ServerOptions o;
    o.io_threads = 4;
    start(o);
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (int i = 0; i < 12; ++i) {
        conns.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(conns.back()->connected());
        const std::string path = i % 3 == 0 ? "/slow" : "/a";
        ASSERT_TRUE(conns.back()->send_all(i % 3 == 2 ? "GET /a HTTP/1.1\r\nHo"
                                                      : "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    await_slow(4);
    release_slow();
    server.reset();
    for (auto& c : conns) c->read_response();  // whatever was written, then the end of the connection
}

// Many clients behind one address (a proxy, a NAT): at its cap, the address's oldest idle connection makes
// room for the new one, while a connection whose request is being handled is never cut off; with nothing
// idle the new connection is refused at accept.
TEST_F(ServerFixture, AddressAtItsCapTradesItsOldestIdleConnectionButNeverABusyOne) {
    ServerOptions o;
    o.max_connections_per_address = 2;
    start(o);
    RawConnection busy(server->port());
    ASSERT_TRUE(busy.send_all("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    await_slow(1);
    RawConnection idle(server->port());
    ASSERT_TRUE(idle.send_all("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(status_of(idle.read_response()), 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the answer written, it waits again

    RawConnection newcomer(server->port());
    EXPECT_TRUE(idle.closed_by_peer());
    ASSERT_TRUE(newcomer.send_all("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    await_slow(2);
    // Both connections of the address are busy now: nothing to trade.
    RawConnection refused(server->port());
    EXPECT_TRUE(refused.closed_by_peer());
    release_slow();
    EXPECT_EQ(status_of(busy.read_response()), 200);
    EXPECT_EQ(status_of(newcomer.read_response()), 200);
}

// At the bound, a newcomer that is refused takes nothing from the connections already held: with every
// slot taken (31 requests in their handlers, then one connection that waits without a request), a burst of
// refused newcomers leaves the waiting connection open, and it is answered afterwards.
TEST_F(ServerFixture, RefusedNewcomersAtTheBoundEvictNoHeldConnection) {
    ServerOptions o;
    o.max_connections = 32;
    o.io_threads = 1;
    o.workers = 31;
    start(o);
    std::vector<std::unique_ptr<RawConnection>> busy;
    for (int i = 0; i < 31; ++i) {
        busy.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(busy.back()->send_all("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
        await_slow(i + 1);  // its request is whole before the next one comes, so nothing waits to be closed
    }
    // Let in at the last slot while nothing else waits without a request: it makes room by closing nobody.
    RawConnection held(server->port());
    ASSERT_TRUE(held.connected());
    for (int i = 0; i < 20; ++i) {
        RawConnection newcomer(server->port());
        EXPECT_TRUE(newcomer.closed_by_peer()) << "newcomer " << i << " was let in over the bound";
    }
    release_slow();
    for (auto& c : busy) EXPECT_EQ(status_of(c->read_response()), 200);
    ASSERT_TRUE(held.send_all("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(status_of(held.read_response()), 200) << "the held connection was closed for a refused newcomer";
}

TEST_F(ServerFixture, TrustedProxyHoldsFourTimesTheCap) {
    ServerOptions o;
    o.max_connections_per_address = 1;
    o.is_trusted_proxy = [](const std::string& ip) { return ip == "127.0.0.1"; };
    start(o);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(held.back()->send_all("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
        await_slow(i + 1);
    }
    RawConnection fifth(server->port());
    EXPECT_TRUE(fifth.closed_by_peer());
    release_slow();
    for (auto& c : held) EXPECT_EQ(status_of(c->read_response()), 200);
}

std::string thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Cheap handlers run on the I/O thread; the rest, and anything the check cannot judge, on the workers,
// and a cheap handler that fails is answered like any other.
// A started loopback server with two workers and four I/O loops, its handler and its check of what runs on
// the I/O threads.
std::unique_ptr<Server> started_server(RequestHandler handler, InlineCheck runs_inline) {
    ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.workers = 2;
    o.io_threads = 4;
    auto s = std::make_unique<Server>(o, std::move(handler), HeaderFilter{}, std::move(runs_inline));
    s->start();
    return s;
}

TEST(ServerInlineTest, OnlyRequestsJudgedCheapRunOnTheIoThread) {
    auto s = started_server(
        [](Request& r) {
            if (r.path == "/fast/boom") throw std::runtime_error("boom");
            common::Json out = common::Json::object();
            out["thread"] = thread_name();
            return json_response(out);
        },
        [](const Request& r) {
            if (r.path == "/unsure") throw std::runtime_error("cannot tell");
            return r.path.rfind("/fast", 0) == 0;
        });
    RawConnection c(s->port());
    auto ask = [&c](const std::string& path) {
        c.send_all("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        return c.read_response();
    };
    EXPECT_NE(ask("/fast").find("\"thread\":\"velk-http-"), std::string::npos);
    const std::string pooled = ask("/other");
    EXPECT_EQ(status_of(pooled), 200);
    EXPECT_EQ(pooled.find("velk-http"), std::string::npos);
    const std::string unsure = ask("/unsure");
    EXPECT_EQ(status_of(unsure), 200);
    EXPECT_EQ(unsure.find("velk-http"), std::string::npos);
    const std::string failed = ask("/fast/boom");
    EXPECT_EQ(status_of(failed), 500);
    EXPECT_NE(failed.find(R"({"detail":"Internal Server Error"})"), std::string::npos);
    EXPECT_NE(ask("/fast").find("\"thread\":\"velk-http-"), std::string::npos);  // the connection lives on
}

// Cheap requests are answered in rounds. A request sent after another's answer came back never shares
// its round (so a handler sharing one answer per round never shows a client a state older than what it
// has already seen), pooled requests carry none, and a burst over many connections has every request
// answered with its own handler's answer.
TEST(ServerInlineTest, CheapRequestsAreAnsweredInRoundsThatFollowEveryEarlierAnswer) {
    auto s = started_server(
        [](Request& r) {
            common::Json out = common::Json::object();
            out["path"] = r.path;
            out["round"] = r.io_round;
            out["thread"] = thread_name();
            return json_response(out);
        },
        [](const Request& r) { return r.path.rfind("/fast", 0) == 0; });
    auto body_of = [](const std::string& response) {
        const auto at = response.find("\r\n\r\n");
        return at == std::string::npos ? common::Json() : common::parse_json(response.substr(at + 4));
    };
    RawConnection c(s->port());
    uint64_t last = 0;
    for (int i = 0; i < 5; ++i) {
        c.send_all("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
        const uint64_t round = body_of(c.read_response())["round"].get<uint64_t>();
        EXPECT_GT(round, last) << "request " << i;
        last = round;
    }
    c.send_all("GET /pooled HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(body_of(c.read_response())["round"], 0);

    constexpr int kConnections = 24;
    std::vector<std::unique_ptr<RawConnection>> burst;
    for (int i = 0; i < kConnections; ++i) {
        burst.push_back(std::make_unique<RawConnection>(s->port()));
        ASSERT_TRUE(burst.back()->connected());
    }
    for (int i = 0; i < kConnections; ++i)
        burst[i]->send_all("GET /fast/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::set<std::string> loops;
    for (int i = 0; i < kConnections; ++i) {
        const common::Json answer = body_of(burst[i]->read_response());
        EXPECT_EQ(answer["path"], "/fast/" + std::to_string(i));
        EXPECT_GT(answer["round"].get<uint64_t>(), last);
        loops.insert(answer["thread"].get<std::string>());
    }
    EXPECT_EQ(loops.size(), 4u);  // connections are handed to the loops in turn
}

// A handler that, like the health report, takes one snapshot per round and answers the round's other
// requests with it. Requests alternating over two connections (so over two loops), each sent after the
// last answer came back and after a change, always see that change: no loop answers from a snapshot older
// than what the client has already seen elsewhere.
TEST(ServerInlineTest, RoundSnapshotsNeverGoBackAcrossLoops) {
    std::atomic<int> state{0};
    std::mutex snap_mu;  // guards snapshots
    std::map<uint64_t, int> snapshots;
    auto s = started_server(
        [&](Request& r) {
            std::lock_guard lock(snap_mu);
            auto [it, fresh] = snapshots.try_emplace(r.io_round, state.load());
            common::Json out = common::Json::object();
            out["state"] = r.io_round == 0 || fresh ? state.load() : it->second;
            out["thread"] = thread_name();
            return json_response(out);
        },
        [](const Request& r) { return r.path == "/snap"; });
    auto body_of = [](const std::string& response) {
        const auto at = response.find("\r\n\r\n");
        return at == std::string::npos ? common::Json() : common::parse_json(response.substr(at + 4));
    };
    RawConnection a(s->port());
    RawConnection b(s->port());
    std::set<std::string> threads;
    for (int i = 1; i <= 20; ++i) {
        state.store(i);
        RawConnection& c = i % 2 ? a : b;
        ASSERT_TRUE(c.send_all("GET /snap HTTP/1.1\r\nHost: x\r\n\r\n"));
        const common::Json answer = body_of(c.read_response());
        EXPECT_EQ(answer["state"], i) << "request " << i;
        threads.insert(answer["thread"].get<std::string>());
    }
    EXPECT_EQ(threads.size(), 2u);  // the two connections were answered on two loops
}

// The API's own cheap route answers on the I/O thread with exactly the bytes it always had; a route that
// may block (here a bound one needing no orchestrator) still goes to the workers.
TEST(ServerInlineTest, ApiRateLimitAnswerIsUnchangedOnTheIoThread) {
    common::testing::TempRoot root;
    ApiOptions ao;
    ao.data_dir = root.path() / "data";
    Api api(ao);
    api.bind("GET", "/contract/examples", [](Request&) {
        common::Json out = common::Json::object();
        out["thread"] = thread_name();
        return json_response(out);
    });
    Request probe;
    probe.method = "GET";
    probe.path = "/rate-limit";
    EXPECT_TRUE(api.runs_inline(probe));
    probe.method = "POST";  // 405, answered on the pool
    EXPECT_FALSE(api.runs_inline(probe));
    probe.method = "OPTIONS";
    EXPECT_FALSE(api.runs_inline(probe));
    probe.method = "GET";
    probe.path = "/contract/examples";
    EXPECT_FALSE(api.runs_inline(probe));
    probe.path = "/health";  // needs the orchestrator, which is absent: not a cheap handler
    EXPECT_FALSE(api.runs_inline(probe));

    ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    auto server = make_api_server(api, o);
    server->start();
    RawConnection c(server->port());
    c.send_all("GET /rate-limit HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string body =
        R"({"client_ip":"127.0.0.1","write_remaining":30,"write_limit":30,"read_remaining":120,)"
        R"("read_limit":120,"window_seconds":60})";
    EXPECT_EQ(c.read_response(), "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body);
    c.send_all("GET /rate-limit HTTP/1.1\r\nHost: x\r\nOrigin: https://a.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.read_response(),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\naccess-control-allow-origin: *\r\n"
              "Connection: close\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    RawConnection d(server->port());
    d.send_all("GET /contract/examples HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string pooled = d.read_response();
    EXPECT_EQ(status_of(pooled), 200);
    EXPECT_EQ(pooled.find("velk-http"), std::string::npos);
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

// A run that throws is a fault of that run alone: it is logged as a warning and the task runs again after
// the delay it last asked for, until it ends by itself.
TEST(ServerTaskTest, PeriodicTaskThatThrowsRunsAgainAtItsNextTime) {
    common::testing::LogLines log("velk.background");
    std::atomic<int> runs{0};
    ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.task_failure_log_interval_s = 0.0;  // every failure reported
    Server s(o, [](Request&) { return Response{}; });
    s.every("flaky", 0.01, [&]() -> double {
        const int n = ++runs;
        if (n == 2 || n == 3) throw std::runtime_error("store unreachable");
        return n < 5 ? 0.01 : -1.0;
    });
    s.start();
    for (int i = 0; i < 1000 && runs < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(runs.load(), 5);
    const auto failures = log.with("flaky failed: store unreachable");
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("warning"), std::string::npos) << failures[0];
}

// A task that keeps failing is reported once per interval, each line with the count of the failures it
// stands for (the clock is the test's, moved by the task's own runs).
TEST(ServerTaskTest, FailingTaskIsReportedOncePerIntervalWithItsCount) {
    common::testing::LogLines log("velk.background");
    std::atomic<double> clock{1000.0};
    std::atomic<int> runs{0};
    ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.task_failure_log_interval_s = 60.0;
    o.task_log_clock = [&] { return clock.load(); };
    Server s(o, [](Request&) { return Response{}; });
    s.every("stuck", 0.001, [&]() -> double {
        const int n = ++runs;
        if (n == 1) return 0.001;    // then it fails from its second run to its tenth
        if (n == 9) clock = 1060.0;  // the interval has passed at the eighth failure
        if (n <= 10) throw std::runtime_error("bootstrap unreachable");
        return -1.0;
    });
    s.start();
    for (int i = 0; i < 1000 && runs < 11; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(runs.load(), 11);
    const auto lines = log.with("stuck failed: bootstrap unreachable");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("(1 failure(s) since the last report)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("(7 failure(s) since the last report)"), std::string::npos) << lines[1];
}

// The accept handler's work may throw (here a hook on every accepted connection): that connection alone is
// closed, and the server goes on accepting and answering.
TEST(ServerTaskTest, AnAcceptThatThrowsClosesThatConnectionAndAcceptingGoesOn) {
    std::atomic<int> accepted{0};
    ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.io_threads = 1;
    o.on_accepted = [&] {
        if (++accepted <= 3) throw std::runtime_error("injected accept fault");
    };
    Server s(o, [](Request&) { return json_response(common::Json::object()); });
    s.start();
    for (int i = 0; i < 3; ++i) {
        RawConnection c(s.port());
        c.send_all("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(c.read_response(), "") << "connection " << i << " was answered";
    }
    for (int i = 0; i < 3; ++i) {
        RawConnection c(s.port());
        c.send_all("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(status_of(c.read_response()), 200) << "after the faults, connection " << i;
    }
}

// The connection bound an open-file limit leaves, with a reserve for everything else the node opens.
TEST(ServerTaskTest, ConnectionBoundLeavesDescriptorsForTheRest) {
    struct Case {
        uint64_t limit;
        std::size_t bound;
    };
    for (const Case& c : std::vector<Case>{{256, 192}, {1024, 768}, {4096, 3072}, {65536, 64512}, {100, 68},
                                           {64, 32}, {40, 20}, {1, 1}, {RLIM_INFINITY, 0}}) {
        EXPECT_EQ(server_detail::connection_bound_for_descriptors(c.limit), c.bound) << c.limit;
    }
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
