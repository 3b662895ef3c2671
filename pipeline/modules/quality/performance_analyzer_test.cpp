#include "pipeline/modules/quality/performance_analyzer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>

#include "pipeline/modules/quality/quality_test_support.h"
#include "tests/fakes/fake_http_server.h"

namespace pipeline::modules::quality {
namespace {

using testing::QualityFixture;

// A loopback port nothing listens on: bound by the system's choice, then closed again.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

PerfReport only(const QualityFixture& fx, const std::string& check,
                const std::optional<std::vector<std::string>>& endpoints = std::nullopt,
                const std::optional<std::vector<std::string>>& queries = std::nullopt) {
    return PerformanceAnalyzer(fx.project()).analyze(std::vector<std::string>{check}, endpoints, queries);
}

TEST(PerformanceAnalyzerTest, EndpointDiscovery) {
    QualityFixture fx;
    EXPECT_EQ(PerformanceAnalyzer(fx.project()).discover_endpoints(),
              (std::vector<std::string>{"http://localhost:8080/health"}));
    fx.write("app/api/items.py", "router = APIRouter(prefix=\"/api\")\n@router.get(\"/items\")\n"
                                 "@router.get('/items/{item_id}')\n@router.get(\"/items\")\n");
    fx.write("app/main.py", "@app.get('/health')\n@app.get(\"/status\")\n@app.post(\"/login\")\n");
    fx.write(".venv/lib/site.py", "@app.get('/hidden')\n");
    EXPECT_EQ(PerformanceAnalyzer(fx.project()).discover_endpoints(),
              (std::vector<std::string>{"http://localhost:8080/health", "http://localhost:8080/status",
                                        "http://localhost:8080/api/items"}));
    // Routes that would move the probe to another host, or that start no path, are left out.
    fx.write("app/api/items.py", "");
    fx.write("app/main.py", "@app.get(\"@127.0.0.1:49279/x\")\n@app.get('/a@b')\n@app.get('x')\n"
                            "@app.get('.evil.example/x')\n");
    EXPECT_EQ(PerformanceAnalyzer(fx.project()).discover_endpoints(),
              (std::vector<std::string>{"http://localhost:8080/health"}));
    std::string many;
    for (int i = 0; i < 30; ++i) many += "@app.get('/r" + std::to_string(i) + "')\n";
    fx.write("app/main.py", many);
    const auto urls = PerformanceAnalyzer(fx.project()).discover_endpoints();
    ASSERT_EQ(urls.size(), 20u);
    EXPECT_EQ(urls[0], "http://localhost:8080/health");
}

TEST(PerformanceAnalyzerTest, EndpointsAreTimedAndADeadServerFails) {
    QualityFixture fx;
    tests::fakes::FakeHttpServer server([](const tests::fakes::FakeHttpRequest&) {
        return tests::fakes::FakeHttpResponse{};
    });
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/health";
    const PerfReport report = only(fx, "api_response", std::vector<std::string>{server.url() + "/health", dead});
    ASSERT_EQ(report.issues.size(), 2u);
    EXPECT_TRUE(report.issues[0].passed);
    EXPECT_TRUE(std::isfinite(report.issues[0].value));
    EXPECT_EQ(report.issues[0].detail.rfind("Response time: ", 0), 0u);
    EXPECT_FALSE(report.issues[1].passed);
    EXPECT_TRUE(std::isinf(report.issues[1].value));
    EXPECT_EQ(report.issues[1].detail, "Response time: infms (exceeds 500ms threshold)");
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(report.checks_run, (std::vector<std::string>{"api_response"}));
}

TEST(PerformanceAnalyzerTest, BundleSizes) {
    QualityFixture fx;
    const PerfReport none = only(fx, "bundle_size");
    // Without build output nothing is measured: no issue, no check that ran, and the reason.
    EXPECT_TRUE(none.issues.empty());
    EXPECT_TRUE(none.checks_run.empty());
    EXPECT_EQ(none.not_measured, (std::vector<std::string>{"bundle_size: no build output found (run a build first)"}));

    fx.write("dist/assets/app.js", std::string(600 * 1024, 'x'));
    fx.write("dist/assets/app.css", std::string(1024, 'x'));
    fx.write("dist/assets/app.js.map", std::string(900 * 1024, 'x'));
    fx.write("dist/node_modules/dep.js", std::string(900 * 1024, 'x'));
    fx.write("public/build/chunk.mjs", "x");
    fx.write("src/big.js", std::string(900 * 1024, 'x'));
    const PerfReport report = only(fx, "bundle_size");
    std::vector<std::string> metrics;
    for (const auto& i : report.issues) metrics.push_back(i.metric + " " + i.detail);
    EXPECT_EQ(metrics, (std::vector<std::string>{"dist/assets/app.css Bundle size: 1.0KB",
                                                 "dist/assets/app.js Bundle size: 600.0KB (exceeds 500KB threshold)",
                                                 "public/build/chunk.mjs Bundle size: 0.0KB"}));
    // A limit given to the analyzer replaces the default for that check only.
    const PerfReport relaxed = PerformanceAnalyzer(fx.project(), {{"bundle_size", {"max_kb", 1000, "KB", "x"}}})
                                   .analyze(std::vector<std::string>{"bundle_size"});
    EXPECT_TRUE(relaxed.passed);
}

TEST(PerformanceAnalyzerTest, WithoutADatabaseTheSourcesAreSearchedForSlowQueries) {
    QualityFixture fx;
    fx.write("app/db.py", "rows = db.execute(\"select * from users where name like '%x'\")\n");
    fx.write("__pycache__/db.py", "SELECT *\n");
    const PerfReport report = only(fx, "db_query");
    std::vector<std::string> details;
    for (const auto& i : report.issues) details.push_back(i.metric + ": " + i.detail);
    EXPECT_EQ(details, (std::vector<std::string>{
                           "app/db.py: Potential slow query pattern: Using SELECT * instead of specific columns",
                           "app/db.py: Potential slow query pattern: Leading wildcard in LIKE clause (prevents index usage)"}));
    EXPECT_FALSE(report.passed);
    EXPECT_TRUE(fx.calls("psql").empty());
}

TEST(PerformanceAnalyzerTest, QueriesThroughPsqlKeepTheConnectionSecretOffTheCommandLine) {
    QualityFixture fx;
    fx.env().set("DATABASE_URL", "postgresql://app:s3cr%40t-pw@db.internal:6543/shop?sslmode=require");
    fx.tool_output("psql", "QUERY PLAN\n Planning Time: 0.1 ms\n Execution Time: 12.345 ms\n");
    const std::string long_query = "SELECT id FROM orders WHERE " + std::string(92, 'x');
    const PerfReport report =
        only(fx, "db_query", std::nullopt,
             std::vector<std::string>{"SELECT 1;", long_query, "SELECT 1; COMMIT; DELETE FROM users"});
    ASSERT_EQ(report.issues.size(), 3u);
    EXPECT_DOUBLE_EQ(report.issues[0].value, 12.345);
    EXPECT_EQ(report.issues[0].detail, "Query time: 12.3ms");
    EXPECT_TRUE(report.issues[0].passed);
    EXPECT_EQ(report.issues[1].metric, long_query.substr(0, 80) + "...");
    EXPECT_FALSE(report.issues[2].passed);
    EXPECT_TRUE(std::isnan(report.issues[2].value));
    const auto calls = fx.calls("psql");
    ASSERT_EQ(calls.size(), 2u);  // the multi-statement query never reached psql
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-X", "-v", "ON_ERROR_STOP=1", "-c", "BEGIN", "-c",
                                                  "EXPLAIN ANALYZE SELECT 1", "-c", "ROLLBACK"}));
    for (const auto& call : calls)
        for (const auto& arg : call) {
            EXPECT_EQ(arg.find("s3cr"), std::string::npos);
            EXPECT_EQ(arg.find("postgresql://"), std::string::npos);
        }
    const std::string env = fx.recorded("psql.env");
    EXPECT_NE(env.find("PGPASSWORD=s3cr@t-pw\n"), std::string::npos);
    EXPECT_NE(env.find("PGHOST=db.internal\n"), std::string::npos);
    EXPECT_NE(env.find("PGPORT=6543\n"), std::string::npos);
    EXPECT_NE(env.find("PGUSER=app\n"), std::string::npos);
    EXPECT_NE(env.find("PGDATABASE=shop\n"), std::string::npos);
    EXPECT_EQ(env.find("DATABASE_URL="), std::string::npos);  // the node's own secret is not handed on

    // Without given queries the defaults are timed.
    EXPECT_EQ(only(fx, "db_query").issues.size(), 3u);
}

TEST(PerformanceAnalyzerTest, SupabaseProbeSendsTheKeyOnlyInHeadersFromStandardInput) {
    QualityFixture fx;
    tests::fakes::FakeHttpServer server([](const tests::fakes::FakeHttpRequest&) {
        return tests::fakes::FakeHttpResponse{};
    });
    fx.env().set("DATABASE_URL", "postgres://u:pw@127.0.0.1:1/x");
    fx.tool_output("psql", "could not connect\n", 2);  // psql gives nothing: the next way is tried
    fx.env().set("SUPABASE_URL", server.url());
    fx.env().set("SUPABASE_SERVICE_KEY", "sb-service-key-123");
    const PerfReport report = only(fx, "db_query", std::nullopt, std::vector<std::string>{"SELECT 1"});
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_TRUE(std::isfinite(report.issues[0].value));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/rest/v1/rpc/");
    EXPECT_EQ(requests[0].header("apikey"), "sb-service-key-123");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sb-service-key-123");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    for (const auto& call : fx.calls("curl"))
        for (const auto& arg : call) EXPECT_EQ(arg.find("sb-service-key"), std::string::npos) << arg;
    for (const auto& call : fx.calls("psql"))
        for (const auto& arg : call) EXPECT_EQ(arg.find("pw"), std::string::npos) << arg;
}

TEST(PerformanceAnalyzerTest, SummaryWritesNotANumberAndInfinity) {
    PerfReport report;
    report.checks_run = {"api_response", "db_query"};
    report.issues.push_back({"api_response", "http://localhost:8080/health", INFINITY, 500, "ms", false, ""});
    report.issues.push_back({"db_query", "SELECT 1", NAN, 100, "ms", false, ""});
    report.issues.push_back({"bundle_size", "dist/a.js", 12.25, 500, "KB", true, ""});
    report.passed = false;
    report.duration_ms = 1234.5;
    EXPECT_EQ(report.summary(),
              "=== Performance Report ===\n"
              "  Checks run: api_response, db_query\n"
              "  [FAIL] api_response/http://localhost:8080/health: infms (threshold: 500.0ms)\n"
              "  [FAIL] db_query/SELECT 1: nanms (threshold: 100.0ms)\n"
              "  [PASS] bundle_size/dist/a.js: 12.2KB (threshold: 500.0KB)\n"
              "  Duration: 1234ms\n"
              "  Overall: FAIL");
    EXPECT_EQ(report.failed_checks().size(), 2u);
}

// A report whose checks all went unmeasured has no verdict: it never reads PASS.
TEST(PerformanceAnalyzerTest, NothingMeasuredIsNoPass) {
    PerfReport report;
    report.not_measured = {"api_response: no service answers at http://localhost:8080"};
    report.duration_ms = 3;
    EXPECT_EQ(report.summary(),
              "=== Performance Report ===\n"
              "  Checks run: \n"
              "  [not measured] api_response: no service answers at http://localhost:8080\n"
              "  Duration: 3ms\n"
              "  Overall: not measured");
}

}  // namespace
}  // namespace pipeline::modules::quality
