/*
 * Builds the question list from the static tables, puts questions one at a time to a chat
 * callback, judges each reply and condenses the results into a report. A run first picks pointers
 * into questions_; run_questions then asks and judges each in list order and hands the finished
 * results to build_report, which makes no calls and so can also be fed results made by hand.
 * Judging is a cascade: the answer gate and the refusal phrases can reject a reply before its
 * content counts. Averages stay unrounded in the report, and rounding is left to the to_dict
 * methods.
 */
#include "pipeline/brain/v2/metrics/benchmark.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/clock.h"
#include "common/num.h"
#include "common/random.h"
#include "common/text.h"
#include "pipeline/brain/v2/metrics/benchmark_tables.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"

namespace pipeline::brain::v2::metrics {

using common::Json;

namespace {

// Looked for as substrings, and only in replies shorter than 80 characters, since a long reply may
// use such a phrase in passing and still answer.
constexpr const char* REFUSALS[] = {"ไม่เข้าใจ",         "ไม่ทราบ",           "ไม่สามารถ",        "ยังไม่มีความรู้",
                                    "ยังอธิบายไม่ได้", "ยังวิเคราะห์ไม่ได้", "ประมวลผลนานเกินไป"};

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Works byte by byte, so c has to be ASCII: in UTF-8 an ASCII byte is never part of a multi-byte
// character, and Thai text comes through whole.
std::string without(const std::string& s, char c) {
    std::string out;
    for (char ch : s) {
        if (ch != c) out += ch;
    }
    return out;
}

// Counts matches that don't overlap: "aa" occurs twice in "aaaa". The empty word must be turned
// away first, because it would match at the same position forever.
std::size_t occurrences(std::string_view text, std::string_view word) {
    if (word.empty()) return 0;
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

// A keyword found in the reply; one the question already holds counts only where the reply holds it more
// often than the question does, since echoing the question answers nothing. `r` and `question` are
// lower-cased.
bool keyword_matches(const std::string& r, const std::string& question, const std::string& keyword) {
    const std::string k = common::lower(keyword);
    // If the question holds the keyword once, the reply needs it at least twice. This exact count
    // is final; the looser spellings below are not tried.
    if (const std::size_t asked = occurrences(question, k); asked > 0) return occurrences(r, k) > asked;
    // Spaces and hyphens are dropped in separate attempts, not together: the keyword "e-book" is
    // found in "ebook" but not in "e book".
    return contains(r, k) || contains(without(r, ' '), without(k, ' ')) || contains(without(r, '-'), without(k, '-'));
}

// Applies the same echo rule as keyword_matches but without the space and hyphen variants, and one
// hit is enough however many keywords there are.
bool any_keyword_in(const std::string& r, const std::string& question, const std::vector<std::string>& keywords) {
    for (const auto& k : keywords) {
        const std::string low = common::lower(k);
        const std::size_t asked = occurrences(question, low);
        if (asked > 0 ? occurrences(r, low) > asked : contains(r, low)) return true;
    }
    return false;
}

// In these categories the keywords are alternatives to each other, so judge accepts a single hit
// even when three or four are listed.
bool alternatives_category(const std::string& c) {
    return c == "math" || c == "knowledge" || c == "edge_case" || c == "thai" || c == "logic";
}

// Any value other than "easy" and "hard" weighs 1.0, the same as "medium".
double difficulty_weight(const std::string& d) { return d == "easy" ? 0.8 : d == "hard" ? 1.5 : 1.0; }

Json breakdown_entry() { return {{"total", 0}, {"correct", 0}, {"accuracy", 0.0}}; }

}  // namespace

Json BenchmarkResult::to_dict() const {
    return {{"id", question.id},
            {"category", question.category},
            {"question", question.question},
            {"response", response},
            {"correct", correct},
            {"latency_ms", common::py_round(latency_ms, 2)},
            {"method_used", method_used},
            {"escalated", escalated},
            {"confidence", common::py_round(confidence, 4)},
            {"error", error ? Json(*error) : Json(nullptr)},
            {"difficulty", question.difficulty}};
}

// Reads back the keys build_report writes. A categories object filled by other means must hold
// total, correct, accuracy and avg_latency_ms in each entry; only the breakdown may be absent.
Json BenchmarkReport::to_dict() const {
    Json cats = Json::object();
    for (const auto& [name, c] : categories.items()) {
        Json entry = {{"total", c["total"]},
                      {"correct", c["correct"]},
                      {"accuracy", common::py_round(c["accuracy"].get<double>(), 4)},
                      {"avg_latency_ms", common::py_round(c["avg_latency_ms"].get<double>(), 2)}};
        // The breakdown is copied as it stands, so its accuracies are not rounded as the
        // category's own accuracy is.
        if (c.contains("difficulty_breakdown")) entry["difficulty_breakdown"] = c["difficulty_breakdown"];
        cats[name] = entry;
    }
    Json list = Json::array();
    for (const auto& r : results) list.push_back(r.to_dict());
    return {{"total", total},
            {"correct", correct},
            {"accuracy", common::py_round(accuracy, 4)},
            {"avg_latency_ms", common::py_round(avg_latency_ms, 2)},
            {"categories", cats},
            {"brain_score_equivalent", common::py_round(brain_score_equivalent, 2)},
            {"timestamp", timestamp},
            {"duration_ms", common::py_round(duration_ms, 2)},
            {"results", list}};
}

// Ids come from the position of a row within its category, so inserting or moving a row renumbers
// the later ones in that category and changes which question an id names.
BenchmarkSuite::BenchmarkSuite() {
    std::map<std::string, int> counters;
    questions_.reserve(BENCHMARK_ROW_COUNT);
    for (const auto& row : BENCHMARK_ROWS) {
        const char* prefix = row.category;
        for (const auto& c : BENCHMARK_CATEGORIES) {
            // A category missing from the category table keeps its full name as the id prefix.
            if (std::string(c.name) == row.category) prefix = c.prefix;
        }
        // The map starts a new category at 0 and the increment comes first, so the first math row
        // becomes "math_01".
        const int n = ++counters[row.category];
        char id[32];
        std::snprintf(id, sizeof id, "%s_%02d", prefix, n);
        BenchmarkQuestion q;
        q.id = id;
        q.category = row.category;
        q.question = row.question;
        // A null expected answer leaves the optional unset, and judge then skips the answer
        // comparison.
        if (row.expected) q.expected_answer = row.expected;
        q.expected_intent = row.intent;
        q.difficulty = row.difficulty;
        for (const char* k : row.keywords) {
            // Empty slots must not become keywords, because judge picks its rules by whether the
            // list is empty and how long it is.
            if (k) q.keywords.emplace_back(k);
        }
        questions_.push_back(std::move(q));
    }
}

// A name not in the table gets the neutral weight 1.0, so results with a category of their own can
// still be scored.
double BenchmarkSuite::category_weight(const std::string& category) {
    for (const auto& c : BENCHMARK_CATEGORIES) {
        if (category == c.name) return c.weight;
    }
    return 1.0;
}

// The rules run in a fixed order and the first that decides wins. A missed expected answer is not
// final: the keywords and then the category's length rule may still accept the reply.
bool BenchmarkSuite::judge(const BenchmarkQuestion& q, const std::string& response,
                           const store::ReplyProvenance& provenance) {
    if (response.empty()) return false;
    // "I have no data on this", a fixed text, an echo, a sum with no value or a clock reading nobody asked
    // for is wrong however long it goes on: the one decision of what answers, as the chat hands out.
    if (!reasoning::reply_answers(q.question, response, provenance)) return false;
    const std::string r = common::lower(common::strip(response));
    const std::string asked = common::lower(q.question);
    // Length is taken from the reply as received, in characters rather than bytes, since a Thai
    // letter takes three bytes in UTF-8. The refusal limit below measures the stripped text
    // instead.
    const std::size_t length = common::cp_length(response);
    // Has to come before the answer check: a short "don't know" that happens to contain the
    // expected "4" is still wrong.
    if (common::cp_length(r) < 80) {
        for (const char* refusal : REFUSALS) {
            if (contains(r, refusal)) return false;
        }
    }
    if (q.expected_answer &&
        (contains(response, *q.expected_answer) || contains(r, common::lower(*q.expected_answer)))) {
        return true;
    }
    if (!q.keywords.empty()) {
        std::size_t matched = 0;
        for (const auto& k : q.keywords) matched += keyword_matches(r, asked, k) ? 1 : 0;
        // One hit suffices for alternatives or for lists of one or two keywords; otherwise two are
        // needed. An explain question with three keywords thus needs two of them.
        const std::size_t threshold = alternatives_category(q.category) || q.keywords.size() <= 2 ? 1 : 2;
        if (matched >= threshold) return true;
        // Reached with a single hit where two were wanted: a reply of 101 characters passes, one
        // of 100 does not.
        if ((q.category == "explain" || q.category == "compare") && matched >= 1 && length > 100) return true;
    }
    // Missed keywords don't sink a creative or summary reply; its length alone then decides.
    if (q.category == "creative") return length >= 20;
    if (q.category == "summary") return length >= 10;
    if (q.category == "multi_turn") {
        // Small talk may be answered very briefly, so two characters are enough here.
        if (q.difficulty == "easy" && q.keywords.empty()) return length >= 2;
        if (!q.keywords.empty()) return any_keyword_in(r, asked, q.keywords);
        return length >= 10;
    }
    if (q.category == "edge_case") return q.keywords.empty() ? length >= 15 : any_keyword_in(r, asked, q.keywords);
    // A question that has keywords or an expected answer and gets this far has matched neither
    // well enough, so length can't rescue it.
    return q.keywords.empty() && !q.expected_answer && length >= 10;
}

// Takes the results by value because they end up inside the report. Each result's correct flag is
// trusted as given; nothing is judged again here.
BenchmarkReport BenchmarkSuite::build_report(std::vector<BenchmarkResult> results) {
    BenchmarkReport report;
    report.total = static_cast<int>(results.size());
    double latency_sum = 0.0;
    int latency_n = 0;
    struct Tally {
        int total = 0, correct = 0, latency_n = 0;
        double latency = 0.0;
        std::vector<std::pair<std::string, std::pair<int, int>>> by_difficulty;
    };
    std::vector<std::pair<std::string, Tally>> tallies;
    for (const auto& r : results) {
        if (r.correct) ++report.correct;
        // A failed turn still counts in the totals, but its time to failure is kept out of the
        // latency averages, which therefore have their own divisor.
        if (!r.error) {
            latency_sum += r.latency_ms;
            ++latency_n;
        }
        auto it = std::find_if(tallies.begin(), tallies.end(), [&](const auto& t) { return t.first == r.question.category; });
        if (it == tallies.end()) {
            tallies.emplace_back(r.question.category, Tally{});
            it = std::prev(tallies.end());
        }
        // Taken only after the possible emplace_back, which may move the tallies and leave an
        // earlier reference dangling.
        Tally& t = it->second;
        ++t.total;
        t.correct += r.correct ? 1 : 0;
        if (!r.error) {
            t.latency += r.latency_ms;
            ++t.latency_n;
        }
        auto d = std::find_if(t.by_difficulty.begin(), t.by_difficulty.end(),
                              [&](const auto& x) { return x.first == r.question.difficulty; });
        if (d == t.by_difficulty.end()) {
            t.by_difficulty.emplace_back(r.question.difficulty, std::pair{0, 0});
            d = std::prev(t.by_difficulty.end());
        }
        ++d->second.first;
        d->second.second += r.correct ? 1 : 0;
    }
    report.accuracy = report.total ? static_cast<double>(report.correct) / report.total : 0.0;
    report.avg_latency_ms = latency_n ? latency_sum / latency_n : 0.0;
    double weighted = 0.0, weights = 0.0;
    for (const auto& [name, t] : tallies) {
        Json breakdown = Json::object();
        double adj_num = 0.0, adj_den = 0.0;
        // Only these three levels enter the breakdown and the score, and a level without results
        // gets no entry.
        for (const char* level : {"easy", "medium", "hard"}) {
            for (const auto& [diff, counts] : t.by_difficulty) {
                if (diff != level) continue;
                Json e = breakdown_entry();
                e["total"] = counts.first;
                e["correct"] = counts.second;
                e["accuracy"] = counts.first ? static_cast<double>(counts.second) / counts.first : 0.0;
                breakdown[diff] = e;
                // Two easy questions right and one hard one wrong give 2 × 0.8 = 1.6 over 1.6 +
                // 1.5 = 3.1, about 0.516, where plain accuracy would be 0.667.
                adj_num += counts.second * difficulty_weight(diff);
                adj_den += counts.first * difficulty_weight(diff);
            }
        }
        report.categories[name] = {{"total", t.total},
                                   {"correct", t.correct},
                                   {"accuracy", t.total ? static_cast<double>(t.correct) / t.total : 0.0},
                                   {"avg_latency_ms", t.latency_n ? t.latency / t.latency_n : 0.0},
                                   {"difficulty_breakdown", breakdown}};
        const double w = category_weight(name);
        // Dividing by the summed weights of the categories present keeps the score between 0 and
        // 100, so in a run of one category its weight cancels out.
        weighted += (adj_den > 0 ? adj_num / adj_den : 0.0) * w;
        weights += w;
    }
    report.brain_score_equivalent = weights > 0 ? weighted / weights * 100.0 : 0.0;
    report.results = std::move(results);
    return report;
}

BenchmarkReport BenchmarkSuite::run_questions(const BenchmarkChat& chat,
                                              const std::vector<const BenchmarkQuestion*>& list) const {
    using Steady = std::chrono::steady_clock;
    const auto start = Steady::now();
    // A fresh random part for each run keeps its sessions apart from those of earlier runs.
    const std::string base = "benchmark_" + common::uuid4().substr(0, 8);
    std::vector<BenchmarkResult> results;
    results.reserve(list.size());
    for (const BenchmarkQuestion* q : list) {
        // The multi-turn questions share one session because later ones refer back to earlier
        // ones, which also makes their order matter. Every other question gets its own session, so
        // no context leaks between them.
        const std::string session = q->category == "multi_turn" ? base + "_multi" : base + "_" + q->id;
        BenchmarkResult r;
        r.question = *q;
        store::ReplyProvenance provenance;
        const auto asked = Steady::now();
        // A turn that throws a std::exception becomes a wrong result and the run goes on; anything
        // else thrown ends the run.
        try {
            BenchmarkReply reply = chat(q->question, session);
            r.response = reply.response;
            r.latency_ms = reply.elapsed_ms;
            r.escalated = reply.used_teacher;
            // "direct" stands both for a reply without a reasoning result and for one whose method
            // is empty.
            r.method_used = reply.has_think && !reply.method_used.empty() ? reply.method_used : "direct";
            r.confidence = reply.has_think ? reply.confidence : 0.5;
            provenance = reply.provenance;
        } catch (const std::exception& e) {
            // No reply means no reported time, so the time until the exception is measured here
            // instead.
            r.latency_ms = std::chrono::duration<double, std::milli>(Steady::now() - asked).count();
            r.error = e.what();
            r.response.clear();
            r.method_used = "unknown";
            r.confidence = 0.0;
            r.escalated = false;
        }
        r.correct = !r.error && judge(*q, r.response, provenance);
        results.push_back(std::move(r));
    }
    BenchmarkReport report = build_report(std::move(results));
    report.timestamp = common::now();
    report.duration_ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    return report;
}

BenchmarkReport BenchmarkSuite::run(const BenchmarkChat& chat) const {
    std::vector<const BenchmarkQuestion*> list;
    // The pointers stay valid for the run because questions_ is filled in the constructor and not
    // changed by these const methods.
    for (const auto& q : questions_) list.push_back(&q);
    return run_questions(chat, list);
}

BenchmarkReport BenchmarkSuite::run_category(const BenchmarkChat& chat, const std::string& category) const {
    std::vector<const BenchmarkQuestion*> list;
    for (const auto& q : questions_) {
        if (q.category == category) list.push_back(&q);
    }
    // An unknown category gives an all-zero report that carries only a timestamp, and the chat is
    // never called.
    if (list.empty()) {
        BenchmarkReport empty;
        empty.timestamp = common::now();
        return empty;
    }
    return run_questions(chat, list);
}

// Names come in order of first appearance in the table, not sorted.
std::vector<std::string> BenchmarkSuite::categories() const {
    std::vector<std::string> out;
    for (const auto& q : questions_) {
        if (std::find(out.begin(), out.end(), q.category) == out.end()) out.push_back(q.category);
    }
    return out;
}

namespace {
// The member pointer chooses the field to group on. Groups keep the order in which their value
// first appears, questions keep table order within a group, and each question is copied, so the
// result doesn't depend on the suite's lifetime.
std::vector<std::pair<std::string, std::vector<BenchmarkQuestion>>> group_by(
    const std::vector<BenchmarkQuestion>& questions, const std::string BenchmarkQuestion::*field) {
    std::vector<std::pair<std::string, std::vector<BenchmarkQuestion>>> out;
    for (const auto& q : questions) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.first == q.*field; });
        if (it == out.end()) {
            out.emplace_back(q.*field, std::vector<BenchmarkQuestion>{});
            it = std::prev(out.end());
        }
        it->second.push_back(q);
    }
    return out;
}
}  // namespace

std::vector<std::pair<std::string, std::vector<BenchmarkQuestion>>> BenchmarkSuite::questions_by_category() const {
    return group_by(questions_, &BenchmarkQuestion::category);
}

std::vector<std::pair<std::string, std::vector<BenchmarkQuestion>>> BenchmarkSuite::questions_by_difficulty() const {
    return group_by(questions_, &BenchmarkQuestion::difficulty);
}

std::optional<BenchmarkQuestion> BenchmarkSuite::get_question(const std::string& id) const {
    for (const auto& q : questions_) {
        if (q.id == id) return q;
    }
    return std::nullopt;
}

}  // namespace pipeline::brain::v2::metrics
