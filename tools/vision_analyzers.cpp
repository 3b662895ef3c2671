/*
 * Turns a provider's rough image result into a domain-specific one, driven by the constant tables
 * of the chosen AnalyzerTable. analyze asks refine_type for a sub-type and confidence, writes them
 * into the classification, looks up the agent, and then lets add_details run the one domain
 * function that fills in metadata. The text rules go through a shared cache of compiled
 * expressions, the only state that outlives a call. The result is changed in place, so two threads
 * must not analyze the same VisionResult at once.
 */
#include "tools/vision_analyzers.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "common/py_repr.h"
#include "common/regex.h"
#include "common/text.h"
#include "tools/vision_analyzers_tables.h"

namespace tools {

namespace {

namespace at = analyzer_tables;
using common::Json;
using common::Regex;

// Every pattern compiles once; compiled expressions are immutable and shared by all threads.
const Regex& compiled(std::string_view pattern, unsigned flags = common::RE_IGNORECASE) {
    // The lock is held while a pattern compiles, so two threads cannot build the same entry. The
    // returned reference is used after the lock is released, which works because entries are not
    // replaced or erased once built.
    static std::mutex mu;  // guards cache
    // Allocated once and not deleted, so references stay valid even while other static objects are
    // destroyed at exit. The flags belong to the key because one pattern compiled with and without
    // case folding gives two different expressions.
    static auto* cache = new std::map<std::pair<std::string, unsigned>, std::unique_ptr<Regex>>();
    std::lock_guard<std::mutex> lock(mu);
    auto& slot = (*cache)[{std::string(pattern), flags}];
    // If the constructor throws, the slot stays null and the next call for this pattern tries
    // again.
    if (!slot) slot = std::make_unique<Regex>(pattern, flags);
    return *slot;
}

// Non-string entities are searched and listed by their Python-style text, for example {'label':
// 'cat'}.
std::string entity_text(const Json& e) { return e.is_string() ? e.get<std::string>() : common::py_repr(e); }

// Anything but an array, null included, counts as having no entities.
std::vector<std::string> entity_texts(const Json& entities, std::size_t limit = SIZE_MAX) {
    std::vector<std::string> out;
    if (!entities.is_array()) return out;
    for (const auto& e : entities) {
        if (out.size() >= limit) break;
        out.push_back(entity_text(e));
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) { return common::split(text, "\n"); }

// Group 0 takes the whole match; callers pass 1 when the pattern starts with a keyword that should
// not appear in the output.
Json first_matches(std::string_view pattern, const std::string& text, std::size_t limit, int group = 0,
                   unsigned flags = common::RE_IGNORECASE) {
    Json out = Json::array();
    for (const auto& m : compiled(pattern, flags).finditer(text)) {
        if (out.size() >= limit) break;
        out.push_back(m.str(static_cast<std::size_t>(group)));
    }
    return out;
}

// Title and scale are taken from the lower-cased text, so "Title: House A" is stored as "house a".
// Dimensions come from the raw text and keep their case, as in "3 M".
void building_details(VisionResult& r) {
    const std::string lowered = common::lower(r.raw_text);
    r.metadata["dimensions_found"] = first_matches(at::DIMENSION, r.raw_text, SIZE_MAX, 0, common::RE_NONE);
    Json labels = Json::array();
    for (const auto& e : r.entities) {
        if (e.is_string()) labels.push_back(e);
    }
    r.metadata["detected_labels"] = labels;
    // Keys are added only on a match, so a drawing with neither gives an empty object, not nulls.
    Json title_block = Json::object();
    if (auto m = compiled(at::TITLE).search(lowered)) title_block["title"] = common::strip(m->str(1));
    if (auto m = compiled(at::SCALE).search(lowered)) title_block["scale"] = m->str(1);
    r.metadata["title_block"] = title_block;
}

void chart_details(VisionResult& r) {
    Json title;  // null when the text has no line
    Json axes = Json::array();
    for (const auto& line : lines_of(r.raw_text)) {
        const std::string t = common::strip(line);
        if (t.empty()) continue;
        // The first non-blank line becomes the title and is still tested as an axis label below,
        // so one line can be both.
        if (title.is_null()) title = t;
        const std::string l = common::lower(t);
        if (axes.size() < 5 && (l.find("axis") != std::string::npos || l.find("แกน") != std::string::npos)) {
            axes.push_back(t);
        }
    }
    r.metadata["chart_title"] = title;
    r.metadata["axis_labels"] = axes;
    r.metadata["data_labels"] = first_matches(at::DATA_LABEL, r.raw_text, 20, 0, common::RE_NONE);
}

void document_details(VisionResult& r) {
    r.metadata["dates_found"] = first_matches(at::DATE, r.raw_text, 10, 0, common::RE_NONE);
    r.metadata["reference_numbers"] = first_matches(at::REFERENCE, r.raw_text, 5, 1);
    Json parties = Json::array();
    // Not done through first_matches, since each name is stripped and then cut to 80 code points,
    // which keeps multi-byte Thai characters whole.
    for (const auto& m : compiled(at::PARTY).finditer(r.raw_text)) {
        if (parties.size() >= 5) break;
        parties.push_back(common::cp_prefix(common::strip(m.str(1)), 80));
    }
    r.metadata["party_names"] = parties;
}

void medical_details(VisionResult& r) {
    // This test makes a second analysis of the same result leave the description unchanged. The
    // strip removes the leading blank lines that an empty description would otherwise get.
    if (r.description.find(MEDICAL_DISCLAIMER) == std::string::npos) {
        r.description = common::strip(r.description + "\n\n⚠️ " + std::string(MEDICAL_DISCLAIMER));
    }
    r.metadata["disclaimer"] = MEDICAL_DISCLAIMER;
}

void product_details(VisionResult& r) {
    r.metadata["prices_found"] = first_matches(at::PRICE, r.raw_text, SIZE_MAX, 0, common::RE_NONE);
    // BRAND must be compiled without case folding: with it, [A-Z] would accept lower-case letters
    // and ordinary words of three or more letters would count as brands.
    r.metadata["brand_candidates"] = first_matches(at::BRAND, r.raw_text, 10, 0, common::RE_NONE);
    const std::string lowered = common::lower(r.raw_text);
    Json colors = Json::array();
    // Hits follow the order of the table, not of the text, and a colour is listed once however
    // often it occurs.
    for (auto c : at::COLORS) {
        if (lowered.find(c) != std::string::npos) colors.push_back(c);
    }
    r.metadata["colors_mentioned"] = colors;
}

void general_details(VisionResult& r) {
    Json summary = Json::array();
    for (const auto& t : entity_texts(r.entities, 15)) summary.push_back(t);
    r.metadata["entity_summary"] = summary;
}

// Tables are recognised by address, so callers must pass the object an accessor returned; a copy
// of the building table would get the general details.
void add_details(const AnalyzerTable& table, VisionResult& r) {
    if (&table == &building_analyzer_table())
        building_details(r);
    else if (&table == &chart_analyzer_table())
        chart_details(r);
    else if (&table == &document_analyzer_table())
        document_details(r);
    else if (&table == &medical_analyzer_table())
        medical_details(r);
    else if (&table == &product_analyzer_table())
        product_details(r);
    else
        general_details(r);
}

}  // namespace

std::pair<std::string, double> refine_type(const AnalyzerTable& table, const std::string& text,
                                           const Json& entities) {
    // Lower-casing is needed for the keyword groups, which are compared as plain substrings. The
    // space keeps the last word of the text apart from the first entity.
    const std::string search =
        common::lower(common::lower(text) + " " + common::join(entity_texts(entities), " "));
    for (const auto& p : table.patterns) {
        if (compiled(p.pattern).test(search)) return {std::string(p.sub_type), p.confidence};
    }
    for (const auto& g : table.keyword_groups) {
        for (auto word : g.keywords) {
            if (search.find(word) != std::string::npos) return {std::string(g.sub_type), g.confidence};
        }
    }
    return {std::string(table.default_type), table.default_confidence};
}

VisionResult& analyze(const AnalyzerTable& table, VisionResult& result) {
    const auto [sub_type, confidence] = refine_type(table, result.raw_text, result.entities);
    if (!result.classification.is_object()) result.classification = Json::object();
    result.classification["type"] = sub_type;
    // The larger value wins: a provider's 0.62 survives a default of 0.4, while 0.2 is raised to
    // 0.4.
    result.classification["confidence"] = std::max(result.confidence(), confidence);
    std::string agent(table.default_agent);
    for (const auto& route : table.routing) {
        // A sub-type without a route keeps the table's default agent.
        if (route.sub_type == sub_type) agent = std::string(route.agent);
    }
    result.suggested_agent = agent;
    // Existing metadata entries stay unless a detail uses the same key. The domain written next is
    // the table's, so an unknown domain is recorded as "general".
    if (!result.metadata.is_object()) result.metadata = Json::object();
    result.metadata["domain"] = table.domain;
    add_details(table, result);
    return result;
}

const AnalyzerTable& analyzer_for(std::string_view domain) {
    for (const AnalyzerTable* t :
         {&building_analyzer_table(), &chart_analyzer_table(), &document_analyzer_table(),
          &medical_analyzer_table(), &product_analyzer_table()}) {
        // The comparison is exact and case-sensitive, so "Chart" falls through to the general
        // table.
        if (t->domain == domain) return *t;
    }
    return general_analyzer_table();
}

}  // namespace tools
