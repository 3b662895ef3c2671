#pragma once
// Literal vocabulary of the background learner.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::knowledge {

struct FactPattern {
    std::string_view pattern;  // PCRE2, searched caseless; group 1 the subject, group 2 the object
    std::string_view fact_type;
};

// The learner's 70 stop words are the store's 64 plus these polite particles and fillers.
extern const std::array<std::string_view, 6> LEARNER_EXTRA_STOP_WORDS;
extern const std::array<FactPattern, 15> LEARNER_FACT_PATTERNS;

}  // namespace pipeline::brain::v2::knowledge
