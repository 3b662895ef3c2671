#pragma once
// KnowledgeBase: answers short factual questions without a language model. It holds 102 built-in Thai facts in
// nine categories, classifies a question by keyword lists, scores facts by keyword overlap, and builds facts on
// the fly from the brain's live procedures, contrasts and connection graph.
// Owned by the reasoning engine; no lock (one thread at a time). The live sources are not owned and must
// outlive the base.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/json.h"

namespace pipeline::brain::v2::store {
class ProcedureStore;
class ConnectionGraph;
class ContrastMemory;
class CompressionEngine;
struct Procedure;
struct Contrast;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::knowledge {

// source: "builtin", "learned", "procedure", "contrast" or "graph".
struct KnowledgeFact {
    std::string topic;
    std::string category;
    std::string question;
    std::string answer;
    std::vector<std::string> keywords;
    double confidence = 1.0;
    std::string source = "builtin";

    common::Json to_dict() const;
    // Only "topic" is required.
    static KnowledgeFact from_dict(const common::Json& d);
};

struct KnowledgeQuery {
    std::string original_query;
    std::string topic;
    std::string category;
    std::vector<std::string> keywords;

    common::Json to_dict() const;
};

struct KnowledgeResult {
    std::string query;
    std::vector<KnowledgeFact> facts;  // at most 10
    std::string best_answer;
    double confidence = 0.0;
    std::string source;
    double search_time_ms = 0.0;

    common::Json to_dict() const;
};

class KnowledgeBase {
public:
    explicit KnowledgeBase(const store::ProcedureStore* procedures = nullptr, const store::ConnectionGraph* graph = nullptr,
                           const store::ContrastMemory* contrasts = nullptr,
                           const store::CompressionEngine* compression = nullptr);

    KnowledgeResult query(const std::string& question) const;
    // Absent keywords are extracted from question + " " + answer.
    KnowledgeFact add_fact(std::string topic, std::string category, std::string question, std::string answer,
                           std::optional<std::vector<std::string>> keywords = std::nullopt, double confidence = 1.0,
                           std::string source = "learned");
    std::vector<KnowledgeFact> learn_from_procedure(const store::Procedure& proc);
    std::vector<KnowledgeFact> learn_from_contrast(const store::Contrast& contrast);
    std::vector<KnowledgeFact> search(const std::vector<std::string>& keywords,
                                      const std::optional<std::string>& category = std::nullopt,
                                      std::size_t top_n = 5) const;
    std::vector<std::string> get_categories() const;
    std::vector<KnowledgeFact> get_by_category(const std::string& category) const;
    std::size_t count() const { return facts_.size(); }
    common::Json stats() const;
    std::string to_string() const;

    // Keywords (tokens of two or more characters that are not stop words), category and topic of a question.
    static KnowledgeQuery parse_query(const std::string& question);
    static std::vector<std::string> extract_keywords(const std::string& text);
    static std::string classify(const std::string& question);
    // The overlap score of a fact against lower-cased keywords and a category.
    static double score_fact(const KnowledgeFact& fact, const std::vector<std::string>& keywords,
                             const std::string& category);

    const std::vector<KnowledgeFact>& facts() const { return facts_; }

private:
    void index(std::size_t position);

    std::vector<KnowledgeFact> facts_;
    tsl::ordered_map<std::string, std::vector<std::size_t>> keyword_index_;
    tsl::ordered_map<std::string, std::vector<std::size_t>> category_index_;
    const store::ProcedureStore* procedures_;
    const store::ConnectionGraph* graph_;
    const store::ContrastMemory* contrasts_;
    // Held for the owner; no query consults it.
    [[maybe_unused]] const store::CompressionEngine* compression_;
};

}  // namespace pipeline::brain::v2::knowledge
