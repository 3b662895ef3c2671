/*
 * Gives the local and cloud providers their common ground: results that convert to and from JSON,
 * lookups over the fixed tables, and values taken from settings or the companion .env file. The
 * functions keep no state of their own between calls, so the .env file is read again on each call
 * and the prompt is built anew for each request. Both kinds of provider use the domain lookup
 * last, once the domain is settled, to fill in a suggested agent.
 */
#include "tools/vision_providers.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "common/settings.h"
#include "common/text.h"
#include "tools/vision_providers_tables.h"

namespace tools {

double VisionResult::confidence() const {
    if (!classification.is_object()) return 0.0;
    auto it = classification.find("confidence");
    if (it == classification.end() || !it->is_number()) return 0.0;
    return it->get<double>();
}

common::Json VisionResult::to_dict() const {
    common::Json d = common::Json::object();
    d["provider"] = provider;
    d["domain"] = domain;
    d["classification"] = classification;
    d["description"] = description;
    d["entities"] = entities;
    d["raw_text"] = raw_text;
    d["suggested_agent"] = suggested_agent;
    d["suggested_action"] = suggested_action;
    d["metadata"] = metadata;
    return d;
}

// A container field that is absent or of another JSON type keeps its member default, so
// classification and metadata stay objects and entities stays an array whatever the input holds.
VisionResult VisionResult::from_dict(const common::Json& d) {
    VisionResult r;
    r.provider = common::json_text(d, "provider");
    r.domain = common::json_text(d, "domain");
    if (d.contains("classification") && d["classification"].is_object())
        r.classification = d["classification"];
    r.description = common::json_text(d, "description");
    if (d.contains("entities") && d["entities"].is_array()) r.entities = d["entities"];
    r.raw_text = common::json_text(d, "raw_text");
    r.suggested_agent = common::json_text(d, "suggested_agent", "orchestrator");
    r.suggested_action = common::json_text(d, "suggested_action");
    if (d.contains("metadata") && d["metadata"].is_object()) r.metadata = d["metadata"];
    return r;
}

std::string domain_default_agent(std::string_view domain) {
    for (const auto& e : vision_tables::domain_agent_map()) {
        if (e.domain == domain) return std::string(e.agent);
    }
    return "orchestrator";
}

long long vision_max_pixels() {
    return common::setting_int("VELK_VISION_MAX_PIXELS");
}

std::map<std::string, std::string> read_ai_brain_env() {
    std::map<std::string, std::string> out;
    std::ifstream in(common::home_dir() / "ai_brain" / ".env");
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = common::strip(line);
        if (t.empty() || t[0] == '#') continue;
        // Splits at the first '=' only, so a value may contain more of them: "A=b=c" gives key "A"
        // and value "b=c". When a key occurs twice, the later line wins.
        const auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        out[common::strip(t.substr(0, eq))] = common::strip(t.substr(eq + 1));
    }
    return out;
}

std::string cloud_vision_prompt(const std::optional<std::string>& domain_hint) {
    std::string prompt;
    const auto& lines = vision_tables::prompt_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The newline goes before each line but the first, so the prompt has no trailing newline
        // and the hint below can open its own paragraph.
        if (i) prompt += '\n';
        prompt += lines[i];
    }
    if (domain_hint && !domain_hint->empty()) {
        prompt += "\n\nHint: the image is likely in the '" + *domain_hint + "' domain.";
    }
    return prompt;
}

std::string whole_percent(double confidence) {
    char buf[64];
    // "%.0f" drops the decimals after scaling, so 0.35 becomes "35%"; snprintf cuts longer text to
    // fit the buffer.
    std::snprintf(buf, sizeof buf, "%.0f%%", confidence * 100.0);
    return buf;
}

}  // namespace tools
