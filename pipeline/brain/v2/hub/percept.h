#pragma once
// What the perception system hands a chat turn: the signals its senses took from an image, a recording,
// a file, a page or the machine, and the fused context text. Plain records; the chat path only reads them.

#include <cmath>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"

namespace pipeline::brain::v2::hub {

struct SensorySignal {
    std::string sense_type;    // "vision", "audio", "touch" or "text"
    std::string feature_type;  // "speech", "text_ocr", "scene", ...
    std::string content;
    double confidence = 1.0;
    common::Json metadata = common::Json::object();
    std::string source;
    double timestamp = 0.0;
};

struct Percept {
    std::vector<SensorySignal> signals;
    std::string fused_context;
    std::string dominant_sense = "text";
    std::string attention_focus;
    double total_confidence = 1.0;
    std::vector<std::string> modalities;  // sorted sense names
    double perception_time_ms = 0.0;

    bool has_vision() const { return has_sense("vision"); }
    bool has_audio() const { return has_sense("audio"); }
    bool has_touch() const { return has_sense("touch"); }
    std::vector<SensorySignal> get_signals(const std::string& sense) const {
        std::vector<SensorySignal> out;
        for (const SensorySignal& s : signals)
            if (s.sense_type == sense) out.push_back(s);
        return out;
    }

    // The summary map: focus cut to 100 characters, confidence to 3 places, time to 2.
    common::Json to_dict() const {
        const auto round_to = [](double v, double scale) { return std::round(v * scale) / scale; };
        return common::Json{{"signals_count", signals.size()},
                            {"modalities", modalities},
                            {"dominant_sense", dominant_sense},
                            {"attention_focus", common::cp_prefix(attention_focus, 100)},
                            {"total_confidence", round_to(total_confidence, 1000.0)},
                            {"perception_time_ms", round_to(perception_time_ms, 100.0)}};
    }

  private:
    bool has_sense(const std::string& sense) const {
        for (const SensorySignal& s : signals)
            if (s.sense_type == sense) return true;
        return false;
    }
};

}  // namespace pipeline::brain::v2::hub
