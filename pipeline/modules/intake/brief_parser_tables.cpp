/*
 * Constant data that steers how a brief is read: the instruction text for the AI request, the word
 * lists behind the keyword reading, and the questions asked about gaps. There is no logic here;
 * the parser looks the entries up. Project type names occur in both the prompt and the signal
 * table and must match the spec's own name list, so a rename touches all three. The two headers
 * declare these constants extern, which a namespace-scope const needs to be visible from other
 * source files.
 */
#include "pipeline/modules/intake/brief_parser_tables.h"

#include <string>

#include "pipeline/modules/intake/brief_parser.h"

namespace pipeline::modules::intake {

// The keys are those ProjectSpec::to_dict writes, except raw_brief, which is supplied separately.
// The allowed values must stay spelled as in the spec's name lists, because matching there is
// exact and a value that misses falls back to a default, as "Complex" becomes "medium".
const std::string SYSTEM_PROMPT =
    "You are a senior technical project analyst working inside the Yarlo Anvilrun.\n"
    "\n"
    "Your job is to take a raw, natural-language project brief and extract a structured\n"
    "JSON object that conforms exactly to the ProjectSpec schema.\n"
    "\n"
    "## Rules\n"
    "1. Always return **valid JSON** — no markdown fences, no commentary outside the JSON.\n"
    "2. Infer reasonable defaults when information is missing; mark confidence lower.\n"
    "3. Generate a URL-safe `project_slug` from the project name (lowercase, hyphens).\n"
    "4. `core_features` must contain at least one item.\n"
    "5. Classify `project_type`, `complexity`, and `priority` using the allowed enum values:\n"
    "   - project_type: web_app | api_service | full_stack | cli_tool | mobile_app | chrome_ext | bot | "
    "library "
    "| data_pipeline | ai_agent\n"
    "   - complexity: simple | medium | complex | enterprise\n"
    "   - priority: mvp | production | scale\n"
    "6. If the brief mentions PLOVEX, Yarlo agents, memory, or training data, set the\n"
    "corresponding `uses_*` flags to true.\n"
    "7. Populate `clarification_questions` with up to 5 questions you would ask the\n"
    "stakeholder to improve the spec.\n"
    "8. Set `confidence_score` between 0.0 and 1.0 reflecting how complete the brief is.\n"
    "\n"
    "## Output Schema (JSON)\n"
    "{\n"
    "  \"project_name\": \"\",\n"
    "  \"project_slug\": \"\",\n"
    "  \"description\": \"\",\n"
    "  \"project_type\": \"\",\n"
    "  \"complexity\": \"\",\n"
    "  \"priority\": \"\",\n"
    "  \"target_users\": [],\n"
    "  \"problem_statement\": \"\",\n"
    "  \"existing_solutions\": [],\n"
    "  \"differentiator\": \"\",\n"
    "  \"core_features\": [],\n"
    "  \"nice_to_have\": [],\n"
    "  \"preferred_stack\": [],\n"
    "  \"integrations\": [],\n"
    "  \"existing_repos\": [],\n"
    "  \"budget_monthly_thb\": 0,\n"
    "  \"timeline_days\": 30,\n"
    "  \"must_run_on\": [],\n"
    "  \"uses_plovex_agents\": false,\n"
    "  \"uses_memory\": false,\n"
    "  \"uses_training\": false,\n"
    "  \"clarification_questions\": [],\n"
    "  \"confidence_score\": 0.0\n"
    "}";

namespace tables {

// Entries are lower case, yet "The" in a brief is dropped too. Words of one or two letters need no
// entry, since keywords() already skips runs that short.
const std::array<std::string_view, 21> STOP_WORDS = {
    "were", "would", "for", "been", "was",  "with", "will", "could", "are", "all",  "has",
    "this", "from",  "and", "not",  "have", "had",  "can",  "the",   "but", "that",
};

// Signals also match inside longer words: "Capital tracker" reads as api_service through "api",
// and "client" gives cli_tool through "cli". Weigh that reach before adding a short signal.
const std::array<TypeSignals, 10> TYPE_SIGNALS = {{
    {"web_app", {"web app", "website", "เว็บ", "dashboard"}},
    {"api_service", {"api", "rest", "graphql", "backend service"}},
    {"full_stack", {"full stack", "full-stack", "frontend + backend", ""}},
    {"cli_tool", {"cli", "command line", "terminal", ""}},
    {"mobile_app", {"mobile", "ios", "android", "app มือถือ"}},
    {"chrome_ext", {"chrome ext", "browser extension", "", ""}},
    {"bot", {"bot", "chatbot", "line bot", "telegram"}},
    {"library", {"library", "package", "sdk", ""}},
    {"data_pipeline", {"pipeline", "etl", "data flow", ""}},
    {"ai_agent", {"agent", "ai agent", "plovex", ""}},
}};

// One phrase can count in several lists: "large scale" makes a brief enterprise here, and the
// "scale" in it also sets the priority through SCALE_SIGNALS.
const std::array<std::string_view, 3> ENTERPRISE_SIGNALS = {"enterprise", "large scale", "ขนาดใหญ่"};
const std::array<std::string_view, 3> COMPLEX_SIGNALS = {"complex", "ซับซ้อน", "หลายระบบ"};
const std::array<std::string_view, 3> SIMPLE_SIGNALS = {"simple", "ง่าย", "เล็ก"};
const std::array<std::string_view, 2> SCALE_SIGNALS = {"scale", "ขยาย"};
const std::array<std::string_view, 3> PRODUCTION_SIGNALS = {"production", "prod", "deploy"};
const std::array<std::string_view, 3> PLOVEX_SIGNALS = {"plovex", "yarlo", "agent"};
// The blank at the end of "zumo " is part of the signal, so trimming it would change what matches.
const std::array<std::string_view, 3> MEMORY_SIGNALS = {"memory", "chromadb", "zumo "};
const std::array<std::string_view, 3> TRAINING_SIGNALS = {"training", "train", "fine-tune"};

// Order decides what survives the limit of five: when a reply brings two questions of its own,
// only the first three gaps still fit, which are users, problem and budget if all are open.
const std::array<GapQuestion, 5> GAP_QUESTIONS = {{
    {"target_users", "Who are the primary target users for this project?"},
    {"problem_statement", "What specific problem does this project solve?"},
    {"budget_monthly_thb", "What is the estimated monthly budget (THB) for infrastructure?"},
    {"preferred_stack", "Do you have a preferred tech stack, or should we recommend one?"},
    {"differentiator", "How does this differ from existing solutions in the market?"},
}};

}  // namespace tables
}  // namespace pipeline::modules::intake
