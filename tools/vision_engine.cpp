#include "tools/vision_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "common/fs.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/text.h"
#include "tools/interaction_bridge.h"
#include "tools/vision_analyzers.h"

namespace tools {

namespace {

VisionResult error_result(const std::string& description) {
    VisionResult r;
    r.provider = "error";
    r.domain = "unknown";
    r.classification = {{"type", "error"}, {"confidence", 0.0}};
    r.description = description;
    return r;
}

void say(const std::string& line, bool newline = true) {
    std::fputs(line.c_str(), stdout);
    if (newline) std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool available(const std::shared_ptr<VisionProvider>& p) { return p && p->is_available(); }

bool supported(const std::filesystem::path& p) {
    const std::string ext = common::lower(p.extension().string());
    const auto& exts = vision_supported_extensions();
    return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

void capture_batch_result(const VisionResult& r) {
    try {
        std::string type = "unknown";
        if (auto it = r.classification.find("type"); it != r.classification.end() && it->is_string()) {
            type = it->get<std::string>();
        }
        CaptureOptions o;
        o.agent_id = r.suggested_agent;
        o.tags = {"vision", "auto-capture", r.domain, r.provider};
        o.skip_logger = true;
        capture("file_ingest", "vision_engine", "Analyze image: " + type + " (" + r.domain + ")",
                common::cp_prefix(r.description, 1000), o);
    } catch (const std::exception& e) {
        common::logger("tools.vision").debug("capture of a batch result failed: {}", e.what());
    }
}

}  // namespace

const std::array<std::string_view, SUPPORTED_EXTENSION_COUNT>& vision_supported_extensions() {
    static constexpr std::array<std::string_view, SUPPORTED_EXTENSION_COUNT> EXTS{
        ".tiff", ".jpeg", ".jpg", ".png", ".bmp", ".gif", ".tif", ".webp"};
    return EXTS;
}

const VisionProviders& default_vision_providers() {
    static const auto* p = new VisionProviders{std::make_shared<LocalCustomProvider>(), make_cloud_claude(),
                                               make_cloud_openai()};
    return *p;
}

common::Json get_providers(const VisionProviders& providers) {
    common::Json out = common::Json::array();
    out.push_back({{"name", "local_custom"},
                   {"type", "local"},
                   {"description", "OCR + rule-based classification (Tesseract + Pillow)"},
                   {"available", available(providers.local)}});
    out.push_back({{"name", "cloud_claude"},
                   {"type", "cloud"},
                   {"description", "Claude Vision API via ai_brain"},
                   {"available", available(providers.claude)}});
    out.push_back({{"name", "cloud_openai"},
                   {"type", "cloud"},
                   {"description", "GPT-4o Vision via ai_brain"},
                   {"available", available(providers.openai)}});
    return out;
}

VisionResult analyze_image(const std::filesystem::path& image_path,
                           const std::optional<std::string>& domain_hint,
                           const std::optional<std::string>& provider, const VisionProviders& providers) {
    std::error_code ec;
    if (!std::filesystem::exists(image_path, ec))
        return error_result("File not found: " + image_path.string());

    std::optional<VisionResult> result;
    if (provider && *provider == "cloud") {
        if (available(providers.claude)) {
            result = providers.claude->analyze(image_path, domain_hint);
            if (result->confidence() <= 0.0 &&
                common::lower(result->description).find("error") != std::string::npos) {
                say("[VisionEngine] Claude cloud failed, trying OpenAI fallback...");
                result.reset();
            }
        }
        if (!result && available(providers.openai)) {
            say("[VisionEngine] Using OpenAI Vision as fallback");
            result = providers.openai->analyze(image_path, domain_hint);
        }
        if (!result) return error_result("Cloud Vision API not available. Both Claude and OpenAI failed.");
    } else {
        if (!providers.local) throw std::invalid_argument("the vision engine has no local provider");
        result = providers.local->analyze(image_path, domain_hint);
        if (result->confidence() < CONFIDENCE_THRESHOLD && !(provider && *provider == "local")) {
            std::optional<VisionResult> cloud;
            if (available(providers.claude)) {
                cloud = providers.claude->analyze(image_path, domain_hint);
                if (cloud->confidence() <= 0.0) cloud.reset();
            } else if (available(providers.openai)) {
                cloud = providers.openai->analyze(image_path, domain_hint);
            }
            if (cloud && cloud->confidence() > result->confidence()) result = std::move(cloud);
        }
    }
    const std::string domain = domain_hint ? *domain_hint : result->domain;
    analyze(analyzer_for(domain), *result);
    return *result;
}

std::vector<VisionResult> analyze_batch(const std::filesystem::path& folder_path,
                                        const std::optional<std::string>& domain_hint,
                                        const std::optional<std::string>& provider,
                                        const std::optional<std::filesystem::path>& output_path,
                                        const VisionProviders& providers) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder_path, ec)) {
        say("Error: " + folder_path.string() + " is not a directory");
        return {};
    }
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder_path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && supported(it->path())) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        say("No supported images found in " + folder_path.string());
        return {};
    }
    std::vector<VisionResult> results;
    for (std::size_t i = 0; i < files.size(); ++i) {
        say("[" + std::to_string(i + 1) + "/" + std::to_string(files.size()) + "] " +
                files[i].filename().string() + "... ",
            false);
        VisionResult r;
        try {
            r = analyze_image(files[i], domain_hint, provider, providers);
        } catch (const std::exception& e) {
            // A file that vanished mid-batch must not throw away the results already made.
            r = error_result(e.what());
        }
        say(r.domain + " (" + whole_percent(r.confidence()) + ")");
        if (r.provider != "error") capture_batch_result(r);
        results.push_back(std::move(r));
    }
    if (output_path) {
        if (output_path->has_parent_path()) common::ensure_dir(output_path->parent_path());
        std::ofstream out(*output_path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + output_path->string());
        for (const auto& r : results) out << common::dumps(r.to_dict(), {.ensure_ascii = false}) << '\n';
        out.close();
        if (!out) throw std::runtime_error("cannot write " + output_path->string());
        say("\nResults written to " + output_path->string());
    }
    return results;
}

std::optional<std::filesystem::path> decode_base64_image(const std::string& data) {
    try {
        std::string header, payload = data;
        std::string ext = ".png";
        if (data.rfind("data:", 0) == 0) {
            const auto comma = data.find(',');
            if (comma == std::string::npos) throw std::invalid_argument("data URL without a comma");
            header = data.substr(0, comma);
            payload = data.substr(comma + 1);
            if (header.find("image/png") != std::string::npos)
                ext = ".png";
            else if (header.find("image/jpeg") != std::string::npos ||
                     header.find("image/jpg") != std::string::npos)
                ext = ".jpg";
            else if (header.find("image/gif") != std::string::npos)
                ext = ".gif";
            else if (header.find("image/webp") != std::string::npos)
                ext = ".webp";
        }
        payload.erase(
            std::remove_if(payload.begin(), payload.end(),
                           [](unsigned char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }),
            payload.end());
        const std::string bytes = common::base64_decode(payload);
        if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0)
            ext = ".png";
        else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                 static_cast<unsigned char>(bytes[1]) == 0xD8)
            ext = ".jpg";
        else if (bytes.rfind("GIF87a", 0) == 0 || bytes.rfind("GIF89a", 0) == 0)
            ext = ".gif";
        else if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0)
            ext = ".webp";

        std::string templ = (std::filesystem::temp_directory_path() / ("vision_XXXXXX" + ext)).string();
        const int fd = ::mkstemps(templ.data(), static_cast<int>(ext.size()));
        if (fd < 0) throw std::runtime_error("cannot create a temporary file");
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n <= 0) {
                ::close(fd);
                std::error_code ignored;
                std::filesystem::remove(templ, ignored);
                throw std::runtime_error("cannot write the temporary file");
            }
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return std::filesystem::path(templ);
    } catch (const std::exception& e) {
        std::cerr << "Error decoding base64: " << e.what() << std::endl;
        return std::nullopt;
    }
}

VisionResult VisionEngine::analyze(const std::filesystem::path& image_path,
                                   const std::optional<std::string>& domain_hint) const {
    return analyze_image(image_path, domain_hint, std::nullopt, providers_);
}

VisionResult VisionEngine::analyze_base64(const std::string& data,
                                          const std::optional<std::string>& domain_hint) const {
    const auto path = decode_base64_image(data);
    if (!path) return error_result("Failed to decode base64 string");
    struct Remove {
        std::filesystem::path p;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove(p, ignored);
        }
    } remove{*path};
    return analyze(*path, domain_hint);
}

}  // namespace tools
