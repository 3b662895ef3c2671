/*
 * Runs the real client over HTTP against a fake service that records requests and can be told what
 * to answer on a route. The first tests check the normal round trip and what is sent, including
 * where the token goes. The others override routes with failing, odd or mistyped replies and check
 * that the client gives empty results or false instead of throwing. Each test, and each row of the
 * table-driven ones, starts its own service, so neither stored texts nor overrides carry over.
 */
#include "pipeline/brain/memory/memory_service.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/test_support.h"
#include "tests/fakes/fake_memory_service.h"

namespace pipeline::brain::memory {
namespace {

using common::Json;
using tests::fakes::FakeHttpResponse;
using tests::fakes::FakeMemoryService;

TEST(MemoryServiceTest, StoresAndFindsThroughEveryRoute) {
    FakeMemoryService service;
    MemoryServiceClient client(service.url());
    EXPECT_TRUE(client.health());
    EXPECT_TRUE(client.add("the parser reads briefs", "brief_parser", "intake,parser", "u1"));
    EXPECT_TRUE(client.add("deploy went fine", "deployer", std::vector<std::string>{"ops", "deploy"}, "u1"));
    EXPECT_TRUE(client.add("parser for someone else", "brief_parser", "", "u2"));

    // The text stored for "u2" also contains "parser", so a single hit shows that the search stays
    // within one user.
    const auto items = client.get("parser briefs", 5, "u1");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "the parser reads briefs");
    EXPECT_EQ(items[0].source, "brief_parser");
    EXPECT_EQ(items[0].tags, "intake,parser");
    EXPECT_DOUBLE_EQ(items[0].score, 1.0);
    EXPECT_TRUE(client.get("deploy", 5, "u1", std::string("brief_parser")).empty());  // kept to one source

    const auto requests = service.requests();
    // Requests are recorded in call order: 0 is the health check, 1 to 3 are the adds and 4 is the
    // first search. Request 2 below is thus the add with a list of tags. A call inserted above
    // would shift these positions.
    const Json get_body = common::parse_json(requests[4].body);
    EXPECT_EQ(get_body, (Json{{"query", "parser briefs"}, {"k", 5}, {"user_id", "u1"}, {"include_shared", false}}));
    EXPECT_EQ(common::parse_json(requests[2].body)["tags"], Json::array({"ops", "deploy"}));

    const auto raw = client.get_json("deploy fine", "u1", 3);
    ASSERT_TRUE(raw);
    EXPECT_EQ((*raw)["items"][0]["text"], "deploy went fine");

    EXPECT_TRUE(client.upsert_web_research({"Bangkok is the capital"}, {Json{{"query", "capital"}}}, {"id1"}));
    const auto matches = client.query_web_research({"capital Bangkok"}, 3);
    ASSERT_TRUE(matches);
    ASSERT_EQ(matches->documents.size(), 1u);
    EXPECT_EQ(matches->documents[0], std::vector<std::string>{"Bangkok is the capital"});
    EXPECT_EQ(matches->metadatas[0][0]["query"], "capital");
    // A distance runs the other way from a score: smaller means closer.
    EXPECT_LT(matches->distances[0][0], 0.5);
}

TEST(MemoryServiceTest, OnlyTheHubSearchSendsTheToken) {
    common::testing::TempRoot root;
    // The token is configured for the whole test, so its absence from the first two requests is
    // the client's choice and not a missing setting.
    root.set("ZUMO_TOKEN", std::string(48, 'a'));
    FakeMemoryService service;
    MemoryServiceClient client(service.url());
    client.add("note", "pipeline", "", "u");
    client.get("note", 5, "u");
    const auto found = client.hub_search("note", 2);
    ASSERT_EQ(found.size(), 1u);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The second and third requests both go to /get, so the token depends on the calling method
    // and not on the path.
    EXPECT_EQ(requests[0].header("x-zumo-token"), "");
    EXPECT_EQ(requests[1].header("x-zumo-token"), "");
    EXPECT_EQ(requests[2].header("x-zumo-token"), std::string(48, 'a'));
    EXPECT_EQ(common::parse_json(requests[2].body), (Json{{"query", "note"}, {"top_k", 2}}));
}

TEST(MemoryServiceTest, FailuresAndOddRepliesReadAsNothing) {
    struct Case {
        const char* name;
        FakeHttpResponse reply;
    };
    auto reply = [](int status, std::string body, double delay = 0, bool drop = false) {
        FakeHttpResponse r;
        r.status = status;
        r.body = std::move(body);
        r.delay_s = delay;
        r.drop = drop;
        return r;
    };
    // The first row carries a readable item under a failing status, so an empty result there must
    // come from the status. The later rows succeed at the HTTP level but have the wrong shape, or
    // never deliver a reply in time.
    const Case cases[] = {
        {"status 500", reply(500, R"({"items": [{"text": "x"}]})")},
        {"not JSON", reply(200, "<html>oops</html>")},
        {"not an object", reply(200, R"([{"text": "x"}])")},
        {"items not a list", reply(200, R"({"items": {"text": "x"}})")},
        {"hangs", reply(200, R"({"items": []})", 30.0)},
        {"drops the connection", reply(200, "", 0, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMemoryService service;
        for (const char* path : {"/get", "/add", "/api/v1/collections/web_research/upsert",
                                 "/api/v1/collections/web_research/query"}) {
            service.override_route("POST", path, c.reply);
        }
        service.override_route("GET", "/health", c.reply);
        // The short time-out lets the row with a 30 second delay fail quickly.
        MemoryServiceClient client(service.url(), 0.3);
        EXPECT_TRUE(client.get("q", 5, "u").empty());
        // The hub's search alone also reads a bare list of items.
        EXPECT_EQ(client.hub_search("q", 5).empty(), std::string(c.name) != "not an object");
        // Holds for each row: even the replies that parse lack the documents, metadatas and
        // distances lists.
        EXPECT_FALSE(client.query_web_research({"q"}, 3));
        // Storing does not look at the shape of the reply, so rows with status 200 and valid JSON
        // would count as stored. The HTML row is left out as well, because there add fails while
        // health, which ignores the body, succeeds.
        if (c.reply.status != 200 || c.reply.delay_s > 0 || c.reply.drop) {
            EXPECT_FALSE(client.add("t", "s", "", "u"));
            EXPECT_FALSE(client.upsert_web_research({"d"}, {Json::object()}, {"i"}));
            EXPECT_FALSE(client.health());
        }
    }

    MemoryServiceClient closed("http://127.0.0.1:1", 0.3);  // nothing listens there
    EXPECT_TRUE(closed.get("q", 5, "u").empty());
    EXPECT_FALSE(closed.add("t", "s", "", "u"));
    EXPECT_FALSE(closed.health());
    EXPECT_FALSE(closed.get_json("q", "u", 5));
}

TEST(MemoryServiceTest, AnySuccessStatusCountsAndOthersGiveNothing) {
    // The rows probe the accepted range of 200 to 299; a redirect such as 301 is not a success.
    const struct {
        int status;
        bool success;
    } rows[] = {{200, true}, {201, true}, {204, true}, {301, false}, {404, false}, {500, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        FakeHttpResponse r;
        r.status = row.status;
        // Failing statuses carry the same findable item as the good ones, so an empty search
        // result proves that the status was checked before the body.
        if (row.status != 204) r.body = R"({"items": [{"id": "a", "text": "found", "score": 0.9}]})";
        FakeMemoryService service;
        for (const char* path : {"/get", "/add", "/api/v1/collections/web_research/upsert"})
            service.override_route("POST", path, r);
        service.override_route("GET", "/health", r);
        MemoryServiceClient client(service.url(), 5);
        EXPECT_EQ(client.add("t", "s", "", "u"), row.success);
        EXPECT_EQ(client.upsert_web_research({"d"}, {Json::object()}, {"i"}), row.success);
        EXPECT_EQ(client.health(), row.success);
        // A 204 stores but finds nothing: it has no body.
        EXPECT_EQ(client.get("q", 5, "u").size(), row.success && row.status != 204 ? 1u : 0u);
    }
}

TEST(MemoryServiceTest, MistypedItemsAreLeftOut) {
    FakeMemoryService service;
    FakeHttpResponse r;
    // Four entries, two of them usable: the numeric id is turned into text and the null importance
    // keeps its default, while a number as text and a bare string each cost their entry.
    r.body = R"({"items": [{"id": 7, "text": "kept", "score": 0.9, "ts": 1700000000, "access_count": 2},
                           {"id": "x", "text": 42},
                           "not an item",
                           {"id": "y", "text": "also kept", "importance": null}]})";
    service.override_route("POST", "/get", r);
    const auto items = MemoryServiceClient(service.url()).get("q", 5, "u");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "7");
    EXPECT_EQ(items[0].access_count, 2);
    // This was the fourth raw entry; it moves up to second place because the two before it were
    // dropped.
    EXPECT_EQ(items[1].text, "also kept");
    // An item written by to_dict must be readable again by from_dict.
    EXPECT_EQ(MemoryItem::from_dict(items[0].to_dict())->text, "kept");
}

}  // namespace
}  // namespace pipeline::brain::memory
