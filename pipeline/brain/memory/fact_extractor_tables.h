#pragma once
// The fact patterns, tried in this order. Every pattern but the first ignores case as a whole; the first
// ignores it only in its verb group, so the name it captures must start with a capital letter.

#include <array>
#include <string_view>

namespace pipeline::brain::memory::tables {

struct FactPattern {
    std::string_view category;
    std::string_view pattern;  // Python regex dialect
    double confidence;
    bool ignore_case;
};

extern const std::array<FactPattern, 7> FACT_PATTERNS;

}  // namespace pipeline::brain::memory::tables
