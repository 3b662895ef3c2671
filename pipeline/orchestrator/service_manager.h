#pragma once
// The local service manager: starts, stops, restarts, checks and revives the long-running services the node
// works with (vector memory, the companion API, the node itself, the landing page, the tunnel) in dependency
// order. Definitions live in config/services.json under the installation root (written with the defaults on
// first use); every start and stop is appended to data/service_events.jsonl. The manager keeps no state of
// its own beyond the pid file of each service it started (data/services/<name>.pid: id, start time, command
// line): whether a service runs is probed every time, and it signals only a process that file proves.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

struct ServiceDef {
    std::string name;
    std::optional<int> port;
    std::optional<std::string> health_url;
    std::string start_cmd;
    std::vector<std::string> dependencies;
    long long ram_mb = 0;
    std::optional<std::string> check_process;

    common::Json to_json() const;
    static ServiceDef from_json(const common::Json& j);
};

// The default definitions, in definition order (the node's entry starts the built node program).
std::vector<ServiceDef> DEFAULT_SERVICES();

struct ServiceResult {
    bool ok = false;
    std::string message;
};
struct NamedServiceResult {
    std::string name;
    bool ok = false;
    std::string message;
};
struct ServiceStatusRow {
    std::string name;
    std::optional<int> port;
    bool healthy = false;
    std::string detail;
    std::optional<int> pid;
    long long ram_mb = 0;
    common::Json to_json() const;
};

// What tests replace: the waits between polls, their counts, the memory reading and where files go.
struct ServiceManagerOptions {
    int start_polls = 15;
    int stop_polls = 10;
    std::chrono::milliseconds poll_wait{1000};
    std::chrono::milliseconds restart_wait{1000};
    std::function<long long()> available_mb;  // unset: available_memory_mb()
    std::optional<std::filesystem::path> root;  // unset: the installation root
    std::filesystem::path log_dir = "/tmp";
};

// Helpers (outside programs run with captured output and a 5 s limit).
long long available_memory_mb();
// Starts `argv` detached (new session, standard input empty) in `cwd`, both outputs appended to `log`
// (opened without following links, mode 0600), in the own form with the allowlisted environment and the
// variables `pass_env` names (a service: common::system_setting_names(); the coding assistant: its login).
// The process id, or nothing with `error` set.
std::optional<int> launch_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                   const std::filesystem::path& log, const std::vector<std::string>& pass_env,
                                   std::string& error);
std::pair<bool, std::string> http_probe(const std::string& url);
bool port_open(int port);
std::optional<int> pid_by_port(int port);

class ServiceManager {
  public:
    // Loads the definitions from `config_path` (default config/services.json under the root, created with the
    // defaults when missing). Throws std::runtime_error with the parse error when the file does not parse.
    explicit ServiceManager(std::optional<std::filesystem::path> config_path = std::nullopt,
                            ServiceManagerOptions options = {});

    const std::vector<ServiceDef>& services() const { return services_; }
    std::vector<std::string> get_start_order() const;
    std::pair<bool, std::string> health_check(const ServiceDef& service) const;
    ServiceResult start_service(const std::string& name, bool force = false);
    ServiceResult stop_service(const std::string& name);
    ServiceResult restart_service(const std::string& name);
    std::vector<NamedServiceResult> start_all();
    std::vector<NamedServiceResult> stop_all();
    std::vector<NamedServiceResult> auto_recover();
    std::vector<ServiceStatusRow> get_status() const;
    long long available_mb() const;

  private:
    const ServiceDef* find(const std::string& name) const;
    std::filesystem::path pid_file(const ServiceDef& service) const;
    std::optional<int> started_process(const ServiceDef& service) const;
    void forget_process(const ServiceDef& service) const;
    void log_event(const std::string& service, const std::string& event, const std::string& detail) const;
    std::filesystem::path log_path(const ServiceDef& service) const;

    std::filesystem::path root_;
    ServiceManagerOptions options_;
    std::vector<ServiceDef> services_;
};

// The `service_manager` program.
int service_manager_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                         ServiceManagerOptions options = {});
// The status table as printed by `service_manager status` (the dashboard shows it too).
void print_service_status(const std::vector<ServiceStatusRow>& rows, long long available_mb, std::ostream& out);

}  // namespace pipeline::orchestrator
