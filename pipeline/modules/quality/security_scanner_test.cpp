#include "pipeline/modules/quality/security_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pipeline/modules/quality/quality_test_support.h"

namespace pipeline::modules::quality {
namespace {

using testing::QualityFixture;
using testing::LogLines;

ScanReport line_scans_only(const QualityFixture& fx) {
    return SecurityScanner(fx.project()).scan(std::vector<std::string>{});
}

std::vector<std::string> scan_messages(const ScanReport& report) {
    std::vector<std::string> out;
    for (const auto& i : report.issues) out.push_back(i.message + "@" + i.file.value_or("-") + ":" +
                                                      (i.line ? std::to_string(*i.line) : "-"));
    return out;
}

TEST(SecurityScannerTest, ProjectWithoutPythonOrRootPackageJsonIsScannedAsPython) {
    QualityFixture fx;
    fx.write("frontend/package.json", "{}");
    fx.write("README.md", "hello");
    const ScanReport report = SecurityScanner(fx.project()).scan();
    EXPECT_EQ(report.tools_run, (std::vector<std::string>{"bandit", "safety", "secrets_check", "sqli_check",
                                                          "xss_check"}));
    EXPECT_EQ(fx.calls("bandit"), (std::vector<std::vector<std::string>>{{"-r", "-f", "json", fx.project().string()}}));
    EXPECT_EQ(fx.calls("safety"), (std::vector<std::vector<std::string>>{{"check", "--json"}}));
    EXPECT_TRUE(fx.calls("npm-audit").empty());
    EXPECT_TRUE(report.passed);
}

TEST(SecurityScannerTest, SixteenLetterApiKeyIsOneHighFindingExceptUnderNodeModulesAndToolCaches) {
    QualityFixture fx;
    const std::string line = "api_key = \"abcdefghijklmnop\"\n";
    fx.write("config.py", "x = 1\n" + line);
    fx.write("node_modules/pkg/index.js", line);
    // The type checker's and the test runner's records repeat the source's own text.
    fx.write(".mypy_cache/3.11/config.data.json", line);
    fx.write(".pytest_cache/v/cache/lastfailed.json", line);
    const ScanReport report = line_scans_only(fx);
    EXPECT_EQ(scan_messages(report), (std::vector<std::string>{"Potential Generic API Key detected@config.py:2"}));
    EXPECT_EQ(report.issues[0].severity, "high");
    EXPECT_EQ(report.issues[0].category, "hardcoded_secret");
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(report.high_count(), 1);
}

TEST(SecurityScannerTest, EverySecretPatternThatMatchesALineReports) {
    struct Case {
        std::string line;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"key = 'AKIAABCDEFGHIJKLMNOP'", {"AWS Access Key"}},
        {"key = 'AKIAabcdefghijklmnop'", {}},
        {"-----BEGIN RSA PRIVATE KEY-----", {"Private Key"}},
        {"-----BEGIN EC PRIVATE KEY-----", {"Private Key"}},
        {"-----BEGIN PRIVATE KEY-----", {"Private Key"}},
        {"-----BEGIN PUBLIC KEY-----", {}},
        {"PASSWORD: 'hunter22'", {"Password in code"}},
        {"auth_token = 'abc.def-ghi_jklmnop'", {"Generic Token"}},
        {"password = \"postgres://app:pw@db/app\"", {"Password in code", "Database URL with credentials"}},
        {"api_key = \"short\"", {}},
    };
    for (const auto& c : cases) {
        LineFindings found;
        scan_text_lines(c.line, "f.py", true, false, false, found);
        std::vector<std::string> names;
        for (const auto& i : found.secrets) names.push_back(i.message);
        std::vector<std::string> want;
        for (const auto& n : c.names) want.push_back("Potential " + n + " detected");
        EXPECT_EQ(names, want) << c.line;
    }
}

TEST(SecurityScannerTest, SqlAndXssScansReportTheFirstMatchingPatternOnce) {
    QualityFixture fx;
    fx.write("db.py", "cur.execute(f\"SELECT * FROM users WHERE id = {uid}\")\n"
                      "cur.execute(\"SELECT * FROM users WHERE id = %s\", (uid,))\n"
                      "q = \"DELETE FROM t WHERE a = '%s'\" % (a,)\n");
    fx.write("page.js", "document.write (x)\nel.innerHTML = data;\nel.innerHTML='';\n");
    fx.write("page.py", "document.write(x)\n");  // not an XSS extension
    const ScanReport report = line_scans_only(fx);
    EXPECT_EQ(scan_messages(report),
              (std::vector<std::string>{"Potential SQL injection: string interpolation in SQL query@db.py:1",
                                        "Potential SQL injection: string interpolation in SQL query@db.py:3",
                                        "Potential XSS vulnerability: document\\.write\\s*\\@page.js:1",
                                        "Potential XSS vulnerability: innerHTML\\s*=\\s*[^\\\"']@page.js:2"}));
    EXPECT_EQ(report.issues[2].severity, "medium");
}

// A query built by an f-string from user input is found whatever its column list, and a bound query or an
// f-string that is no query is not.
TEST(SecurityScannerTest, AnFStringQueryWithAColumnListIsFound) {
    QualityFixture fx;
    fx.write("repo.py", "query = f\"SELECT id, name, price FROM items WHERE name LIKE '%{term}%'\"\n"
                        "rows = cur.execute(\"SELECT id, name FROM items WHERE name = ?\", (term,))\n"
                        "label = f\"Selected {count} items from the list\"\n"
                        "sql = f'select a.id, b.total from a join b on a.id = b.a_id where a.owner = {owner}'\n");
    const ScanReport report = line_scans_only(fx);
    EXPECT_EQ(scan_messages(report),
              (std::vector<std::string>{"Potential SQL injection: string interpolation in SQL query@repo.py:1",
                                        "Potential SQL injection: string interpolation in SQL query@repo.py:4"}));
}

// Environment, key and login files are read by their names, whatever their extension: a live key in one fails
// the scan, quoted or not, and names its file, line and setting (never its value); a placeholder does not.
TEST(SecurityScannerTest, FilesThatHoldSecretsByNameAreReadAndTheirLiveKeysFailTheScan) {
    QualityFixture fx;
    fx.write("backend/.env",
             "DEBUG=true\nACCESS_TOKEN_EXPIRE_MINUTES=30\nSECRET_KEY_FILE=/run/secrets/key\n"
             "OPENAI_API_KEY=sk-proj-4f9a8b7c6d5e4f3a2b1c\n");
    fx.write(".env.production",
             "export STRIPE_SECRET_KEY=\"sk_live_51HxYzAbCdEf\"  # billing\n"
             "DATABASE_URL=postgres://app:s3cret@db:5432/app\n");
    fx.write(".env.example",
             "OPENAI_API_KEY=your-openai-key-here\nSECRET_KEY=\nJWT_SECRET=<generate one>\n"
             "DB_PASSWORD=changeme-please\n");
    fx.write("prod.env", "SECRET_TOKEN=\"abcdefghijklmnopqrst\"\n");
    fx.write("certs/server.key", "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n");
    fx.write("frontend/.npmrc", "//registry.npmjs.org/:_authToken=npm_AbCdEfGhIjKlMnOp1234\n");
    fx.write(".envrc", "export GITHUB_TOKEN=ghp_R4nd0mT0k3nV4lu3Xy\n");
    fx.write(".git-credentials",
             "https://me:ghp_R4nd0mT0k3nV4lu3Xy@github.com\nhttps://me:${TOKEN}@example.org\n");
    fx.write("notes.txt", "OPENAI_API_KEY=sk-proj-4f9a8b7c6d5e4f3a2b1c\n");  // no secrets file by its name
    const ScanReport report = line_scans_only(fx);
    std::vector<std::string> found = scan_messages(report);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::string>{
                  "Potential Database URL with credentials detected@.env.production:2",
                  "Potential Generic Token detected@prod.env:1",
                  "Potential Private Key detected@certs/server.key:1",
                  "Potential secret value detected (//registry.npmjs.org/:_authToken)@frontend/.npmrc:1",
                  "Potential secret value detected (GITHUB_TOKEN)@.envrc:1",
                  "Potential secret value detected (OPENAI_API_KEY)@backend/.env:4",
                  "Potential secret value detected (STRIPE_SECRET_KEY)@.env.production:1",
                  "Potential secret value detected (an address's login)@.git-credentials:1",
              }));
    for (const auto& i : report.issues) {
        EXPECT_EQ(i.message.find("sk-proj"), std::string::npos) << "a secret's value was reported";
        EXPECT_EQ(i.message.find("sk_live"), std::string::npos) << "a secret's value was reported";
        EXPECT_EQ(i.message.find("ghp_"), std::string::npos) << "a secret's value was reported";
    }
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(report.verdict(), "FAIL");
}

TEST(SecurityScannerTest, SecretFileNamesAreJudgedByTheWholeName) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {".env", true},
        {".env.production", true},
        {".env.local", true},
        {"prod.env", true},
        {"server.pem", true},
        {"tls.key", true},
        {"id_ed25519", true},
        {".npmrc", true},
        {"env.py", false},
        {"environment.ts", false},
        {"keys.json", false},
        {"id_ed25519.pub", false},
        {"README.env.md", false},
        {".envrc", true},
        {".git-credentials", true},
        {".envrc.bak", false},
    };
    for (const auto& [name, secret] : cases) EXPECT_EQ(holds_secrets_by_name(name), secret) << name;
}

TEST(SecurityScannerTest, ProjectUnderAProjectsFolderIsScanned) {
    QualityFixture fx;
    const fs::path project = fx.project() / "projects" / "shop";
    QualityFixture::write_file(project / "app.py", "password = 'hunter22'\n");
    QualityFixture::write_file(project / "data" / "seed.py", "password = 'hunter22'\n");
    const ScanReport report = SecurityScanner(project).scan(std::vector<std::string>{});
    EXPECT_EQ(scan_messages(report), (std::vector<std::string>{"Potential Password in code detected@app.py:1"}));
}

TEST(SecurityScannerTest, BadInputIsScannedWithinBounds) {
    QualityFixture fx;
    // Undecodable bytes are dropped, a minified line past the cap is scanned up to it, and a pattern that
    // would backtrack for ever on a huge line gives up instead of hanging the scan.
    std::string minified = "f'" + std::string(1500000, 'S') + "'";
    minified.replace(1200000, 30, "password = 'past-the-cap-0000'");
    fx.write("bundle.js", "pass\xffword = 'hunter22'\n" + minified + "\n" + "x = 'SELECT a FROM b' % (" +
                              std::string(400000, ' ') + "\n");
    const ScanReport report = line_scans_only(fx);
    EXPECT_EQ(scan_messages(report), (std::vector<std::string>{"Potential Password in code detected@bundle.js:1",
                                                              "Potential SQL injection: string interpolation in SQL query@bundle.js:3"}));
}

TEST(SecurityScannerTest, ToolFindingsAndSummary) {
    QualityFixture fx;
    fx.write("app.py", "print(1)\n");
    fx.write("package.json", "{}");
    fx.tool_output("bandit", R"({"results": [
        {"issue_severity": "HIGH", "issue_text": "Use of exec", "filename": "app.py", "line_number": 3, "test_id": "B102"},
        {"issue_severity": "LOW", "filename": "app.py", "line_number": 9, "test_id": "B101"},
        {"issue_severity": "WEIRD", "issue_text": "odd", "test_id": "B999"}]})", 1);
    fx.tool_output("safety", R"({"vulnerabilities": [{"package": "django", "ids": [1, true, null]}]})", 64);
    fx.tool_output("npm-audit", R"({"vulnerabilities": {
        "lodash": {"name": "lodash", "severity": "moderate"},
        "minimist": {"severity": "critical", "title": "Prototype pollution", "cves": ["CVE-2021-44906"],
                     "recommendation": "Upgrade minimist."}}})", 1);
    const ScanReport report = SecurityScanner(fx.project()).scan(std::nullopt, false, false, false);
    EXPECT_EQ(report.tools_run, (std::vector<std::string>{"bandit", "safety", "npm audit"}));
    ASSERT_EQ(report.issues.size(), 6u);
    EXPECT_EQ(report.issues[0].recommendation, "See bandit B102");
    EXPECT_EQ(report.issues[1].message, "Unknown issue");
    EXPECT_EQ(report.issues[2].severity, "medium");
    EXPECT_EQ(report.issues[3].message, "Vulnerable dependency: {'package': 'django', 'ids': [1, True, None]}");
    EXPECT_EQ(report.issues[4].message, "npm audit: lodash");
    EXPECT_EQ(report.issues[4].recommendation, "Update the package.");
    EXPECT_EQ(report.issues[5].cve, "CVE-2021-44906");
    EXPECT_EQ(report.summary(),
              "=== Security Scan Report ===\n"
              "  Tools run: bandit, safety, npm audit\n"
              "  CRITICAL: 1\n"
              "  HIGH: 2\n"
              "  MEDIUM: 1\n"
              "  LOW: 1\n"
              "  Total issues: 6\n"
              "  Overall: FAIL");
}

TEST(SecurityScannerTest, ModerateCountsOnlyInTheTotalAndACrashedScannerIsNotMeasured) {
    QualityFixture fx;
    fx.write("package.json", "{}");
    fx.tool_output("npm-audit", R"({"advisories": {"1": {"severity": "moderate", "title": "ReDoS"}}})", 1);
    fx.tool_output("bandit", "Traceback (most recent call last):", 2);
    const ScanReport report = SecurityScanner(fx.project()).scan(std::vector<std::string>{"javascript", "python"});
    EXPECT_EQ(scan_messages(report), (std::vector<std::string>{"npm audit: ReDoS@-:-"}));
    EXPECT_TRUE(report.passed);
    EXPECT_EQ(report.summary(),
              "=== Security Scan Report ===\n"
              "  Tools run: npm audit, safety, secrets_check, sqli_check, xss_check\n"
              "  Not measured: bandit (failed: Traceback (most recent call last):)\n"
              "  Total issues: 1\n"
              "  Overall: PASS");
}

TEST(SecurityScannerTest, OnlyToolsThatStartedCountAsRun) {
    struct Row {
        // A vector, not an initializer_list: a list's array would end with the table's initialisation.
        std::vector<std::string_view> installed;
        std::vector<std::string> run;
        std::vector<std::string> missing;
        bool passed;
    };
    const std::vector<Row> rows = {
        {{}, {"secrets_check", "sqli_check", "xss_check"}, {"bandit", "safety", "npm audit"}, false},
        {{"bandit"}, {"bandit", "secrets_check", "sqli_check", "xss_check"}, {"safety", "npm audit"}, true},
        {{"npm"}, {"npm audit", "secrets_check", "sqli_check", "xss_check"}, {"bandit", "safety"}, true},
    };
    for (const auto& row : rows) {
        QualityFixture fx;
        fx.write("app.py", "print(1)\n");
        fx.write("package.json", "{}");
        fx.only_tools(row.installed);
        const LogLines warnings("pipeline.modules.quality.tools");
        const ScanReport report = SecurityScanner(fx.project()).scan();
        EXPECT_EQ(report.tools_run, row.run);
        EXPECT_EQ(tool_names(report.tools_not_measured), row.missing);
        EXPECT_EQ(report.passed, row.passed) << row.run.front();
        std::vector<std::string> expected_warnings;
        for (const auto& tool : row.missing) expected_warnings.push_back("Tool not found: " + tool);
        EXPECT_EQ(warnings.lines(), expected_warnings);
        if (!row.missing.empty()) {
            EXPECT_NE(report.summary().find("  Not measured: " + row.missing.front() + " (not installed)"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace pipeline::modules::quality

namespace pipeline::modules::quality {
namespace {

TEST(SecurityScannerTest, ScannersThatAnsweredWithAnErrorAreNotMeasuredAndNotRun) {
    const std::string enolock = R"({"error": {"code": "ENOLOCK", "summary": "This command requires an existing lockfile.",
        "detail": "Try creating one first with: npm i --package-lock-only"}})";
    struct Row {
        const char* label;
        std::string key, out;
        int exit_code;
        std::string tool;
        std::string not_measured;  // "" when the tool counts as run
        std::size_t findings;
    };
    const std::vector<Row> rows = {
        {"npm audit without a lockfile", "npm-audit", enolock, 1, "npm audit",
         "failed: ENOLOCK: This command requires an existing lockfile.", 0},
        {"npm audit offline", "npm-audit",
         R"({"error": {"code": "EAI_AGAIN", "summary": "request to https://registry.invalid failed, reason: getaddrinfo EAI_AGAIN"}})",
         1, "npm audit", "failed: EAI_AGAIN: request to https://registry.invalid failed, reason: getaddrinfo EAI_AGAIN", 0},
        {"npm audit finding something", "npm-audit", R"({"vulnerabilities": {"qs": {"severity": "high", "title": "ReDoS"}}})",
         1, "npm audit", "", 1},
        {"bandit finding something", "bandit",
         R"({"results": [{"issue_severity": "LOW", "issue_text": "assert used", "filename": "a.py", "line_number": 1}]})",
         1, "bandit", "", 1},
        {"bandit crashing", "bandit", "", 2, "bandit", "failed: exit status 2", 0},
        {"bandit's report without results", "bandit", R"({"errors": []})", 0, "bandit", "failed: no results in its report", 0},
        {"safety finding something", "safety", R"([["django", "<3", "2.0", "CVE", "1"]])", 64, "safety", "", 1},
        {"safety refusing to run", "safety", "", 1, "safety", "failed: exit status 1", 0},
    };
    for (const auto& row : rows) {
        QualityFixture fx;
        fx.write("app.py", "print(1)\n");
        fx.write("package.json", "{}");
        fx.tool_output(row.key, row.out, row.exit_code);
        const ScanReport report = SecurityScanner(fx.project()).scan(std::vector<std::string>{"python", "javascript"},
                                                                     false, false, false);
        const bool listed = std::find(report.tools_run.begin(), report.tools_run.end(), row.tool) != report.tools_run.end();
        EXPECT_EQ(listed, row.not_measured.empty()) << row.label;
        EXPECT_EQ(report.issues.size(), row.findings) << row.label;
        if (row.not_measured.empty()) {
            EXPECT_TRUE(report.tools_not_measured.empty()) << row.label;
            continue;
        }
        ASSERT_EQ(report.tools_not_measured.size(), 1u) << row.label;
        EXPECT_EQ(report.tools_not_measured[0].tool, row.tool) << row.label;
        EXPECT_EQ(report.tools_not_measured[0].reason, row.not_measured) << row.label;
        EXPECT_NE(report.summary().find("  Not measured: " + row.tool + " (" + row.not_measured + ")\n"),
                  std::string::npos)
            << report.summary();
    }
    if (std::filesystem::exists("/usr/bin/npm")) {
        // The real npm without a lockfile: its error reply, not a clean audit. Offline at once.
        QualityFixture fx;
        fx.write("package.json", R"({"name": "p", "version": "1.0.0"})");
        const auto bin = fx.env().path() / "realbin";
        std::filesystem::create_directories(bin);
        for (const char* program : {"npm", "node"})
            std::filesystem::create_symlink(std::filesystem::path("/usr/bin") / program, bin / program);
        fx.env().set("PATH", bin.string());
        fx.env().set("npm_config_registry", "http://127.0.0.1:9/");
        const ScanReport report = SecurityScanner(fx.project()).scan(std::vector<std::string>{"javascript"}, false,
                                                                     false, false);
        EXPECT_TRUE(report.tools_run.empty());
        ASSERT_EQ(report.tools_not_measured.size(), 1u);
        EXPECT_EQ(report.tools_not_measured[0].reason.rfind("failed: ENOLOCK", 0), 0u) << report.tools_not_measured[0].reason;
        EXPECT_FALSE(report.passed);
        EXPECT_NE(report.summary().find("  Overall: not measured"), std::string::npos) << report.summary();
    }
}

}  // namespace
}  // namespace pipeline::modules::quality
