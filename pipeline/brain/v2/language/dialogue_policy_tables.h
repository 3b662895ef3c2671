#pragma once
// Tables of the dialogue policy: transitions, required fields, Thai questions and their options, guide and
// completion texts, filler words, tutorial step lists and follow-ups. Sizes are the documented counts.

#include <array>
#include <cstddef>
#include <string_view>

#include "pipeline/brain/v2/language/language_engine.h"

namespace pipeline::brain::v2::language::tables {

struct Transition {
    std::string_view state;
    std::string_view trigger;
    std::string_view next;
};

struct FieldText {
    std::string_view key;
    std::string_view text;
};

struct FieldSlice {
    std::string_view key;
    std::size_t first;
    std::size_t count;
};

struct GuideTexts {
    std::string_view progress;
    std::string_view next;
    std::string_view complete;
    std::string_view continue_text;
};

// Intents with their required fields in order ("" = no further field). Intents not listed need nothing.
struct RequiredFields {
    IntentType intent;
    std::array<std::string_view, 2> fields;
};

extern const std::array<Transition, 13> STATE_TRANSITIONS;
extern const std::array<FieldText, 12> CLARIFICATION_TEMPLATES;
extern const std::array<std::string_view, 24> QUESTION_OPTION_WORDS;
extern const std::array<FieldSlice, 6> QUESTION_OPTIONS;
extern const GuideTexts GUIDE_TEMPLATES;
extern const std::array<FieldText, 5> COMPLETION_TEMPLATES;
extern const std::array<std::string_view, 33> FILLER_WORDS;
extern const std::array<std::string_view, 30> MULTI_STEP_WORDS;
extern const std::array<FieldSlice, 5> MULTI_STEP_TOPICS;
extern const std::array<RequiredFields, 10> REQUIRED_FIELDS;
extern const std::array<std::string_view, 4> TUTORIAL_STEPS;
extern const std::array<std::string_view, 4> GENERIC_STEPS;
extern const std::array<std::string_view, 5> CODE_TUTORIAL_WORDS;
extern const std::array<FieldText, 7> FOLLOW_UPS;

}  // namespace pipeline::brain::v2::language::tables
