#pragma once
// Sentence algebra: ordered, cited pieces of knowledge (`FactShard`) become Thai sentences and paragraphs
// without a language model. A plan per question type orders the sections, each shard goes to a section by
// its type, sections are written from short templates and the shards' own text, and sections are joined by
// Thai connectors that rotate least-used first. Every shard keeps its source as " [แหล่ง: id]".

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::store {
class ThaiWordCutter;
}

namespace pipeline::brain::v2::compose {

// One cited piece of knowledge.
struct FactShard {
    std::string content;
    std::string source_id;  // a knowledge-base id, "principle" for a shard made from a principle
    std::string source_title;
    double confidence = 1.0;
    // definition, cause, effect, mechanism, step, prerequisite, tip, property, example, evidence, related,
    // difference, similarity, condition, item, summary, or anything else.
    std::string shard_type;
    std::string topic;
    int64_t order = 0;
    common::Json metadata = common::Json::object();

    common::Json to_dict() const;
    static FactShard from_dict(const common::Json& d);
};

// Placeholder letter -> text, in the caller's order.
using SentenceParts = std::vector<std::pair<std::string, std::string>>;

// Safe to call from any thread: connector counts live in each paragraph call, and the random generator
// (template choice, rephrasing) is guarded.
class SentenceAlgebra {
  public:
    // The word cutter is kept for callers that hand one over; composing does not use it. Not owned.
    explicit SentenceAlgebra(const store::ThaiWordCutter* word_cutter = nullptr,
                             std::optional<uint64_t> seed = std::nullopt);

    std::string compose_answer(std::vector<FactShard> shards, std::string_view question_type = "WHAT",
                               std::string_view topic = "");
    std::string compose_paragraph(const std::vector<FactShard>& shards, std::string_view pattern,
                                  std::string_view topic = "", bool include_citations = true);
    std::string compose_sentence(const SentenceParts& parts, std::string_view pattern = "SVR") const;
    // "formal", "simple", or anything else (rephrase: a connector swapped for another of its family).
    std::string vary(const std::string& sentence, std::string_view variation_type = "rephrase");

    // The plan of the upper-cased type, else GENERAL's.
    std::vector<std::string> get_plan_for_type(std::string_view question_type) const;
    std::vector<std::string> available_patterns() const;
    std::vector<std::string> available_plans() const;
    // "SentenceAlgebra(patterns=20, plans=7)".
    std::string to_string() const;

    const store::ThaiWordCutter* word_cutter() const { return word_cutter_; }

  private:
    std::size_t pick(std::size_t n);

    const store::ThaiWordCutter* word_cutter_;
    std::mutex mu_;  // guards rng_
    std::mt19937_64 rng_;
};

}  // namespace pipeline::brain::v2::compose
