#pragma once
// Test helper: a table of questions for one of the exact solvers, each with the answer it must give or
// none when the solver must stay silent.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pipeline::brain::v3::solver_cases {

struct SolverCase {
    std::string question;
    std::optional<std::string> want;  // nothing: the solver must not answer
};

template <typename Solver>
void expect_solver_answers(Solver solver, const std::vector<SolverCase>& cases) {
    for (const auto& c : cases) {
        const std::optional<std::string> got = solver(c.question);
        if (c.want) {
            EXPECT_EQ(got.value_or("<nothing>"), *c.want) << "question: " << c.question;
        } else {
            EXPECT_FALSE(got) << "question: " << c.question << " answered " << got.value_or("");
        }
    }
}

}  // namespace pipeline::brain::v3::solver_cases
