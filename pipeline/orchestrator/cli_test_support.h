#pragma once
// Test-only: runs one of the toolkit's command-line functions in process and keeps what it printed.

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace pipeline::orchestrator::testing {

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

template <typename Main>
CliRun run_toolkit_cli(Main main, const char* program, std::initializer_list<std::string> words) {
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<const char*> argv;
    for (const auto& w : storage) argv.push_back(w.c_str());
    std::ostringstream out, err;
    CliRun r;
    r.code = main(static_cast<int>(argv.size()), argv.data(), out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

}  // namespace pipeline::orchestrator::testing
