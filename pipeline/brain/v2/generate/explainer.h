#pragma once
// The explainer: Thai explanations of why an answer holds or how something works, at four depths, by tracing
// a stored procedure step by step, looking up right and wrong methods in the contrast memory, and finding
// analogies and paths in the connection graph and patterns in the compression engine. It also explains the
// difference and the connection between two concepts. It never writes to the stores it reads.
// No lock: owned and used by one caller at a time.

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/generate/borrowed_or_owned.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::generate {

namespace ExplanationLevel {
inline constexpr std::string_view BRIEF = "brief";
inline constexpr std::string_view STANDARD = "standard";
inline constexpr std::string_view DETAILED = "detailed";
inline constexpr std::string_view TEACHING = "teaching";
inline constexpr std::array<std::string_view, 4> ALL_LEVELS = {BRIEF, STANDARD, DETAILED, TEACHING};
bool is_valid(std::string_view level);
}  // namespace ExplanationLevel

struct ExplanationStep {
    int step_num = 1;
    std::string action;
    std::string reason;
    std::string result;
    bool is_key_insight = false;

    common::Json to_dict() const;
};

struct Explanation {
    std::string topic;
    std::string level;
    std::string summary;
    std::string reasoning;
    std::vector<ExplanationStep> steps;
    std::vector<std::string> analogies;
    std::vector<std::string> key_insights;
    std::vector<std::string> sources;
    double confidence = 0.0;

    common::Json to_dict() const;
};

// The plain text a value takes inside an explanation: a text as itself, anything else in its literal form.
std::string value_text(const common::Json& value);
// The lower-cased topic cut at blanks, commas, points, "?", "!", "*", "+", "-", "/" and "x", keeping words
// longer than one character ("28x28" gives "28" and "28").
std::vector<std::string> explainer_topic_words(std::string_view topic);

class Explainer {
  public:
    // Stores that are absent are replaced by new empty ones owned by the explainer; given ones must outlive
    // it.
    explicit Explainer(store::ProcedureStore* procedures = nullptr,
                       store::ContrastMemory* contrasts = nullptr, store::ConnectionGraph* graph = nullptr,
                       store::CompressionEngine* compression = nullptr);

    Explanation explain(const std::string& topic, const std::optional<common::Json>& answer = std::nullopt,
                        const std::optional<std::string>& procedure_name = std::nullopt,
                        std::string level = "standard");
    Explanation explain_procedure(const std::string& procedure_name,
                                  const std::optional<common::Json>& inputs = std::nullopt,
                                  const std::string& level = "standard");
    Explanation explain_answer(const std::string& question, const common::Json& answer,
                               const std::string& level = "standard");
    Explanation explain_difference(const std::string& concept_a, const std::string& concept_b);
    Explanation explain_connection(const std::string& concept_a, const std::string& concept_b);
    common::Json stats() const;

    // The procedure a topic and answer point at: by name, then by a test's expected value, then by tag.
    const store::Procedure* find_procedure(std::string_view topic,
                                           const std::optional<common::Json>& answer) const;
    std::vector<ExplanationStep> trace(const store::Procedure& proc) const;
    std::vector<std::string> find_analogies(const std::string& name) const;

    // The four text forms; each looks the procedure up again from the topic and answer.
    std::string brief_form(const std::string& topic, const std::optional<common::Json>& answer) const;
    std::string standard_form(const std::string& topic, const std::optional<common::Json>& answer,
                              const std::vector<ExplanationStep>& steps) const;
    std::string detailed_form(const std::string& topic, const std::optional<common::Json>& answer,
                              const std::vector<ExplanationStep>& steps,
                              const std::vector<std::string>& analogies) const;
    std::string teaching_form(const std::string& topic, const std::optional<common::Json>& answer,
                              const std::vector<ExplanationStep>& steps,
                              const std::vector<std::string>& analogies) const;

  private:
    void count(const std::string& level, double elapsed_ms);
    std::string form_for(const std::string& level, bool teaching_otherwise, const std::string& topic,
                         const std::optional<common::Json>& answer, const std::vector<ExplanationStep>& steps,
                         const std::vector<std::string>& analogies, const std::string& summary) const;

    BorrowedOrOwned<store::ProcedureStore> procedures_;
    BorrowedOrOwned<store::ContrastMemory> contrasts_;
    BorrowedOrOwned<store::ConnectionGraph> graph_;
    BorrowedOrOwned<store::CompressionEngine> compression_;
    std::size_t explanations_generated_ = 0;
    double total_time_ms_ = 0.0;
    std::vector<std::pair<std::string, std::size_t>> level_counts_;  // in order of first use
};

}  // namespace pipeline::brain::v2::generate
