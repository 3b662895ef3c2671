#pragma once
// Pros and cons of each architecture pattern, in Thai and English as shown to the stakeholder.

#include <array>
#include <string_view>

namespace pipeline::modules::design::tables {

struct PatternProsCons {
    std::string_view key;
    std::array<std::string_view, 3> pros;  // unused slots are empty
    std::array<std::string_view, 3> cons;
};
extern const std::array<PatternProsCons, 4> PATTERN_PROS_CONS;

}  // namespace pipeline::modules::design::tables
