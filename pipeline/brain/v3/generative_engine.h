#pragma once
// Pattern-based pieces of answer composition: a learnable bank of answer templates (PatternBank), the
// order of sections per intent (FlowModel), Thai connector words per relation (ConceptLinker), a
// Thai-or-English detector (LanguageAdapter) and GenerativeEngine, which combines them into an answer
// from retrieval results.
//
// Threads: no lock; each object is owned by one caller (the composer, inside the serialised engine).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v3 {

struct Pattern {
    std::string template_text;
    std::string intent;
    std::string domain;  // empty: any domain
    double confidence = 0.5;
    int usage_count = 0;
    int success_count = 0;
    // successes / uses, 0.5 before any use.
    double success_rate() const;
};

class PatternBank {
  public:
    PatternBank();  // the fourteen seed templates
    std::vector<Pattern> find(const std::string& intent, const std::string& domain = "",
                              std::size_t top_k = 3) const;
    void learn(const std::string& template_text, const std::string& intent, const std::string& domain,
               bool success);
    // Counts a use (and a success) of the pattern with this intent and template, if the bank holds it.
    void record_use(const std::string& template_text, const std::string& intent, bool success);
    // {total_patterns, by_intent (always empty)}
    common::Json stats() const;
    const std::vector<Pattern>& patterns() const { return patterns_; }

  private:
    std::vector<Pattern> patterns_;
};

class FlowModel {
  public:
    // Section names of the intent's flow ("factual" for an intent without one).
    std::vector<std::string> get_flow(const std::string& intent) const;
    // One {section, content, order} per section, content from the signal at the same position.
    common::Json build_structure(const std::string& intent,
                                 const std::vector<std::string>& signal_texts) const;
    std::vector<std::string> intents() const;
};

class ConceptLinker {
  public:
    // The relation's connectors ("addition" for an unknown relation).
    static std::vector<std::string_view> connectors(const std::string& relation);
    std::string connect(const std::vector<std::string>& parts,
                        const std::string& relation = "addition") const;
};

class LanguageAdapter {
  public:
    // "th" when Thai-block characters outnumber ASCII letters, else "en".
    std::string detect(std::string_view text) const;
    std::string adapt(const std::string& text, const std::string& language) const {
        (void)language;
        return text;
    }
};

class GenerativeEngine {
  public:
    // `signals`: a list of {text, strength, source} maps. Returns {answer, confidence, method,
    // [pattern], elapsed_ms}.
    common::Json generate(const std::string& question, const std::string& intent, const std::string& domain,
                          const common::Json& signals, double confidence = 0.5);
    void learn_from_answer(const std::string& intent, const std::string& domain, const std::string& answer,
                           bool success);
    // {patterns, flows}
    common::Json stats() const;

    PatternBank bank;
    FlowModel flows;
    ConceptLinker linker;
    LanguageAdapter language;
};

}  // namespace pipeline::brain::v3
