#include "common/settings.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace common {
namespace {

TEST(SettingsTest, DefaultRootIsTheSourceTreeOfTheProgramNotTheWorkingFolder) {
    testing::TempRoot root;
    root.unset("VELK_ROOT");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(root.path());
    const auto found = velk_root();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(std::filesystem::weakly_canonical(found), std::filesystem::weakly_canonical(VELK_TEST_SOURCE_DIR));
}

TEST(SettingsTest, RootsFollowTheEnvironment) {
    testing::TempRoot root;
    EXPECT_EQ(velk_root(), root.path());
    EXPECT_EQ(velk_home(), root.path() / "velk");
    EXPECT_EQ(node_data_dir(), root.path() / "velk" / "data");
    EXPECT_TRUE(std::filesystem::is_directory(node_data_dir()));
    EXPECT_EQ(user_config_dir(), root.path() / "home" / ".velk");
    EXPECT_EQ(brain_data_dir(), root.path() / "data");
    EXPECT_EQ(pipeline_data_dir(), root.path() / "pipeline" / "data");
    root.set("APPDATA", (root.path() / "appdata").string());
    EXPECT_EQ(user_config_dir(), root.path() / "appdata" / "VELK");
}

TEST(SettingsTest, TypedValuesFallBackOnBadText) {
    testing::TempRoot root;
    struct Case {
        const char* text;
        int64_t as_int;
        bool as_bool;
    };
    const Case cases[] = {{"42", 42, false}, {"4x", 7, false}, {"", 7, false},
                          {"1", 1, true},    {"TRUE", 7, true}, {"off", 7, false}};
    for (const auto& c : cases) {
        root.set("VELK_TEST_SETTING", c.text);
        EXPECT_EQ(env_int("VELK_TEST_SETTING", 7), c.as_int) << c.text;
        EXPECT_EQ(env_bool("VELK_TEST_SETTING", false), c.as_bool) << c.text;
    }
    root.unset("VELK_TEST_SETTING");
    EXPECT_EQ(env_or("VELK_TEST_SETTING", "dflt"), "dflt");
    EXPECT_TRUE(env_bool("VELK_TEST_SETTING", true));
}

}  // namespace
}  // namespace common
