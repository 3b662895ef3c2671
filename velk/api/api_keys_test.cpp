/*
 * Exercises the key store against a real file in a temporary folder, plus the header parsing. The
 * store tests create keys, then read or edit the JSON behind the store's back to check what is on
 * disk and that the next call sees the change. The last test needs no file.
 */
#include "velk/api/api_keys.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "common/hash.h"
#include "common/json.h"
#include "common/test_support.h"

namespace velk::api {
namespace {

TEST(ApiKeysTest, CreatedKeyIsStoredOnlyAsItsHashAndVerifies) {
    common::testing::TempRoot root;
    ApiKeyStore store(root.path() / "api_keys.json");
    std::string key = store.create("ops");
    // The "velk_" prefix is 5 characters, and 24 random bytes in hex make 48.
    ASSERT_EQ(key.size(), 5u + 48u);
    EXPECT_EQ(key.substr(0, 5), "velk_");
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 5), std::string::npos);

    std::string text = *common::read_text(store.file());
    // The key text must appear nowhere in the file, under any field.
    EXPECT_EQ(text.find(key), std::string::npos);
    common::Json data = common::parse_json(text);
    ASSERT_TRUE(data.contains(common::sha256_hex(key)));
    EXPECT_EQ(data[common::sha256_hex(key)]["permissions"], common::Json::array({"read", "write"}));

    EXPECT_EQ(store.verify(key), std::optional<std::string>("ops"));
    EXPECT_EQ(store.verify(key + "x"), std::nullopt);
    EXPECT_EQ(store.verify(""), std::nullopt);
    ASSERT_EQ(store.list().size(), 1u);
    EXPECT_EQ(store.list()[0].name, "ops");
}

TEST(ApiKeysTest, RemovedKeyIsRefusedAtOnceAndDamagedFileMeansNoKeys) {
    common::testing::TempRoot root;
    ApiKeyStore store(root.path() / "api_keys.json");
    std::string a = store.create("a");
    std::string b = store.create("b");
    common::Json data = common::parse_json(*common::read_text(store.file()));
    // Edits the file directly, as an operator removing a key would; the same store object must
    // notice without being rebuilt.
    data.erase(common::sha256_hex(a));
    common::write_json_atomic(store.file(), data);
    EXPECT_EQ(store.verify(a), std::nullopt);
    EXPECT_EQ(store.verify(b), std::optional<std::string>("b"));

    std::ofstream(store.file()) << "{not json";
    // A key that verified a moment ago is refused, not answered from an earlier read.
    EXPECT_EQ(store.verify(b), std::nullopt);
    EXPECT_TRUE(store.list().empty());
    std::string c = store.create("c");  // a fresh file; the damaged one was moved aside, not lost
    EXPECT_EQ(store.verify(c), std::optional<std::string>("c"));
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(root.path())) {
        if (e.path().filename().string().find("api_keys.json.corrupt-") == 0) ++aside;
    }
    // Exactly one copy, although verify(), list() and create() all ran after the damage.
    EXPECT_EQ(aside, 1);
}

TEST(ApiKeysTest, PresentedKeyFromEitherHeader) {
    EXPECT_EQ(presented_key(std::string("velk_1"), std::string("Bearer velk_2")), "velk_1");
    EXPECT_EQ(presented_key(std::nullopt, std::string("Bearer velk_2")), "velk_2");
    // An empty x-api-key counts as absent and must not hide the other header.
    EXPECT_EQ(presented_key(std::string(""), std::string("Bearer velk_2")), "velk_2");
    EXPECT_EQ(presented_key(std::nullopt, std::string("Bearer Bearer velk_3")), "velk_3");
    EXPECT_EQ(presented_key(std::nullopt, std::nullopt), "");
}

}  // namespace
}  // namespace velk::api
