/*
 * Turns a project spec into a set of architecture options and recommends one of them. Patterns are
 * filtered by scale, team size and budget; each one kept becomes an option with endpoints, pros
 * and cons, a diagram and three estimates. The options are then compared with each other, so a
 * recommendation depends on which patterns survived the filter. The finished document is also
 * written to memory as JSON before it is returned. Pattern data comes from the constructor or the
 * built-in table, and designing doesn't change it.
 */
#include "pipeline/modules/design/arch_designer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/log.h"
#include "common/num.h"
#include "common/pyform.h"
#include "common/text.h"
#include "pipeline/brain/memory/memory_tool.h"
#include "pipeline/modules/design/arch_designer_tables.h"
#include "pipeline/modules/intake/project_spec.h"

namespace pipeline::modules::design {

using intake::field;
using intake::list_json;
using intake::number_of;
using intake::text_list;
using intake::value_text;

namespace {

// A missing or null value takes the fallback, but a value that is present and not a finite number
// throws `std::invalid_argument`. Spec input is checked this way; pattern data goes through
// `pattern_number`, which falls back silently.
double required_number(const common::Json& spec, const char* key, double fallback) {
    const common::Json& v = field(spec, key);
    if (v.is_null()) return fallback;
    const auto x = number_of(v);
    if (!x || !std::isfinite(*x)) throw std::invalid_argument(std::string(key) + " must be a number");
    return *x;
}

double pattern_number(const common::Json& pattern, const char* key, double fallback) {
    return number_of(field(pattern, key)).value_or(fallback);
}

std::string map_text(const common::Json& map, const char* key, const char* fallback) {
    const common::Json& v = field(map, key);
    return v.is_null() ? fallback : value_text(v);
}

std::string diagram(const common::Json& pattern, const std::vector<std::string>& features) {
    std::vector<std::string> lines = {
        "graph TD",
        "    User[\"User / Browser\"]",
        "    FE[\"" + map_text(field(pattern, "frontend"), "framework", "Frontend") + "\"]",
        "    BE[\"" + map_text(field(pattern, "backend"), "framework", "Backend") + "\"]",
        "    DB[(\"" + map_text(field(pattern, "database"), "type", "Database") + "\")]",
        "",
        "    User --> FE",
        "    FE --> BE",
        "    BE --> DB",
    };
    // At most six features are drawn, as nodes F0 to F5, though all of them count in the scores.
    // Double quotes become single ones because a quote would end the Mermaid label early.
    for (std::size_t i = 0; i < features.size() && i < 6; ++i) {
        lines.push_back("    BE --> F" + std::to_string(i) + "[\"" +
                        common::replace_all(features[i], "\"", "'") + "\"]");
    }
    return common::join(lines, "\n");
}

// Features are lowercased before the search and the two words are not, so callers must pass them
// in lowercase. A part of a word is enough: "Payment page" holds "pay".
bool any_feature_holds(const std::vector<std::string>& features, std::string_view a, std::string_view b) {
    return std::any_of(features.begin(), features.end(), [&](const std::string& f) {
        const std::string low = common::lower(f);
        return low.find(a) != std::string::npos || low.find(b) != std::string::npos;
    });
}

}  // namespace

// "User-Login Page" becomes "user_login_page". Other characters, such as slashes or accents, are
// not replaced.
std::string feature_slug(std::string_view feature) {
    return common::replace_all(common::replace_all(common::lower(feature), " ", "_"), "-", "_");
}

common::Json ArchOption::to_dict() const {
    common::Json d = common::Json::object();
    d["option_id"] = option_id;
    d["name"] = name;
    d["description"] = description;
    d["frontend"] = frontend;
    d["backend"] = backend;
    d["database"] = database;
    d["apis"] = apis;
    d["pros"] = list_json(pros);
    d["cons"] = list_json(cons);
    d["complexity_score"] = complexity_score;
    d["time_estimate_days"] = time_estimate_days;
    d["monthly_cost_thb"] = monthly_cost_thb;
    d["diagram_mermaid"] = diagram_mermaid;
    return d;
}

// The optional texts are written as null when unset, so the keys are present in every document. A
// document fresh from `design` has a null `selected_option` and `selected_at`, since nothing there
// chooses for the user.
common::Json ArchitectureDoc::to_dict() const {
    auto text_or_null = [](const std::optional<std::string>& v) {
        return v ? common::Json(*v) : common::Json();
    };
    common::Json d = common::Json::object();
    d["project_spec"] = project_spec;
    d["options"] = common::Json::array();
    for (const auto& o : options) d["options"].push_back(o.to_dict());
    d["recommendation"] = text_or_null(recommendation);
    d["recommendation_reason"] = recommendation_reason;
    d["selected_option"] = text_or_null(selected_option);
    d["selected_at"] = text_or_null(selected_at);
    d["selected_reason"] = selected_reason;
    return d;
}

// An empty object or anything that is not an object selects the built-in patterns. A non-empty
// object replaces them completely; the two are not merged.
ArchitectureDesigner::ArchitectureDesigner(common::Json patterns)
    : patterns_(patterns.is_object() && !patterns.empty() ? std::move(patterns) : ARCH_PATTERNS) {}

std::string ArchitectureDesigner::explanation(const ArchOption& best,
                                              const std::vector<ArchOption>& options) {
    std::vector<std::string> lines = {
        "แนะนำ **" + best.name + "** (ID: " + best.option_id + ")",
        "",
        "เหตุผล:",
        "- Complexity score: " + common::fixed_text(best.complexity_score, 1) + "/10",
        "- ระยะเวลาประมาณ: " + std::to_string(best.time_estimate_days) + " วัน",
        "- ค่าใช้จ่ายรายเดือนประมาณ: " + common::grouped_text(best.monthly_cost_thb) + " บาท",
        "",
        "เปรียบเทียบ:",
    };
    for (const auto& o : options) {
        std::string line = "  - " + o.name + ": complexity=" + common::fixed_text(o.complexity_score, 1) +
                           ", days=" + std::to_string(o.time_estimate_days) +
                           ", cost=" + common::grouped_text(o.monthly_cost_thb) + " THB";
        // The mark goes by id, not name, because ids carry the option's position and stay distinct
        // even if two patterns share a name.
        if (o.option_id == best.option_id) line += " <-- แนะนำ";
        lines.push_back(std::move(line));
    }
    return common::join(lines, "\n");
}

// Works in the numbered steps below. The spec's numbers are read first, so a bad one throws before
// any option is built or memory is written.
ArchitectureDoc ArchitectureDesigner::design(const common::Json& spec) const {
    const common::Json& given_features = field(spec, "features");
    // `core_features` is consulted only when `features` is missing or null; an empty `features`
    // list counts as given and yields no endpoints.
    const std::vector<std::string> features =
        text_list(given_features.is_null() ? field(spec, "core_features") : given_features);
    const common::Json& scale_value = field(spec, "scale");
    const std::string scale = common::lower(scale_value.is_null() ? "medium" : value_text(scale_value));
    // Fractions are cut off, so a team of 1.9 counts as 1 and loses the split frontend pattern
    // below.
    const int64_t team_size = common::trunc_int(required_number(spec, "team_size", 1));
    const double expected_users = required_number(spec, "expected_users", 100);
    // Left unset when the spec names no budget, which is different from 0: a budget of 0 drops
    // every pattern with a positive base cost.
    std::optional<double> budget;
    if (!field(spec, "budget_thb").is_null()) budget = required_number(spec, "budget_thb", 0);

    // 1. Filter.
    std::vector<std::pair<std::string, common::Json>> kept;
    for (const auto& [key, pattern] : patterns_.items()) {
        if ((scale == "small" || scale == "tiny" || scale == "mvp") && key == "serverless") continue;
        if (team_size <= 1 && key == "api_frontend_split") continue;
        // Compares the pattern's base cost, not the monthly figure computed later from the number
        // of users. A pattern without a base cost counts as 0 here.
        if (budget && pattern_number(pattern, "base_cost_thb", 0.0) > *budget) continue;
        kept.emplace_back(key, pattern);
    }
    // Keeps the list from being empty, so there is always something to recommend. The monolith is
    // added back even if the budget just ruled it out, from the designer's own patterns first and
    // the built-in table otherwise.
    if (kept.empty()) {
        const common::Json& own = field(patterns_, "monolith");
        kept.emplace_back("monolith", own.is_object() ? own : ARCH_PATTERNS.at("monolith"));
    }

    ArchitectureDoc doc;
    doc.project_spec = spec;
    const bool auth = any_feature_holds(features, "auth", "login");
    const bool pay = any_feature_holds(features, "pay", "billing");
    for (std::size_t n = 0; n < kept.size(); ++n) {
        const auto& [key, pattern] = kept[n];
        // 2. The option.
        ArchOption o;
        // Numbered by position among the kept patterns, not in the table: the second one kept
        // might be "opt_2_api_frontend_split". The key must stay at the end, because the scoring
        // step reads it back from there.
        o.option_id = "opt_" + std::to_string(n + 1) + "_" + key;
        o.name = value_text(field(pattern, "name"));
        o.description = value_text(field(pattern, "description"));
        for (auto [member, part] : {std::pair{&o.frontend, "frontend"}, std::pair{&o.backend, "backend"},
                                    std::pair{&o.database, "database"}}) {
            // A missing or malformed part becomes an empty object, so readers of the option can
            // rely on the type.
            const common::Json& m = field(pattern, part);
            *member = m.is_object() ? m : common::Json::object();
        }
        for (const auto& f : features) {
            o.apis.push_back({{"path", "/api/" + feature_slug(f)},
                              {"method", "GET"},
                              {"description", "Endpoint for " + f}});
        }
        const auto row = std::find_if(tables::PATTERN_PROS_CONS.begin(), tables::PATTERN_PROS_CONS.end(),
                                      [&, &key = key](const auto& r) { return r.key == key; });
        // A pattern key without a row in the table, as a custom pattern may have, gets these
        // general texts instead of empty lists.
        if (row == tables::PATTERN_PROS_CONS.end()) {
            o.pros = {"Flexible architecture"};
            o.cons = {"May require additional planning"};
        } else {
            for (auto s : row->pros)
                if (!s.empty()) o.pros.emplace_back(s);
            for (auto s : row->cons)
                if (!s.empty()) o.cons.emplace_back(s);
        }
        o.diagram_mermaid = diagram(pattern, features);

        // 3. Scores, looked up by the key the id carries.
        const std::string id_key = common::split(o.option_id, "_", 2).back();
        // The split stops after two underscores, so a key with underscores of its own stays whole.
        // When the built-in monolith stands in for a custom set that lacks one, this lookup finds
        // nothing and the default figures 2.0 and 1000 apply.
        const common::Json& own = field(patterns_, id_key);
        const bool known = own.is_object();
        // Each feature adds 0.5, and authentication and payment add 1 each, once however many
        // features match. From a base of 2.0, three features with one login give 2.0 + 1.5 + 1.0 =
        // 4.5.
        double complexity = (known ? pattern_number(own, "base_complexity", 2.0) : 2.0) +
                            0.5 * static_cast<double>(features.size()) + (auth ? 1.0 : 0.0) +
                            (pay ? 1.0 : 0.0);
        // Held between 1 and 10, so a long feature list stops raising the score: 20 plain features
        // on a base of 2.0 come to 12 and are stored as 10.
        o.complexity_score = common::py_round(std::clamp(complexity, 1.0, 10.0), 1);
        // At least 1, because a team of 0 would divide by zero and a negative one has no real
        // square root.
        const double team = static_cast<double>(std::max<int64_t>(team_size, 1));
        // Time shrinks with the square root of the team, not in proportion: a score of 4.5 with
        // four people gives 13.5 / 2 = 6.75, rounded to 7 days. The result is never below one day.
        o.time_estimate_days =
            std::max<int64_t>(common::py_round_int(o.complexity_score * 3.0 / std::sqrt(team)), 1);
        const double base_cost = known ? pattern_number(own, "base_cost_thb", 1000.0) : 1000.0;
        // Each 10000 expected users add the base cost once more: a base of 1000 gives 1010 for 100
        // users and 2000 for 10000.
        o.monthly_cost_thb = common::py_round(base_cost * (1 + expected_users / 10000), 2);
        doc.options.push_back(std::move(o));
    }

    // 4. Recommendation: lowest weighted share of the largest complexity, days and cost.
    double max_c = 0, max_d = 0, max_cost = 0;
    for (const auto& o : doc.options) {
        max_c = std::max(max_c, o.complexity_score);
        max_d = std::max(max_d, static_cast<double>(o.time_estimate_days));
        max_cost = std::max(max_cost, o.monthly_cost_thb);
    }
    // Guards the divisions below. Complexity and days have a floor of 1, but the largest cost is 0
    // when the base costs are; each option's cost share is then 0 too.
    if (max_c == 0) max_c = 1;
    if (max_d == 0) max_d = 1;
    if (max_cost == 0) max_cost = 1;
    const ArchOption* best = nullptr;
    double best_score = 0;
    for (const auto& o : doc.options) {
        // Dividing by the largest value puts the three measures on one scale. Options of 4, 12
        // days, 1000 THB and 5, 15 days, 500 THB score 0.32 + 0.24 + 0.30 = 0.86 and 0.40 + 0.30 +
        // 0.15 = 0.85, so the second wins on cost.
        const double score = 0.4 * o.complexity_score / max_c +
                             0.3 * static_cast<double>(o.time_estimate_days) / max_d +
                             0.3 * o.monthly_cost_thb / max_cost;
        // The strict comparison keeps the earlier option on a tie, so pattern order matters.
        if (!best || score < best_score) {
            // Points into `doc.options`, so nothing may be added to that vector until the
            // recommendation has been written.
            best = &o;
            best_score = score;
        }
    }
    if (best) {
        doc.recommendation = best->option_id;
        doc.recommendation_reason = explanation(*best, doc.options);
    }

    // 5. Memory: the record is optional, so its outcome is not looked at.
    brain::memory::MemoryTool().addsrc("arch_designer", common::dumps(doc.to_dict(), {.ensure_ascii = false}));
    return doc;
}

}  // namespace pipeline::modules::design
