#pragma once
// The intake stage's project specification: the first record of a pipeline run, built by the brief parser
// and handed on to the later stages as its `to_dict` map. Also the readers that turn loosely typed JSON
// values (as a language model writes them) into the record's texts, lists, numbers and flags. Plain values;
// any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::modules::intake {

enum class ProjectType {
    web_app,
    api_service,
    full_stack,
    cli_tool,
    mobile_app,
    chrome_ext,
    bot,
    library,
    data_pipeline,
    ai_agent
};
enum class Complexity { simple, medium, complex, enterprise };
enum class Priority { mvp, production, scale };

// The value each member travels as in maps and JSON ("web_app", "enterprise", "mvp").
std::string_view to_text(ProjectType v);
std::string_view to_text(Complexity v);
std::string_view to_text(Priority v);
// The member whose value is exactly `text`; nothing for any other text.
std::optional<ProjectType> project_type_from(std::string_view text);
std::optional<Complexity> complexity_from(std::string_view text);
std::optional<Priority> priority_from(std::string_view text);

struct ProjectSpec {
    std::string project_name;
    std::string project_slug;
    std::string description;
    ProjectType project_type = ProjectType::web_app;
    Complexity complexity = Complexity::medium;
    Priority priority = Priority::mvp;
    std::vector<std::string> target_users;
    std::string problem_statement;
    std::vector<std::string> existing_solutions;
    std::string differentiator;
    std::vector<std::string> core_features;
    std::vector<std::string> nice_to_have;
    std::vector<std::string> preferred_stack;
    std::vector<std::string> integrations;
    std::vector<std::string> existing_repos;
    double budget_monthly_thb = 0.0;
    int64_t timeline_days = 30;
    std::vector<std::string> must_run_on;
    bool uses_plovex_agents = false;
    bool uses_memory = false;
    bool uses_training = false;
    std::string raw_brief;
    std::vector<std::string> clarification_questions;
    double confidence_score = 0.0;

    // Every field under its own name, in the order above; the enumerations as their values.
    common::Json to_dict() const;
};

// Readers of loosely typed values. A missing key reads as null.
// Text: a string as it is, null as "", a number or anything else as its JSON text.
std::string value_text(const common::Json& v);
// List of texts: an array's items as texts, a single non-empty string as a one-item list, null or "" as
// empty, any other value as a one-item list of its text.
std::vector<std::string> text_list(const common::Json& v);
// A number, or a string that is wholly a number; nothing otherwise (booleans included).
std::optional<double> number_of(const common::Json& v);
// Truth value: false, null, 0, "" and empty arrays and objects are false, everything else true.
bool truthy(const common::Json& v);
// A JSON array of the texts, in order.
common::Json list_json(const std::vector<std::string>& items);
// The value at `key` of an object, null when absent or when `object` is not an object.
const common::Json& field(const common::Json& object, std::string_view key);

}  // namespace pipeline::modules::intake
