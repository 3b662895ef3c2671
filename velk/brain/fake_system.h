/*
 * Feeds made-up host readings to a SystemReader, through files written below its root and through
 * public fields that the overrides return afresh at each call, so a test can change a reading
 * between two calls.
 */
#pragma once
// Test-only: a SystemReader over a fake root folder whose system-call readings are plain fields.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "velk/brain/system_reader.h"

namespace velk::brain::testing {

class FakeSystem : public SystemReader {
  public:
    explicit FakeSystem(std::filesystem::path root) : SystemReader(root) {}

    void write(const std::string& path, const std::string& text) const {
        // Drops the leading slash, since joining an absolute path would replace the root and write
        // to the real one. The path must therefore begin with a slash.
        const auto full = root() / path.substr(1);
        std::filesystem::create_directories(full.parent_path());
        // The temporary stream closes at the end of the statement, so the text is complete when
        // write returns.
        std::ofstream(full, std::ios::binary | std::ios::trunc) << text;
    }
    // /proc/stat with the given busy and idle jiffies; /proc/meminfo with total and available MB.
    void set_cpu(uint64_t busy, uint64_t idle) const {
        // Busy goes into the first number and idle into the fourth.
        write("/proc/stat", "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n");
    }
    void set_memory(int64_t total_mb, int64_t available_mb) const {
        // Sizes are turned into kB, so 2 MB is written as 2048.
        write("/proc/meminfo", "MemTotal:       " + std::to_string(total_mb * 1024) +
                                   " kB\nMemFree:  1 kB\nMemAvailable:   " + std::to_string(available_mb * 1024) +
                                   " kB\n");
    }

    std::optional<double> load = std::nullopt;
    int cpus = 4;
    std::vector<std::string> macs;
    std::string sysname = "linux";
    std::string arch = "x86_64";
    std::string cpu_name;
    uint64_t node_id = 0;
    std::optional<uint64_t> device = 2049;

    std::optional<double> load_average() const override { return load; }
    int cpu_count() const override { return cpus; }
    std::vector<std::string> hardware_addresses() const override { return macs; }
    std::string system_name() const override { return sysname; }
    std::string machine() const override { return arch; }
    std::string processor() const override { return cpu_name; }
    uint64_t node_identifier() const override { return node_id; }
    std::optional<uint64_t> root_device() const override { return device; }
};

}  // namespace velk::brain::testing
