#include "pipeline/modules/quality/project_files.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <vector>

#include "common/log.h"
#include "common/process.h"
#include "common/project_file.h"
#include "common/text.h"
#include "pipeline/modules/quality/linter_tables.h"

namespace pipeline::modules::quality {

namespace {

bool in_names(std::string_view name, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// True when `target` (already resolved) lies inside `root` (already resolved).
bool inside(const fs::path& root, const fs::path& target) {
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (t == target.end() || *r != *t) return false;
    }
    return true;
}

void walk(const fs::path& root, const fs::path& canonical_root, const fs::path& rel,
          std::span<const std::string_view> skip, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(root / rel, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    std::vector<std::pair<std::string, bool>> files, dirs;  // name, is a link
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (in_names(name, skip)) continue;
        // The pipeline's own state at the project's top is not the project's.
        if (rel.empty() && in_names(name, tables::PIPELINE_OWN_FILES)) continue;
        std::error_code sec;
        const bool link = entry.is_symlink(sec);
        if (entry.is_directory(sec)) {
            if (!link) dirs.emplace_back(name, false);
        } else if (entry.is_regular_file(sec)) {
            files.emplace_back(name, link);
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    for (const auto& [name, link] : files) {
        if (link) {
            std::error_code cec;
            const fs::path target = fs::canonical(root / rel / name, cec);
            if (cec || !inside(canonical_root, target)) continue;
        }
        out.push_back(rel / name);
    }
    for (const auto& [name, link] : dirs) walk(root, canonical_root, rel / name, skip, out);
}

// Length of the valid UTF-8 sequence starting at `s[i]`, or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::vector<fs::path> project_files(const fs::path& root, std::span<const std::string_view> skip) {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return out;
    walk(canonical_root, canonical_root, fs::path(), skip, out);
    return out;
}

bool has_component_in(const fs::path& relative, std::span<const std::string_view> names) {
    for (const auto& part : relative) {
        if (in_names(part.string(), names)) return true;
    }
    return false;
}

std::string extension_of(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

std::string drop_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII are by far the most common case: copy them whole.
        std::size_t j = i;
        while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
        out.append(bytes.substr(i, j - i));
        i = j;
        if (i >= bytes.size()) break;
        const std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) {
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::optional<std::string> read_project_text(const fs::path& file) {
    std::error_code ec;
    const fs::path abs = fs::absolute(file, ec).lexically_normal();
    if (ec || !abs.has_filename()) return std::nullopt;
    // The walk starts at the project that holds the file (its folders checked on the way), else at the
    // file's own folder: either way a link or a second name at the file is refused, never read through.
    fs::path root = abs.parent_path();
    if (const auto project = common::project_folder_of(abs)) {
        const fs::path rel = abs.lexically_relative(*project);
        if (!rel.empty() && *rel.begin() != "..") root = *project;
    }
    try {
        const auto bytes = common::read_project_file(root, abs);
        if (!bytes) return std::nullopt;
        return drop_invalid_utf8(*bytes);
    } catch (const std::exception& e) {
        common::logger("quality.project_files").warn("Not read: {}", e.what());
        return std::nullopt;
    }
}

std::string_view cap_line(std::string_view line, std::size_t cap) {
    if (line.size() <= cap) return line;
    std::size_t end = cap;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    return line.substr(0, end);
}

void for_each_line(std::string_view text, const std::function<void(std::string_view, std::size_t)>& fn,
                   std::size_t cap) {
    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        std::size_t next;
        if (end == std::string_view::npos) {
            end = text.size();
            next = end;
        } else {
            next = end + 1;
            if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
        }
        fn(cap_line(text.substr(pos, end - pos), cap), ++number);
        pos = next;
    }
}

std::string_view strip_view(std::string_view text) {
    constexpr std::string_view kAsciiSpace = " \t\n\r\v\f\x1c\x1d\x1e\x1f";
    std::size_t b = text.find_first_not_of(kAsciiSpace);
    if (b == std::string_view::npos) return {};
    std::size_t e = text.find_last_not_of(kAsciiSpace) + 1;
    // Only a non-ASCII character at an edge can be Unicode white space.
    if (static_cast<unsigned char>(text[b]) >= 0x80 || static_cast<unsigned char>(text[e - 1]) >= 0x80) {
        const std::string_view inner = text.substr(b, e - b);
        const std::size_t lead = inner.size() - common::lstrip(inner).size();
        const std::size_t trail = inner.size() - common::rstrip(inner).size();
        if (lead + trail >= inner.size()) return {};
        return inner.substr(lead, inner.size() - lead - trail);
    }
    return text.substr(b, e - b);
}

std::string relative_text(const fs::path& relative) { return relative.generic_string(); }

}  // namespace pipeline::modules::quality
