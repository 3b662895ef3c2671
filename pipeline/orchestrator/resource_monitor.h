#pragma once
// The resource monitor: the machine's memory, processor and disk use, probes of local services, small
// constraint expressions ("ram>4GB", "cpu<90%") and the headroom left. Readings come from the proc file
// system, sysconf and statvfs through a reader whose root tests replace.

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

struct ResourceInfo {
    double ram_total_gb = 0;
    double ram_available_gb = 0;
    double ram_used_percent = 0;
    double cpu_percent = 0;
    long long cpu_count = 0;
    double disk_total_gb = 0;
    double disk_free_gb = 0;
    double disk_used_percent = 0;
    double timestamp = 0;
    common::Json to_json() const;
};

struct ServiceStatus {
    std::string name;
    int port = 0;
    bool alive = false;
    std::string method = "port";
    std::string detail;
    common::Json to_json() const;
};

struct ConstraintResult {
    std::string expression;
    bool met = false;
    double actual_value = 0.0;
    double required_value = 0.0;
    std::string detail;
    common::Json to_json() const;
};

// A service to probe: by its port, or by a process-name fragment when `process` is set.
struct ServiceProbe {
    std::string name = "unknown";
    int port = 0;
    std::optional<std::string> process;
};
std::vector<ServiceProbe> resource_default_services();

// Where readings come from: `root`/proc/{meminfo,stat,<pid>/comm,<pid>/cmdline} and statvfs of `disk_path`.
struct ResourceReader {
    std::filesystem::path root = "/";
    std::filesystem::path disk_path = "/";
    std::chrono::milliseconds cpu_interval{300};
};

// Throws std::runtime_error ("... requires ...") when the proc readings are not there.
ResourceInfo get_resource_info(const ResourceReader& reader = {});
bool check_port(int port, const std::string& host = "127.0.0.1", double timeout_s = 0.5);
bool check_process(const std::string& name, const ResourceReader& reader = {});
std::vector<ServiceStatus> check_services(const std::vector<ServiceProbe>& services = {},
                                          const ResourceReader& reader = {});
// Throws std::invalid_argument "Invalid constraint: '{expression}'. Expected e.g. 'ram>4GB'".
ConstraintResult check_constraint(const std::string& expression, const ResourceInfo& info);
ConstraintResult check_constraint(const std::string& expression, const ResourceReader& reader = {});
std::vector<ConstraintResult> check_constraints(const std::vector<std::string>& expressions,
                                                const ResourceReader& reader = {});
common::Json get_resource_budget(const std::optional<ResourceInfo>& info = std::nullopt,
                                 const ResourceReader& reader = {});
common::Json get_resource_snapshot(const std::vector<ServiceProbe>& services = {},
                                   const std::vector<std::string>& constraints = {},
                                   const ResourceReader& reader = {});

// The `resource_monitor` program.
int resource_monitor_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                          const ResourceReader& reader = {});

}  // namespace pipeline::orchestrator
