/*
 * Checks how the root and data folders are derived, first with no root set and then from a
 * temporary root, with the environment changed through the TempRoot helper in both cases.
 */
#include "common/settings.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace common {
namespace {

// Runs from an unrelated folder, so a lookup based on the working folder would give the temporary
// path and fail the comparison.
TEST(SettingsTest, DefaultRootIsTheSourceTreeOfTheProgramNotTheWorkingFolder) {
    testing::TempRoot root;
    // TempRoot points `VELK_ROOT` at its own folder, as the next test relies on; unless it is
    // unset, the computed default is never reached.
    root.unset("VELK_ROOT");
    // The working folder belongs to the whole process, so it is saved here and put back before the
    // check, leaving later tests where they started.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(root.path());
    const auto found = velk_root();
    std::filesystem::current_path(cwd);
    // Both sides are made canonical so that symbolic links or `..` parts in either spelling of the
    // folder do not count as a difference.
    EXPECT_EQ(std::filesystem::weakly_canonical(found), std::filesystem::weakly_canonical(VELK_TEST_SOURCE_DIR));
}

// Sets no root itself: the values come from TempRoot, whose home folder is `home` below the root.
TEST(SettingsTest, RootsFollowTheEnvironment) {
    testing::TempRoot root;
    EXPECT_EQ(velk_root(), root.path());
    EXPECT_EQ(velk_home(), root.path() / "velk");
    EXPECT_EQ(node_data_dir(), root.path() / "velk" / "data");
    // The data folder must exist on disk, not merely be named correctly.
    EXPECT_TRUE(std::filesystem::is_directory(node_data_dir()));
    EXPECT_EQ(user_config_dir(), root.path() / "home" / ".velk");
    // The brain's data sits directly under the root, apart from the node's, which is under `velk`.
    EXPECT_EQ(brain_data_dir(), root.path() / "data");
    EXPECT_EQ(pipeline_data_dir(), root.path() / "pipeline" / "data");
    // Set only after the `.velk` check, so both branches are covered; the second call must see the
    // change, so the folder cannot be remembered from the first.
    root.set("APPDATA", (root.path() / "appdata").string());
    EXPECT_EQ(user_config_dir(), root.path() / "appdata" / "VELK");
}

}  // namespace
}  // namespace common
