/*
 * Gives the brain access to the host: files, processes, machine figures, services, logs and
 * commands, each answered as JSON, with expected failures returned as an object holding "error".
 * File calls first turn the given path into a resolved one and compare it with the allowed roots,
 * then work on the resolved path only. Writing files and running commands also need the write flag
 * set at construction. Operations append to an in-memory audit list before they do their work, so
 * an entry records an attempt and not a success. External tools run with a time limit.
 */
#include "pipeline/brain/cognition/os_adapter.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include <spdlog/spdlog.h>

#include "common/clock.h"
#include "common/log.h"
#include "common/num.h"
#include "common/process.h"
#include "common/py_repr.h"
#include "common/pyform.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/cognition/kit_text.h"

namespace pipeline::brain::cognition {

using common::Json;
namespace fs = std::filesystem;

namespace {

spdlog::logger& os_adapter_log() { return common::logger("pipeline.brain.os_adapter"); }

// 10 * 1024 * 1024 bytes; a file of exactly this size is still read.
constexpr uintmax_t kMaxReadBytes = 10485760;
// The names read_logs accepts, without the ".log" it appends.
const std::vector<std::string> kLogNames = {"api", "cloudflared", "chromadb"};

Json error_of(const std::string& text) { return Json{{"error", text}}; }

// Turns user text into an absolute path with links and ".." resolved. Only "~" and "~/..." expand
// to the home folder; "~name" stays as it is. The weakly canonical form also accepts a path whose
// last parts do not exist yet, which write_file needs for new files. If resolving fails, the path
// is normalised by its text alone.
fs::path resolve(const std::string& raw) {
    std::string text = raw;
    if (!text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/'))
        text = common::home_dir().string() + text.substr(1);
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(text), ec);
    if (ec) abs = fs::path(text);
    const fs::path canonical = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : canonical;
}

// Compares component by component instead of as text, so "/tmp2/a" is not inside "/tmp", while the
// root itself counts as inside. Both paths must have gone through resolve.
bool inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // the trailing separator of "/tmp/"
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Seconds since the epoch with the fraction kept. It follows links, and it sets ec only on
// failure, so the caller must pass one that is clear.
double modified_of(const fs::path& path, std::error_code& ec) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return 0;
    }
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

// Divides by 2^30 and keeps one decimal: 1610612736 bytes become 1.5.
double gb(double bytes) { return common::py_round(bytes / 1073741824.0, 1); }

// Drops empty lines, so a tool that printed nothing gives an empty list, which service_status
// reads as not running.
std::vector<std::string> output_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (auto& line : common::split(common::strip(out), "\n"))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

std::vector<fs::path> OSAdapter::default_allowed_paths() {
    const fs::path home = common::home_dir();
    return {home / "yarlo-data", home / "ai_brain", fs::path("/tmp")};
}

OSAdapter::OSAdapter(bool write_enabled) : OSAdapter(write_enabled, default_allowed_paths()) {}

// The roots pass through the same resolve as the paths checked later. Without that a linked root
// would never match: on macOS "/tmp" is a link to "/private/tmp".
OSAdapter::OSAdapter(bool write_enabled, std::vector<fs::path> allowed_paths) : write_enabled_(write_enabled) {
    for (const auto& root : allowed_paths) roots_.push_back(resolve(root.string()));
}

NeuralSignal OSAdapter::receive(const Json& input) {
    return NeuralSignal(SignalType::need, signal_text(input), 1.0, "unknown", Json{{"source", "os_layer"}});
}

Json OSAdapter::send(const NeuralSignal& signal) {
    return Json{{"content", signal.content}, {"metadata", signal.metadata}};
}

// Callers must go on with the returned path and not with their own text, because the check was
// made on the resolved form. An empty result means that no root contains it.
std::optional<fs::path> OSAdapter::sandboxed(const std::string& path) const {
    const fs::path resolved = resolve(path);
    for (const auto& root : roots_)
        if (inside(resolved, root)) return resolved;
    return std::nullopt;
}

Json OSAdapter::not_allowed(const std::string& path) const {
    Json roots = Json::array();
    for (const auto& r : roots_) roots.push_back(r.string());
    return Json{{"error", "Path not allowed: " + path}, {"allowed", roots}};
}

// Adds the details after the timestamp and the action, so a detail with one of those two names
// would replace it. The subject goes to the log line only, not into the entry.
void OSAdapter::audit(const std::string& action, Json details, const std::string& subject) {
    Json entry = Json::object();
    entry["timestamp"] = common::now();
    entry["action"] = action;
    for (auto& [k, v] : details.items()) entry[k] = v;
    audit_log_.push_back(std::move(entry));
    os_adapter_log().info("[OS] {}: {}", action, subject);
}

Json OSAdapter::read_file(const std::string& path, int max_lines) {
    const auto abs = sandboxed(path);
    if (!abs) return not_allowed(path);
    // Recorded before the file is looked at, so a read of a missing file leaves an entry too; a
    // path outside the roots has already returned and leaves none.
    audit("read_file", Json{{"path", abs->string()}}, abs->string());
    std::error_code ec;
    if (!fs::exists(*abs, ec)) return error_of("File not found: " + abs->string());
    if (fs::is_directory(*abs, ec)) return error_of("Path is a directory: " + abs->string());
    const uintmax_t size = fs::file_size(*abs, ec);
    if (ec) return error_of("Read failed: " + ec.message());
    // Checked before opening, so an oversized file is never loaded into memory.
    if (size > kMaxReadBytes) return error_of("File too large: " + std::to_string(size) + " bytes (max 10MB)");
    std::ifstream in(*abs, std::ios::binary);
    if (!in) return error_of("Read failed: cannot open " + abs->string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Done before the split, since JSON strings have to be UTF-8 and the file may hold any bytes.
    const std::string text = common::sanitize_utf8(buffer.str());
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at newlines until the text or max_lines runs out. "a\nb\n" gives the two lines "a"
    // and "b" with no empty third one, and a limit of 0 or less gives none.
    while (start < text.size() && int(lines.size()) < max_lines) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // For a last line without a newline this lands one past the end of the text, which ends
        // the loop.
        start = end + 1;
    }
    // "size" is the byte size of the whole file, even when "content" holds only its first lines.
    return Json{{"path", abs->string()},
                {"size", size},
                {"lines", lines.size()},
                {"total_truncated", int(lines.size()) >= max_lines},
                {"content", common::join(lines, "\n")}};
}

Json OSAdapter::write_file(const std::string& path, const std::string& content) {
    // The flag is tested before the path, so with writing off each call gets this answer, whatever
    // its path, and adds no audit entry.
    if (!write_enabled_) return error_of("Write mode not enabled. Set write_enabled=True.");
    const auto abs = sandboxed(path);
    if (!abs) return not_allowed(path);
    const std::size_t chars = common::cp_length(content);
    audit("write_file", Json{{"path", abs->string()}, {"size", chars}}, abs->string());
    std::error_code ec;
    // The error code is not looked at here: if the folder could not be made, opening the file
    // fails and reports it.
    fs::create_directories(abs->parent_path(), ec);
    // Opening cuts an existing file to zero length, so the new content replaces the old and is not
    // appended.
    std::ofstream out(*abs, std::ios::binary | std::ios::trunc);
    if (!out) return error_of("Write failed: cannot open " + abs->string());
    out << content;
    // Closing flushes the buffer, and a full disk may show up only then, so the stream is tested
    // once more after it and before success is reported.
    out.close();
    if (!out) return error_of("Write failed: write error on " + abs->string());
    return Json{{"path", abs->string()}, {"written", chars}, {"success", true}};
}

// Walks the folder and all levels below it. The order of a directory walk is unspecified, so when
// more than max_results entries match, which of them are returned is not fixed. An error during
// the walk ends it, and the matches found so far are still returned.
Json OSAdapter::find_files(const std::string& directory, const std::string& pattern, int max_results) {
    const auto abs = sandboxed(directory);
    if (!abs) return Json{{"error", "Path not allowed: " + directory}};
    audit("find_files", Json{{"path", abs->string()}, {"pattern", pattern}}, abs->string());
    std::error_code ec;
    if (!fs::is_directory(*abs, ec)) return error_of("Directory not found: " + abs->string());
    // A pattern with a separator is matched against the path below the folder, otherwise the entry's name.
    const bool whole_path = pattern.find('/') != std::string::npos;
    Json files = Json::array();
    fs::recursive_directory_iterator it(*abs, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && int(files.size()) < max_results; it.increment(ec)) {
        const fs::path p = it->path();
        const std::string subject = whole_path ? p.lexically_relative(*abs).string() : p.filename().string();
        if (fnmatch(pattern.c_str(), subject.c_str(), 0) != 0) continue;
        // An entry may be a link that leads out of the roots, so each match is resolved and
        // checked again.
        if (!sandboxed(p.string())) continue;
        std::error_code sec;
        const bool is_dir = it->is_directory(sec);
        const uintmax_t size = is_dir ? 0 : it->file_size(sec);
        // An entry whose size or time cannot be read, for example because it vanished during the
        // walk, is left out without failing the search.
        if (sec) continue;
        const double modified = modified_of(p, sec);
        if (sec) continue;
        files.push_back(Json{{"path", p.string()}, {"size", size}, {"modified", modified}, {"is_dir", is_dir}});
    }
    return Json{{"directory", abs->string()}, {"pattern", pattern}, {"count", files.size()}, {"files", files}};
}

Json OSAdapter::list_dir(const std::string& path) {
    const auto abs = sandboxed(path);
    if (!abs) return Json{{"error", "Path not allowed: " + path}};
    audit("list_dir", Json{{"path", abs->string()}}, abs->string());
    std::error_code ec;
    if (!fs::is_directory(*abs, ec)) return error_of("Not a directory: " + abs->string());
    // Collected in a map first because the directory iterator has no fixed order; the reply is
    // sorted by name.
    std::map<std::string, fs::path> names;
    for (fs::directory_iterator it(*abs, ec), end; !ec && it != end; it.increment(ec))
        names.emplace(it->path().filename().string(), it->path());
    if (ec) return error_of("Permission denied: " + abs->string());
    Json entries = Json::array();
    for (const auto& [name, p] : names) {
        std::error_code sec;
        const auto status = fs::status(p, sec);
        const bool is_dir = fs::is_directory(status);
        const uintmax_t size = sec || is_dir ? 0 : fs::file_size(p, sec);
        const double modified = sec ? 0 : modified_of(p, sec);
        // Unlike in find_files, an unreadable entry stays in the list with an error of its own, so
        // a dangling link remains visible and is counted.
        if (sec) entries.push_back(Json{{"name", name}, {"error", "stat failed"}});
        else entries.push_back(Json{{"name", name}, {"size", size}, {"is_dir", is_dir}, {"modified", modified}});
    }
    return Json{{"path", abs->string()}, {"count", entries.size()}, {"entries", entries}};
}

// Parses the table that "ps aux" prints. The filter ignores case and is tried on the whole line,
// so it can match the user or another column as well as the command; an empty filter keeps every
// process.
Json OSAdapter::list_processes(const std::optional<std::string>& filter_name) {
    audit("list_processes", Json{{"filter", filter_name ? Json(*filter_name) : Json()}}, filter_name.value_or(""));
    common::ProcessOptions options;
    options.timeout_s = 10;
    const auto result = common::run(common::Sandbox::own, {"ps", "aux"}, options);
    if (!result.ok())
        return error_of("Process list failed: " + (result.timed_out ? std::string("timed out") : result.err));
    const std::string needle = filter_name ? common::lower(*filter_name) : "";
    Json processes = Json::array();
    std::size_t count = 0;
    const auto lines = common::split(result.out, "\n");
    // Starts at 1 to skip the line of column headings.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!needle.empty() && common::lower(lines[i]).find(needle) == std::string::npos) continue;
        std::vector<std::string> parts;
        std::size_t pos = 0;
        const std::string& line = lines[i];
        while (parts.size() < 10) {  // ten fields, then the command line as the eleventh
            pos = line.find_first_not_of(" \t", pos);
            if (pos == std::string::npos) break;
            const std::size_t stop = line.find_first_of(" \t", pos);
            parts.push_back(line.substr(pos, stop == std::string::npos ? std::string::npos : stop - pos));
            pos = stop;
            if (pos == std::string::npos) break;
        }
        // A line that ends before the command column, such as the empty one after the last
        // newline, is no process.
        if (parts.size() < 10 || pos == std::string::npos) continue;
        const std::string command = common::strip(line.substr(pos));
        if (command.empty()) continue;
        // Counts every match, while the list stops at 100: with 250 matches "count" is 250 and
        // "processes" holds 100.
        ++count;
        if (processes.size() < 100)
            processes.push_back(Json{{"user", parts[0]},
                                     {"pid", parts[1]},
                                     {"cpu", parts[2]},
                                     {"mem", parts[3]},
                                     {"command", common::cp_prefix(command, 200)}});
    }
    return Json{{"count", count}, {"processes", processes}};
}

// Collects what the host can tell. A source that fails leaves its key out instead of failing the
// call; only "uptime" is present either way, as "unknown" if need be.
Json OSAdapter::system_info() {
    audit("system_info", Json::object(), "");
    Json info = Json::object();
    struct utsname names {};
    if (::uname(&names) == 0) {
        info["platform"] = names.sysname;
        info["machine"] = names.machine;
        info["processor"] = names.machine;
        info["hostname"] = names.nodename;
    }
    struct statvfs disk {};
    if (::statvfs("/", &disk) == 0) {
        const double total = double(disk.f_blocks) * double(disk.f_frsize);
        // Free space counts the blocks open to ordinary users, while used space is derived from
        // all free blocks. With 100 GB in total, 20 free and 15 of those available, it reports 80
        // used and 15 free, so the two need not add up to the total.
        const double free = double(disk.f_bavail) * double(disk.f_frsize);
        const double used = total - double(disk.f_bfree) * double(disk.f_frsize);
        info["disk"] = Json{{"total_gb", gb(total)},
                            {"used_gb", gb(used)},
                            {"free_gb", gb(free)},
                            {"used_percent", total > 0 ? common::py_round(used / total * 100.0, 1) : 0.0}};
    }
    common::ProcessOptions quick;
    quick.timeout_s = 5;
    // vm_stat and sysctl vm.loadavg exist on macOS only; elsewhere these parts are left out.
    if (const auto vm = common::run(common::Sandbox::own, {"vm_stat"}, quick); vm.ok()) {
        std::map<std::string, double> pages;
        const auto lines = common::split(vm.out, "\n");
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].find(':');
            if (colon == std::string::npos) continue;
            // vm_stat ends its counts with a dot, which is stripped before the conversion. A line
            // whose value is not a number is passed over.
            try {
                pages[common::strip(lines[i].substr(0, colon))] =
                    std::stod(common::strip(common::strip(lines[i].substr(colon + 1)), "."));
            } catch (const std::exception&) {
            }
        }
        const double page = 16384;
        // Looking up a missing label in the map creates it with 0, so an absent line counts as no
        // pages.
        const double free = pages["Pages free"], active = pages["Pages active"], inactive = pages["Pages inactive"],
                     wired = pages["Pages wired down"];
        info["memory"] = Json{{"total_gb", gb((free + active + inactive + wired) * page)},
                              {"free_gb", gb(free * page)},
                              {"active_gb", gb(active * page)},
                              {"wired_gb", gb(wired * page)}};
    }
    if (const auto load = common::run(common::Sandbox::own, {"sysctl", "-n", "vm.loadavg"}, quick); load.ok()) {
        // The value looks like "{ 1.52 1.60 1.71 }". The inner strip removes the newline first, so
        // that both braces stand at the ends and can be stripped too.
        const auto fields = common::split(common::strip(common::strip(load.out), "{}"));
        // A missing or unreadable field becomes 0.0, so the three averages are always present.
        const auto field = [&](std::size_t i) {
            try {
                return i < fields.size() ? std::stod(fields[i]) : 0.0;
            } catch (const std::exception&) {
                return 0.0;
            }
        };
        info["load_average"] = Json{{"1min", field(0)}, {"5min", field(1)}, {"15min", field(2)}};
    }
    const auto up = common::run(common::Sandbox::own, {"uptime"}, quick);
    info["uptime"] = up.ok() ? common::strip(up.out) : std::string("unknown");
    return info;
}

Json OSAdapter::service_status(const std::optional<std::string>& service_name) {
    audit("service_status", Json{{"service", service_name ? Json(*service_name) : Json()}},
          service_name.value_or(""));
    common::ProcessOptions quick;
    quick.timeout_s = 5;
    const auto port_service = [&](int port) {
        const auto result = common::run(common::Sandbox::own, {"lsof", "-i", ":" + std::to_string(port), "-t"}, quick);
        // The exit code is not used, because lsof also exits with an error when nothing uses the
        // port. Only a failed start or a timeout is treated apart; otherwise the printed process
        // ids decide. The pgrep check below works the same way.
        if (!result.started || result.timed_out) return Json{{"port", port}, {"running", false}};
        const auto pids = output_lines(result.out);
        return Json{{"port", port}, {"running", !pids.empty()}, {"pids", pids}};
    };
    const auto tunnel = [&] {
        const auto result = common::run(common::Sandbox::own, {"pgrep", "-fl", "cloudflared"}, quick);
        if (!result.started || result.timed_out) return Json{{"running", false}};
        auto lines = output_lines(result.out);
        if (lines.size() > 3) lines.resize(3);
        return Json{{"running", !lines.empty()}, {"processes", lines}};
    };
    // A named service returns its status object directly; without a name all three are checked and
    // wrapped in "services" with a combined flag.
    if (service_name) {
        if (*service_name == "api") return port_service(8080);
        if (*service_name == "memory") return port_service(7711);
        if (*service_name == "tunnel") return tunnel();
        return error_of("Unknown service: " + *service_name);
    }
    Json services = Json::object();
    services["api"] = port_service(8080);
    services["memory"] = port_service(7711);
    services["tunnel"] = tunnel();
    bool healthy = true;
    for (const auto& [k, v] : services.items()) healthy = healthy && v.value("running", false);
    return Json{{"services", services}, {"all_healthy", healthy}};
}

Json OSAdapter::read_logs(const std::string& log_name, int lines) {
    // The name must equal a listed one exactly, so it can add nothing but a known file name to the
    // path built below. That path does not go through sandboxed.
    if (std::find(kLogNames.begin(), kLogNames.end(), log_name) == kLogNames.end())
        return error_of("Unknown log: " + log_name + ". Available: " + common::py_repr(Json(kLogNames)));
    const fs::path log_path = common::home_dir() / "yarlo-data" / "logs" / (log_name + ".log");
    audit("read_logs", Json{{"log", log_name}, {"path", log_path.string()}}, log_path.string());
    std::error_code ec;
    if (!fs::exists(log_path, ec)) return error_of("Log file not found: " + log_path.string());
    common::ProcessOptions options;
    options.timeout_s = 10;
    const auto result = common::run(common::Sandbox::own, {"tail", "-" + std::to_string(lines), log_path.string()}, options);
    if (!result.ok())
        return error_of("Read log failed: " + (result.timed_out ? std::string("timed out") : result.err));
    // The size of the whole log, not of the lines returned; 0 if it cannot be read.
    const uintmax_t size = fs::file_size(log_path, ec);
    return Json{{"log", log_name},
                {"path", log_path.string()},
                {"lines", lines},
                {"content", common::sanitize_utf8(result.out)},
                {"size", ec ? 0 : size}};
}

// The order of the checks matters: a blocked command is refused and audited even when writing is
// off, while a command stopped by the write flag leaves no entry. A program that ran and exited
// with an error is a normal reply with its "returncode"; "error" is for commands that were
// refused, could not start or ran out of time.
Json OSAdapter::run_command(const std::string& cmd, double timeout) {
    const std::string trimmed = common::lower(common::strip(cmd));
    bool blocked = trimmed.starts_with("sudo ");
    // Both sides are lower-cased and the pattern may stand anywhere in the text, so a command is
    // also refused when the pattern occurs only in one of its arguments.
    for (const auto& pattern : blocked_commands())
        blocked = blocked || trimmed.find(common::lower(pattern)) != std::string::npos;
    if (blocked) {
        audit("blocked_command", Json{{"cmd", cmd}}, cmd);
        return error_of("Command blocked for safety: " + common::cp_prefix(cmd, 100));
    }
    if (!write_enabled_) return error_of("Write mode not enabled. Set write_enabled=True.");
    audit("run_command", Json{{"cmd", cmd}}, cmd);
    std::vector<std::string> argv;
    try {
        argv = common::shell_split(cmd);
    } catch (const std::exception& e) {
        return error_of(std::string("Command failed: ") + e.what());
    }
    if (argv.empty()) return error_of("Command failed: empty command");
    common::ProcessOptions options;
    options.timeout_s = timeout;
    options.cwd = common::home_dir() / "yarlo-data";
    std::error_code ec;
    // Tested before the start, so a missing working folder is named in the reply and not mistaken
    // for a missing program.
    if (!fs::is_directory(*options.cwd, ec))
        return error_of("Command failed: No such file or directory: " + options.cwd->string());
    const auto result = common::run(common::Sandbox::own, argv, options);
    if (result.timed_out)
        return error_of("Command timed out after " + kit_seconds_text(timeout) + "s: " + common::cp_prefix(cmd, 100));
    if (!result.started) return error_of("Command failed: " + result.err);
    return Json{{"command", cmd},
                {"returncode", result.exit_code},
                {"stdout", common::cp_prefix(common::sanitize_utf8(result.out), 5000)},
                {"stderr", common::cp_prefix(common::sanitize_utf8(result.err), 2000)}};
}

Json OSAdapter::get_audit_log(std::size_t limit) const {
    Json out = Json::array();
    const std::size_t n = audit_log_.size();
    // Returns the newest entries, oldest first: with 5 entries and a limit of 2 it starts at index
    // 3. The comparison keeps the unsigned subtraction from wrapping when the limit exceeds the
    // number of entries.
    for (std::size_t i = n > limit ? n - limit : 0; i < n; ++i) out.push_back(audit_log_[i]);
    return out;
}

}  // namespace pipeline::brain::cognition
