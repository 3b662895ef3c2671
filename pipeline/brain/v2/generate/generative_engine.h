#pragma once
// The generative engine: writes new Thai text about a topic without a language model, from a concept
// graph, a bank of sentence skeletons and a flow model learned from question and answer entries. The
// models live in concept_graph.json, learned_patterns.json and learned_flows.json in the brain data
// folder; every self-study run is logged in self_study_log.json.
//
// One engine serves the process. The hub loads and rebuilds it on its own threads while the thinking
// pipeline generates. A load, build or self-study works on a copy of the models beside the ones in use
// (one at a time) and swaps the finished set in under a short lock, so generation never waits for a
// rebuild: it reads whichever complete set was in place when it began.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/generate/concept_graph.h"
#include "pipeline/brain/v2/generate/flow_model.h"
#include "pipeline/brain/v2/generate/generated_result.h"
#include "pipeline/brain/v2/generate/pattern_bank.h"
#include "pipeline/brain/v2/generate/sentence_assembler.h"
#include "pipeline/brain/v2/generate/verse_generator.h"

namespace pipeline::brain::v2::generate {

inline constexpr std::string_view kConceptGraphFile = "concept_graph.json";
inline constexpr std::string_view kPatternsFile = "learned_patterns.json";
inline constexpr std::string_view kFlowsFile = "learned_flows.json";
inline constexpr std::string_view kStudyLogFile = "self_study_log.json";

class GenerativeEngine {
  public:
    // `data_dir` empty: the brain data folder, looked up at each use.
    explicit GenerativeEngine(std::filesystem::path data_dir = {}, std::optional<uint64_t> seed = std::nullopt);

    bool is_ready() const;
    // Loads the three files; when one is missing or damaged, builds from `entries` if given.
    common::Json load_or_build(const std::optional<std::vector<common::Json>>& entries = std::nullopt);
    common::Json build(const std::vector<common::Json>& entries);
    GeneratedResult generate(const std::string& topic, const std::string& intent = "explain",
                             const std::vector<std::string>& seed_facts = {}, std::size_t n_sentences = 4,
                             std::size_t max_length = 500) const;
    GeneratedResult generate_creative(const std::string& topic, const std::string& style = "prose",
                                      std::size_t max_length = 400) const;
    // Always the klon suphap form; throws std::invalid_argument past kMaxStanzas stanzas.
    GeneratedResult generate_verse(const std::string& topic = "ธรรมชาติ", const std::string& verse_type = "กลอนสุภาพ",
                                   int stanzas = 1) const;
    common::Json self_study(const std::vector<common::Json>& entries);
    common::Json stats() const;
    void seed(uint64_t value);

  private:
    // One complete set of models; the assembler reads the three beside it. Never changed once published.
    struct Models {
        ConceptGraph graph;
        PatternBank bank;
        FlowModel flows;
        std::unique_ptr<SentenceAssembler> assembler;
        bool ready = false;

        std::unique_ptr<Models> copy() const;  // the three models, without the assembler
        void make_ready();
    };

    std::filesystem::path dir() const;
    std::shared_ptr<const Models> current() const;
    std::shared_ptr<const Models> publish(std::unique_ptr<Models> next);
    static common::Json build_into(Models& m, const std::vector<common::Json>& entries);
    void save(const Models& m) const;
    std::mt19937_64 call_rng() const;

    std::filesystem::path data_dir_;
    std::mutex update_mu_;   // one load, build or self-study at a time; held for its whole run
    mutable std::mutex mu_;  // guards models_ and study_count_; held only to read or swap them
    std::shared_ptr<const Models> models_;
    int64_t study_count_ = 0;
    mutable std::mutex rng_mu_;  // guards rng_
    mutable std::mt19937_64 rng_;
};

// The process-wide engine, created on first call.
GenerativeEngine& get_generative_engine();

}  // namespace pipeline::brain::v2::generate
