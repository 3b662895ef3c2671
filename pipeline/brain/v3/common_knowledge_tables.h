#pragma once
// The common-knowledge table's rows (defined in common_knowledge_tables_*.cpp, one file per few groups).
// Patterns are searched anywhere in the question, without regard to letter case; "." does not match a
// line break. Groups are searched in the order below and rows in table order; the first hit wins.

#include <array>
#include <cstddef>
#include <string_view>

namespace pipeline::brain::v3::tables {

struct KnowledgeRow {
    std::string_view pattern;
    std::string_view answer;
    double confidence = 0.0;  // 0: the group's default
    // What the row declares of its answer, which the answer gate holds every question to: its subject
    // (names, "|"-separated, as a question may write them; one of them must be asked about), the attribute
    // of it the answer states ("capital", "highest", "about" for what it is or how it works), and the scope
    // it holds within (the place, set or kind: "โลก|world"), the only other words a question may add.
    std::string_view subject{};
    std::string_view attribute{};
    std::string_view scope{};
};

template <std::size_t N>
constexpr bool rows_filled(const std::array<KnowledgeRow, N>& rows) {
    for (const auto& r : rows) {
        if (r.pattern.empty() || r.answer.empty() || r.subject.empty() || r.attribute.empty()) return false;
        if (r.confidence != 0.0 && (r.confidence < 0.9 || r.confidence > 0.98)) return false;
    }
    return true;
}

// Trick questions and popular myths.
inline constexpr double EDGE_CASE_CONFIDENCE = 0.95;
extern const std::array<KnowledgeRow, 28> EDGE_CASES;
// Thai proverbs and idioms: the proverb in double quotes, explained with "หมายถึง".
inline constexpr double PROVERB_CONFIDENCE = 0.95;
extern const std::array<KnowledgeRow, 24> THAI_PROVERBS;
// Royal vocabulary, literature, classifiers, the writing system and dialect words.
inline constexpr double CULTURE_CONFIDENCE = 0.95;
extern const std::array<KnowledgeRow, 31> THAI_CULTURE;
// Side by side: "{A} vs {B}:" and lines "- **{aspect}**: {text}".
inline constexpr double COMPARISON_CONFIDENCE = 0.92;
extern const std::array<KnowledgeRow, 20> COMPARISONS;
// Short explanations of everyday science and technology.
inline constexpr double EXPLANATION_CONFIDENCE = 0.92;
extern const std::array<KnowledgeRow, 21> EXPLANATIONS;
// Plain facts of geography, science and history.
inline constexpr double FACT_CONFIDENCE = 0.95;
extern const std::array<KnowledgeRow, 83> KNOWLEDGE_FACTS;

}  // namespace pipeline::brain::v3::tables
