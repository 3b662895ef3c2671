#pragma once
// Shared plumbing of the math and logic solvers (not a public interface): compiled patterns and
// answer formatting.

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "common/regex.h"
#include "pipeline/brain/v2/store/computation_record.h"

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

// The slots of the terms of a sequence that were the last operands read, for the working of a rule over
// them: `last(0)` the last term, `last(1)` the one before it, `at(0)` the first.
struct TermSlots {
    explicit TermSlots(std::size_t terms) : first(v2::store::noted_operand_count() - terms), count(terms) {}
    std::string at(std::size_t i) const { return "#" + std::to_string(first + i); }
    std::string last(std::size_t back) const { return at(count - 1 - back); }
    // The difference of the term `back` places before the last and the one before it: "(#3 - #2)".
    std::string difference(std::size_t back) const { return "(" + last(back) + " - " + last(back + 1) + ")"; }
    std::size_t first, count;
};

// Notes `formula` as the working of `value` on the open computation record, and gives the value back.
inline std::string worked(const std::string& formula, std::string value) {
    v2::store::note_formula(formula, value);
    return value;
}

}  // namespace pipeline::brain::v3::solver
