#pragma once
// The documentation stage: README.md, CHANGELOG.md (from the git history) and CLAUDE.md in the project root,
// API.md and ARCHITECTURE.md in a documentation folder, all from what the project directory holds; no model
// is asked. A document a user wrote or changed is never replaced: the new text goes beside it
// (README.generated.md), see write_document. CLAUDE.md keeps the "## Stack" section it already has. Each document is built and written on its own, so one failure leaves the others. A generator
// holds only its project path and clock; one thread at a time per generator (`generate_all` runs `git`).
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::modules::docs {

struct DocResult {
    std::string doc_type;
    std::string file_path;  // relative to the project root
    bool success = false;
    std::string content;  // the text written
    std::vector<std::string> errors;
    std::string note;  // set when the text went beside a document the pipeline did not write (see write_document)
};

struct DocReport {
    std::vector<DocResult> results;
    bool success = true;
    std::string summary() const;
};

// The document types in the order they are built.
const std::vector<std::string>& default_doc_types();

// What the analysis finds in a project directory.
struct ProjectFacts {
    std::string name;
    bool has_requirements = false;
    bool has_pyproject = false;
    bool has_package_json = false;
    bool has_pytest = false;
    std::string python_version;  // "" when unknown
    std::string node_version;
    std::string description;
    std::string main_entry;
    std::vector<std::string> technologies;
    std::vector<std::string> env_vars;
};

class DocGenerator {
  public:
    // `clock` stamps the "Generated" lines (the system clock by default).
    explicit DocGenerator(std::filesystem::path project_path, common::Clock clock = common::system_clock());

    // Builds the given types (default: all five), always in the order of default_doc_types(); unknown names
    // are passed over. `output_dir` is relative to the project root and must stay inside it.
    DocReport generate_all(const std::vector<std::string>& types = default_doc_types(),
                           const std::string& output_dir = "docs") const;

    ProjectFacts analyze() const;
    std::string readme(const ProjectFacts& facts) const;
    std::string api_doc() const;
    std::string architecture(const ProjectFacts& facts) const;
    std::string changelog() const;
    std::string claude_md(const ProjectFacts& facts) const;
    // The changelog from `git log --oneline --decorate` output lines.
    static std::string changelog_from_log(const std::string& log_output);

  private:
    std::string tree(int depth) const;

    std::filesystem::path project_;
    common::Clock clock_;
};

}  // namespace pipeline::modules::docs
