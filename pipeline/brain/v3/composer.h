#pragma once
// The composer (PLOVEXComposer) assembles an answer from the fragments of several retrieved signals: it
// expands the topic into related concepts over the engine's word vectors, plans the sections an answer
// of that intent should have, lets four profiles each build a candidate, scores them and polishes the
// best. It learns from every answer which connector words its knowledge uses for causes and contrasts.
// generate_answer is the simpler fallback that reshapes the best knowledge result by intent.
//
// Threads: no lock; the answer adapter serialises every call into the engine. get_composer itself may be
// called from any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v3/generative_engine.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

class PLOVEXTextGenerator;

// Word vectors for concept expansion, normalised once at load.
class ConceptExpander {
  public:
    // Reads ppmi_vectors.json from `dir` ({vectors: {word: [..]}} or {word: [..]}): a missing file leaves
    // the expander empty, an unreadable one is logged and leaves it empty.
    void load(const std::filesystem::path& dir);
    void add(const std::string& word, std::vector<float> vec);  // normalises
    // Related words with their scores, highest first, at most `max_results`.
    std::vector<std::pair<std::string, double>> expand(const std::string& word, int depth = 2,
                                                       std::size_t max_results = 8) const;
    std::size_t size() const { return words_.size(); }
    bool loaded() const { return loaded_; }

  private:
    std::vector<std::string> words_;
    std::vector<std::size_t> lengths_;  // code points of each word
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<float> data_;  // words x dim, unit rows
    std::size_t dim_ = 0;
    bool loaded_ = false;
};

// Connector words read from texts, per relation, in order of first sighting.
class PatternReader {
  public:
    // Counts every relation marker's matches in `text`; returns the number of matches.
    std::size_t read(std::string_view text);
    // The relation's most frequent connectors (ties in order of first sighting), at most `n`.
    std::vector<std::string> top(const std::string& relation, std::size_t n = 5) const;
    common::Json stats() const;

  private:
    std::vector<std::string> relations_;
    std::unordered_map<std::string, std::vector<std::pair<std::string, int>>> connectors_;
};

struct ComposerProfile {
    std::string name;
    int expand_depth;
    std::size_t max_fragments;
    std::string connector_style;
    bool include_examples;
    double verbosity;
};

struct CompositionPlan {
    std::vector<std::string> sections;
    std::string estimated_length;
    std::size_t concepts = 0;
    std::size_t signals = 0;
    std::string intent;
};

using GeneratorLoader = std::function<std::unique_ptr<PLOVEXTextGenerator>()>;

class PLOVEXComposer : public ComposerSlot {
  public:
    // `data_dir` empty: brain_data_dir()/"roreze3". `loader` null: load the generator from data_dir.
    explicit PLOVEXComposer(std::filesystem::path data_dir = {}, GeneratorLoader loader = nullptr);
    ~PLOVEXComposer() override;

    std::string compose(const std::string& question, const std::string& intent, const std::string& topic,
                        const std::vector<Signal>& signals, const std::string& language) override;
    std::string generate_answer(const std::string& question, const std::string& intent,
                                const std::string& topic, const std::vector<KnowledgeResult>& results,
                                const std::string& language) override;
    void learn_from_feedback(const std::string& question, const std::string& answer,
                             const std::string& feedback) override;
    void learn_from_reading(const std::string& text) override;
    void initialize_from_kb(const std::vector<std::string>& texts, std::size_t max_entries = 50000);

    // Takes effect only before the word vectors and the generator are first loaded.
    void set_data_dir(std::filesystem::path dir);
    common::Json stats() const;

    CompositionPlan plan(const std::string& intent, std::size_t concepts, std::size_t signals) const;
    std::string join_parts(const std::vector<std::string>& parts, const std::string& relation,
                           const std::string& style) const;
    double quality(const std::string& text, const std::string& topic,
                   const std::vector<std::pair<std::string, double>>& concepts) const;
    ConceptExpander& expander();
    const std::vector<ComposerProfile>& profiles() const { return profiles_; }

    PatternReader reader;
    PatternBank bank;
    FlowModel flows;
    ConceptLinker linker;

  private:
    std::string build_candidate(const ComposerProfile& profile, const std::string& intent,
                                const CompositionPlan& plan, const std::vector<Signal>& signals,
                                const std::vector<std::pair<std::string, double>>& concepts) const;
    std::string no_answer(const std::string& question, const std::string& topic);

    std::filesystem::path data_dir_;
    GeneratorLoader loader_;
    std::vector<ComposerProfile> profiles_;
    ConceptExpander expander_;
    bool expander_tried_ = false;
    bool generator_tried_ = false;
    std::unique_ptr<PLOVEXTextGenerator> generator_;
    std::size_t compositions_ = 0;
    std::size_t learning_events_ = 0;
};

// "Polishing": trims, cuts a text over 500 characters after its last closing mark past position 100,
// and for Thai appends "ครับ" unless it already ends politely.
std::string polish(std::string_view text, const std::string& language);
// The answer's first sentence (see generate_answer).
std::string first_sentence(std::string_view text);
// The personality ending: Thai texts without a closing particle or mark get "ครับ".
std::string personality_ending(std::string_view text, const std::string& language);

// The process-wide composer, created on first use and never destroyed.
PLOVEXComposer& get_composer();
// The same composer as the engine's composer slot (never freed).
std::shared_ptr<ComposerSlot> composer_slot();

}  // namespace pipeline::brain::v3
