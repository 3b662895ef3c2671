#include "pipeline/brain/v3/number_shapes.h"

#include <algorithm>
#include <vector>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v3/number_shapes_tables.h"
#include "pipeline/brain/v3/solver_support.h"

namespace pipeline::brain::v3 {

namespace shapes = number_shapes_tables;

bool holds_non_operand_number(std::string_view text) {
    for (std::string_view p : shapes::NON_OPERAND_PATTERNS)
        if (solver::rx(p).test(text)) return true;
    return false;
}

namespace {

// The bare-sum words, longest first (bytes), so "เท่ากับเท่าไหร่" goes before "เท่ากับ" and "เท่าไหร่".
const std::vector<std::string_view>& number_shapes_words_longest_first() {
    static const std::vector<std::string_view>* words = [] {
        auto* w = new std::vector<std::string_view>(shapes::BARE_SUM_WORDS.begin(), shapes::BARE_SUM_WORDS.end());
        std::stable_sort(w->begin(), w->end(),
                         [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
        return w;
    }();
    return *words;
}

// True when nothing but blanks, the characters of `allowed` and (with `digits`) digits is left of `text`
// once the bare-sum words are taken out.
bool number_shapes_only_words(std::string_view text, std::u32string_view allowed, bool digits) {
    std::string rest = common::lower(std::string(text));
    for (std::string_view w : number_shapes_words_longest_first()) rest = common::replace_all(rest, w, " ");
    for (char32_t c : common::to_u32(rest)) {
        if (common::is_space(c) || allowed.find(c) != std::u32string_view::npos) continue;
        if (digits && common::is_digit(c)) continue;
        return false;
    }
    return true;
}

}  // namespace

bool bare_sum_around(std::string_view text, std::size_t start, std::size_t end) {
    if (start > end || end > text.size()) return false;
    // The expression's own paragraph: a question asked with its context below a blank line (the brain
    // engine asks its teacher so) is still the bare sum it was.
    const std::size_t before = text.rfind("\n\n", start);
    // (A match may begin with blanks, the blank line among them: the paragraph then starts at the match.)
    const std::size_t from = before == std::string_view::npos ? 0 : std::min(before + 2, start);
    const std::size_t to = std::min(text.find("\n\n", end), text.size());
    std::string rest(text.substr(from, start - from));
    rest += ' ';
    rest += text.substr(end, to - end);
    // No digit may stand outside the expression: a number left out is an operand the sum would drop.
    return number_shapes_only_words(rest, U"=?.:()", false);
}

bool bare_arithmetic(std::string_view text) {
    if (holds_non_operand_number(text)) return false;  // "081-234-5678" alone is still no sum
    return number_shapes_only_words(text, U".,+-*/×÷^%()=?x", true);
}

std::string number_run(std::string_view text, std::size_t min_count) {
    static const common::Regex run(R"re(-?\d+(?:\.\d+)?(?:(?:\s*,\s*|\s+)-?\d+(?:\.\d+)?)+)re");
    static const common::Regex number(R"re(-?\d+(?:\.\d+)?)re");
    std::string best;
    std::size_t best_count = 0;
    for (const common::Match& m : run.finditer(text)) {
        const std::size_t count = number.finditer(m.str()).size();
        if (count > best_count) best = m.str(), best_count = count;
    }
    return best_count >= min_count ? best : std::string();
}

std::vector<std::string> message_operands(std::string_view text) {
    // \d is Unicode-aware here, so Thai digits are numbers too; a thousands comma or a decimal point
    // between digits stays inside its number.
    static const common::Regex number(R"re(\d+(?:[.,]\d+)*)re");
    std::vector<std::string> out;
    for (const common::Match& m : number.finditer(text)) out.push_back(m.str());
    return out;
}

}  // namespace pipeline::brain::v3
