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
    info.tags = {"ร้านค้า"};
    registry.register_project(info);
    info.version = "1.0.0";
    info.created_at = "2030-01-01T00:00:00";
    const auto again = registry.register_project(info);
    EXPECT_EQ(again.created_at, "2020-01-01T00:00:00");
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
    EXPECT_FALSE(ProjectRegistry().get_status("shop"));
}

TEST(ProjectRegistry, CrossImpactNamesDependentsAndSharers) {
    common::testing::TempRoot root;
    ProjectRegistry registry(root.path() / "reg.json");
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
    EXPECT_EQ(ProjectRegistry(file).list_projects().size(), 1u);
}

}  // namespace pipeline::projects
