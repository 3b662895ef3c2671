// Step 12 of the fast paths: the logic answers (a chain of comparisons, the odd one out, a line through
// points, a weekday, a wet road, a box left by two exclusions).

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "pipeline/brain/v2/hub/fast_paths_internal.h"
#include "pipeline/brain/v2/store/computation_record.h"

namespace pipeline::brain::v2::hub::fast_path_detail {

namespace tb = fast_path_tables;

namespace {

std::optional<std::string> odd_one_out(const std::string& L) {
    if (!search(tb::LOGIC_ODD_WORD, L)) return std::nullopt;
    const auto list = search(tb::LOGIC_ODD_LIST, L);
    if (!list) return std::nullopt;
    // The asking phrase ("อะไรไม่เข้าพวก") is no item of the list.
    std::vector<std::string> words;
    for (std::string& w : common::split(list->str(1)))
        if (!search(tb::LOGIC_ODD_WORD, w)) words.push_back(std::move(w));
    std::vector<const tb::Category*> category(words.size(), nullptr);
    std::vector<std::pair<std::string_view, int>> tally;  // in the order first met
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (const tb::Category& c : tb::ODD_ONE_OUT) {
            if (std::find(c.words.begin(), c.words.end(), words[i]) == c.words.end()) continue;
            category[i] = &c;
            auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& p) { return p.first == c.key; });
            if (it == tally.end())
                tally.emplace_back(c.key, 1);
            else
                ++it->second;
            break;
        }
    }
    if (tally.empty()) return std::nullopt;
    std::string_view majority = tally[0].first;
    int best = tally[0].second;
    for (const auto& [key, n] : tally)
        if (n > best) {
            best = n;
            majority = key;
        }
    // Two kinds as large as each other leave no odd one out.
    if (std::count_if(tally.begin(), tally.end(), [&](const auto& p) { return p.second == best; }) > 1)
        return std::nullopt;
    std::vector<std::string> none, outside;
    const tb::Category* rest = nullptr;
    const tb::Category* odd = nullptr;
    bool one_odd_kind = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!category[i]) {
            none.push_back(words[i]);
        } else if (category[i]->key != majority) {
            outside.push_back(words[i]);
            if (odd && odd != category[i]) one_odd_kind = false;
            odd = category[i];
        } else {
            rest = category[i];
        }
    }
    // A word of no known kind may belong with the rest or not: nothing is known of it, so nothing is said.
    if (!none.empty() || outside.empty()) return std::nullopt;
    const std::string odd_words = common::join(outside, ", ");
    store::note_word_answer(odd_words);
    if (one_odd_kind && rest) return say(tb::reply::LOGIC_ODD_KINDS, odd_words, odd->name, rest->name);
    return say(tb::reply::LOGIC_ODD, odd_words);
}

std::optional<std::string> line_value(const std::string& L) {
    const auto m = search(tb::LOGIC_LINE, L);
    if (!m) return std::nullopt;
    const double x1 = flt(m->str(1)), y1 = flt(m->str(2)), x2 = flt(m->str(3)), y2 = flt(m->str(4));
    if (x2 == x1) return std::nullopt;
    const double slope = (y2 - y1) / (x2 - x1), c = y1 - slope * x1;
    // The third point given must lie on the line the first two make, or the rule is another one.
    const double x3 = flt(m->str(5)), y3 = flt(m->str(6));
    if (std::fabs(slope * x3 + c - y3) > 1e-9 * std::max(1.0, std::fabs(y3))) return std::nullopt;
    const double x = flt(m->str(7));
    const double y = slope * x + c;
    if (!finite(y)) return std::nullopt;
    store::note_formula("(#3 - #1) / (#2 - #0) * (#6 - #0) + #1", F(y));
    return say(tb::reply::LOGIC_LINE, whole(m->str(7)).get_str(), F(y));
}

std::optional<std::string> day_after(const std::string& L) {
    const auto m = search(tb::LOGIC_DAY, L);
    if (!m) return std::nullopt;
    const auto it = std::find(tb::WEEK_DAYS.begin(), tb::WEEK_DAYS.end(), m->str(1));
    const mpz_class index = (mpz_class(it - tb::WEEK_DAYS.begin()) + whole(m->str(2))) % 7;
    store::note_word_answer(tb::WEEK_DAYS[index.get_ui()]);
    return say(tb::reply::LOGIC_DAY, tb::WEEK_DAYS[index.get_ui()]);
}

std::optional<std::string> box(const std::string& L) {
    // The pattern needs two exclusions; without them its search only backtracks.
    if (common::count_of(L, "ไม่ใช่") < 2) return std::nullopt;
    const auto m = search(tb::LOGIC_BOX, L);
    if (!m) return std::nullopt;
    std::vector<std::string> left;
    for (int i = 1; i <= 3; ++i) {
        const std::string o = m->str(i);
        if (o != m->str(4) && o != m->str(5) && std::find(left.begin(), left.end(), o) == left.end())
            left.push_back(o);
    }
    if (left.size() != 1) return std::nullopt;
    store::note_word_answer(left[0]);
    return say(tb::reply::LOGIC_BOX, left[0]);
}

}  // namespace

// 12. Logic answers: of the tests that apply, the last one answers (tried from the last, so that only what
// it read is noted). A chain of comparisons and a wet road get no fixed text: whether "yes" holds depends
// on what the premises say, which the logic solver reads.
Reply logic(const Texts& t) {
    for (Reply (*test)(const std::string&) : {box, day_after, line_value, odd_one_out}) {
        store::restart_computation_record();
        if (Reply a = test(t.L)) return a;
    }
    return std::nullopt;
}

}  // namespace pipeline::brain::v2::hub::fast_path_detail
