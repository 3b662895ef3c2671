// Steps 9 and 10 of the fast paths: unit conversions, with the half and the second part of a duration.

#include <optional>
#include <string>

#include "common/num.h"
#include "common/regex.h"
#include "pipeline/brain/v2/hub/fast_paths_internal.h"
#include "pipeline/brain/v2/store/computation_record.h"

namespace pipeline::brain::v2::hub::fast_path_detail {

namespace tb = fast_path_tables;

namespace {

// What the quantity says between its unit and the asked one: "ครึ่ง" right after the unit is a half more
// ("2 ชั่วโมงครึ่ง" is 2.5 hours), and a second number in the asked unit is added ("1 ชั่วโมง 30 นาที").
// Any other number there makes a quantity these paths do not read: no answer rather than the first part's.
struct UnitsQuantity {
    double value;
    std::string shown_from;  // the unit as the reply shows it, with a second part when there is one
    double added = 0;        // in the asked unit
    bool half = false;       // "ครึ่ง" added a half
};

std::optional<UnitsQuantity> units_quantity(const common::Match& m, const std::string& L) {
    UnitsQuantity q{flt(m.str(1)), m.str(2)};
    std::string gap = L.substr(m.end(2), m.start(3) - m.end(2));
    static const common::Regex half(R"(^\s*ครึ่ง)");
    if (const auto h = half.search(gap)) {
        q.value += 0.5;
        q.half = true;
        gap = gap.substr(h->end());
    }
    static const common::Regex digit(R"(\d)");
    if (!digit.test(gap)) return q;
    static const common::Regex second(R"(^\s*(\d+(?:\.\d+)?)\s*(\S+?)\s*(?:เท่ากับ|=|คือ|เป็น))");
    const auto part = second.search(gap);
    if (!part || part->str(2) != m.str(3)) return std::nullopt;
    q.added = flt(part->str(1));
    q.shown_from += " " + part->str(1) + " " + part->str(2);
    return q;
}

Reply convert_unit(const common::Match& m, const std::string& L) {
    const auto q = units_quantity(m, L);
    if (!q) return {};
    const double v = q->value;
    const std::string from = m.str(2), to = m.str(3);
    for (const tb::UnitRow& row : tb::UNITS_TABLE) {
        if (row.from != from || row.to != to) continue;
        if (row.factor == 0 && q->added != 0) return {};
        const double result = row.factor == 0 ? v * 9 / 5 + 32 : v * row.factor + q->added;
        if (!finite(result)) return {};
        // The working over the quantity read first and the second part read after it.
        const std::string slot = "#" + std::to_string(store::noted_operand_count() - (q->added != 0 ? 2 : 1));
        const std::string quantity = q->half ? "(" + slot + " + 0.5)" : slot;
        store::note_formula(
            row.factor == 0
                ? quantity + " * 9 / 5 + 32"
                : quantity + " * " + common::float_text(row.factor) +
                      (q->added != 0 ? " + #" + std::to_string(store::noted_operand_count() - 1) : ""),
            F(round_to(result, 4)));
        return say(tb::reply::UNITS, F(v), q->shown_from, F(round_to(result, 4)), row.unit);
    }
    return {};
}

// Both unit forms need one of their "equals" words; without it their lazy gaps only backtrack.
bool units_equals_word(const std::string& L) {
    return has(L, "เท่ากับ") || has(L, "=") || has(L, "คือ") || has(L, "เป็น");
}

}  // namespace

// 9 and 10. Unit conversions.
Reply units(const Texts& t) {
    if (!units_equals_word(t.L)) return {};
    const auto m = search(tb::UNITS, t.L);
    return m ? convert_unit(*m, t.L) : Reply{};
}

Reply units_short(const Texts& t) {
    if (!units_equals_word(t.L)) return {};
    auto m = search(tb::UNITS_SHORT, t.L);
    if (!m) m = search(tb::UNITS_SHORT_LOOSE, t.L);
    return m ? convert_unit(*m, t.L) : Reply{};
}

}  // namespace pipeline::brain::v2::hub::fast_path_detail
