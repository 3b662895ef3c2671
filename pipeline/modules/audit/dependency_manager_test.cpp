#include "pipeline/modules/audit/dependency_manager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "common/launch_test_support.h"
#include "common/process.h"
#include "pipeline/modules/quality/quality_test_support.h"

namespace pipeline::modules::audit {
namespace {

using testing::QualityFixture;
using testing::LogLines;

// Flattens each finding to "category/severity package: message", in report order, so one
// comparison covers content, order and count. Versions and recommendations are left out; a test
// that cares about them reads the issue itself.
std::vector<std::string> dep_lines(const DepReport& report) {
    std::vector<std::string> out;
    for (const auto& i : report.issues) out.push_back(i.category + "/" + i.severity + " " + i.package + ": " + i.message);
    return out;
}

// The three name parsers are checked without a project. A requirement's name ends before its
// extras or version operator, so "pkg[extra]==1.2" gives "pkg", while comment and option lines
// give "" and so cannot be taken for packages.
TEST(DependencyManagerTest, RequirementAndModuleNamesTable) {
    const std::vector<std::pair<std::string, std::string>> requirements = {
        {"pkg[extra]==1.2", "pkg"}, {"  requests~=2.31 ", "requests"}, {"flask>=2.0,<3", "flask"},
        {"numpy<=1.26", "numpy"},    {"# pinned below", ""},          {"-r base.txt", ""},
        {"", ""},                    {"uvicorn", "uvicorn"},
    };
    for (const auto& [line, name] : requirements) EXPECT_EQ(requirement_name(line), name) << line;
    // A plain module keeps the part before its first slash, a scoped one keeps two parts:
    // "@mui/material/Button" belongs to "@mui/material". A scope with no second part stays whole,
    // and relative or absolute paths give "" because they name no package.
    const std::vector<std::pair<std::string, std::string>> modules = {
        {"react", "react"}, {"@mui/material/Button", "@mui/material"}, {"lodash/fp", "lodash"},
        {"./local", ""},    {"/abs/path", ""},                        {"@solo", "@solo"},
    };
    for (const auto& [module, package] : modules) EXPECT_EQ(script_package(module), package) << module;
    // The "@" that opens a scope belongs to the name; only the one in front of the version ends
    // it.
    EXPECT_EQ(license_key_package("@scope/name@1.0.0"), "@scope/name");
    EXPECT_EQ(license_key_package("lodash@4.17.21"), "lodash");
}

// A requirements.txt that exists but names no package must not hide pyproject.toml. As soon as it
// names one, it wins and the pyproject list is ignored rather than merged in.
TEST(DependencyManagerTest, PyprojectIsReadOnlyWhenRequirementsDeclareNothing) {
    QualityFixture fx;
    fx.write("requirements.txt", "# nothing pinned yet\n-r other.txt\n");
    // The list spans several lines, mixes both quote styles and ends in a trailing comma. The
    // project's own name and the key in the table after it must stay out of the result.
    fx.write("pyproject.toml", "[project]\nname = \"app\"\ndependencies = [\n  \"fastapi>=0.100\",\n"
                               "  'pydantic==2.5',\n  \"requests\",\n]\n[tool.x]\nkey = 1\n");
    const DependencyManager manager(fx.project());
    EXPECT_EQ(manager.python_dependencies(), (std::vector<std::string>{"fastapi", "pydantic", "requests"}));
    // The same manager object has to see this change, so manifests are read on each call and not
    // kept from construction.
    fx.write("requirements.txt", "django==4.2\n");
    EXPECT_EQ(manager.python_dependencies(), (std::vector<std::string>{"django"}));
}

TEST(DependencyManagerTest, UnusedPackagesOfBothLanguages) {
    QualityFixture fx;
    fx.write("requirements.txt", "Pillow==10.0\nrequests\npython-dateutil\nfastapi\n");
    // Importing a submodule counts for its package, so requests.adapters uses requests. Dashes and
    // underscores compare as equal, so python_dateutil uses python-dateutil. The relative import
    // names no package.
    fx.write("app/main.py", "import requests.adapters\nfrom python_dateutil import parser\nfrom . import x\n"
                            "from PIL import Image\n");
    fx.write("venv/lib/site.py", "import fastapi\n");  // not the project's own code
    fx.write("package.json", R"({"dependencies": {"react": "18", "@mui/material": "5", "axios": "1"},
                                 "devDependencies": {"vitest": "1"}})");
    fx.write("src/App.tsx", "import React from 'react';\nimport Button from \"@mui/material/Button\";\n");
    // The spaces inside the call and the single quotes must not hide the import; otherwise vitest
    // would join axios in the list of unused packages.
    fx.write("src/api.js", "const vt = require( 'vitest' )\n");
    const DepReport report = DependencyManager(fx.project()).check(std::vector<std::string>{"unused"});
    EXPECT_EQ(dep_lines(report),
              (std::vector<std::string>{
                  "unused/low Pillow: Package 'Pillow' is declared but not imported in source code",
                  "unused/low fastapi: Package 'fastapi' is declared but not imported in source code",
                  "unused/low axios: Package 'axios' is in package.json but not imported"}));
    // Four Python requirements, three dependencies and one devDependency: 4 + 3 + 1 = 8. The three
    // findings are low, so the report still passes.
    EXPECT_EQ(report.total_dependencies, 8);
    EXPECT_TRUE(report.passed);
    EXPECT_EQ(report.unused_count(), 3);
    EXPECT_EQ(report.checks_run, (std::vector<std::string>{"unused"}));
}

// Code that imports what no requirement provides fails the check, each import named with its place; the
// standard library, the project's own modules, a test's tools and what a requirement installs never count.
TEST(DependencyManagerTest, ImportsNoRequirementProvidesAreNamedWithTheirPlace) {
    struct Case {
        const char* name;
        const char* requirements;
        const char* code;  // app/service.py
        std::vector<std::string> want;
    };
    // What fastapi itself brings along can only be learned where it is installed, so the row that
    // relies on it is added below only if this interpreter can import it.
    const bool fastapi_installed =
        common::testing::run_from_test({common::python_interpreter(), "-c", "import fastapi"}).ok();
    std::vector<Case> cases = {
        {"an empty requirements file", "", "import os\nimport fastapi\n",
         {"undeclared/high fastapi: app/service.py:2: 'fastapi' is imported but no requirement in requirements.txt "
          "provides it"}},
        {"a declared one and a missing one", "PyYAML\n", "import json\nimport yaml\nfrom requests import get\n",
         {"undeclared/high requests: app/service.py:3: 'requests' is imported but no requirement in requirements.txt "
          "provides it"}},
        {"local modules and relative imports", "", "from app import store\nfrom . import helpers\nimport tools.x\n", {}},
        {"several modules on one line", "", "import os, six\n",
         {"undeclared/high six: app/service.py:1: 'six' is imported but no requirement in requirements.txt provides it"}},
    };
    if (fastapi_installed)
        cases.push_back({"what a requirement installs", "fastapi\n", "import fastapi\nimport pydantic\nimport starlette\n", {}});
    for (const auto& c : cases) {
        QualityFixture fx;
        // Written even when the text is empty: the file's presence is what makes this a Python
        // project to compare, and with no requirement in it any third-party import is undeclared.
        fx.write("requirements.txt", c.requirements);
        fx.write("app/__init__.py", "");
        fx.write("app/store.py", "X = 1\n");
        // tools has no __init__.py, so a plain folder of the project must count as a local module
        // just as the app package does.
        fx.write("tools/x.py", "");
        fx.write("app/service.py", c.code);
        // pytest and httpx are declared in no row and expected in none, which shows that imports
        // made by tests are left out.
        fx.write("tests/test_service.py", "import pytest\nimport httpx\n");
        const DepReport report = DependencyManager(fx.project()).check(std::vector<std::string>{"unused"});
        std::vector<std::string> got;
        // The same check can also add "unused" findings for declared packages; those are not the
        // subject here and are filtered out.
        for (const auto& line : dep_lines(report))
            if (line.starts_with("undeclared/")) got.push_back(line);
        EXPECT_EQ(got, c.want) << c.name;
        // An undeclared import is a high finding, so the report passes exactly when none is
        // expected. Either way the check itself did run.
        EXPECT_EQ(report.passed, c.want.empty()) << c.name;
        EXPECT_EQ(report.checks_run, (std::vector<std::string>{"unused"})) << c.name;
    }
    // A part's manifest (backend/requirements.txt): the place is named from the project.
    QualityFixture fx;
    // Each folder is checked on its own, so the path has to get its "backend/" prefix back when
    // the reports are joined. The manifest is still called plain requirements.txt in the message.
    fx.write("backend/requirements.txt", "");
    fx.write("backend/app/main.py", "import six\n");
    const DepReport part = DependencyManager(fx.project()).check(std::vector<std::string>{"unused"});
    ASSERT_EQ(part.issues.size(), 1u);
    EXPECT_EQ(part.issues[0].message, "backend/app/main.py:1: 'six' is imported but no requirement in requirements.txt "
                                      "provides it");
}

// Two sources of duplicates are joined here: packages that npm has installed in more than one
// version, and packages declared in more than one requirements file.
TEST(DependencyManagerTest, DuplicatesFromTheInstalledTreeAndFromSeveralRequirementFiles) {
    QualityFixture fx;
    // No package.json is written, so the lock file alone must be enough for npm ls to be asked.
    fx.write("package-lock.json", "{}");
    // b appears as 2.0.0 at the top and as 1.0.0 under a and again under c; the repeated 1.0.0 is
    // listed once. c has 3.0.0 at the top and no version in its nested entry, which becomes
    // "unknown". a has a single version and is not reported. The exit status of 1 must not cause
    // the tree to be thrown away.
    fx.tool_output("npm-ls", R"({"dependencies": {
        "a": {"version": "2.0.0", "dependencies": {"b": {"version": "1.0.0"}}},
        "b": {"version": "2.0.0", "dependencies": {"c": {"dependencies": {"b": {"version": "1.0.0"}}}}},
        "c": {"version": "3.0.0"}}})", 1);
    fx.write("requirements.txt", "flask==2\nnumpy\n");
    // flask is in both files with different version limits, and only the name decides that it is a
    // duplicate. numpy and pytest are each in one file and stay out.
    fx.write("requirements-dev.txt", "flask>=2\npytest\n");
    const DepReport report = DependencyManager(fx.project()).check(std::vector<std::string>{"duplicates"});
    EXPECT_EQ(fx.calls("npm-ls"), (std::vector<std::vector<std::string>>{{"ls", "--json", "--all"}}));
    EXPECT_EQ(dep_lines(report),
              (std::vector<std::string>{"duplicate/low b: Multiple versions installed: 1.0.0, 2.0.0",
                                        "duplicate/low c: Multiple versions installed: 3.0.0, unknown",
                                        "duplicate/info flask: Declared in multiple files: requirements-dev.txt, "
                                        "requirements.txt"}));
}

// Gives each tool one answer with findings and runs the five checks together, which fixes the
// severities, the order of findings, the tools' arguments and the summary's arithmetic.
TEST(DependencyManagerTest, ToolFindingsThroughEveryCheck) {
    QualityFixture fx;
    fx.write("requirements.txt", "django==3.2\n");
    fx.write("app.py", "import django\n");
    fx.write("package.json", R"({"dependencies": {"left-pad": "1"}})");
    fx.write("index.js", "require('left-pad')\n");
    // idna is not declared by the project but is still reported, because pip lists the environment
    // it runs in.
    fx.tool_output("pip-list", R"([{"name": "django", "version": "3.2", "latest_version": "5.0"},
                                   {"name": "idna", "version": "3.4", "latest_version": "3.6"}])");
    // npm outdated exits with 1 when it finds something, as pip-audit and npm audit do below, so
    // this status has to be read as an answer and not as a failure.
    fx.tool_output("npm-outdated", R"({"left-pad": {"current": "1.0.0", "latest": "1.3.0"}})", 1);
    // "LGPL-3.0" is restrictive because it contains "GPL-3.0". A list is joined with commas, and
    // one restrictive entry in it is enough. The text UNKNOWN and a missing licence field are
    // treated alike, while the plain MIT package adds no finding.
    fx.tool_output("npx-license-checker", R"({
        "@scope/name@1.0.0": {"licenses": "LGPL-3.0"},
        "left-pad@1.3.0": {"licenses": ["MIT", "GPL-2.0-or-later"]},
        "mystery@0.1.0": {"licenses": "UNKNOWN"},
        "nolicence@2.0.0": {},
        "fine@1.0.0": {"licenses": "MIT"}})");
    fx.tool_output("pip-licenses", R"([{"Name": "psycopg", "License": "GNU GPL-3.0"}, {"Name": "six", "License": "MIT"}])");
    // The first of several fix versions is the one suggested, here 3.2.20 and not 4.2. A
    // vulnerability without an id is still reported, as "Unknown CVE", and an empty list of fixes
    // must be accepted.
    fx.tool_output("pip-audit", R"({"dependencies": [{"name": "django", "version": "3.2",
        "vulns": [{"id": "PYSEC-2023-1", "fix_versions": ["3.2.20", "4.2"]}, {"fix_versions": []}]}]})", 1);
    // npm's "moderate" becomes medium, and so does a severity word that is not known. qs has no
    // name and no title, so its key serves as the name and its "via" list, written out as text, as
    // the message.
    fx.tool_output("npm-audit", R"({"vulnerabilities": {
        "left-pad": {"name": "left-pad", "severity": "moderate", "title": "Prototype pollution"},
        "qs": {"severity": "weird", "via": ["ReDoS in qs"]}}})", 1);
    const DepReport report = DependencyManager(fx.project()).check();
    // Findings follow the order of the checks: versions, then licences, then vulnerabilities. The
    // positions used below rely on it; index 8 is the first vulnerability of django.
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
              (std::vector<std::string>{"--format=json", "--timeout", "15", "-r",
                                        (fx.project() / "requirements.txt").string()}));
    // --no-install keeps npx from downloading license-checker when it is missing, so running the
    // check installs nothing.
    EXPECT_EQ(fx.calls("npx-license-checker").back(), (std::vector<std::string>{"--no-install", "license-checker", "--json"}));
    // An unreachable index is asked briefly, once, before pip asks it about every package.
    EXPECT_EQ(fx.calls("pip-index").front(),
              (std::vector<std::string>{"index", "versions", "pip", "--disable-pip-version-check",
                                        "--timeout", "15", "--retries", "1"}));
    EXPECT_EQ(fx.calls("pip-list").back(),
              (std::vector<std::string>{"list", "--outdated", "--format=json", "--disable-pip-version-check",
                                        "--timeout", "15", "--retries", "1"}));
    // The same 15 seconds that pip receives as "15" are 15000 here, because npm counts its fetch
    // timeout in milliseconds.
    EXPECT_EQ(fx.calls("npm-outdated").back(),
              (std::vector<std::string>{"outdated", "--json", "--fetch-timeout=15000", "--fetch-retries=1"}));
    EXPECT_FALSE(report.passed);
    // The dependencies are django and left-pad. The 12 issues are 3 outdated, 5 licence and 4
    // vulnerability findings; licences have no line of their own, so the lines shown do not add up
    // to the total. The high findings make the verdict FAIL although each check ran.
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

// The scaffold puts the backend's and the frontend's manifests in their own folders: each folder just below
// the project that holds one is read, its tools run there, and a project with none declares nothing.
TEST(DependencyManagerTest, ManifestsAreReadWhereverTheProjectsPartsKeepThem) {
    // npm_ran and pip_ran say whether a tool of that language should have been called at all,
    // judged by the recorded calls of npm outdated and pip list.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> manifests;
        int total;
        bool npm_ran, pip_ran;
    };
    const std::string react = R"({"dependencies": {"react": "18"}, "devDependencies": {"vite": "5"}})";
    // The scaffold counts two Python packages plus react and vite, 4 in all. In the second case
    // the project's own manifest comes before the one in api. In the third, a/b is two levels down
    // and the other two folders are hidden or skipped, so nothing is counted and no tool is
    // started.
    const std::vector<Case> cases = {
        {"the scaffold's two parts",
         {{"backend/requirements.txt", "fastapi\nuvicorn\n"}, {"frontend/package.json", react}},
         {"backend/requirements.txt", "frontend/package.json"}, 4, true, true},
        {"a root manifest beside a part's",
         {{"requirements.txt", "requests\n"}, {"api/requirements.txt", "flask\n"}},
         {"requirements.txt", "api/requirements.txt"}, 2, false, true},
        {"hidden, skipped and deeper folders are no parts",
         {{".venv/requirements.txt", "x\n"}, {"node_modules/package.json", react}, {"a/b/requirements.txt", "y\n"}},
         {}, 0, false, false},
    };
    for (const auto& c : cases) {
        QualityFixture fx;
        for (const auto& [file, text] : c.files) fx.write(file, text);
        const DepReport report = DependencyManager(fx.project()).check();
        EXPECT_EQ(report.manifests, c.manifests) << c.name;
        EXPECT_EQ(report.total_dependencies, c.total) << c.name;
        EXPECT_EQ(!fx.calls("npm-outdated").empty(), c.npm_ran) << c.name;
        EXPECT_EQ(!fx.calls("pip-list").empty(), c.pip_ran) << c.name;
    }
}

// The first run has tools that print something other than JSON, the second has no tools at all.
// Neither may invent a finding, and the second must not pass just because its list of issues is
// empty.
TEST(DependencyManagerTest, OutputThatIsNotJsonAndMissingToolsAddNothing) {
    QualityFixture fx;
    fx.write("requirements.txt", "django\n");
    fx.write("app.py", "import django\n");
    fx.tool_output("pip-list", "WARNING: Retrying (Retry(total=4)) after connection broken\n", 1);
    fx.tool_output("pip-audit", "{not json", 1);
    const DepReport report = DependencyManager(fx.project()).check();
    EXPECT_TRUE(report.issues.empty());
    fx.only_tools({});
    // Created after the first run, so it holds only the warnings of the second: one for each
    // missing tool, in the order the checks ask for them.
    const LogLines warnings("pipeline.modules.quality.tools");
    const DepReport missing = DependencyManager(fx.project()).check();
    EXPECT_TRUE(missing.issues.empty());
    // Only the checks that need no tool ran; nothing found by tools that never started is no pass.
    EXPECT_EQ(missing.checks_run, (std::vector<std::string>{"unused", "duplicates"}));
    EXPECT_EQ(quality::tool_names(missing.tools_not_measured), (std::vector<std::string>{"pip", "pip-licenses", "pip-audit"}));
    EXPECT_EQ(warnings.lines(), (std::vector<std::string>{"Tool not found: pip", "Tool not found: pip-licenses",
                                                           "Tool not found: pip-audit"}));
    EXPECT_FALSE(missing.passed);
    EXPECT_NE(missing.summary().find("  Checks run: unused, duplicates\n  Not run: versions (pip not installed), licenses "
                                     "(pip-licenses not installed), audit (pip-audit not installed)\n"),
              std::string::npos)
        << missing.summary();
}

// pip list can print an empty list both when nothing is outdated and when it reached no index, so
// the output alone does not settle whether the check ran. The probe made beforehand is left to
// succeed here, which leaves the decision to pip list's own answer.
TEST(DependencyManagerTest, VersionsCheckIsSkippedWhenNoPackageIndexAnswers) {
    const std::string refused =
        "WARNING: Retrying (Retry(total=0, connect=None, read=None, redirect=None, status=None)) after connection "
        "broken by 'NewConnectionError(\"Failed to establish a new connection: [Errno 111] Connection refused\")': "
        "/simple/six/\n";
    struct Row {
        const char* label;
        std::string out, err, sleep;
        bool counted;
    };
    // "[]" counts when the error output is empty but not beside refused connections. A listed
    // package proves that some index answered, so the last row counts in spite of the same
    // refusals. The stalled row sleeps 30 seconds against a limit of 0.3.
    const std::vector<Row> rows = {
        {"refused", "[]", refused, "", false},
        {"stalled", "", "", "30", false},
        {"answered", "[]", "", "", true},
        {"one answer among refusals", R"([{"name": "six", "version": "1.0", "latest_version": "1.1"}])", refused, "",
         true},
    };
    for (const auto& row : rows) {
        QualityFixture fx;
        fx.write("requirements.txt", "six\n");
        fx.tool_output("pip-list", row.out);
        fx.tool_file("pip-list.err", row.err);
        if (!row.sleep.empty()) {
            fx.env().set("VELK_QUALITY_TOOL_TIMEOUT_S", "0.3");  // only the stalled stand-in meets it
            fx.tool_file("pip-list.sleep", row.sleep);
        }
        const LogLines warnings("pipeline.modules.audit.dependencies");
        const DepReport report = DependencyManager(fx.project()).check(std::vector<std::string>{"versions"});
        EXPECT_EQ(report.checks_run.size(), row.counted ? 1u : 0u) << row.label;
        // A skipped check is logged exactly once, and one that counted logs nothing.
        EXPECT_EQ(warnings.lines().size(), row.counted ? 0u : 1u) << row.label;
        if (!row.counted) {
            EXPECT_EQ(warnings.lines().front(), "versions check skipped: no package index answered");
        }
    }
}

// A tool that starts and then answers with an error has measured nothing. Each row breaks one
// tool, or removes it, and checks that the reason reaches the summary while the report neither
// passes nor shows a zero count.
TEST(DependencyManagerTest, ChecksWhoseToolsAnsweredWithAnErrorDidNotRun) {
    // pip also says "No matching distribution" when it could not reach the index, so the retry
    // warning in front of it has to decide the reason: no answer, not a missing package.
    const std::string refused =
        "WARNING: Retrying (Retry(total=0, connect=None, read=None, redirect=None, status=None)) after connection "
        "broken by 'NewConnectionError(\"Failed to establish a new connection: [Errno 111] Connection refused\")': "
        "/simple/pip/\nERROR: No matching distribution found for pip\n";
    struct Output {
        std::string key, out, err;
        int exit_code;
    };
    struct Row {
        const char* label;
        std::vector<std::string> files;
        std::vector<Output> outputs;
        std::string check;
        std::vector<std::string_view> installed;  // empty: every stand-in
        std::string not_run;                      // the summary's "Not run:" entry, "" when the check ran
        std::vector<std::string> issues;
    };
    // npm reports its own failure under the key "error", which is also a possible package name. An
    // object with a code and a summary is a failure; one with current and latest versions is a
    // package, so that row yields a finding and passes. In the pip-audit row npm audit did
    // measure, yet one missing tool is enough for the whole check not to have run.
    const std::vector<Row> rows = {
        {"npm audit without a lockfile", {"package.json"},
         {{"npm-audit", R"({"error": {"code": "ENOLOCK", "summary": "This command requires an existing lockfile.",
                             "detail": "Try creating one first with: npm i --package-lock-only"}})", "", 1}},
         "audit", {}, "audit (npm audit failed: ENOLOCK: This command requires an existing lockfile.)", {}},
        {"npm outdated offline", {"package.json"},
         {{"npm-outdated", R"({"error": {"code": "EAI_AGAIN", "summary": "request to https://registry.invalid/x failed"}})",
           "", 1}},
         "versions", {}, "versions (npm outdated failed: EAI_AGAIN: request to https://registry.invalid/x failed)", {}},
        {"a package that is named error", {"package.json"},
         {{"npm-outdated", R"({"error": {"current": "1.0.0", "wanted": "1.0.0", "latest": "2.0.0"}})", "", 1}},
         "versions", {}, "", {"outdated/info error: Outdated: 1.0.0 -> 2.0.0"}},
        {"pip with an index that refuses", {"requirements.txt"}, {{"pip-index", "", refused, 1}}, "versions", {},
         "versions (pip no answer from the package index)", {}},
        {"pip-audit not installed while npm audit ran", {"requirements.txt", "package.json"},
         {{"npm-audit", R"({"vulnerabilities": {}})", "", 0}}, "audit", {"npm"}, "audit (pip-audit not installed)",
         {}},
        {"license-checker crashing", {"package.json"}, {{"npx-license-checker", "", "Error: ENOENT: package.json\n", 1}},
         "licenses", {}, "licenses (license-checker failed: Error: ENOENT: package.json)", {}},
    };
    for (const auto& row : rows) {
        QualityFixture fx;
        // Each manifest declares one package so that the tools have something to examine.
        for (const auto& f : row.files) fx.write(f, f == "package.json" ? R"({"dependencies": {"left-pad": "1"}})" : "six\n");
        for (const auto& o : row.outputs) {
            fx.tool_output(o.key, o.out, o.exit_code);
            fx.tool_file(o.key + ".err", o.err);
        }
        if (!row.installed.empty()) fx.only_tools(row.installed);
        const DepReport report = DependencyManager(fx.project()).check(std::vector<std::string>{row.check});
        EXPECT_EQ(dep_lines(report), row.issues) << row.label;
        const std::string summary = report.summary();
        // An empty not_run marks the row where the check ran; the expectations after this block
        // are for the failed ones and are passed over.
        if (row.not_run.empty()) {
            EXPECT_EQ(report.checks_run, (std::vector<std::string>{row.check})) << row.label;
            EXPECT_TRUE(report.passed) << row.label;
            EXPECT_NE(summary.find("  Overall: PASS"), std::string::npos) << summary;
            continue;
        }
        // A report in which no check ran has no verdict.
        EXPECT_TRUE(report.checks_run.empty()) << row.label;
        EXPECT_FALSE(report.passed) << row.label;
        EXPECT_NE(summary.find("  Checks run: \n  Not run: " + row.not_run + "\n"), std::string::npos) << summary;
        EXPECT_NE(summary.find("  Overall: not measured"), std::string::npos) << summary;
        // The count of a check that did not run is not measured, never a zero.
        const std::map<std::string, std::string> figures = {{"versions", "Outdated"},
                                                            {"audit", "Vulnerabilities"}};
        // Licences have no count line in the summary, so that row finds no entry in the table and
        // this expectation is left out for it.
        if (const auto f = figures.find(row.check); f != figures.end())
            EXPECT_NE(summary.find("  " + f->second + ": not measured\n"), std::string::npos) << summary;
    }
}

// pip list tries the index anew for each installed package, which takes long when none answers.
// One failed probe must therefore be enough to give up the versions check before pip list is
// started.
TEST(DependencyManagerTest, OfflinePipIsAskedOneQuestionNotOnePerPackage) {
    QualityFixture fx;
    fx.write("requirements.txt", "six\n");
    fx.tool_output("pip-index", "", 1);
    fx.tool_file("pip-index.err", "WARNING: Retrying (Retry(total=0)) after connection broken by "
                                  "'ReadTimeoutError(\"HTTPConnectionPool(host='127.0.0.1'): Read timed out.\")'\n");
    const DepReport report = DependencyManager(fx.project()).check();
    EXPECT_TRUE(fx.calls("pip-list").empty());
    // Only the versions check is lost; the other four still run and are reported. That one gap is
    // enough for the report not to pass, even without any finding.
    EXPECT_EQ(report.checks_run, (std::vector<std::string>{"unused", "duplicates", "licenses", "audit"}));
    ASSERT_EQ(report.checks_not_run.size(), 1u);
    EXPECT_EQ(report.checks_not_run[0].check, "versions");
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(report.verdict(), "not measured");
}

// A declared package the answering index does not know is named as not found and fails the check; one the
// index cannot be asked about leaves the check not measured, never a pass and never "not found".
TEST(DependencyManagerTest, ADeclaredPackageNoIndexKnowsIsNotFound) {
    struct Case {
        const char* name;
        bool index_answers;
        std::vector<std::string> issues;
        std::string verdict;
    };
    // six is known in both cases and never appears. A high finding gives FAIL, whereas an
    // unreachable index gives no finding and "not measured".
    const std::vector<Case> cases = {
        {"the index answers",
         true,
         {"not_found/high fastapi-magic-ghost: Declared in requirements.txt but not found on the package "
          "index"},
         "FAIL"},
        {"no index answers", false, {}, "not measured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QualityFixture fx;
        fx.write("requirements.txt", "six\nfastapi-magic-ghost>=1\n");
        if (!c.index_answers) {
            fx.tool_output("pip-index", "", 1);
            fx.tool_file("pip-index.err",
                         "WARNING: Retrying after connection broken by 'NewConnectionError'\n"
                         "ERROR: No matching distribution found for pip\n");
        }
        // This key answers only for the named package; other questions to pip index get the
        // general answer. The reply is the same in both cases, so only the probe about pip itself
        // tells an unknown package from an index that is out of reach.
        fx.tool_output("pip-index@fastapi-magic-ghost", "", 1);
        fx.tool_file("pip-index@fastapi-magic-ghost.err",
                     "ERROR: No matching distribution found for fastapi-magic-ghost\n");
        const DepReport report = DependencyManager(fx.project()).check(std::vector<std::string>{"versions"});
        std::vector<std::string> not_found;
        for (const auto& line : dep_lines(report))
            if (line.rfind("not_found/", 0) == 0) not_found.push_back(line);
        EXPECT_EQ(not_found, c.issues);
        EXPECT_EQ(report.verdict(), c.verdict);
    }
}

// A loopback port nothing listens on: bound, read back, and closed again.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces zero the address, and port 0 asks the system to pick any free port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The chosen port can only be read back after a successful bind, and the short-circuit keeps
    // that order.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        // The caller gets a usable number even when no port could be reserved.
        return 9;
    }
    ::close(fd);
    // The address holds the port in network byte order, so it is converted before being put into a
    // URL.
    return ntohs(addr.sin_port);
}

// A project needing one package, with the real pip alone on PATH and a loopback index at `port`.
void use_real_pip_against(QualityFixture& fx, const std::filesystem::path& pip, int port) {
    fx.write("requirements.txt", "six\n");
    const auto bin = fx.env().path() / "realbin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(pip, bin / "pip");
    fx.env().set("PATH", bin.string());
    fx.env().set("PIP_INDEX_URL", "http://127.0.0.1:" + std::to_string(port) + "/simple");
    // Pointing pip at the null device makes it load no configuration file, so a machine's own
    // index settings cannot redirect the test.
    fx.env().set("PIP_CONFIG_FILE", "/dev/null");
}

// Confirms with pip's real wording what the scripted tests assume: refused connections are
// recognised, leave the check not run and are logged once.
TEST(DependencyManagerTest, RealPipWithAnIndexThatRefusesIsBoundedAndNotCounted) {
    const std::filesystem::path pip = "/usr/bin/pip3";
    if (!std::filesystem::exists(pip)) GTEST_SKIP() << "pip3 is not installed (scripts/install-deps installs it)";
    QualityFixture fx;
    use_real_pip_against(fx, pip, closed_port());
    // Far longer than the refusals should take, so the result comes from pip's own answer and not
    // from the limit on a tool's running time.
    fx.env().set("VELK_QUALITY_TOOL_TIMEOUT_S", "240");
    const LogLines warnings("pipeline.modules.audit.dependencies");
    const DepReport report = DependencyManager(fx.project()).check(std::vector<std::string>{"versions"});
    EXPECT_TRUE(report.checks_run.empty());
    EXPECT_EQ(report.outdated_count(), 0);
    EXPECT_EQ(warnings.lines(), (std::vector<std::string>{"versions check skipped: no package index answered"}));
}

}  // namespace
}  // namespace pipeline::modules::audit

namespace pipeline::modules::audit {
namespace {

// A loopback socket that takes connections into its queue and never answers them.
class SilentIndex {
  public:
    // listen() without accept() is what makes the index silent: the system completes the
    // connection, so pip sends its request and waits for a reply that never comes. If any step
    // fails, port_ stays 0, which the test checks before it goes on.
    SilentIndex() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 64) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~SilentIndex() { ::close(fd_); }
    // The object owns its socket and closes it when destroyed; a copy would close the same
    // descriptor a second time.
    SilentIndex(const SilentIndex&) = delete;
    SilentIndex& operator=(const SilentIndex&) = delete;
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

TEST(DependencyManagerTest, RealPipWithAnIndexThatNeverAnswersCostsItsShortTimeOut) {
    const std::filesystem::path pip = "/usr/bin/pip3";
    if (!std::filesystem::exists(pip)) GTEST_SKIP() << "pip3 is not installed (scripts/install-deps installs it)";
    // Has to live until check() returns, because closing the socket early would turn the silence
    // into a refusal.
    const SilentIndex index;
    ASSERT_NE(index.port(), 0);
    QualityFixture fx;
    use_real_pip_against(fx, pip, index.port());
    // One second in place of the 15 seen in the arguments above keeps the wait for the silent
    // index short.
    fx.env().set("VELK_QUALITY_INDEX_TIMEOUT_S", "1");
    // Were the index's time-out not passed on, pip would wait until this limit and say so.
    fx.env().set("VELK_QUALITY_TOOL_TIMEOUT_S", "240");
    const DepReport report = DependencyManager(fx.project()).check(std::vector<std::string>{"versions"});
    EXPECT_TRUE(report.checks_run.empty());
    ASSERT_EQ(report.checks_not_run.size(), 1u);
    // This reason names the index as the cause. Giving up on the probe counts as no answer, so the
    // check is listed as not run and the outcome is neither a pass nor a failure.
    EXPECT_EQ(report.checks_not_run[0].reason, "pip no answer from the package index");
    EXPECT_NE(report.summary().find("  Overall: not measured"), std::string::npos) << report.summary();
}

}  // namespace
}  // namespace pipeline::modules::audit
