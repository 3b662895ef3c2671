/*
 * Runs the HTTP client against a loopback server with scripted answers, so real transfers are
 * tested without an outside network. Each OneShotServer fixes the raw response beforehand; the
 * test then looks at the parsed HttpResponse and, where the sending side matters, at the request
 * the server recorded.
 */
#include "common/http_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/fakes/fake_http_server.h"

namespace common {
namespace {

// A loopback HTTP server that answers every connection with the same bytes, exactly as given, and keeps the
// first request as it arrived.
class OneShotServer {
public:
    // The handler owns its copy of the response, so the caller's string may go away. The delay is
    // given in milliseconds and handed on in seconds: 1500 becomes 1.5.
    explicit OneShotServer(std::string response, int delay_ms = 0)
        : server_([response = std::move(response), delay_ms](const tests::fakes::FakeHttpRequest&) {
              tests::fakes::FakeHttpResponse r;
              r.raw = response;
              r.delay_s = delay_ms / 1000.0;
              return r;
          }) {}
    std::string url(const std::string& path) const { return server_.url() + path; }
    // Joins head and body of the first request with the blank line between them, so tests can
    // search it as one text; empty when no request has come.
    std::string request() const {
        const auto all = server_.requests();
        return all.empty() ? std::string() : all.front().head + "\r\n\r\n" + all.front().body;
    }

private:
    tests::fakes::FakeHttpServer server_;
};

// Whether libcurl is among this process's mappings.
bool libcurl_mapped() {
    // On Linux this file lists the mapped files of the process with their paths. If it cannot be
    // opened the loop ends at once and the answer is false.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libcurl.so") != std::string::npos) return true;
    return false;
}

// A program starts without libcurl and the twenty-odd libraries it brings; the first transfer loads it.
TEST(HttpClientTest, LibcurlIsLoadedByTheFirstTransferAlone) {
    // Loading is a matter of the whole process, so the test says something only if no transfer ran
    // before it.
    if (libcurl_mapped()) GTEST_SKIP() << "an earlier test of this process made a transfer";
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    const auto r = http_get(server.url("/"), 5.0);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "ok");
    EXPECT_TRUE(libcurl_mapped());
}

TEST(HttpClientTest, PostSendsJsonWithNodeUserAgent) {
    // The announced length of 11 is one less than the 12 bytes of the JSON text, so the closing
    // brace must not reach the body.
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
    // All four are refused by the scheme check before a handle is created, which is why the exact
    // error text can be expected.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "no-scheme"}) {
        auto r = http_get(url, 1.0);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "only http and https URLs are fetched") << url;
    }
    // The answer comes after 1.5 s while the client waits 0.2 s, so the time-out has to end the
    // call. Its text comes from libcurl, so the test only requires that there is one.
    OneShotServer slow("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1500);
    auto r = http_get(slow.url("/slow"), 0.2);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.empty());
}

TEST(HttpClientTest, NonSuccessStatusIsNotOk) {
    OneShotServer server("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
    auto r = http_get(server.url("/"), 5.0);
    EXPECT_EQ(r.status, 503);
    // An HTTP error status is still an answer: `error` stays empty and only ok() turns false.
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
    // Truncation leaves ok() true, so a caller that sets a cap has to look at `truncated` as well.
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(1000, 'x'));

    OneShotServer small("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    // The request is reused with its cap of 1000, so this shows that a body of 5 bytes under a cap
    // is left whole.
    req.url = small.url("/small");
    r = http_request(req);
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.body, "hello");
}

TEST(HttpClientTest, UrlEncodeEscapesReservedBytes) {
    // The Thai letter takes three bytes in UTF-8 and therefore three escapes.
    EXPECT_EQ(url_encode("a b&c=ก"), "a%20b%26c%3D%E0%B8%81");
}

}  // namespace
}  // namespace common
