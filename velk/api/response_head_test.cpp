/*
 * Compares the answer write_response_head lays out, with the body added, byte for byte with what
 * Beast's serializer writes for the same Response, and checks how route patterns match paths. The
 * head test sends each Response down both ways, with the connection kept and closed. The route
 * test runs each pattern and path through route_path_matches and match_route_path, which must
 * agree, and looks at the captured parameters on a match. The two tests share no state.
 */
#include <gtest/gtest.h>

// Boost 1.74's Asio/Beast need <utility> first under g++ 12 in C++20.
#include <utility>

#include <boost/beast/http.hpp>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "velk/api/respond.h"
#include "velk/api/route_table.h"
#include "velk/api/server.h"

namespace velk::api {
namespace {

// The server lays out its answers itself; they must be byte for byte what the HTTP library wrote before.
TEST(ResponseHeadTest, HeadIsWhatTheLibrarySerializerWrites) {
    namespace http = boost::beast::http;
    auto with = [](int status, std::string body, std::string type,
                   std::vector<std::pair<std::string, std::string>> headers) {
        Response r;
        r.status = status;
        r.body = std::move(body);
        r.content_type = std::move(type);
        r.headers = std::move(headers);
        return r;
    };
    const std::vector<Response> cases = {
        json_response(common::Json::object()),
        detail_response(404, "Not Found"),
        detail_response(413, "Payload too large. Max 1 MB."),
        detail_response(431, "Request header fields too large"),
        with(302, "", "", {{"location", "https://site.example/a.html"}}),
        with(405, R"({"detail":"Method Not Allowed"})", "application/json",
             {{"allow", "GET, POST"}, {"access-control-allow-origin", "*"}}),
        with(200, "OK", "text/plain; charset=utf-8",
             {{"access-control-allow-origin", "*"},
              {"access-control-allow-methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT"},
              {"access-control-max-age", "600"},
              {"access-control-allow-headers", "x-api-key"}}),
        with(200, "a,b\n", "text/csv", {{"Content-Disposition", "attachment; filename=\"x.csv\""},
                                        {"Cache-Control", "no-store"},
                                        {"Pragma", "no-cache"}}),
        // A later setting replaces an earlier one of the same name, in any case, at its own place.
        with(200, "x", "text/plain", {{"Content-Type", "text/html"}, {"x-a", "1"}, {"X-A", "2"}}),
        with(503, "{}", "application/json", {{"x-padded", " \tpadded value\t "}, {"x-empty", ""}}),
        with(299, "odd", "", {}),
    };
    for (const Response& res : cases) {
        for (bool keep_alive : {true, false}) {
            http::response<http::string_body> ref;
            ref.version(11);
            ref.result(static_cast<unsigned>(res.status));
            // An empty type must give no Content-Type field, as in the 302 case, so the reference
            // sets none either.
            if (!res.content_type.empty()) ref.set(http::field::content_type, res.content_type);
            // set replaces a field of the same name in any letter case, so "x-a: 1" followed by
            // "X-A: 2" leaves the second alone, as write_response_head must.
            for (const auto& [k, v] : res.headers) ref.set(k, v);
            ref.body() = res.body;
            // The order matters for a byte comparison: keep_alive(false) adds "Connection: close"
            // and prepare_payload then adds Content-Length after it, the order in which
            // write_response_head ends its head.
            ref.keep_alive(keep_alive);
            ref.prepare_payload();
            std::ostringstream expected;
            expected << ref;
            std::string got;
            write_response_head(res, keep_alive, got);
            // write_response_head appends the head only, while streaming the reference writes the
            // body as well.
            got += res.body;
            EXPECT_EQ(got, expected.str()) << res.status << " keep_alive=" << keep_alive;
        }
    }
}

TEST(RouteMatchTest, PatternsMatchWholeSegments) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
        std::map<std::string, std::string> params;
    };
    const Case cases[] = {
        {"/", "/", true, {}},
        {"/", "//", false, {}},
        {"/health", "/health", true, {}},
        {"/health", "/health/", false, {}},
        {"/health", "/healthz", false, {}},
        {"/chain/block/{index}", "/chain/block/7", true, {{"index", "7"}}},
        {"/chain/block/{index}", "/chain/block/", false, {}},
        {"/chain/block/{index}", "/chain/block/7/x", false, {}},
        {"/account/{address}/transactions", "/account/velk_ab/transactions", true, {{"address", "velk_ab"}}},
        {"/account/{address}/transactions", "/account//transactions", false, {}},
        {"/a/{x}/{y}", "/a/1/2", true, {{"x", "1"}, {"y", "2"}}},
        {"/a/{x}", "/a", false, {}},
    };
    for (const auto& c : cases) {
        // The map starts with an entry that is in no expected result, so a match has to drop what
        // was there before and leave only its own parameters.
        std::map<std::string, std::string> params{{"stale", "kept only on a miss"}};
        EXPECT_EQ(route_path_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
        EXPECT_EQ(match_route_path(c.pattern, c.path, params), c.matches) << c.pattern << " " << c.path;
        // On a miss the content of the map is not pinned down, so it is compared after a match
        // only.
        if (c.matches) {
            EXPECT_EQ(params, c.params) << c.pattern << " " << c.path;
        }
    }
}

}  // namespace
}  // namespace velk::api
