#pragma once
// Test helpers for probing the real node's routes with raw requests: a request with a chosen Host and
// fields, the refusal's detail, a sample path for a route pattern, the dashboard page's own calls, and a
// suite fixture that shares one node among its tests. Header-only; one test thread uses each.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "tests/e2e/node_process.h"
#include "velk/api/route_table.h"

namespace tests::e2e {

// One HTTP/1.1 request (Connection: close) with the given Host and field lines; a POST carries `body` as JSON.
inline std::string probe_request(const std::string& method, const std::string& path, const std::string& host,
                                 const std::vector<std::string>& fields, const std::string& body = "{}") {
    std::string r = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (const auto& f : fields) r += f + "\r\n";
    if (method == "POST")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    else
        r += "\r\n";
    return r;
}

// The "detail" of a refusal, "" when the answer has none.
inline std::string detail_of(const HttpReply& r) {
    try {
        const common::Json j = common::parse_json(r.body);
        if (j.is_object() && j.contains("detail") && j["detail"].is_string()) return j["detail"].get<std::string>();
    } catch (const std::exception&) {
    }
    return "";
}

// A path that matches the route's pattern: each "{name}" segment becomes `sample`.
inline std::string sample_path(std::string_view pattern, const std::string& sample = "x1") {
    return std::regex_replace(std::string(pattern), std::regex("\\{[a-z_]+\\}"), sample);
}

inline bool has_guard(const velk::api::RouteSpec& spec, velk::api::Guard g) {
    return spec.guards[0] == g || spec.guards[1] == g;
}

// The calls (method, path) the dashboard page's script makes, read from the page itself; a path the page
// completes with a wallet gets a sample one.
inline std::set<std::pair<std::string, std::string>> dashboard_calls(const std::string& page) {
    std::set<std::pair<std::string, std::string>> calls;
    const std::regex call(R"re((getJson|postJson)\("(/[^"]*)"(\s*\+)?)re");
    for (std::sregex_iterator it(page.begin(), page.end(), call), end; it != end; ++it) {
        const std::string path =
            (*it)[2].str() + ((*it)[3].matched ? "velk_0000000000000000000000000000000000000001" : "");
        calls.insert({(*it)[1] == "postJson" ? "POST" : "GET", path});
    }
    return calls;
}

// One node on its defaults, shared by the tests of a suite (`Suite` tells suites apart).
template <class Suite>
class SharedNodeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { node_ = new NodeProcess(); }
    static void TearDownTestSuite() {
        delete node_;
        node_ = nullptr;
    }
    static NodeProcess& node() { return *node_; }
    static std::string own_host() { return "127.0.0.1:" + std::to_string(node_->port()); }

  private:
    static inline NodeProcess* node_ = nullptr;
};

}  // namespace tests::e2e
