#pragma once
// The machine readings the hardware profile and the similarity accelerator rely on, behind one small
// interface so tests can stand in for any machine. The default implementation asks this machine.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pipeline::brain::v2::compose {

class PlatformProbe {
  public:
    virtual ~PlatformProbe() = default;

    // Runs an outside program (argument vector, 5-second time-out) and returns its standard output, or
    // nothing when it cannot start, times out or exits with a non-zero status.
    virtual std::optional<std::string> run(const std::vector<std::string>& argv) const;
    // The whole file, or nothing when it cannot be read.
    virtual std::optional<std::string> read_file(const std::string& path) const;
    // Total memory in bytes from the system resource readings (sysinfo), if any.
    virtual std::optional<double> sysinfo_total_bytes() const;
    // Physical pages times the page size from the system configuration values, if any.
    virtual std::optional<double> sysconf_total_bytes() const;
    // Logical processors, 0 when unknown.
    virtual unsigned logical_cores() const;
    // True on macOS on an arm64 (aarch64) processor.
    virtual bool is_macos_arm() const;
};

// The probe of this machine; lives for the whole process. Safe from any thread.
const PlatformProbe& system_probe();

}  // namespace pipeline::brain::v2::compose
