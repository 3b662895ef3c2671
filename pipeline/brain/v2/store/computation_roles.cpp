// Where a message shows the role of a number a solver set aside: a year word before it, an ordinal's ending,
// a worked example of the message that holds, or the role the number reader gave it.

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v2/store/computation_record_internal.h"
#include "pipeline/brain/v2/store/computation_record_tables.h"

namespace pipeline::brain::v2::store {

namespace ct = computation_tables;

namespace {

bool recompute_is_formula_char(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'๐' && c <= U'๙') || common::is_space(c) ||
           std::u32string_view(U"+-−*/×÷^!().").find(c) != std::u32string_view::npos;
}

// Where each equation of the message that holds stands ("5! = 120"): from the first code point of its
// left side to the end of the number on its right.
std::vector<std::pair<std::size_t, std::size_t>> true_equations(const std::u32string& cps) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t e = 0; e < cps.size(); ++e) {
        if (cps[e] != U'=') continue;
        std::size_t r = e + 1;
        while (r < cps.size() && common::is_space(cps[r])) ++r;
        std::size_t r_end = r;
        std::string rhs;
        while (r_end < cps.size() &&
               ((cps[r_end] >= U'0' && cps[r_end] <= U'9') || (cps[r_end] >= U'๐' && cps[r_end] <= U'๙') ||
                cps[r_end] == U'.' || cps[r_end] == U',')) {
            const char32_t c = cps[r_end++];
            if (c == U',') continue;
            rhs.push_back(c >= U'๐' ? static_cast<char>('0' + (c - U'๐')) : static_cast<char>(c));
        }
        std::size_t l = e;
        while (l > 0 && recompute_is_formula_char(cps[l - 1])) --l;
        while (l < e && common::is_space(cps[l])) ++l;
        if (rhs.empty() || rhs.back() == '.' || l == e) continue;
        std::u32string lhs;
        for (std::size_t k = l; k < e; ++k)
            lhs.push_back(cps[k] >= U'๐' && cps[k] <= U'๙' ? U'0' + (cps[k] - U'๐') : cps[k]);
        // The left side worked out as a working of no operands, the right side as a number alone.
        ReplyProvenance left_side, right_side;
        left_side.formula = common::from_u32(lhs);
        right_side.formula = normal_number(rhs);
        const std::optional<RecomputedValue> left = recompute(left_side), right = recompute(right_side);
        if (left && right && !left->undefined && left->exact && right->exact &&
            left->exact_text == right->exact_text)
            out.emplace_back(l, r_end);
    }
    return out;
}

bool recompute_ends_with(const std::u32string& before, std::string_view word) {
    const std::u32string w = common::to_u32(word);
    return !w.empty() && before.size() >= w.size() &&
           before.compare(before.size() - w.size(), w.size(), w) == 0;
}

// The text lower-cased code point by code point, so that every place in it is the place in the text.
std::u32string recompute_lowered(std::string_view text) {
    std::u32string cps = common::to_u32(text);
    for (char32_t& c : cps) {
        const std::u32string l = common::to_u32(common::lower(common::from_u32(std::u32string(1, c))));
        if (l.size() == 1) c = l.front();
    }
    return cps;
}

}  // namespace

bool set_aside_role_shown(std::string_view message, std::size_t place, std::string_view role) {
    if (role == NAME_ROLE || role == CODE_ROLE || role == REFERENCE_ROLE || role == INSTRUCTION_ROLE) {
        // The number reader's own roles: shown where the reader gives the number at that place the role.
        for (const MessageNumber& n : message_number_places(message))
            if (n.place == place) return n.role == role;
        return false;
    }
    const std::u32string cps = recompute_lowered(message);
    if (place >= cps.size()) return false;
    if (role == ct::WORKED_EXAMPLE_ROLE) {
        for (const auto& [from, to] : true_equations(cps))
            if (place >= from && place < to) return true;
        return false;
    }
    const auto it = std::find_if(ct::SET_ASIDE_ROLES.begin(), ct::SET_ASIDE_ROLES.end(),
                                 [&](const ct::SetAsideRole& r) { return r.role == role; });
    if (it == ct::SET_ASIDE_ROLES.end()) return false;  // a role nobody can look for shows nothing
    if (role == ct::PUZZLE_FORM_ROLE &&
        std::u32string_view(U"⁰¹²³⁴⁵⁶⁷⁸⁹").find(cps[place]) != std::u32string_view::npos)
        return true;
    std::size_t end = place;
    while (end < cps.size() && (common::is_digit(cps[end]) || cps[end] == U',' || cps[end] == U'.')) ++end;
    // A year is written with three or four digits ("in 2024", "ปี 2567"), never "in 5 days".
    if (role == "year" && (end - place < 3 || end - place > 4)) return false;
    std::size_t start = place;
    while (start > 0 && common::is_space(cps[start - 1])) --start;
    const std::u32string before = cps.substr(0, start);
    for (std::string_view w : it->before)
        if (recompute_ends_with(before, w)) return true;
    while (end < cps.size() && common::is_space(cps[end])) ++end;
    const std::u32string after = cps.substr(end);
    for (std::string_view w : it->after) {
        const std::u32string u = common::to_u32(w);
        if (u.empty() || after.compare(0, u.size(), u) != 0) continue;
        // An ending stands alone: "3rd" and "2024 AD", not "3 rdx".
        if (after.size() == u.size() || !common::is_alpha(after[u.size()])) return true;
    }
    return false;
}

}  // namespace pipeline::brain::v2::store
