#pragma once
// Shared plumbing of the math and logic solvers (not a public interface): compiled patterns and
// answer formatting.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/regex.h"

namespace pipeline::brain::v3::solver {

// The pattern compiled once per (pattern, flags) for the life of the process; thread-safe.
const common::Regex& rx(std::string_view pattern, unsigned flags = common::RE_NONE);

inline bool found(std::string_view pattern, std::string_view text, unsigned flags = common::RE_NONE) {
    return rx(pattern, flags).test(text);
}

inline bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// Fills a table format's "{}" fields in order.
template <typename... Args>
std::string format(std::string_view f, Args&&... args) {
    return fmt::format(fmt::runtime(f), std::forward<Args>(args)...);
}

}  // namespace pipeline::brain::v3::solver
