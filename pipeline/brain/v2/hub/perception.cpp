// The fusion of sensory signals into one percept, and the perception system that runs the senses.

#include "pipeline/brain/v2/hub/perception.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/log.h"
#include "common/text.h"

namespace pipeline::brain::v2::hub {
namespace {

constexpr const char* PERCEPTION_LOGGER = "cognara.v2.perception";

double ms_since(std::chrono::steady_clock::time_point start) {
    // The steady clock cannot be set back, so an elapsed time never comes out negative.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string preview(const std::string& s) {
    // Length and cut are both counted in code points, so Thai text is not split inside a
    // character. 250 letters become 200 and three dots; exactly 200 stay whole.
    return common::cp_length(s) > 200 ? common::cp_prefix(s, 200) + "..." : s;
}

// The label is picked by comparing the type's text. A type without a label of its own, such as
// "chart", keeps its raw name in brackets, so a new type still shows up in the context.
std::string vision_line(const SensorySignal& s) {
    if (s.feature_type == VisualFeatureType::TEXT_OCR) return "[ข้อความในภาพ] " + s.content;
    if (s.feature_type == VisualFeatureType::SCENE) return "[ภาพ] " + s.content;
    if (s.feature_type == VisualFeatureType::COLORS) return "[สี] " + s.content;
    if (s.feature_type == VisualFeatureType::LAYOUT) return "[ขนาด] " + s.content;
    return "[" + s.feature_type + "] " + s.content;
}

std::string audio_line(const SensorySignal& s) {
    if (s.feature_type == AudioFeatureType::SPEECH) return "[พูดว่า] " + s.content;
    if (s.feature_type == AudioFeatureType::EMOTION) return "[อารมณ์] " + s.content;
    if (s.feature_type == AudioFeatureType::LANGUAGE) return "[ภาษา] " + s.content;
    // The "audio_meta" signal of AudioSense takes this path.
    return "[" + s.feature_type + "] " + s.content;
}

std::string touch_line(const SensorySignal& s) {
    // Only the preview in the fused context is shortened; the signal kept in the percept holds the
    // full content.
    if (s.feature_type == TouchFeatureType::FILE_CONTENT) return "[ไฟล์] " + s.source + ": " + preview(s.content);
    if (s.feature_type == TouchFeatureType::FILE_META) return "[ข้อมูลไฟล์] " + s.content;
    if (s.feature_type == TouchFeatureType::WEB_CONTENT) return "[เว็บ] " + preview(s.content);
    return "[" + s.feature_type + "] " + s.content;
}

}  // namespace

double perception_now() {
    // Wall-clock time, fit for stamping signals but not for measuring intervals, since the system
    // clock can be adjusted.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Works on its own copy of the signals: it adds the message, sums confidence per sense, builds the
// context text section by section and then picks the focus. It touches no shared state, so
// concurrent calls do not affect each other.
Percept PerceptualFusion::fuse(const std::vector<SensorySignal>& signals, const std::string& text_message) const {
    const auto started = std::chrono::steady_clock::now();
    Percept p;
    p.signals = signals;
    // The message becomes a full signal of confidence 1.0 and so counts in the average and in the
    // choice of the dominant sense.
    if (!text_message.empty())
        p.signals.push_back({SenseType::TEXT, "message", text_message, 1.0, common::Json::object(), "user",
                             perception_now()});
    // The code below reads the first entry of the sums and divides by the number of signals, so it
    // needs at least one. The early return leaves the defaults: sense "text", confidence 1.0.
    if (p.signals.empty()) return p;

    std::set<std::string> senses;
    std::vector<std::pair<std::string, double>> sums;  // in order of first appearance
    double total = 0.0;
    for (const SensorySignal& s : p.signals) {
        senses.insert(s.sense_type);
        auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& e) { return e.first == s.sense_type; });
        if (it == sums.end()) sums.emplace_back(s.sense_type, s.confidence);
        else it->second += s.confidence;
        total += s.confidence;
    }
    p.modalities.assign(senses.begin(), senses.end());
    // Dominance goes by summed confidence, not by the average: two audio signals of 0.85 and 0.7
    // give 1.55 and beat one vision signal of 1.0. The strict comparison leaves a tie with the
    // sense that appeared first.
    auto best = sums.begin();
    for (auto it = sums.begin(); it != sums.end(); ++it)
        if (it->second > best->second) best = it;
    p.dominant_sense = best->first;
    p.total_confidence = total / static_cast<double>(p.signals.size());

    std::vector<std::string> sections;
    const auto section = [&](const char* sense, const char* heading, std::string (*line)(const SensorySignal&)) {
        // The heading is put in first, so more than one line means the sense had a signal, and a
        // sense without signals leaves no bare heading.
        std::vector<std::string> lines{heading};
        for (const SensorySignal& s : p.signals)
            if (s.sense_type == sense) lines.push_back(line(s));
        if (lines.size() > 1) sections.push_back(common::join(lines, "\n"));
    };
    section(SenseType::VISION, "👁️ การมอง:", vision_line);
    section(SenseType::AUDIO, "👂 การฟัง:", audio_line);
    section(SenseType::TOUCH, "✋ การสัมผัส:", touch_line);
    for (const SensorySignal& s : p.signals)
        if (s.sense_type == SenseType::TEXT) sections.push_back("💬 ข้อความ: " + s.content);
    p.fused_context = common::join(sections, "\n\n");

    // Types in order of preference. The first type present settles the search even if its signals
    // are all empty; the focus then stays empty and later types are not tried.
    for (const char* type : {"speech", "text_ocr", "file_content", "scene", "message"}) {
        const auto it = std::find_if(p.signals.begin(), p.signals.end(),
                                     [&](const SensorySignal& s) { return s.feature_type == type; });
        if (it == p.signals.end()) continue;
        // The first non-empty signal of the first type present.
        for (const SensorySignal& s : p.signals)
            if (s.feature_type == type && !s.content.empty()) {
                p.attention_focus = common::cp_prefix(s.content, 500);
                break;
            }
        break;
    }
    // Covers the fusion alone, since the clock started on entry to this method.
    p.perception_time_ms = ms_since(started);
    return p;
}

PerceptionSystem::PerceptionSystem()
    : PerceptionSystem(default_scene_analyser(), TranscriptionConfig::from_settings(), default_memory_stat_reader()) {}

PerceptionSystem::PerceptionSystem(SceneAnalyser scene, TranscriptionConfig transcription, MemoryStatReader memory)
    : vision_(std::move(scene)), audio_(std::move(transcription)), touch_(std::move(memory)) {
    common::logger(PERCEPTION_LOGGER).info("PerceptionSystem initialized — Vision + Audio + Touch");
}

// Runs the requested senses one after another and gathers their signals in a fixed order: image,
// audio, file, page, machine. That order reaches the fusion, where it settles ties and which
// signal of a type becomes the focus.
Percept PerceptionSystem::perceive(const PerceiveRequest& r) {
    int64_t number = 0;
    {
        // The lock covers only the increment, so a slow sense in one call does not hold up
        // another; the local copy numbers the log line.
        std::lock_guard lock(mu_);
        number = ++total_;
    }
    auto& log = common::logger(PERCEPTION_LOGGER);
    std::vector<SensorySignal> signals;
    // Keeps one sense's failure from ending the turn. Signals are appended after the step has
    // returned, so a step that throws adds none.
    const auto add = [&](const char* what, auto&& step) {
        try {
            auto got = step();
            signals.insert(signals.end(), got.begin(), got.end());
        } catch (const std::exception& e) {
            log.warn("Perception {} error: {}", what, e.what());
        }
    };
    if (!r.image_path.empty() || !r.image_base64.empty())
        add("vision", [&] { return vision_.perceive_image(r.image_path, r.image_base64, r.domain_hint); });
    if (!r.audio_path.empty() || r.audio_bytes)
        add("audio", [&] { return audio_.perceive_audio(r.audio_path, r.audio_bytes, r.language); });
    if (!r.file_path.empty()) {
        add("touch file", [&] { return touch_.perceive_file(r.file_path); });
        const std::string ext = std::filesystem::path(r.file_path).extension().string();
        // A file that is itself an image or a recording also goes to the matching sense, unless
        // the request names a separate path for that sense. With photo.png as the file and no
        // image path, touch signals come first and vision signals after them.
        if (TouchSense::is_image_ext(ext) && r.image_path.empty())
            add("vision", [&] { return vision_.perceive_image(r.file_path, "", r.domain_hint); });
        if (TouchSense::is_audio_ext(ext) && r.audio_path.empty())
            add("audio", [&] { return audio_.perceive_audio(r.file_path, std::nullopt, r.language); });
    }
    if (!r.url.empty()) add("touch url", [&] { return touch_.perceive_url(r.url); });
    if (r.include_system) {
        try {
            const auto got = touch_.perceive_system();
            signals.insert(signals.end(), got.begin(), got.end());
        } catch (const std::exception& e) {
            log.debug("Perception system error: {}", e.what());
        }
    }
    Percept p = fusion_.fuse(signals, r.message);
    log.info("Perception #{}: {} signals, {}, {:.1f}ms", number, p.signals.size(), common::join(p.modalities, ", "),
             p.perception_time_ms);
    return p;
}

common::Json PerceptionSystem::status() const {
    int64_t total = 0;
    {
        // Released before the vision sense is asked for its size, so this lock is never held
        // together with that sense's own.
        std::lock_guard lock(mu_);
        total = total_;
    }
    return common::Json{{"total_perceptions", total},
                        {"vision_memory_size", vision_.memory_size()},
                        {"whisper_available", audio_.whisper_available()},
                        {"senses", {"vision", "audio", "touch"}}};
}

}  // namespace pipeline::brain::v2::hub
