#pragma once
// Vision providers: each turns one image file into a VisionResult. The local provider reads the image's text
// by OCR and scores keyword patterns and the image's shape; the two cloud providers send the image with a
// fixed prompt to a vision model (Claude, GPT-4o) over HTTPS and parse the JSON it answers.
//
// Providers keep no mutable state (the OCR engine behind the local provider is one process-wide object
// behind a lock), so one provider object may be used from several threads at once.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace tools {

// One image's classification. Field order is the order of the map form.
struct VisionResult {
    std::string provider;  // "local_custom", "cloud_claude", "cloud_openai" or "error"
    std::string domain;
    common::Json classification = common::Json::object();  // {"type", "confidence"}
    std::string description;
    common::Json entities = common::Json::array();
    std::string raw_text;
    std::string suggested_agent = "orchestrator";
    std::string suggested_action;
    common::Json metadata = common::Json::object();

    // The classification's "confidence", 0.0 when absent or not a number.
    double confidence() const;
    // What callers outside the tools read as the result's details: the metadata map.
    const common::Json& details() const { return metadata; }
    common::Json to_dict() const;
    static VisionResult from_dict(const common::Json& d);
};

// The default agent of a domain (building "architect", ..., anything else "orchestrator").
std::string domain_default_agent(std::string_view domain);

// The interface the vision engine chooses among. `analyze` throws std::runtime_error
// "Image not found: <path>" for a missing file; every other failure is a result of confidence 0.0.
class VisionProvider {
  public:
    virtual ~VisionProvider() = default;
    virtual std::string name() const = 0;
    virtual bool is_available() const = 0;
    virtual VisionResult analyze(const std::filesystem::path& image_path,
                                 const std::optional<std::string>& domain_hint = std::nullopt) const = 0;
};

// Largest image (width x height) the local provider decodes; larger ones are refused from their header.
// VELK_VISION_MAX_PIXELS, default 100,000,000.
long long vision_max_pixels();

// OCR plus keyword rules; no outside model.
class LocalCustomProvider : public VisionProvider {
  public:
    std::string name() const override { return "local_custom"; }
    bool is_available() const override { return true; }
    VisionResult analyze(const std::filesystem::path& image_path,
                         const std::optional<std::string>& domain_hint = std::nullopt) const override;
    // (domain, confidence) from the OCR text, the file name and, when given, the image features
    // ("aspect_ratio", "is_color").
    std::pair<std::string, double> classify_domain(
        const std::filesystem::path& image_path, const std::string& ocr_text = "",
        const std::optional<common::Json>& features = std::nullopt) const;
};

// The companion environment's settings file, ~/ai_brain/.env: KEY=VALUE lines, "#" lines and lines without
// "=" skipped, keys and values trimmed. A missing file gives an empty map. Values are secrets: never log
// them.
std::map<std::string, std::string> read_ai_brain_env();

// The prompt sent with every cloud request (with the hint sentence when a hint is given).
std::string cloud_vision_prompt(const std::optional<std::string>& domain_hint);

// A cloud vision model reached over HTTPS. The key comes from ~/ai_brain/.env; the base address from
// ANTHROPIC_BASE_URL / OPENAI_BASE_URL (the settings file first, then the environment), so tests point it at
// a loopback fake. Time-out: VELK_VISION_CLOUD_TIMEOUT_S, default 120 s. The key travels only in a request
// header.
class CloudVisionProvider : public VisionProvider {
  public:
    enum class Vendor { claude, openai };
    explicit CloudVisionProvider(Vendor vendor) : vendor_(vendor) {}
    std::string name() const override;
    bool is_available() const override;
    VisionResult analyze(const std::filesystem::path& image_path,
                         const std::optional<std::string>& domain_hint = std::nullopt) const override;
    // The model name sent ("claude-sonnet-4-20250514" or "gpt-4o").
    std::string model() const;

  private:
    Vendor vendor_;
};

// Convenience constructors of the two cloud providers.
inline std::shared_ptr<VisionProvider> make_cloud_claude() {
    return std::make_shared<CloudVisionProvider>(CloudVisionProvider::Vendor::claude);
}
inline std::shared_ptr<VisionProvider> make_cloud_openai() {
    return std::make_shared<CloudVisionProvider>(CloudVisionProvider::Vendor::openai);
}

// Parses a cloud model's reply text into a result (fenced blocks allowed). Exposed for tests and for the
// providers; `label` is "Claude" or "GPT-4o" (used in the parse-error description).
VisionResult parse_cloud_reply(const std::string& reply, const std::string& provider,
                               const std::string& label, const std::string& model,
                               const std::filesystem::path& image_path);

// "NN%": a confidence as a whole percentage, rounded as printf rounds.
std::string whole_percent(double confidence);

}  // namespace tools
