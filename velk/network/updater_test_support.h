/*
 * Makes the inputs of the updater tests and reads back their results. A list of entries becomes an
 * archive file, its bytes go into a manifest whose digest matches them, and a program folder is
 * compared through its file contents. Paths and link targets are handed to the archive writer as
 * the test gives them, so that refusing them is left to the updater.
 */
#pragma once
// Test-only helpers for the updater's tests: archives written by libarchive's own writer, a signed release
// manifest, and a packaged program folder. Include from *_test.cpp files only.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/hash.h"
#include "common/json.h"
#include "velk/crypto/keys.h"

namespace velk::network::testing {

struct ArchiveEntry {
    enum Kind { File, Dir, Symlink, Hardlink, Device, Fifo };
    std::string path;
    Kind kind = File;
    std::string data;  // file content, or the link target
    unsigned mode = 0755;
};

inline void write_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
    const std::string name = path.filename().string();
    // The extension picks the format, in step with open_reader: .zip gives a zip, any other name a
    // gzipped tar.
    const bool zip = name.size() > 4 && name.substr(name.size() - 4) == ".zip";
    archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_add_filter_gzip(a);
        archive_write_set_format_pax_restricted(a);
    }
    archive_write_open_filename(a, path.c_str());
    for (const auto& e : entries) {
        archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.path.c_str());
        archive_entry_set_perm(ae, e.mode);
        switch (e.kind) {
            case ArchiveEntry::File:
                archive_entry_set_filetype(ae, AE_IFREG);
                // The size goes into the header, which is written before the data, so it must be
                // set here.
                archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
                break;
            case ArchiveEntry::Dir:
                archive_entry_set_filetype(ae, AE_IFDIR);
                break;
            case ArchiveEntry::Symlink:
                archive_entry_set_filetype(ae, AE_IFLNK);
                archive_entry_set_symlink(ae, e.data.c_str());
                break;
            case ArchiveEntry::Hardlink:
                archive_entry_set_filetype(ae, AE_IFREG);
                // A hard link is a regular file entry with a target and no data, so a reader must
                // ask for the target before it looks at the type.
                archive_entry_set_hardlink(ae, e.data.c_str());
                break;
            case ArchiveEntry::Device:
                archive_entry_set_filetype(ae, AE_IFCHR);
                archive_entry_set_rdev(ae, makedev(1, 3));
                break;
            case ArchiveEntry::Fifo:
                archive_entry_set_filetype(ae, AE_IFIFO);
                break;
        }
        archive_write_header(a, ae);
        // For links, data holds the target, which is already in the header and must not be written
        // as content.
        if (e.kind == ArchiveEntry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(ae);
    }
    // Closing writes the end of the archive and flushes it; until then the file can't be read back
    // whole.
    archive_write_close(a);
    archive_write_free(a);
}

// The status route's manifest announcing `version` for linux-x64 at `url`, signed by `release_private`
// (empty: unsigned; `signature_override` non-empty replaces the signature).
inline common::Json signed_manifest(const std::string& version, const std::string& url, const std::string& archive_bytes,
                                    const std::string& release_private, const std::string& signature_override = "") {
    const std::string sha = common::sha256_hex(archive_bytes);
    common::Json entry = {{"url", url}, {"sha256", sha}, {"size_mb", 0.1}};
    if (!signature_override.empty()) {
        entry["signature"] = signature_override;
    } else if (!release_private.empty()) {
        // The signed text joins version, platform and digest, starting for example with
        // 1.6.0:linux-x64: and ending in the hex digest, so a signature can't serve for another
        // version or platform.
        entry["signature"] = common::to_hex(velk::crypto::sign(version + ":linux-x64:" + sha, release_private));
    }
    return {{"version", version}, {"min_version", "1.0.0"}, {"downloads", {{"linux-x64", entry}}}, {"changelog", "fixes"}};
}

inline std::string read_bytes(const std::filesystem::path& p) { return common::read_text(p).value_or("<missing>"); }

// Every file under `root` with its bytes, for byte-identical comparisons.
inline std::vector<std::pair<std::string, std::string>> snapshot(const std::filesystem::path& root) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        // Folders are listed too, so even an added empty folder changes the snapshot.
        if (e.is_regular_file()) out.emplace_back(e.path().lexically_relative(root).string(), read_bytes(e.path()));
        else out.emplace_back(e.path().lexically_relative(root).string(), "<other>");
    }
    // Iteration order is unspecified, so two equal folders compare equal only once sorted.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace velk::network::testing
