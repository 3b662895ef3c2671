#pragma once
// The vision engine classifies an image into one of six domains (building, medical, product, chart,
// document, general), describes it, lists notable entities and suggests a specialist agent. The local
// provider runs first; below CONFIDENCE_THRESHOLD a cloud model is asked and the more confident answer kept;
// the domain's analyzer then refines the sub-type and agent. Batch results are captured as training data.
//
// The functions print progress lines to standard output as the command line shows them. Providers are
// shared, stateless objects, so any thread may call these functions.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "tools/vision_providers.h"

namespace tools {

inline constexpr double CONFIDENCE_THRESHOLD = 0.7;
inline constexpr std::size_t SUPPORTED_EXTENSION_COUNT = 8;
const std::array<std::string_view, SUPPORTED_EXTENSION_COUNT>& vision_supported_extensions();

// The three providers the engine chooses among.
struct VisionProviders {
    std::shared_ptr<VisionProvider> local;
    std::shared_ptr<VisionProvider> claude;
    std::shared_ptr<VisionProvider> openai;
};
// The real providers, made once for the whole process and never destroyed.
const VisionProviders& default_vision_providers();

// [{"name", "type", "description", "available"}] for local_custom, cloud_claude and cloud_openai.
common::Json get_providers(const VisionProviders& providers = default_vision_providers());

// `provider` is "local", "cloud" or nothing. A missing file gives a result with provider "error".
VisionResult analyze_image(const std::filesystem::path& image_path,
                           const std::optional<std::string>& domain_hint = std::nullopt,
                           const std::optional<std::string>& provider = std::nullopt,
                           const VisionProviders& providers = default_vision_providers());

// Every image with a supported extension (any case) below `folder_path`, in path order; each result that is
// not an error is captured. With `output_path`, one JSON line per result is written there.
std::vector<VisionResult> analyze_batch(
    const std::filesystem::path& folder_path, const std::optional<std::string>& domain_hint = std::nullopt,
    const std::optional<std::string>& provider = std::nullopt,
    const std::optional<std::filesystem::path>& output_path = std::nullopt,
    const VisionProviders& providers = default_vision_providers());

// Writes a Base64 image (raw or a data URL) to a new temporary file whose extension follows the bytes'
// signature, and returns its path; the caller deletes it. Nothing (and a line on standard error) when the
// text does not decode.
std::optional<std::filesystem::path> decode_base64_image(const std::string& data);

// The engine object other subsystems build without arguments.
class VisionEngine {
  public:
    VisionEngine() : providers_(default_vision_providers()) {}
    explicit VisionEngine(VisionProviders providers) : providers_(std::move(providers)) {}

    VisionResult analyze(const std::filesystem::path& image_path,
                         const std::optional<std::string>& domain_hint = std::nullopt) const;
    // Decodes to a temporary file, analyses it and removes the file; an undecodable text gives a result with
    // provider "error" and description "Failed to decode base64 string".
    VisionResult analyze_base64(const std::string& data,
                                const std::optional<std::string>& domain_hint = std::nullopt) const;

  private:
    VisionProviders providers_;
};

}  // namespace tools
