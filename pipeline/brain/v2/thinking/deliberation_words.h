#pragma once
// Word matching the deliberation engines share: which stored procedures a question names by their name
// words or tags.

#include <string>
#include <unordered_set>

#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::thinking {

// The white-space words of the lower-cased text.
std::unordered_set<std::string> lower_word_set(const std::string& text);
// True when a word of the procedure's name (lower-cased, "_" read as a space) is among `words`, or, with
// `tags`, one of its lower-cased tags is.
bool names_a_word(const store::Procedure& proc, const std::unordered_set<std::string>& words, bool tags);

}  // namespace pipeline::brain::v2::thinking
