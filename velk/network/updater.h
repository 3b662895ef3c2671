#pragma once
// The node's self-update from releases the bootstrap node announces: the check reads the manifest from
// "<bootstrap>/network/bootstrap/status", the download fetches the platform's archive with a byte cap and
// verifies its SHA-256, the install backs up the running executable, unpacks the archive (every entry
// checked first) and puts the new executable in place under a temporary name renamed over the old one, and
// a rollback copies the newest backup back.
//
// A release is trusted only when its downloads entry carries "signature": the hex Ed25519 signature over
// "<version>:<platform key>:<sha256>" by the release key, whose public key is the VELK_RELEASE_PUBLIC_KEY
// setting (no default). The URL and the checksum come from the same reply, so the checksum alone proves
// nothing about who made the archive. Without the key or a valid signature nothing is installed.
//
// "Packaged program": the running executable is named "VELK-Node" (the name release archives carry). Only a
// packaged program is backed up, restarted, rolled back or cleaned; a build-tree binary (velk_node) installs
// into the repository root and is never replaced itself.
//
// Threads: one Updater serves every caller; perform_update runs one update at a time, the other members may
// be called from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/clock.h"
#include "common/json.h"

namespace velk::network {

inline constexpr double CHECK_INTERVAL = 3600.0;
inline constexpr int64_t MAX_DOWNLOAD_SIZE = 52'428'800;
// Bounds of an unpacked archive: its entries and their bytes in all.
inline constexpr int64_t MAX_UNPACKED_SIZE = 256LL * 1024 * 1024;
inline constexpr int64_t MAX_ARCHIVE_ENTRIES = 10'000;

using Version = std::tuple<int64_t, int64_t, int64_t>;
// Leading "v" characters removed, split at ".", the first three parts as integers; any failure (0, 0, 0).
// A version with fewer than three parts compares below the same one written with zeros ("1.5" < "1.5.0").
Version parse_version(std::string_view text);
// True when "/.dockerenv" exists, VELK_DOCKER is "1" or `container` is "docker"; VELK_DOCKER "0" says no.
bool is_docker();
std::string get_platform_key();
// The archive's file name from a URL: its last path segment without query or fragment, reduced to a safe
// file name that keeps its archive extension.
std::string archive_name_from_url(std::string_view url);

struct UpdateInfo {
    bool update_available = false;
    bool force_update = false;
    std::string current;
    std::string latest;
    std::string download_url;
    std::string sha256;
    std::string signature;
    std::string changelog;
    double size_mb = 0;
    std::string min_version = "0.0.0";
    std::string error;
};

struct UpdaterOptions {
    std::string current_version;           // empty: the node version
    std::string bootstrap_url;             // empty: VELK_BOOTSTRAP_URL, else the default bootstrap address
    std::optional<std::string> release_key;  // hex Ed25519 public key; unset: VELK_RELEASE_PUBLIC_KEY
    std::filesystem::path executable;      // empty: the running program
    std::filesystem::path source_root;     // install folder of a build-tree binary; empty: the installation root
    std::filesystem::path backup_dir;      // empty: <per-user configuration folder>/backup
    std::optional<bool> docker;            // unset: is_docker()
    std::string platform_key;              // empty: get_platform_key()
    common::Clock clock = common::system_clock();
};

using ProgressFn = std::function<void(const std::string& stage, int percent)>;

class Updater {
  public:
    explicit Updater(UpdaterOptions options = {});

    UpdateInfo check_update(const std::string& current = "");
    bool should_check() const;
    // The verified archive's path (in a fresh "velk-update-" folder), or nothing.
    std::optional<std::filesystem::path> download_update(const UpdateInfo& info,
                                                         const std::function<void(int)>& progress = {});
    bool install_update(const std::filesystem::path& archive);
    // Ends the process on success; false when it cannot restart.
    bool restart_node();
    bool rollback();
    void cleanup_old_files();
    // {"success", "message", "version", "needs_restart"}.
    common::Json perform_update(const ProgressFn& progress = {});

    std::optional<UpdateInfo> get_pending_update() const;
    int get_download_progress() const { return progress_.load(); }
    bool is_packaged() const;
    std::filesystem::path get_install_dir() const;
    std::filesystem::path get_backup_dir() const;
    std::filesystem::path executable() const;
    const std::string& current_version() const { return current_; }

  private:
    bool signature_valid(const UpdateInfo& info) const;
    bool backup_executable();
    bool place_files(const std::filesystem::path& new_exe);
    bool restore_latest_backup();

    UpdaterOptions options_;
    std::string current_;
    std::atomic<int> progress_{0};
    mutable std::mutex mu_;  // guards pending_ and last_check_
    std::optional<UpdateInfo> pending_;
    double last_check_ = 0;
    std::mutex update_mu_;  // held by perform_update: one update at a time
};

// The process-wide updater, built from the settings on first call and never destroyed.
Updater& get_updater();

// Archive checks and unpacking, exposed for the tests of hostile archives. Unpacks `archive` (".zip",
// ".tar.gz" or ".tgz" by name) into the existing empty folder `into`. Every entry is checked before anything
// is written: absolute paths, ".." components, links whose target leaves the folder, hard links to
// anything outside it, and device, FIFO or socket entries refuse the whole archive, as do more than
// MAX_ARCHIVE_ENTRIES entries or MAX_UNPACKED_SIZE bytes. Answers the refusal text, or "" on success.
std::string unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace velk::network
