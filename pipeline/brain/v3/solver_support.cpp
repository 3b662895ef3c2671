#include "pipeline/brain/v3/solver_support.h"

#include <map>
#include <memory>
#include <mutex>

namespace pipeline::brain::v3::solver {

const common::Regex& rx(std::string_view pattern, unsigned flags) {
    // Keyed by the pattern text: the tables' views live for the whole process, and a pattern compiles
    // the same wherever it is written.
    static std::mutex* mu = new std::mutex;  // guards cache
    static auto* cache = new std::map<std::pair<std::string, unsigned>, std::unique_ptr<common::Regex>>;
    std::lock_guard<std::mutex> lock(*mu);
    auto key = std::make_pair(std::string(pattern), flags);
    auto it = cache->find(key);
    if (it == cache->end())
        it = cache->emplace(std::move(key), std::make_unique<common::Regex>(pattern, flags)).first;
    return *it->second;
}

}  // namespace pipeline::brain::v3::solver
