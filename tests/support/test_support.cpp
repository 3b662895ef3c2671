/*
 * Gives a test its own folders and environment variables, and undoes both when the objects go out
 * of scope. TempRoot changes variables through set and unset, which first record the old value,
 * and its destructor plays those records back before removing the folder. ScratchTree only owns a
 * folder to write files into and leaves the environment alone.
 */
#include "common/test_support.h"

#include <random>

namespace common::testing {

TempRoot::TempRoot() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("velk-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_ / "home");
    set("VELK_ROOT", dir_.string());
    set("VELK_HOME", (dir_ / "velk").string());
    set("HOME", (dir_ / "home").string());
    unset("APPDATA");
}

TempRoot::~TempRoot() {
    // Newest first, since a name changed twice has two records: if HOME was A, then set to B and
    // C, the records are A, B, and undoing B then A ends at A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    forget_read_once_settings();
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the program.
    std::filesystem::remove_all(dir_, ec);
}

void TempRoot::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    forget_read_once_settings();
}

void TempRoot::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    forget_read_once_settings();
}

void TempRoot::remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // An empty optional means the variable did not exist, which is kept apart from one set to an
    // empty string.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

ScratchTree::ScratchTree(const std::string& prefix) {
    std::random_device rd;
    dir_ =
        std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
}

ScratchTree::~ScratchTree() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void ScratchTree::write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << text;
}

}  // namespace common::testing
