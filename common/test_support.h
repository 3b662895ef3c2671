#pragma once
// Test-only helper: a fresh temporary folder that the settings roots point at for one test, so tests
// never write into the source tree or the user's home. For tests and benchmarks only: its definitions are
// in tests/support/ (velk_test_support, which every test and benchmark program links).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/settings_registry.h"

namespace common::testing {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    // Sets an environment variable for the life of this object.
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A scratch copy of a source tree for the checks that read the build's own files: a fresh folder named
// `<prefix>-<random>` under the temporary folder, removed with the object, and files written into it by
// their path relative to it.
class ScratchTree {
public:
    explicit ScratchTree(const std::string& prefix);
    ~ScratchTree();
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    void write(const std::string& rel, const std::string& text);
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// A command line as a shell splits it: blanks separate words, double quotes hold a word together.
inline std::vector<std::string> shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

}  // namespace common::testing
