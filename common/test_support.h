#pragma once
// Test-only helper: a fresh temporary folder that the settings roots point at for one test, so tests
// never write into the source tree or the user's home. Header-only; include from *_test.cpp files only.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/settings_registry.h"

namespace common::testing {

class TempRoot {
public:
    TempRoot() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("velk-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_ / "home");
        set("VELK_ROOT", dir_.string());
        set("VELK_HOME", (dir_ / "velk").string());
        set("HOME", (dir_ / "home").string());
        unset("APPDATA");
    }
    ~TempRoot() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        forget_read_once_settings();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    // Sets an environment variable for the life of this object.
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
        forget_read_once_settings();
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
        forget_read_once_settings();
    }

private:
    void remember(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A scratch copy of a source tree for the checks that read the build's own files: a fresh folder named
// `<prefix>-<random>` under the temporary folder, removed with the object, and files written into it by
// their path relative to it.
class ScratchTree {
public:
    explicit ScratchTree(const std::string& prefix) {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    ~ScratchTree() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    void write(const std::string& rel, const std::string& text) {
        std::filesystem::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary) << text;
    }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace common::testing
