#include "pipeline/orchestrator/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/fs.h"
#include "common/http_client.h"
#include "common/process.h"
#include "common/process_record.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/orchestrator/resource_monitor.h"
#include "pipeline/orchestrator/toolkit_files.h"

#ifndef VELK_NODE_BINARY
#define VELK_NODE_BINARY "velk_node"
#endif

namespace pipeline::orchestrator {

namespace {

common::ProcessOptions short_run() {
    common::ProcessOptions o;
    o.timeout_s = 5.0;
    return o;
}

// The first process id a listing prints (one a line).
std::optional<int> first_pid(const std::vector<std::string>& argv) {
    const auto r = common::run(common::Sandbox::own, argv, short_run());
    if (!r.started || r.timed_out) return std::nullopt;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = common::strip(line);
        if (t.empty()) continue;
        try {
            return std::stoi(t);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A child of this process that has ended stays a zombie until waited for, and signal 0 still reaches it;
// reap it first so an ended service reads as gone.
bool process_alive(int pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::vector<std::string> split_words(const std::string& cmd) {
    std::vector<std::string> words;
    std::istringstream in(cmd);
    std::string w;
    const std::string home_dir = common::setting("HOME");
    const char* home = home_dir.c_str();
    while (in >> w) {
        if (!w.empty() && w[0] == '~') w = std::string(home ? home : "") + w.substr(1);
        words.push_back(w);
    }
    return words;
}

// Starts `argv` in a new session under `cwd`, standard input empty, both outputs appended to `log_fd`, through
// the launcher in the own form, with the variables `pass_env` names.
std::optional<int> launch(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int log_fd,
                          const std::vector<std::string>& pass_env, std::string& error) {
    if (common::find_installed_program(argv.at(0)).empty()) {
        error = "[Errno 2] No such file or directory: '" + argv[0] + "'";
        return std::nullopt;
    }
    common::DetachOptions detach;
    detach.cwd = cwd;
    detach.output_fd = log_fd;
    detach.pass_env = pass_env;
    return common::start_detached(common::Sandbox::own, argv, &error, detach);
}

std::optional<std::string> opt_text(const common::Json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
    return j[key].get<std::string>();
}

}  // namespace

common::Json ServiceDef::to_json() const {
    common::Json j = common::Json::object();
    j["name"] = name;
    j["port"] = port ? common::Json(*port) : common::Json(nullptr);
    j["health_url"] = health_url ? common::Json(*health_url) : common::Json(nullptr);
    j["start_cmd"] = start_cmd;
    j["dependencies"] = text_array(dependencies);
    j["ram_mb"] = ram_mb;
    if (check_process) j["check_process"] = *check_process;
    return j;
}

ServiceDef ServiceDef::from_json(const common::Json& j) {
    if (!j.is_object()) throw std::runtime_error("service definition is not an object");
    ServiceDef d;
    d.name = common::json_text(j, "name");
    if (j.contains("port") && j["port"].is_number_integer()) d.port = j["port"].get<int>();
    d.health_url = opt_text(j, "health_url");
    d.start_cmd = common::json_text(j, "start_cmd");
    d.dependencies = text_items(j, "dependencies");
    d.ram_mb = common::json_int(j, "ram_mb", 0);
    d.check_process = opt_text(j, "check_process");
    return d;
}

std::vector<ServiceDef> DEFAULT_SERVICES() {
    return {
        {"ChromaDB", 7711, "http://localhost:7711/health", "chroma run --host 0.0.0.0 --port 7711 --path ~/ai_brain/data",
         {}, 500, std::nullopt},
        {"API", 8080, "http://localhost:8080/api/v1/health",
         "python3 -m uvicorn api.main:app --host 0.0.0.0 --port 8080", {"ChromaDB"}, 2000, std::nullopt},
        {"VELK", 8090, "http://localhost:8090/health", VELK_NODE_BINARY, {"API"}, 500, std::nullopt},
        {"Landing", 8081, std::nullopt, "python3 -m http.server 8081 --directory web/landing", {}, 100,
         std::nullopt},
        {"Cloudflared", std::nullopt, std::nullopt, "cloudflared tunnel run", {"API"}, 100, "cloudflared"},
    };
}

common::Json ServiceStatusRow::to_json() const {
    common::Json j = common::Json::object();
    j["name"] = name;
    j["port"] = port ? common::Json(*port) : common::Json(nullptr);
    j["healthy"] = healthy;
    j["detail"] = detail;
    j["pid"] = pid ? common::Json(*pid) : common::Json(nullptr);
    j["ram_mb"] = ram_mb;
    return j;
}

long long available_memory_mb() {
    try {
        std::ifstream in("/proc/meminfo");
        std::string key;
        long long kb = 0;
        std::string unit;
        while (in >> key >> kb) {
            std::getline(in, unit);
            if (key == "MemAvailable:") return kb * 1024 / 1048576;
        }
        // No such reading (not Linux): the page counts of vm_stat.
        const auto r = common::run(common::Sandbox::own, {"vm_stat"}, short_run());
        if (!r.ok()) return 9999;
        const auto arch = common::run(common::Sandbox::own, {"uname", "-m"}, short_run());
        const long long page = arch.out.find("arm") != std::string::npos ? 16384 : 4096;
        long long pages = 0;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("Pages free") == std::string::npos && line.find("Pages inactive") == std::string::npos)
                continue;
            std::string v = common::strip(line.substr(line.find(':') + 1));
            if (!v.empty() && v.back() == '.') v.pop_back();
            pages += std::stoll(v);
        }
        return pages * page / 1048576;
    } catch (const std::exception&) {
        return 9999;
    }
}

std::pair<bool, std::string> http_probe(const std::string& url) {
    common::HttpRequest req;
    req.url = url;
    req.timeout_s = 3.0;
    req.max_body_bytes = 64 * 1024;
    const auto r = common::http_request(req);
    if (!r.error.empty()) return {false, r.error};
    if (r.status >= 400) return {false, "HTTP Error " + std::to_string(r.status)};
    return {true, common::sanitize_utf8(r.body)};
}

std::optional<int> launch_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                   const std::filesystem::path& log, const std::vector<std::string>& pass_env,
                                   std::string& error) {
    // The log's name may be predictable: never follow a link planted there, and keep the output private.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::string(std::strerror(errno)) + ": '" + log.string() + "'";
        return std::nullopt;
    }
    auto pid = launch(argv, cwd, fd, pass_env, error);
    ::close(fd);
    return pid;
}

bool port_open(int port) { return check_port(port, "127.0.0.1", 1.0); }

// Only the listener: a plain search by port lists the service's clients as well.
std::optional<int> pid_by_port(int port) {
    return first_pid({"lsof", "-t", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"});
}

ServiceManager::ServiceManager(std::optional<std::filesystem::path> config_path, ServiceManagerOptions options)
    : root_(options.root ? *options.root : common::velk_root()), options_(std::move(options)) {
    const auto path = config_path ? *config_path : root_ / "config" / "services.json";
    // Defaults are written only where nothing stands: a file that is there but unreadable is an error, never
    // replaced.
    const auto list = read_state_json(path);
    if (!list) {
        services_ = DEFAULT_SERVICES();
        common::Json defaults = common::Json::array();
        for (const auto& s : services_) defaults.push_back(s.to_json());
        common::DumpOptions o;
        o.indent = 2;
        o.ensure_ascii = false;
        common::write_atomic(path, common::dumps(defaults, o));
        return;
    }
    if (!list->is_array()) {
        throw StateFileError(path, "cannot read " + path.string() + ": expected a JSON list of services");
    }
    for (const auto& j : *list) {
        if (!j.is_object()) {
            throw StateFileError(
                path, "cannot read " + path.string() + ": a service definition is not a JSON object");
        }
        services_.push_back(ServiceDef::from_json(j));
    }
}

long long ServiceManager::available_mb() const {
    return options_.available_mb ? options_.available_mb() : available_memory_mb();
}

const ServiceDef* ServiceManager::find(const std::string& name) const {
    const std::string want = common::lower(name);
    for (const auto& s : services_)
        if (common::lower(s.name) == want) return &s;
    return nullptr;
}

std::filesystem::path ServiceManager::log_path(const ServiceDef& service) const {
    return options_.log_dir / (common::lower(service.name) + ".log");
}

void ServiceManager::log_event(const std::string& service, const std::string& event,
                               const std::string& detail) const {
    common::Json j = common::Json::object();
    j["ts"] = local_iso_now();
    j["service"] = service;
    j["event"] = event;
    j["detail"] = detail;
    try {
        append_jsonl(root_ / "data" / "service_events.jsonl", j);
    } catch (const std::exception&) {
        // The event log is a record, not a condition of the operation.
    }
}

std::vector<std::string> ServiceManager::get_start_order() const {
    const std::size_t n = services_.size();
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < n; ++i) index.emplace(services_[i].name, i);
    std::vector<int> count(n, 0);
    std::vector<std::vector<std::size_t>> dependents(n);
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& d : services_[i].dependencies) {
            const auto it = index.find(d);
            if (it == index.end()) continue;
            ++count[i];
            dependents[it->second].push_back(i);
        }
    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < n; ++i)
        if (count[i] == 0) queue.push_back(i);
    std::vector<std::string> order;
    std::vector<bool> placed(n, false);
    while (!queue.empty()) {
        const std::size_t i = queue.front();
        queue.pop_front();
        order.push_back(services_[i].name);
        placed[i] = true;
        for (std::size_t d : dependents[i])
            if (--count[d] == 0) queue.push_back(d);
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!placed[i]) order.push_back(services_[i].name);
    return order;
}

std::pair<bool, std::string> ServiceManager::health_check(const ServiceDef& s) const {
    if (s.health_url) {
        const auto [ok, text] = http_probe(*s.health_url);
        // The body is shown on one table line: its line breaks and tabs would break the table.
        std::string flat;
        for (const char c : text) {
            const bool space = c == '\n' || c == '\r' || c == '\t';
            if (!space) flat += c;
            else if (flat.empty() || flat.back() != ' ') flat += ' ';
        }
        return {ok, (ok ? "HTTP OK: " : "HTTP FAIL: ") + common::cp_prefix(common::strip(flat), 120)};
    }
    if (s.port) {
        const bool open = port_open(*s.port);
        return {open, "Port " + std::to_string(*s.port) + (open ? " OPEN" : " CLOSED")};
    }
    if (s.check_process) {
        const bool found = started_process(s).has_value();
        return {found, "Process '" + *s.check_process + (found ? "' RUNNING" : "' NOT FOUND")};
    }
    return {false, "No health check method configured"};
}

std::filesystem::path ServiceManager::pid_file(const ServiceDef& s) const {
    return common::service_pid_file(root_, s.name);
}

// Only the process this manager started and recorded, still running as recorded: a search by name or port
// finds any process that happens to carry the name or hold the port.
std::optional<int> ServiceManager::started_process(const ServiceDef& s) const {
    if (const auto proven = common::proven_process(pid_file(s))) return proven->pid;
    return std::nullopt;
}

void ServiceManager::forget_process(const ServiceDef& s) const {
    std::error_code ec;
    std::filesystem::remove(pid_file(s), ec);
}

ServiceResult ServiceManager::start_service(const std::string& name, bool force) {
    const ServiceDef* s = find(name);
    if (!s) return {false, "Service '" + name + "' not found"};
    if (!force && health_check(*s).first) return {true, s->name + " is already running"};
    for (const auto& dep : s->dependencies) {
        const ServiceDef* d = find(dep);
        if (d && !health_check(*d).first) return {false, "Dependency '" + dep + "' is not running. Start it first."};
    }
    if (s->ram_mb > 0) {
        const long long avail = available_mb();
        if (avail < s->ram_mb)
            return {false, "Not enough RAM: need " + std::to_string(s->ram_mb) + "MB, available " +
                               std::to_string(avail) + "MB"};
    }
    // Started as its own program in a session of its own (which no terminal's hang-up reaches), so the id
    // and command line recorded at once are the service's own: a launcher in between would exec it later.
    const std::vector<std::string> argv = split_words(s->start_cmd);
    std::string error;
    const auto pid = argv.empty()
                         ? std::nullopt
                         : launch_detached(argv, root_, log_path(*s), common::system_setting_names(), error);
    if (argv.empty()) error = "empty start command";
    if (!pid) {
        log_event(s->name, "start_failed", error);
        return {false, "Failed to start " + s->name + ": " + error};
    }
    const std::string pid_text = std::to_string(*pid);
    // The start returns once the program runs: its start time and command line prove it from now on. A
    // program that already ended leaves nothing to prove.
    forget_process(*s);
    if (const auto record = common::read_started_process(*pid)) {
        try {
            common::write_pid_file(pid_file(*s), *record);
        } catch (const std::exception& e) {
            log_event(s->name, "start_failed", std::string("pid file not written: ") + e.what());
        }
    }
    for (int i = 0; i < options_.start_polls; ++i) {
        std::this_thread::sleep_for(options_.poll_wait);
        if (health_check(*s).first) {
            log_event(s->name, "started", "PID=" + pid_text);
            return {true, s->name + " started (PID " + pid_text + ")"};
        }
    }
    log_event(s->name, "start_timeout", "PID=" + pid_text);
    return {false, s->name + " started but not healthy after 15s (PID " + pid_text + "). Check /tmp/" +
                       common::lower(s->name) + ".log"};
}

ServiceResult ServiceManager::stop_service(const std::string& name) {
    const ServiceDef* s = find(name);
    if (!s) return {false, "Service '" + name + "' not found"};
    const auto pid = started_process(*s);
    if (!pid) {
        // A pid file whose process ended, or whose id now names another process, proves nothing.
        forget_process(*s);
        if (!health_check(*s).first) return {true, s->name + " is not running"};
        return {false, "Cannot find PID for " + s->name};
    }
    const std::string pid_text = std::to_string(*pid);
    // A service started here leads a process group of its own, made of what it started: the group is
    // signalled while its proven leader lives (the group's id is the leader's then, nobody else's), so no
    // helper or worker of the service is left behind.
    const int target = ::getpgid(*pid) == *pid ? -*pid : *pid;
    if (::kill(target, SIGTERM) != 0) {
        if (errno == ESRCH) {
            forget_process(*s);
            log_event(s->name, "stopped", "already dead");
            return {true, s->name + " (PID " + pid_text + ") already dead"};
        }
        return {false, "Permission denied killing PID " + pid_text};
    }
    for (int i = 0; i < options_.stop_polls; ++i) {
        std::this_thread::sleep_for(options_.poll_wait);
        if (!process_alive(*pid)) {
            forget_process(*s);
            log_event(s->name, "stopped", "PID=" + pid_text);
            return {true, s->name + " stopped (PID " + pid_text + ")"};
        }
    }
    // The id is proved again right before the kill: the process may have ended and its id gone to another.
    if (started_process(*s) != pid) {
        forget_process(*s);
        log_event(s->name, "stopped", "PID=" + pid_text);
        return {true, s->name + " stopped (PID " + pid_text + ")"};
    }
    if (::kill(target, SIGKILL) != 0 && errno != ESRCH)
        return {false, "Failed to kill " + s->name + " (PID " + pid_text + "): " + std::strerror(errno)};
    process_alive(*pid);  // reaps it when it is our own child
    forget_process(*s);
    log_event(s->name, "killed", "PID=" + pid_text);
    return {true, s->name + " force-killed (PID " + pid_text + ")"};
}

ServiceResult ServiceManager::restart_service(const std::string& name) {
    const auto stop = stop_service(name);
    std::this_thread::sleep_for(options_.restart_wait);
    const auto start = start_service(name, true);
    return {start.ok, "Stop: " + stop.message + " | Start: " + start.message};
}

std::vector<NamedServiceResult> ServiceManager::start_all() {
    std::vector<NamedServiceResult> out;
    for (const auto& n : get_start_order()) {
        const auto r = start_service(n);
        out.push_back({n, r.ok, r.message});
    }
    return out;
}

std::vector<NamedServiceResult> ServiceManager::stop_all() {
    auto order = get_start_order();
    std::vector<NamedServiceResult> out;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto r = stop_service(*it);
        out.push_back({*it, r.ok, r.message});
    }
    return out;
}

std::vector<NamedServiceResult> ServiceManager::auto_recover() {
    std::vector<NamedServiceResult> out;
    for (const auto& n : get_start_order()) {
        const ServiceDef* s = find(n);
        if (s && health_check(*s).first) {
            out.push_back({n, true, "healthy"});
            continue;
        }
        log_event(n, "auto_recover", "detected down");
        const auto r = start_service(n, true);
        out.push_back({n, r.ok, "RECOVERED: " + r.message});
    }
    return out;
}

std::vector<ServiceStatusRow> ServiceManager::get_status() const {
    std::vector<ServiceStatusRow> rows;
    for (const auto& s : services_) {
        const auto [ok, detail] = health_check(s);
        // The process this manager started, else the one listening on the service's port (shown, never acted
        // on).
        std::optional<int> pid = started_process(s);
        if (!pid && s.port) pid = pid_by_port(*s.port);
        rows.push_back({s.name, s.port, ok, detail, pid, s.ram_mb});
    }
    return rows;
}

}  // namespace pipeline::orchestrator
