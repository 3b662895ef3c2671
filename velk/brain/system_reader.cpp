/*
 * Reads machine figures from two sources: text files below the configured root, and system calls
 * that ignore that root. CPU and memory values go through read_file() and small parsers, while
 * load, addresses and names come straight from the platform. Failed readings come back as an empty
 * optional, text or list rather than as an exception.
 */
#include "velk/brain/system_reader.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/text.h"

namespace velk::brain {

SystemReader::SystemReader(std::filesystem::path root) : root_(std::move(root)) {}

// Leading slashes are stripped because joining a path with an absolute one discards the left side,
// which would bypass the root. An existing but empty file gives an empty text, not nothing.
std::optional<std::string> SystemReader::read_file(std::string_view path) const {
    std::string rel(path);
    while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    std::ifstream in(root_ / rel, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::optional<CpuTimes> SystemReader::cpu_times() const {
    const auto text = read_file("/proc/stat");
    if (!text) return std::nullopt;
    std::istringstream in(text->substr(0, text->find('\n')));
    std::string label;
    in >> label;
    // Only the summed "cpu" row is accepted, not a per-core row such as "cpu0".
    if (label != "cpu") return std::nullopt;
    CpuTimes t;
    uint64_t v = 0;
    int i = 0;
    while (in >> v) {
        t.total += v;
        // "cpu 10 0 5 80 5" gives total 100 and idle 85. The counters accumulate from boot, so a
        // usage figure needs the difference of two readings.
        if (i == 3 || i == 4) t.idle += v;  // idle, iowait
        ++i;
    }
    if (i < 4) return std::nullopt;
    return t;
}

namespace {

std::optional<int64_t> meminfo_kb(const SystemReader& r, std::string_view key) {
    const auto text = r.read_file("/proc/meminfo");
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        // The colon check stops a key from matching a longer name that begins with it. From
        // "MemTotal:  16384 kB" strtoll skips the blanks and stops before the unit, giving 16384.
        if (line.rfind(key, 0) == 0 && line.size() > key.size() && line[key.size()] == ':') {
            return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10);
        }
    }
    return std::nullopt;
}

}  // namespace

// MemAvailable is not checked, so available_memory_bytes() may still return nothing when this is
// true.
bool SystemReader::has_readings() const { return cpu_times().has_value() && meminfo_kb(*this, "MemTotal"); }

std::optional<int64_t> SystemReader::total_memory_bytes() const {
    auto kb = meminfo_kb(*this, "MemTotal");
    if (!kb) return std::nullopt;
    return *kb * 1024;
}

std::optional<int64_t> SystemReader::available_memory_bytes() const {
    auto kb = meminfo_kb(*this, "MemAvailable");
    if (!kb) return std::nullopt;
    return *kb * 1024;
}

std::optional<double> SystemReader::load_average() const {
    double load[1];
    if (::getloadavg(load, 1) != 1) return std::nullopt;
    return load[0];
}

// The standard library may report 0 when the count is unknown, so callers must not divide by it
// unchecked.
int SystemReader::cpu_count() const { return static_cast<int>(std::thread::hardware_concurrency()); }

std::vector<std::string> SystemReader::hardware_addresses() const {
    // The set removes duplicates and sorts, so the result does not depend on the order in which
    // interfaces are listed.
    std::set<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != 17) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6) continue;
        // Six hex pairs and five colons make 17 characters, plus the terminating zero.
        char buf[18];
        std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0], ll->sll_addr[1],
                      ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
        out.insert(buf);
    }
    ::freeifaddrs(list);
    return {out.begin(), out.end()};
}

std::string SystemReader::system_name() const {
    utsname u{};
    if (::uname(&u) != 0) return "";
    return common::lower(u.sysname);
}

std::string SystemReader::machine() const {
    utsname u{};
    if (::uname(&u) != 0) return "";
    return u.machine;
}

std::string SystemReader::processor() const { return ""; }

uint64_t SystemReader::node_identifier() const {
    // The list is sorted, so the lowest non-zero address wins; adding an interface with a lower
    // one changes the identifier.
    for (const auto& mac : hardware_addresses()) {
        if (mac == "00:00:00:00:00:00") continue;
        uint64_t v = 0;
        // Steps of three skip the colons: "00:1a:2b:3c:4d:5e" becomes 0x001a2b3c4d5e.
        for (std::size_t i = 0; i < mac.size(); i += 3) v = (v << 8) | std::stoul(mac.substr(i, 2), nullptr, 16);
        if (v != 0) return v;
    }
    return 0;
}

std::optional<uint64_t> SystemReader::root_device() const {
    struct stat st{};
    if (::stat(root_.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_dev);
}

}  // namespace velk::brain
