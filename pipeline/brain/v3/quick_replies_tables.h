#pragma once
// Fixed Thai texts of the quick replies (defined in quick_replies_tables.cpp).

#include <array>
#include <string_view>

namespace pipeline::brain::v3::tables {

// Replies with several texts, one chosen at random.
extern const std::array<std::string_view, 3> GREETING_REPLIES;
extern const std::array<std::string_view, 3> GRATITUDE_REPLIES;
extern const std::array<std::string_view, 2> FAREWELL_REPLIES;
extern const std::array<std::string_view, 3> LAUGH_REPLIES;
extern const std::array<std::string_view, 2> AFFIRM_REPLIES;
extern const std::array<std::string_view, 2> UNCLEAR_REPLIES;

// Opinions: a question of what to eat gets a meal suggestion, any other request for advice the general reply.
extern const std::string_view MEAL_REQUEST_PATTERN;
extern const std::array<std::string_view, 3> MEAL_SUGGESTIONS;
extern const std::string_view OPINION_REPLY;

// Small talk: the first rule one of whose words occurs in the lower-cased text, else the fallback.
struct WordsReply {
    std::array<std::string_view, 3> words;  // unused places are empty
    std::string_view reply;
};
extern const std::array<WordsReply, 4> CHITCHAT_RULES;
extern const std::string_view CHITCHAT_FALLBACK;

// Date and time: the first rule one of whose words occurs in the lower-cased text, else the full date.
// Templates: {hour} {minute} {month} {year} {ce_year} {weekday} {day} {dd} {mm} {yyyy}.
extern const std::array<WordsReply, 3> DATETIME_RULES;
extern const std::string_view DATE_REPLY;

// Thai weekday names, Monday to Sunday.
extern const std::array<std::string_view, 7> THAI_WEEKDAYS;

}  // namespace pipeline::brain::v3::tables
