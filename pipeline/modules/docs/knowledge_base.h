#pragma once
// What the pipeline learns about projects (architecture decisions, code patterns, bugs, dependencies,
// deployment, performance, security), kept in the memory program `zumo`, one collection per category, and
// recalled later, in particular as lessons for a new project. Where `zumo` is not installed, entries go to
// JSON Lines files in the project's `.knowledge` folder and recall searches those. Calls block for the memory
// program (bounded by the `zumo` setting); a base holds no mutable state, so several threads may share one.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::modules::docs {

struct KnowledgeCategory {
    std::string_view name;
    std::string_view description;
    std::string_view collection;
};
extern const std::array<KnowledgeCategory, 8> KNOWLEDGE_CATEGORIES;

struct KnowledgeEntry {
    std::string category;
    std::string content;
    std::string source;
    std::vector<std::string> tags;
    std::string timestamp;  // UTC ISO 8601 with "+00:00"
    double relevance = 0.0;
};

struct KnowledgeResult {
    std::vector<KnowledgeEntry> entries;
    std::string query;
    int64_t total_found = 0;
    std::string summary() const;
};

class KnowledgeBase {
  public:
    explicit KnowledgeBase(std::filesystem::path project_path, common::Clock clock = common::system_clock(),
                           std::string program = "zumo");

    const std::string& project() const { return project_name_; }

    // Stores an entry (the source defaults to the project name). Throws std::invalid_argument "Invalid
    // category
    // '...'. Must be one of: ..." before anything is stored when the category is not one of the eight.
    KnowledgeEntry learn(const std::string& content, const std::string& category,
                         const std::vector<std::string>& tags = {}, const std::string& source = "") const;
    // Entries matching the query, within `category` when one is given; at most `limit`.
    KnowledgeResult recall(const std::string& query, const std::string& category = "", int limit = 10) const;
    // Lessons for a new project of `project_type` using `tech_stack`; each content (its first 100
    // characters) once.
    std::vector<KnowledgeEntry> suggest_for_new_project(
        const std::string& project_type, const std::vector<std::string>& tech_stack = {}) const;

    // "[{project}] [{category}] {content} | tags: {a,b} | source: {source}"
    std::string memory_text(const KnowledgeEntry& entry) const;
    // Entries of `zumo get` output lines; lines of another category are dropped when `category` is given.
    std::vector<KnowledgeEntry> parse_memory_output(const std::string& output,
                                                    const std::string& category) const;

  private:
    KnowledgeResult search_files(const std::string& query, const std::string& category, int limit) const;

    std::filesystem::path project_;
    std::string project_name_;
    common::Clock clock_;
    std::string program_;
};

}  // namespace pipeline::modules::docs
