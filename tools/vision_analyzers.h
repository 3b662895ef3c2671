#pragma once
// Domain analyzers: after a provider has classified an image, the analyzer of the chosen domain picks a
// sub-type from the OCR text and the entities by an ordered list of patterns, raises the confidence to the
// sub-type's value when that is higher, routes the result to that sub-type's specialist agent and adds
// domain details to the metadata. Analyzers keep no state: every operation is a static function, callable
// from any thread.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "tools/vision_providers.h"

namespace tools {

struct SubTypePattern {
    std::string_view pattern;  // matched case-insensitively
    std::string_view sub_type;
    double confidence;
};

struct KeywordGroup {  // plain substrings (the general analyzer)
    std::string_view sub_type;
    std::span<const std::string_view> keywords;
    double confidence;
};

struct AgentRoute {
    std::string_view sub_type;
    std::string_view agent;
};

// One analyzer's tables. Its sub-types are the keys of `routing`.
struct AnalyzerTable {
    std::string_view domain;
    std::string_view default_type;
    double default_confidence;
    std::string_view default_agent;
    std::span<const SubTypePattern> patterns;
    std::span<const KeywordGroup> keyword_groups;
    std::span<const AgentRoute> routing;
};

const AnalyzerTable& building_analyzer_table();
const AnalyzerTable& chart_analyzer_table();
const AnalyzerTable& document_analyzer_table();
const AnalyzerTable& medical_analyzer_table();
const AnalyzerTable& product_analyzer_table();
const AnalyzerTable& general_analyzer_table();

// (sub-type, confidence): the first pattern matching the lower-cased text and entities, else the default.
std::pair<std::string, double> refine_type(const AnalyzerTable& table, const std::string& text,
                                           const common::Json& entities);
// Refines `result` in place (type, confidence, agent, metadata details) and returns it.
VisionResult& analyze(const AnalyzerTable& table, VisionResult& result);

// The analyzer of a domain; the general one for any other name.
const AnalyzerTable& analyzer_for(std::string_view domain);

template <const AnalyzerTable& (*Table)()>
struct DomainAnalyzer {
    static const AnalyzerTable& table() { return Table(); }
    static std::string_view DOMAIN() { return Table().domain; }
    static std::string_view DEFAULT_AGENT() { return Table().default_agent; }
    static std::vector<std::string> SUB_TYPES() {
        std::vector<std::string> out;
        for (const auto& r : Table().routing) out.emplace_back(r.sub_type);
        return out;
    }
    static std::pair<std::string, double> refine_type(const std::string& text, const common::Json& entities) {
        return tools::refine_type(Table(), text, entities);
    }
    static VisionResult& analyze(VisionResult& result) { return tools::analyze(Table(), result); }
};

using BuildingAnalyzer = DomainAnalyzer<&building_analyzer_table>;
using ChartAnalyzer = DomainAnalyzer<&chart_analyzer_table>;
using DocumentAnalyzer = DomainAnalyzer<&document_analyzer_table>;
using MedicalAnalyzer = DomainAnalyzer<&medical_analyzer_table>;
using ProductAnalyzer = DomainAnalyzer<&product_analyzer_table>;
using GeneralAnalyzer = DomainAnalyzer<&general_analyzer_table>;

// The note every medical result carries.
extern const std::string_view MEDICAL_DISCLAIMER;

}  // namespace tools
