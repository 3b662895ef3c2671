/*
 * Picks one technology for each requested layer by a weighted sum of two table values, the match
 * with the experience level and the match with the project type. The spec is first reduced to
 * lower-case keys, a list of layers and an optional budget; then each layer is scanned once,
 * keeping the best candidate so far together with its reasons. Costs of the winners are summed,
 * and a Markdown summary is written from the finished selections. select changes no member, so one
 * selector can serve many specs.
 */
#include "pipeline/modules/design/stack_selector.h"

#include <optional>

#include "common/num.h"
#include "common/pyform.h"
#include "common/text.h"
#include "pipeline/modules/intake/project_spec.h"

namespace pipeline::modules::design {

using intake::field;
using intake::number_of;
using intake::text_list;
using intake::value_text;

namespace {

// Only null gives the fallback; an empty string in the spec counts as a value.
std::string text_or(const common::Json& spec, const char* key, const char* fallback) {
    const common::Json& v = field(spec, key);
    return v.is_null() ? fallback : value_text(v);
}

// "backend" -> "Backend": first character upper case, the rest lower case.
std::string capitalised(const std::string& s) {
    return common::upper(common::cp_prefix(s, 1)) + common::lower(common::cp_substr(s, 1));
}

}  // namespace

common::Json StackChoice::to_dict() const {
    common::Json d = common::Json::object();
    d["layer"] = layer;
    d["tech_key"] = tech_key;
    d["tech_name"] = tech_name;
    d["language"] = language;
    d["score"] = score;
    // Set before the loop so that a choice without reasons still gives an empty array and not a
    // missing key.
    d["reasons"] = common::Json::array();
    for (const auto& r : reasons) d["reasons"].push_back(r);
    return d;
}

common::Json StackSelectionResult::to_dict() const {
    common::Json d = common::Json::object();
    d["project_name"] = project_name;
    d["experience_level"] = experience_level;
    d["project_type"] = project_type;
    d["selections"] = common::Json::array();
    for (const auto& s : selections) d["selections"].push_back(s.to_dict());
    d["total_monthly_cost_thb"] = total_monthly_cost_thb;
    d["summary"] = summary;
    return d;
}

// Anything but a non-empty object, an array for instance, also falls back to KNOWN_STACKS. The
// weights are used as given; scores stay between 0 and 1 only while the weights add up to 1 and
// the matches lie in that range.
StackSelector::StackSelector(common::Json stacks, double experience_weight, double project_weight)
    : stacks_(stacks.is_object() && !stacks.empty() ? std::move(stacks) : KNOWN_STACKS),
      experience_weight_(experience_weight),
      project_weight_(project_weight) {}

StackSelectionResult StackSelector::select(const common::Json& spec) const {
    StackSelectionResult result;
    const common::Json& name = field(spec, "name");
    result.project_name =
        name.is_null() ? text_or(spec, "project_name", "unnamed-project") : value_text(name);
    // Level and type are lowered because they serve as lookup keys and the table's keys are lower
    // case; "Data_Pipeline" would otherwise miss its column and score 0.5.
    result.experience_level = common::lower(text_or(spec, "experience_level", "intermediate"));
    result.project_type = common::lower(text_or(spec, "project_type", "web_app"));
    std::vector<std::string> layers;
    if (field(spec, "layers").is_null()) {
        for (const auto& [layer, techs] : stacks_.items()) layers.push_back(layer);
    } else {
        layers = text_list(field(spec, "layers"));
    }
    // No budget, or one that number_of cannot read, means no limit. Zero is a real limit and
    // leaves only the technologies that cost nothing.
    std::optional<double> budget;
    if (!field(spec, "budget_thb").is_null()) budget = number_of(field(spec, "budget_thb"));

    for (const auto& layer : layers) {
        const common::Json& techs = field(stacks_, layer);
        // A layer the table does not know, such as "mobile", is skipped without an error.
        if (!techs.is_object()) continue;
        std::optional<StackChoice> best;
        double best_score = 0;
        double best_cost = 0;
        for (const auto& [key, tech] : techs.items()) {
            const double cost = number_of(field(tech, "monthly_cost_thb")).value_or(0.0);
            // The limit is held against each technology alone, not the running total: a budget of
            // 3500 admits both postgresql at 350 and claude_api at 3500.
            if (budget && cost > *budget) continue;
            // A level or type without an entry counts as a neutral 0.5, so an unknown project type
            // leaves the choice to experience.
            const double exp_score =
                number_of(field(field(tech, "experience_match"), result.experience_level)).value_or(0.5);
            const double type_score =
                number_of(field(field(tech, "project_type_match"), result.project_type)).value_or(0.5);
            // With the default weights, nextjs_api for an intermediate web_app gets 0.4 * 0.8 +
            // 0.6 * 1.0 = 0.92 and beats fastapi at 0.4 * 0.9 + 0.6 * 0.8 = 0.84.
            const double score = experience_weight_ * exp_score + project_weight_ * type_score;
            // Only a strictly higher score replaces the best, so the earlier table entry wins a
            // tie. The comparison uses the unrounded score; rounding below is for the report
            // alone.
            if (best && !(score > best_score)) continue;

            StackChoice c;
            c.layer = layer;
            c.tech_key = key;
            c.tech_name = text_or(tech, "name", key.c_str());
            c.language = text_or(tech, "language", "unknown");
            c.score = common::py_round(score, 3);
            if (exp_score >= 0.8) {
                c.reasons.push_back("Good match for " + result.experience_level +
                                    " developers (experience score: " + common::float_text(exp_score) + ")");
            }
            if (type_score >= 0.8) {
                c.reasons.push_back("Strong fit for " + result.project_type +
                                    " projects (project type score: " + common::float_text(type_score) + ")");
            }
            std::vector<std::string> strengths = text_list(field(tech, "strengths"));
            if (!strengths.empty()) {
                if (strengths.size() > 3) strengths.resize(3);
                c.reasons.push_back("Key strengths: " + common::join(strengths, ", "));
            }
            // Added for every candidate, so a choice has at least one reason and the cost is the
            // last one. A missing cost was read as 0 and is reported as no additional cost.
            c.reasons.push_back(cost == 0 ? std::string("No additional monthly cost")
                                          : "Monthly cost: " + common::grouped_text(cost) + " THB");
            best = std::move(c);
            best_score = score;
            best_cost = cost;
        }
        // A layer whose technologies are all over budget gets no selection and adds nothing to the
        // total.
        if (best) {
            result.selections.push_back(std::move(*best));
            result.total_monthly_cost_thb += best_cost;
        }
    }

    std::vector<std::string> lines = {"Tech Stack for **" + result.project_name + "**:", ""};
    for (const auto& c : result.selections) {
        lines.push_back("- **" + capitalised(c.layer) + "**: " + c.tech_name +
                        " (score: " + common::fixed_text(c.score, 2) + ")");
    }
    lines.push_back("");
    lines.push_back("Estimated monthly cost: " + common::grouped_text(result.total_monthly_cost_thb) +
                    " THB");
    result.summary = common::join(lines, "\n");
    return result;
}

}  // namespace pipeline::modules::design
