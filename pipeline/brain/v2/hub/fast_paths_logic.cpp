// Step 12 of the fast paths: the logic answers (a chain of comparisons, the odd one out, a line through
// points, a weekday, a wet road, a box left by two exclusions).

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "pipeline/brain/v2/hub/fast_paths_internal.h"

namespace pipeline::brain::v2::hub::fast_path_detail {

namespace tb = fast_path_tables;

namespace {

std::optional<std::string> odd_one_out(const std::string& L) {
    if (!search(tb::LOGIC_ODD_WORD, L)) return std::nullopt;
    const auto list = search(tb::LOGIC_ODD_LIST, L);
    if (!list) return std::nullopt;
    const std::vector<std::string> words = common::split(list->str(1));
    std::vector<std::string_view> category(words.size());
    std::vector<std::pair<std::string_view, int>> tally;  // in the order first met
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (const tb::Category& c : tb::ODD_ONE_OUT) {
            if (std::find(c.words.begin(), c.words.end(), words[i]) == c.words.end()) continue;
            category[i] = c.key;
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
    std::vector<std::string> none, outside;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (category[i].empty())
            none.push_back(words[i]);
        else if (category[i] != majority)
            outside.push_back(words[i]);
    }
    if (!none.empty()) return say(tb::reply::LOGIC_ODD_UNCATEGORISED, common::join(none, ", "), majority);
    if (!outside.empty()) return say(tb::reply::LOGIC_ODD, common::join(outside, ", "));
    return std::nullopt;
}

std::optional<std::string> line_value(const std::string& L) {
    const auto m = search(tb::LOGIC_LINE, L);
    if (!m) return std::nullopt;
    const double x1 = flt(m->str(1)), y1 = flt(m->str(2)), x2 = flt(m->str(3)), y2 = flt(m->str(4));
    if (x2 == x1) return std::nullopt;
    const double slope = (y2 - y1) / (x2 - x1), c = y1 - slope * x1;
    const double x = flt(m->str(7));
    const double y = slope * x + c;
    if (!finite(y)) return std::nullopt;
    return say(tb::reply::LOGIC_LINE, whole(m->str(7)).get_str(), F(y));
}

std::optional<std::string> day_after(const std::string& L) {
    const auto m = search(tb::LOGIC_DAY, L);
    if (!m) return std::nullopt;
    const auto it = std::find(tb::WEEK_DAYS.begin(), tb::WEEK_DAYS.end(), m->str(1));
    const mpz_class index = (mpz_class(it - tb::WEEK_DAYS.begin()) + whole(m->str(2))) % 7;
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
    return say(tb::reply::LOGIC_BOX, left[0]);
}

}  // namespace

// 12. Logic answers: a later test that applies replaces an earlier one.
Reply logic(const Texts& t) {
    const std::string& L = t.L;
    Reply answer;
    if (search(tb::LOGIC_COMPARE, L)) answer = std::string(tb::reply::LOGIC_TRANSITIVE);
    if (auto a = odd_one_out(L)) answer = std::move(a);
    if (auto a = line_value(L)) answer = std::move(a);
    if (auto a = day_after(L)) answer = std::move(a);
    if (has(L, "ถนนเปียก") && has(L, "ฝนตก") && (has(L, "ใช่ไหม") || has(L, "หมายความ")))
        answer = std::string(tb::reply::LOGIC_WET_ROAD);
    if (auto a = box(L)) answer = std::move(a);
    return answer;
}

}  // namespace pipeline::brain::v2::hub::fast_path_detail
