#pragma once
// The logic solver's vocabulary: patterns in the order the rules try them, answer formats (fmt-style "{}"
// fields, filled in the order the rule names them), the weekday maps, the category words and the riddles.

#include <array>
#include <string_view>

namespace pipeline::brain::v3::logic_tables {

struct DayEntry {
    std::string_view name;
    int index;  // 0 = Monday
};

struct Category {
    std::string_view name;
    const std::string_view* words;
    std::size_t count;
};

struct Riddle {
    std::string_view trigger;
    std::string_view answer;
};

extern const std::array<std::string_view, 7> THAI_DAYS;
// The bare names first, then with the "วัน" prefix: the first entry found in a text is its start day.
extern const std::array<DayEntry, 14> DAY_MAP;
// Categories in the order a word is looked up; the first list holding it exactly wins.
extern const std::array<Category, 9> CATEGORY_WORDS;

extern const std::array<std::string_view, 5> SUMMATION_PATTERNS;
extern const std::array<std::string_view, 4> SUMMATION_FORMATS;
extern const std::array<std::string_view, 2> SYSTEM_PATTERNS;
extern const std::array<std::string_view, 1> SYSTEM_FORMATS;
extern const std::array<std::string_view, 3> CONTINUATION_PATTERNS;
extern const std::array<std::string_view, 3> CONTINUATION_FORMATS;
extern const std::array<std::string_view, 5> TRANSITIVE_PATTERNS;
extern const std::string_view TRANSITIVE_MODAL;
extern const std::string_view TRANSITIVE_ASKING;
// A superlative a question asks with: of the lowest item or of the highest.
struct Superlative {
    std::string_view word;
    bool lowest;
};
extern const std::array<Superlative, 8> TRANSITIVE_WORDS;
// 0 yes, 1 no, 2 the item a superlative names, 3 the greater of two, 4 the order.
extern const std::array<std::string_view, 5> TRANSITIVE_FORMATS;
extern const std::array<std::string_view, 2> DAY_PATTERNS;
extern const std::array<std::string_view, 2> DAY_FORMATS;
extern const std::array<std::string_view, 3> ODD_PATTERNS;
extern const std::array<std::string_view, 2> ODD_FORMATS;
extern const std::array<std::string_view, 2> ITEM_PATTERNS;
extern const std::array<std::string_view, 4> ITEM_FORMATS;
extern const std::array<std::string_view, 2> CLOCK_PATTERNS;
extern const std::array<std::string_view, 1> CLOCK_FORMATS;
extern const std::array<std::string_view, 4> DOOR_PATTERNS;
extern const std::string_view DOOR_ANSWER;
extern const std::array<std::string_view, 8> LIAR_PATTERNS;
extern const std::array<std::string_view, 3> LIAR_ANSWERS;
extern const std::array<std::string_view, 2> SEQUENCE_PATTERNS;
extern const std::array<std::string_view, 13> SEQUENCE_FORMATS;
extern const std::array<std::string_view, 2> PATTERN_PATTERNS;
extern const std::array<std::string_view, 1> PATTERN_FORMATS;
extern const std::array<std::string_view, 2> EXCHANGE_PATTERNS;
extern const std::array<std::string_view, 1> EXCHANGE_FORMATS;
extern const std::array<std::string_view, 3> MEDICINE_PATTERNS;
extern const std::array<std::string_view, 4> MEDICINE_FORMATS;
extern const std::array<std::string_view, 13> COMBINATORICS_PATTERNS;
extern const std::array<std::string_view, 12> COMBINATORICS_FORMATS;
extern const std::array<std::string_view, 2> SOCKS_PATTERNS;
extern const std::array<std::string_view, 1> SOCKS_FORMATS;
extern const std::array<std::string_view, 39> ADVANCED_PATTERNS;
extern const std::array<std::string_view, 25> ADVANCED_FORMATS;
extern const std::array<Riddle, 15> RIDDLES;

}  // namespace pipeline::brain::v3::logic_tables
