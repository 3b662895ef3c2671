#pragma once
// Whether a found knowledge entry is about what the question asks. A keyword search finds entries that
// share only a question word or a word on another subject; such an entry is no answer, and serving it
// ends the turn with knowledge on something else.

#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::hub {

// The words of `question` that say what it is about: its whole words (Thai cut by the word cutter),
// lower-cased, without stop words, question words and one-letter words, each once.
std::vector<std::string> content_words(const std::string& question);

// True when `entry` may answer `question`: its question or title equals the question after normalising,
// or most of the question's content words (every one, for an answer learned from a teacher) are whole
// words of its question, title or tags. A question with no content words matches only exactly.
bool entry_relevant(const common::Json& entry, const std::string& question);

}  // namespace pipeline::brain::v2::hub
