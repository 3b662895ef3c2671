#pragma once
// Emotional compass: reads the emotion of a Thai or English message from keyword lists, picks a primary and
// a secondary emotion with an intensity, and suggests a Thai response tone. It keeps the history of the
// emotions it detected and reports the mood over the last ten.
//
// Threads: every method may be called from any thread; the history and the distribution are guarded by
// `mu_`. The newest MAX_EMOTION_HISTORY results are kept; `stats()` counts every result ever kept.

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"

namespace pipeline::brain::v2::reasoning {

inline constexpr std::size_t MAX_EMOTION_HISTORY = 1000;

enum class EmotionType { JOY, SADNESS, ANGER, FEAR, SURPRISE, TRUST, NEUTRAL, CURIOSITY };

// "joy", "sadness", "anger", "fear", "surprise", "trust", "neutral", "curiosity".
std::string_view emotion_name(EmotionType e);

struct EmotionKeywords {
    EmotionType emotion;
    std::vector<std::string_view> keywords;
};
// In table order, which decides ties.
extern const std::array<EmotionKeywords, 7> EMOTION_KEYWORDS;
// The tone suggested for each emotion.
extern const std::array<std::pair<EmotionType, std::string_view>, 8> TONE_MAP;

struct EmotionReading {
    EmotionType emotion = EmotionType::NEUTRAL;
    double intensity = 0.0;
    std::vector<std::string> evidence;  // the first five matched keywords
};

struct EmotionResult {
    std::string text;
    EmotionType primary_emotion = EmotionType::NEUTRAL;
    std::optional<EmotionType> secondary_emotion;
    double intensity = 0.0;
    std::string tone_suggestion;
    std::vector<EmotionReading> readings;

    // "Emotion: <primary> (<intensity as a whole percentage>%) | Tone: <tone>"
    std::string summary() const;
    // {"text", "primary_emotion", "secondary_emotion" ("" without one), "intensity", "tone_suggestion",
    //  "readings"}
    common::Json to_dict() const;
};

class EmotionalCompass : public EnginePort {
  public:
    EmotionalCompass() = default;

    // A result with an emotion joins the history; a neutral one does not.
    EmotionResult analyze(const std::string& text);
    std::string suggest_tone(const std::string& text);
    // The primary emotions of the kept history, oldest first.
    std::vector<std::string> get_emotion_history() const;
    // Over the last ten results: "positive", "negative", "mixed" or "neutral" (none).
    std::string get_mood_trend() const;
    // The newest `last_n` kept results, oldest first (for the state saver).
    std::vector<EmotionResult> recent_results(std::size_t last_n) const;
    // {"total_analyses", "mood_trend", "emotion_distribution"}
    common::Json stats() const override;

  private:
    std::string mood_locked() const;

    mutable std::mutex mu_;  // guards everything below
    std::deque<EmotionResult> history_;
    std::size_t total_kept_ = 0;
    std::map<EmotionType, std::size_t> distribution_;
};

}  // namespace pipeline::brain::v2::reasoning
