// Readings of this machine through the operating system.

#include "pipeline/brain/v2/compose/platform_probe.h"

#include <sys/utsname.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysinfo.h>
#endif

#include <fstream>
#include <sstream>
#include <thread>

#include "common/process.h"

namespace pipeline::brain::v2::compose {

std::optional<std::string> PlatformProbe::run(const std::vector<std::string>& argv) const {
    common::ProcessOptions options;
    options.timeout_s = 5.0;
    options.max_output = 1 << 20;
    const common::ProcessResult r = common::run(common::Sandbox::own, argv, options);
    if (!r.ok()) return std::nullopt;
    return r.out;
}

std::optional<std::string> PlatformProbe::read_file(const std::string& path) const {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file yields an empty string, not nullopt; only a failed open gives nothing.
    text << in.rdbuf();
    return text.str();
}

std::optional<double> PlatformProbe::sysinfo_total_bytes() const {
#if defined(__linux__)
    struct sysinfo info {};
    if (::sysinfo(&info) != 0 || info.totalram == 0) return std::nullopt;
    // The kernel reports totalram in units of mem_unit bytes. Converting both factors first keeps
    // the product out of integer arithmetic, where it could overflow.
    return static_cast<double>(info.totalram) * static_cast<double>(info.mem_unit);
#else
    return std::nullopt;
#endif
}

std::optional<double> PlatformProbe::sysconf_total_bytes() const {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 for a value it can't supply, so both are checked before multiplying. For
    // example, 4194304 pages of 4096 bytes give 17179869184 bytes.
    if (pages <= 0 || size <= 0) return std::nullopt;
    return static_cast<double>(pages) * static_cast<double>(size);
}

unsigned PlatformProbe::logical_cores() const { return std::thread::hardware_concurrency(); }

// Accepts either spelling of the processor name, and a failed uname counts as false.
bool PlatformProbe::is_macos_arm() const {
    struct utsname u {};
    if (::uname(&u) != 0) return false;
    const std::string sys = u.sysname;
    const std::string machine = u.machine;
    return sys == "Darwin" && (machine == "arm64" || machine == "aarch64");
}

const PlatformProbe& system_probe() {
    // The static is initialised once even when threads race to it. The object is never deleted, so
    // the reference stays valid for code that runs during process exit.
    static const PlatformProbe* probe = new PlatformProbe();
    return *probe;
}

}  // namespace pipeline::brain::v2::compose
