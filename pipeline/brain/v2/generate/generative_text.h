#pragma once
// Text helpers shared by the generative engine's models: words, sentences, sentence types, skeletons.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::generate {

// Runs of 2 to 30 Thai-block characters (U+0E00..U+0E7F) or of 2 to 30 Latin letters, left to right.
std::vector<std::string> gen_words(std::string_view text);
// gen_words less the stop words.
std::vector<std::string> gen_content_words(std::string_view text);
// The entry's value at `key` as text: absent reads empty, a non-text value is written as JSON.
std::string entry_field(const common::Json& entry, std::string_view key);
// Splits after white space that follows one of ค ร ั บ ่ ะ เ ล ย น or a full stop, and at line breaks.
std::vector<std::string> split_sentences(std::string_view text);
// The first type (in table order) with the most keyword hits, else "general".
std::string sentence_type(std::string_view sentence);
// A skeleton with slots {S} {V} {O} {C} {R} {D} for the first content words, or nothing.
std::optional<std::string> extract_skeleton(std::string_view sentence);
// Whether a skeleton keeps at least one non-blank piece and one Thai piece between its slots.
bool skeleton_is_clean(std::string_view skeleton);

}  // namespace pipeline::brain::v2::generate
