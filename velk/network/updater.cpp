/*
 * Finds, fetches, installs and undoes releases of the running node binary. perform_update drives
 * the chain: check_update reads the manifest into an UpdateInfo, download_update turns that into a
 * verified archive path, and install_update unpacks it and swaps files into the install folder.
 * Restarting is left to the caller, through restart_node. Small file helpers underneath throw on
 * failure, and the public steps turn those exceptions into log lines and false or empty results.
 * mu_ covers the pending update and the time of the last check, while update_mu_ keeps two full
 * runs from overlapping.
 */
#include "velk/network/updater.h"

#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "common/hash.h"
#include "common/http_client.h"
#include "common/log.h"
#include "common/process.h"
#include "common/settings.h"
#include "velk/crypto/keys.h"
#include "velk/network/net_settings.h"
#include "velk/version.h"

namespace velk::network {

namespace fs = std::filesystem;
using common::Json;

namespace {

// Serves three purposes: the name that marks a packaged program, the folder name that marks a
// multi-file release in place_files, and the prefix the fallback search in find_new_executable
// looks for.
constexpr std::string_view EXE_NAME = "VELK-Node";

spdlog::logger& updater_log() { return common::logger("velk.updater"); }

// Lets a digest written in upper case match the computed one, and puts it in the form the signed
// message uses. The lambda takes unsigned char because std::tolower is undefined for negative
// values.
std::string hex_lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::optional<fs::path> make_temp_dir(std::string_view prefix) {
    // mkdtemp rewrites the six X characters in place, so the template has to be a writable string,
    // and the folder it creates is open to the current user alone. The caller removes the folder.
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return std::nullopt;
    return fs::path(tmpl);
}

// Has a resolution of one second, so two backups made within the same second get the same name and
// the later one overwrites the earlier. localtime_r fills a local struct, which keeps this usable
// from several threads.
std::string local_timestamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

// Copies `from` onto `to` through a temporary name in the same folder and a rename, so `to` is always
// either the old file or the whole new one.
void replace_file(const fs::path& from, const fs::path& to, std::optional<fs::perms> mode = std::nullopt) {
    // For "VELK-Node" and process 1234 this gives ".VELK-Node.new-1234". The process id keeps two
    // processes from writing to the same temporary file.
    const fs::path tmp = to.parent_path() / ("." + to.filename().string() + ".new-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove(tmp, ec);
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing);
    // Permissions go on the temporary file, so the final name never shows up without its execute
    // bits.
    if (mode) fs::permissions(tmp, *mode);
    fs::rename(tmp, to);
}

// Like replace_file, but for a folder. A rename cannot land on a folder that still has entries, so
// the old tree is removed after the full copy exists and just before the rename. A copy that fails
// therefore leaves the old tree untouched.
void replace_tree(const fs::path& from, const fs::path& to) {
    const fs::path tmp = to.parent_path() / ("." + to.filename().string() + ".new-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(tmp, ec);
    fs::copy(from, tmp, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(to, ec);
    fs::rename(tmp, to);
}

// Tries the fixed places a release may hold its binary, in order, and then searches the whole
// tree. Where the binary is found matters later: place_files looks at the name of its parent
// folder to decide how much to install.
std::optional<fs::path> find_new_executable(const fs::path& root) {
    for (const fs::path& p : {root / "VELK-Node", root / "VELK-Node.exe", root / "VELK-Node" / "VELK-Node",
                              root / "VELK-Node" / "VELK-Node.exe"}) {
        std::error_code ec;
        // symlink_status does not follow links, so a link named like the executable is passed
        // over.
        if (fs::is_regular_file(fs::symlink_status(p, ec))) return p;
    }
    // The fallback visits entries in name order so the choice does not depend on the file system.
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A prefix match, so a name such as "VELK-Node-linux" also qualifies, while names ending
        // in the seven characters ".backup" are left out.
        if (it->is_regular_file() && !it->is_symlink() && name.rfind(EXE_NAME, 0) == 0 &&
            !(name.size() >= 7 && name.compare(name.size() - 7, 7, ".backup") == 0)) {
            found.push_back(it->path());
        }
    }
    if (found.empty()) return std::nullopt;
    std::sort(found.begin(), found.end());
    return found.front();
}

// Matches names of the form "<exe_name>.<anything>.backup" and orders them by write time, not by
// the timestamp in the name. backup_executable sets that write time itself, so the order holds. A
// missing or unreadable folder gives an empty list, and a file whose time cannot be read gets the
// least value and sorts last.
std::vector<fs::path> backups_newest_first(const fs::path& dir, const std::string& exe_name) {
    std::vector<std::pair<fs::file_time_type, fs::path>> items;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(exe_name + ".", 0) == 0 && name.size() > 7 && name.compare(name.size() - 7, 7, ".backup") == 0) {
            items.emplace_back(fs::last_write_time(e.path(), ec), e.path());
        }
    }
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (auto& [t, p] : items) out.push_back(p);
    return out;
}

}  // namespace

Version parse_version(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == 'v') ++i;
    text.remove_prefix(i);
    int64_t parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t start = 0;
    // Python's int() accepts surrounding white space and one sign; anything else makes the whole text fail.
    auto parse_part = [](std::string_view s, int64_t& out) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
        bool neg = false;
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
            neg = s.front() == '-';
            s.remove_prefix(1);
        }
        // Eighteen digits always fit in int64_t, so the sum below cannot overflow. Longer parts
        // are rejected even when they are just leading zeros.
        if (s.empty() || s.size() > 18) return false;
        int64_t v = 0;
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (!std::isdigit(static_cast<unsigned char>(s[k]))) {
                // Accepts a single underscore inside a number, as Python does: "1_0" reads as 10,
                // while "_1", "1_" and "1__0" fail.
                if (s[k] == '_' && k > 0 && k + 1 < s.size() && s[k + 1] != '_') continue;
                return false;
            }
            v = v * 10 + (s[k] - '0');
        }
        out = neg ? -v : v;
        return true;
    };
    // At least one piece is pushed even for empty text, and an empty piece fails in parse_part, so
    // "" and "1..2" both end as (0, 0, 0).
    std::vector<std::string_view> pieces;
    while (true) {
        auto dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::vector<int64_t> values;
    for (std::size_t k = 0; k < pieces.size() && k < 3; ++k) {
        int64_t v;
        if (!parse_part(pieces[k], v)) return {0, 0, 0};
        values.push_back(v);
    }
    count = static_cast<int>(values.size());
    for (int k = 0; k < count; ++k) parts[k] = values[k];
    // A shorter tuple sorts first among equal leading parts, so a missing part is the least value.
    for (int k = count; k < 3; ++k) parts[k] = std::numeric_limits<int64_t>::min();
    return {parts[0], parts[1], parts[2]};
}

bool is_docker() {
    // An explicit "0" overrides the marker file: some hosts run the node in a container image they update
    // by this program after all (and the tests run in one).
    if (common::setting("VELK_DOCKER") == "0") return false;
    // The error_code overload makes an unreadable marker count as absent instead of throwing.
    std::error_code ec;
    return fs::exists("/.dockerenv", ec) || common::setting("VELK_DOCKER") == "1" ||
           common::setting("container") == "docker";
}

// The result selects the entry under "downloads" in the manifest and is also part of the signed
// message, so changing one of these strings makes the node miss its release or reject its
// signature.
std::string get_platform_key() {
#if defined(_WIN32)
    return "windows-x64";
#elif defined(__APPLE__)
    struct utsname u{};
    ::uname(&u);
    const std::string m = u.machine;
    return (m == "arm64" || m == "aarch64") ? "macos-arm64" : "macos-x64";
#else
    return "linux-x64";
#endif
}

// "files/node.tar.gz?x=1" loses its query and folder, is split into "node" and ".tar.gz", and
// comes back as the cleaned stem plus the extension. The extension is set aside first because
// unpack_archive picks the format by name.
std::string archive_name_from_url(std::string_view url) {
    auto cut = url.find_first_of("?#");
    if (cut != std::string_view::npos) url = url.substr(0, cut);
    auto slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string_view ext;
    for (std::string_view e : {".tar.gz", ".tgz", ".zip"}) {
        // The strict comparison keeps a name that is nothing but an extension, such as ".zip",
        // from being cut down to an empty stem.
        if (name.size() > e.size() && name.ends_with(e)) {
            ext = e;
            name.remove_suffix(e.size());
            break;
        }
    }
    return common::safe_file_name(name, "update") + std::string(ext);
}

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {
    // Set once and not changed by an install: until the process restarts, the running code is
    // still the old version.
    current_ = options_.current_version.empty() ? std::string(velk::VERSION) : options_.current_version;
}

// An override from the options wins. Otherwise the link to the running program is read, and a
// failure gives an empty path, which is_packaged then answers with false.
fs::path Updater::executable() const {
    if (!options_.executable.empty()) return options_.executable;
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

bool Updater::is_packaged() const {
    const std::string name = executable().filename().string();
    return name == EXE_NAME || name == "VELK-Node.exe";
}

fs::path Updater::get_install_dir() const {
    if (is_packaged()) return executable().parent_path();
    return options_.source_root.empty() ? common::velk_root() : options_.source_root;
}

// Creates the folder on each call and ignores a failure here; a caller that then writes into it
// gets the error.
fs::path Updater::get_backup_dir() const {
    fs::path dir = options_.backup_dir.empty() ? common::user_config_dir() / "backup" : options_.backup_dir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

std::optional<UpdateInfo> Updater::get_pending_update() const {
    std::lock_guard<std::mutex> lock(mu_);
    return pending_;
}

bool Updater::should_check() const {
    std::lock_guard<std::mutex> lock(mu_);
    // last_check_ starts at 0, so the first check is due as soon as the clock reads more than
    // CHECK_INTERVAL. The comparison is strict: exactly one interval later is not yet due.
    return options_.clock() - last_check_ > CHECK_INTERVAL;
}

// Does not throw for a failed request or a bad manifest: the reason goes into `error`, and the
// pending update from an earlier check stays as it was. A successful check either replaces the
// pending update or clears it.
UpdateInfo Updater::check_update(const std::string& current_arg) {
    const std::string current = current_arg.empty() ? current_ : current_arg;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Stamped before the request, so a failed check also waits a full interval before
        // should_check asks for another. The lock is released before the network call, which keeps
        // other callers from blocking on it.
        last_check_ = options_.clock();
    }
    UpdateInfo info;
    info.current = current;
    info.latest = current;
    if (options_.docker.value_or(is_docker())) {
        info.error = "Docker mode — use 'docker pull' to update";
        return info;
    }
    try {
        std::string base = options_.bootstrap_url;
        if (base.empty()) base = common::setting("VELK_BOOTSTRAP_URL");
        if (base.empty()) throw std::runtime_error("no bootstrap address configured");
        while (!base.empty() && base.back() == '/') base.pop_back();
        common::HttpResponse r =
            common::http_get(base + "/network/bootstrap/status", 10.0, {{"User-Agent", "VELK-Node/" + current}});
        if (!r.error.empty()) throw std::runtime_error(r.error);
        if (!r.ok()) throw std::runtime_error("HTTP " + std::to_string(r.status));
        Json m = common::parse_json(r.body);
        if (!m.is_object()) throw std::runtime_error("manifest is not an object");
        // The current version is the default, so a manifest without "version" compares as equal
        // and reports no update.
        info.latest = common::json_text(m, "version", current);
        info.min_version = common::json_text(m, "min_version", "0.0.0");
        info.changelog = common::json_text(m, "changelog", "");
        if (parse_version(info.latest) > parse_version(current)) {
            info.update_available = true;
            // With current 1.2.0, latest 1.4.0 and min_version 1.3.0 the update is forced; with
            // min_version 1.2.0 it is not. The flag is worked out just for a newer release.
            info.force_update = parse_version(current) < parse_version(info.min_version);
            const std::string key = options_.platform_key.empty() ? get_platform_key() : options_.platform_key;
            // A release without an entry for this platform still counts as available, but its URL
            // stays empty and download_update then refuses it.
            if (m.contains("downloads") && m["downloads"].is_object() && m["downloads"].contains(key)) {
                const Json& d = m["downloads"][key];
                info.download_url = common::json_text(d, "url");
                info.sha256 = common::json_text(d, "sha256");
                info.signature = common::json_text(d, "signature");
                if (d.contains("size_mb") && d["size_mb"].is_number()) info.size_mb = d["size_mb"].get<double>();
            }
            {
                std::lock_guard<std::mutex> lock(mu_);
                pending_ = info;
            }
            if (info.force_update)
                updater_log().warn("Update available: {} → {} [FORCED]", current, info.latest);
            else
                updater_log().info("Update available: {} → {}", current, info.latest);
        } else {
            std::lock_guard<std::mutex> lock(mu_);
            pending_.reset();
        }
    } catch (const std::exception& e) {
        info.error = e.what();
        updater_log().debug("Update check failed: {}", info.error);
    }
    return info;
}

// The signature covers version, platform and checksum together, so one made for another version or
// platform does not fit. Each refusal logs its own reason.
bool Updater::signature_valid(const UpdateInfo& info) const {
    // A release_key that is set but empty does not fall back to the setting; it refuses all
    // releases.
    const std::string key_hex = options_.release_key ? *options_.release_key : common::setting("VELK_RELEASE_PUBLIC_KEY");
    if (key_hex.empty()) {
        updater_log().error(
            "Release not installed: no release public key configured (VELK_RELEASE_PUBLIC_KEY)");
        return false;
    }
    if (info.signature.empty()) {
        updater_log().error("Release not installed: the manifest carries no signature");
        return false;
    }
    const std::string platform = options_.platform_key.empty() ? get_platform_key() : options_.platform_key;
    // For version 1.4.0 on Linux the message is "1.4.0:linux-x64:" followed by the digest in lower
    // case. The signing side must build the same bytes, so the order, the separators and the
    // letter case are fixed.
    const std::string message = info.latest + ":" + platform + ":" + hex_lower(info.sha256);
    try {
        // An std::invalid_argument raised here, as for malformed hex, is swallowed and ends in the
        // same refusal as a signature that does not match.
        if (velk::crypto::verify(message, common::from_hex(info.signature), common::from_hex(key_hex))) return true;
    } catch (const std::invalid_argument&) {
    }
    updater_log().error("Release not installed: invalid release signature for {}", info.latest);
    return false;
}

// Checksum presence and signature are settled before a folder is created or a byte is fetched. On
// failure the temporary folder is removed and the progress goes back to 0; on success the folder
// belongs to the caller, and install_update removes it.
std::optional<fs::path> Updater::download_update(const UpdateInfo& info, const std::function<void(int)>& progress) {
    progress_ = 0;
    if (info.download_url.empty()) {
        updater_log().error("No download URL in update info");
        return std::nullopt;
    }
    if (info.sha256.empty()) {
        updater_log().error("Release not installed: the manifest carries no SHA-256");
        return std::nullopt;
    }
    if (!signature_valid(info)) return std::nullopt;
    auto dir = make_temp_dir("velk-update-");
    if (!dir) {
        updater_log().error("Download failed: cannot create a temporary folder");
        return std::nullopt;
    }
    const fs::path path = *dir / archive_name_from_url(info.download_url);
    updater_log().info("Downloading {} → {}", info.download_url, path.string());
    common::DownloadOptions o;
    o.timeout_s = 120.0;
    o.max_bytes = MAX_DOWNLOAD_SIZE;
    o.headers["User-Agent"] = "VELK-Node/" + current_;
    o.progress = [&](int64_t received, int64_t total) {
        if (total <= 0) return;
        // Capped at 99 so that 100 is reported just once the transfer has ended. For 30 of 120
        // bytes p is 25. An unknown total is skipped above, which also avoids a division by zero.
        int p = std::min(static_cast<int>(static_cast<double>(received) / static_cast<double>(total) * 100.0), 99);
        progress_ = p;
        if (progress) progress(p);
    };
    common::DownloadResult r = common::http_download(info.download_url, path, o);
    std::error_code ec;
    if (!r.ok()) {
        progress_ = 0;
        if (r.too_large)
            updater_log().error("{}", r.error);
        else
            updater_log().error("Download failed: {}", r.error);
        fs::remove_all(*dir, ec);
        return std::nullopt;
    }
    progress_ = 100;
    if (progress) progress(100);
    updater_log().info("Downloaded {} bytes → {}", r.bytes, path.string());
    // Stays empty when the file cannot be read. That cannot pass the comparison, since an empty
    // info.sha256 was turned away at the start.
    std::string digest;
    try {
        auto text = common::read_text(path);
        digest = text ? common::sha256_hex(*text) : "";
    } catch (const std::exception&) {
    }
    if (digest != hex_lower(info.sha256)) {
        updater_log().error("SHA256 mismatch: expected {}, got {}", info.sha256, digest);
        fs::remove_all(*dir, ec);
        progress_ = 0;
        return std::nullopt;
    }
    updater_log().info("SHA256 verified OK");
    return path;
}

// Copies the executable under a timestamped name and records the current version beside it. A
// failed copy throws, which makes install_update stop before it touches the install folder.
bool Updater::backup_executable() {
    const fs::path exe = executable();
    const fs::path target = get_backup_dir() / (exe.filename().string() + "." + local_timestamp() + ".backup");
    fs::copy_file(exe, target, fs::copy_options::overwrite_existing);
    std::error_code ec;
    fs::permissions(target, fs::status(exe).permissions(), ec);
    // backups_newest_first sorts by this time, so it must be the moment of the backup for a
    // rollback to pick the right file.
    fs::last_write_time(target, fs::file_time_type::clock::now(), ec);
    updater_log().info("Backed up {} → {}", exe.string(), target.string());
    common::write_atomic(get_backup_dir() / "last_version.txt", current_);
    return true;
}

bool Updater::place_files(const fs::path& new_exe) {
    const fs::path install = get_install_dir();
    // A binary inside a folder named "VELK-Node" means the release is a whole folder, so each of
    // its siblings is installed too. Otherwise just the binary is copied. Entries in the install
    // folder that the release does not contain are left alone.
    if (new_exe.parent_path().filename() == EXE_NAME) {
        for (const auto& item : fs::directory_iterator(new_exe.parent_path())) {
            const fs::path to = install / item.path().filename();
            if (item.is_directory() && !item.is_symlink())
                replace_tree(item.path(), to);
            else
                replace_file(item.path(), to);
        }
    } else {
        replace_file(new_exe, install / new_exe.filename());
    }
    std::error_code ec;
    if (fs::exists(install / EXE_NAME, ec)) {
        // Sets the execute bits explicitly, since the unpacked file may not carry them.
        fs::permissions(install / EXE_NAME, static_cast<fs::perms>(0755));
    }
    updater_log().info("Installed new binary → {}", install.string());
    return true;
}

// Returns false when there is no backup and throws when the copy fails. install_update calls it
// after a backup made in the same run, so the newest one is the version that was just being
// replaced.
bool Updater::restore_latest_backup() {
    const fs::path exe = executable();
    auto backups = backups_newest_first(get_backup_dir(), exe.filename().string());
    if (backups.empty()) return false;
    replace_file(backups.front(), exe, static_cast<fs::perms>(0755));
    return true;
}

// Expects an archive that download_update has already verified, because neither checksum nor
// signature is looked at here. The archive is deleted whatever the outcome, so another attempt
// needs a new download.
bool Updater::install_update(const fs::path& archive) {
    const fs::path install = get_install_dir();
    updater_log().info("Installing update from {} → {}", archive.string(), install.string());
    bool ok = false;
    bool backed_up = false;
    std::optional<fs::path> extract;
    try {
        // The backup comes first, while the old executable is still in place. A build-tree binary
        // is not backed up, so a failed placement has nothing to restore.
        if (is_packaged()) backed_up = backup_executable();
        extract = make_temp_dir("velk-extract-");
        if (!extract) throw std::runtime_error("cannot create a temporary folder");
        const std::string refusal = unpack_archive(archive, *extract);
        if (!refusal.empty()) {
            updater_log().error("Install failed: {}", refusal);
        } else if (auto exe = find_new_executable(*extract); !exe) {
            updater_log().error("Could not find VELK-Node binary in archive");
        } else {
            // Has its own handler because placement is the step that changes the install folder.
            // Failures before it need no rollback.
            try {
                ok = place_files(*exe);
            } catch (const std::exception& e) {
                updater_log().error("Unix install failed: {}", e.what());
                if (backed_up) {
                    try {
                        if (restore_latest_backup()) updater_log().info("Rolled back to previous version");
                    } catch (const std::exception& re) {
                        updater_log().error("Rollback failed: {}", re.what());
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        updater_log().error("Install failed: {}", e.what());
    }
    std::error_code ec;
    fs::remove(archive, ec);
    // The parent folder goes just when its name shows that download_update made it. An archive
    // passed in from elsewhere loses its own file and nothing around it.
    if (archive.parent_path().filename().string().rfind("velk-update-", 0) == 0) fs::remove_all(archive.parent_path(), ec);
    if (extract) fs::remove_all(*extract, ec);
    return ok;
}

bool Updater::restart_node() {
    if (!is_packaged()) {
        updater_log().warn("Not a frozen binary — skip restart (dev mode)");
        return false;
    }
    const fs::path exe = executable();
    updater_log().info("Restarting node: {}", exe.string());
    std::string error;
    // The node is the system's own program: it gets the system's settings again.
    common::DetachOptions detach;
    detach.pass_env = common::system_setting_names();
    if (!common::start_detached(common::Sandbox::own, {exe.string()}, &error, detach)) {
        updater_log().error("Restart failed: {}", error);
        return false;
    }
    updater_log().info("New process launched — exiting old process");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Ends the process at once, without static destructors or atexit handlers. Whatever must be
    // saved or flushed has to be done before calling restart_node.
    std::_Exit(0);
}

// Puts the newest backup over the executable by copy, so the backup stays and a second call
// restores the same file. The running process keeps its old code until it is restarted.
bool Updater::rollback() {
    if (!is_packaged()) {
        updater_log().warn("Not a frozen binary — can't rollback");
        return false;
    }
    try {
        const fs::path exe = executable();
        auto backups = backups_newest_first(get_backup_dir(), exe.filename().string());
        if (backups.empty()) {
            updater_log().warn("No backup found for rollback");
            return false;
        }
        updater_log().info("Rolling back: {} → {}", backups.front().string(), exe.string());
        replace_file(backups.front(), exe, static_cast<fs::perms>(0755));
        updater_log().info("Rollback complete — restart required");
        return true;
    } catch (const std::exception& e) {
        updater_log().error("Rollback failed: {}", e.what());
        return false;
    }
}

void Updater::cleanup_old_files() {
    if (!is_packaged()) return;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(get_install_dir(), ec)) {
        if (e.path().extension() == ".old" && fs::remove(e.path(), ec))
            updater_log().info("Cleaned up: {}", e.path().string());
    }
    auto backups = backups_newest_first(get_backup_dir(), executable().filename().string());
    // The list is newest first, so indexes 0 to 2 are kept: of five backups the two oldest are
    // deleted.
    for (std::size_t i = 3; i < backups.size(); ++i) {
        if (fs::remove(backups[i], ec)) updater_log().info("Cleaned up old backup: {}", backups[i].string());
    }
}

Json Updater::perform_update(const ProgressFn& progress) {
    auto result = [](bool success, std::string message, std::string version, bool restart) {
        return Json{{"success", success}, {"message", std::move(message)}, {"version", std::move(version)},
                    {"needs_restart", restart}};
    };
    // try_to_lock makes a second caller return at once with a message instead of waiting and then
    // repeating the update. The lock is held until the function returns.
    std::unique_lock<std::mutex> one(update_mu_, std::try_to_lock);
    if (!one.owns_lock()) return result(false, "An update is already running", current_, false);
    auto stage = [&](const std::string& s, int p) {
        if (progress) progress(s, p);
    };
    stage("checking", 0);
    UpdateInfo info = check_update(current_);
    // A failed check is not "already on latest": say why nothing was checked.
    if (!info.error.empty()) return result(false, info.error, current_, false);
    if (!info.update_available) return result(false, "Already on latest version (" + current_ + ")", current_, false);
    stage("downloading", 10);
    // Maps download progress 0 to 100 onto 10 to 70 of the whole run, so 50 is shown as 40. The
    // install stage then starts at 75 and the figure does not go backwards.
    auto archive = download_update(info, [&](int p) { stage("downloading", 10 + static_cast<int>(p * 0.6)); });
    if (!archive) return result(false, "Download failed", current_, false);
    stage("installing", 75);
    if (!install_update(*archive)) return result(false, "Installation failed — previous version preserved", current_, false);
    stage("done", 100);
    // The one result that carries the new version and asks for a restart; the caller has to act on
    // it, since nothing is restarted here.
    return result(true, "Updated to " + info.latest + " — restart required", info.latest, true);
}

Updater& get_updater() {
    // Initialization of a function-level static is thread-safe, so simultaneous first calls get
    // the same object. Holding a pointer means no destructor runs at exit while another thread may
    // still be using it.
    static Updater* u = new Updater();
    return *u;
}

}  // namespace velk::network
