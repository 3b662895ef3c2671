/*
 * Supplies what the document builders share: reading facts from the project directory, drawing its
 * tree, joining lines of text, and writing the result. The readers report missing or malformed
 * input as an empty value, so a poor project still gets documents. The writing side throws when a
 * path leaves the project. It keeps a digest of each document it wrote in place, and a later run
 * compares that with the file on disk to tell the pipeline's own text from a user's.
 */
#include "pipeline/modules/docs/doc_support.h"

#include <algorithm>
#include <array>

#include <stdexcept>

#include "common/fs.h"
#include "common/project_file.h"
#include "common/hash.h"
#include "common/pyform.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/modules/build/project_path.h"
#include "pipeline/modules/quality/project_files.h"

namespace pipeline::modules::docs {

namespace {

bool in_list(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

struct TreeEntry {
    std::string name;
    // A link to a directory sets both flags, because the directory test follows links: it sorts
    // with the directories but is not entered.
    fs::path path;
    bool dir = false;
    bool link = false;
};

// Lists one directory without throwing: an unreadable one gives an empty list, and an error midway
// ends the listing with what was found. Names starting with a dot are dropped whatever the skip
// list says.
std::vector<TreeEntry> tree_entries(const fs::path& dir, std::span<const std::string_view> skip) {
    std::vector<TreeEntry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || in_list(skip, name)) continue;
        std::error_code e2;
        TreeEntry entry{name, it->path(), it->is_directory(e2), it->is_symlink(e2)};
        out.push_back(std::move(entry));
    }
    // The file system returns entries in no fixed order; sorting makes the same project give the
    // same text each time.
    std::sort(out.begin(), out.end(), [](const TreeEntry& a, const TreeEntry& b) {
        if (a.dir != b.dir) return a.dir;
        return a.name < b.name;
    });
    return out;
}

// Levels count from 1, so depth 2 shows the root's entries and their children. The prefix grows by
// four characters per level, with a bar where the parent has siblings still to come: below a
// non-last "app", the last file reads "|   `-- routes.py".
void tree_walk(const fs::path& dir, const std::string& prefix, int level, int depth,
               std::span<const std::string_view> skip, bool dir_slash, std::vector<std::string>& lines) {
    if (level > depth) return;
    const auto entries = tree_entries(dir, skip);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool last = i + 1 == entries.size();
        const auto& e = entries[i];
        lines.push_back(prefix + (last ? "`-- " : "|-- ") + e.name + (e.dir && dir_slash ? "/" : ""));
        // A linked directory gets its line but is not descended into, since it could lead out of
        // the project or back to one of its own parents.
        if (e.dir && !e.link) {
            tree_walk(e.path, prefix + (last ? "    " : "|   "), level + 1, depth, skip, dir_slash, lines);
        }
    }
}

}  // namespace

// Both cut from the house's ISO form "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00".
std::string utc_minute_text(double epoch_seconds) {
    // For 2026-02-20T07:15:02+00:00, characters 0 to 9 give the date and 11 to 15 give "07:15";
    // the T at 10 is replaced by a blank.
    const std::string iso = common::iso_utc(epoch_seconds);
    return iso.substr(0, 10) + " " + iso.substr(11, 5);
}
std::string utc_date_text(double epoch_seconds) { return common::iso_utc(epoch_seconds).substr(0, 10); }

std::string project_name(const fs::path& project) {
    std::error_code ec;
    fs::path p = fs::absolute(project, ec).lexically_normal();
    // A path ending in a slash, or in "sub/..", normalises to "/work/shop/" with an empty last
    // part; its parent is "/work/shop", which yields "shop".
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

std::string directory_tree(const fs::path& root, int depth, std::span<const std::string_view> skip,
                           bool dir_slash, std::string_view root_suffix) {
    std::vector<std::string> lines{project_name(root) + std::string(root_suffix)};
    tree_walk(root, "", 1, depth, skip, dir_slash, lines);
    return common::join(lines, "\n");
}

std::vector<std::string> top_directories(const fs::path& root, std::span<const std::string_view> skip) {
    std::vector<std::string> out;
    for (const auto& e : tree_entries(root, skip)) {
        // Takes in links to directories too, as the flag follows them.
        if (e.dir) out.push_back(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the first line of the package docstring, provided the file opens with three double quotes
// at its very first byte. A comment above the docstring, single quotes, a missing end or a blank
// docstring all give no purpose.
std::optional<std::string> package_purpose(const fs::path& dir) {
    const auto text = quality::read_project_text(dir / "__init__.py");
    if (!text || !text->starts_with("\"\"\"")) return std::nullopt;
    // Starts at 3 to pass over the opening quotes, which would otherwise be found as the closing
    // ones.
    const std::size_t close = text->find("\"\"\"", 3);
    if (close == std::string::npos) return std::nullopt;
    const std::string doc = common::strip(std::string_view(*text).substr(3, close - 3));
    if (doc.empty()) return std::nullopt;
    std::string first = common::strip(common::split(doc, "\n", 1).front());
    if (first.empty()) return std::nullopt;
    return first;
}

std::vector<fs::path> python_files(const fs::path& root) {
    static constexpr std::array<std::string_view, 2> skip = {".venv", "__pycache__"};
    return python_files(root, skip);
}

std::vector<fs::path> python_files(const fs::path& root, std::span<const std::string_view> skip) {
    std::vector<fs::path> out;
    for (auto& rel : quality::project_files(root, skip)) {
        if (rel.extension() == ".py") out.push_back(std::move(rel));
    }
    return out;
}

// Keeps two cases apart: no value means there is no package.json, while an empty object means
// there is one that could not be read, parsed or used as an object. Callers can thus still
// recognise the project by the file's presence.
std::optional<common::Json> read_package_json(const fs::path& root) {
    const fs::path file = root / "package.json";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const auto text = quality::read_project_text(file);
    if (!text) return common::Json::object();
    try {
        common::Json value = common::parse_json(*text);
        if (value.is_object()) return value;
    } catch (const std::exception&) {
    }
    return common::Json::object();
}

// Looks at the name alone, not the version, and counts development dependencies as well. A section
// that is absent or not an object is passed over.
bool package_depends_on(const common::Json& package, std::string_view name) {
    for (const char* key : {"dependencies", "devDependencies"}) {
        auto it = package.find(key);
        if (it != package.end() && it->is_object() && it->contains(std::string(name))) return true;
    }
    return false;
}

std::string member_text(const common::Json& object, std::string_view key) {
    return common::json_text(object, key);
}

std::optional<std::string> pyproject_python_requires(const fs::path& root) {
    // Static, so the pattern is compiled once. It needs double quotes and captures what is between
    // them: python_requires = ">=3.11" gives ">=3.11".
    static const common::Regex pattern(R"re(python_requires\s*=\s*"([^"]*)")re");
    const auto text = quality::read_project_text(root / "pyproject.toml");
    if (!text) return std::nullopt;
    if (auto m = pattern.search(*text)) return m->str(1);
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> env_example_vars(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> out;
    // The template's values are copied into the documents: only a regular file of the project is read. A
    // link (to the project's own .env, or out of the project to the node's) would put a real secret there.
    std::error_code ec;
    const fs::path file = root / ".env.example";
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return out;
    const auto text = quality::read_project_text(file);
    if (!text) return out;
    quality::for_each_line(*text, [&](std::string_view line, std::size_t) {
        const std::string trimmed = common::strip(line);
        if (trimmed.find('=') == std::string::npos || trimmed.starts_with("#")) return;
        // Splits at the first equals sign, so a value that contains further ones stays whole;
        // "DEBUG = 1" becomes the pair DEBUG and 1.
        const std::size_t eq = trimmed.find('=');
        out.emplace_back(common::strip(trimmed.substr(0, eq)), common::strip(trimmed.substr(eq + 1)));
    });
    return out;
}

bool exists_in(const fs::path& root, std::string_view name) {
    std::error_code ec;
    return fs::exists(root / name, ec);
}

Lines& Lines::heading(int level, std::string_view text, bool empty_after) {
    add(std::string(static_cast<std::size_t>(level), '#') + " " + std::string(text));
    if (empty_after) add("");
    return *this;
}

std::string Lines::text() const { return common::join(lines_, "\n"); }

namespace {

// A record that is not a JSON object is treated as empty, with the effect that existing documents
// count as the user's and are left alone.
common::Json document_digests(const fs::path& project) {
    common::Json digests = common::read_json_or(project / DOC_DIGESTS_FILE, common::Json::object());
    return digests.is_object() ? digests : common::Json::object();
}

// Resolves a project-relative path or throws, which the callers rely on to stop before they read
// or write anything there.
fs::path document_target(const fs::path& project, const std::string& relative) {
    const auto target = build::inside_project(project, relative);
    if (!target) throw std::runtime_error(build::outside_project_note(relative));
    return *target;
}

// "README.md" -> "README.generated.md", "docs/openapi.json" -> "docs/openapi.generated.json".
std::string beside_name(const std::string& relative) {
    const fs::path p(relative);
    return (p.parent_path() / (p.stem().string() + ".generated" + p.extension().string())).string();
}

}  // namespace

// Writes in place when the file is absent or still matches its recorded digest, otherwise under
// the name beside it. The returned path tells which happened, and a note is set in the second
// case.
DocumentWrite write_document(const fs::path& project, const std::string& relative, const std::string& content) {
    const fs::path target = document_target(project, relative);
    common::Json digests = document_digests(project);
    DocumentWrite out{relative, ""};
    std::error_code ec;
    if (fs::exists(target, ec)) {
        const auto current = common::read_text(target);
        const std::string known = digests.contains(relative) && digests[relative].is_string()
                                      ? digests[relative].get<std::string>()
                                      : "";
        // A file that exists but cannot be read counts as someone else's too, as does one with no
        // usable digest.
        if (!current || known.empty() || common::sha256_hex(*current) != known) {
            // Someone else's text (or an edit of ours): it stays as it is.
            out.path = beside_name(relative);
            out.note = relative + " was not written by the pipeline or was changed since; the generated text is in " +
                       out.path;
        }
    }
    // Called for its check alone: the path may have changed to the name beside the document since
    // the first check.
    document_target(project, out.path);
    // The project is model-written: a folder linked out of it is refused, a linked file replaced.
    common::write_project_file(project, out.path, content);
    // Recorded after the write, and just for text written in place. Storing a digest in the other
    // case would mark the user's file as changed against text it never held.
    if (out.note.empty()) {
        digests[relative] = common::sha256_hex(content);
        common::write_project_file(project, DOC_DIGESTS_FILE, common::dumps(digests));
    }
    return out;
}

// Claims the text now on disk as the pipeline's, so call it right after the pipeline has written
// the file: a user's text recorded this way would be replaced by the next run. A file that cannot
// be read leaves the record unchanged.
void remember_document(const fs::path& project, const std::string& relative) {
    const auto text = common::read_text(document_target(project, relative));
    if (!text) return;
    common::Json digests = document_digests(project);
    digests[relative] = common::sha256_hex(*text);
    common::write_project_file(project, DOC_DIGESTS_FILE, common::dumps(digests));
}

}  // namespace pipeline::modules::docs
