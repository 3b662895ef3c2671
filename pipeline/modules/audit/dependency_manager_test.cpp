#include "pipeline/modules/audit/dependency_manager.h"

#include <gtest/gtest.h>

#include "pipeline/modules/quality/quality_test_support.h"

namespace pipeline::modules::audit {
namespace {

using testing::QualityFixture;

std::vector<std::string> dep_lines(const DepReport& report) {
    std::vector<std::string> out;
    for (const auto& i : report.issues) out.push_back(i.category + "/" + i.severity + " " + i.package + ": " + i.message);
    return out;
}

TEST(DependencyManagerTest, RequirementAndModuleNamesTable) {
    const std::vector<std::pair<std::string, std::string>> requirements = {
        {"pkg[extra]==1.2", "pkg"}, {"  requests~=2.31 ", "requests"}, {"flask>=2.0,<3", "flask"},
        {"numpy<=1.26", "numpy"},    {"# pinned below", ""},          {"-r base.txt", ""},
        {"", ""},                    {"uvicorn", "uvicorn"},
    };
    for (const auto& [line, name] : requirements) EXPECT_EQ(requirement_name(line), name) << line;
    const std::vector<std::pair<std::string, std::string>> modules = {
        {"react", "react"}, {"@mui/material/Button", "@mui/material"}, {"lodash/fp", "lodash"},
        {"./local", ""},    {"/abs/path", ""},                        {"@solo", "@solo"},
    };
    for (const auto& [module, package] : modules) EXPECT_EQ(script_package(module), package) << module;
    EXPECT_EQ(license_key_package("@scope/name@1.0.0"), "@scope/name");
    EXPECT_EQ(license_key_package("lodash@4.17.21"), "lodash");
}

TEST(DependencyManagerTest, PyprojectIsReadOnlyWhenRequirementsDeclareNothing) {
    QualityFixture fx;
    fx.write("requirements.txt", "# nothing pinned yet\n-r other.txt\n");
    fx.write("pyproject.toml", "[project]\nname = \"app\"\ndependencies = [\n  \"fastapi>=0.100\",\n"
                               "  'pydantic==2.5',\n  \"requests\",\n]\n[tool.x]\nkey = 1\n");
    const DependencyManager manager(fx.project());
    EXPECT_EQ(manager.python_dependencies(), (std::vector<std::string>{"fastapi", "pydantic", "requests"}));
    fx.write("requirements.txt", "django==4.2\n");
    EXPECT_EQ(manager.python_dependencies(), (std::vector<std::string>{"django"}));
}

TEST(DependencyManagerTest, UnusedPackagesOfBothLanguages) {
    QualityFixture fx;
    fx.write("requirements.txt", "Pillow==10.0\nrequests\npython-dateutil\nfastapi\n");
    fx.write("app/main.py", "import requests.adapters\nfrom python_dateutil import parser\nfrom . import x\n"
                            "from PIL import Image\n");
    fx.write("venv/lib/site.py", "import fastapi\n");  // not the project's own code
    fx.write("package.json", R"({"dependencies": {"react": "18", "@mui/material": "5", "axios": "1"},
                                 "devDependencies": {"vitest": "1"}})");
    fx.write("src/App.tsx", "import React from 'react';\nimport Button from \"@mui/material/Button\";\n");
    fx.write("src/api.js", "const vt = require( 'vitest' )\n");
    const DepReport report = DependencyManager(fx.project()).check(std::vector<std::string>{"unused"});
    EXPECT_EQ(dep_lines(report),
              (std::vector<std::string>{
                  "unused/low Pillow: Package 'Pillow' is declared but not imported in source code",
                  "unused/low fastapi: Package 'fastapi' is declared but not imported in source code",
                  "unused/low axios: Package 'axios' is in package.json but not imported"}));
    EXPECT_EQ(report.total_dependencies, 8);
    EXPECT_TRUE(report.passed);
    EXPECT_EQ(report.unused_count(), 3);
    EXPECT_EQ(report.checks_run, (std::vector<std::string>{"unused"}));
}

TEST(DependencyManagerTest, DuplicatesFromTheInstalledTreeAndFromSeveralRequirementFiles) {
    QualityFixture fx;
    fx.write("package-lock.json", "{}");
    fx.tool_output("npm-ls", R"({"dependencies": {
        "a": {"version": "2.0.0", "dependencies": {"b": {"version": "1.0.0"}}},
        "b": {"version": "2.0.0", "dependencies": {"c": {"dependencies": {"b": {"version": "1.0.0"}}}}},
        "c": {"version": "3.0.0"}}})", 1);
    fx.write("requirements.txt", "flask==2\nnumpy\n");
    fx.write("requirements-dev.txt", "flask>=2\npytest\n");
    const DepReport report = DependencyManager(fx.project()).check(std::vector<std::string>{"duplicates"});
    EXPECT_EQ(fx.calls("npm-ls"), (std::vector<std::vector<std::string>>{{"ls", "--json", "--all"}}));
    EXPECT_EQ(dep_lines(report),
              (std::vector<std::string>{"duplicate/low b: Multiple versions installed: 1.0.0, 2.0.0",
                                        "duplicate/low c: Multiple versions installed: 3.0.0, unknown",
                                        "duplicate/info flask: Declared in multiple files: requirements-dev.txt, "
                                        "requirements.txt"}));
}

TEST(DependencyManagerTest, ToolFindingsThroughEveryCheck) {
    QualityFixture fx;
    fx.write("requirements.txt", "django==3.2\n");
    fx.write("app.py", "import django\n");
    fx.write("package.json", R"({"dependencies": {"left-pad": "1"}})");
    fx.write("index.js", "require('left-pad')\n");
    fx.tool_output("pip-list", R"([{"name": "django", "version": "3.2", "latest_version": "5.0"},
                                   {"name": "idna", "version": "3.4", "latest_version": "3.6"}])");
    fx.tool_output("npm-outdated", R"({"left-pad": {"current": "1.0.0", "latest": "1.3.0"}})", 1);
    fx.tool_output("npx-license-checker", R"({
        "@scope/name@1.0.0": {"licenses": "LGPL-3.0"},
        "left-pad@1.3.0": {"licenses": ["MIT", "GPL-2.0-or-later"]},
        "mystery@0.1.0": {"licenses": "UNKNOWN"},
        "nolicence@2.0.0": {},
        "fine@1.0.0": {"licenses": "MIT"}})");
    fx.tool_output("pip-licenses", R"([{"Name": "psycopg", "License": "GNU GPL-3.0"}, {"Name": "six", "License": "MIT"}])");
    fx.tool_output("pip-audit", R"({"dependencies": [{"name": "django", "version": "3.2",
        "vulns": [{"id": "PYSEC-2023-1", "fix_versions": ["3.2.20", "4.2"]}, {"fix_versions": []}]}]})", 1);
    fx.tool_output("npm-audit", R"({"vulnerabilities": {
        "left-pad": {"name": "left-pad", "severity": "moderate", "title": "Prototype pollution"},
        "qs": {"severity": "weird", "via": ["ReDoS in qs"]}}})", 1);
    const DepReport report = DependencyManager(fx.project()).check();
    EXPECT_EQ(dep_lines(report),
              (std::vector<std::string>{
                  "outdated/medium django: Outdated: 3.2 -> 5.0", "outdated/info idna: Outdated: 3.4 -> 3.6",
                  "outdated/info left-pad: Outdated: 1.0.0 -> 1.3.0",
                  "license/high @scope/name: Restrictive license: LGPL-3.0",
                  "license/high left-pad: Restrictive license: MIT, GPL-2.0-or-later",
                  "license/medium mystery: Unknown license", "license/medium nolicence: Unknown license",
                  "license/high psycopg: Restrictive license: GNU GPL-3.0",
                  "vulnerability/high django: PYSEC-2023-1", "vulnerability/high django: Unknown CVE",
                  "vulnerability/medium left-pad: Prototype pollution",
                  "vulnerability/medium qs: ['ReDoS in qs']"}));
    EXPECT_EQ(report.issues[0].recommendation, "Update django to 5.0.");
    EXPECT_EQ(report.issues[8].latest_version, "3.2.20");
    EXPECT_EQ(report.issues[8].current_version, "3.2");
    EXPECT_EQ(fx.calls("pip-audit").back(),
              (std::vector<std::string>{"--format=json", "-r", (fx.project() / "requirements.txt").string()}));
    EXPECT_EQ(fx.calls("npx-license-checker").back(), (std::vector<std::string>{"--no-install", "license-checker", "--json"}));
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(report.summary(),
              "=== Dependency Report ===\n"
              "  Total dependencies: 2\n"
              "  Checks run: unused, duplicates, versions, licenses, audit\n"
              "  Unused: 0\n"
              "  Outdated: 3\n"
              "  Vulnerabilities: 4\n"
              "  Total issues: 12\n"
              "  Overall: FAIL");
}

TEST(DependencyManagerTest, ScaffoldedLayoutDeclaresNothingAtItsRootAndRunsNoTool) {
    QualityFixture fx;
    fx.write("backend/requirements.txt", "fastapi\n");
    fx.write("frontend/package.json", R"({"dependencies": {"react": "18"}})");
    fx.write("frontend/package-lock.json", "{}");
    const DepReport report = DependencyManager(fx.project()).check();
    EXPECT_EQ(report.total_dependencies, 0);
    EXPECT_TRUE(report.issues.empty());
    EXPECT_TRUE(report.passed);
    for (const char* key : {"npm-ls", "npm-outdated", "npm-audit", "npx-license-checker", "pip-list", "pip-licenses",
                            "pip-audit"})
        EXPECT_TRUE(fx.calls(key).empty()) << key;
}

TEST(DependencyManagerTest, OutputThatIsNotJsonAndMissingToolsAddNothing) {
    QualityFixture fx;
    fx.write("requirements.txt", "django\n");
    fx.write("app.py", "import django\n");
    fx.tool_output("pip-list", "WARNING: Retrying (Retry(total=4)) after connection broken\n", 1);
    fx.tool_output("pip-audit", "{not json", 1);
    const DepReport report = DependencyManager(fx.project()).check();
    EXPECT_TRUE(report.issues.empty());
    fx.only_tools({});
    const DepReport missing = DependencyManager(fx.project()).check();
    EXPECT_TRUE(missing.issues.empty());
    EXPECT_EQ(missing.checks_run.size(), 5u);
}

}  // namespace
}  // namespace pipeline::modules::audit
