/*
 * Turns a free-text project brief into a ProjectSpec. parse() drives the work: it may look up
 * related memory, then asks Claude, then the external brain program, and falls back to keyword
 * rules when neither gives a usable answer. Whatever the source, the JSON is repaired by
 * validate(), given its clarification questions and only then converted, so later steps can rely
 * on known enum values and a plain slug. The brief, the memory context and the parsed JSON are
 * kept as members; the context must be loaded before a prompt is built.
 */
#include "pipeline/modules/intake/brief_parser.h"

#include <algorithm>
#include <cmath>

#include "common/hash.h"
#include "common/log.h"
#include "common/process.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/brain/memory/memory_tool.h"
#include "pipeline/modules/intake/brief_parser_tables.h"

namespace pipeline::modules::intake {

namespace {

spdlog::logger& brief_parser_log() { return common::logger("pipeline.brief_parser"); }

// True when at least one needle occurs as a substring, even inside a longer word. Empty needles
// are skipped because find("") succeeds on any text, so one blank table entry would match every
// brief. The callers pass a lower-cased haystack, so a needle with capital letters could not
// match.
template <std::size_t N>
bool has_any(const std::string& haystack, const std::array<std::string_view, N>& needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) {
        return !n.empty() && haystack.find(n) != std::string::npos;
    });
}

// The text cut to `limit` code points, with a line saying how long it was.
std::string cut_for_prompt(const std::string& text, std::size_t limit) {
    // Length is counted in code points, so a Thai letter of three bytes is never split. The note
    // is added after the cut, so a shortened text comes out somewhat longer than `limit`.
    const std::size_t n = common::cp_length(text);
    if (n <= limit) return text;
    return common::cp_prefix(text, limit) + "\n\n... [TRUNCATED — original " + std::to_string(n) +
           " chars] ...";
}

// Decides whether a reply is good enough to stop trying other sources. The project name is
// required because validate() fills in no default for it: {"complexity": "simple"} is turned down
// although it is valid JSON.
bool accepted(const common::Json& parsed) {
    return parsed.is_object() && !parsed.empty() && truthy(field(parsed, "project_name"));
}

}  // namespace

double brain_timeout() { return common::setting_number("VELK_BRAIN_TIMEOUT"); }

// The brief is cleaned once here, so prompts, keyword rules and raw_brief all use the same text.
// `ai_client` may be null, in which case ask_claude() gives up at once; otherwise it must still be
// alive when parse() runs.
BriefParser::BriefParser(std::string_view brief, bool use_memory, const ai_client::ClaudeCLI* ai_client)
    : brief_(common::strip(common::sanitize_utf8(brief))), use_memory_(use_memory), ai_client_(ai_client) {}

// Takes runs of at least three Latin letters or characters from the Thai block; digits and
// punctuation end a run, so "web2print" gives "web" and "print". Stop words are compared in lower
// case, but the words returned keep their spelling, order and repeats.
std::vector<std::string> BriefParser::keywords(std::string_view brief) {
    static const common::Regex word(R"([a-zA-Z\u0E00-\u0E7F]{3,})");
    std::vector<std::string> out;
    for (auto& w : word.findall(brief)) {
        const std::string low = common::lower(w);
        if (std::find(tables::STOP_WORDS.begin(), tables::STOP_WORDS.end(), low) ==
            tables::STOP_WORDS.end()) {
            out.push_back(std::move(w));
        }
    }
    return out;
}

// Joins the first five keywords in the order of the brief; a brief with none gives an empty query.
std::string BriefParser::memory_query(std::string_view brief) {
    auto words = keywords(brief);
    if (words.size() > 5) words.resize(5);
    return common::join(words, " ");
}

// Lower-cases the text and turns each run of other characters into one hyphen, then trims the
// ends: "My Shop 2.0!" becomes "my-shop-2-0".
std::string BriefParser::slugify(std::string_view text) {
    static const common::Regex non_slug("[^a-z0-9]+");
    std::string slug = common::strip(non_slug.sub(common::lower(text), "-"), "-");
    if (!slug.empty()) return slug;
    // A name in a script without Latin letters still names its own folder: two Thai projects must not
    // both land in "untitled".
    const std::string plain = common::strip(text);
    if (plain.empty()) return "untitled";
    // The hash depends on the trimmed name alone, so the same name gets the same slug on each run.
    // Names made only of punctuation, such as "!!!", end up here too.
    return "project-" + common::sha256_hex(plain).substr(0, 10);
}

// Accepts groups of lower-case letters and digits joined by single hyphens. "shop-2" passes;
// "Shop", "-shop", "a--b" and the empty string do not.
bool BriefParser::is_valid_slug(std::string_view slug) {
    static const common::Regex valid("[a-z0-9]+(?:-[a-z0-9]+)*");
    return valid.fullmatch(slug).has_value();
}

common::Json BriefParser::extract_json(std::string_view reply) {
    common::Json parsed = ai_client::ClaudeCLI::extract_json(reply);
    if (!parsed.is_object()) {
        // The whole reply is JSON but not an object ("[{...}]"): the fenced and brace-span tries still
        // apply, and a leading character that is never JSON makes the shared extractor skip to them.
        parsed = ai_client::ClaudeCLI::extract_json("#" + std::string(reply));
    }
    // An empty object stands for failure, and accepted() rejects it, so callers need no separate
    // error path.
    if (!parsed.is_object() || parsed.empty()) {
        brief_parser_log().error("Could not extract JSON from AI response");
        return common::Json::object();
    }
    return parsed;
}

// Builds a complete answer from substring matches alone, with the same keys that to_spec() reads,
// so parsing can finish without any outside program.
common::Json BriefParser::heuristic_parse(std::string_view brief_view) {
    const std::string brief(brief_view);
    const std::string low = common::lower(brief);

    std::string type = "web_app";
    // The first matching row wins, so the order of TYPE_SIGNALS decides when a brief fits several
    // types. Without a match the type stays web_app.
    for (const auto& row : tables::TYPE_SIGNALS) {
        if (has_any(low, row.signals)) {
            type = std::string(row.type);
            break;
        }
    }
    std::string complexity = "medium";
    // Tested from the most demanding level down: a brief with both an enterprise and a simple
    // signal is rated enterprise. Priority below works the same way, with scale ahead of
    // production.
    if (has_any(low, tables::ENTERPRISE_SIGNALS)) {
        complexity = "enterprise";
    } else if (has_any(low, tables::COMPLEX_SIGNALS)) {
        complexity = "complex";
    } else if (has_any(low, tables::SIMPLE_SIGNALS)) {
        complexity = "simple";
    }
    std::string priority = "mvp";
    if (has_any(low, tables::SCALE_SIGNALS)) {
        priority = "scale";
    } else if (has_any(low, tables::PRODUCTION_SIGNALS)) {
        priority = "production";
    }

    // The first line, cut to 60 code points, serves as the project's name; a brief without a
    // newline is one line as a whole.
    const std::size_t nl = brief.find('\n');
    const std::string first_line =
        common::cp_prefix(nl == std::string::npos ? brief : brief.substr(0, nl), 60);
    const std::string name = common::strip(first_line);

    common::Json out = common::Json::object();
    out["project_name"] = name;
    out["project_slug"] = slugify(first_line);
    out["description"] = common::cp_prefix(brief, 300);
    out["project_type"] = type;
    out["complexity"] = complexity;
    out["priority"] = priority;
    out["target_users"] = common::Json::array();
    out["problem_statement"] = "";
    out["existing_solutions"] = common::Json::array();
    out["differentiator"] = "";
    out["core_features"] = common::Json::array({"Feature from brief: " + name});
    out["nice_to_have"] = common::Json::array();
    out["preferred_stack"] = common::Json::array();
    out["integrations"] = common::Json::array();
    out["existing_repos"] = common::Json::array();
    out["budget_monthly_thb"] = 0;
    out["timeline_days"] = 30;
    out["must_run_on"] = common::Json::array();
    out["uses_plovex_agents"] = has_any(low, tables::PLOVEX_SIGNALS);
    out["uses_memory"] = has_any(low, tables::MEMORY_SIGNALS);
    out["uses_training"] = has_any(low, tables::TRAINING_SIGNALS);
    out["clarification_questions"] = common::Json::array();
    // A fixed low score, below the 0.5 that validate() gives an answer with no score of its own.
    out["confidence_score"] = 0.3;
    return out;
}

// Repairs the JSON in place instead of rejecting it, so a partly wrong answer keeps its good
// fields. Something that is not an object is replaced by an empty one and then filled with
// defaults.
void BriefParser::validate(common::Json& p) {
    if (!p.is_object()) p = common::Json::object();
    // Replaces a value that is missing, not a string or not known to the `from` conversion.
    auto enum_or = [&](const char* key, auto from, const char* fallback) {
        const auto& v = field(p, key);
        if (!v.is_string() || !from(v.get<std::string>())) p[key] = fallback;
    };
    enum_or("project_type", project_type_from, "web_app");
    enum_or("complexity", complexity_from, "medium");
    enum_or("priority", priority_from, "mvp");

    if (text_list(field(p, "core_features")).empty())
        p["core_features"] = common::Json::array({"To be defined"});

    // The slug later names the project's folder, so anything but a plain slug is rebuilt from itself.
    const std::string slug = value_text(field(p, "project_slug"));
    // Only an empty slug falls back to the project name. One that is present but malformed keeps
    // its own words: "../My App" becomes "my-app".
    if (slug.empty()) {
        const std::string name = value_text(field(p, "project_name"));
        p["project_slug"] = slugify(name.empty() ? "untitled" : name);
    } else if (!is_valid_slug(slug)) {
        p["project_slug"] = slugify(slug);
    }

    // Scores are forced into 0 to 1, so 1.7 becomes 1, and a negative budget becomes 0.
    p["confidence_score"] = std::clamp(number_of(field(p, "confidence_score")).value_or(0.5), 0.0, 1.0);
    p["budget_monthly_thb"] = std::max(number_of(field(p, "budget_monthly_thb")).value_or(0.0), 0.0);
    const double days = number_of(field(p, "timeline_days")).value_or(30.0);
    // Clamping comes before the cast because converting a double outside the int64_t range is
    // undefined behaviour. Fractions are dropped and the result is at least one day: 12.9 gives
    // 12, while 0.5 and -3 both give 1.
    p["timeline_days"] = std::max<int64_t>(
        std::isfinite(days) ? static_cast<int64_t>(std::clamp(std::trunc(days), -1e15, 1e15)) : 30, 1);
}

// The questions already in the JSON come first, and those for missing fields fill what is left of
// five places. With four of the former and three gaps, only the first gap's question is kept, so
// the order of GAP_QUESTIONS matters.
std::vector<std::string> BriefParser::clarification_questions(const common::Json& p) {
    std::vector<std::string> out = text_list(field(p, "clarification_questions"));
    for (const auto& gap : tables::GAP_QUESTIONS) {
        const auto& v = field(p, gap.field);
        // The budget is judged as a number, because validate() always stores one: 0 there means
        // that no budget was given.
        const bool missing =
            gap.field == "budget_monthly_thb" ? number_of(v).value_or(0.0) == 0.0 : !truthy(v);
        if (missing) out.emplace_back(gap.question);
    }
    if (out.size() > 5) out.resize(5);
    return out;
}

// Each field has a fallback, so JSON that skipped validate() still converts, though with other
// defaults: a missing confidence becomes 0 here, not 0.5.
ProjectSpec BriefParser::to_spec(const common::Json& p, const std::string& raw_brief) {
    ProjectSpec s;
    s.project_name = value_text(field(p, "project_name"));
    s.project_slug = value_text(field(p, "project_slug"));
    s.description = value_text(field(p, "description"));
    s.project_type = project_type_from(value_text(field(p, "project_type"))).value_or(ProjectType::web_app);
    s.complexity = complexity_from(value_text(field(p, "complexity"))).value_or(Complexity::medium);
    s.priority = priority_from(value_text(field(p, "priority"))).value_or(Priority::mvp);
    s.target_users = text_list(field(p, "target_users"));
    s.problem_statement = value_text(field(p, "problem_statement"));
    s.existing_solutions = text_list(field(p, "existing_solutions"));
    s.differentiator = value_text(field(p, "differentiator"));
    s.core_features = text_list(field(p, "core_features"));
    s.nice_to_have = text_list(field(p, "nice_to_have"));
    s.preferred_stack = text_list(field(p, "preferred_stack"));
    s.integrations = text_list(field(p, "integrations"));
    s.existing_repos = text_list(field(p, "existing_repos"));
    s.budget_monthly_thb = number_of(field(p, "budget_monthly_thb")).value_or(0.0);
    const auto& days = field(p, "timeline_days");
    // Only an integer is taken, which is how validate() stores it; an unvalidated 12.5 would
    // become 30.
    s.timeline_days = days.is_number_integer() ? days.get<int64_t>() : 30;
    s.must_run_on = text_list(field(p, "must_run_on"));
    s.uses_plovex_agents = truthy(field(p, "uses_plovex_agents"));
    s.uses_memory = truthy(field(p, "uses_memory"));
    s.uses_training = truthy(field(p, "uses_training"));
    s.raw_brief = raw_brief;
    s.clarification_questions = text_list(field(p, "clarification_questions"));
    s.confidence_score = number_of(field(p, "confidence_score")).value_or(0.0);
    return s;
}

// Builds the one prompt that both ask_claude() and ask_brain() send. The brief and the memory
// context have separate limits, so a long context cannot push out the brief, and the instructions
// at the end are never cut.
std::string BriefParser::user_message() const {
    std::string msg = "## Project Brief\n\n" + cut_for_prompt(brief_, MAX_BRIEF_CHARS);
    if (!memory_context_.empty()) {
        msg +=
            "\n\n## Related Memory Context\n\n" + cut_for_prompt(memory_context_, MAX_MEMORY_CONTEXT_CHARS);
    }
    msg +=
        "\n\n## Instructions\n\nParse the above brief into the ProjectSpec JSON schema. Return ONLY valid "
        "JSON.";
    return msg;
}

void BriefParser::load_memory_context() {
    const auto context = brain::memory::MemoryTool().prompt(memory_query(brief_));
    // When nothing is found the context becomes empty, and user_message() then leaves out its
    // whole section.
    memory_context_ = context ? common::sanitize_utf8(*context) : "";
}

// Writes `out` only on success. Exceptions from the client are logged and turned into false, so a
// failed call still lets ai_parse() go on to the next source.
bool BriefParser::ask_claude(common::Json& out) {
    if (!ai_client_) return false;
    try {
        const std::string reply = ai_client_->agenerate(user_message(), common::Json(), SYSTEM_PROMPT);
        if (!common::strip(reply).empty()) {
            common::Json parsed = extract_json(reply);
            if (accepted(parsed)) {
                brief_parser_log().info("Brief parsed via Claude CLI");
                out = std::move(parsed);
                return true;
            }
        }
        brief_parser_log().warn("Claude CLI returned unparseable response");
    } catch (const std::exception& e) {
        brief_parser_log().warn("Claude CLI parse failed: {}", e.what());
    }
    return false;
}

bool BriefParser::ask_brain(common::Json& out) {
    const std::string message = user_message();
    // The whole prompt travels as a single command-line argument, whose size the operating system
    // limits. The cuts in user_message() count code points, so Thai text can take three times as
    // many bytes and still be too long here.
    if (!common::fits_one_argument(message)) {
        brief_parser_log().warn("brain skipped: the message is too long for one argument");
        return false;
    }
    common::ProcessOptions options;
    options.timeout_s = brain_timeout();
    options.pass_env = common::system_setting_names();  // the brain program is the system's own
    const auto result = common::run(common::Sandbox::own, {"brain", message}, options);
    // Handled before the general failure check, so a machine without the program gets a debug line
    // and not a warning on each brief.
    if (result.missing) {
        brief_parser_log().debug("brain not found; skipped");
        return false;
    }
    if (!result.ok()) {
        brief_parser_log().warn("brain failed (exit {}{}): {}", result.exit_code,
                                result.timed_out ? ", timed out" : "",
                                common::strip(common::sanitize_utf8(result.err)));
        return false;
    }
    const std::string reply = common::strip(common::sanitize_utf8(result.out));
    if (reply.empty()) return false;
    common::Json parsed = extract_json(reply);
    if (!accepted(parsed)) return false;
    brief_parser_log().info("Brief parsed via brain");
    out = std::move(parsed);
    return true;
}

common::Json BriefParser::ai_parse() {
    common::Json parsed;
    // Short-circuiting means that brain is started only after Claude has failed. A failed attempt
    // leaves `parsed` untouched.
    if (ask_claude(parsed) || ask_brain(parsed)) return parsed;
    return heuristic_parse(brief_);
}

void BriefParser::save_to_memory(const ProjectSpec& spec) const {
    const std::string summary = "Parsed project brief: " + spec.project_name +
                                " (type=" + std::string(to_text(spec.project_type)) +
                                ", complexity=" + std::string(to_text(spec.complexity)) +
                                ", priority=" + std::string(to_text(spec.priority)) + ")";
    // A failed save is only logged; the spec is already complete and parse() still returns it.
    if (!brain::memory::MemoryTool().addsrc("brief_parser", summary)) {
        brief_parser_log().warn("zumo addsrc returned non-zero for {}", spec.project_slug);
    }
}

ProjectSpec BriefParser::parse() {
    brief_parser_log().info("Starting brief parsing ({} chars)", common::cp_length(brief_));
    const std::size_t n = common::cp_length(brief_);
    // This only reports the cut, which user_message() makes for the prompt. The keyword rules and
    // raw_brief still use the full text.
    if (n > MAX_BRIEF_CHARS)
        brief_parser_log().info("Brief truncated from {} to {} chars", n, MAX_BRIEF_CHARS);
    // Must come before ai_parse(), since user_message() reads the context stored here.
    if (use_memory_) load_memory_context();
    parsed_ = ai_parse();
    validate(parsed_);
    common::Json questions = common::Json::array();
    for (const auto& q : clarification_questions(parsed_)) questions.push_back(q);
    // The merged list goes back into the JSON before to_spec(), which reads its questions from
    // there. It is built after validate(), so fields that received defaults are not taken for
    // gaps.
    parsed_["clarification_questions"] = std::move(questions);
    ProjectSpec spec = to_spec(parsed_, brief_);
    save_to_memory(spec);
    brief_parser_log().info("Brief parsed: {} (type={}, complexity={}, confidence={:.2f})", spec.project_name,
                            to_text(spec.project_type), to_text(spec.complexity), spec.confidence_score);
    return spec;
}

}  // namespace pipeline::modules::intake
