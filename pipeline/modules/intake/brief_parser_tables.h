#pragma once
// The brief parser's vocabulary: stop words, heuristic signals and clarification questions.

#include <array>
#include <string_view>

namespace pipeline::modules::intake::tables {

extern const std::array<std::string_view, 21> STOP_WORDS;

struct TypeSignals {
    std::string_view type;
    std::array<std::string_view, 4> signals;  // unused slots are empty
};
extern const std::array<TypeSignals, 10> TYPE_SIGNALS;

extern const std::array<std::string_view, 3> ENTERPRISE_SIGNALS;
extern const std::array<std::string_view, 3> COMPLEX_SIGNALS;
extern const std::array<std::string_view, 3> SIMPLE_SIGNALS;
extern const std::array<std::string_view, 2> SCALE_SIGNALS;
extern const std::array<std::string_view, 3> PRODUCTION_SIGNALS;
extern const std::array<std::string_view, 3> PLOVEX_SIGNALS;
extern const std::array<std::string_view, 3> MEMORY_SIGNALS;
extern const std::array<std::string_view, 3> TRAINING_SIGNALS;

// Gap questions: the field whose absence (or, for the budget, zero) asks it, and the question.
struct GapQuestion {
    std::string_view field;
    std::string_view question;
};
extern const std::array<GapQuestion, 5> GAP_QUESTIONS;

}  // namespace pipeline::modules::intake::tables
