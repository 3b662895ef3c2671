#include "pipeline/modules/build/project_path.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace pipeline::modules::build {

namespace fs = std::filesystem;

std::string shown_model_path(std::string_view relative) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const char ch : relative) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        } else {
            out += ch;
        }
    }
    return common::sanitize_utf8(out);
}

std::string model_path_fault(std::string_view relative) {
    for (const char ch : relative) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == 0) return "it holds a NUL byte";
        if (byte < 0x20 || byte == 0x7f) return "it holds the control byte " + shown_model_path(std::string(1, ch));
        if (ch == '\\') return "it holds a backslash";
    }
    if (!common::is_valid_utf8(relative)) return "it is not UTF-8 text";
    return {};
}

std::optional<fs::path> inside_project(const fs::path& project, const std::string& file) {
    if (file.empty() || fs::path(file).is_absolute() || !model_path_fault(file).empty()) return std::nullopt;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::absolute(project, ec), ec);
    if (ec) return std::nullopt;
    const fs::path target = fs::weakly_canonical(base / file, ec);
    if (ec) return std::nullopt;
    const fs::path rel = target.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    return project / file;
}

std::string outside_project_note(const std::string& file) { return "Path outside project: " + file; }

namespace {

// A folder holding nothing but empty `__init__.py` files, caches and such folders: the scaffold's
// placeholder of a package, which no code of the project's own has filled.
bool placeholder_package(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        const std::string name = p.filename().string();
        if (it->is_symlink(ec)) return false;
        if (it->is_directory(ec)) {
            if (name == "__pycache__") continue;
            if (!placeholder_package(p)) return false;
            continue;
        }
        if (name != "__init__.py" || fs::file_size(p, ec) != 0 || ec) return false;
    }
    return !ec;
}

}  // namespace

std::string clear_shadowing_package(const fs::path& project, const std::string& file) {
    const fs::path rel(file);
    if (rel.extension() != ".py" || rel.stem() == "__init__") return "";
    const fs::path package = project / rel.parent_path() / rel.stem();
    std::error_code ec;
    if (fs::is_symlink(package, ec) || !fs::is_directory(package, ec)) return "";
    if (!fs::exists(package / "__init__.py", ec)) return "";  // a plain folder shadows no module
    const std::string shown = (rel.parent_path() / rel.stem()).generic_string() + "/";
    if (!placeholder_package(package)) {
        return "Refused " + file + ": the package " + shown + " beside it holds code of its own and would be "
               "imported instead of it (move the module into the package, or name it otherwise)";
    }
    fs::remove_all(package, ec);
    if (ec) return "Refused " + file + ": the placeholder package " + shown + " that would be imported instead of it "
                   "cannot be removed: " + ec.message();
    return "";
}

}  // namespace pipeline::modules::build
