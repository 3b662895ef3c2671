// The request reader's bounds on the header, through the real server: what is read and answered, and what
// is refused before any handler runs.

#include <gtest/gtest.h>

#include <atomic>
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

struct ReaderFixture : ::testing::Test {
    std::unique_ptr<Server> server;
    std::atomic<int> handled{0};

    void SetUp() override {
        ServerOptions o;
        o.host = "127.0.0.1";
        o.port = 0;
        o.workers = 2;
        o.io_threads = 1;
        server = std::make_unique<Server>(o, [this](Request& r) {
            handled.fetch_add(1);
            common::Json out = common::Json::object();
            out["headers"] = r.headers.size();
            return json_response(out);
        });
        server->start();
    }
};

// A GET with a Host field and `extra` more fields whose values are `value_bytes` long.
std::string request_with_fields(int extra, std::size_t value_bytes = 8) {
    std::string r = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < extra; ++i) r += "X-F" + std::to_string(i) + ": " + std::string(value_bytes, 'v') + "\r\n";
    return r + "\r\n";
}

TEST_F(ReaderFixture, HeaderFieldCountSizeAndFoldingDecideTheAnswer) {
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
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.request.size(), std::size_t{200000}) << c.name;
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
}

// The header is gathered before it is judged: one sent in small pieces, or two requests in one packet, are
// read as well as one that arrives whole.
TEST_F(ReaderFixture, HeadersInPiecesAndPipelinedRequestsAreReadWhole) {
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

}  // namespace
}  // namespace velk::api
