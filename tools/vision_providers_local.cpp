// The local provider: OCR text and the image's shape scored against keyword patterns; no outside model.

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "tools/vision_image.h"
#include "tools/vision_providers.h"
#include "tools/vision_providers_tables.h"

namespace tools {

namespace {

using common::Regex;

// A domain name with its compiled patterns. Each Regex sits behind a unique_ptr, so growing or
// moving the vector moves pointers and not the Regex objects.
struct CompiledDomain {
    std::string domain;
    std::vector<std::unique_ptr<Regex>> patterns;
};

std::vector<std::unique_ptr<Regex>> compile_all(std::span<const std::string_view> patterns) {
    std::vector<std::unique_ptr<Regex>> out;
    for (auto p : patterns) out.push_back(std::make_unique<Regex>(p, common::RE_IGNORECASE));
    return out;
}

// Compiled once, on the first call; C++ runs the initialiser of a local static only once even when
// several threads arrive together. The table is never deleted, so references to it stay valid
// until the process ends. It keeps the order of domain_keywords, which settles ties in
// classify_domain.
const std::vector<CompiledDomain>& domain_patterns() {
    static const auto* table = [] {
        auto* t = new std::vector<CompiledDomain>();
        for (const auto& d : vision_tables::domain_keywords()) {
            t->push_back({std::string(d.domain), compile_all(d.patterns)});
        }
        return t;
    }();
    return *table;
}

struct CompiledType {
    std::string type;
    std::vector<std::unique_ptr<Regex>> patterns;
};

// Built once like domain_patterns. The order of building_types must be kept, because image_type
// returns the first type that matches.
const std::vector<CompiledType>& building_type_patterns() {
    static const auto* table = [] {
        auto* t = new std::vector<CompiledType>();
        for (const auto& b : vision_tables::building_types()) {
            t->push_back({std::string(b.type), compile_all(b.patterns)});
        }
        return t;
    }();
    return *table;
}

const std::vector<std::unique_ptr<Regex>>& entity_regexes() {
    static const auto* table =
        new std::vector<std::unique_ptr<Regex>>(compile_all(vision_tables::entity_patterns()));
    return *table;
}

bool any_matches(const std::vector<std::unique_ptr<Regex>>& patterns, const std::string& text) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const auto& re) { return re->test(text); });
}

// The file name counts as evidence beside the OCR text, so an image without readable text but
// named "invoice.png" can still score as a document. Lower-casing is needed for the case-sensitive
// substring search in image_type; the regexes ignore case anyway.
std::string search_text(const std::filesystem::path& image_path, const std::string& ocr_text) {
    return common::lower(ocr_text) + " " + common::lower(image_path.filename().string());
}

// Names the type within a domain already chosen, taking the first table entry that matches and not
// the best one. Without a match, or for a domain that has no type table, the name is a general
// one, such as "product_general".
std::string image_type(const std::string& domain, const std::string& text) {
    if (domain == "building") {
        for (const auto& t : building_type_patterns()) {
            if (any_matches(t.patterns, text)) return t.type;
        }
        return "building_general";
    }
    if (domain == "medical" || domain == "chart") {
        const auto table = domain == "medical"
                               ? std::span<const vision_tables::SubstringType>(vision_tables::medical_types())
                               : std::span<const vision_tables::SubstringType>(vision_tables::chart_types());
        for (const auto& t : table) {
            if (text.find(t.needle) != std::string::npos) return std::string(t.type);
        }
        return domain == "medical" ? "medical_image" : "chart_general";
    }
    return domain + "_general";
}

// Collects distinct matches, ordered by pattern and then by position in the text. It works on the
// OCR text in its original case and compares exact strings, so "C-25" and "c-25" are two entities
// while a repeated "C-25" is one.
common::Json extract_entities(const std::string& ocr_text) {
    constexpr std::size_t MAX_ENTITIES = 30;
    common::Json out = common::Json::array();
    std::set<std::string> seen;
    for (const auto& re : entity_regexes()) {
        for (const auto& m : re->finditer(ocr_text)) {
            // Tested before the insert, so the array stops at 30 entries; seen and out grow
            // together.
            if (seen.size() >= MAX_ENTITIES) return out;
            if (seen.insert(m.str()).second) out.push_back(m.str());
        }
    }
    return out;
}

// "general" has no keyword list, so a hint of "general" is not accepted by analyze.
bool is_keyword_domain(const std::string& domain) {
    for (const auto& d : vision_tables::domain_keywords()) {
        if (d.domain == domain) return true;
    }
    return false;
}

}  // namespace

// Scores each domain at two points per matching pattern, adds points for the image's shape, and
// divides the best score by 12. Text with "floor plan", "section" and "beam" matches three
// building patterns for 6 points, or 0.5; an aspect ratio of 1.5 adds 2, giving 8/12, or 0.67.
std::pair<std::string, double> LocalCustomProvider::classify_domain(
    const std::filesystem::path& image_path, const std::string& ocr_text,
    const std::optional<common::Json>& features) const {
    const std::string text = search_text(image_path, ocr_text);
    std::vector<std::pair<std::string, int>> scores;
    for (const auto& d : domain_patterns()) {
        // Each pattern counts once however often it occurs, so a repeated word cannot outweigh varied
        // evidence.
        int matched = 0;
        for (const auto& re : d.patterns) matched += re->test(text) ? 1 : 0;
        scores.emplace_back(d.domain, 2 * matched);
    }
    auto add = [&](const std::string& domain, int points) {
        for (auto& s : scores) {
            if (s.first == domain) s.second += points;
        }
    };
    // The defaults for absent members, ratio 1.0 and no colour, fall outside all three rules
    // below, so missing features add nothing. The rules can overlap: a colour image of ratio 1.5
    // adds 2 to building and 1 to chart.
    if (features && features->is_object() && !features->empty()) {
        const double ar = features->value("aspect_ratio", 1.0);
        const bool color = features->value("is_color", false);
        if (ar > 1.3) add("building", 2);
        if (color && ar > 0.6 && ar < 1.8) add("chart", 1);
        if (ar < 0.85) add("document", 2);
    }
    // max_element returns the first of equal scores, so a tie goes to the domain listed earlier:
    // building wins over document at 2 points each.
    const auto best = std::max_element(scores.begin(), scores.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best->second == 0) return {"general", 0.1};
    // Six matching patterns reach 12 points and so 1.0; higher scores are capped there.
    return {best->first, common::py_round(std::min(1.0, best->second / 12.0), 2)};
}

// Reads the image, classifies it, lets a hint correct a weak guess, then derives type, entities
// and agent from the final domain. An unreadable image still gives a result: classification goes
// on without features, and the reader's error text, if there is one, is stored in the metadata.
VisionResult LocalCustomProvider::analyze(const std::filesystem::path& image_path,
                                          const std::optional<std::string>& domain_hint) const {
    std::error_code ec;
    if (!std::filesystem::exists(image_path, ec))
        throw std::runtime_error("Image not found: " + image_path.string());

    const auto reading = vision_image::read_image(image_path, vision_max_pixels());
    const std::string ocr_text = common::strip(reading.ocr_text);
    std::optional<common::Json> features;
    if (reading.readable) features = reading.features;

    auto [domain, confidence] = classify_domain(image_path, ocr_text, features);
    // The hint wins only over weak evidence. Four points give 0.33 and can be overruled, five give
    // 0.42 and cannot. The accepted hint lifts the confidence to 0.35, which stays below the
    // threshold itself.
    if (domain_hint && is_keyword_domain(*domain_hint) && confidence < 0.4) {
        domain = *domain_hint;
        confidence = std::max(confidence, 0.35);
    }
    // Must follow the hint step, since the type is looked up in the table of the final domain.
    const std::string type = image_type(domain, search_text(image_path, ocr_text));
    const common::Json entities = extract_entities(ocr_text);

    VisionResult r;
    r.provider = "local_custom";
    r.domain = domain;
    r.classification = {{"type", type}, {"confidence", confidence}};
    r.description = "ภาพประเภท " + domain + " (" + type + ") ตรวจพบข้อความ OCR " +
                    std::to_string(common::cp_length(ocr_text)) + " ตัวอักษร";
    // The description names at most five entities to stay short; the full list goes into
    // r.entities.
    if (!entities.empty()) {
        std::vector<std::string> first;
        for (std::size_t i = 0; i < entities.size() && i < 5; ++i)
            first.push_back(entities[i].get<std::string>());
        r.description += " — entities: " + common::join(first, ", ");
    }
    r.entities = entities;
    r.raw_text = ocr_text;
    r.suggested_agent = domain_default_agent(domain);
    r.suggested_action = "route to " + r.suggested_agent + " for detailed analysis";
    r.metadata = {{"image_features", reading.readable ? reading.features : common::Json::object()},
                  {"ocr_length", common::cp_length(ocr_text)}};
    if (!reading.error.empty()) r.metadata["image_error"] = reading.error;
    return r;
}

}  // namespace tools
