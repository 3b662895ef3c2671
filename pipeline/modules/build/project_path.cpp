#include "pipeline/modules/build/project_path.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/project_file.h"
#include "common/text.h"

namespace pipeline::modules::build {

namespace fs = std::filesystem;

namespace {

// The kind of character a file name may not hold: a control, format or separator character (a
// right-to-left override, a zero-width joiner, a byte order mark, a C1 control, a line separator); null for
// any other. The plain space is a name's own character and stays.
const char* forbidden_kind(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
            return "control";
        case U_FORMAT_CHAR:
            return "format";
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return "separator";
        case U_SPACE_SEPARATOR:
            return c == U' ' ? nullptr : "separator";
        default:
            return nullptr;
    }
}

std::string code_point_text(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// The text in Unicode's composed form (NFC), so names that differ only in how an accent is written compare
// equal; the text itself when ICU cannot normalise it.
std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString in =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString out = nfc->normalize(in, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

}  // namespace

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
    out = common::sanitize_utf8(out);
    // A forbidden character is shown by its number: a right-to-left override must not turn the line around.
    std::string shown;
    for (const char32_t c : common::to_u32(out))
        shown += forbidden_kind(c) ? code_point_text(c) : common::from_cp(c);
    return shown;
}

std::string model_path_fault(std::string_view relative) {
    for (const char ch : relative) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == 0) return "it holds a NUL byte";
        if (byte < 0x20 || byte == 0x7f) return "it holds the control byte " + shown_model_path(std::string(1, ch));
        if (ch == '\\') return "it holds a backslash";
    }
    if (!common::is_valid_utf8(relative)) return "it is not UTF-8 text";
    for (const char32_t c : common::to_u32(relative)) {
        if (const char* kind = forbidden_kind(c))
            return std::string("it holds the ") + kind + " character " + code_point_text(c);
    }
    return {};
}

namespace {

// The refusal of one name by every rule that needs only the name and the project (see
// answer_name_refusals), with the name in the form it is compared by (composed, normal); empty when sound.
std::string name_refusal(const fs::path& project, const std::string& name, std::string* key) {
    const std::string shown = shown_model_path(name);
    if (const std::string fault = model_path_fault(name); !fault.empty())
        return "Refused the file header \"" + shown + "\": " + fault;
    const fs::path rel(name);
    if (name.empty() || rel.is_absolute() || rel.has_root_name() || name.front() == '~') {
        return "Refused the file name \"" + shown + "\": " +
               (name.empty()          ? "it is empty"
                : name.front() == '~' ? "it names a home folder"
                                      : "it is absolute");
    }
    const fs::path normal = rel.lexically_normal();
    if (normal.empty() || normal == "." || normal.filename() == "." || normal.filename().empty() ||
        name.back() == '/')
        return "Refused the file name \"" + shown + "\": it names a folder, not a file";
    if (*normal.begin() == "..") return "Refused path outside the project: " + shown;
    if (common::names_git_folder(normal)) return "Refused a file inside the project's .git: " + shown;
    if (const std::string top = normal.begin()->string(); top.starts_with(".pipeline_"))
        return "Refused " + shown + ": " + top + " is the runner's own file";
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::absolute(project, ec), ec);
    // A link on the way that leads out of the project.
    const fs::path resolved = fs::weakly_canonical(project / normal, ec);
    const fs::path inside = ec ? fs::path() : resolved.lexically_relative(root);
    if (ec || inside.empty() || *inside.begin() == "..")
        return "Refused path outside the project: " + shown + " (a link on its way leads out of it)";
    // A name that is another way of writing an existing file's or folder's name (another normal form).
    fs::path dir = project;
    for (const auto& part : normal) {
        const fs::path next = dir / part;
        if (fs::symlink_status(next, ec).type() != fs::file_type::not_found) {
            dir = next;
            continue;
        }
        const std::string want = composed(part.string());
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (composed(it->path().filename().string()) == want) {
                return "Refused " + shown + ": its name equals the existing " +
                       shown_model_path(it->path().lexically_relative(project).generic_string()) +
                       " after Unicode normalisation";
            }
        }
        break;
    }
    if (key) *key = composed(normal.generic_string());
    return "";
}

}  // namespace

std::string model_name_refusal(const fs::path& project, const std::string& name) {
    return name_refusal(project, name, nullptr);
}

std::vector<std::string> answer_name_refusals(const fs::path& project,
                                              const std::vector<std::string>& names) {
    std::vector<std::string> refusals;
    std::vector<std::pair<std::string, std::string>> seen;  // composed normal name -> the name as given
    for (const auto& name : names) {
        std::string key;
        if (std::string why = name_refusal(project, name, &key); !why.empty()) {
            refusals.push_back(std::move(why));
            continue;
        }
        const auto twice =
            std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == key; });
        if (twice != seen.end()) {
            refusals.push_back(
                "Refused " + shown_model_path(name) + ": the answer names this file twice" +
                (twice->second == name ? std::string() : " (as " + shown_model_path(twice->second) + ")"));
            continue;
        }
        seen.emplace_back(key, name);
    }
    return refusals;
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
