// The technologies a brief names outright. The selector scores what suits a project type; a brief that
// says "FastAPI, SQLite and React" has already chosen, and its choice must reach the scaffold and the
// code prompts.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/runner/anvilrun_internal.h"

namespace pipeline::runner {

using common::Json;

namespace {

struct NamedTech {
    const char* layer;
    const char* key;
    const char* name;
    const char* language;
    const char* pattern;  // matched as whole words, any case
    bool everyday_word;   // also an ordinary word ("an express courier", "users react"): needs a tech context
};

// "Next.js API" is a backend; "Next.js" alone (not followed by "API") the frontend.
constexpr std::array<NamedTech, 12> NAMED = {{
    {"backend", "fastapi", "FastAPI", "python", "fastapi", false},
    {"backend", "django", "Django", "python", "django", false},
    {"backend", "flask", "Flask", "python", "flask", true},
    {"backend", "express", "Express", "javascript", "express(?:\\.js)?", true},
    {"backend", "nextjs_api", "Next.js API", "typescript", "next\\.?js\\s+api", false},
    {"frontend", "react", "React", "typescript", "react", true},
    {"frontend", "nextjs", "Next.js", "typescript", "next\\.?js(?!\\s+api(?![a-z0-9]))", false},
    {"frontend", "vue", "Vue", "javascript", "vue(?:\\.js)?", false},
    {"database", "sqlite", "SQLite", "sql", "sqlite3?", false},
    {"database", "postgresql", "PostgreSQL", "sql", "postgres(?:ql)?", false},
    {"database", "mysql", "MySQL", "sql", "mysql", false},
    {"database", "mongodb", "MongoDB", "javascript", "mongo(?:db)?", false},
}};

// Words that put a neighbouring everyday word in a technology context ("a React UI", "Express backend").
constexpr std::array<std::string_view, 24> TECH_CONTEXT = {
    "frontend", "front-end",  "backend", "back-end", "framework", "stack",     "node",    "nodejs",
    "server",   "api",        "rest",    "graphql",  "javascript", "typescript", "js",     "ts",
    "ui",       "spa",        "jsx",     "tsx",      "components", "hooks",     "library", "microservice"};

// How many words before and after an everyday word are looked at for a technology context.
constexpr std::size_t CONTEXT_BEFORE = 3;
constexpr std::size_t CONTEXT_AFTER = 2;

struct Word {
    std::size_t start;
    std::string lower;
};

std::vector<Word> words_of(const std::string& text) {
    static const common::Regex word(R"([A-Za-z0-9][A-Za-z0-9.\-]*[A-Za-z0-9]|[A-Za-z0-9])");
    std::vector<Word> out;
    for (const auto& m : word.finditer(text)) out.push_back({m.start(), common::lower(m.str(0))});
    return out;
}

const common::Regex& pattern_of(std::size_t i);

bool names_a_technology(const std::string& lower_word) {
    if (std::find(TECH_CONTEXT.begin(), TECH_CONTEXT.end(), lower_word) != TECH_CONTEXT.end()) return true;
    for (std::size_t i = 0; i < NAMED.size(); ++i) {
        if (NAMED[i].everyday_word) continue;
        const auto m = pattern_of(i).search(lower_word);
        if (m && m->start() == 0 && m->end() == lower_word.size()) return true;
    }
    return false;
}

// Whether an everyday word matched at [start, end) of `text` names the technology: written as a name
// ("Express.js", "React" inside a sentence) or standing next to a technology word.
bool in_tech_context(const std::string& text, std::size_t start, std::size_t end) {
    const std::string matched = text.substr(start, end - start);
    if (common::lower(matched).find(".js") != std::string::npos) return true;
    std::size_t before = start;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
    const bool sentence_start = before == 0 || std::string_view(".!?:\n").find(text[before - 1]) != std::string_view::npos;
    const auto words = words_of(text);
    std::size_t at = 0;
    while (at < words.size() && words[at].start < start) ++at;
    // A capital marks a name only after a word in lower case: in a title ("Pony Express Parcel Tracker")
    // every word has one.
    const bool after_lower_word = at > 0 && text[words[at - 1].start] >= 'a' && text[words[at - 1].start] <= 'z';
    if (!sentence_start && after_lower_word && matched[0] >= 'A' && matched[0] <= 'Z') return true;
    for (std::size_t i = at >= CONTEXT_BEFORE ? at - CONTEXT_BEFORE : 0; i < words.size() && i <= at + CONTEXT_AFTER;
         ++i) {
        if (i != at && names_a_technology(words[i].lower)) return true;
    }
    return false;
}

const common::Regex& pattern_of(std::size_t i) {
    static const auto* compiled = [] {
        auto* out = new std::vector<common::Regex>();
        for (const auto& t : NAMED) {
            out->emplace_back(std::string("(?i)(?<![a-z0-9])(?:") + t.pattern + ")(?![a-z0-9])");
        }
        return out;
    }();
    return (*compiled)[i];
}

// The earliest technology of `layer` named in `text`. In a list of technologies (`listed`) every match
// counts; in prose an everyday word counts only in a technology context.
std::optional<std::size_t> first_named(const std::string& text, const char* layer, bool listed) {
    std::optional<std::size_t> best;
    std::size_t best_at = std::string::npos;
    for (std::size_t i = 0; i < NAMED.size(); ++i) {
        if (std::string_view(NAMED[i].layer) != layer) continue;
        for (const auto& m : pattern_of(i).finditer(text)) {
            if (m.start() >= best_at) break;
            if (!listed && NAMED[i].everyday_word && !in_tech_context(text, m.start(), m.end())) continue;
            best_at = m.start();
            best = i;
            break;
        }
    }
    return best;
}

}  // namespace

Json named_stack(const Json& spec, const std::string& brief) {
    std::vector<std::pair<std::string, bool>> sources;  // text, whether it lists technologies
    const Json& preferred = spec.is_object() && spec.contains("preferred_stack") ? spec["preferred_stack"] : Json();
    if (preferred.is_array()) {
        for (const auto& p : preferred) {
            if (p.is_string()) sources.emplace_back(p.get<std::string>(), true);
        }
    }
    sources.emplace_back(brief, false);
    Json out = Json::object();
    for (const char* layer : {"backend", "frontend", "database"}) {
        for (const auto& [text, listed] : sources) {
            const auto found = first_named(text, layer, listed);
            if (!found) continue;
            const NamedTech& t = NAMED[*found];
            out[layer] = {{"framework", t.key},
                          {"name", t.name},
                          {"language", t.language},
                          {"score", 1.0},
                          {"reasons", Json::array({"Named in the brief"})}};
            break;
        }
    }
    return out;
}

}  // namespace pipeline::runner
