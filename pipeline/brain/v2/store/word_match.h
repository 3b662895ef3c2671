#pragma once
// Whole-word matching over mixed Thai and Latin text. A keyword or signal found inside a longer word is no
// match: "hi" is not in "history", "ลบ" is not in "ลบล้าง". Latin, digit and other letter runs are words as
// they stand; a Thai run is cut into its words by the Thai word cutter.

#include <string>
#include <string_view>
#include <vector>

namespace pipeline::brain::v2::store {

class ThaiWordCutter;

// The lower-cased words of `text`, in order: runs of letters, marks and digits split on everything else,
// each Thai run cut into its words (by `cutter`, else the process-wide cutter), a stretch of letters the
// dictionary does not know kept as one word. Pure apart from the
// cutter's shared lock; any thread.
std::vector<std::string> text_words(std::string_view text, const ThaiWordCutter* cutter = nullptr);

// True when `phrase` (lower-cased, blanks and punctuation ignored) is one of `words` or the joined text of
// a run of consecutive ones: "what if" matches {"what", "if"}, "การลบ" matches {"การ", "ลบ"}. An empty
// phrase matches nothing.
bool has_word_run(const std::vector<std::string>& words, std::string_view phrase);

// The key has_word_run compares: the phrase's lower-cased letters, marks and digits.
std::string word_run_key(std::string_view phrase);

}  // namespace pipeline::brain::v2::store
