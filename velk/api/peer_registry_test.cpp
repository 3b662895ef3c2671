/*
 * Checks the registry against real files in a temporary folder, with an injected clock where ages
 * matter. The cases cover reload order, the exact edge of the alive window, recovery from a file
 * that does not parse, and the fallback values of the entry helpers.
 */
#include "velk/api/peer_registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "common/test_support.h"

namespace velk::api {
namespace {

using common::Json;

TEST(PeerRegistryTest, EntriesSurviveReloadInOrderAndAgeOutOfTheAliveSet) {
    common::testing::TempRoot root;
    double now = 10'000.0;
    const auto file = root.path() / "bootstrap_peers.json";
    {
        // The inner scope destroys this registry after save(), so whatever the second one holds
        // can only have come from the file.
        PeerRegistry reg(file, [&] { return now; });
        EXPECT_TRUE(reg.add_if_new("b:8090", Json{{"host", "b"}, {"last_seen", now - 3599.0}}));
        EXPECT_TRUE(reg.add_if_new("a:8090", Json{{"host", "a"}, {"last_seen", now - 3600.0}}));
        EXPECT_FALSE(reg.add_if_new("b:8090", Json{{"host", "other"}}));  // present: unchanged
        reg.save();
    }
    PeerRegistry reg(file, [&] { return now; });
    ASSERT_EQ(reg.size(), 2u);
    // "b" was added before "a", so finding it first shows that insertion order, not key order,
    // survives the reload.
    EXPECT_EQ(reg.entries()[0].first, "b:8090");
    EXPECT_EQ(reg.get("b:8090").value()["host"], "b");
    auto alive = reg.alive();
    ASSERT_EQ(alive.size(), 1u);  // exactly an hour old is no longer alive
    EXPECT_EQ(alive[0].first, "b:8090");
    EXPECT_TRUE(reg.update("a:8090", [&](Json& e) { e["last_seen"] = now; }));
    EXPECT_EQ(reg.alive_count(), 2u);
    EXPECT_EQ(reg.erase_all({"a:8090", "zzz"}), 1u);
    EXPECT_FALSE(reg.contains("a:8090"));
}

TEST(PeerRegistryTest, DamagedFileIsMovedAsideAndTheRegistryStartsEmpty) {
    common::testing::TempRoot root;
    const auto file = root.path() / "bootstrap_peers.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // registry reads it.
    std::ofstream(file) << "{not json";
    PeerRegistry reg(file);
    EXPECT_EQ(reg.size(), 0u);
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(root.path())) {
        // rfind with position 0 matches only at the start of the name, which makes it a prefix
        // test that leaves the suffix open.
        kept = kept || e.path().filename().string().rfind("bootstrap_peers.json.corrupt-", 0) == 0;
    }
    EXPECT_TRUE(kept);
}

TEST(PeerRegistryTest, EntryFieldDefaults) {
    EXPECT_EQ(entry_port(Json::object()), 8090);
    EXPECT_EQ(entry_port(Json{{"port", 9000}}), 9000);
    EXPECT_EQ(entry_last_seen(Json{{"last_seen", "soon"}}), 0.0);
    EXPECT_EQ(peer_address_key("10.0.0.1", 8091), "10.0.0.1:8091");
}

}  // namespace
}  // namespace velk::api
