/*
 * Holds the built-in technology table as compile-time rows and converts it at program start into
 * the nested JSON that StackSelector reads: layer, then technology key, then its properties. The
 * scores stand in the rows as plain arrays, and LEVELS and TYPES supply the names for their
 * columns during the conversion. Row order carries meaning, since it sets the order of the layers
 * when a spec names none and decides which technology wins a tie.
 */
#include <array>
#include <string_view>

#include "pipeline/modules/design/stack_selector.h"

namespace pipeline::modules::design {

namespace {

// The rows are filled by position, so a field moved here has to be moved in every row. A score
// left off the end of an array becomes 0.0, which counts as a poor match and not as the neutral
// 0.5 the selector uses for a missing entry.
struct TechRow {
    std::string_view layer;
    std::string_view key;
    std::string_view name;
    std::string_view language;
    double monthly_cost_thb;
    std::array<double, 3> experience;           // beginner, intermediate, advanced
    std::array<double, 5> project_type;         // api, web_app, microservice, data_pipeline, ai_app
    std::string_view description;               // non-breaking hyphens (U+2011) as shown to users
    std::array<std::string_view, 4> strengths;  // unused slots are empty
    std::array<std::string_view, 2> weaknesses;
};

// The position of a name ties it to the score at the same index in each row. These are also the
// exact lower-case keys the selector looks up, so a new level or type needs a name here, a wider
// array in TechRow and a score in every row.
constexpr std::array<std::string_view, 3> LEVELS = {"beginner", "intermediate", "advanced"};
constexpr std::array<std::string_view, 5> TYPES = {"api", "web_app", "microservice", "data_pipeline",
                                                   "ai_app"};

// The count is part of the type: a tenth row does not compile until it is raised, and a count
// raised without a row would add one with empty keys. Each layer has at least one technology at
// cost 0, which is why a budget of 0 still fills all four layers.
constexpr std::array<TechRow, 9> TECH_ROWS = {{
    {"backend",
     "fastapi",
     "FastAPI",
     "python",
     0,
     {0.7, 0.9, 1.0},
     {1.0, 0.8, 0.9, 0.8, 1.0},
     "High‑performance async Python API framework.",
     {"async", "auto-docs", "type-hints", "python-ecosystem"},
     {"smaller community than Django", "no built-in ORM"}},
    {"backend",
     "express",
     "Express.js",
     "javascript",
     0,
     {0.8, 0.8, 0.7},
     {0.8, 0.7, 0.8, 0.4, 0.5},
     "Minimal and flexible Node.js web framework.",
     {"huge ecosystem", "JavaScript everywhere", "middleware", ""},
     {"callback patterns", "no structure by default"}},
    {"backend",
     "nextjs_api",
     "Next.js API Routes",
     "typescript",
     0,
     {0.6, 0.8, 0.8},
     {0.5, 1.0, 0.3, 0.2, 0.6},
     "API routes embedded in a Next.js full‑stack app.",
     {"full-stack in one repo", "serverless-friendly", "TypeScript", ""},
     {"coupled to Next.js", "not ideal for heavy backend logic"}},
    {"frontend",
     "react",
     "React (Vite)",
     "typescript",
     0,
     {0.7, 0.9, 1.0},
     {0.3, 0.9, 0.2, 0.1, 0.7},
     "Component‑based SPA framework with Vite bundler.",
     {"huge ecosystem", "component reuse", "community", ""},
     {"SPA only", "needs separate SSR setup"}},
    {"frontend",
     "nextjs",
     "Next.js",
     "typescript",
     0,
     {0.5, 0.8, 0.9},
     {0.5, 1.0, 0.2, 0.1, 0.8},
     "Full‑stack React framework with SSR, SSG, and API routes.",
     {"SSR/SSG", "file-based routing", "full-stack", ""},
     {"heavier than plain React", "Vercel-optimised"}},
    {"database",
     "sqlite",
     "SQLite",
     "sql",
     0,
     {1.0, 0.8, 0.5},
     {0.6, 0.5, 0.3, 0.4, 0.6},
     "Embedded file‑based SQL database.  Zero config.",
     {"zero-config", "no server needed", "fast for small data", ""},
     {"single-writer", "not ideal for concurrent writes"}},
    {"database",
     "postgresql",
     "PostgreSQL",
     "sql",
     350,
     {0.5, 0.9, 1.0},
     {0.9, 0.9, 0.8, 0.7, 0.8},
     "Robust open‑source relational database.",
     {"ACID", "JSON support", "extensions", "scalable"},
     {"needs a server", "more setup"}},
    {"ai",
     "claude_api",
     "Claude API (Anthropic)",
     "python",
     3500,
     {0.7, 0.9, 1.0},
     {0.6, 0.6, 0.4, 0.5, 1.0},
     "Anthropic Claude model accessed via REST API.",
     {"long context", "strong reasoning", "safe", ""},
     {"API cost", "rate limits"}},
    {"ai",
     "plovex_agents",
     "PLOVEX Agent System",
     "python",
     0,
     {0.4, 0.7, 1.0},
     {0.5, 0.5, 0.3, 0.6, 0.9},
     "Local Yarlo agent orchestration via PLOVEX.",
     {"local", "no API cost", "customisable agents", ""},
     {"requires Mac Mini", "limited model size"}},
}};

common::Json build_stacks() {
    common::Json out = common::Json::object();
    for (const auto& r : TECH_ROWS) {
        common::Json t = common::Json::object();
        t["name"] = r.name;
        t["language"] = r.language;
        t["description"] = r.description;
        t["strengths"] = common::Json::array();
        // Empty slots are dropped here, so express ends up with three strengths. The weaknesses
        // below have no such check, so both of their slots have to be filled in each row.
        for (auto s : r.strengths)
            if (!s.empty()) t["strengths"].push_back(s);
        t["weaknesses"] = common::Json::array();
        for (auto s : r.weaknesses) t["weaknesses"].push_back(s);
        t["experience_match"] = common::Json::object();
        // Turns columns into named entries: fastapi's 0.7, 0.9, 1.0 become beginner, intermediate
        // and advanced.
        for (std::size_t i = 0; i < LEVELS.size(); ++i)
            t["experience_match"][std::string(LEVELS[i])] = r.experience[i];
        t["project_type_match"] = common::Json::object();
        for (std::size_t i = 0; i < TYPES.size(); ++i)
            t["project_type_match"][std::string(TYPES[i])] = r.project_type[i];
        // The cast makes the JSON number an integer and would cut off a fraction, so costs have to
        // be whole baht.
        t["monthly_cost_thb"] = static_cast<int64_t>(r.monthly_cost_thb);
        // The first row of a layer creates the layer's object and later rows join it, so the
        // layers come out in order of first appearance: backend, frontend, database, ai.
        out[std::string(r.layer)][std::string(r.key)] = std::move(t);
    }
    return out;
}

}  // namespace

// Filled during dynamic initialisation. Static initialisers in other source files must not rely on
// it, which includes a global StackSelector built with the default table.
const common::Json KNOWN_STACKS = build_stacks();

}  // namespace pipeline::modules::design
