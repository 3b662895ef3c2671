#include "pipeline/brain/v3/number_shapes.h"

#include <algorithm>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v3/number_shapes_tables.h"
#include "pipeline/brain/v3/solver_support.h"

namespace pipeline::brain::v3 {

namespace tables = number_shapes_tables;

bool holds_non_operand_number(std::string_view text) {
    for (std::string_view p : tables::NON_OPERAND_PATTERNS)
        if (solver::rx(p).test(text)) return true;
    return false;
}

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
    rest = common::lower(rest);
    for (std::string_view w : tables::BARE_SUM_WORDS) rest = common::replace_all(rest, w, " ");
    for (char32_t c : common::to_u32(rest))
        if (!common::is_space(c) && std::u32string_view(U"=?.:()").find(c) == std::u32string_view::npos) return false;
    return true;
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
