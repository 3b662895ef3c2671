/*
 * Drives an Api in process with hand-built requests and checks the answers a client would get,
 * with no socket or server involved. Each request goes through security_filter first and reaches
 * handle only if the filter lets it pass, so the status and detail text show which layer decided.
 * Handlers must be bound, and where a route needs it the orchestrator slot filled, before the
 * request that relies on them. The fixture's clock and temporary folder are shared by any Api a
 * test builds in place of the first one. The last test sends nothing: it reads the route table and
 * searches source files for the paths found there.
 */
#include "velk/api/api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/test_support.h"
#include "velk/api/respond.h"

namespace velk::api {
namespace {

// GoogleTest builds a new fixture for each test, so keys, counters and the clock do not carry over
// between tests. root is declared before api and is therefore destroyed after it, which keeps the
// data folder in place for the whole life of the Api.
struct ApiFixture : ::testing::Test {
    common::testing::TempRoot root;
    // Time in seconds as the Api sees it. The clock lambda reads this member at each call, so
    // adding to it moves limits and bans forward without sleeping, and leaving it alone puts all
    // requests of a test at one instant.
    double now = 5000.0;
    std::unique_ptr<Api> api;

    void SetUp() override {
        ApiOptions o;
        // Capturing this is valid because the Api is owned by the same fixture and dies with it.
        o.clock = [this] { return now; };
        o.data_dir = root.path() / "data";
        o.web_site = "https://site.example";
        o.internal_key = "s3cret";
        o.public_host = "node.example.org";
        o.orchestrator_addresses = "";
        o.hosts_file = root.path() / "hosts";  // absent: the loopback names alone
        o.proxy_kind = "tunnel";
        api = std::make_unique<Api>(o);
    }

    // Plays one request from start to end. The default peer is loopback with no headers, which is
    // how these tests speak as the local operator. Header names must be given in lower case, since
    // the host lookup below is an exact match on the map key.
    Response send(const std::string& method, const std::string& target, const std::string& peer = "127.0.0.1",
                  std::map<std::string, std::string> headers = {}, std::string body = "") {
        Request r;
        r.method = method;
        r.target = target;
        split_target(target, r.path, r.query);
        r.headers = std::move(headers);
        if (auto host = r.headers.find("host"); host != r.headers.end()) r.authority = host->second;
        r.peer_ip = peer;
        r.body = std::move(body);
        // A refusal ends the request here, so handle, and with it any bound handler, does not run
        // for it.
        if (auto refused = api->security_filter(r)) return *refused;
        return api->handle(r);
    }
    static common::Json json(const Response& r) { return common::parse_json(r.body); }
    // Works only where detail is a string, because get throws on another JSON type. The 422 answer
    // for a bad body carries an array there and has to be read through json instead.
    static std::string detail(const Response& r) { return json(r)["detail"].get<std::string>(); }

    // Answers without any check of its own, so a refusal seen on a route bound to it came from the
    // Api and not from the handler. It echoes the path parameters to let the routing test see what
    // was captured and how it was decoded.
    Handler ok_handler() {
        return [](Request& r) {
            common::Json out = common::Json::object();
            out["ok"] = true;
            out["params"] = r.path_params;
            return json_response(out);
        };
    }
    // Must be sent as the loopback peer, as the admin routes refuse remote clients. The answer to
    // this request is where the plain key can be read, so the caller has to keep it.
    std::string make_key() {
        auto r = send("POST", "/admin/api-keys", "127.0.0.1", {}, R"({"name": "ci"})");
        return json(r)["api_key"];
    }
};

// All rows run against one Api at one instant. There are 18 of them, below the 30 writes a minute
// a client may make, so a 429 cannot mask the status a row is about; keep that in mind when adding
// rows.
TEST_F(ApiFixture, WriteGuardJudgesTheClientAddressTable) {
    static constexpr const char* PUBLIC = "node.example.org";
    api->bind("POST", "/contract/deploy-example/{name}", ok_handler());
    const std::string key = make_key();
    struct Case {
        const char* what;
        const char* peer;
        std::map<std::string, std::string> headers;
        int status;
    };
    const Case cases[] = {
        {"loopback peer", "127.0.0.1", {}, 200},
        {"loopback v6 peer", "::1", {}, 200},
        {"spoofed forwarding from a non-proxy", "203.0.113.9", {{"x-forwarded-for", "127.0.0.1"}}, 401},
        {"a name only the kernel gives the machine", "127.0.0.1", {{"host", "NodeBox:8090"}}, 401},
        {"a rebinding name", "127.0.0.1", {{"host", "rebind.example:8090"}}, 401},
        {"tunnel from trusted proxy", "127.0.0.1", {{"host", PUBLIC}, {"cf-connecting-ip", "10.1.2.3"}}, 200},
        {"tunnel 172.16/12", "127.0.0.1", {{"host", PUBLIC}, {"cf-connecting-ip", "172.20.1.1"}}, 200},
        {"tunnel fields under another Host", "127.0.0.1",
         {{"host", "rebind.example:8090"}, {"cf-connecting-ip", "10.1.2.3"}}, 401},
        {"tunnel fields under a loopback Host", "127.0.0.1",
         {{"host", "127.0.0.1:8090"}, {"cf-connecting-ip", "10.1.2.3"}}, 401},
        {"tunnel fields without any Host", "127.0.0.1", {{"cf-connecting-ip", "10.1.2.3"}}, 401},
        {"loopback peer with any forwarding field", "127.0.0.1", {{"x-forwarded-for", "127.0.0.1"}}, 401},
        {"relayed public client", "127.0.0.1", {{"host", PUBLIC}, {"cf-connecting-ip", "203.0.113.5"}}, 401},
        {"relayed public client with key",
         "127.0.0.1",
         {{"host", PUBLIC}, {"cf-connecting-ip", "203.0.113.5"}, {"x-api-key", key}},
         200},
        {"172.32 is not private", "127.0.0.1", {{"host", PUBLIC}, {"cf-connecting-ip", "172.32.0.1"}}, 401},
        {"forwarded 10/8 without cf header", "127.0.0.1", {{"host", PUBLIC}, {"x-forwarded-for", "10.1.2.3"}}, 401},
        {"direct 10/8 peer", "10.1.2.3", {}, 401},
        {"remote with bearer key", "198.51.100.1", {{"authorization", "Bearer " + key}}, 200},
        {"remote with wrong key", "198.51.100.1", {{"x-api-key", key + "0"}}, 401},
    };
    for (const auto& c : cases) {
        auto r = send("POST", "/contract/deploy-example/counter", c.peer, c.headers);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (r.status == 401) {
            EXPECT_EQ(detail(r), "API key required for remote write. Set X-Api-Key header.");
        }
    }
}

// The two requests are identical and only the key file is deleted between them. An Api that went
// on trusting keys it had already loaded would answer 200 again, so a key's validity has to follow
// the file from one request to the next.
TEST_F(ApiFixture, RemovedKeyIsRefusedAtTheNextRequest) {
    api->bind("POST", "/contract/deploy-example/{name}", ok_handler());
    const std::string key = make_key();
    EXPECT_EQ(send("POST", "/contract/deploy-example/x", "198.51.100.1", {{"x-api-key", key}}).status, 200);
    std::filesystem::remove(api->api_keys().file());
    EXPECT_EQ(send("POST", "/contract/deploy-example/x", "198.51.100.1", {{"x-api-key", key}}).status, 401);
}

// The clock stands still through all the writes, so none of them leaves the 60-second window and
// the 31st is the first over the limit.
TEST_F(ApiFixture, ThirtyFirstWriteGets429AndFiveRefusalsBanEveryRoute) {
    api->bind("POST", "/contract/deploy-example/{name}", ok_handler());
    for (int i = 0; i < 30; ++i) ASSERT_EQ(send("POST", "/contract/deploy-example/x").status, 200) << i;
    auto r = send("POST", "/contract/deploy-example/x");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(detail(r), "Rate limit exceeded (30/min). Try again in 60s.");
    // The refusal above was the first; these four bring the count to five, which starts the ban at
    // time 5000.
    for (int i = 0; i < 4; ++i) send("POST", "/contract/deploy-example/x");
    // A served route, the docs page and a path that does not exist all give the same 403. The last
    // would be a 404 if routing came first, so the ban is judged before the path is looked up.
    for (const char* path : {"/rate-limit", "/docs", "/nowhere"}) {
        auto banned = send("GET", path);
        EXPECT_EQ(banned.status, 403) << path;
        EXPECT_EQ(detail(banned), "Temporarily blocked. Try again later.");
    }
    EXPECT_EQ(send("GET", "/rate-limit", "::1").status, 200);  // another client is not banned
    // The ban lasts 3600 seconds: at 5000 + 3599 = 8599 the client is still blocked, and one
    // second later, at 8600, it is let in. The refused request at 8599 does not extend the ban.
    now += 3599.0;
    EXPECT_EQ(send("GET", "/rate-limit").status, 403);
    now += 1.0;
    EXPECT_EQ(send("GET", "/rate-limit").status, 200);
}

// Whatever a sender that is not the local operator does, even one whose address is the operator's
// 127.0.0.1, it exhausts and bans only its own bucket: the operator's loopback requests keep working. (The
// senders hold a key, so that their writes reach the limiter as a page's brain queries do.)
TEST_F(ApiFixture, NoNonLocalSenderLimitsOrBansTheLocalOperator) {
    static constexpr const char* PUBLIC = "node.example.org";
    api->bind("POST", "/contract/deploy-example/{name}", ok_handler());
    // Made through the fixture's first Api and used with the later ones, which works because they
    // are built on the same data folder.
    const std::string key = make_key();
    struct Sender {
        const char* what;
        std::map<std::string, std::string> headers;
    };
    const Sender senders[] = {
        {"a page under a rebinding name", {{"host", "rebind.example:8090"}, {"x-velk-page", "dashboard"}}},
        {"a tunnel's client on the defaults", {{"host", "localhost:8090"}, {"cf-connecting-ip", "10.1.2.3"}}},
        {"a public-name client naming loopback", {{"host", PUBLIC}, {"x-forwarded-for", "127.0.0.1"}}},
        {"a public-name client", {{"host", PUBLIC}, {"x-forwarded-for", "198.51.100.7"}}},
        {"the tunnel's client naming loopback", {{"host", PUBLIC}, {"cf-connecting-ip", "127.0.0.1"}}},
        {"the tunnel's client", {{"host", PUBLIC}, {"cf-connecting-ip", "10.1.2.3"}}},
    };
    const std::map<std::string, std::string> operator_host = {{"host", "127.0.0.1:8090"}};
    for (const Sender& s : senders) {
        // A new Api for each sender gives it a limiter of its own, so the counts and the ban left
        // by one sender cannot change the result of the next.
        ApiOptions o;
        o.clock = [this] { return now; };
        o.data_dir = root.path() / "data";  // the same key file
        o.public_host = PUBLIC;
        o.proxy_kind = "tunnel";
        o.hosts_file = root.path() / "hosts";
        api = std::make_unique<Api>(o);
        api->bind("POST", "/contract/deploy-example/{name}", ok_handler());
        std::map<std::string, std::string> headers = s.headers;
        headers["x-api-key"] = key;
        int answered = 0;
        // Of the 40 writes the first 30 are answered, the next five are refused by the limit, and
        // the fifth refusal bans the sender for the remaining five. Only the 200 answers are added
        // up, hence the expected 30.
        for (int i = 0; i < 40; ++i)
            answered += send("POST", "/contract/deploy-example/x", "127.0.0.1", headers).status == 200;
        EXPECT_EQ(answered, 30) << s.what;
        // This is a read, which the write limit does not touch, so a 403 here can come only from
        // the ban.
        EXPECT_EQ(send("GET", "/rate-limit", "127.0.0.1", headers).status, 403) << s.what << " is not banned";
        // The operator: not limited, not banned, and his own writes still count from 30.
        const Response info = send("GET", "/rate-limit", "127.0.0.1", operator_host);
        ASSERT_EQ(info.status, 200) << s.what << ": " << info.body;
        // The sender used the same peer address, 127.0.0.1. A full 30 shows that its writes were
        // charged to another bucket than the operator's.
        EXPECT_EQ(json(info)["write_remaining"], 30) << s.what;
        EXPECT_EQ(send("POST", "/contract/deploy-example/x", "127.0.0.1", operator_host).status, 200)
            << s.what;
        EXPECT_EQ(send("POST", "/contract/deploy-example/x", "::1").status, 200) << s.what;
    }
}

// Only the announced length is judged: the requests carry no body and are given to the filter
// alone, so an oversized upload can be turned away before its content matters.
TEST_F(ApiFixture, AnnouncedBodySizeLimit) {
    struct Case {
        const char* method;
        const char* length;
        bool refused;
    };
    // One megabyte is 1048576 bytes and is itself allowed; one byte more is refused. The 20-digit
    // value exceeds the largest unsigned 64-bit number, 18446744073709551615, so it must count as
    // too large and not wrap to a small one. The zero-padded rows show that the number of digits
    // cannot decide either. GET is not checked.
    const Case cases[] = {{"POST", "1048577", true},
                          {"POST", "1048576", false},
                          {"PUT", "99999999999999999999", true},
                          {"POST", "00000000000000000001048576", false},  // leading zeros are a number
                          {"POST", "00000000000000000001048577", true},
                          {"POST", "0000000000000000000000000000000000000003", false},
                          {"PATCH", "2000000", true},
                          {"GET", "2000000", false}};
    for (const auto& c : cases) {
        Request r;
        r.method = c.method;
        // The path is set by hand because this test does not go through send, which would split it
        // from the target.
        r.target = r.path = "/x";
        r.peer_ip = "127.0.0.1";
        r.headers = {{"content-length", c.length}};
        auto refusal = api->security_filter(r);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.method << " " << c.length;
        if (refusal) {
            EXPECT_EQ(refusal->status, 413);
            EXPECT_EQ(detail(*refusal), "Payload too large. Max 1 MB.");
        }
    }
}

TEST_F(ApiFixture, HtmlPagesRedirectToTheWebSiteButRootDoesNot) {
    auto r = send("GET", "/index.html?x=1");
    EXPECT_EQ(r.status, 302);
    // The redirect carries a single header, the location, which is why index 0 is read here and
    // below. The query string x=1 is dropped from it.
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].second, "https://site.example/index.html");
    // The escapes %0d%0a stand for carriage return and line feed. Decoded into the location value
    // they would end the header and start a new one, so no raw newline may appear in it.
    auto evil = send("GET", "/a%0d%0aSet-Cookie:x.html");
    EXPECT_EQ(evil.headers[0].second.find('\n'), std::string::npos);
    EXPECT_NE(send("GET", "/").status, 302);
}

TEST_F(ApiFixture, NotInitializedComesBeforeAnyGuard) {
    // Unbound and bound routes that need the orchestrator both answer 503, even to a remote writer.
    auto r = send("POST", "/transfer", "198.51.100.1", {}, "{}");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(detail(r), "Not initialized");
    api->bind("POST", "/query", ok_handler());
    EXPECT_EQ(send("POST", "/query", "198.51.100.1").status, 503);
    EXPECT_EQ(api->write_limiter().remaining("198.51.100.1"), 30);  // nothing counted

    // Once the start-up hook has filled the slot, the guards run and unbound routes are absent.
    auto token = std::make_shared<int>(0);
    // The aliasing constructor makes a non-null orchestrator pointer that shares ownership of the
    // int alone, so no orchestrator is built and none is destroyed. The pointer must not be
    // dereferenced: it serves only to fill the slot, and the handlers bound here do not touch it.
    api->set_orchestrator(std::shared_ptr<velk::orchestrator::VELKOrchestrator>(
        token, reinterpret_cast<velk::orchestrator::VELKOrchestrator*>(token.get())));
    // The same remote write that got 503 above now gets as far as the write guard and is refused
    // for want of a key.
    EXPECT_EQ(send("POST", "/query", "198.51.100.1").status, 401);
    EXPECT_EQ(send("POST", "/query").status, 200);
    EXPECT_EQ(send("POST", "/transfer").status, 404);
}

// The pattern with a parameter is bound before the fixed path, yet /contract/examples still
// reaches its own handler. The position in the route table decides, not the order of the bind
// calls.
TEST_F(ApiFixture, RoutesMatchInTableOrderWithParams) {
    api->bind("GET", "/contract/{address}", ok_handler());
    api->bind("GET", "/contract/examples", [](Request&) {
        return json_response(common::Json{{"examples", true}});
    });
    EXPECT_TRUE(json(send("GET", "/contract/examples")).contains("examples"));
    EXPECT_EQ(json(send("GET", "/contract/velk_abc"))["params"]["address"], "velk_abc");
    // Parameters reach the handler percent-decoded, so a%20b arrives as "a b".
    EXPECT_EQ(json(send("GET", "/contract/a%20b"))["params"]["address"], "a b");

    auto missing = send("GET", "/no/such/route");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(detail(missing), "Not Found");
    EXPECT_EQ(send("GET", "/project/status").status, 404);  // in the table but not built yet
    // The path is known but not under this method, which gives 405 where an unknown path gives
    // 404.
    auto wrong = send("DELETE", "/rate-limit");
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(detail(wrong), "Method Not Allowed");
    // Allow names every method the path takes, HEAD wherever GET is one.
    struct AllowCase {
        const char* method;
        const char* path;
        const char* allow;
    };
    api->bind("GET", "/admin/api-keys", ok_handler());
    // The whole header text is compared, so the order of the methods counts too. /auth/challenge
    // takes POST alone and therefore gets no HEAD, while for /admin/api-keys HEAD follows GET.
    for (const AllowCase& c : std::vector<AllowCase>{{"DELETE", "/rate-limit", "GET, HEAD"},
                                                     {"GET", "/auth/challenge", "POST"},
                                                     {"PUT", "/admin/api-keys", "POST, GET, HEAD"}}) {
        api->bind("POST", "/auth/challenge", ok_handler());
        const Response r = send(c.method, c.path);
        EXPECT_EQ(r.status, 405) << c.path;
        std::map<std::string, std::string> h(r.headers.begin(), r.headers.end());
        EXPECT_EQ(h["allow"], c.allow) << c.method << " " << c.path;
    }
    // A route has to be in the table before it can be bound; bind throws on any other path instead
    // of adding it.
    EXPECT_THROW(api->bind("GET", "/not/in/table", ok_handler()), std::invalid_argument);
}

// An HttpError is meant for the client, so its status and text are passed on. Any other exception
// becomes a plain 500, and its message must stay out of the body because it may describe the
// node's inner state.
TEST_F(ApiFixture, HandlerErrorsBecomeDetailAnswers) {
    api->bind("GET", "/vm/stats", [](Request&) -> Response { throw HttpError(400, "Bad thing"); });
    api->bind("GET", "/project/status", [](Request&) -> Response { throw std::runtime_error("boom"); });
    auto r = send("GET", "/vm/stats");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(detail(r), "Bad thing");
    auto e = send("GET", "/project/status");
    EXPECT_EQ(e.status, 500);
    EXPECT_EQ(e.body.find("boom"), std::string::npos);
}

TEST_F(ApiFixture, AdminKeyRoutesAreLocalOnlyAndShowKeyOnce) {
    auto remote = send("POST", "/admin/api-keys", "198.51.100.1", {}, R"({"name": "x"})");
    EXPECT_EQ(remote.status, 403);
    EXPECT_EQ(detail(remote), "Admin endpoints are localhost only");
    // A forwarding field is enough to lose the local standing, even though the peer address is
    // still loopback.
    EXPECT_EQ(send("GET", "/admin/api-keys", "127.0.0.1", {{"x-forwarded-for", "198.51.100.1"}}).status, 403);

    auto bad = send("POST", "/admin/api-keys", "127.0.0.1", {}, R"({"nom": "x"})");
    EXPECT_EQ(bad.status, 422);
    // The body misspells the field as nom, so the error's location points at the required name
    // inside the body.
    EXPECT_EQ(json(bad)["detail"][0]["loc"], common::Json::array({"body", "name"}));

    auto created = json(send("POST", "/admin/api-keys", "127.0.0.1", {}, R"({"name": "ops"})"));
    EXPECT_EQ(created["name"], "ops");
    EXPECT_EQ(created["note"], "Save this key — it cannot be retrieved later.");
    const std::string key = created["api_key"];
    auto listed = json(send("GET", "/admin/api-keys"))["keys"];
    // One entry shows that neither the remote request nor the one with the bad body stored a key.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["key_hash"].get<std::string>().size(), 19u);
    EXPECT_EQ(listed[0]["name"], "ops");
    EXPECT_EQ(listed[0]["permissions"], common::Json::array({"read", "write"}));

    // Holding a key and being local are reported separately. This remote client is authenticated
    // but not localhost, and the keyless loopback client below is the reverse.
    auto v = json(send("GET", "/auth/verify", "198.51.100.1", {{"authorization", "Bearer " + key}}));
    EXPECT_EQ(v["authenticated"], true);
    EXPECT_EQ(v["key_name"], "ops");
    EXPECT_EQ(v["client_ip"], "198.51.100.1");
    EXPECT_EQ(v["localhost"], false);
    auto anon = json(send("GET", "/auth/verify"));
    EXPECT_EQ(anon["authenticated"], false);
    EXPECT_TRUE(anon["key_name"].is_null());
    EXPECT_EQ(anon["localhost"], true);
}

TEST_F(ApiFixture, RateLimitInfoCountsWritesWithoutRecording) {
    api->bind("POST", "/contract/deploy-example/{name}", ok_handler());
    send("POST", "/contract/deploy-example/x");
    auto info = json(send("GET", "/rate-limit"));
    // One write leaves 30 - 1 = 29. The read count is still full although this request is itself a
    // read. Comparing the whole object also fails on a field that is added or missing.
    EXPECT_EQ(info,
              common::Json::parse(R"({"client_ip": "127.0.0.1", "write_remaining": 29, "write_limit": 30,
        "read_remaining": 120, "read_limit": 120, "window_seconds": 60})"));
}

TEST_F(ApiFixture, InternalAndLocalGuards) {
    api->bind("POST", "/tasks/submit", ok_handler());
    api->bind("POST", "/node/update-now", ok_handler());
    struct Case {
        const char* peer;
        std::map<std::string, std::string> headers;
        int status;
    };
    // An address is not matched by its leading text, so "10evil" gains nothing from starting like
    // a 10/8 address. The internal key opens the route from any address, and a key one character
    // short is refused like no key at all.
    const Case cases[] = {
        {"127.0.0.1", {}, 200},
        {"10.9.8.7", {}, 403},  // an address range grants nothing by itself
        {"127.0.0.1", {{"x-forwarded-for", "10.9.8.7"}}, 403},
        {"127.0.0.1", {{"host", "node.example.org"}, {"x-forwarded-for", "10.9.8.7"}}, 403},
        {"172.16.0.1", {}, 403},
        {"10evil", {}, 403},
        {"198.51.100.1", {{"x-internal-key", "s3cret"}}, 200},
        {"198.51.100.1", {{"x-internal-key", "s3cre"}}, 403},
    };
    for (const auto& c : cases) {
        auto r = send("POST", "/tasks/submit", c.peer, c.headers);
        EXPECT_EQ(r.status, c.status) << c.peer;
        if (r.status == 403) {
            EXPECT_EQ(detail(r), "Task submission restricted to orchestrator");
        }
    }
    auto upd = send("POST", "/node/update-now", "10.9.8.7");
    EXPECT_EQ(upd.status, 403);
    EXPECT_EQ(detail(upd), "Update can only be triggered locally");
}

// A GET that starts work runs for the local operator, a key of the node, or a peer node from an address of
// its own; no field a page can set starts it, least of all for a page under a rebinding name. The
// operator's records are read by a local client or a key holder alone, and their answers go to no other
// origin.
TEST_F(ApiFixture, WorkStartingGetsAndOperatorRecordsRefuseOtherSitesPages) {
    static constexpr const char* START_REFUSAL =
        "Request refused: work starts only for the local operator, a key of the node or a peer node";
    // The first two routes start work and the third shows the operator's records. The refusals
    // differ: a client not allowed to start work gets 403, while one that lacks a key for the
    // records gets 401, unless a foreign origin has already led to 403.
    api->bind("GET", "/brain/self-test", ok_handler());
    api->bind("GET", "/node/update-check", ok_handler());
    api->bind("GET", "/project/status", ok_handler());
    const std::string key = make_key();
    const std::string rebind = "rebind.example:8090";
    struct Case {
        const char* what;
        const char* path;
        const char* peer;
        std::map<std::string, std::string> headers;
        int status;
    };
    const Case cases[] = {
        {"the operator", "/brain/self-test", "127.0.0.1", {{"host", "localhost:8090"}}, 200},
        {"the operator's update check", "/node/update-check", "::1", {{"host", "[::1]:8090"}}, 200},
        {"a node", "/brain/self-test", "203.0.113.5", {{"user-agent", "VELK-Node/1.5.7"}}, 200},
        {"a key holder", "/node/update-check", "198.51.100.1", {{"x-api-key", key}}, 200},
        {"the internal key", "/node/update-check", "198.51.100.1", {{"x-internal-key", "s3cret"}}, 200},
        {"a remote browser", "/node/update-check", "198.51.100.1", {{"user-agent", "Mozilla/5.0"}}, 403},
        {"another site, said by the browser", "/brain/self-test", "127.0.0.1",
         {{"host", "localhost:8090"}, {"sec-fetch-site", "cross-site"}}, 403},
        {"another origin", "/brain/self-test", "127.0.0.1",
         {{"origin", "http://evil.example"}, {"user-agent", "VELK-Node/1.5.7"}}, 403},
        {"a rebinding page, bare", "/brain/self-test", "127.0.0.1", {{"host", rebind}}, 403},
        {"a rebinding page's X-Velk-Page", "/brain/self-test", "127.0.0.1",
         {{"host", rebind}, {"x-velk-page", "dashboard"}}, 403},
        {"a rebinding page's own origin", "/node/update-check", "127.0.0.1",
         {{"host", rebind}, {"origin", "http://" + rebind}, {"sec-fetch-site", "same-origin"}}, 403},
        {"a rebinding page's navigation", "/node/update-check", "127.0.0.1",
         {{"host", rebind}, {"sec-fetch-site", "none"}}, 403},
        {"a rebinding page's user agent", "/node/update-check", "127.0.0.1",
         {{"host", rebind}, {"user-agent", "VELK-Node/1.5.7"}, {"x-velk-page", "dashboard"}}, 403},
        {"a tunnel's client on the defaults", "/brain/self-test", "127.0.0.1",
         {{"host", "localhost:8090"}, {"cf-connecting-ip", "10.1.2.3"}, {"user-agent", "VELK-Node/1.5.7"}},
         403},
        {"the records, locally", "/project/status", "127.0.0.1", {}, 200},
        {"the records, remotely", "/project/status", "203.0.113.5", {}, 401},
        {"the records under a rebinding name", "/project/status", "127.0.0.1", {{"host", rebind}}, 401},
        {"the records with a key", "/project/status", "203.0.113.5", {{"x-api-key", key}}, 200},
        {"the records for another origin", "/project/status", "127.0.0.1", {{"origin", "http://evil.example"}},
         403},
    };
    for (const auto& c : cases) {
        const Response r = send("GET", c.path, c.peer, c.headers);
        EXPECT_EQ(r.status, c.status) << c.what;
        // Rows with an origin or sec-fetch-site field are left out because the cross-origin layer
        // may refuse them first with a text of its own. For those the status is the whole check.
        if (r.status == 403 && std::string(c.path) != "/project/status" && !c.headers.count("origin") &&
            !c.headers.count("sec-fetch-site"))
            EXPECT_EQ(detail(r), START_REFUSAL) << c.what;
        // Checked on accepted answers as well as refused ones: a browser lets a page of another
        // origin read an answer only if this header permits it.
        for (const auto& [name, value] : r.headers) EXPECT_NE(name, "access-control-allow-origin") << c.what;
    }
}

// The orchestrator's own addresses pass guard I only where the operator lists them.
TEST_F(ApiFixture, ListedOrchestratorAddressesMaySubmitTasks) {
    ApiOptions o;
    o.data_dir = root.path() / "d3";
    o.internal_key = "";
    o.orchestrator_addresses = "10.9.8.0/24, 192.0.2.7";
    o.public_host = "node.example.org";
    o.proxy_kind = "tunnel";
    api = std::make_unique<Api>(o);
    api->bind("POST", "/tasks/submit", ok_handler());
    struct Case {
        const char* peer;
        std::map<std::string, std::string> headers;
        int status;
    };
    // An address a forwarding field names is anyone's to write, however believed the proxy is.
    const std::map<std::string, std::string> relayed = {{"host", "node.example.org"},
                                                        {"x-forwarded-for", "10.9.8.7"}};
    const std::map<std::string, std::string> edge = {{"host", "node.example.org"},
                                                     {"cf-connecting-ip", "192.0.2.7"}};
    const Case cases[] = {{"10.9.8.7", {}, 200},       {"192.0.2.7", {}, 200},  {"10.9.9.1", {}, 403},
                          {"192.0.2.8", {}, 403},      {"127.0.0.1", relayed, 403}, {"127.0.0.1", edge, 403}};
    for (const auto& c : cases)
        EXPECT_EQ(send("POST", "/tasks/submit", c.peer, c.headers).status, c.status)
            << c.peer << " with " << c.headers.size() << " fields";
}

TEST_F(ApiFixture, EmptyInternalKeySettingAcceptsNoKey) {
    ApiOptions o;
    o.data_dir = root.path() / "d2";
    o.internal_key = "";
    api = std::make_unique<Api>(o);
    api->bind("POST", "/tasks/submit", ok_handler());
    EXPECT_EQ(send("POST", "/tasks/submit", "198.51.100.1", {{"x-internal-key", ""}}).status, 403);
}

// The cross-origin layer opens the reads to every origin and nothing else: a preflight for a write from
// another origin is refused, and a write or a local-only read sent by a page of another origin gets 403.
TEST_F(ApiFixture, CrossOriginLayerOpensOnlyTheReads) {
    api->bind("POST", "/contract/deploy-example/{name}", ok_handler());
    const char* write = "/contract/deploy-example/x";
    struct Case {
        const char* what;
        const char* method;
        const char* path;
        std::map<std::string, std::string> headers;
        int status;
        const char* allow_origin;  // the answer's Access-Control-Allow-Origin
    };
    const std::string other = "https://a.example";
    // A page counts as the node's own when its origin names the same host and port as the Host
    // field. A page on another port of the same machine is same-site but not same-origin, and its
    // write is refused. A program that sends neither field is not held back by this layer.
    const std::vector<Case> cases = {
        {"a preflight for a read", "OPTIONS", "/rate-limit",
         {{"origin", other}, {"access-control-request-method", "GET"}, {"access-control-request-headers", "x-a"}},
         200, "*"},
        {"a preflight for a write", "OPTIONS", write,
         {{"origin", other}, {"access-control-request-method", "POST"}, {"access-control-request-headers", "x-api-key"}},
         403, ""},
        {"a preflight for a local-only read", "OPTIONS", "/admin/api-keys",
         {{"origin", other}, {"access-control-request-method", "GET"}}, 403, ""},
        {"the node's own page's preflight", "OPTIONS", write,
         {{"origin", "http://localhost:8090"}, {"host", "localhost:8090"}, {"access-control-request-method", "POST"}},
         200, "*"},
        {"a read from another origin", "GET", "/rate-limit", {{"origin", other}}, 200, "*"},
        {"a write from another origin", "POST", write, {{"origin", other}}, 403, ""},
        {"a write from an opaque origin", "POST", write, {{"origin", "null"}}, 403, ""},
        {"a write another site sent", "POST", write, {{"sec-fetch-site", "cross-site"}}, 403, ""},
        {"a write a sibling port sent", "POST", write, {{"sec-fetch-site", "same-site"}}, 403, ""},
        {"a local-only read from another origin", "GET", "/admin/api-keys", {{"origin", other}}, 403, ""},
        {"a write from the node's own page", "POST", write,
         {{"origin", "http://127.0.0.1:8090"}, {"host", "127.0.0.1:8090"}, {"sec-fetch-site", "same-origin"}}, 200, ""},
        {"a write from a program", "POST", write, {}, 200, ""},
    };
    for (const Case& c : cases) {
        Request r;
        r.method = c.method;
        r.target = c.path;
        split_target(r.target, r.path, r.query);
        r.headers = c.headers;
        if (auto h = c.headers.find("host"); h != c.headers.end()) r.authority = h->second;
        r.peer_ip = "127.0.0.1";
        r.body = std::string(c.method) == "POST" ? "{}" : "";
        auto refused = api->security_filter(r);
        Response res = refused ? *refused : api->handle(r);
        EXPECT_EQ(res.status, c.status) << c.what << ": " << res.body;
        std::map<std::string, std::string> h(res.headers.begin(), res.headers.end());
        EXPECT_EQ(h["access-control-allow-origin"], c.allow_origin) << c.what;
        // The writes come from loopback and would pass the write guard, and the admin route would
        // accept this peer too. The shared text confirms that the origin alone caused each
        // refusal.
        if (res.status == 403) {EXPECT_EQ(detail(res), "Cross-origin request refused") << c.what;}
    }
}

// Nothing is bound in this test, so the page shows what a new Api serves by itself. A route that
// is waiting for the orchestrator is listed, while one that merely stands in the table is not.
TEST_F(ApiFixture, DocsListServedRoutes) {
    auto r = send("GET", "/docs");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("/rate-limit"), std::string::npos);
    EXPECT_NE(r.body.find("/chain/blocks"), std::string::npos);    // answers 503 now
    EXPECT_EQ(r.body.find("/project/status"), std::string::npos);  // absent until built
}

}  // namespace
}  // namespace velk::api

namespace velk::api {
namespace {

// The pipeline and the tools run beside the node (and the code they write runs on the same machine): none
// of their own code calls a route that trusts a local client for the operator. A new such route is covered
// as soon as the table lists it.
TEST(RouteTableTest, NoPipelineOrToolCodeCallsALocalOnlyRoute) {
    namespace fs = std::filesystem;
    std::vector<std::string> local_only;
    for (const RouteSpec& spec : route_table()) {
        // Either guard slot can hold one of the two guards that accept a local client, so both
        // slots are compared with both.
        const bool trusts_local = spec.guards[0] == Guard::L || spec.guards[0] == Guard::I ||
                                  spec.guards[1] == Guard::L || spec.guards[1] == Guard::I;
        if (trusts_local) local_only.emplace_back(spec.path);
    }
    // With an empty list the scan below would pass without checking anything, so a minimum is
    // required first.
    ASSERT_GE(local_only.size(), 4u);
    std::size_t files = 0;
    for (const char* folder : {"pipeline", "tools"}) {
        // The iterator throws if a folder is missing, so a moved or renamed folder fails the test
        // instead of being skipped.
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(VELK_TEST_SOURCE_DIR) / folder)) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            // Tests may name these routes in order to exercise them, so they are exempt.
            if (name.find("_test.") != std::string::npos) continue;
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h" && ext != ".py" && ext != ".sh" && ext != ".js") continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            ++files;
            for (const std::string& path : local_only) {
                // This is a plain text search: a path in a comment or inside a longer path also
                // counts as a hit, while a path put together at run time from pieces is not found.
                EXPECT_EQ(text.str().find(path), std::string::npos) << entry.path() << " names " << path;
            }
        }
    }
    // Counts the files actually read after the name and extension filters. If those ever excluded
    // nearly everything, the searches would succeed on too little text, and this minimum makes
    // that visible.
    EXPECT_GT(files, 100u);
}

}  // namespace
}  // namespace velk::api
