/*
 * Builds one formula text from a procedure's steps by substitution, without calculating anything.
 * An environment maps each variable to the formula that produced it, starting with the inputs as
 * "#k"; each assigning step replaces an entry, so the returned value ends up spelled out in inputs
 * and integers alone. Steps are read in order up to the first RETURN. Whatever cannot be expressed
 * exactly travels up as nullopt and leaves procedure_formula as an empty string.
 */
#include "pipeline/brain/v2/store/procedure_formula.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/json.h"

namespace pipeline::brain::v2::store {

namespace {

using common::Json;
using Env = std::map<std::string, std::string>;

// The formula of one expression: a variable's, a number as written, or an operation on such.
std::optional<std::string> expression_formula(const Json& e, const Env& env) {
    if (e.is_number_integer() || e.is_number_unsigned()) return common::dumps(e);
    if (e.is_number_float()) return std::nullopt;  // a float's text is no exact operand
    if (e.is_string()) {
        const std::string& s = e.get_ref<const std::string&>();
        // Text counts as an operand only as "$" plus a name; a plain text or a lone "$" has no
        // formula.
        if (s.size() < 2 || s[0] != '$') return std::nullopt;
        const auto it = env.find(s.substr(1));
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    if (!e.is_object()) return std::nullopt;
    const auto op = e.find("op");
    if (op == e.end() || !op->is_string()) return std::nullopt;
    const Json args = e.value("args", Json::array());
    if (!args.is_array()) return std::nullopt;
    std::vector<std::string> parts;
    for (const Json& a : args) {
        auto f = expression_formula(a, env);
        if (!f) return std::nullopt;
        // Parentheses around every operand keep a substituted formula whole: with d = a - b, d * 3
        // becomes "((#0) - (#1)) * (3)".
        parts.push_back("(" + *f + ")");
    }
    const std::string& name = op->get_ref<const std::string&>();
    static const std::map<std::string, std::string, std::less<>> binary = {
        {"add", " + "}, {"sub", " - "}, {"mul", " * "}, {"div", " / "}, {"pow", " ^ "}};
    if (const auto b = binary.find(name); b != binary.end()) {
        if (parts.size() != 2) return std::nullopt;
        return parts[0] + b->second + parts[1];
    }
    // The operand already carries its parentheses, so "abs" + "(#0)" reads as a call.
    if (name == "neg" && parts.size() == 1) return "-" + parts[0];
    if (name == "abs" && parts.size() == 1) return "abs" + parts[0];
    if ((name == "min" || name == "max") && !parts.empty()) {
        std::string joined;
        for (const std::string& p : parts) joined += (joined.empty() ? "" : ", ") + p;
        return name + "(" + joined + ")";
    }
    return std::nullopt;
}

}  // namespace

std::string procedure_formula(const Procedure& proc, const std::vector<std::string>& slots) {
    Env env;
    // A slot that names no parameter is skipped but still uses up its number, so later inputs keep
    // their position in the caller's list.
    for (std::size_t k = 0; k < slots.size(); ++k)
        if (std::find(proc.params.begin(), proc.params.end(), slots[k]) != proc.params.end())
            env[slots[k]] = "#" + std::to_string(k);
    for (const Step& s : proc.steps) {
        const auto arg = [&](const char* key) -> const Json* {
            const auto it = s.args.find(key);
            return it == s.args.end() ? nullptr : &*it;
        };
        switch (s.step_type) {
            case StepType::ASSIGN: {
                const Json *var = arg("var"), *expr = arg("expr");
                if (!var || !var->is_string() || !expr) return "";
                auto f = expression_formula(*expr, env);
                if (!f) return "";
                // The stored text is already fully substituted, so a variable may be built from
                // its own old value: x = x + 1 turns "#0" into "(#0) + (1)".
                env[var->get<std::string>()] = *f;
                break;
            }
            case StepType::TRANSFORM: {
                const Json* op = arg("op");
                if (!op) return "";
                // Recasts the step as an expression object so both step types share one
                // translation; absent args become an empty list, which no operation accepts.
                Json e = {{"op", *op}, {"args", arg("args") ? *arg("args") : Json::array()}};
                auto f = expression_formula(e, env);
                if (!f) return "";
                // Without a text result_var the formula is still required to exist, but nothing
                // keeps it.
                if (const Json* rv = arg("result_var"); rv && rv->is_string())
                    env[rv->get<std::string>()] = *f;
                break;
            }
            case StepType::RETURN: {
                const Json* value = arg("value");
                if (!value) return "";
                return expression_formula(*value, env).value_or("");
            }
            default:
                return "";  // a branch, a loop or a call is no single formula
        }
    }
    // The steps ran out without a RETURN, so there is no value to describe.
    return "";
}

}  // namespace pipeline::brain::v2::store
