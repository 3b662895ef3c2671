// The request reader's bounds on the header, through the real server: what is read and answered, and what
// is refused before any handler runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velk/api/respond.h"
#include "velk/api/server.h"
#include "velk/api/server_test_support.h"

namespace velk::api {
namespace {

using test_support::RawConnection;
using test_support::status_of;

using namespace std::string_literals;

struct ReaderFixture : ::testing::Test {
    std::unique_ptr<Server> server;
    std::atomic<int> handled{0};
    // When set, answers in place of the echo (and says which requests run on the I/O thread).
    RequestHandler answer;
    HeaderFilter filter;
    InlineCheck runs_inline;

    // A request the reader held on to instead of refusing would meet its time-out long after the test
    // connection's own receive time-out (5 s), and show as no answer.
    void start(ServerOptions o = slow_clocks()) {
        o.host = "127.0.0.1";
        o.port = 0;
        o.workers = 2;
        server = std::make_unique<Server>(o, [this](Request& r) {
            handled.fetch_add(1);
            if (answer) return answer(r);
            common::Json out = common::Json::object();
            out["headers"] = r.headers.size();
            out["body"] = r.body;
            return json_response(out);
        }, filter, runs_inline);
        server->start();
    }
    static ServerOptions slow_clocks() {
        ServerOptions o;
        o.io_threads = 1;
        o.request_timeout_s = 60;
        o.keep_alive_timeout_s = 60;
        return o;
    }
};

// A GET with a Host field and `extra` more fields whose values are `value_bytes` long.
std::string request_with_fields(int extra, std::size_t value_bytes = 8) {
    std::string r = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < extra; ++i) r += "X-F" + std::to_string(i) + ": " + std::string(value_bytes, 'v') + "\r\n";
    return r + "\r\n";
}

// A request whose Transfer-Encoding does not end in chunked, with a second request as its body.
std::string smuggling(const std::string& codings) {
    return "POST /query HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: " + codings +
           "\r\n\r\nGET /rate-limit HTTP/1.1\r\nHost: h\r\n\r\n";
}

const std::string kChunked = "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";

// The start of a TLS ClientHello, as a client speaking https to the HTTP port sends it.
const std::string kClientHello = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s + std::string(32, '\x5a') + "\x20"s;

TEST_F(ReaderFixture, HeaderFieldCountSizeAndFoldingDecideTheAnswer) {
    start();
    const ServerOptions defaults;
    // Field lines of this length fill the header to just under its size cap at the field cap.
    const std::size_t wide = (defaults.header_limit - 200) / defaults.max_header_fields - 12;
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string detail;  // "" when answered by the handler
    };
    const std::vector<Case> cases = {
        {"a plain request", request_with_fields(0), 200, ""},
        {"the most fields allowed", request_with_fields(99), 200, ""},
        {"the largest allowed header set", request_with_fields(99, wide), 200, ""},
        {"one field too many", request_with_fields(100), 431, "Too many header fields (max 100)"},
        {"2,000 fields", request_with_fields(1999), 431, "Too many header fields (max 100)"},
        {"few fields over the size cap", request_with_fields(3, defaults.header_limit / 3), 431,
         "Request header fields too large"},
        {"a field folded onto the next line", "GET /x HTTP/1.1\r\nHost: h\r\nX-A: one\r\n two\r\n\r\n", 400,
         "Folded header lines are not accepted"},
        {"a fold with a tab", "GET /x HTTP/1.1\r\nHost: h\r\nX-A: one\r\n\ttwo\r\n\r\n", 400,
         "Folded header lines are not accepted"},
        {"whitespace before the first field", "GET /x HTTP/1.1\r\n Host: h\r\n\r\n", 400,
         "Folded header lines are not accepted"},
        {"a malformed request line", "GET\r\nHost: h\r\n\r\n", 400, "Bad request"},
        // How a body is framed: only a coding list ending in chunked (applied once) says where it ends.
        {"a chunked body", "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         200, ""},
        {"chunked in capitals after an empty list element",
         "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: , CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, ""},
        {"gzip with a request for a body", smuggling("gzip"), 400, "Transfer-Encoding must end with chunked"},
        {"identity with a request for a body", smuggling("identity"), 400, "Transfer-Encoding must end with chunked"},
        {"chunked, then identity", smuggling("chunked, identity"), 400, "Transfer-Encoding must end with chunked"},
        {"chunked, then gzip in a field of its own", smuggling("chunked\r\nTransfer-Encoding: gzip"), 400,
         "Transfer-Encoding must end with chunked"},
        {"chunked with a parameter", smuggling("chunked;ext=1"), 400, "Transfer-Encoding must end with chunked"},
        {"an empty coding list", smuggling(""), 400, "Transfer-Encoding must end with chunked"},
        {"chunked twice", smuggling("chunked, chunked"), 400, "chunked may be applied only once"},
        {"a coding that is no token", smuggling("gz(ip), chunked"), 400, "Malformed Transfer-Encoding"},
        {"gzip under chunked",
         "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501,
         "Transfer coding not supported: gzip"},
        {"gzip and chunked in two fields",
         "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         501, "Transfer coding not supported: deflate"},
        {"Transfer-Encoding beside Content-Length",
         "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", 400,
         "Content-Length and Transfer-Encoding together are not accepted"},
        {"Content-Length beside chunked",
         "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", 400,
         "Content-Length and Transfer-Encoding together are not accepted"},
        {"chunked in HTTP/1.0", "POST /x HTTP/1.0\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
         "Transfer-Encoding is not accepted in HTTP/1.0"},
        {"a space before a field's colon", "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n",
         400, "Bad request"},
        // Bytes that can never become a request are refused as soon as they are read, with no empty line
        // to wait for.
        {"bare LF line ends", "GET /x HTTP/1.1\nHost: h\n\n", 400, "Bad request"},
        {"a bare CR inside a field", "GET /x HTTP/1.1\r\nHost: h\rX-A: b\r\n", 400, "Bad request"},
        {"a bare CR ending the request line", "GET /x HTTP/1.1\rHost: h\r\n", 400, "Bad request"},
        {"a NUL inside a field", "GET /x HTTP/1.1\r\nHost: h\0\r\n"s, 400, "Bad request"},
        {"a TLS ClientHello", kClientHello, 400, "Bad request"},
        {"a control byte in the method", "G\x01T /x HTTP/1.1\r\n", 400, "Bad request"},
        {"an HTTP/2 preface", "PRI * HTTP/2.0\r\n", 400, "Bad request"},
        {"a field line without a colon", "GET /x HTTP/1.1\r\nHost h\r\n", 400, "Bad request"},
        {"the start of a folded field", "GET /x HTTP/1.1\r\nHost: h\r\n\t", 400,
         "Folded header lines are not accepted"},
        {"a field folded with a leading space",
         "GET /x HTTP/1.1\r\nHost: h\r\nX-A: a\r\n b\r\n\r\n", 400, "Folded header lines are not accepted"},
        // A chunked body is judged byte by byte too, trailers and final line included.
        {"a trailer name of 65,534 bytes", kChunked + "0\r\n" + std::string(65534, 'n') + ": v\r\n\r\n", 400,
         "Trailer fields too large"},
        {"a trailer value of 65,534 bytes", kChunked + "0\r\nX-T: " + std::string(65534, 'v') + "\r\n\r\n", 400,
         "Trailer fields too large"},
        {"bare LF chunk lines", kChunked + "5\nhello\n0\n\n", 400, "Malformed chunked body"},
        {"a bare LF after the last chunk", kChunked + "5\r\nhello\r\n0\n\n", 400, "Malformed chunked body"},
        {"a finished 1 MiB chunk extension", kChunked + "3;e=" + std::string(1 << 20, 'x') + "\r\nabc\r\n0\r\n\r\n",
         400, "Chunk line too long"},
        {"a trailer, dropped", kChunked + "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", 200, ""},
        // The request line and Host.
        {"no Host", "GET /x HTTP/1.1\r\n\r\n", 400, "Host header required"},
        {"two Host lines", "GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "Only one Host header is accepted"},
        {"a Host with a space", "GET /x HTTP/1.1\r\nHost: a b\r\n\r\n", 400, "Invalid Host header"},
        {"a Host with a slash", "GET /x HTTP/1.1\r\nHost: a/b\r\n\r\n", 400, "Invalid Host header"},
        {"an absolute-form target", "GET http://127.0.0.1/x?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, ""},
        {"a target of 70,000 bytes", "GET /" + std::string(70000, 't') + " HTTP/1.1\r\nHost: h\r\n\r\n", 414,
         "Request target too long"},
        {"an empty line before the request line", "\r\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n", 200, ""},
        {"HTTP/1.2", "GET /x HTTP/1.2\r\nHost: h\r\n\r\n", 200, ""},
        {"HTTP/1.0 asking to be kept alive", "GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, ""},
        {"a method of 10,000 bytes", std::string(10000, 'M') + " /x HTTP/1.1\r\nHost: h\r\n\r\n", 501,
         "Method not implemented"},
        {"an unknown method", "FETCH /x HTTP/1.1\r\nHost: h\r\n\r\n", 501, "Method not implemented"},
        // In HTTP/1.0 the body simply follows: no interim answer comes first.
        {"Expect in HTTP/1.0",
         "POST /x HTTP/1.0\r\nConnection: keep-alive\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab", 200,
         ""},
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.request.size(), std::size_t{2000000}) << c.name;
        const int before = handled.load();
        RawConnection conn(server->port());
        ASSERT_TRUE(conn.send_all(c.request)) << c.name;
        const std::string response = conn.read_response();
        EXPECT_EQ(status_of(response), c.status) << c.name << ": " << response.substr(0, 200);
        if (c.detail.empty()) {
            EXPECT_EQ(handled.load(), before + 1) << c.name;
            // A request within the bounds leaves the connection open for the next.
            ASSERT_TRUE(conn.send_all(request_with_fields(0))) << c.name;
            EXPECT_EQ(status_of(conn.read_response()), 200) << c.name;
        } else {
            EXPECT_NE(response.find(R"({"detail":")" + c.detail + "\"}"), std::string::npos)
                << c.name << ": " << response.substr(0, 200);
            EXPECT_EQ(handled.load(), before) << c.name << ": a refused request runs nothing";
            EXPECT_TRUE(conn.closed_by_peer()) << c.name;
        }
    }
    RawConnection after(server->port());
    ASSERT_TRUE(after.send_all(request_with_fields(0)));
    EXPECT_EQ(status_of(after.read_response()), 200) << "the node still answers";
}

// HEAD is answered as GET would be, with the same Content-Length and no body, whatever the status; the
// next answer on the connection begins right after the head.
TEST_F(ReaderFixture, HeadIsAnsweredWithoutABodyAndTheNextAnswerIsFramed) {
    answer = [](Request& r) {
        if (r.path == "/missing") return detail_response(404, "Not Found");
        if (r.path == "/post-only") return detail_response(405, "Method Not Allowed");
        if (r.path == "/refused") throw HttpError(403, "No");
        return json_response(common::Json::object({{"method", r.method}, {"path", r.path}}));
    };
    start();
    for (const std::string path : {"/x", "/missing", "/post-only", "/refused", "/x?q=1"}) {
        RawConnection conn(server->port());
        ASSERT_TRUE(conn.send_all("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"));
        const std::string get = conn.read_response();
        const std::size_t get_body = get.size() - (get.find("\r\n\r\n") + 4);
        ASSERT_TRUE(conn.send_all("HEAD " + path + " HTTP/1.1\r\nHost: h\r\n\r\nGET " + path +
                                  " HTTP/1.1\r\nHost: h\r\n\r\n"));
        const std::string head = conn.read_head();
        EXPECT_EQ(status_of(head), status_of(get)) << path;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(get_body) + "\r\n"), std::string::npos)
            << path << ": " << head;
        EXPECT_EQ(conn.read_response(), get) << path << ": the next answer begins right after the head";
    }
    // A HEAD the reader refuses is answered without a body too.
    RawConnection conn(server->port());
    ASSERT_TRUE(conn.send_all("HEAD /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    const std::string head = conn.read_head();
    EXPECT_EQ(status_of(head), 414);
    EXPECT_TRUE(conn.closed_by_peer()) << "no body follows the head";
    // A HEAD cut short by the client (its head ends with the stream) is refused without a body as well,
    // however far it got.
    for (const std::string part : {"HEAD", "HEAD /x", "HEAD /x HTTP/1.1\r\nHost: h\r\n"}) {
        RawConnection cut(server->port());
        ASSERT_TRUE(cut.send_all(part));
        cut.shutdown_send();
        const std::string refused = cut.read_head();
        EXPECT_EQ(status_of(refused), 400) << part;
        EXPECT_TRUE(cut.closed_by_peer()) << part << ": no body follows the head";
    }
}

// A handler (on the pool or on the I/O thread), a filter or an inline check that throws, whatever it throws,
// is answered 500 (a check that throws counts as false); the connection and the node go on.
TEST_F(ReaderFixture, AHandlerThatThrowsIsAnsweredAndTheNextRequestServed) {
    answer = [](Request& r) -> Response {
        if (r.path == "/std" || r.path == "/inline-std") throw std::runtime_error("boom");
        if (r.path == "/int" || r.path == "/inline-int") throw 42;
        return json_response(common::Json::object({{"ok", true}}));
    };
    filter = [](Request& r) -> std::optional<Response> {
        if (r.path == "/filter-int") throw 9;
        return std::nullopt;
    };
    runs_inline = [](const Request& r) {
        if (r.path == "/inline-check") throw 7;
        return r.path.rfind("/inline", 0) == 0;
    };
    start();
    for (const std::string path : {"/std", "/int", "/inline-std", "/inline-int", "/inline-check", "/filter-int"}) {
        RawConnection conn(server->port());
        ASSERT_TRUE(conn.send_all("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"));
        const int status = status_of(conn.read_response());
        EXPECT_EQ(status, path == "/inline-check" ? 200 : 500) << path;
        ASSERT_TRUE(conn.send_all("GET /fine HTTP/1.1\r\nHost: h\r\n\r\n"));
        EXPECT_EQ(status_of(conn.read_response()), 200) << path << ": the same connection goes on";
        RawConnection next(server->port());
        ASSERT_TRUE(next.send_all("GET /fine HTTP/1.1\r\nHost: h\r\n\r\n"));
        EXPECT_EQ(status_of(next.read_response()), 200) << path << ": the next connection is served";
    }
}

// A chunk-size line or extension that never ends is refused at its cap, long before the sender stops.
TEST_F(ReaderFixture, AnEndlessChunkLineIsRefusedAtItsCap) {
    start();
    for (const std::string start_of_line : {"5;e=", "0000", "5;e=\""}) {
        RawConnection conn(server->port());
        ASSERT_TRUE(conn.send_all(kChunked + start_of_line));
        const std::string piece(16384, start_of_line == "0000" ? '0' : 'x');
        // 1 MiB, far past the cap and short of what the server drains after its answer.
        for (int i = 0; i < 64; ++i)
            if (!conn.send_all(piece)) break;
        const std::string response = conn.read_response();
        EXPECT_EQ(status_of(response), 400) << start_of_line;
        EXPECT_NE(response.find("Chunk line too long"), std::string::npos) << start_of_line << ": " << response;
    }
    EXPECT_EQ(handled.load(), 0);
}

// The header is gathered before it is judged: one sent in small pieces, or two requests in one packet, are
// read as well as one that arrives whole.
TEST_F(ReaderFixture, HeadersInPiecesAndPipelinedRequestsAreReadWhole) {
    start();
    {
        RawConnection conn(server->port());
        const std::string r = request_with_fields(5);
        for (std::size_t i = 0; i < r.size(); i += 3) {
            ASSERT_TRUE(conn.send_all(r.substr(i, 3)));
            if (i % 30 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(status_of(conn.read_response()), 200);
    }
    RawConnection conn(server->port());
    ASSERT_TRUE(conn.send_all(request_with_fields(1) + request_with_fields(2) +
                              "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(status_of(conn.read_response()), 200) << "request " << i;
    EXPECT_EQ(handled.load(), 4);
}

// One address at its cap, each of its connections with one byte of a request sent: every newcomer takes
// the place of the oldest, so only the newest stay open, and another address still gets in although the
// first opened twice the server's bound. (One loop, so that each eviction is done before the next accept:
// the connections are counted until their loop has closed them.)
TEST_F(ReaderFixture, AnAddressHoldsNoMoreThanItsCapWhateverItsConnectionsHaveSent) {
    ServerOptions o = slow_clocks();
    o.max_connections = 32;
    o.max_connections_per_address = 4;
    start(o);
    constexpr std::size_t opened = 60;
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (std::size_t i = 0; i < opened; ++i) {
        conns.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(conns.back()->connected()) << i;
        ASSERT_TRUE(conns.back()->send_all("G")) << i;
    }
    RawConnection other(server->port(), "127.0.0.2");
    ASSERT_TRUE(other.send_all(request_with_fields(0)));
    EXPECT_EQ(status_of(other.read_response()), 200) << "a second address is not crowded out";
    for (std::size_t i = opened - 4; i < opened; ++i) {
        ASSERT_TRUE(conns[i]->send_all(request_with_fields(0).substr(1))) << i;
        EXPECT_EQ(status_of(conns[i]->read_response()), 200) << "connection " << i << " of the newest four";
    }
    for (std::size_t i = 0; i < opened - 4; ++i) EXPECT_TRUE(conns[i]->ended_by_peer()) << "connection " << i;
    EXPECT_EQ(handled.load(), 5);
}

// The keep-alive wait ends when the next request begins: from its first byte the request's own time-out
// runs, which a request sent slowly stays within and one sent slower still does not.
TEST_F(ReaderFixture, TheNextRequestOnAKeptAliveConnectionRunsOnItsOwnClock) {
    struct Case {
        const char* name;
        double keep_alive_s;
        double request_s;
        bool answered;
    };
    // The request takes about 1.5 s to send: ten times the short clock, a fortieth of the long one.
    for (const Case& c : {Case{"within its own time-out", 0.15, 60, true},
                          Case{"past its own time-out", 60, 0.15, false}}) {
        ServerOptions o = slow_clocks();
        o.keep_alive_timeout_s = c.keep_alive_s;
        o.request_timeout_s = c.request_s;
        handled = 0;
        start(o);
        RawConnection conn(server->port());
        ASSERT_TRUE(conn.send_all(request_with_fields(0))) << c.name;
        ASSERT_EQ(status_of(conn.read_response()), 200) << c.name;
        const std::string next = request_with_fields(0);
        for (char byte : next) {
            if (!conn.send_all(std::string(1, byte))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(status_of(conn.read_response()), c.answered ? 200 : 0) << c.name;
        EXPECT_EQ(handled.load(), c.answered ? 2 : 1) << c.name;
        server.reset();
    }
}

}  // namespace
}  // namespace velk::api
