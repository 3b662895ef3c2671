#include "velk/api/routes_root.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace velk::api {
namespace {

using common::Json;

bool has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

TEST(DashboardPageTest, BeforeStartUpTheFiguresReadDash) {
    DashboardValues v;
    v.web_site = "https://velk.network";
    const std::string page = render_dashboard(v);
    EXPECT_TRUE(has(page, "<title>VELK Node [mod:EMPTY][env:NONE]</title>"));
    for (const char* id : {"fig-blocks", "fig-transactions", "fig-nodes", "fig-validators"}) {
        EXPECT_TRUE(has(page, std::string("id=\"") + id + "\">—</b>")) << id;
    }
    EXPECT_TRUE(has(page, "id=\"wallet-address\" class=\"mono\" style=\"flex: 1;\">—</div>"));
    EXPECT_TRUE(has(page, R"({"wallet":"—"})"));
    EXPECT_FALSE(has(page, "{{")) << "every placeholder is filled";
}

TEST(DashboardPageTest, FiguresAndWalletFromTheHealthReport) {
    DashboardValues v;
    v.health = common::parse_json(R"({"chain": {"chain_height": 4, "total_blocks": 5, "total_transactions": 9,
        "total_supply": 1000000000000000, "supply_check": true},
        "nodes": {"active_nodes": 5, "total_nodes": 6}, "consensus": {"validators": 3}})");
    v.node_wallet = "velk_0123456789abcdef0123456789abcdef01234567";
    v.env_wallet = "velk_0123456789abcdef0123456789abcdef01234567";
    v.web_site = "https://velk.network";
    const std::string page = render_dashboard(v);
    EXPECT_TRUE(has(page, "<title>VELK Node [mod:velk_012][env:velk_012]</title>"));
    // Blocks is the count /chain/stats gives, not the last block's index.
    EXPECT_TRUE(has(page, "id=\"fig-blocks\">5</b>"));
    EXPECT_TRUE(has(page, "id=\"fig-transactions\">9</b>"));
    EXPECT_TRUE(has(page, "id=\"fig-nodes\">5/6</b>"));
    EXPECT_TRUE(has(page, "id=\"fig-validators\">3</b>"));
    // The ledger counts micro-kerit; the page shows Kerit.
    EXPECT_TRUE(has(page, "<span id=\"supply-amount\">1,000,000,000</span> Kerit <span id=\"supply-mark\" class=\"ok\">✔</span>"));
    // The site's address is the default, not the operator's: the page fetches nothing from it.
    EXPECT_FALSE(has(page, "nav.js"));
    EXPECT_FALSE(has(page, "<iframe"));
    // The page's links lead to the node's own pages, never to the site.
    EXPECT_FALSE(has(page, "href=\"https://velk.network")) << "a link leaves the node";
}

TEST(DashboardPageTest, WalletSourcesInOrder) {
    struct Case {
        const char* name;
        std::string node_wallet, lookup;
        bool node_id;
        std::string shown;
    };
    const Case cases[] = {
        {"the API's node wallet first", "velk_node", "velk_config", false, "velk_node"},
        {"then the lookup", "", "velk_config", false, "velk_config"},
        {"else a dash", "", "", false, "—"},
        // A headless node without a wallet passes its id: the page shows the empty-wallet form.
        {"a node id is no wallet", "velk-0123456789abcdef", "", true, "—"},
        {"a node id gives way to the lookup", "velk-0123456789abcdef", "velk_config", true, "velk_config"},
    };
    for (const auto& c : cases) {
        DashboardValues v;
        v.node_wallet = c.node_wallet;
        v.node_wallet_is_node_id = c.node_id;
        v.lookup_wallet = c.lookup;
        const std::string page = render_dashboard(v);
        EXPECT_TRUE(has(page, "{\"wallet\":\"" + c.shown + "\"}")) << c.name;
        EXPECT_TRUE(
            has(page, "id=\"wallet-address\" class=\"mono\" style=\"flex: 1;\">" + c.shown + "</div>"))
            << c.name;
    }
}

TEST(DashboardPageTest, HostileValuesStayText) {
    DashboardValues v;
    v.node_wallet = "<img src=x onerror=alert(1)>";
    v.env_wallet = "\"><script>";
    v.lookup_wallet = "{{NAV_FRAME}}";
    v.web_site = "http://plain.example";
    v.health = common::parse_json(R"({"consensus": {"validators": "</script><script>alert(2)</script>"}})");
    const std::string page = render_dashboard(v);
    EXPECT_FALSE(has(page, "<img src=x")) << "markup in a value is escaped";
    EXPECT_FALSE(has(page, "</script><script>alert(2)"));
    EXPECT_TRUE(has(page, "&lt;/script&gt;&lt;script&gt;alert(2)&lt;/script&gt;"));
    EXPECT_TRUE(has(page, "<title>VELK Node [mod:&lt;img src][env:&quot;&gt;&lt;scrip]</title>"));
    // Inside the script element the JSON carries no markup characters at all.
    EXPECT_TRUE(has(page, R"({"wallet":"\u003cimg src=x onerror=alert(1)\u003e"})"));
    // Without https the site's navigation script is left out.
    EXPECT_FALSE(has(page, "nav.js"));
}

// The page keeps the wallet's private key in the browser's storage: no script of another site runs beside it.
// The site's navigation, where the operator set an https address, runs in a sandboxed frame of no origin.
TEST(DashboardPageTest, TheSitesNavigationNeverRunsBesideTheKey) {
    struct Case {
        const char* name;
        std::string site;
        bool set;
        bool framed;
    };
    const Case cases[] = {
        {"the default address", "https://velk.network", false, false},
        {"set, over https", "https://site.test", true, true},
        {"set, plain http", "http://site.test", true, false},
    };
    for (const auto& c : cases) {
        DashboardValues v;
        v.web_site = c.site;
        v.web_site_set = c.set;
        v.nonce = "n0nce";
        const std::string page = render_dashboard(v);
        const std::string policy = dashboard_policy(v);
        EXPECT_FALSE(has(page, "<script src")) << c.name;
        EXPECT_TRUE(has(page, "<script nonce=\"n0nce\">")) << c.name << ": the page's own script carries the nonce";
        EXPECT_TRUE(has(page, "<link rel=\"icon\" href=\"data:image/svg+xml,")) << c.name << ": the page's own icon";
        EXPECT_TRUE(has(policy, "script-src 'nonce-n0nce';")) << c.name << ": " << policy;
        EXPECT_TRUE(has(policy, "connect-src 'self';")) << c.name << ": " << policy;
        EXPECT_EQ(has(policy, c.site), c.framed) << c.name << ": " << policy;
        EXPECT_EQ(has(page, "<iframe id=\"site-nav\""), c.framed) << c.name;
        if (!c.framed) continue;
        // Scripts run in the frame, but it has no origin of its own: no allow-same-origin, so no storage.
        EXPECT_TRUE(has(page, "sandbox=\"allow-scripts allow-popups allow-top-navigation-by-user-activation\""));
        EXPECT_FALSE(has(page, "allow-same-origin"));
        EXPECT_TRUE(has(page, "srcdoc=\"&lt;script nonce=&quot;n0nce&quot; src=&quot;https://site.test/js/nav.js&quot;&gt;"));
    }
}

}  // namespace
}  // namespace velk::api
