// The performance analyzer's database check: timing queries through psql or a Supabase project, or looking
// for slow-query patterns in the sources when no database is configured.

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/http_client.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/modules/quality/performance_analyzer.h"
#include "pipeline/modules/quality/performance_analyzer_internal.h"
#include "pipeline/modules/quality/performance_analyzer_tables.h"
#include "pipeline/modules/quality/project_files.h"

namespace pipeline::modules::quality {

namespace {

constexpr double kQueryTimeoutS = 30.0;
constexpr std::size_t kMetricChars = 80;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The libpq settings of a connection URL (postgres://user:password@host:port/dbname?...), so the password
// travels in the child's environment and never on its command line.
std::map<std::string, std::string> pg_environment(std::string_view url) {
    std::map<std::string, std::string> env;
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return env;
    std::string_view rest = url.substr(scheme + 3);
    const auto query_at = rest.find('?');
    if (query_at != std::string_view::npos) rest = rest.substr(0, query_at);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
        const std::string db = common::url_decode(rest.substr(slash + 1), false);
        if (!db.empty()) env["PGDATABASE"] = db;
    }
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view user_info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const auto colon = user_info.find(':');
        const std::string user = common::url_decode(user_info.substr(0, colon), false);
        if (!user.empty()) env["PGUSER"] = user;
        if (colon != std::string_view::npos) env["PGPASSWORD"] = common::url_decode(user_info.substr(colon + 1), false);
    }
    std::string_view host = authority, port;
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (!host.empty()) env["PGHOST"] = common::url_decode(host, false);
    if (!port.empty()) env["PGPORT"] = std::string(port);
    return env;
}

// The query without one trailing ";" (and blanks), or nothing when it holds another ";": a second statement
// would run outside the rolled-back measurement ("...; COMMIT; DELETE ...").
std::optional<std::string> single_statement(std::string_view query) {
    std::string q = common::strip(query);
    if (!q.empty() && q.back() == ';') q = common::rstrip(std::string_view(q).substr(0, q.size() - 1));
    if (q.empty() || q.find(';') != std::string::npos) return std::nullopt;
    return q;
}

std::optional<double> psql_time(const std::string& url, const std::string& statement) {
    static const common::Regex* execution = new common::Regex(R"re(Execution Time:\s*([\d.]+)\s*ms)re");
    ToolCall call;
    call.timeout_s = kQueryTimeoutS;
    call.env = pg_environment(url);
    // Each -c runs as its own request in one session, so the measured statement sits inside BEGIN ...
    // ROLLBACK and is never read for psql's own backslash commands; -X keeps a startup file out of it.
    const ToolRun run = run_tool(common::Sandbox::own, {"psql", "-X", "-v", "ON_ERROR_STOP=1", "-c", "BEGIN", "-c",
                                  "EXPLAIN ANALYZE " + statement, "-c", "ROLLBACK"},
                                 call);
    if (!run.ok()) return std::nullopt;
    try {
        const auto m = execution->search(run.out);
        if (!m) return std::nullopt;
        return std::stod(m->str(1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<double> supabase_time(const std::string& url, const std::string& key) {
    ToolCall call;
    call.timeout_s = kQueryTimeoutS;
    // The key goes in headers read from standard input, so it never shows in the process list.
    call.stdin_data = "apikey: " + key + "\nAuthorization: Bearer " + key + "\nContent-Type: application/json\n";
    const ToolRun run = run_tool(common::Sandbox::own, {"curl", "-s", "--proto", "=http,https", "-o", "/dev/null", "-w", "%{time_total}",
                                  "-X", "POST", "-H", "@-", url + "/rest/v1/rpc/"},
                                 call);
    const auto seconds = perf_detail::seconds_from_curl(run);
    if (!seconds) return std::nullopt;
    return *seconds * 1000.0;
}

std::string query_metric(const std::string& query) {
    if (common::cp_length(query) <= kMetricChars) return query;
    return common::cp_prefix(query, kMetricChars) + "...";
}

}  // namespace

void PerformanceAnalyzer::check_queries(PerfReport& report, const std::optional<std::vector<std::string>>& queries) const {
    const PerfThreshold& t = thresholds_.at("db_query");
    const std::optional<std::string> database_url = common::setting("DATABASE_URL");
    const std::optional<std::string> supabase_url = common::setting("SUPABASE_URL");
    const std::optional<std::string> supabase_key = common::setting("SUPABASE_SERVICE_KEY");
    const bool has_db = database_url && !database_url->empty();
    const bool has_supabase = supabase_url && !supabase_url->empty() && supabase_key && !supabase_key->empty();

    std::vector<std::string> list;
    if (queries) {
        list = *queries;
    } else if (has_db || has_supabase) {
        list.assign(tables::DEFAULT_QUERIES.begin(), tables::DEFAULT_QUERIES.end());
    } else {
        for (const auto& rel : project_files(project_path_, tables::QUERY_SCAN_SKIP_DIRS)) {
            if (extension_of(rel) != ".py") continue;
            const auto text = read_project_text(project_path_ / rel);
            if (!text) continue;
            std::string folded = *text;
            std::transform(folded.begin(), folded.end(), folded.begin(),
                           [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
            for (const auto& ind : tables::SLOW_QUERY_INDICATORS) {
                if (folded.find(ind.indicator) == std::string::npos) continue;
                report.issues.push_back({"db_query", relative_text(rel), 0.0, t.limit, t.unit, false,
                                         "Potential slow query pattern: " + std::string(ind.description)});
            }
        }
        return;
    }

    for (const auto& query : list) {
        PerfIssue issue{"db_query", query_metric(query), kNaN, t.limit, t.unit, false, ""};
        const auto statement = single_statement(query);
        if (!statement) {
            issue.detail = "Query not run: only a single statement is measured";
            report.issues.push_back(std::move(issue));
            continue;
        }
        std::optional<double> ms;
        if (has_db) ms = psql_time(*database_url, *statement);
        if (!ms && has_supabase) ms = supabase_time(*supabase_url, *supabase_key);
        if (ms) issue.value = *ms;
        issue.passed = issue.value <= t.limit;
        issue.detail = "Query time: " + perf_detail::value_text(issue.value) + "ms";
        if (!issue.passed) issue.detail += " (exceeds " + perf_detail::limit_text(t.limit) + "ms threshold)";
        report.issues.push_back(std::move(issue));
    }
}

}  // namespace pipeline::modules::quality
