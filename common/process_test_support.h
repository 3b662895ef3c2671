#pragma once
// Test-only helpers for runs of untrusted code: a secret planted in this test process's own starting
// environment (a child reads its parent's environment as the parent started, so a setenv would prove
// nothing), the lines a logger wrote, and a look for processes by a marker in their command line.
// Header-only; include from *_test.cpp files only.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "common/log.h"
#include "common/process.h"

namespace common::testing {

// A planted API key no real setting holds.
inline const std::string PLANTED_API_KEY = "sk-ant-planted-7f3c9e1d2b4a";

// In a copy of this test binary started with ANTHROPIC_API_KEY=PLANTED_API_KEY in its environment: true, and
// the caller runs the test's body. In the first run: runs the current test in such a copy, expects it to pass,
// and answers false (the caller returns).
inline bool in_copy_with_planted_key() {
    const char* key = std::getenv("ANTHROPIC_API_KEY");
    if (key && key == PLANTED_API_KEY && std::getenv("VELK_TEST_PLANTED_COPY")) return true;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    ProcessOptions options;
    options.timeout_s = 600;
    options.extra_env = {{"ANTHROPIC_API_KEY", PLANTED_API_KEY}, {"VELK_TEST_PLANTED_COPY", "1"}};
    options.pass_env = system_setting_names();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const ProcessResult r = run(Sandbox::own, {self, "--gtest_filter=" + filter}, options);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return false;
}

// Collects what one logger writes while it lives.
class LogLines {
  public:
    explicit LogLines(const std::string& logger_name)
        : logger_(common::logger(logger_name)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        logger_.sinks().push_back(sink_);
    }
    ~LogLines() { logger_.sinks().pop_back(); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    // The lines holding `text`.
    std::vector<std::string> with(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& line : sink_->last_formatted())
            if (line.find(text) != std::string::npos) out.push_back(line);
        return out;
    }

  private:
    spdlog::logger& logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// The live (not zombie) processes whose command line holds `marker`.
inline std::vector<int> processes_marked(const std::string& marker) {
    std::vector<int> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        std::ifstream cmd(dir + "/cmdline");
        std::stringstream text;
        text << cmd.rdbuf();
        if (text.str().find(marker) == std::string::npos) continue;
        std::ifstream stat(dir + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
        found.push_back(std::atoi(e->d_name));
    }
    ::closedir(proc);
    return found;
}

// Waits for the marked processes to go: true once none is left, false after `tries` looks 20 ms apart.
inline bool marked_processes_gone(const std::string& marker, int tries = 250) {
    for (int i = 0; i < tries; ++i) {
        if (processes_marked(marker).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Runs a program that leaves a new-session child holding its output open, the child known by `marker` in its
// command line: the run ends with the program, as finished, and takes the child along. Answers the result for
// the caller's own checks of the form that ran it.
inline ProcessResult run_leaving_a_session_child(Sandbox form, const ProcessOptions& options,
                                                const std::string& marker) {
    const ProcessResult r = run(form, {"sh", "-c", "setsid sleep " + marker + " & echo started"}, options);
    EXPECT_TRUE(r.ok()) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "started\n");
    EXPECT_TRUE(marked_processes_gone(marker));
    return r;
}

}  // namespace common::testing
