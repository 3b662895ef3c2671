// Unpacking a release archive: every entry is checked before anything is written, then written by this
// code (never by the archive library's disk writer), so no entry can reach outside the folder.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "velk/network/updater.h"

namespace velk::network {

namespace fs = std::filesystem;

namespace {

struct Reader {
    archive* a = nullptr;
    ~Reader() {
        if (a) archive_read_free(a);
    }
};

bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Opens the archive by its name's extension; "" or the refusal.
std::string open_reader(Reader& r, const fs::path& path) {
    const std::string name = path.filename().string();
    r.a = archive_read_new();
    if (ends_with(name, ".zip")) {
        archive_read_support_format_zip(r.a);
    } else if (ends_with(name, ".tar.gz") || ends_with(name, ".tgz")) {
        archive_read_support_filter_gzip(r.a);
        archive_read_support_format_tar(r.a);
        archive_read_support_format_gnutar(r.a);
    } else {
        return "Unknown archive format: " + path.string();
    }
    if (archive_read_open_filename(r.a, path.c_str(), 65536) != ARCHIVE_OK) {
        return std::string("cannot open archive: ") + archive_error_string(r.a);
    }
    return "";
}

// The entry path's components with "." and empty ones dropped; nothing when it is absolute or climbs.
std::optional<std::vector<std::string>> inside_components(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

// A symbolic link's target, resolved from the link's own folder, must stay inside. ".." may only lead the
// target: after a component that may itself be a link, ".." would not mean what it says lexically.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string> at(link_parts.begin(), link_parts.end() - 1);
    bool leading = true;
    std::size_t start = 0;
    while (start <= target.size()) {
        auto end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            if (!leading || at.empty()) return false;
            at.pop_back();
        } else if (!part.empty() && part != ".") {
            leading = false;
            at.emplace_back(part);
        }
        start = end + 1;
    }
    return true;
}

std::string key_of(const std::vector<std::string>& parts, std::size_t n) {
    std::string k;
    for (std::size_t i = 0; i < n; ++i) k += (i ? "/" : "") + parts[i];
    return k;
}

// True when a folder on the way to the entry is an earlier link entry: writing through it could land
// anywhere the link leads.
bool passes_through_link(const std::vector<std::string>& parts, const std::set<std::string>& links) {
    for (std::size_t n = 1; n < parts.size(); ++n) {
        if (links.count(key_of(parts, n))) return true;
    }
    return false;
}

fs::path joined(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path p = root;
    for (const auto& s : parts) p /= s;
    return p;
}

// The refusal for one entry, or "". `links` holds the link entries seen so far; a new one is added.
std::string check_entry(archive_entry* e, std::set<std::string>& links) {
    const char* raw = archive_entry_pathname(e);
    const std::string path = raw ? raw : "";
    auto parts = inside_components(path);
    if (!parts) return "archive entry leaves the folder: " + path;
    if (passes_through_link(*parts, links)) return "archive entry passes through a link: " + path;
    if (const char* hard = archive_entry_hardlink(e)) {
        auto target = inside_components(hard);
        if (!target || passes_through_link(*target, links)) return "archive hard link leaves the folder: " + path;
        return "";
    }
    switch (archive_entry_filetype(e)) {
        case AE_IFREG:
        case AE_IFDIR:
            return "";
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(e);
            if (!target || !link_stays_inside(*parts, target)) return "archive link leaves the folder: " + path;
            links.insert(key_of(*parts, parts->size()));
            return "";
        }
        default:
            return "archive holds a special file: " + path;
    }
}

}  // namespace

std::string unpack_archive(const fs::path& archive_path, const fs::path& into) {
    // Pass 1: every header, before anything is written.
    {
        Reader r;
        if (auto err = open_reader(r, archive_path); !err.empty()) return err;
        archive_entry* e = nullptr;
        std::set<std::string> links;
        int64_t entries = 0, declared = 0;
        int rc;
        while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
            if (++entries > MAX_ARCHIVE_ENTRIES) return "archive has too many entries";
            if (auto err = check_entry(e, links); !err.empty()) return err;
            declared += std::max<int64_t>(0, archive_entry_size(e));
            if (declared > MAX_UNPACKED_SIZE) return "archive unpacks too large";
        }
        if (rc != ARCHIVE_EOF) return std::string("damaged archive: ") + archive_error_string(r.a);
    }
    // Pass 2: write, counting the bytes actually unpacked.
    Reader r;
    if (auto err = open_reader(r, archive_path); !err.empty()) return err;
    archive_entry* e = nullptr;
    int64_t written = 0;
    std::set<std::string> links;
    std::vector<char> buf(65536);
    int rc;
    std::error_code ec;
    while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
        if (auto err = check_entry(e, links); !err.empty()) return err;
        const auto parts = *inside_components(archive_entry_pathname(e));
        const fs::path out = joined(into, parts);
        fs::create_directories(out.parent_path(), ec);
        if (const char* hard = archive_entry_hardlink(e)) {
            fs::create_hard_link(joined(into, *inside_components(hard)), out, ec);
            if (ec) return "cannot link " + out.string() + ": " + ec.message();
            continue;
        }
        const auto type = archive_entry_filetype(e);
        if (type == AE_IFDIR) {
            fs::create_directories(out, ec);
            if (ec) return "cannot create " + out.string() + ": " + ec.message();
            continue;
        }
        if (type == AE_IFLNK) {
            fs::create_symlink(archive_entry_symlink(e), out, ec);
            if (ec) return "cannot link " + out.string() + ": " + ec.message();
            continue;
        }
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        if (!file) return "cannot write " + out.string();
        la_ssize_t n;
        while ((n = archive_read_data(r.a, buf.data(), buf.size())) > 0) {
            written += n;
            if (written > MAX_UNPACKED_SIZE) return "archive unpacks too large";
            file.write(buf.data(), n);
        }
        if (n < 0) return std::string("damaged archive: ") + archive_error_string(r.a);
        file.close();
        if (!file) return "cannot write " + out.string();
        // Only the permission bits, and never set-id bits.
        fs::permissions(out, static_cast<fs::perms>(archive_entry_perm(e) & 0777), ec);
    }
    if (rc != ARCHIVE_EOF) return std::string("damaged archive: ") + archive_error_string(r.a);
    return "";
}

}  // namespace velk::network
