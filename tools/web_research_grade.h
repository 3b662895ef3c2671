#pragma once
// The quality gate of the web research engine: which results bear on the question, the answer composed
// from their best paragraphs, and its grade by the number of distinct domains behind it. Pure functions.

#include <string>
#include <vector>

#include "tools/web_research.h"

namespace tools::grading {

inline constexpr const char* NO_DATA = "ไม่พบข้อมูล";
inline constexpr const char* NO_RELEVANT_DATA = "ไม่พบข้อมูลที่เกี่ยวข้อง";
inline constexpr const char* NO_MATCHING_DATA = "ไม่พบข้อมูลที่ตรงคำถาม";

// The distinct lower-cased words of the query longer than 2 characters, in query order.
std::vector<std::string> query_words(const std::string& query);
// Runs of two or more ASCII letters joined by single blanks.
std::string english_keywords(const std::string& query);
// True when the lower-cased text holds one of the garbage phrases.
bool is_garbage(const std::string& text);
// The result's content, else its snippet.
const std::string& result_text(const SearchResult& r);

std::vector<SearchResult> relevant_results(const std::vector<SearchResult>& results,
                                           const std::vector<std::string>& words);
std::string compose_answer(const std::vector<SearchResult>& relevant, const std::vector<std::string>& words);
bool answer_passes(const std::string& answer, const std::vector<std::string>& words);

struct Grade {
    std::string answer;
    double confidence = 0.0;
    std::string level;
};
Grade grade(const std::vector<SearchResult>& results, const std::string& query);

}  // namespace tools::grading
