#pragma once
// The response composer designs an answer before anyone writes it: from a question and a response
// specification it splits the question into sub-topics, chooses perspectives and an output format, lays out
// sections with word budgets and data tags, and gives a text skeleton, Thai writing guidelines and a
// quality checklist. It also scores a finished answer against a specification and adjusts a text's tone.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::generate {

// The composer's own records; the probability tensor has others of the same names in its namespace.
enum class DataType { FACT, OPINION, GUESS };
enum class FormatType { PROSE, LIST, TABLE, STEPS, COMPARISON, QA, SUMMARY };
enum class ToneType { FORMAL, CASUAL, EMPATHETIC, TECHNICAL, ENCOURAGING, NEUTRAL };

std::string_view value_of(DataType t);
std::string_view value_of(FormatType f);
std::string_view value_of(ToneType t);
// By value, in any case.
std::optional<DataType> parse_data_type(std::string_view text);
std::optional<FormatType> parse_format(std::string_view text);
std::optional<ToneType> parse_tone(std::string_view text);

struct ResponseSpec {
    std::string depth = "moderate";
    int perspectives = 1;
    std::string tone = "neutral";
    std::string length = "moderate";
    std::vector<std::string> required_tags;
    std::vector<std::string> focus_areas;
    std::vector<std::string> avoid;
    std::string format_hint = "prose";

    common::Json to_dict() const;
};

struct Section {
    std::string title;
    std::string purpose;
    int target_words = 0;
    DataType data_type = DataType::FACT;
    std::string perspective;
    std::string depth;
    int order = 0;

    common::Json to_dict() const;
};

struct CompositionPlan {
    std::vector<Section> sections;
    int total_target_words = 150;
    FormatType format_type = FormatType::PROSE;
    ToneType tone = ToneType::NEUTRAL;
    std::vector<std::string> perspectives;
    std::vector<DataType> required_tags;

    common::Json to_dict() const;
};

struct CompositionResult {
    CompositionPlan plan;
    std::string template_text;  // the skeleton
    std::vector<std::string> guidelines;
    std::vector<std::string> quality_checklist;
    double calibration_score = 0.0;
    double elapsed_ms = 0.0;

    common::Json to_dict() const;
};

// Words as the composer counts them: Latin-letter runs + (Thai-block characters // 2) + digit runs.
int count_words(std::string_view text);
// The Thai label of a perspective ("มุมมองเทคนิค"), or the name itself when it has none.
std::string perspective_label(std::string_view perspective);

namespace composer_detail {
// The parts of composing, exposed for tests.
std::vector<Section> build_sections(const std::vector<std::string>& sub_topics,
                                    const std::vector<std::string>& perspectives, const std::string& depth,
                                    int total_words, const std::vector<DataType>& tags,
                                    const std::vector<std::string>& focus_areas);
DataType data_type_for(std::string_view perspective, const std::vector<DataType>& required);
std::vector<std::string> guidelines(const CompositionPlan& plan, const ResponseSpec& spec);
std::vector<std::string> checklist(const CompositionPlan& plan, const ResponseSpec& spec);
std::pair<int, int> length_range(std::string_view length);
}  // namespace composer_detail

// Safe to call from any thread; only the counters are shared, under a lock.
class ResponseComposer {
  public:
    CompositionResult compose(const std::string& query, const ResponseSpec& spec);
    std::vector<std::string> decompose_topic(const std::string& query) const;
    std::vector<std::string> plan_perspectives(const std::string& query, int count) const;
    FormatType select_format(const std::string& query, const ResponseSpec& spec) const;
    std::string generate_template(const CompositionPlan& plan) const;
    // 0..1: length, format, tags, perspectives, focus and avoided topics against the specification.
    double calibrate(const std::string& response, const ResponseSpec& spec);
    std::string apply_tone(const std::string& text, ToneType tone) const;
    // {"compose_count", "calibrate_count", "avg_compose_ms", "avg_calibrate_ms"}.
    common::Json stats() const;

  private:
    mutable std::mutex mu_;  // guards the counters
    long compose_count_ = 0;
    long calibrate_count_ = 0;
    double compose_ms_ = 0.0;
    double calibrate_ms_ = 0.0;
};

}  // namespace pipeline::brain::v2::generate
