// Reading files out of a coding-assistant answer, and the rule that keeps every written path inside the
// project folder.

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "common/project_file.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/modules/build/project_path.h"
#include "pipeline/runner/pipeline_stages.h"

namespace pipeline::runner {

namespace fs = std::filesystem;
using common::Json;

namespace {

constexpr std::array<std::string_view, 8> CODE_SUFFIXES = {".py", ".ts", ".tsx", ".js", ".jsx", ".html", ".css", ".json"};

bool has_suffix(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The file a "### FILE: path" line names, or a bold line holding a path ("**backend/app/x.py**").
std::optional<std::string> named_file(const std::string& trimmed) {
    if (common::lower(common::cp_prefix(trimmed, 9)) == "### file:") {
        const auto colon = trimmed.find(':');
        return common::strip(common::strip(trimmed.substr(colon + 1)), "`");
    }
    if (trimmed.size() >= 4 && trimmed.starts_with("**") && trimmed.ends_with("**") &&
        trimmed.find('.') != std::string::npos) {
        const std::string inner = common::strip(trimmed.substr(2, trimmed.size() - 4));
        if (inner.find('/') != std::string::npos) return inner;
        for (const auto suffix : CODE_SUFFIXES) {
            if (has_suffix(inner, suffix)) return inner;
        }
    }
    return std::nullopt;
}

// The file's text as it is written: trailing blank lines and white space dropped, and one final newline
// (every linter and formatter of the project wants it, and a file without it is not a text file to git).
std::string file_text(std::string code) {
    code = common::rstrip(code);
    if (!code.empty()) code += '\n';
    return code;
}

std::string fallback_name(const Json& task) {
    std::string description = common::json_text(task, "description");
    if (description.empty()) description = "module";
    std::string slug = common::lower(common::cp_prefix(description, 30));
    slug = common::replace_all(slug, " ", "_");
    slug = common::replace_all(slug, ":", "");
    return "backend/app/" + slug + ".py";
}

}  // namespace

std::optional<fs::path> safe_project_path(const fs::path& project, const std::string& relative) {
    if (relative.empty() || relative.front() == '~' || !modules::build::model_path_fault(relative).empty()) return std::nullopt;
    const fs::path rel(relative);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
    const fs::path normal = rel.lexically_normal();
    if (normal.empty() || normal == ".") return std::nullopt;
    const auto first = *normal.begin();
    if (first == "..") return std::nullopt;
    // A file in the repository folder is configuration git obeys, never a file of the project.
    if (common::names_git_folder(normal)) return std::nullopt;
    const fs::path target = project / normal;
    // A folder on the way may be a link to somewhere else: compare what exists of the path, resolved.
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(project, ec);
    if (ec) return std::nullopt;
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return std::nullopt;
    const auto [r, _] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (r != root.end()) return std::nullopt;
    return target;
}

CodeFiles PipelineStages::_parse_code_response(const std::string& response, const Json& task,
                                               std::vector<std::string>* named_twice) {
    CodeFiles files;
    std::optional<std::string> current;
    std::vector<std::string_view> lines_of_file;
    bool in_block = false;
    const auto store = [&] {
        if (current && !lines_of_file.empty()) {
            std::string code;
            for (std::size_t i = 0; i < lines_of_file.size(); ++i) {
                if (i) code += '\n';
                code += lines_of_file[i];
            }
            if (named_twice && files.contains(*current)) named_twice->push_back(*current);
            files[*current] = file_text(std::move(code));
        }
    };
    std::string_view rest(response);
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string trimmed = common::strip(line);
        if (const auto name = named_file(trimmed)) {
            store();
            current = *name;
            lines_of_file.clear();
            in_block = false;
            continue;
        }
        if (!in_block) {
            if (trimmed.starts_with("```")) in_block = true;
            continue;
        }
        if (trimmed == "```") {
            in_block = false;
            continue;
        }
        if (current) lines_of_file.push_back(line);
    }
    store();
    if (files.empty()) {
        const std::string code = common::strip(ai_client::ClaudeCLI::extract_code(response));
        if (!code.empty() && code != common::strip(response)) files[fallback_name(task)] = file_text(code);
    }
    return files;
}

}  // namespace pipeline::runner
