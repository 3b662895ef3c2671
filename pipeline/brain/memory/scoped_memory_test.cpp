/*
 * Checks collection naming, storing, searching, promoting and deleting against a fake database
 * service, and the fallbacks when no database can be reached. The fixture starts a service and
 * connects a manager to it for each of its tests. Some tests also look at the last request sent or
 * replace one route's answer, to reach cases that plain storing does not produce.
 */
#include "pipeline/brain/memory/scoped_memory.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "tests/fakes/fake_memory_service.h"

namespace pipeline::brain::memory {
namespace {

using common::Json;

TEST(ScopedMemoryNameTest, CollectionNamesAreMadeSafe) {
    // The last two cases test the 63-character limit. "proj_" takes 5, so 58 of the 65 letters
    // fit. With 57 letters the name reaches 62 and the underscore is the 63rd; it is trimmed after
    // the cut, leaving 62.
    struct Case {
        MemoryScope scope;
        std::string name;
    } cases[] = {
        {{"abc123", "build", std::nullopt}, "proj_abc123_stage_build"},
        {{"abc123", "build", "xyz"}, "proj_abc123_stage_build_task_xyz"},
        {{"abc123", std::nullopt, "xyz"}, "proj_abc123_task_xyz"},
        {{"ร้านค้า", std::nullopt, std::nullopt}, "proj"},
        {{"my shop!!", "QA test", std::nullopt}, "proj_my_shop_stage_QA_test"},
        {{std::string(65, 'a') + "_b", std::nullopt, std::nullopt}, "proj_" + std::string(58, 'a')},
        {{std::string(57, 'a') + "_bcd", std::nullopt, std::nullopt}, "proj_" + std::string(57, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(c.scope.collection_name(), c.name) << c.scope.project_id;
    EXPECT_EQ(safe_collection_name(""), "m_mem");  // a leading "_" gets a letter in front
    // Trimming leaves "ab", which is one short of the minimum and gets the suffix.
    EXPECT_EQ(safe_collection_name("__ab__"), "ab_mem");
    EXPECT_EQ((MemoryScope{"p", "s", std::nullopt}.metadata()), (Json{{"project_id", "p"}, {"stage", "s"}}));
}

class ScopedMemoryTest : public ::testing::Test {
  protected:
    // Declared before the manager, whose initializer needs the running service's URL.
    tests::fakes::FakeMemoryService db_;
    ScopedMemoryManager mgr_{db_.url()};
};

TEST_F(ScopedMemoryTest, StoreAndQueryOneScope) {
    ASSERT_TRUE(mgr_.connected());
    const MemoryScope build{"shop", "build", std::nullopt};
    // The metadata repeats the scope's own key "stage" on purpose, to show which value is kept.
    const auto id =
        mgr_.store(build, "use postgres for orders", {{"kind", "decision"}, {"stage", "override"}});
    ASSERT_TRUE(id);
    // "mem_" and 12 hex digits.
    EXPECT_EQ(id->size(), 16u);
    EXPECT_EQ(id->substr(0, 4), "mem_");
    mgr_.store(build, "cache with redis");
    // Another stage of the same project is another collection, so nothing stored under build shows
    // up here.
    EXPECT_TRUE(mgr_.query({"shop", "deploy", std::nullopt}, "anything").empty());

    const auto hits = mgr_.query(build, "postgres orders", 5);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["id"], *id);
    EXPECT_EQ(hits[0]["document"], "use postgres for orders");
    EXPECT_DOUBLE_EQ(hits[0]["distance"].get<double>(), 0.0);
    const Json& meta = hits[0]["metadata"];
    EXPECT_EQ(meta["project_id"], "shop");
    EXPECT_EQ(meta["stage"], "override");  // the caller's keys win
    EXPECT_EQ(meta["kind"], "decision");
    EXPECT_TRUE(meta["timestamp"].is_number());
    // The collection holds 2, so 2 are asked for, not 5.
    const Json query_body = common::parse_json(db_.requests().back().body);
    EXPECT_EQ(query_body["n_results"], 2);
    EXPECT_EQ(mgr_.get_scope_stats(build),
              (Json{{"count", 2}, {"collection_name", "proj_shop_stage_build"}}));
}

TEST_F(ScopedMemoryTest, CrossScopeReadsOnlyTheProjectsOwnCollections) {
    mgr_.store({"abc", std::nullopt, std::nullopt}, "login page bug");
    mgr_.store({"abc", "build", std::nullopt}, "login form");
    mgr_.store({"abc", "build", "t1"}, "something else");
    // Holds the very text that is searched for, and its name starts with "proj_abc", so a bare
    // prefix test would let it in as a fourth hit.
    mgr_.store({"abcdef", std::nullopt, std::nullopt}, "login page bug");
    const auto hits = mgr_.query_cross_scope("abc", "login page bug");
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0]["collection"], "proj_abc");
    EXPECT_EQ(hits[1]["collection"], "proj_abc_stage_build");
    EXPECT_EQ(hits[2]["collection"], "proj_abc_stage_build_task_t1");
    // All three collections can give one entry; the limit applies to the merged list.
    EXPECT_EQ(mgr_.query_cross_scope("abc", "login page bug", 1).size(), 1u);
    EXPECT_EQ(mgr_.query_cross_scope("abcdef", "login").size(), 1u);
}

TEST_F(ScopedMemoryTest, EntriesWithoutDistanceSortLast) {
    // Both collections must exist and hold something: the cross-scope query reads the list of
    // collections and skips the search where the count is 0, so the replaced routes below would
    // not be reached.
    mgr_.store({"p", std::nullopt, std::nullopt}, "a");
    mgr_.store({"p", "s", std::nullopt}, "b");
    tests::fakes::FakeHttpResponse no_distance;
    no_distance.body =
        R"({"ids": [["x"]], "documents": [["undated"]], "metadatas": [[{}]], "distances": null})";
    db_.override_route("POST", "/api/v1/collections/id_proj_p/query", no_distance);
    // A distance of 0.0 must count as present; taken for a missing one, it would not be sure to
    // sort ahead of the undated entry.
    tests::fakes::FakeHttpResponse zero;
    zero.body =
        R"({"ids": [["y", 7]], "documents": [["exact", "bad"]], "metadatas": [[null]], "distances": [[0.0]]})";
    db_.override_route("POST", "/api/v1/collections/id_proj_p_stage_s/query", zero);
    const auto hits = mgr_.query_cross_scope("p", "q");
    ASSERT_EQ(hits.size(), 2u);  // the hit with a numeric id is dropped
    EXPECT_EQ(hits[0]["document"], "exact");
    // Null metadata in the answer arrives as an empty object.
    EXPECT_EQ(hits[0]["metadata"], Json::object());
    EXPECT_EQ(hits[1]["document"], "undated");
    EXPECT_TRUE(hits[1]["distance"].is_null());
}

TEST_F(ScopedMemoryTest, PromoteCopiesWithItsOrigin) {
    const MemoryScope stage{"p", "design", std::nullopt}, project{"p", std::nullopt, std::nullopt};
    const auto first = mgr_.store(stage, "choose react frontend");
    mgr_.store(stage, "choose fastapi backend");
    // Two entries are stored but one is asked for, so only the nearest is copied.
    EXPECT_EQ(mgr_.promote(stage, project, "choose react", 1), 1);
    const auto hits = mgr_.query(project, "react");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["document"], "choose react frontend");
    EXPECT_EQ(hits[0]["metadata"]["promoted_from"], "proj_p_stage_design");
    // The copy has an id of its own; this key leads back to the source entry.
    EXPECT_EQ(hits[0]["metadata"]["original_id"], *first);
    EXPECT_TRUE(mgr_.cleanup_scope(stage));
    // The stats call fetches the collection through get-or-create, which is why it succeeds after
    // the deletion.
    EXPECT_EQ(mgr_.get_scope_stats(stage)["count"], 0);  // recreated empty
    // This scope was never stored to, so there is no collection to delete.
    EXPECT_FALSE(mgr_.cleanup_scope({"never", std::nullopt, std::nullopt}));
}

TEST(ScopedMemoryDownTest, NoDatabaseMeansNothingEverywhere) {
    // The first URL parses and fails at the heartbeat; the other two are refused by the parser,
    // one for having no scheme and one for a scheme other than http or https. Both paths must
    // leave the manager without a client.
    for (const std::string url : {"http://127.0.0.1:9", "not a url", "ftp://127.0.0.1:7711"}) {
        ScopedMemoryManager mgr(url);
        EXPECT_FALSE(mgr.connected()) << url;
        const MemoryScope s{"p", std::nullopt, std::nullopt};
        EXPECT_FALSE(mgr.store(s, "x")) << url;
        EXPECT_TRUE(mgr.query(s, "x").empty());
        EXPECT_TRUE(mgr.query_cross_scope("p", "x").empty());
        EXPECT_FALSE(mgr.cleanup_scope(s));
        // The query gives nothing, so there is nothing to store.
        EXPECT_EQ(mgr.promote(s, s, "x"), 0);
        const auto stats = mgr.get_scope_stats(s);
        EXPECT_EQ(stats["count"], 0);
        // The name comes from the scope alone and needs no database.
        EXPECT_EQ(stats["collection_name"], "proj_p");
        EXPECT_TRUE(stats.contains("error"));
    }
}

TEST(ScopedMemoryUrlTest, UrlWithoutPortOrWithPathStillConnects) {
    tests::fakes::FakeMemoryService db;
    // The trailing slash counts as a path, which the parser accepts and ignores.
    EXPECT_TRUE(ScopedMemoryManager(db.url() + "/").connected());
    common::testing::TempRoot root;
    root.set("CHROMADB_URL", db.url());
    // With no argument the URL is taken from the setting made just above.
    EXPECT_TRUE(ScopedMemoryManager().connected());
    // Without a port the scheme's own is dialled (nothing listens on port 80 here).
    ScopedMemoryManager no_port("http://127.0.0.1");
    EXPECT_FALSE(no_port.connected());
}

}  // namespace
}  // namespace pipeline::brain::memory
