// Runs fuzz targets over their seed corpora: `velk_fuzz_replay <target> <file or folder>...`. Each input
// is run once; a crash or sanitizer report ends the program, which fails the test that ran it.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_target.h"

namespace velk_fuzz {

namespace {
// Built on first call, so targets registering from other files' static initialisers find the map
// ready in whatever order those run. It is never freed, so no exit-time destructor can take it
// away.
std::map<std::string, TargetFn>& targets() {
    static auto* t = new std::map<std::string, TargetFn>();
    return *t;
}

std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

bool register_target(const char* name, TargetFn fn) {
    targets()[name] = fn;
    return true;
}

}  // namespace velk_fuzz

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    auto& all = velk_fuzz::targets();
    // The order matters: argv[1] is read only once argc shows it exists, and an unknown name must
    // stop here, because the lookup with [] below would insert a null function and call it.
    if (argc < 3 || !all.count(argv[1])) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...\ntargets:", argv[0]);
        for (const auto& [name, fn] : all) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const velk_fuzz::TargetFn fn = all[argv[1]];
    std::vector<fs::path> inputs;
    for (int i = 2; i < argc; ++i) {
        const fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            // Takes only the files directly in the folder; subfolders are not entered.
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else if (fs::is_regular_file(p)) {
            inputs.push_back(p);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }
    // An empty corpus counts as a failure, so a test cannot pass without running anything.
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs for %s\n", argv[1]);
        return 2;
    }
    // Folder iteration has no fixed order, and some targets keep state between inputs, so sorting
    // makes a run repeatable.
    std::sort(inputs.begin(), inputs.end());
    for (const auto& p : inputs) {
        const auto bytes = velk_fuzz::read_all(p);
        fn(bytes.data(), bytes.size());
    }
    std::printf("%s: %zu inputs ran\n", argv[1], inputs.size());
    return 0;
}
