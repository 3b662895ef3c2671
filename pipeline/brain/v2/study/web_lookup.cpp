/*
 * Runs one web research in a child process and reduces everything that can happen to it to a
 * single status. The program is located first, then started with a time-out, an output cap and a
 * stop token. How the run ended is judged before its output, so only a child that exited with
 * status 0 gets its line parsed. Nothing is kept between calls.
 */
#include "pipeline/brain/v2/study/web_lookup.h"

#include <unistd.h>

#include "common/json.h"
#include "common/process.h"
#include "common/text.h"
#include "pipeline/brain/v2/study/self_thinking_internal.h"

namespace pipeline::brain::v2::study {

using common::Json;

namespace {
constexpr const char* PROGRAM = "velk_web_lookup";
}

// Climbs from the running program's folder to the root and takes the first executable match. From
// /b/apps/x/x it tries /b/apps/x, then /b/apps, then /b, where apps/web_lookup/velk_web_lookup
// fits.
std::string default_lookup_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // The build tree keeps each program in its own folder: apps/<name>/ beside the tests' folders.
        for (auto dir = self.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            for (const auto& candidate : {dir / PROGRAM, dir / "apps" / "web_lookup" / PROGRAM})
                if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
            // The parent of "/" is "/" again, never empty, so without this the climb would not
            // end.
            if (dir == dir.root_path()) break;
        }
    }
    return PROGRAM;
}

// One trailing newline or blank space after it is accepted; a second line of text, or a blank line
// before the object, makes the whole output invalid.
std::optional<WebAnswer> parse_lookup_line(const std::string& output) {
    std::string line = output;
    if (const auto nl = line.find('\n'); nl != std::string::npos) {
        // Exactly one line: anything printed after it is garbage.
        if (!common::strip(line.substr(nl + 1)).empty()) return std::nullopt;
        line.resize(nl);
    }
    if (line.size() > MAX_LOOKUP_LINE) return std::nullopt;
    Json parsed;
    try {
        parsed = common::parse_json(line);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!parsed.is_object()) return std::nullopt;
    const auto answer = parsed.find("answer");
    if (answer == parsed.end() || !answer->is_string()) return std::nullopt;
    WebAnswer out;
    out.answer = common::sanitize_utf8(answer->get<std::string>());
    // A missing or non-numeric confidence does not spoil the answer; the field keeps its default.
    if (const auto c = parsed.find("confidence"); c != parsed.end() && c->is_number()) out.confidence = c->get<double>();
    out.domains = common::json_int(parsed, "domains", 0);
    return out;
}

LookupOutcome run_web_lookup(const std::string& query, const WebLookupOptions& options) {
    auto& log = self_thinking_log();
    const std::string program = options.program.empty() ? default_lookup_program() : options.program;
    // The system limits the size of a single program argument, so an oversized query is turned
    // away here, not shortened.
    if (!common::fits_one_argument(query)) {
        log.debug("SelfThinking web lookup skipped: query too long");
        return {LookupStatus::failed, std::nullopt};
    }
    common::ProcessOptions po;
    po.timeout_s = options.timeout_s;
    po.cwd = options.root;
    // A line of the full permitted length plus its newline is MAX_LOOKUP_LINE + 1 bytes and still
    // fits, so truncation means the output was too long.
    po.max_output = MAX_LOOKUP_LINE + 2;
    po.stop = options.stop;
    po.pass_env = common::system_setting_names();  // the lookup program is the system's own
    const common::ProcessResult r = common::run(common::Sandbox::own, {program, query, options.root.string()}, po);
    // The order of these checks decides the status. A missing program is told apart before the
    // general start failure, and a cancelled or timed-out child before its exit code is looked at,
    // since a killed child has no meaningful one.
    if (r.missing) {
        log.debug("SelfThinking web lookup program not found: {}", program);
        return {LookupStatus::missing, std::nullopt};
    }
    if (!r.started) {
        log.debug("SelfThinking web lookup could not start: {}", r.err);
        return {LookupStatus::failed, std::nullopt};
    }
    if (r.cancelled) return {LookupStatus::cancelled, std::nullopt};
    if (r.timed_out) {
        log.debug("SelfThinking web lookup timed out after {:.0f}s", options.timeout_s);
        return {LookupStatus::timed_out, std::nullopt};
    }
    if (r.exit_code != 0) {
        log.debug("SelfThinking web lookup failed (status {}): {}", r.exit_code, common::cp_prefix(r.err, 200));
        return {LookupStatus::failed, std::nullopt};
    }
    // Cut-off output is not parsed at all, even if its first line looks complete.
    auto answer = r.out_truncated ? std::nullopt : parse_lookup_line(r.out);
    if (!answer) {
        log.debug("SelfThinking web lookup gave no usable line");
        return {LookupStatus::unusable, std::nullopt};
    }
    // An empty answer is a valid reply meaning nothing was found, so it is kept apart from
    // unusable output.
    if (answer->answer.empty()) return {LookupStatus::no_answer, std::nullopt};
    log.info("SelfThinking web: '{}' → {:.0f}% ({} src)", common::cp_prefix(query, 40), answer->confidence * 100,
             answer->domains);
    return {LookupStatus::answered, std::move(answer)};
}

}  // namespace pipeline::brain::v2::study
