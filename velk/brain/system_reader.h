#pragma once
// Readings of the machine the brain layer needs: CPU times and memory from /proc, the load average, the CPU
// count, network hardware addresses, the operating system's name and identity files. Files are read under a
// root folder ("/" in production) so tests point it at a fake tree; the readings that are system calls are
// virtual so tests replace them. Every method is safe to call from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::brain {

struct CpuTimes {
    uint64_t idle = 0;   // idle + iowait jiffies
    uint64_t total = 0;  // all jiffies
};

class SystemReader {
  public:
    explicit SystemReader(std::filesystem::path root = "/");
    virtual ~SystemReader() = default;

    const std::filesystem::path& root() const { return root_; }
    // The contents of an absolute path below the root, or nothing.
    std::optional<std::string> read_file(std::string_view path) const;

    // The first line of /proc/stat.
    std::optional<CpuTimes> cpu_times() const;
    // True when CPU and memory readings exist (/proc/stat and /proc/meminfo read).
    bool has_readings() const;
    // /proc/meminfo MemTotal and MemAvailable in bytes.
    virtual std::optional<int64_t> total_memory_bytes() const;
    std::optional<int64_t> available_memory_bytes() const;

    // One-minute load average (getloadavg).
    virtual std::optional<double> load_average() const;
    virtual int cpu_count() const;
    // Hardware addresses ("aa:bb:...") of the interfaces of address family 17 (packet sockets).
    virtual std::vector<std::string> hardware_addresses() const;
    // uname: the system's name in lower case ("linux", "darwin") and the machine ("x86_64").
    virtual std::string system_name() const;
    virtual std::string machine() const;
    // The processor name the platform reports ("" on most Linux systems).
    virtual std::string processor() const;
    // A 48-bit node identifier: the first non-zero hardware address, else 0.
    virtual uint64_t node_identifier() const;
    // The device number of the root directory.
    virtual std::optional<uint64_t> root_device() const;

  private:
    std::filesystem::path root_;
};

}  // namespace velk::brain
