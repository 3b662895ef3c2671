#pragma once
// Test-only helper for the quality, audit and maintenance modules: a temporary project folder, a folder
// of fixtures for the stand-in tools of tests/fakes/bin/quality (put first on PATH), and readers for what
// the stand-ins recorded, and a reader of what one logger writes. Include from *_test.cpp files only.

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "common/log.h"
#include "common/test_support.h"

namespace pipeline::modules::testing {

class QualityFixture {
  public:
    QualityFixture() : project_(root_.path() / "project"), tools_(root_.path() / "tools") {
        std::filesystem::create_directories(project_);
        std::filesystem::create_directories(tools_);
        root_.set("FAKE_TOOLS_DIR", tools_.string());
        const char* old = std::getenv("PATH");
        root_.set("PATH", fakes_dir().string() + ":" + (old ? old : "/usr/bin:/bin"));
        root_.set("VELK_QUALITY_TOOL_TIMEOUT_S", "20");
        // The stand-ins are steered by variables and log under /tmp, which the sandbox keeps from them (its own tests
        // cover it): these runs take the fallback.
        root_.set("VELK_BWRAP", "off");
        root_.unset("DATABASE_URL");
        root_.unset("SUPABASE_URL");
        root_.unset("SUPABASE_SERVICE_KEY");
    }

    static std::filesystem::path fakes_dir() {
        return std::filesystem::path(VELK_TEST_SOURCE_DIR) / "tests" / "fakes" / "bin" / "quality";
    }

    const std::filesystem::path& project() const { return project_; }
    const std::filesystem::path& tools() const { return tools_; }
    common::testing::TempRoot& env() { return root_; }

    // Writes a file under the project (folders created).
    void write(const std::filesystem::path& relative, std::string_view text) const {
        write_file(project_ / relative, text);
    }
    // What a stand-in prints and how it exits, by its key ("bandit", "npm-audit", "npx-eslint").
    void tool_output(const std::string& key, std::string_view out, int exit_code = 0) const {
        write_file(tools_ / (key + ".out"), out);
        write_file(tools_ / (key + ".exit"), std::to_string(exit_code));
    }
    void tool_file(const std::string& name, std::string_view text) const { write_file(tools_ / name, text); }

    // The calls a stand-in recorded: each call's arguments.
    std::vector<std::vector<std::string>> calls(const std::string& key) const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(tools_ / (key + ".argv"));
        std::vector<std::string> current;
        for (std::string line; std::getline(in, line);) {
            if (line == "--") {
                out.push_back(current);
                current.clear();
            } else {
                current.push_back(line);
            }
        }
        return out;
    }
    std::string recorded(const std::string& name) const { return read_file(tools_ / name); }

    // Leaves only the named stand-ins on PATH (every other program is then missing).
    void only_tools(const std::vector<std::string_view>& names) {
        const auto bin = root_.path() / "bin";
        std::filesystem::create_directories(bin);
        for (const auto name : names)
            std::filesystem::create_symlink(fakes_dir() / std::string(name), bin / std::string(name));
        root_.set("PATH", bin.string());
    }

    static void write_file(const std::filesystem::path& path, std::string_view text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

  private:
    common::testing::TempRoot root_;
    std::filesystem::path project_;
    std::filesystem::path tools_;
};

// The messages of one named logger at `from` and above (by default its warnings) while this lives.
class LogLines {
  public:
    explicit LogLines(const std::string& logger_name, spdlog::level::level_enum from = spdlog::level::warn)
        : logger_(common::logger(logger_name)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        sink_->set_pattern("%v");
        sink_->set_level(from);
        logger_.sinks().push_back(sink_);
    }
    ~LogLines() { std::erase(logger_.sinks(), sink_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> out = sink_->last_formatted();
        for (auto& line : out)
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return out;
    }

  private:
    spdlog::logger& logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace pipeline::modules::testing
