/*
 * Converts between ProjectSpec and JSON. One half writes: enumerations become their text names and
 * to_dict collects the whole record. The other half reads JSON of uncertain shape: field fetches a
 * member, and value_text, text_list, number_of and truthy turn what they find into plain values,
 * giving empty text, an empty list, false or no value where nothing usable is there.
 */
#include "pipeline/modules/intake/project_spec.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/text.h"

namespace pipeline::modules::intake {

namespace {

// The position of a name is the numeric value of its enumerator, in both directions. Keep these
// lists in the enumerators' order and extend both together.
constexpr std::array<std::string_view, 10> PROJECT_TYPES = {
    "web_app",    "api_service", "full_stack", "cli_tool",      "mobile_app",
    "chrome_ext", "bot",         "library",    "data_pipeline", "ai_agent"};
constexpr std::array<std::string_view, 4> COMPLEXITIES = {"simple", "medium", "complex", "enterprise"};
constexpr std::array<std::string_view, 3> PRIORITIES = {"mvp", "production", "scale"};

// The comparison is exact, so "complex" gives index 2 of COMPLEXITIES and "Complex" gives no
// value.
template <typename E, std::size_t N>
std::optional<E> member_of(const std::array<std::string_view, N>& values, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (values[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace

// at() throws std::out_of_range for an enumeration value without a name instead of reading past
// the array.
std::string_view to_text(ProjectType v) { return PROJECT_TYPES.at(static_cast<std::size_t>(v)); }
std::string_view to_text(Complexity v) { return COMPLEXITIES.at(static_cast<std::size_t>(v)); }
std::string_view to_text(Priority v) { return PRIORITIES.at(static_cast<std::size_t>(v)); }
std::optional<ProjectType> project_type_from(std::string_view t) {
    return member_of<ProjectType>(PROJECT_TYPES, t);
}
std::optional<Complexity> complexity_from(std::string_view t) {
    return member_of<Complexity>(COMPLEXITIES, t);
}
std::optional<Priority> priority_from(std::string_view t) { return member_of<Priority>(PRIORITIES, t); }

common::Json ProjectSpec::to_dict() const {
    common::Json d = common::Json::object();
    d["project_name"] = project_name;
    d["project_slug"] = project_slug;
    d["description"] = description;
    d["project_type"] = std::string(to_text(project_type));
    d["complexity"] = std::string(to_text(complexity));
    d["priority"] = std::string(to_text(priority));
    d["target_users"] = list_json(target_users);
    d["problem_statement"] = problem_statement;
    d["existing_solutions"] = list_json(existing_solutions);
    d["differentiator"] = differentiator;
    d["core_features"] = list_json(core_features);
    d["nice_to_have"] = list_json(nice_to_have);
    d["preferred_stack"] = list_json(preferred_stack);
    d["integrations"] = list_json(integrations);
    d["existing_repos"] = list_json(existing_repos);
    d["budget_monthly_thb"] = budget_monthly_thb;
    d["timeline_days"] = timeline_days;
    d["must_run_on"] = list_json(must_run_on);
    d["uses_plovex_agents"] = uses_plovex_agents;
    d["uses_memory"] = uses_memory;
    d["uses_training"] = uses_training;
    d["raw_brief"] = raw_brief;
    d["clarification_questions"] = list_json(clarification_questions);
    d["confidence_score"] = confidence_score;
    return d;
}

// A missing key, a null member and a value that is no object all look the same to the caller. The
// static null makes the returned reference valid in each case; a found member is valid only as
// long as the object keeps it.
const common::Json& field(const common::Json& object, std::string_view key) {
    static const common::Json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(std::string(key));
    return it == object.end() ? null_value : *it;
}

common::Json list_json(const std::vector<std::string>& items) {
    // Starting from an array makes an empty list come out as [] and not as null.
    common::Json out = common::Json::array();
    for (const auto& s : items) out.push_back(s);
    return out;
}

std::string value_text(const common::Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    // Other values become their JSON text, so 3 gives "3" and true gives "true". Thai text inside
    // them stays readable because it is not escaped.
    return common::dumps(v, {.ensure_ascii = false});
}

std::vector<std::string> text_list(const common::Json& v) {
    std::vector<std::string> out;
    if (v.is_array()) {
        // Items are not filtered, so a null inside an array becomes an empty text in the list.
        for (const auto& item : v) out.push_back(value_text(item));
    } else if (!v.is_null() && !(v.is_string() && v.get<std::string>().empty())) {
        out.push_back(value_text(v));
    }
    return out;
}

namespace {

// Only plain decimal notation counts (sign, digits, one point, exponent): strtod alone would also take
// "inf", "nan" and "0x10", and a non-finite value cannot be written into the JSON state file.
bool decimal_text(std::string_view s) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "."
    // alone does not.
    std::size_t mantissa = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // Anything left over refuses the text, as in "12 days".
    return i == s.size();
}

}  // namespace

std::optional<double> number_of(const common::Json& v) {
    if (v.is_number()) {
        const double x = v.get<double>();
        return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
    }
    if (!v.is_string()) return std::nullopt;
    const std::string s = common::strip(v.get<std::string>());
    if (!decimal_text(s)) return std::nullopt;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const double x = std::strtod(s.c_str(), &end);
    // "1e999" passes the notation check but overflows, and is refused here. The end check also
    // catches a locale whose decimal point is a comma, where strtod would stop early.
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(x)) return std::nullopt;
    return x;
}

// Texts count by length alone, so "0" and "false" are true, while the number 0, an empty list and
// an empty object are false.
bool truthy(const common::Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get<std::string>().empty();
    return !v.empty();
}

}  // namespace pipeline::modules::intake
