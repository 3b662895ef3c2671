#pragma once
// Fixed names and texts of the documentation modules, one entry a line.
#include <array>
#include <string_view>

namespace pipeline::modules::docs {

// Names the documentation generator's tree leaves out (besides names beginning with ".").
extern const std::array<std::string_view, 11> DOC_TREE_SKIP;
// Top-level directories that are never components.
extern const std::array<std::string_view, 5> COMPONENT_SKIP;
// Entry points the documents look for, first hit wins.
extern const std::array<std::string_view, 4> MAIN_ENTRY_CANDIDATES;
extern const std::array<std::string_view, 3> DATA_FLOW_LINES;
extern const std::array<std::string_view, 4> CLAUDE_CODE_STYLE;

// Onboarding guide.
struct FileNote {
    std::string_view file;
    std::string_view description;
};
extern const std::array<FileNote, 5> ONBOARDING_ENTRY_POINTS;
extern const std::array<FileNote, 10> ONBOARDING_CONFIG_FILES;
extern const std::array<std::string_view, 10> ONBOARDING_TREE_SKIP;
extern const std::array<std::string_view, 3> DEFAULT_STYLE_RULES;
extern const std::array<std::string_view, 7> DEVELOPMENT_CYCLE;
extern const std::array<std::string_view, 4> GIT_CONVENTIONS;

}  // namespace pipeline::modules::docs
