// The recompute's reading of the texts around a working: the numbers a reply states as its result, and
// the operators a message writes between the operands a working read.

#include <algorithm>

#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v2/store/computation_record_internal.h"
#include "pipeline/brain/v2/store/computation_record_tables.h"

namespace pipeline::brain::v2::store::computation_detail {

namespace ct = computation_tables;

namespace {

// True when `before` ends with the marker, a marker of letters standing as a whole word.
bool ends_with_marker(const std::u32string& before, std::string_view marker) {
    const std::u32string m = common::to_u32(marker);
    if (m.empty() || before.size() < m.size() || before.compare(before.size() - m.size(), m.size(), m) != 0)
        return false;
    return !ascii_letter(m.front()) || before.size() == m.size() ||
           !ascii_letter(before[before.size() - m.size() - 1]);
}

bool result_digit(char32_t c) { return common::is_digit(c) || c == U','; }

// Where the number written at `place` ends: its digits, separators and decimal part, or its number words.
std::size_t number_end(const std::u32string& cps, std::size_t place) {
    std::size_t end = place;
    if (end < cps.size() && common::is_digit(cps[end])) {
        while (end < cps.size() && (result_digit(cps[end]) || (cps[end] == U'.' && end + 1 < cps.size() &&
                                                               common::is_digit(cps[end + 1]))))
            ++end;
        while (end > place && cps[end - 1] == U',') --end;
        return end;
    }
    while (end < cps.size() && (common::is_alpha(cps[end]) || cps[end] == U'-')) ++end;
    return end;
}

std::size_t skip_blanks(const std::u32string& cps, std::size_t i) {
    while (i < cps.size() && common::is_space(cps[i])) ++i;
    return i;
}

}  // namespace

std::vector<StatedResult> stated_results(std::string_view reply) {
    const std::u32string cps = ascii_lowered(reply);
    const std::vector<MessageNumber> numbers = message_number_places(reply);
    std::vector<StatedResult> out;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        const MessageNumber& n = numbers[k];
        std::size_t start = n.place;
        const bool negative = start > 0 && (cps[start - 1] == U'-' || cps[start - 1] == U'−');
        if (negative) --start;
        while (start > 0 && common::is_space(cps[start - 1])) --start;
        const std::u32string before = cps.substr(0, start);
        // A reply that is the number and nothing else states it.
        const bool alone =
            numbers.size() == 1 && start == 0 && skip_blanks(cps, number_end(cps, n.place)) == cps.size();
        if (!alone && std::none_of(ct::RESULT_MARKERS.begin(), ct::RESULT_MARKERS.end(),
                                   [&](std::string_view m) { return ends_with_marker(before, m); }))
            continue;
        StatedResult r{n.text, negative};
        std::size_t after = skip_blanks(cps, number_end(cps, n.place));
        // A fraction in lowest terms is one result: "= 5/6".
        if (after < cps.size() && cps[after] == U'/' && k + 1 < numbers.size() &&
            skip_blanks(cps, after + 1) == numbers[k + 1].place &&
            numbers[k + 1].text.find('.') == std::string::npos && n.text.find('.') == std::string::npos) {
            r.text += "/" + numbers[k + 1].text;
            after = skip_blanks(cps, number_end(cps, numbers[k + 1].place));
            ++k;
        }
        // A per cent that ends the reply is its result ("= ลดลง 25.00%"); one followed by more is a term.
        const bool last_percent =
            after < cps.size() && cps[after] == U'%' && skip_blanks(cps, after + 1) == cps.size();
        if (after < cps.size() && !last_percent &&
            ct::EXPRESSION_CONTINUES.find(cps[after]) != std::u32string_view::npos)
            continue;
        out.push_back(std::move(r));
    }
    return out;
}

namespace {

// The operator a message writes between two numbers, when the text between them is one operator and
// nothing else; 0 otherwise.
char message_operator(std::u32string between) {
    const auto blank = [](char32_t c) { return common::is_space(c); };
    while (!between.empty() && blank(between.back())) between.pop_back();
    std::size_t lead = 0;
    while (lead < between.size() && blank(between[lead])) ++lead;
    between.erase(0, lead);
    for (std::string_view w : ct::OPERATOR_LEADS) {
        const std::u32string u = common::to_u32(w);
        if (between.compare(0, u.size(), u) == 0) {
            between.erase(0, u.size());
            while (!between.empty() && blank(between.front())) between.erase(0, 1);
            break;
        }
    }
    for (const ct::MessageOperator& o : ct::MESSAGE_OPERATORS)
        if (between == common::to_u32(o.text)) return o.op;
    return 0;
}

// The slot written at `i` of the formula ("#12"), or npos.
std::size_t formula_slot(const std::u32string& f, std::size_t i, std::size_t* end) {
    if (i >= f.size() || f[i] != U'#') return std::string::npos;
    std::size_t k = 0, j = i + 1;
    while (j < f.size() && f[j] >= U'0' && f[j] <= U'9') k = k * 10 + (f[j++] - U'0');
    if (j == i + 1) return std::string::npos;
    *end = j;
    return k;
}

// The operator the formula writes between slot `a` and slot `b` with only brackets around it ("#0 * #1",
// "(#0) + #1"), 'f' for a floor division; 0 where it never writes `a` right before `b`.
char formula_join(const std::u32string& f, std::size_t a, std::size_t b) {
    static constexpr std::pair<std::u32string_view, char> OPS[] = {
        {U"**", '^'}, {U"//", 'f'}, {U"^", '^'}, {U"+", '+'}, {U"-", '-'}, {U"−", '-'},
        {U"*", '*'},  {U"×", '*'},  {U"/", '/'}, {U"÷", '/'}, {U"%", '%'}};
    for (std::size_t i = 0; i < f.size(); ++i) {
        std::size_t j = 0;
        if (formula_slot(f, i, &j) != a) continue;
        while (j < f.size() && (common::is_space(f[j]) || f[j] == U')')) ++j;
        char found = 0;
        for (const auto& [text, kind] : OPS) {
            if (f.compare(j, text.size(), text) == 0) {
                found = kind;
                j += text.size();
                break;
            }
        }
        if (!found) continue;
        while (j < f.size() && (common::is_space(f[j]) || f[j] == U'(')) ++j;
        std::size_t e = 0;
        if (formula_slot(f, j, &e) == b) return found;
    }
    return 0;
}

}  // namespace

bool operations_as_asked(const ReplyProvenance& p, std::string_view formula_text, std::string_view message) {
    if (p.operand_places.size() != p.operands.size() || p.operands.size() < 2) return true;
    // Places that are no number's of this message were found in another text: the consumption check
    // refuses them, nothing here can be read between them.
    const std::vector<MessageNumber> numbers = message_number_places(message);
    for (std::size_t place : p.operand_places)
        if (std::none_of(numbers.begin(), numbers.end(),
                         [&](const MessageNumber& n) { return n.place == place; }))
            return true;
    const std::u32string cps = ascii_lowered(message);
    // The slots at each place the operands stand, in the message's order: a number read twice is one
    // operand at one place, and the working may write either slot of it.
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> at;
    for (std::size_t k = 0; k < p.operands.size(); ++k) {
        auto it =
            std::find_if(at.begin(), at.end(), [&](const auto& e) { return e.first == p.operand_places[k]; });
        if (it == at.end())
            at.push_back({p.operand_places[k], {k}});
        else
            it->second.push_back(k);
    }
    std::sort(at.begin(), at.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    const std::u32string formula = common::to_u32(formula_text);
    for (std::size_t i = 0; i + 1 < at.size(); ++i) {
        const std::size_t from = std::min(number_end(cps, at[i].first), cps.size());
        const std::size_t to = std::min(at[i + 1].first, cps.size());
        if (from >= to) continue;
        std::u32string between = cps.substr(from, to - from);
        // The sign of a negative operand belongs to it: "3 - -4" writes "-" between 3 and -4.
        if (common::strip(p.operands[at[i + 1].second.front()]).rfind('-', 0) == 0 && !between.empty() &&
            (between.back() == U'-' || between.back() == U'−'))
            between.pop_back();
        const char op = message_operator(between);
        if (op == 0) continue;
        bool as_written = false, otherwise = false;
        for (std::size_t a : at[i].second)
            for (std::size_t b : at[i + 1].second) {
                const char joined = formula_join(formula, a, b);
                as_written = as_written || joined == op;
                otherwise = otherwise || (joined != 0 && joined != op);
            }
        // "-" and "/" also write ranges and dates ("1-10", "12/5"): a working that does not join the two
        // numbers read them so; one that joins them by another operator answers another sum.
        if (otherwise || (!as_written && op != '-' && op != '/')) return false;
    }
    return true;
}

}  // namespace pipeline::brain::v2::store::computation_detail
