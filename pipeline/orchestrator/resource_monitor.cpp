/*
 * Measures memory, CPU and disk use on Linux, probes services by port or process name, and
 * evaluates limits written as text, such as ram>4GB. get_resource_info takes the measurement and
 * blocks while it samples the CPU. Constraints and budget are worked out from the resulting
 * ResourceInfo, so one measurement can serve several answers that agree with each other. A
 * ResourceReader supplies the root that holds proc, the disk path and the sampling interval, and
 * no measurement is kept between calls.
 */
#include "pipeline/orchestrator/resource_monitor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"

namespace pipeline::orchestrator {

namespace {

// 1024 to the third power, so sizes are binary gigabytes; this matches the factor of 1024 used for
// MB limits.
constexpr double GB = 1073741824.0;

// Reads lines of the form "MemTotal: 16384 kB" into a map from name, without the colon, to bytes.
// Reading stops at the first line that is not a name followed by a number.
std::map<std::string, long long> read_meminfo(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("reading system resources requires " + path.string());
    std::map<std::string, long long> out;
    std::string key, unit;
    long long kb = 0;
    while (in >> key >> kb) {
        // Takes the rest of the line whether or not it holds a unit. Reading the unit with >>
        // would swallow the next name on lines that have none.
        std::getline(in, unit);
        if (!key.empty() && key.back() == ':') key.pop_back();
        out[key] = kb * 1024;
    }
    return out;
}

// (busy, total) jiffies of the first line of /proc/stat.
std::pair<long long, long long> read_cpu_times(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string label;
    if (!in || !(in >> label) || label != "cpu")
        throw std::runtime_error("reading system resources requires " + path.string());
    std::vector<long long> v;
    long long x = 0;
    // At most eight columns are read, user to steal. The guest columns that follow are already
    // contained in user and nice and would be counted twice.
    for (int i = 0; i < 8 && in >> x; ++i) v.push_back(x);
    // Idle time is the fourth column, so fewer than four values cannot give a result.
    if (v.size() < 4) throw std::runtime_error("reading system resources requires " + path.string());
    long long total = 0;
    for (long long t : v) total += t;
    // Time spent waiting for I/O, the fifth column, counts as idle when it is present.
    const long long idle = v[3] + (v.size() > 4 ? v[4] : 0);
    return {total - idle, total};
}

// Two CPU samples with the same total give 0.0 here instead of a division by zero.
double percent(double part, double whole) { return whole > 0 ? part / whole * 100.0 : 0.0; }

std::string fmt2(double x) { return common::fixed_text(x, 2); }

}  // namespace

common::Json ResourceInfo::to_json() const {
    common::Json j = common::Json::object();
    j["ram_total_gb"] = ram_total_gb;
    j["ram_available_gb"] = ram_available_gb;
    j["ram_used_percent"] = ram_used_percent;
    j["cpu_percent"] = cpu_percent;
    j["cpu_count"] = cpu_count;
    j["disk_total_gb"] = disk_total_gb;
    j["disk_free_gb"] = disk_free_gb;
    j["disk_used_percent"] = disk_used_percent;
    j["timestamp"] = timestamp;
    return j;
}

common::Json ServiceStatus::to_json() const {
    common::Json j = common::Json::object();
    j["name"] = name;
    j["port"] = port;
    j["alive"] = alive;
    j["method"] = method;
    j["detail"] = detail;
    return j;
}

common::Json ConstraintResult::to_json() const {
    common::Json j = common::Json::object();
    j["expression"] = expression;
    j["met"] = met;
    j["actual_value"] = actual_value;
    j["required_value"] = required_value;
    j["detail"] = detail;
    return j;
}

// None of these names a process, so check_services tests them by port.
std::vector<ServiceProbe> resource_default_services() {
    return {{"API", 8080, std::nullopt}, {"ChromaDB", 7711, std::nullopt}, {"VELK", 8090, std::nullopt},
            {"Landing", 8081, std::nullopt}};
}

// Either fills in the whole structure or throws runtime_error when memory, CPU times or disk
// cannot be read. The call lasts at least as long as the reader's CPU interval.
ResourceInfo get_resource_info(const ResourceReader& reader) {
    const auto proc = reader.root / "proc";
    ResourceInfo info;
    const auto mem = read_meminfo(proc / "meminfo");
    // A missing entry reads as 0. That is an error for MemTotal, but a missing MemAvailable means
    // nothing is available and so 100 percent used.
    const auto total = mem.count("MemTotal") ? mem.at("MemTotal") : 0;
    const auto avail = mem.count("MemAvailable") ? mem.at("MemAvailable") : 0;
    if (total <= 0) throw std::runtime_error("reading system resources requires MemTotal in " + (proc / "meminfo").string());
    info.ram_total_gb = common::py_round(total / GB, 2);
    info.ram_available_gb = common::py_round(avail / GB, 2);
    // Worked out from the raw bytes, not from the rounded gigabytes: 16 GB in total with 4 GB
    // available gives 75.0.
    info.ram_used_percent = common::py_round(percent(static_cast<double>(total - avail), static_cast<double>(total)), 1);

    // The counters only grow from boot on, so current load is the difference between two samples.
    // If busy rises by 30 while the total rises by 120, the result is 25.0.
    const auto a = read_cpu_times(proc / "stat");
    std::this_thread::sleep_for(reader.cpu_interval);
    const auto b = read_cpu_times(proc / "stat");
    info.cpu_percent = common::py_round(percent(static_cast<double>(b.first - a.first),
                                                static_cast<double>(b.second - a.second)), 1);
    // sysconf answers -1 on failure, which is stored as 0.
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    info.cpu_count = n > 0 ? n : 0;

    struct statvfs st {};
    if (::statvfs(reader.disk_path.c_str(), &st) != 0)
        throw std::runtime_error("reading disk usage of " + reader.disk_path.string() + " failed: " + std::strerror(errno));
    // POSIX counts the block totals in units of f_frsize, not of f_bsize.
    const double frsize = static_cast<double>(st.f_frsize);
    const double disk_total = static_cast<double>(st.f_blocks) * frsize;
    const double used = static_cast<double>(st.f_blocks - st.f_bfree) * frsize;
    // f_bavail is what an unprivileged process may still use; f_bfree also includes blocks
    // reserved for root.
    const double free = static_cast<double>(st.f_bavail) * frsize;
    info.disk_total_gb = common::py_round(disk_total / GB, 2);
    info.disk_free_gb = common::py_round(free / GB, 2);
    // The reserved blocks are left out of the whole. With 100 blocks, 10 free and 5 of them
    // available, 90 are used and the share is 90 / 95, or 94.7 percent.
    info.disk_used_percent = common::py_round(percent(used, used + free), 1);
    info.timestamp = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return info;
}

// Tries each address the host resolves to until one accepts a TCP connection. The timeout applies
// to each address separately, so a host with several silent addresses can take a multiple of it.
bool check_port(int port, const std::string& host, double timeout_s) {
    addrinfo hints{};
    // Accepts IPv4 and IPv6 addresses alike, since a service may listen on only one of them.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // The port range is tested first, so a bad port never reaches the resolver. On either failure
    // there is no address list to free.
    if (port <= 0 || port > 65535 || ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0)
        return false;
    bool open = false;
    for (addrinfo* ai = res; ai && !open; ai = ai->ai_next) {
        // Non-blocking, so that the timeout given to poll limits the wait and not the kernel's
        // much longer connect timeout.
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            open = true;
        } else if (errno == EINPROGRESS) {
            // A connection under way reports its end by making the socket writable. A poll that
            // runs out answers 0, and the address counts as closed.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(timeout_s * 1000)) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                // A refused connection makes the socket writable too, so only a pending error of 0
                // proves that it was established.
                open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(res);
    return open;
}

// Looks for the name, ignoring case, as a part of each process's short name or of its first
// command-line word, so "python" also finds "python3".
bool check_process(const std::string& name, const ResourceReader& reader) {
    const std::string want = common::lower(name);
    std::error_code ec;
    const pid_t self = ::getpid();
    // The error_code forms keep the listing from throwing: an unreadable proc folder ends the loop
    // and the process counts as not found.
    for (std::filesystem::directory_iterator it(reader.root / "proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        // Only entries named entirely in digits are processes; proc holds many other files and
        // folders.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (pid == std::to_string(self)) continue;  // the monitor's own command line names what it looks for
        std::string comm, argv0;
        {
            std::ifstream in(it->path() / "comm");
            std::getline(in, comm);
        }
        {
            // Arguments are separated by NUL bytes, so reading up to the first one yields the
            // program alone and a name among its arguments does not match. The kernel cuts comm to
            // 15 characters, so longer names can only be found here.
            std::ifstream in(it->path() / "cmdline", std::ios::binary);
            std::getline(in, argv0, '\0');
        }
        // Processes that end or refuse access while listed simply read as empty.
        if (common::lower(comm).find(want) != std::string::npos) return true;
        if (!argv0.empty() && common::lower(argv0).find(want) != std::string::npos) return true;
    }
    return false;
}

// An empty list means the default services, not that nothing is to be checked.
std::vector<ServiceStatus> check_services(const std::vector<ServiceProbe>& services, const ResourceReader& reader) {
    const auto list = services.empty() ? resource_default_services() : services;
    std::vector<ServiceStatus> out;
    for (const auto& s : list) {
        ServiceStatus st;
        st.name = s.name;
        st.port = s.port;
        // A process name takes precedence; the port is then reported but not tested.
        if (s.process) {
            st.method = "process";
            st.alive = check_process(*s.process, reader);
            st.detail = "process '" + *s.process + (st.alive ? "' running" : "' not found");
        } else {
            st.alive = check_port(s.port);
            st.detail = "port " + std::to_string(s.port) + (st.alive ? " open" : " closed");
        }
        out.push_back(std::move(st));
    }
    return out;
}

// Parses the limit, picks the measured value that fits its metric and unit, and compares the two.
// A malformed expression throws invalid_argument, while a limit that is not met is an ordinary
// result with met set to false.
ConstraintResult check_constraint(const std::string& expression, const ResourceInfo& info) {
    static const common::Regex pattern(R"(^(ram|disk|cpu)\s*([<>]=?|==)\s*([\d.]+)\s*(gb|mb|%)?$)",
                                       common::RE_IGNORECASE);
    const std::string text = common::strip(expression);
    // Only builds the exception, so that both places that reject the text throw the same message.
    const auto invalid = [&] {
        return std::invalid_argument("Invalid constraint: '" + expression + "'. Expected e.g. 'ram>4GB'");
    };
    const auto m = pattern.search(text);
    if (!m) throw invalid();
    const std::string metric = common::lower(m->str(1));
    const std::string op = m->str(2);
    // Empty when no unit was written; ram and disk are then compared in gigabytes.
    const std::string unit = common::lower(m->str(4));
    // "[\d.]+" also takes "1.2.3" and digits of other scripts: only a whole plain number reads.
    const std::string number = m->str(3);
    char* end = nullptr;
    const double required = std::strtod(number.c_str(), &end);
    // For "1.2.3" the conversion stops after 1.2, short of the end, and is refused. The finite
    // check catches a digit string too long for a double, which converts to infinity.
    if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(required)) throw invalid();
    // A share of the whole cannot pass 100: such a limit would hold or fail whatever the machine does.
    if ((unit == "%" || metric == "cpu") && required > 100.0) {
        throw std::invalid_argument("Invalid constraint: '" + expression +
                                    "'. A percentage runs from 0 to 100");
    }

    double actual = 0;
    if (metric == "cpu") {
        actual = info.cpu_percent;
    } else {
        // The unit changes what is measured: a percentage is the used share, while GB and MB are
        // the free amount. So "ram<80%" asks for less than 80 percent in use and "ram>4GB" for
        // more than 4 GB available. For MB, 2.5 GB becomes 2560.
        const bool ram = metric == "ram";
        if (unit == "%")
            actual = ram ? info.ram_used_percent : info.disk_used_percent;
        else
            actual = (ram ? info.ram_available_gb : info.disk_free_gb) * (unit == "mb" ? 1024.0 : 1.0);
    }
    bool met = false;
    // The pattern admits five operators, so the last branch is "==". It allows a difference below
    // 0.01, because the measured values are rounded and rarely equal a limit exactly.
    if (op == ">") met = actual > required;
    else if (op == ">=") met = actual >= required;
    else if (op == "<") met = actual < required;
    else if (op == "<=") met = actual <= required;
    else met = std::fabs(actual - required) < 0.01;
    ConstraintResult r;
    r.expression = expression;
    r.met = met;
    // Rounded for display only; the comparison above used the value as it was.
    r.actual_value = common::py_round(actual, 2);
    r.required_value = required;
    // Reads for example "ram OK 7.50 (> 4.00)".
    r.detail = metric + (met ? " OK " : " FAIL ") + fmt2(actual) + " (" + op + " " + fmt2(required) + ")";
    return r;
}

// Takes a new measurement on each call; for several limits check_constraints shares a single one.
ConstraintResult check_constraint(const std::string& expression, const ResourceReader& reader) {
    return check_constraint(expression, get_resource_info(reader));
}

std::vector<ConstraintResult> check_constraints(const std::vector<std::string>& expressions,
                                                const ResourceReader& reader) {
    std::vector<ConstraintResult> out;
    // Returns before measuring, so an empty list costs no sampling wait and cannot fail on
    // unreadable resources.
    if (expressions.empty()) return out;
    const auto info = get_resource_info(reader);
    // One malformed expression throws out of the loop, and the results gathered before it are
    // lost.
    for (const auto& e : expressions) out.push_back(check_constraint(e, info));
    return out;
}

// With info given nothing is measured and the reader is not used.
common::Json get_resource_budget(const std::optional<ResourceInfo>& info, const ResourceReader& reader) {
    const ResourceInfo i = info ? *info : get_resource_info(reader);
    common::Json j = common::Json::object();
    j["ram_free_gb"] = i.ram_available_gb;
    // The subtraction is rounded again because 100.0 minus a one-decimal double can leave a long
    // binary tail.
    j["ram_free_percent"] = common::py_round(100.0 - i.ram_used_percent, 1);
    j["cpu_free_percent"] = common::py_round(100.0 - i.cpu_percent, 1);
    j["disk_free_gb"] = i.disk_free_gb;
    // This is the complement of a share that ignores reserved blocks, so it can differ from free
    // space over the full disk size.
    j["disk_free_percent"] = common::py_round(100.0 - i.disk_used_percent, 1);
    return j;
}

common::Json get_resource_snapshot(const std::vector<ServiceProbe>& services,
                                   const std::vector<std::string>& constraints, const ResourceReader& reader) {
    // Measured once, so that resources, constraints and budget in the snapshot describe the same
    // moment.
    const auto info = get_resource_info(reader);
    common::Json j = common::Json::object();
    j["resources"] = info.to_json();
    common::Json svc = common::Json::array();
    // An empty service list still reports the defaults here, whereas empty constraints give an
    // empty array.
    for (const auto& s : check_services(services, reader)) svc.push_back(s.to_json());
    j["services"] = svc;
    common::Json con = common::Json::array();
    for (const auto& c : constraints) con.push_back(check_constraint(c, info).to_json());
    j["constraints"] = con;
    j["budget"] = get_resource_budget(info, reader);
    return j;
}

}  // namespace pipeline::orchestrator
