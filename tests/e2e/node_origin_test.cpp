// The real velk_node against web pages of other origins: every route that changes the node's state or is for
// the local operator alone (read from the route table, so a new route is covered) refuses a page of another
// origin, a preflight for it, and a page that reaches the node through a DNS name leading to 127.0.0.1;
// the dashboard's own calls, sent as the page the node serves sends them, still pass; reads stay open.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "tests/e2e/node_process.h"
#include "tests/e2e/route_probe.h"
#include "velk/api/route_table.h"

namespace tests::e2e {
namespace {

using velk::api::Guard;
using velk::api::Origins;
using velk::api::route_table;
using velk::api::RouteSpec;

constexpr const char* CROSS_ORIGIN = "Cross-origin request refused";

bool allows_every_origin(const HttpReply& r) {
    return r.head.find("\r\naccess-control-allow-origin: *") != std::string::npos ||
           r.head.find("\r\nAccess-Control-Allow-Origin: *") != std::string::npos;
}

class NodeOriginTest : public SharedNodeTest<NodeOriginTest> {
  protected:
    HttpReply send(const std::string& bytes) const { return node().raw(bytes); }
};

// Every write and local-only route, as the table declares them, against pages of other origins and a
// rebinding name.
TEST_F(NodeOriginTest, WriteAndLocalOnlyRoutesRefuseOtherOriginsAndRebindingNames) {
    const std::string port = std::to_string(node().port());
    const std::string rebind_host = "rebind.example:" + port;
    int checked = 0;
    for (const RouteSpec& spec : route_table()) {
        const std::string method(spec.method), path = sample_path(spec.path);
        const std::string what = method + " " + path;
        // The table's own declaration: every write and every local-only route is for the node's own pages.
        if (method != "GET" || has_guard(spec, Guard::L)) {
            EXPECT_EQ(spec.origins, Origins::Own) << what;
        }
        if (spec.origins == Origins::Any) continue;
        // A route this build does not serve is not there to refuse anything (the frame answers 404 before
        // it looks at the origin).
        if (send(probe_request(method, path, own_host(), {"Origin: http://evil.example"})).status == 404) continue;
        ++checked;
        struct Case {
            const char* name;
            std::string host;
            std::vector<std::string> fields;
        };
        const std::vector<Case> cross = {
            {"a page of another origin", own_host(), {"Origin: http://evil.example"}},
            {"a page on a sibling port", own_host(), {"Origin: http://127.0.0.1:8080", "Sec-Fetch-Site: same-site"}},
            {"a file page (opaque origin)", own_host(), {"Origin: null"}},
            {"another site's request without Origin", own_host(), {"Sec-Fetch-Site: cross-site"}},
        };
        for (const Case& c : cross) {
            const HttpReply r = send(probe_request(method, path, c.host, c.fields));
            EXPECT_EQ(r.status, 403) << what << ", " << c.name << ": " << r.body;
            EXPECT_EQ(detail_of(r), CROSS_ORIGIN) << what << ", " << c.name;
            EXPECT_FALSE(allows_every_origin(r)) << what << ", " << c.name;
        }
        const HttpReply pre = send(probe_request("OPTIONS", path, own_host(),
                                           {"Origin: http://evil.example", "Access-Control-Request-Method: " + method,
                                            "Access-Control-Request-Headers: content-type, x-api-key"}));
        EXPECT_EQ(pre.status, 403) << what << ", its preflight";
        EXPECT_FALSE(allows_every_origin(pre)) << what << ", its preflight";

        // Through a name that leads to 127.0.0.1 the browser sees one origin: the name itself is refused by
        // every guard that trusts a local client.
        const HttpReply rebound = send(probe_request(method, path, rebind_host,
                                               {"Origin: http://" + rebind_host, "Sec-Fetch-Site: same-origin"}));
        if (has_guard(spec, Guard::L)) {
            EXPECT_EQ(rebound.status, 403) << what << " by a rebinding name";
            EXPECT_EQ(detail_of(rebound), spec.local_refusal) << what << " by a rebinding name";
        } else if (has_guard(spec, Guard::W)) {
            EXPECT_EQ(rebound.status, 401) << what << " by a rebinding name";
            EXPECT_EQ(detail_of(rebound), "API key required for remote write. Set X-Api-Key header.") << what;
        } else if (has_guard(spec, Guard::I)) {
            EXPECT_EQ(rebound.status, 403) << what << " by a rebinding name";
            EXPECT_EQ(detail_of(rebound), "Task submission restricted to orchestrator") << what;
        } else if (has_guard(spec, Guard::O)) {
            EXPECT_EQ(rebound.status, 401) << what << " by a rebinding name";
            EXPECT_EQ(detail_of(rebound), "API key required for remote access. Set X-Api-Key header.") << what;
        }
        if (has_guard(spec, Guard::L)) {
            // A rebinding name without any Origin (an image or a link) is no local client either.
            const HttpReply bare = send(probe_request(method, path, rebind_host, {}));
            EXPECT_EQ(bare.status, 403) << what << " by a rebinding name without Origin";
        }
        if (has_guard(spec, Guard::L) && path.rfind("/admin/", 0) == 0) {
            // Every loopback spelling of the node is a local client (the key routes are safe to reach: an
            // empty body mints nothing).
            for (const std::string& host : {"localhost:" + port, "127.0.0.1:" + port, "[::1]:" + port}) {
                const HttpReply local = send(probe_request(method, path, host, {}));
                EXPECT_NE(local.status, 403) << what << " as " << host << ": " << local.body;
            }
        }
    }
    EXPECT_GT(checked, 20) << "too few routes were reached";
    // Nothing was minted: the key list is as empty as it began.
    const HttpReply keys = send(probe_request("GET", "/admin/api-keys", own_host(), {}));
    ASSERT_EQ(keys.status, 200) << keys.body;
    EXPECT_EQ(common::parse_json(keys.body)["keys"].size(), 0u);
}

// The dashboard calls the node from its own origin: every call the page the node serves makes (read from
// that page) passes the origin check and the local guards, under each loopback name the page may be opened
// at; a page of another origin may read what the dashboard reads, and write nothing.
TEST_F(NodeOriginTest, TheDashboardsOwnCallsPassAndOtherOriginsOnlyRead) {
    const HttpReply page = send(probe_request("GET", "/", own_host(), {}));
    ASSERT_EQ(page.status, 200);
    const auto calls = dashboard_calls(page.body);
    ASSERT_GE(calls.size(), 8u) << "the page's calls were not found";
    const std::string port = std::to_string(node().port());
    for (const auto& [method, path] : calls) {
        const std::string what = method + " " + path;
        for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port}) {
            // Browsers send Origin with every write, and with a same-origin read only the fetch metadata.
            std::vector<std::string> fields = {"Sec-Fetch-Site: same-origin"};
            if (method == "POST") fields.push_back("Origin: http://" + host);
            const HttpReply r = send(probe_request(method, path, host, fields));
            EXPECT_NE(r.status, 0) << what << " at " << host;
            EXPECT_NE(r.status, 401) << what << " at " << host << ": " << r.body;
            EXPECT_NE(detail_of(r), CROSS_ORIGIN) << what << " at " << host;
        }
        const HttpReply other = send(probe_request(method, path, own_host(), {"Origin: http://evil.example"}));
        if (method == "GET") {
            EXPECT_NE(detail_of(other), CROSS_ORIGIN) << what << " read by another origin";
            EXPECT_TRUE(allows_every_origin(other)) << what << " read by another origin: " << other.head;
        } else {
            EXPECT_EQ(detail_of(other), CROSS_ORIGIN) << what << " written by another origin";
        }
    }
}

}  // namespace
}  // namespace tests::e2e
