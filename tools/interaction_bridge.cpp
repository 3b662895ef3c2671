/*
 * Records interactions as JSON lines in one log and turns the longer ones into training pairs in
 * separate files. The other capture functions only fill in options and texts and pass them to
 * capture, which logs the record, calls the companion tools and then writes the pairs. A prompt
 * logged without its answer is completed later by update_awaiting_record, which rewrites the log.
 * Appending and rewriting share one file lock, and because the rewrite replaces the file by
 * rename, each writer must check after locking that it holds the current file. bridge_stats reads
 * the log without the lock.
 */
#include "tools/interaction_bridge.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "common/clock.h"
#include "common/fs.h"
#include "common/random.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "tools/interaction_bridge_process.h"
#include "tools/interaction_bridge_tables.h"

namespace tools {

namespace {

using common::Json;
namespace fs = std::filesystem;

// Times are floored, not truncated, so a time before 1970 falls in the right second: -0.5 becomes
// second -1. The formatted text must fit in 64 bytes with its terminator; the two formats used
// here give 19 and 15 characters.
std::string utc_text(double t, const char* format) {
    const std::time_t secs = static_cast<std::time_t>(std::floor(t));
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Python's datetime.isoformat(): microseconds only when not zero.
std::string iso_utc(double t) {
    std::string s = utc_text(t, "%Y-%m-%dT%H:%M:%S");
    // The fraction is measured from the floor, so it is never negative. For example, .25 gives
    // 250000 and the suffix .250000.
    const long micros = std::lround((t - std::floor(t)) * 1e6) % 1000000;
    if (micros) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%06ld", micros);
        s += buf;
    }
    return s + "+00:00";
}

// Non-ASCII text stays readable as UTF-8. The log and pair files hold one value per line, so this
// output must not contain raw line breaks.
std::string dump_line(const Json& value) { return common::dumps(value, {.ensure_ascii = false}); }

// Opens `path` and takes an exclusive lock on it, making sure the locked file is still the one at `path`:
// a rewrite replaces the log by rename, and a writer that waited on the old file must not append to it.
int open_locked(const fs::path& path, int flags) {
    // Each round opens the path afresh, since waiting on the old descriptor would only give the
    // replaced file again. On success the caller owns the descriptor and the lock with it; closing
    // it releases both. -1 means failure.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would
        // hold the lock after this process closed its own.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return -1;
        }
        struct stat held {
        }, now{};
        // An inode number is unique only within one device, so both are compared. If the path has
        // vanished or names another file, the descriptor is closed and the loop tries again.
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev) {
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

void write_all(int fd, const std::string& data, const fs::path& path) {
    std::size_t done = 0;
    // A single write may take only part of the data, so the loop goes on from the bytes already
    // written.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) throw std::runtime_error("cannot append to " + path.string());
        done += static_cast<std::size_t>(n);
    }
}

void append_log_line(const std::string& line) {
    const fs::path log = bridge_log_path();
    common::ensure_dir(log.parent_path());
    const int fd = open_locked(log, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) throw std::runtime_error("cannot open " + log.string());
    try {
        // The line and its newline go out under one lock, so lines from several processes do not
        // mix. On an exception the descriptor is closed first, or the lock would stay held.
        write_all(fd, line + "\n", log);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// The whole name must match, so an empty name, a digit, a dot or a slash is refused and the name
// cannot lead out of the agents folder. The expression is built once and never freed, so it stays
// usable while the process shuts down.
bool safe_agent_id(const std::string& agent) {
    static const common::Regex* re = new common::Regex("[a-z_]+");
    return re->fullmatch(agent).has_value();
}

// Both callers fill this by position. Many neighbouring fields are strings, so swapping two of
// them would still compile and put values under the wrong keys; change the order here and in both
// callers together.
struct PairSource {
    std::string instruction, output;
    Json context;
    std::string source, action_type;
    std::optional<std::string> agent;
    std::string feedback;
    bool has_code = false;
    std::string capture_id, captured_at;
};

std::vector<Json> make_pairs(const PairSource& s) {
    std::vector<Json> pairs;
    // Answers under 30 code points give no pairs. This also keeps out unanswered prompts, as their
    // placeholder "[awaiting response]" has 19.
    if (s.instruction.empty() || s.output.empty() || common::cp_length(s.output) < 30) return pairs;
    const bool has_context = s.context.is_object() ? !s.context.empty() : !s.context.is_null();
    // The context is cut as text after it is serialised, so a long one may not be complete JSON in
    // the input field.
    pairs.push_back({{"instruction", common::cp_prefix(s.instruction, 3000)},
                     {"input", has_context ? common::cp_prefix(dump_line(s.context), 2000) : std::string()},
                     {"output", common::cp_prefix(s.output, 5000)},
                     {"metadata",
                      {{"source", s.source},
                       {"action_type", s.action_type},
                       {"agent", s.agent ? Json(*s.agent) : Json()},
                       {"feedback", s.feedback},
                       {"has_code", s.has_code},
                       {"capture_id", s.capture_id},
                       {"captured_at", s.captured_at}}}});
    // The agent id may come from a model's reply: only a plain lower-case name may name a prompt file.
    if (s.agent && safe_agent_id(*s.agent)) {
        // With an error code, a path that cannot be examined counts as not existing instead of
        // throwing and losing the first pair.
        std::error_code ec;
        if (fs::exists(bridge_base_dir() / "agents" / (*s.agent + ".md"), ec)) {
            // This second pair feeds the answer in as input, and its output is only a placeholder,
            // so needs_annotation marks it as unfinished for whoever reads the file.
            pairs.push_back({{"instruction", "[" + *s.agent + "] " + common::cp_prefix(s.instruction, 2000)},
                             {"input", common::cp_prefix(s.output, 3000)},
                             {"output", "[agent-annotated response for " + *s.agent + "]"},
                             {"metadata",
                              {{"source", s.source},
                               {"agent", *s.agent},
                               {"needs_annotation", true},
                               {"capture_id", s.capture_id}}}});
        }
    }
    return pairs;
}

// The time in the name has a resolution of one second, so two captures with the same tag in one
// second add to the same file. The tag can be a caller's action type, hence the pass through
// safe_file_name. With no pairs, no file is created.
void append_pairs(const std::vector<Json>& pairs, const std::string& tag) {
    if (pairs.empty()) return;
    const fs::path dir = bridge_training_dir();
    common::ensure_dir(dir);
    const fs::path file = dir / common::safe_file_name("bridge_" + tag + "_" +
                                                       utc_text(common::now(), "%Y%m%d_%H%M%S") + ".jsonl");
    for (const auto& p : pairs) common::append_line(file, dump_line(p));
}

}  // namespace

// These keys are the format of the log. update_awaiting_record and bridge_stats look them up by
// literal name, so a renamed key would leave the lines already written unmatched. A missing agent
// is stored as null, not as an empty string.
Json CaptureRecord::to_dict() const {
    Json d = Json::object();
    d["id"] = id;
    d["timestamp"] = timestamp;
    d["datetime"] = datetime;
    d["action_type"] = action_type;
    d["source"] = source;
    d["agent_id"] = agent_id ? Json(*agent_id) : Json();
    d["instruction"] = instruction;
    d["output"] = output;
    d["context"] = context;
    d["feedback"] = feedback;
    d["has_code"] = has_code;
    d["tags"] = tags;
    d["training_pairs_generated"] = training_pairs_generated;
    d["zumo_stored"] = zumo_stored;
    return d;
}

fs::path bridge_base_dir() {
    return fs::path(common::setting("YARLO_DATA_DIR"));
}

fs::path bridge_training_dir() { return common::home_dir() / "ai_brain" / "training_data"; }

fs::path bridge_log_path() { return bridge_training_dir() / "bridge_capture.jsonl"; }

// Negative words are tried first, so a text with words from both lists is negative. The search is
// for substrings in lower-cased text: a listed word also counts inside a longer one, and list
// entries need to be lower case to match.
std::string detect_feedback(const std::string& text) {
    const std::string l = common::lower(text);
    for (auto w : bridge_tables::NEGATIVE_WORDS) {
        if (l.find(w) != std::string::npos) return "negative";
    }
    for (auto w : bridge_tables::POSITIVE_WORDS) {
        if (l.find(w) != std::string::npos) return "positive";
    }
    return "neutral";
}

// The search is case-sensitive, and the space after each keyword matters: "default" and "classes"
// do not match, while "a class of" does.
bool detect_code(const std::string& text) {
    for (const char* marker : {"```", "def ", "function ", "class "}) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

// The log line is written first, and a failure there throws before any tool runs or any pair is
// written. The tool results and the pair count are known only later, so they reach the returned
// record and not the line already logged.
CaptureRecord capture(const std::string& action_type, const std::string& source,
                      const std::string& instruction, const std::string& output,
                      const CaptureOptions& options) {
    CaptureRecord rec;
    rec.id = common::uuid4();
    rec.timestamp = common::now();
    rec.datetime = iso_utc(rec.timestamp);
    rec.action_type = action_type;
    rec.source = source;
    rec.agent_id = options.agent_id;
    rec.instruction = instruction;
    rec.output = output;
    // A context that is not an object is ignored, and the record keeps its default.
    if (options.context.is_object()) rec.context = options.context;
    rec.feedback = detect_feedback(instruction + " " + output);
    rec.has_code = detect_code(output);
    rec.tags = options.tags;

    append_log_line(dump_line(rec.to_dict()));

    if (!options.skip_zumo && (!instruction.empty() || !output.empty())) {
        // Each text is cut to 500 code points. With the brackets and arrow that makes 1006 plus
        // the action type, so the outer limit of 2000 matters only for an action type longer than
        // 994.
        const std::string note =
            common::cp_prefix("[" + action_type + "] " + common::cp_prefix(instruction, 500) + " → " +
                                  common::cp_prefix(output, 500),
                              2000);
        rec.zumo_stored = bridge_detail::run_companion_tool({"zumo", "addsrc", source, note}, 10.0).ok();
    }
    // The result of this call is not looked at, so a failure here leaves no trace in the record.
    if (!options.skip_logger && source == "claude-code" && !instruction.empty() && !output.empty()) {
        bridge_detail::run_companion_tool(
            {"quillrec", "log-with-prompt", common::cp_prefix(instruction, 1000),
             common::cp_prefix(output, 2000)},
            10.0);
    }
    // The texts go in at full length; make_pairs applies its own limits.
    const auto pairs = make_pairs({rec.instruction, rec.output, rec.context, rec.source, rec.action_type,
                                   rec.agent_id, rec.feedback, rec.has_code, rec.id, rec.datetime});
    rec.training_pairs_generated = static_cast<int>(pairs.size());
    append_pairs(pairs, action_type);
    return rec;
}

// The step's input is kept only as a summary of up to 500 code points in the context, while the
// output is logged whole. An empty agent_id is still stored, but it yields no agent pair because
// safe_agent_id refuses it.
CaptureRecord capture_pipeline_step(const std::string& step_name, const std::string& agent_id,
                                    const std::string& input_data, const std::string& output_data,
                                    const std::string& pipeline_id) {
    CaptureOptions o;
    o.agent_id = agent_id;
    o.context = {{"pipeline_id", pipeline_id},
                 {"step", step_name},
                 {"input_summary", common::cp_prefix(input_data, 500)}};
    o.tags = {"pipeline", step_name, agent_id};
    return capture("pipeline_step", "pipeline", "Pipeline step: " + step_name, output_data, o);
}

// The routed agents become tags after "file_ingest" and not the record's agent, so no agent pair
// is made however many there are.
CaptureRecord capture_file_ingest(const std::string& filepath, const std::string& result_summary,
                                  const std::vector<std::string>& agents_routed) {
    CaptureOptions o;
    o.context = {{"file", filepath}, {"agents_routed", agents_routed}};
    o.tags = {"file_ingest"};
    o.tags.insert(o.tags.end(), agents_routed.begin(), agents_routed.end());
    return capture("file_ingest", "system", "Ingest file: " + filepath, result_summary, o);
}

// The reasoning takes the place of the output, so its length decides whether the decision gives a
// training pair.
CaptureRecord capture_decision(const std::string& decision, const std::string& reasoning,
                               const std::optional<std::string>& agent_id) {
    CaptureOptions o;
    o.agent_id = agent_id;
    o.tags = {"decision"};
    return capture("decision", "pipeline", "Decision: " + decision, reasoning, o);
}

CaptureRecord capture_feedback(const std::string& original_instruction, const std::string& original_output,
                               const std::string& feedback_text, bool is_positive) {
    CaptureOptions o;
    o.context = {{"feedback_text", feedback_text}};
    // The caller's verdict is set as a tag before the capture, so it is part of the logged line.
    o.tags = {"feedback", is_positive ? "positive" : "negative"};
    CaptureRecord rec = capture("feedback", "user", original_instruction, original_output, o);
    rec.feedback = is_positive ? "positive" : "negative";
    return rec;
}

// Finds the newest unanswered prompt with this instruction and fills in the response. Returns
// false if the log cannot be opened or nothing matches, and throws if reading fails. The lock is
// held from before the read until after the rename, so no line appended in between can be lost.
bool update_awaiting_record(const std::string& instruction, const std::string& response,
                            const Json& context) {
    const fs::path log = bridge_log_path();
    // Without O_CREAT a missing log is not created; the call just returns false.
    const int fd = open_locked(log, O_RDWR);
    if (fd < 0) return false;
    // Releases the lock on each way out, including exceptions.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_on_exit{fd};

    std::string content;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) throw std::runtime_error("cannot read " + log.string());
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines = common::split(content, "\n");
    // The log ends in a newline, which leaves an empty last piece. Without this step each rewrite
    // would add a blank line.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();

    // Both sides are stripped and cut the same way, so prompts that differ only after 200 code
    // points count as equal, and the newest is taken.
    const std::string wanted = common::cp_prefix(common::strip(instruction), 200);
    // Comparing before decrementing lets the unsigned index reach 0 without wrapping, and an empty
    // log skips the loop.
    for (std::size_t i = lines.size(); i-- > 0;) {
        Json rec;
        try {
            rec = common::parse_json(lines[i]);
        } catch (const std::exception&) {
            // An unreadable line is passed over but stays in lines, so the rewrite keeps it
            // unchanged.
            continue;
        }
        if (!rec.is_object() || common::json_text(rec, "action_type") != "prompt" ||
            common::json_text(rec, "output") != "[awaiting response]" ||
            common::cp_prefix(common::strip(common::json_text(rec, "instruction")), 200) != wanted) {
            continue;
        }
        const bool has_code = detect_code(response);
        const std::string feedback = detect_feedback(instruction + " " + response);
        // Only the logged output is cut to 5000; the code and feedback checks above use the whole
        // response.
        rec["output"] = common::cp_prefix(response, 5000);
        // The new type also stops this record from matching a later call.
        rec["action_type"] = "paired";
        rec["has_code"] = has_code;
        rec["feedback"] = feedback;
        if (!rec.contains("context") || !rec["context"].is_object()) rec["context"] = Json::object();
        if (context.is_object()) {
            // On equal keys the new context replaces the stored value; other stored keys stay.
            for (const auto& [k, v] : context.items()) rec["context"][k] = v;
        }
        if (!rec.contains("tags") || !rec["tags"].is_array()) rec["tags"] = Json::array();
        bool tagged = false;
        for (const auto& t : rec["tags"])
            tagged = tagged || (t.is_string() && t.get<std::string>() == "paired");
        if (!tagged) rec["tags"].push_back("paired");
        std::optional<std::string> agent;
        if (rec.contains("agent_id") && rec["agent_id"].is_string())
            agent = rec["agent_id"].get<std::string>();
        // The pairs carry the id and time of the original prompt, so they can be traced back to
        // its log line.
        const auto pairs = make_pairs({instruction, response, rec["context"],
                                       common::json_text(rec, "source"), "paired", agent, feedback, has_code,
                                       common::json_text(rec, "id"), common::json_text(rec, "datetime")});
        append_pairs(pairs, "paired");
        rec["training_pairs_generated"] = pairs.empty() ? 1 : static_cast<int>(pairs.size());
        lines[i] = dump_line(rec);

        std::string rewritten;
        for (const auto& l : lines) rewritten += l + "\n";
        // Written beside the log and renamed over it while the lock is held: appenders wait, then find the
        // new file; a crash leaves either the old log or the new one, never half of either.
        common::write_atomic(log, rewritten);
        return true;
    }
    return false;
}

// Needs no lock, because a rewrite swaps in a complete file. An answered prompt counts under
// "paired" and no longer under "prompt", so the total does not change.
Json bridge_stats() {
    const fs::path log = bridge_log_path();
    const auto text = common::read_text(log);
    // Without a readable log the result has no by_agent or log_file key, so callers must allow for
    // their absence.
    if (!text) return {{"total", 0}, {"by_type", Json::object()}, {"by_source", Json::object()}};
    Json by_type = Json::object(), by_source = Json::object(), by_agent = Json::object();
    int total = 0;
    auto bump = [](Json& m, const std::string& k) { m[k] = m.value(k, 0) + 1; };
    for (const auto& line : common::split(*text, "\n")) {
        Json rec;
        try {
            rec = common::parse_json(line);
        } catch (const std::exception&) {
            continue;
        }
        // Only JSON objects count; lines that fail to parse were skipped above.
        if (!rec.is_object()) continue;
        ++total;
        bump(by_type, common::json_text(rec, "action_type", "unknown"));
        bump(by_source, common::json_text(rec, "source", "unknown"));
        const std::string agent = common::json_text(rec, "agent_id");
        // Records without an agent are left out, so the by_agent counts may add up to less than
        // the total.
        if (!agent.empty()) bump(by_agent, agent);
    }
    return {{"total", total},
            {"by_type", by_type},
            {"by_source", by_source},
            {"by_agent", by_agent},
            {"log_file", log.string()}};
}

}  // namespace tools
