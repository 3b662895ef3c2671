// The vision sense: size and layout, dominant colours from a 50 x 50 thumbnail, text read by tesseract and a
// scene description from the tools' vision engine. Images above the tools' pixel cap are not decoded.

#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/hash.h"
#include "common/log.h"
#include "common/process.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/perception.h"
#include "tools/vision_engine.h"
#include "tools/vision_providers.h"

namespace pipeline::brain::v2::hub {
namespace {

constexpr const char* VISION_LOGGER = "cognara.v2.perception";

// pixDestroy drops one reference and frees the image data when the last one goes. That lets a
// clone and its original sit in separate Pixel owners.
struct PixFree {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using Pixel = std::unique_ptr<Pix, PixFree>;

std::string format_name(l_int32 format) {
    switch (format) {
        case IFF_PNG: return "PNG";
        case IFF_JFIF_JPEG: return "JPEG";
        case IFF_BMP: return "BMP";
        case IFF_GIF: return "GIF";
        case IFF_WEBP: return "WEBP";
        case IFF_PNM: return "PPM";
        case IFF_TIFF:
        case IFF_TIFF_G3:
        case IFF_TIFF_G4:
        case IFF_TIFF_LZW:
        case IFF_TIFF_ZIP:
        case IFF_TIFF_PACKBITS:
        case IFF_TIFF_RLE:
        case IFF_TIFF_JPEG: return "TIFF";
        default: return "unknown";
    }
}

// Gives the mode in Pillow's spelling. The colour map is tested before the depth because a palette
// image can also be 1 or 8 bits deep and would otherwise be named "1" or "L".
std::string mode_name(const Pix* pix) {
    const l_int32 depth = pixGetDepth(const_cast<Pix*>(pix));
    if (pixGetColormap(const_cast<Pix*>(pix))) return "P";
    if (depth == 1) return "1";
    if (depth == 8) return "L";
    if (depth == 32) return pixGetSpp(const_cast<Pix*>(pix)) == 4 ? "RGBA" : "RGB";
    return "L";
}

// Layout and colour signals of a decoded image, or none when it does not decode within the pixel cap.
std::vector<SensorySignal> basic_signals(const std::string& file, const std::string& source) {
    // An unreadable image simply gives no signals; leptonica would also print it on standard error.
    static std::once_flag quiet;
    // The severity setting is global to leptonica, so this also silences its messages for other
    // users of the library in the process; once is enough.
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
    std::vector<SensorySignal> out;
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    // Only the header is read here, so the size is known and checked before memory is spent on
    // decoding the pixels.
    if (pixReadHeader(file.c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0) return out;
    // The product is taken in 64 bits: 50000 x 50000 is 2.5 billion, which doesn't fit a 32-bit
    // int and could slip under the cap.
    if (static_cast<long long>(w) * h > tools::vision_max_pixels()) return out;
    Pixel pix(pixRead(file.c_str()));
    if (!pix) return out;
    const double ratio = static_cast<double>(w) / h;
    // The first matching case wins, so shape goes before size: 5000 x 2100 has a ratio of about
    // 2.38 and is a banner, while 3000 x 2500 is high-resolution.
    std::string layout = "standard";
    if (ratio > 2) layout = "panoramic/banner";
    else if (ratio < 0.5) layout = "portrait/tall";
    else if (w > 2000 && h > 2000) layout = "high-resolution";
    const std::string fmt = format_name(format);
    const double now = perception_now();
    out.push_back({SenseType::VISION, VisualFeatureType::LAYOUT,
                   "ภาพ " + std::to_string(w) + "x" + std::to_string(h) + " " + fmt + " (" + layout + ")", 1.0,
                   common::Json{{"width", w},
                                {"height", h},
                                {"format", fmt},
                                {"mode", mode_name(pix.get())},
                                {"aspect_ratio", std::round(ratio * 100.0) / 100.0},
                                {"layout", layout}},
                   source, now});

    // Shrink to fit 50 x 50, keeping the aspect, then name every pixel.
    const double scale = std::min({50.0 / w, 50.0 / h, 1.0});
    // A very thin image would lose a side: 4000 x 10 scales by 0.0125, and a height of 0.125
    // truncates to 0, so each side is held at 1 or more.
    const l_int32 tw = std::max(1, static_cast<int>(w * scale)), th = std::max(1, static_cast<int>(h * scale));
    // extractRGBValues expects 32-bit pixels, so palette, grey and 1-bit images are converted
    // first. If this or the scaling fails, the layout signal is still returned.
    Pixel rgb(pixConvertTo32(pix.get()));
    if (!rgb) return out;
    // An image that already fits is cloned, not copied: both owners share the data and each gives
    // up its own reference.
    Pixel thumb(scale < 1.0 ? pixScaleToSize(rgb.get(), tw, th) : pixClone(rgb.get()));
    if (!thumb) return out;
    std::vector<std::pair<std::string, int>> counts;  // in order of first appearance
    for (l_int32 y = 0; y < static_cast<l_int32>(pixGetHeight(thumb.get())); ++y)
        for (l_int32 x = 0; x < static_cast<l_int32>(pixGetWidth(thumb.get())); ++x) {
            l_int32 r = 0, g = 0, b = 0;
            l_uint32 value = 0;
            pixGetPixel(thumb.get(), x, y, &value);
            extractRGBValues(value, &r, &g, &b);
            const std::string name = color_name(r, g, b);
            // A linear search will do, since the thumbnail has at most 2500 pixels, and the vector
            // keeps the order of first appearance that the sort relies on.
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == name; });
            if (it == counts.end()) counts.emplace_back(name, 1);
            else ++it->second;
        }
    // A stable sort leaves equal counts in order of first appearance, so the same image gives the
    // same five names each time.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (counts.size() > 5) counts.resize(5);
    if (!counts.empty()) {
        std::vector<std::string> names;
        for (const auto& c : counts) names.push_back(c.first);
        out.push_back({SenseType::VISION, VisualFeatureType::COLORS, "สีหลัก: " + common::join(names, ", "), 0.8,
                       common::Json{{"colors", names}}, source, now});
    }
    return out;
}

// Runs tesseract on the file for Thai and English and takes the text from its standard output. A
// run that isn't ok gives no signal, so a failed OCR leaves the other signals as they are.
std::optional<SensorySignal> ocr_signal(const std::string& path) {
    // A path that starts with "-" would read as an option.
    const std::string arg = path.starts_with("-") ? "./" + path : path;
    common::ProcessOptions options;
    options.timeout_s = 10.0;
    // One thread: tesseract's OpenMP threads spin against each other on a busy machine and miss the limit.
    options.extra_env["OMP_THREAD_LIMIT"] = "1";
    const common::ProcessResult r = common::run(common::Sandbox::own, {"tesseract", arg, "stdout", "-l", "tha+eng"}, options);
    if (!r.ok()) return std::nullopt;
    const std::string text = common::strip(common::sanitize_utf8(r.out));
    // Three characters or fewer are treated as noise. The length is measured after stripping, so
    // surrounding whitespace can't lift a result over the limit.
    if (common::cp_length(text) <= 3) return std::nullopt;
    return SensorySignal{SenseType::VISION, VisualFeatureType::TEXT_OCR, text, 0.7,
                         common::Json{{"char_count", common::cp_length(text)}}, path, perception_now()};
}

}  // namespace

// The tests overlap and the first match wins, so their order matters. (255, 255, 40) meets both
// the yellow and the orange test and is yellow because that comes first; (220, 160, 40) fails
// yellow on green and becomes orange.
std::string color_name(int r, int g, int b) {
    if (r > 200 && g > 200 && b > 200) return "ขาว";
    if (r < 50 && g < 50 && b < 50) return "ดำ";
    if (r > 150 && g < 80 && b < 80) return "แดง";
    if (r < 80 && g > 150 && b < 80) return "เขียว";
    if (r < 80 && g < 80 && b > 150) return "น้ำเงิน";
    if (r > 200 && g > 200 && b < 80) return "เหลือง";
    if (r > 200 && g > 100 && b < 80) return "ส้ม";
    if (r > 150 && g < 80 && b > 150) return "ม่วง";
    if (r > 150 && g > 100 && b > 80) return "น้ำตาล";
    if (std::abs(r - g) < 30 && std::abs(g - b) < 30) return "เทา";
    // A colour that matched no name keeps its hex code, so (100, 150, 200) gives "#6496c8". Eight
    // bytes hold the "#", six digits and the terminator; the 0xff masks keep each part to two
    // digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r & 0xff, g & 0xff, b & 0xff);
    return buf;
}

SceneAnalyser default_scene_analyser() {
    return [](const std::string& image, bool is_base64, const std::string& hint) {
        // The engine is built on the first call and shared by later ones; C++ guarantees that
        // concurrent first calls build it once.
        static const tools::VisionEngine engine;
        const std::optional<std::string> domain = hint.empty() ? std::nullopt : std::optional<std::string>(hint);
        const tools::VisionResult r = is_base64 ? engine.analyze_base64(image, domain) : engine.analyze(image, domain);
        SceneReading s;
        s.description = r.description;
        s.domain = r.domain;
        s.confidence = r.classification.value("confidence", 0.0);
        s.provider = r.provider;
        // An engine failure arrives as a result with the provider "error", not as an exception.
        // Clearing the description makes perceive_image drop it, so the error text doesn't pass
        // for a scene.
        if (r.provider == "error") s.description.clear();
        if (r.metadata.is_object()) s.details = r.metadata;
        return s;
    };
}

VisionSense::VisionSense(SceneAnalyser scene, std::size_t memory_limit)
    : scene_(std::move(scene)), limit_(memory_limit) {}

// The path decides when both inputs are given. The key is the first 12 hex digits of an MD5, used
// as a lookup name and also what forget expects.
std::string VisionSense::image_key(const std::string& image_path, const std::string& image_base64) {
    const std::string basis = image_path.empty() ? common::cp_prefix(image_base64, 200) : image_path;
    return common::md5_hex(basis).substr(0, 12);
}

std::size_t VisionSense::memory_size() const {
    std::lock_guard lock(mu_);
    return memory_.size();
}

// An empty key clears everything, and an unknown key does nothing. The map and the order queue
// change under one lock, because eviction relies on both holding the same keys.
void VisionSense::forget(const std::string& key) {
    std::lock_guard lock(mu_);
    if (key.empty()) {
        memory_.clear();
        order_.clear();
        return;
    }
    memory_.erase(key);
    std::erase(order_, key);
}

std::vector<SensorySignal> VisionSense::perceive_image(const std::string& image_path, const std::string& image_base64,
                                                       const std::string& domain_hint) {
    if (image_path.empty() && image_base64.empty()) return {};
    const auto started = std::chrono::steady_clock::now();
    const std::string key = image_key(image_path, image_base64);
    {
        std::lock_guard lock(mu_);
        // The copy for the caller is made before the lock is released, so a later forget or
        // eviction can't affect it. A hit skips decoding, OCR and the scene call, and doesn't move
        // the entry in the eviction order.
        if (auto it = memory_.find(key); it != memory_.end()) return it->second;
    }
    const std::string source = image_path.empty() ? "base64" : image_path;
    std::vector<SensorySignal> signals;
    std::error_code ec;
    // The lock isn't held from here to the end of the analysis, so slow work on one image doesn't
    // block other callers. A path that doesn't exist takes neither branch but is still passed to
    // the scene analyser.
    if (!image_path.empty() && std::filesystem::exists(image_path, ec)) {
        signals = basic_signals(image_path, source);
        if (auto ocr = ocr_signal(image_path)) signals.push_back(*ocr);
    } else if (image_path.empty()) {
        if (auto file = tools::decode_base64_image(image_base64)) {
            signals = basic_signals(file->string(), source);
            // The decoded image is a file on disk that this method must remove once the signals
            // are taken. The error_code form keeps a failed removal from throwing and losing them.
            std::filesystem::remove(*file, ec);
        }
    }
    // The analyser may be left empty, which turns scene descriptions off. If it throws, the
    // layout, colour and OCR signals gathered so far are kept.
    if (scene_) {
        try {
            const bool is_base64 = image_path.empty();
            const SceneReading r = scene_(is_base64 ? image_base64 : image_path, is_base64, domain_hint);
            if (!r.description.empty()) {
                std::string type = VisualFeatureType::SCENE;
                // These three domains double as signal types; any other domain is filed under the
                // general scene type and stays visible in the JSON.
                if (r.domain == "building" || r.domain == "chart" || r.domain == "document") type = r.domain;
                signals.push_back({SenseType::VISION, type, r.description, r.confidence,
                                   common::Json{{"domain", r.domain}, {"provider", r.provider}, {"details", r.details}},
                                   source, perception_now()});
            }
        } catch (const std::exception&) {
            common::logger(VISION_LOGGER).warn("VisionSense: vision_engine not available");
        }
    }
    // An empty result isn't remembered, so the next call for that image tries again.
    if (!signals.empty()) {
        std::lock_guard lock(mu_);
        // Another thread may have stored this key during the analysis. In that case the value is
        // replaced without a second queue entry, which would break the match between the map and
        // the queue.
        if (!memory_.contains(key)) {
            // The oldest stored entry goes first, however recently it was read: with a limit of 2,
            // storing A, B and then C drops A.
            if (memory_.size() >= limit_ && !order_.empty()) {
                memory_.erase(order_.front());
                order_.pop_front();
            }
            order_.push_back(key);
        }
        memory_[key] = signals;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        common::logger(VISION_LOGGER).info("VisionSense: {} signals, {:.1f}ms", signals.size(), ms);
    }
    return signals;
}

}  // namespace pipeline::brain::v2::hub
