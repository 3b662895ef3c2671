#pragma once
// Keywords of a question or problem, as the memory gate and the snapshot matcher read them: the runs of
// letters, digits, underscores and Thai characters in the lower-cased text, without stop words and
// one-character words, in text order with repeats. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace pipeline::brain::memory {

enum class KeywordStopWords { Matcher, Gate };  // the gate drops a few more words than the matcher

std::vector<std::string> memory_keywords(std::string_view text,
                                         KeywordStopWords stop = KeywordStopWords::Matcher);

// Keywords of `keywords` that occur in `lowered_text` (as substrings), repeats counted, divided by their
// number; 0 without keywords.
double keyword_share(const std::vector<std::string>& keywords, std::string_view lowered_text);

}  // namespace pipeline::brain::memory
