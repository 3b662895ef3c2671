// The technologies a brief names outright. The selector scores what suits a project type; a brief that
// says "FastAPI, SQLite and React" has already chosen, and its choice must reach the scaffold and the
// code prompts.

#include <array>
#include <optional>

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
};

// "Next.js API" is a backend; "Next.js" alone (not followed by "API") the frontend.
constexpr std::array<NamedTech, 12> NAMED = {{
    {"backend", "fastapi", "FastAPI", "python", "fastapi"},
    {"backend", "django", "Django", "python", "django"},
    {"backend", "flask", "Flask", "python", "flask"},
    {"backend", "express", "Express", "javascript", "express(?:\\.js)?"},
    {"backend", "nextjs_api", "Next.js API", "typescript", "next\\.?js\\s+api"},
    {"frontend", "react", "React", "typescript", "react"},
    {"frontend", "nextjs", "Next.js", "typescript", "next\\.?js(?!\\s+api(?![a-z0-9]))"},
    {"frontend", "vue", "Vue", "javascript", "vue(?:\\.js)?"},
    {"database", "sqlite", "SQLite", "sql", "sqlite3?"},
    {"database", "postgresql", "PostgreSQL", "sql", "postgres(?:ql)?"},
    {"database", "mysql", "MySQL", "sql", "mysql"},
    {"database", "mongodb", "MongoDB", "javascript", "mongo(?:db)?"},
}};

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

// The earliest technology of `layer` named in `text`.
std::optional<std::size_t> first_named(const std::string& text, const char* layer) {
    std::optional<std::size_t> best;
    std::size_t best_at = std::string::npos;
    for (std::size_t i = 0; i < NAMED.size(); ++i) {
        if (std::string_view(NAMED[i].layer) != layer) continue;
        const auto m = pattern_of(i).search(text);
        if (m && m->start() < best_at) {
            best_at = m->start();
            best = i;
        }
    }
    return best;
}

}  // namespace

Json named_stack(const Json& spec, const std::string& brief) {
    std::vector<std::string> sources;
    const Json& preferred = spec.is_object() && spec.contains("preferred_stack") ? spec["preferred_stack"] : Json();
    if (preferred.is_array()) {
        for (const auto& p : preferred) {
            if (p.is_string()) sources.push_back(p.get<std::string>());
        }
    }
    sources.push_back(brief);
    Json out = Json::object();
    for (const char* layer : {"backend", "frontend", "database"}) {
        for (const auto& text : sources) {
            const auto found = first_named(text, layer);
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
