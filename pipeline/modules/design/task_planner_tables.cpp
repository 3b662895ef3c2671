/*
 * Turns compile-time phase rows into the standard phase table once, during static initialisation,
 * and expands a list of feature names into a plan of tasks. Each category the template gives a
 * task occurs in one of those rows, so grouping by the standard table leaves no template task
 * unassigned. Tasks are emitted after the ones they depend on, and the ids made for features are
 * kept so that the page tasks and the test task can refer back to them.
 */
#include <array>
#include <string_view>

#include "pipeline/modules/design/task_planner.h"

namespace pipeline::modules::design {

namespace {

// A row holds only views of string literals, which lets the table be constexpr. There is room for
// three categories; a row with fewer pads with an empty view.
struct PhaseRow {
    std::string_view key;
    std::string_view name;
    std::string_view description;
    std::array<std::string_view, 3> categories;
    int order;
};

// No category appears in two rows, so a task's category selects at most one phase. The word devops
// is a category here and also an agent name in the template; the agent plays no part in grouping.
constexpr std::array<PhaseRow, 6> PHASE_ROWS = {{
    {"phase_0_init",
     "Phase 0 — Project Init",
     "Repository setup, tooling, CI skeleton, env configuration.",
     {"setup", "config", ""},
     0},
    {"phase_1_core",
     "Phase 1 — Core Backend",
     "Database models, core business logic, base API endpoints.",
     {"backend", "database", "model"},
     1},
    {"phase_2_features",
     "Phase 2 — Feature Implementation",
     "All user‑facing features, integrations, and service layer.",
     {"feature", "integration", "service"},
     2},
    {"phase_3_frontend",
     "Phase 3 — Frontend / UI",
     "UI components, pages, state management, API integration.",
     {"frontend", "ui", "component"},
     3},
    {"phase_4_testing",
     "Phase 4 — Testing & QA",
     "Unit tests, integration tests, E2E tests, security audit.",
     {"test", "qa", "security"},
     4},
    {"phase_5_deploy",
     "Phase 5 — Deploy & Release",
     "CI/CD pipeline, Docker, deployment scripts, monitoring.",
     {"deploy", "devops", "monitoring"},
     5},
}};

common::Json build_phases() {
    common::Json out = common::Json::object();
    for (const auto& r : PHASE_ROWS) {
        common::Json categories = common::Json::array();
        // Padding is dropped, so phase_0_init gets just setup and config; left in, the empty
        // string would become a category of its own.
        for (auto c : r.categories)
            if (!c.empty()) categories.push_back(c);
        out[std::string(r.key)] = {{"name", r.name},
                                   {"description", r.description},
                                   {"categories", std::move(categories)},
                                   {"order", r.order}};
    }
    return out;
}

}  // namespace

// Built during dynamic initialisation, so a static object in another source file must not read it
// from its own initialiser: the order between source files is not fixed.
const common::Json STANDARD_PHASES = build_phases();

}  // namespace pipeline::modules::design

#include <cstdio>

#include "common/text.h"
#include "pipeline/modules/design/arch_designer.h"

namespace pipeline::modules::design {

namespace {

// The parameters are taken by value and moved into the task. The file list becomes
// files_to_create; files_to_modify, blocks and the remaining fields keep their defaults, and
// blocks is filled later by validate_tasks.
Task make_task(std::string id, std::string title, std::string description, std::string category,
               std::string agent, TaskPriority priority, std::vector<std::string> depends_on,
               std::vector<std::string> files, std::vector<std::string> acceptance, int64_t minutes) {
    Task t;
    t.task_id = std::move(id);
    t.title = std::move(title);
    t.description = std::move(description);
    t.category = std::move(category);
    t.agent = std::move(agent);
    t.priority = priority;
    t.depends_on = std::move(depends_on);
    t.files_to_create = std::move(files);
    t.acceptance = std::move(acceptance);
    t.estimated_minutes = minutes;
    return t;
}

// "T02" / "T03" followed by the number as at least two digits.
std::string numbered(const char* prefix, std::size_t n) {
    // The largest 64-bit value has 20 digits, so 24 characters hold it with its terminator. Above
    // 99 the id simply grows: 100 gives T02100.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%02zu", n);
    return prefix + std::string(digits);
}

}  // namespace

// Seven fixed tasks plus two per feature, so two features give eleven. Moving a push_back changes
// the plan order, which callers see.
std::vector<Task> template_tasks(const std::vector<std::string>& features) {
    using P = TaskPriority;
    std::vector<Task> tasks;
    tasks.push_back(
        make_task("T000", "Initialise repository & tooling",
                  "Create repo structure, install dependencies, configure linter, formatter, pre‑commit "
                  "hooks, and CI skeleton.",
                  "setup", "devops", P::critical, {},
                  {"pyproject.toml", ".pre-commit-config.yaml", "Makefile", ".github/workflows/ci.yml"},
                  {"Repo builds with no errors", "CI pipeline runs green"}, 60));
    tasks.push_back(make_task("T001", "Configure environment & secrets",
                              "Set up .env template, config loader, and secret management.", "config",
                              "devops", P::high, {"T000"}, {".env.example", "config.py"},
                              {"Config loads from env vars", "No secrets in repo"}, 30));
    tasks.push_back(make_task("T010", "Design database models",
                              "Create SQLAlchemy / ORM models for all core entities.", "database", "coder",
                              P::critical, {"T001"}, {"models/__init__.py", "models/base.py"},
                              {"Migrations run successfully", "Models match spec"}, 90));
    // Depends on T001 alone, like T010, so models and API framework can proceed side by side;
    // feature tasks wait for both.
    tasks.push_back(make_task("T011", "Implement core API framework",
                              "Set up FastAPI app, middleware, error handlers, CORS.", "backend", "coder",
                              P::critical, {"T001"}, {"app.py", "middleware.py", "errors.py"},
                              {"Health endpoint returns 200", "CORS configured"}, 60));
    std::vector<std::string> feature_ids;
    for (std::size_t n = 0; n < features.size(); ++n) {
        const std::string& f = features[n];
        // Names with the same slug yield the same file paths. The ids stay distinct because they
        // come from the position in the list, not from the name.
        const std::string slug = feature_slug(f);
        // Numbering starts at zero here, so the first feature is T0200, whereas its page task
        // below is T0301.
        Task t = make_task(
            numbered("T02", n), "Implement feature: " + f,
            "Full implementation of the '" + f + "' feature including API, service layer, and model changes.",
            "feature", "coder", P::high, {"T010", "T011"},
            {"routes/" + slug + ".py", "services/" + slug + "_service.py"},
            {"API for " + f + " responds correctly", "Service layer has unit tests"}, 120);
        // The file is created by T010, on which the feature depends, so it exists by then. Every
        // feature task lists it.
        t.files_to_modify = {"models/__init__.py"};
        feature_ids.push_back(t.task_id);
        tasks.push_back(std::move(t));
    }
    tasks.push_back(make_task("T030", "Build frontend UI shell",
                              "Set up frontend framework, routing, layout, navigation.", "frontend", "coder",
                              P::high, {"T011"}, {"frontend/src/App.tsx", "frontend/src/layout/Layout.tsx"},
                              {"App renders without errors", "Navigation works"}, 90));
    // A copy, because the loop below appends page ids to it while still looking up feature_ids by
    // position.
    std::vector<std::string> test_deps = feature_ids;
    for (std::size_t n = 0; n < features.size(); ++n) {
        const std::string& f = features[n];
        // The page for feature n needs the shell and that same feature's backend: for n = 1 it is
        // T0302, depending on T030 and T0201.
        Task t = make_task(numbered("T03", n + 1), "Frontend: " + f + " page",
                           "Create UI components and pages for '" + f + "'.", "frontend", "coder", P::medium,
                           {"T030", feature_ids[n]}, {"frontend/src/pages/" + feature_slug(f) + ".tsx"},
                           {"Page for " + f + " renders and connects to API"}, 90);
        test_deps.push_back(t.task_id);
        tasks.push_back(std::move(t));
    }
    // Waits for all feature tasks, then all page tasks. Without features the list is empty, so
    // T040 starts a chain of its own.
    tasks.push_back(make_task("T040", "Write integration & E2E tests",
                              "Create test suite covering all features end‑to‑end.", "test", "qa", P::high,
                              std::move(test_deps), {"tests/test_integration.py", "tests/test_e2e.py"},
                              {"All tests pass", "Coverage > 80%"}, 180));
    tasks.push_back(make_task("T050", "Set up deployment pipeline",
                              "Docker, docker‑compose, production CI/CD, monitoring.", "deploy", "devops",
                              P::medium, {"T040"}, {"Dockerfile", "docker-compose.yml"},
                              {"Container builds", "Deploy script runs"}, 120));
    return tasks;
}

}  // namespace pipeline::modules::design
