/*
 * Answers the PlatformProbe calls from public fields that a test fills in, so measuring code runs
 * without touching the real machine. run and read_file look up the exact command or path and
 * return nothing when it is absent, which makes the caller move on to its next source.
 * machine_with_gb prepares the common case of a known memory size and core count.
 */
#pragma once
// Test-only: a machine made of canned readings, for the hardware profile and accelerator tests.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/brain/v2/compose/platform_probe.h"

namespace pipeline::brain::v2::compose::testing {

class FakeProbe : public PlatformProbe {
  public:
    std::map<std::string, std::string> programs;  // argv joined by blanks -> standard output
    std::map<std::string, std::string> files;
    std::optional<double> sysinfo_bytes;
    std::optional<double> sysconf_bytes;
    unsigned logical = 0;
    bool macos_arm = false;
    // Mutable because run is const. Commands are recorded in call order, including those without a
    // canned output; file reads are not.
    mutable std::vector<std::string> calls;

    std::optional<std::string> run(const std::vector<std::string>& argv) const override {
        std::string key;
        // The key for {"sysctl", "-n", "hw.memsize"} is "sysctl -n hw.memsize".
        for (const auto& a : argv) key += (key.empty() ? "" : " ") + a;
        calls.push_back(key);
        auto it = programs.find(key);
        if (it == programs.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> read_file(const std::string& path) const override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    std::optional<double> sysinfo_total_bytes() const override { return sysinfo_bytes; }
    std::optional<double> sysconf_total_bytes() const override { return sysconf_bytes; }
    unsigned logical_cores() const override { return logical; }
    bool is_macos_arm() const override { return macos_arm; }
};

// A machine whose total memory is `gb` by /proc/meminfo.
inline FakeProbe machine_with_gb(double gb, unsigned cores = 8) {
    FakeProbe p;
    // For 16 this writes 16777216 kB, which measure_ram_gb divides back to 16.0.
    p.files["/proc/meminfo"] = "MemTotal:       " + std::to_string(static_cast<long long>(gb * 1024 * 1024)) +
                               " kB\nMemFree: 1 kB\n";
    p.logical = cores;
    return p;
}

}  // namespace pipeline::brain::v2::compose::testing
