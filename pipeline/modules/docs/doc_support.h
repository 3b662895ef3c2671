#pragma once
// What the documentation modules share: reading a project directory (directory tree, top-level components,
// package manifest, Python sources), UTC date texts and the line list every document is built from. Pure
// functions over the file system; any thread.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::modules::docs {

namespace fs = std::filesystem;

// "YYYY-MM-DD HH:MM" and "YYYY-MM-DD" of an epoch time in UTC.
std::string utc_minute_text(double epoch_seconds);
std::string utc_date_text(double epoch_seconds);

// The project directory's own name ("shop" for "/work/shop/" too).
std::string project_name(const fs::path& project);

// The tree lines of a directory, to `depth` levels (the root's entries are level 1): the first line is the
// directory's name followed by `root_suffix`, then "{prefix}{connector}{name}" per entry, directories first,
// then by name; names beginning with "." and names in `skip` are left out; `dir_slash` puts "/" after
// directory names. Linked directories are listed but not entered.
std::string directory_tree(const fs::path& root, int depth, std::span<const std::string_view> skip,
                           bool dir_slash, std::string_view root_suffix = "");

// Directories at the top of the project, sorted by name, without hidden ones and those in `skip`.
std::vector<std::string> top_directories(const fs::path& root, std::span<const std::string_view> skip);

// The first line (trimmed) of the documentation string that opens `dir`/__init__.py: the text between the
// first pair of triple double quotes when the file begins with them. Nothing when there is none.
std::optional<std::string> package_purpose(const fs::path& dir);

// Python files of the project as paths relative to it, outside ".venv" and the bytecode-cache directories
// (or outside the folders named in `skip`).
std::vector<fs::path> python_files(const fs::path& root);
std::vector<fs::path> python_files(const fs::path& root, std::span<const std::string_view> skip);

// package.json as an object; nothing when it is missing, an empty object when it is not a JSON object.
std::optional<common::Json> read_package_json(const fs::path& root);
// True when `name` is among the package's dependencies or devDependencies.
bool package_depends_on(const common::Json& package, std::string_view name);
// A text member of an object ("" when missing or not text).
std::string member_text(const common::Json& object, std::string_view key);

// The quoted value of `python_requires = "..."` in pyproject.toml; nothing without one.
std::optional<std::string> pyproject_python_requires(const fs::path& root);

// (name, value) of the lines of `.env.example` that contain "=" and do not begin with "#", both trimmed.
std::vector<std::pair<std::string, std::string>> env_example_vars(const fs::path& root);

bool exists_in(const fs::path& root, std::string_view name);

// The project-root file that keeps, per document path, the SHA-256 of the text the pipeline last wrote there.
inline constexpr std::string_view DOC_DIGESTS_FILE = ".pipeline_docs.json";

struct DocumentWrite {
    std::string path;  // relative to the project: the document's own path, or the one beside it
    std::string note;  // why the text went beside the document; empty when it went to the document
};

// Writes a generated document without losing a user's text: to `relative` when that file is absent or still
// exactly what the pipeline last wrote there, else beside it ("README.md" -> "README.generated.md"), saying
// so in `note`. The digest of what was written is kept in DOC_DIGESTS_FILE. Throws std::runtime_error for a
// path outside the project. One writer per project at a time.
DocumentWrite write_document(const fs::path& project, const std::string& relative, const std::string& content);
// Records the file now at `relative` as the pipeline's own text (a document another stage generated).
void remember_document(const fs::path& project, const std::string& relative);

// Markdown lines, joined by newlines at the end.
class Lines {
  public:
    Lines& add(std::string line) {
        lines_.push_back(std::move(line));
        return *this;
    }
    // A line followed by an empty line.
    Lines& para(std::string line) { return add(std::move(line)).add(""); }
    Lines& heading(int level, std::string_view text, bool empty_after = true);
    Lines& fence(std::string_view lang = "") { return add("```" + std::string(lang)); }
    std::string text() const;

  private:
    std::vector<std::string> lines_;
};

}  // namespace pipeline::modules::docs
