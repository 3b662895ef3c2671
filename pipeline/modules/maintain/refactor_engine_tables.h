#pragma once
// The refactor engine's tables: its six patterns with their thresholds, the folders it never scans, the
// source extensions it reads, and the line expressions of its detectors (Python's regex dialect).

#include <array>
#include <string_view>

namespace pipeline::modules::maintain::tables {

struct RefactorPattern {
    std::string_view name;
    std::string_view description;
    std::string_view threshold_name;  // empty when the detector has no threshold
    int threshold;
};

extern const std::array<RefactorPattern, 6> REFACTOR_PATTERNS;
extern const std::array<std::string_view, 16> REFACTOR_SKIP_DIRS;
extern const std::array<std::string_view, 5> REFACTOR_EXTENSIONS;

struct ConfigKind {
    std::string_view kind;
    std::string_view pattern;
};
// Tried in this order on a line; the first that matches names what is hard-coded.
extern const std::array<ConfigKind, 4> CONFIG_KINDS;

// Single letters that are fine as names (loop counters, coordinates, exceptions, files).
extern const std::array<char, 7> ALLOWED_SINGLE_LETTERS;

}  // namespace pipeline::modules::maintain::tables
