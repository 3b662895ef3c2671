#pragma once
// Vocabulary of the chat turn: what keeps a message away from the predictive cache, the output gate's
// markers, and the fixed texts a turn may add.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::hub::chat_tables {

// A message holding any of these characters or words is arithmetic: the predictive cache never serves it.
extern const std::array<std::string_view, 7> ARITHMETIC_CHARS;
extern const std::array<std::string_view, 53> ARITHMETIC_WORDS;

// Replies starting (after leading blanks) with one of these are dictionary scrapes.
extern const std::array<std::string_view, 4> DICTIONARY_HEADS;
// Web markers that make a " · " prefix a scraped source name.
extern const std::array<std::string_view, 4> WEB_MARKERS;

extern const std::string_view NO_DATA_HEAD;
extern const std::string_view NO_DATA_TAIL;
extern const std::string_view NO_DATA_STAGES_NONE;
// What the no-data reply names when the intent has no topic: never the message, which may hold what the
// masker missed.
extern const std::string_view NO_DATA_NO_TOPIC;
extern const std::string_view DISCLAIMER;
// "Message too long: <n> characters (max <cap>)".
extern const std::string_view MESSAGE_TOO_LONG;

}  // namespace pipeline::brain::v2::hub::chat_tables
