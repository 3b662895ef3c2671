#pragma once
// Fixed texts of the answer pipeline (defined in pipeline_tables.cpp).

#include <array>
#include <string_view>

#include "pipeline/brain/v3/understanding_tables.h"

namespace pipeline::brain::v3::tables {

// Closing particle of the engine's polite Thai.
extern const std::string_view PARTICLE;
// No-data reply; "{topic}" is replaced by the topic, or NO_DATA_TOPIC when the question names none.
extern const std::string_view NO_DATA_REPLY;
extern const std::string_view NO_DATA_TOPIC;
// Date note; "{date}" is replaced by thai_date_text of now.
extern const std::string_view DATE_NOTE;
// Words that make a question ask about the present: Thai anywhere, English as whole words.
extern const std::array<std::string_view, 6> PRESENT_WORDS_THAI;
extern const std::array<std::string_view, 4> PRESENT_WORDS_ENGLISH;
// Thai month names, January to December.
extern const std::array<std::string_view, 12> THAI_MONTHS;

}  // namespace pipeline::brain::v3::tables
