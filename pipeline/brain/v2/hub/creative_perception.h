#pragma once
// The text side of the creative, long-form and perception handlers: which kind of writing a request asks
// for and on what, how a long answer is laid out from facts, and what can be answered straight from a
// percept. Pure functions; any thread.

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::hub {

// "กลอน 8", "กลอน", "โคลง", ..., "สุภาษิต" (also for "คำคม"), "นิทาน", ..., "poem", ..., else "งานเขียน".
std::string detect_creative_type(const std::string& text);
// The topic after "เรื่อง", "เกี่ยวกับ", ...; else the request with its "write a poem" phrase removed.
std::string extract_creative_topic(const std::string& text);
// The least length a composition of the type needs to be used.
std::size_t creative_min_length(const std::string& creative_type);
// An introduction, the base text's further paragraphs and up to five distinct facts, with a conclusion
// once there are two sections or more.
std::string structure_longform(const std::string& base_text, const std::string& topic,
                               const std::vector<std::string>& facts);
// An answer to a question about the attached input, taken from the percept in the context
// (`_percept_signals`, `perception_modalities`, `ocr_text`); none for any other question.
std::optional<std::string> try_answer_from_perception(const std::string& question, const std::string& perception_text,
                                                      const common::Json& context);
// The percept's headings and marked lines, at most 15 lines and 1000 characters.
std::string summarize_perception(const std::string& perception_text, const std::vector<std::string>& modalities = {});

}  // namespace pipeline::brain::v2::hub
