/*
 * Exercises the project registry through its file on disk: entries are registered, looked up and
 * removed, and a second ProjectRegistry built over the same location shows what was really
 * written. The tests that set YARLO_DATA_HOME use the default location under a temporary root,
 * while the others pass the registry file's path themselves. The cases cover kept creation dates,
 * one key per folder, impact between projects and a registry file that cannot be parsed.
 */
#include "pipeline/projects/project_registry.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/test_support.h"

namespace pipeline::projects {

namespace fs = std::filesystem;

namespace {
ProjectInfo registry_entry(std::string name, std::vector<std::string> deps = {}, std::vector<std::string> shared = {}) {
    ProjectInfo p;
    p.name = std::move(name);
    p.type = "web_app";
    p.dependencies = std::move(deps);
    p.shared_components = std::move(shared);
    return p;
}
}  // namespace

TEST(ProjectRegistry, ReRegisteringKeepsCreatedAtAndSurvivesReload) {
    common::testing::TempRoot root;
    root.set("YARLO_DATA_HOME", (root.path() / "yarlo").string());
    ProjectRegistry registry;
    EXPECT_EQ(registry.registry_path(), root.path() / "yarlo" / "projects" / ".registry.json");
    ProjectInfo info;
    info.name = "shop";
    info.type = "web_app";
    info.created_at = "2020-01-01T00:00:00";
    // Text outside ASCII, so the tag filter after the reload also proves that it survives being
    // written and read.
    info.tags = {"ร้านค้า"};
    registry.register_project(info);
    info.version = "1.0.0";
    // A later created_at on the second registration must lose to the stored one, while the new
    // version must win.
    info.created_at = "2030-01-01T00:00:00";
    const auto again = registry.register_project(info);
    EXPECT_EQ(again.created_at, "2020-01-01T00:00:00");
    // Compared as text: an ISO time sorts by date, so one that starts with "2025" is greater than
    // "2020". The test never sets last_activity itself.
    EXPECT_GT(again.last_activity, "2020");

    ProjectRegistry reread;
    const auto status = reread.get_status("shop");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["version"], "1.0.0");
    EXPECT_EQ((*status)["path_exists"], false);
    EXPECT_EQ(reread.list_projects(std::nullopt, std::nullopt, std::string("ร้านค้า")).size(), 1u);
    EXPECT_TRUE(reread.list_projects(std::string("archived")).empty());
    EXPECT_TRUE(reread.remove("shop"));
    EXPECT_FALSE(reread.remove("shop"));
    // A new registry reads the file again, so this shows the removal reached the disk and not just
    // the memory of `reread`.
    EXPECT_FALSE(ProjectRegistry().get_status("shop"));
}

TEST(ProjectRegistry, EachFolderIsOneProjectWhateverItsSlug) {
    common::testing::TempRoot root;
    root.set("YARLO_DATA_HOME", (root.path() / "yarlo").string());
    const fs::path a = root.path() / "a" / "shop", b = root.path() / "b" / "shop", c = root.path() / "c" / "shop";
    fs::create_directories(a);
    ProjectRegistry registry;
    // An entry from before folders were keys: it never named one, so the first folder takes it over.
    registry.register_project(registry_entry("shop"));
    struct Case {
        const char* name;
        fs::path folder;
        const char* key;
    };
    // The order matters, as later rows rely on entries left by earlier ones: b gets shop-2 because
    // a already holds shop, c then gets shop-3, and b asked again must find shop-2 rather than
    // take a new key.
    const Case cases[] = {
        {"the first folder takes the pathless entry", a, "shop"},
        {"the same folder spelled another way", root.path() / "a" / "." / "shop" / "", "shop"},
        {"the same folder again", a, "shop"},
        {"another folder with the slug", b, "shop-2"},
        {"a third folder", c, "shop-3"},
        {"the second folder again", b, "shop-2"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(registry.key_for_folder("shop", k.folder), k.key);
        ProjectInfo info = registry_entry("shop");
        info.path = k.folder.string();
        EXPECT_EQ(registry.register_folder(info).name, k.key);
    }
    const ProjectRegistry reread;
    EXPECT_EQ(reread.list_projects().size(), 3u);
    EXPECT_EQ((*reread.get_status("shop"))["path"], a.string());
    EXPECT_EQ((*reread.get_status("shop-2"))["path"], b.string());
    EXPECT_EQ((*reread.get_status("shop-3"))["path"], c.string());
}

TEST(ProjectRegistry, CrossImpactNamesDependentsAndSharers) {
    common::testing::TempRoot root;
    ProjectRegistry registry(root.path() / "reg.json");
    // B depends on A and C shares auth with it, while D has no tie and must stay out of the count
    // of 2.
    registry.register_project(registry_entry("A", {}, {"auth", "ui"}));
    registry.register_project(registry_entry("B", {"A"}));
    registry.register_project(registry_entry("C", {}, {"auth"}));
    registry.register_project(registry_entry("D"));
    const auto impact = registry.cross_impact("A", {"new login"});
    ASSERT_EQ(impact["total_affected"], 2);
    EXPECT_EQ(impact["affected_projects"][0]["project"], "B");
    EXPECT_EQ(impact["affected_projects"][0]["risk_level"], "high");
    EXPECT_EQ(impact["affected_projects"][0]["reasons"][0], "Depends on 'A'");
    EXPECT_EQ(impact["affected_projects"][1]["risk_level"], "medium");
    EXPECT_EQ(impact["affected_projects"][1]["reasons"][0], "Shares components: auth");
    EXPECT_EQ(registry.cross_impact("Z")["error"], "Project 'Z' not found in registry");
}

TEST(ProjectRegistry, UnreadableFileIsMovedAsideNotOverwritten) {
    common::testing::TempRoot root;
    const fs::path file = root.path() / "reg.json";
    common::write_atomic(file, "{broken");
    ProjectRegistry registry(file);
    registry.register_project(registry_entry("new"));
    bool kept = false;
    for (const auto& e : fs::directory_iterator(root.path()))
        if (e.path().filename().string().starts_with("reg.json.corrupt-"))
            kept = *common::read_text(e.path()) == "{broken";
    EXPECT_TRUE(kept);
    // Nothing from the broken file is carried over, so the new file holds just the entry
    // registered above.
    EXPECT_EQ(ProjectRegistry(file).list_projects().size(), 1u);
}

}  // namespace pipeline::projects
