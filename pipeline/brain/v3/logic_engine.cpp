/*
 * Answers word problems by rule: reason() tries a fixed list of solvers on the stripped question
 * and returns the first answer. The solvers here match patterns from the logic tables, compute
 * with exact integers or doubles and fill a format from the same tables; nullopt means "not mine"
 * and passes the question on. Along the way some note their formula and the numbers they set
 * aside, and sourced_reason() turns those notes into the provenance of the reply. Solver order and
 * the order in which a solver reads its numbers therefore both matter.
 */
#include "pipeline/brain/v3/logic_engine.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v2/store/computation_record_tables.h"
#include "pipeline/brain/v3/exact_number.h"
#include "pipeline/brain/v3/logic_engine_rules.h"
#include "pipeline/brain/v3/logic_engine_tables.h"
#include "pipeline/brain/v3/solver_support.h"

namespace pipeline::brain::v3 {

namespace T = logic_tables;
using solver::contains;
using solver::format;
using solver::found;
using solver::rx;

namespace logic_rules {

namespace {

// Multiples of k among lo..hi, by floor division so that a range starting at 0 counts correctly.
mpz_class multiples_in(const mpz_class& lo, const mpz_class& hi, const mpz_class& k) {
    // GMP does not throw on a zero divisor but raises a fatal signal, so zero is caught first. For
    // k = 3 in 0..10 the result is floor(10/3) - floor(-1/3) = 3 - (-1) = 4, that is 0, 3, 6 and
    // 9; truncating division would lose the 0.
    if (k == 0) throw std::domain_error("division by zero: no number is divisible by 0");
    mpz_class a, b;
    mpz_fdiv_q(a.get_mpz_t(), hi.get_mpz_t(), k.get_mpz_t());
    mpz_fdiv_q(b.get_mpz_t(), mpz_class(lo - 1).get_mpz_t(), k.get_mpz_t());
    return a - b;
}

}  // namespace

std::optional<int> start_day(const std::string& text) {
    // The first table entry found in the text wins, so with two day names in a question the order
    // of DAY_MAP decides, not their position in the text.
    for (const auto& d : T::DAY_MAP)
        if (contains(text, d.name)) return d.index;
    return std::nullopt;
}

Answer summation(const std::string& q) {
    const std::string t = common::lower(q);
    const auto& P = T::SUMMATION_PATTERNS;
    const auto& F = T::SUMMATION_FORMATS;
    if (found(P[0], t)) return std::nullopt;
    // This form must come before the plain range sums, since it also names a range and would
    // otherwise be open to their patterns.
    if (auto m = rx(P[1]).search(t)) {
        const mpz_class lo = read_int(m->str(1)), hi = read_int(m->str(2));
        const mpz_class a = read_int(m->str(3)), b = read_int(m->str(4));
        const mpz_class ca = multiples_in(lo, hi, a), cb = multiples_in(lo, hi, b);
        // The gcd is not zero here: multiples_in has already thrown if a or b was 0.
        const mpz_class lcm = a * b / gcd(a, b);
        // Multiples of both numbers were counted twice, so those of the lcm are taken off once.
        // For 1 to 100 with 3 and 5: 33 + 20 - 6 = 47.
        const mpz_class result = ca + cb - multiples_in(lo, hi, lcm);
        return format(F[0], lo.get_str(), hi.get_str(), a.get_str(), b.get_str(), result.get_str());
    }
    auto m = rx(P[2]).search(t);
    if (!m) m = rx(P[3]).search(t);
    if (m) {
        const mpz_class lo = read_int(m->str(1)), hi = read_int(m->str(2));
        // The halving is exact, because hi - lo + 1 and lo + hi differ in parity, so one of them
        // is even. For 1 to 100: 100 * 101 / 2 = 5050.
        const std::string value = mpz_class((hi - lo + 1) * (lo + hi) / 2).get_str();
        // #0 and #1 stand for lo and hi in the order they were read above; swapping the two reads
        // would make the noted formula disagree with its value.
        v2::store::note_formula("(#1 - #0 + 1) * (#0 + #1) / 2", value);
        if (lo == 1) {
            const std::string h = hi.get_str();
            return format(F[1], h, h, h, value);
        }
        return format(F[2], lo.get_str(), hi.get_str(), value);
    }
    // Only one number is given here, and the sum is taken to start at 1: n = 10 gives 10 * 11 / 2
    // = 55.
    if (auto m4 = rx(P[4]).search(t)) {
        const mpz_class n = read_int(m4->str(1));
        const std::string value = mpz_class(n * (n + 1) / 2).get_str();
        v2::store::note_formula("#0 * (#0 + 1) / 2", value);
        return format(F[3], n.get_str(), value);
    }
    return std::nullopt;
}

Answer system_of_equations(const std::string& q) {
    const std::string s = common::replace_all(common::lower(q), " ", "");
    // The two patterns differ in which equation comes first, so the captures are assigned
    // crosswise. With a sum of 10 and a difference of 4 the unknowns are (10 + 4) / 2 = 7 and (10
    // - 4) / 2 = 3.
    double sum = 0, diff = 0;
    if (auto m = rx(T::SYSTEM_PATTERNS[0]).search(s)) {
        sum = read_decimal(m->str(1));
        diff = read_decimal(m->str(2));
    } else if (auto m2 = rx(T::SYSTEM_PATTERNS[1]).search(s)) {
        diff = read_decimal(m2->str(1));
        sum = read_decimal(m2->str(2));
    } else {
        return std::nullopt;
    }
    return format(T::SYSTEM_FORMATS[0], fmt_logic((sum + diff) / 2), fmt_logic((sum - diff) / 2),
                  fmt_logic(sum), fmt_logic(diff));
}

Answer continuation(const std::string& q) {
    const std::string t = common::lower(q);
    const auto& P = T::CONTINUATION_PATTERNS;
    const auto& F = T::CONTINUATION_FORMATS;
    // The question shows a worked example before the one it asks ("5! = 120 แล้ว 6!"): the example's
    // numbers are set aside, only the asked one is computed.
    if (auto m = rx(P[0]).search(t)) {
        // Only the asked number goes through a read function, which makes it operand #0 of the
        // formula. Reading the example's captures as well would shift the numbering.
        const unsigned long n = read_small(m->str(3));
        const std::string value = factorial(n).get_str();
        v2::store::note_formula("#0!", value);
        v2::store::note_rest_set_aside(v2::store::computation_tables::WORKED_EXAMPLE_ROLE);
        return format(F[0], n, value);
    }
    if (auto m = rx(P[1]).search(t)) {
        const mpz_class b = read_int(m->str(4));
        const unsigned long e = read_small(m->str(5));
        const std::string value = int_power(b, e).get_str();
        v2::store::note_formula("#0 ^ #1", value);
        v2::store::note_rest_set_aside(v2::store::computation_tables::WORKED_EXAMPLE_ROLE);
        return format(F[1], b.get_str(), e, value);
    }
    // The example fixes the base: from "the log of 100 is 2" the base is 100^(1/2) = 10, and the
    // log of 1000 to that base is 3.
    if (auto m = rx(P[2]).search(t)) {
        const mpz_class p = read_int(m->str(1)), r = read_int(m->str(3));
        const unsigned long qv = read_small(m->str(2));
        // Checked before the root is taken, which divides by this value. Like the other domain
        // errors here, it is not caught by reason() and reaches its caller.
        if (qv == 0) throw std::domain_error("division by zero: a logarithm equal to 0 names no base");
        const double root = power(Num::integer(p), Num::real(1.0 / static_cast<double>(qv))).to_double();
        const mpz_class base = common::py_round_int(root);
        // The root is a rounded double, so it is checked by exact power. For p = 10 and an
        // exponent of 2 the root 3.16 rounds to 3, and 3^2 is not 10: no whole base, no answer.
        if (int_power(base, qv) != p) return std::nullopt;
        // The log of 1 is 0 and would be the divisor below.
        if (base == 1) throw std::domain_error("division by zero: a logarithm to the base 1");
        if (base == 0 || r == 0) throw std::domain_error("math domain error: the logarithm of 0");
        const double result = common::py_round(int_log(r) / int_log(base), 4);
        return format(F[2], base.get_str(), r.get_str(), fmt_logic(result));
    }
    return std::nullopt;
}

Answer transitive(const std::string& q) {
    const auto& P = T::TRANSITIVE_PATTERNS;
    const auto& F = T::TRANSITIVE_FORMATS;
    // "C จะมากกว่า A" compares C with A: the modal word is no name.
    const std::string t = rx(T::TRANSITIVE_MODAL).sub(q, "");
    // The relation a yes/no question asks about is no premise: it is what the premises must show.
    std::optional<common::Match> asked = rx(P[3], common::RE_IGNORECASE).search(t);
    std::string premises = t;
    // The space keeps the words on either side of the removed question from running together into
    // one name.
    if (asked) premises = t.substr(0, asked->start()) + " " + t.substr(asked->end());
    std::vector<std::pair<std::string, std::string>> greater_than;  // (greater, lesser)
    for (const auto& m : rx(P[0], common::RE_IGNORECASE).finditer(premises))
        greater_than.emplace_back(m.str(1), m.str(2));
    // These two patterns capture the lesser item first, so the groups are swapped to keep the
    // pairs as (greater, lesser).
    for (const auto& m : rx(P[1], common::RE_IGNORECASE).finditer(premises))
        greater_than.emplace_back(m.str(2), m.str(1));
    for (const auto& m : rx(P[2], common::RE_IGNORECASE).finditer(premises))
        greater_than.emplace_back(m.str(2), m.str(1));
    if (greater_than.empty()) return std::nullopt;

    std::vector<std::string> items;  // in the order they first appear
    // For each item, the items known to be less than it: at first the direct premises, after the
    // loop below everything that follows from them.
    std::map<std::string, std::set<std::string>> below;
    auto add_item = [&](const std::string& x) {
        if (!below.count(x)) {
            // Indexing creates the empty set, which is also what marks the item as seen. From then
            // on each item has an entry, even one that is above nothing.
            below[x];
            items.push_back(x);
        }
    };
    for (const auto& [g, l] : greater_than) {
        // Names are compared in upper case, so "a" and "A" are one item.
        const std::string G = common::upper(g), L = common::upper(l);
        add_item(G);
        add_item(L);
        below[G].insert(L);
    }
    // Each pass adds to an item whatever lies below the items under it, until no set grows. From A
    // > B and B > C, the set of A goes from {B} to {B, C}. The sets only grow and cannot exceed
    // the number of items, so the loop ends, even on circular premises.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& x : items) {
            // Growth is collected in a copy: its size is compared with the old set, and in a
            // circle y can be x itself, whose set would otherwise be read while it is being
            // extended.
            std::set<std::string> grown = below[x];
            for (const auto& y : below[x]) grown.insert(below[y].begin(), below[y].end());
            if (grown.size() != below[x].size()) {
                below[x] = std::move(grown);
                changed = true;
            }
        }
    }
    // Premises that go round in a circle say nothing of any order.
    for (const auto& x : items)
        if (below[x].count(x)) return std::nullopt;

    if (asked) {
        const std::string a = asked->str(1), b = asked->str(2);
        const std::string A = common::upper(a), B = common::upper(b);
        // The count test comes first so that indexing does not add an item the premises never
        // named. The reply keeps the question's own spelling rather than the upper-case form.
        if (below.count(A) && below[A].count(B)) return format(F[0], a, b);
        if (below.count(B) && below[B].count(A)) return format(F[1], b, a);
        return std::nullopt;  // the premises do not decide it
    }
    // The one item below (or above) every other, when the premises single it out; the question's own
    // superlative names it.
    const auto extreme = [&](bool lowest) -> std::optional<std::string> {
        for (const auto& x : items) {
            // Being above or below each other item has to be proven, not merely uncontradicted:
            // from A > B and A > C there is a highest item, A, but no lowest.
            const bool all = std::all_of(items.begin(), items.end(), [&](const std::string& y) {
                return y == x || (lowest ? below[y].count(x) > 0 : below[x].count(y) > 0);
            });
            if (all) return x;
        }
        return std::nullopt;
    };
    // The first listed word found in the question settles the matter: if no item is singled out,
    // the result is nullopt and the rules below are not tried.
    for (const T::Superlative& w : T::TRANSITIVE_WORDS) {
        if (!contains(t, w.word)) continue;
        const std::optional<std::string> x = extreme(w.lowest);
        return x ? std::optional<std::string>(format(F[2], *x, w.word)) : std::nullopt;
    }
    if (found(P[4], t, common::RE_IGNORECASE) && items.size() == 2) {
        const std::optional<std::string> x = extreme(false);
        return x ? std::optional<std::string>(format(F[3], *x)) : std::nullopt;
    }
    // Premises alone, asking nothing else, are answered with their order, when they make one.
    if (greater_than.size() >= 2 && !found(T::TRANSITIVE_ASKING, t, common::RE_IGNORECASE)) {
        std::vector<std::string> ordered = items;
        // In a full chain of n items the set sizes run n - 1 down to 0, so sorting by size yields
        // the order.
        std::stable_sort(ordered.begin(), ordered.end(), [&](const std::string& x, const std::string& y) {
            return below[x].size() > below[y].size();
        });
        // Neighbours must really be related. A > B and A > C sorts to A, B, C, but nothing puts B
        // above C, so no order is claimed.
        for (std::size_t i = 0; i + 1 < ordered.size(); ++i)
            if (!below[ordered[i]].count(ordered[i + 1])) return std::nullopt;
        return format(F[4], common::join(ordered, " > "));
    }
    return std::nullopt;
}

Answer day_calc(const std::string& q) {
    const std::string t = common::lower(q);
    const auto start = start_day(t);
    if (!start) return std::nullopt;
    const std::string from(T::THAI_DAYS[*start]);
    auto day_after = [&](const mpz_class& offset) {
        mpz_class r;
        // The floored remainder lies in 0..6 for negative offsets too: index 1 and three days back
        // gives -2, which becomes 5. A truncated remainder would stay negative and not be a valid
        // index.
        mpz_fdiv_r_ui(r.get_mpz_t(), mpz_class(*start + offset).get_mpz_t(), 7);
        return std::string(T::THAI_DAYS[r.get_ui()]);
    };
    if (auto m = rx(T::DAY_PATTERNS[0]).search(t)) {
        const mpz_class k = read_int(m->str(1));
        return format(T::DAY_FORMATS[0], from, k.get_str(), day_after(k));
    }
    if (auto m = rx(T::DAY_PATTERNS[1]).search(t)) {
        const mpz_class k = read_int(m->str(1));
        return format(T::DAY_FORMATS[1], from, k.get_str(), day_after(-k));
    }
    return std::nullopt;
}

namespace {

std::optional<std::string_view> category_of(const std::string& word) {
    // The whole word must match; a word listed under several categories gets the first one.
    for (const auto& c : T::CATEGORY_WORDS)
        for (std::size_t i = 0; i < c.count; ++i)
            if (c.words[i] == word) return c.name;
    return std::nullopt;
}

}  // namespace

Answer odd_one_out(const std::string& q) {
    const auto& P = T::ODD_PATTERNS;
    if (!found(P[0], q, common::RE_IGNORECASE)) return std::nullopt;
    std::string text = q;
    // npos is the largest value of its type, so the minimum picks the earlier colon, or the only
    // one present, and is npos only when both are missing.
    const auto colon = std::min(q.find(':'), q.find("："));
    if (colon != std::string::npos) {
        // The ASCII colon is one byte and the full-width one several in UTF-8; skipping just one
        // byte of the latter would leave a broken character in the first item.
        text = q.substr(colon + (q.compare(colon, 1, ":") == 0 ? 1 : std::string("：").size()));
    } else if (auto m = rx(P[1]).search(q)) {
        text = q.substr(m->end(0));
    }
    // Pieces of a single code point or none are dropped, so the minimum of three applies to what
    // remains.
    std::vector<std::string> items;
    for (const auto& piece : rx(P[2]).split(text))
        if (common::cp_length(piece) > 1) items.push_back(piece);
    if (items.size() < 3) return std::nullopt;

    std::vector<std::pair<std::string_view, int>> counts;  // category -> items, in first-counted order
    int categorised = 0;
    for (const auto& item : items) {
        const auto c = category_of(item);
        if (!c) continue;
        ++categorised;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == *c; });
        if (it == counts.end())
            counts.emplace_back(*c, 1);
        else
            ++it->second;
    }
    if (categorised < 2) return std::nullopt;
    // On a tie max_element returns the first, so the category counted first becomes the main one.
    // This is why counts is a vector in order of appearance and not a map.
    const auto main = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                      })->first;
    // The first item outside the main category is the answer, and an uncategorised one counts as
    // outside. With two animals and one fruit, the fruit is named along with both categories.
    for (const auto& item : items) {
        const auto c = category_of(item);
        if (!c) return format(T::ODD_FORMATS[1], item);
        if (*c != main) return format(T::ODD_FORMATS[0], item, *c, main);
    }
    return std::nullopt;
}

Answer item_puzzle(const std::string& q) {
    const std::string t = common::lower(q);
    auto m = rx(T::ITEM_PATTERNS[0]).search(t);
    if (!m) return std::nullopt;
    const mpz_class total = read_int(m->str(1));
    // Stays 0 when the question mentions nothing broken; the answer is then the total itself.
    mpz_class broken = 0;
    if (auto b = rx(T::ITEM_PATTERNS[1]).search(t)) broken = read_int(b->str(1));
    const auto& F = T::ITEM_FORMATS;
    std::vector<std::string> steps = {format(F[0], total.get_str())};
    if (broken > 0) {
        steps.push_back(format(F[1], broken.get_str()));
        // The trick: what is fried and eaten are the eggs already broken, so those counts change nothing;
        // any other number (eggs bought after) is no part of the trick, and the gate sees it left out.
        v2::store::note_rest_set_aside("eggs already broken");
    }
    const std::string left = mpz_class(total - broken).get_str();
    // The formula must name only operands that were read: without a broken count there may be no
    // #1. With 6 and 2 it is #0 - #1 = 4.
    v2::store::note_formula(broken > 0 ? "#0 - #1" : "#0", left);
    steps.push_back(format(F[2], left));
    return common::join(steps, " → ") + std::string(F[3]);
}

Answer clock_angle(const std::string& q) {
    auto m = rx(T::CLOCK_PATTERNS[0]).search(q);
    if (!m || !found(T::CLOCK_PATTERNS[1], q, common::RE_IGNORECASE)) return std::nullopt;
    long h = static_cast<long>(read_small(m->str(1)));
    const long minutes = static_cast<long>(read_small(m->str(2)));
    if (h > 12) h -= 12;
    // The hour hand moves half a degree a minute and the minute hand six degrees. At 3:30 they
    // stand at 210 * 0.5 = 105 and 180 degrees, 75 apart.
    const double hour_hand = static_cast<double>(60 * h + minutes) * 0.5;
    const double minute_hand = static_cast<double>(6 * minutes);
    double angle = std::fabs(hour_hand - minute_hand);
    // Takes the smaller of the two angles between the hands. It also covers 12:00, where the hour
    // hand is computed as 360 and not 0: the difference of 360 folds to 0.
    if (angle > 180) angle = 360 - angle;
    return format(T::CLOCK_FORMATS[0], h, minutes, common::float_text(angle));
}

Answer monty_hall(const std::string& q) {
    const std::string t = common::lower(q);
    const auto& P = T::DOOR_PATTERNS;
    // Either pair of patterns is enough, but both halves of a pair must be found. The reply is a
    // fixed text, so numbers in the question do not change it.
    const bool switching = found(P[0], t, common::RE_IGNORECASE) && found(P[1], t, common::RE_IGNORECASE);
    if (switching || (found(P[2], t) && found(P[3], t))) return std::string(T::DOOR_ANSWER);
    return std::nullopt;
}

Answer liar_truth(const std::string& q) {
    const std::string t = common::lower(q);
    const auto& P = T::LIAR_PATTERNS;
    const bool applies =
        (found(P[0], t) && found(P[1], t)) || (found(P[2], t) && found(P[3], t) && found(P[4], t));
    if (!applies) return std::nullopt;
    // The first match decides between the fixed answers, so their order matters when a question
    // fits several.
    if (found(P[5], t)) return std::string(T::LIAR_ANSWERS[0]);
    if (found(P[6], t)) return std::string(T::LIAR_ANSWERS[1]);
    // P[2] is tested again because the question may have qualified through the first pair of
    // patterns, without it.
    if (found(P[2], t) && found(P[7], t)) return std::string(T::LIAR_ANSWERS[2]);
    return std::nullopt;
}

}  // namespace logic_rules

StageReply sourced_reason(const std::string& question) {
    // Opened before the rules run, so that their notes are on record when provenance() is asked
    // for.
    v2::store::ComputationRecord record;
    std::optional<std::string> answer = reason(question);
    if (!answer || answer->empty()) return StageReply();
    // Built before the answer is moved into the reply, since it still reads the text.
    ReplyProvenance p = record.provenance(question, *answer, "word");
    return StageReply(std::move(*answer), std::move(p));
}

std::optional<std::string> reason(const std::string& question) {
    using namespace logic_rules;
    // The order is part of the behaviour: when several rules fit a question, the earliest one
    // answers.
    static const std::vector<std::function<Answer(const std::string&)>> solvers = {
        summation,   system_of_equations, continuation,  transitive, day_calc,        odd_one_out,
        item_puzzle, clock_angle,         monty_hall,    liar_truth, reason_sequence, reason_pattern,
        exchange,    medicine_schedule,   combinatorics, pigeonhole, advanced_logic,  riddle};
    const std::string q = common::strip(question);
    // Checked before the loop, so no solver gets to parse a number with more digits than this.
    if (longest_digit_run(q) > MAX_DIGIT_RUN) return std::nullopt;
    try {
        for (const auto& solver : solvers) {
            v2::store::restart_computation_record();  // what a rule that did not answer read is no operand
            if (auto a = solver(q)) {
                // Noted only once a rule has answered; the restart at the top of the next round
                // would wipe anything noted earlier.
                v2::store::note_operation("logic");
                return a;
            }
        }
    } catch (const WorkBoundExceeded&) {
        // More work than the bounds allow: no answer at all, rather than one from a later rule.
    }
    return std::nullopt;
}

}  // namespace pipeline::brain::v3
