#pragma once
// Test helpers for the desktop node: the tray module beside the program, the desktop environment, and a
// private Xvfb server to run it under. Header-only; tests only.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/text.h"
#include "tests/e2e/node_process.h"

namespace tests::e2e {

inline std::filesystem::path tray_module() { return velk_node_binary().parent_path() / "velk_tray.so"; }

// The desktop environment: not a container, no display unless the test gives one.
inline std::map<std::string, std::string> desktop_env(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env = {{"container", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                              {"VELK_CONTAINER_MARKER", "/nonexistent/.dockerenv"}};
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
}

// A private X server on a display number of its own choosing; its screen is a file (for screenshots).
class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fb = fb_dir_.path().string();
        const std::string fd_arg = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd_arg, "-screen", "0", "800x600x24", "-nolisten", "tcp",
                                         "-fbdir", fb};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execvp("Xvfb", argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&p, 1, 500) > 0) {
                char buf[32];
                ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n <= 0) break;
                number.append(buf, static_cast<std::size_t>(n));
            }
        }
        ::close(fds[0]);
        if (number.find('\n') != std::string::npos) display_ = ":" + common::strip(number);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }
    // A copy of the screen as it is now (XWD format).
    void screenshot(const std::string& name) const {
        std::error_code ec;
        std::filesystem::create_directories(shots_dir(), ec);
        std::filesystem::copy_file(fb_dir_.path() / "Xvfb_screen0", shots_dir() / (name + ".xwd"),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    static std::filesystem::path shots_dir() {
        return std::filesystem::temp_directory_path() / ("velk-tray-screens-" + std::to_string(::getpid()));
    }

  private:
    common::testing::TempRoot fb_dir_;
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace tests::e2e
