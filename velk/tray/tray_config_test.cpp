/*
 * Checks the tray's files in temporary folders: config.json for its defaults and for a round trip
 * through save and load, wallet.enc for its exact text, its mode and what else is left beside it.
 */
#include "velk/tray/tray_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/fs.h"
#include "common/json.h"
#include "common/test_support.h"

namespace velk::tray {
namespace {

TEST(TrayConfigTest, LoadFallsBackToDefaultsAndSaveRoundTrips) {
    common::testing::TempRoot root;
    const auto file = root.path() / "cfg" / "config.json";
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        std::string wallet;
        int port;
    };
    const Case cases[] = {
        {"missing file", nullptr, "", 8090},
        {"unparsable file", "{not json", "", 8090},
        {"a list", "[1, 2]", "", 8090},
        {"wallet and port", R"({"wallet": "velk_abc", "port": 9001})", "velk_abc", 9001},
        {"wrong types", R"({"wallet": 5, "port": "x"})", "", 8090},
        {"port out of range", R"({"wallet": "w", "port": 70000})", "w", 8090},
    };
    for (const auto& c : cases) {
        // Each case starts without the folder, so the missing-file case cannot pick up an earlier
        // file.
        std::filesystem::remove_all(file.parent_path());
        if (c.text) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << c.text;
        }
        TrayConfig got = load_config(file);
        EXPECT_EQ(got.wallet, c.wallet) << c.name;
        EXPECT_EQ(got.port, c.port) << c.name;
    }
    std::filesystem::remove_all(file.parent_path());
    // The folder has just been removed, so this also shows that saving creates it.
    save_config(TrayConfig{"velk_saved", 8123}, file);
    TrayConfig back = load_config(file);
    EXPECT_EQ(back.wallet, "velk_saved");
    EXPECT_EQ(back.port, 8123);
    // Compares the whole object, so an extra key in the file would fail the test too.
    common::Json j = common::parse_json(*common::read_text(file));
    EXPECT_EQ(j, common::parse_json(R"({"wallet": "velk_saved", "port": 8123})"));
}

TEST(TrayConfigTest, WalletFileHasTheKnownStreamAndIsPrivate) {
    const std::string addr = "velk_0123456789abcdef0123456789abcdef01234567";
    // The 8 characters of this key use the first 8 bytes of the stream without repeating it, and 8
    // mixed bytes make 12 base64 characters.
    const std::string text = wallet_file_text(addr, "c2VlZA==", "velk-wallet1");
    EXPECT_EQ(text, "{\"v\": 1, \"data\": \"kkGkwFbjFqY=\", \"addr\": \"" + addr + "\"}");

    common::testing::TempRoot root;
    // With the variable unset, save_wallet_file() falls back to the default salt, which has to
    // equal the one passed above for the same data to come out.
    root.unset("VELK_WALLET_SALT");
    save_wallet_file(root.path() / "conf", addr, "c2VlZA==");
    const auto file = root.path() / "conf" / "wallet.enc";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(common::parse_json(*common::read_text(file))["data"], "kkGkwFbjFqY=");
    // Nothing but the file itself is left in the folder (no temporary copies of the key).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path() / "conf"), {}), 1);
}

}  // namespace
}  // namespace velk::tray
