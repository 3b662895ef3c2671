#pragma once
// Literal vocabulary of the knowledge expander.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::knowledge {

struct ExpanderPattern {
    std::string_view pattern;  // PCRE2, anchored, caseless; group 1 the subject, group 2 the object
    std::string_view fact_type;
    std::string_view predicate;
};
struct ExpanderTagRule {
    std::string_view tag;
    std::string_view words;  // '|'-separated substrings
};
struct ExpanderGapText {
    std::string_view fact_type;
    std::string_view gap;  // "{topic}" stands for the topic
    std::string_view question;
};

extern const std::array<ExpanderPattern, 14> EXPANDER_PATTERNS;
extern const std::array<std::string_view, 10> EXPANDER_PROPERTY_WORDS;
extern const std::array<ExpanderTagRule, 3> EXPANDER_TAG_RULES;
extern const std::array<ExpanderGapText, 7> EXPANDER_GAP_TEXTS;
extern const std::string_view EXPANDER_FEW_FACTS_GAP;       // "{topic}" and "{count}"
extern const std::string_view EXPANDER_FEW_FACTS_QUESTION;  // "{topic}"

}  // namespace pipeline::brain::v2::knowledge
