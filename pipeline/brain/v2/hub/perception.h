#pragma once
// The perception system: three senses turn an image, a recording, a file, a web page or the machine's state
// into sensory signals, and the fusion merges them with the user's message into one percept.
// `perceive` runs on the caller's thread; several callers may perceive at once.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/hub/percept.h"

namespace pipeline::brain::v2::hub {

namespace SenseType {
inline constexpr const char* VISION = "vision";
inline constexpr const char* AUDIO = "audio";
inline constexpr const char* TOUCH = "touch";
inline constexpr const char* TEXT = "text";
}  // namespace SenseType

namespace VisualFeatureType {
inline constexpr const char* TEXT_OCR = "text_ocr";
inline constexpr const char* SCENE = "scene";
inline constexpr const char* OBJECTS = "objects";
inline constexpr const char* COLORS = "colors";
inline constexpr const char* LAYOUT = "layout";
inline constexpr const char* FACES = "faces";
inline constexpr const char* DOCUMENT = "document";
inline constexpr const char* CHART = "chart";
inline constexpr const char* BUILDING = "building";
}  // namespace VisualFeatureType

namespace AudioFeatureType {
inline constexpr const char* SPEECH = "speech";
inline constexpr const char* EMOTION = "emotion";
inline constexpr const char* LANGUAGE = "language";
inline constexpr const char* SPEAKER = "speaker";
inline constexpr const char* AMBIENT = "ambient";
}  // namespace AudioFeatureType

namespace TouchFeatureType {
inline constexpr const char* FILE_CONTENT = "file_content";
inline constexpr const char* FILE_META = "file_meta";
inline constexpr const char* WEB_CONTENT = "web_content";
inline constexpr const char* SYSTEM_STATE = "system_state";
}  // namespace TouchFeatureType

// What a scene analyser gives: empty description means nothing was seen.
struct SceneReading {
    std::string description;
    std::string domain;
    double confidence = 0.0;
    std::string provider;
    common::Json details = common::Json::object();
};
// Analyses an image path (or base64 text when `is_base64`) with a domain hint. Throws when it cannot be loaded.
using SceneAnalyser =
    std::function<SceneReading(const std::string& image, bool is_base64, const std::string& domain_hint)>;
// The tools' vision engine as a scene analyser.
SceneAnalyser default_scene_analyser();

// A colour name of one pixel ("ขาว", "ดำ", ... or "#rrggbb").
std::string color_name(int r, int g, int b);

class VisionSense {
  public:
    explicit VisionSense(SceneAnalyser scene = {}, std::size_t memory_limit = 1000);
    VisionSense(const VisionSense&) = delete;
    VisionSense& operator=(const VisionSense&) = delete;
    std::vector<SensorySignal> perceive_image(const std::string& image_path, const std::string& image_base64 = "",
                                              const std::string& domain_hint = "");
    // Forgets one stored image key, or every one when `key` is empty.
    void forget(const std::string& key = "");
    std::size_t memory_size() const;
    static std::string image_key(const std::string& image_path, const std::string& image_base64);

  private:
    SceneAnalyser scene_;
    std::size_t limit_;
    mutable std::mutex mu_;  // guards the memory
    std::map<std::string, std::vector<SensorySignal>> memory_;
    std::deque<std::string> order_;  // keys, oldest first
};

// The cloud transcription service: address and key come from settings (`OPENAI_API_KEY` from the environment
// or ~/ai_brain/.env). The key is sent only in the request header; it is never logged or stored in a signal.
struct TranscriptionConfig {
    std::string url = "https://api.openai.com/v1/audio/transcriptions";
    std::optional<std::string> api_key;
    double timeout_s = 60.0;
    static TranscriptionConfig from_settings();
};

// The emotion of a transcript, or an empty object when it shows none.
common::Json transcript_emotion(const std::string& transcript);

class AudioSense {
  public:
    explicit AudioSense(TranscriptionConfig config = TranscriptionConfig::from_settings());
    std::vector<SensorySignal> perceive_audio(const std::string& audio_path,
                                              const std::optional<std::string>& audio_bytes = std::nullopt,
                                              const std::string& language = "");
    // No local transcription model is available on this node.
    bool whisper_available() const { return false; }

  private:
    TranscriptionConfig config_;
};

// Reads the machine's memory picture as the lines "Pages free: N." and "Pages active: N." of 16384-byte
// pages; the default one runs vm_stat on macOS and derives the same lines from /proc/meminfo elsewhere.
using MemoryStatReader = std::function<std::optional<std::string>()>;
MemoryStatReader default_memory_stat_reader();

class TouchSense {
  public:
    explicit TouchSense(MemoryStatReader memory = default_memory_stat_reader());
    std::vector<SensorySignal> perceive_file(const std::string& file_path);
    // http and https only; no redirect is followed.
    std::vector<SensorySignal> perceive_url(const std::string& url);
    std::vector<SensorySignal> perceive_system();

    static bool is_text_ext(const std::string& ext);
    // A settings file of secrets: ".env", "<name>.env" or ".env.<variant>".
    static bool is_env_file(const std::string& file_name);
    // Every value of a KEY=VALUE line (also "export KEY=VALUE") replaced by "***", the key names and the
    // other lines kept: "OPENAI_API_KEY=sk-1" becomes "OPENAI_API_KEY=***".
    static std::string mask_env_values(const std::string& text);
    static bool is_doc_ext(const std::string& ext);
    static bool is_image_ext(const std::string& ext);
    static bool is_audio_ext(const std::string& ext);

  private:
    MemoryStatReader memory_;
};

class PerceptualFusion {
  public:
    Percept fuse(const std::vector<SensorySignal>& signals, const std::string& text_message = "") const;
};

struct PerceiveRequest {
    std::string message, image_path, image_base64, audio_path;
    std::optional<std::string> audio_bytes;
    std::string file_path, url, domain_hint, language;
    bool include_system = false;
};

class PerceptionSystem {
  public:
    PerceptionSystem();
    PerceptionSystem(SceneAnalyser scene, TranscriptionConfig transcription, MemoryStatReader memory);
    Percept perceive(const PerceiveRequest& request);
    common::Json status() const;

    VisionSense& vision() { return vision_; }

  private:
    VisionSense vision_;
    AudioSense audio_;
    TouchSense touch_;
    PerceptualFusion fusion_;
    mutable std::mutex mu_;  // guards the counter
    int64_t total_ = 0;
};

// Seconds since the epoch, for signal time stamps.
double perception_now();

}  // namespace pipeline::brain::v2::hub
