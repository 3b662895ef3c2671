/*
 * Keeps a log of problem-solving attempts and turns it into reports and lessons. Each new attempt
 * passes through one append step, where a failure with error text is matched against a fixed word
 * table and tallied under its error type. An analysis takes the recurring tallies under the log
 * mutex, derives rules, principles and insights from them, releases that mutex, and only then
 * writes mistakes and rule examples into the two shared stores under the store mutex. The two
 * locks are taken one after the other, never nested. Running totals cover everything appended,
 * while per-method figures cover only the records still kept.
 */
#include "pipeline/brain/v2/reasoning/self_analyzer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;

namespace {

// Row order is part of the matching: specific types must stand before rows with broader words, and
// the row with an empty first word must stay last because the scan stops there. The views refer to
// string literals, which live as long as the program.
struct ErrorRow {
    std::string_view type;
    std::array<std::string_view, 2> words;  // any of them; an empty second word is unused
    bool all_words;                         // both words must occur
    std::string_view root_cause;
    std::string_view prevention_rule;
};

// The first row whose words occur in the lower-cased error decides; "unknown" catches the rest.
constexpr std::array<ErrorRow, 9> ERROR_TABLE = {{
    {"null_reference",
     {"not found", "none"},
     false,
     "ไม่ได้ตรวจสอบค่า null/None ก่อนใช้งาน",
     "ตรวจสอบ null/None ก่อนใช้ค่าเสมอ"},
    {"index_out_of_range",
     {"index", "range"},
     false,
     "ไม่ได้ตรวจขอบเขตของ index/list ก่อน access",
     "ตรวจ len() ก่อน access index"},
    {"type_mismatch",
     {"type", ""},
     false,
     "ส่ง data type ที่ไม่ตรงกับที่ procedure คาดหวัง",
     "validate type ของ inputs ก่อน execute"},
    {"division_by_zero", {"division", "zero"}, false, "ไม่ได้ตรวจตัวหารเป็น 0 ก่อนหาร", "ตรวจตัวหาร != 0 ก่อนหาร"},
    {"infinite_recursion",
     {"recursion", "depth"},
     false,
     "recursion ไม่มี base case หรือ base case ไม่ครอบคลุม",
     "ตรวจ base case ครอบคลุมทุก edge case"},
    {"infinite_loop",
     {"timeout", "iteration"},
     false,
     "loop condition ไม่ converge — ค่าไม่เปลี่ยนแปลง",
     "ตรวจว่า loop variable เปลี่ยนค่าทุก iteration"},
    {"wrong_result",
     {"expected", "got"},
     true,
     "algorithm ถูกแต่ใช้กับ input ที่ไม่ตรง conditions",
     "เพิ่ม test cases ให้ครอบคลุม edge cases"},
    {"undefined_variable",
     {"variable", "name"},
     false,
     "ใช้ตัวแปรก่อน assign หรือ typo ในชื่อตัวแปร",
     "ตรวจว่าทุก variable ถูก assign ก่อนใช้"},
    {"unknown", {"", ""}, false, "ยังไม่สามารถระบุ root cause ได้", "ตรวจสอบ input validation ก่อน execute"},
}};

// Looks the type up again by name, since a pattern stores only its type while counting. A type
// without a row gets the last one, "unknown", so a valid reference into the static table comes
// back in either case.
const ErrorRow& row_of(std::string_view type) {
    for (const ErrorRow& r : ERROR_TABLE)
        if (r.type == type) return r;
    return ERROR_TABLE.back();
}

// An empty word is found in any text, so callers must rule out empty table words before asking.
bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return has(text, w); });
}

// A whole-number percentage as Python's "{:.0f}" writes it.
std::string percent0(double share) { return common::fixed_text(share * 100.0, 0); }

// A value already listed keeps its place, so repeats neither grow the list nor refresh the entry.
// When a new value takes the size to 1001, the first one is dropped; a dropped value that turns up
// again is added at the end as new.
template <class Seq>
void push_distinct_capped(Seq& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) != list.end()) return;
    list.push_back(value);
    if (list.size() > MAX_ANALYZER_ENTRIES) list.erase(list.begin());
}

}  // namespace

// "list index out of range" gives "index_out_of_range". "'NoneType' has no attribute x" contains
// "none" and gives "null_reference", although "type" would also match a later row. "expected 5,
// got 3" needs both of its words and gives "wrong_result".
std::string classify_error(const std::string& error) {
    const std::string lower = common::lower(error);
    for (const ErrorRow& r : ERROR_TABLE) {
        if (r.words[0].empty()) break;
        const bool first = has(lower, r.words[0]);
        // Without the emptiness test, a row with one word would match every error, as an empty
        // word is found anywhere.
        const bool second = !r.words[1].empty() && has(lower, r.words[1]);
        if (r.all_words ? (first && second) : (first || second)) return std::string(r.type);
    }
    return "unknown";
}

Json ExecutionRecord::to_dict() const {
    return Json{{"problem", problem},
                {"method", method},
                {"procedure", procedure},
                {"success", success},
                {"error", error}};
}

Json FailurePattern::to_dict() const {
    return Json{{"pattern", pattern_name},
                {"error_type", error_type},
                {"occurrences", occurrences},
                {"root_cause", root_cause},
                {"prevention_rule", prevention_rule}};
}

Json AnalysisResult::to_dict() const {
    Json patterns = Json::array();
    for (const FailurePattern& p : patterns_found) patterns.push_back(p.to_dict());
    // Dividing by at least 1 keeps an empty log from computing 0/0: it reports "0.0%". With 2
    // successes out of 3 records the text is "66.7%".
    const double rate = static_cast<double>(success_count) * 100.0 /
                        static_cast<double>(std::max<std::size_t>(total_records, 1));
    return Json{{"total", total_records},
                {"success", success_count},
                {"failure", failure_count},
                {"success_rate", common::fixed_text(rate, 1) + "%"},
                {"patterns", std::move(patterns)},
                {"rules", rules_extracted},
                {"principles", principles_extracted},
                {"insights", insights}};
}

// Whoever else uses the given stores must lock this same mutex. The private one created for a null
// argument excludes only other calls on this analyzer.
SelfAnalyzer::SelfAnalyzer(std::shared_ptr<store::ContrastMemory> contrasts,
                           std::shared_ptr<store::CompressionEngine> compression,
                           std::shared_ptr<store::WriterFirstMutex> store_mutex, common::Clock clock)
    : contrasts_(contrasts ? std::move(contrasts) : std::make_shared<store::ContrastMemory>()),
      compression_(compression ? std::move(compression) : std::make_shared<store::CompressionEngine>()),
      store_mutex_(store_mutex ? std::move(store_mutex) : std::make_shared<store::WriterFirstMutex>()),
      clock_(clock ? std::move(clock) : common::system_clock()) {}

// Requires `mu_` to be held. The types come from the error table, so the pattern list can't
// outgrow the table's nine rows and a linear search is enough. Root cause and prevention rule stay
// empty here; `analyze` fills them in on its copies.
void SelfAnalyzer::categorise_locked(const ExecutionRecord& rec) {
    const std::string type = classify_error(rec.error);
    auto it = std::find_if(patterns_.begin(), patterns_.end(),
                           [&](const FailurePattern& p) { return p.error_type == type; });
    if (it == patterns_.end()) {
        FailurePattern p;
        p.pattern_name = "failure_" + type;
        p.error_type = type;
        patterns_.push_back(std::move(p));
        // The push may have reallocated the vector and invalidated the iterator, so it is taken
        // afresh.
        it = std::prev(patterns_.end());
    }
    ++it->occurrences;
    push_distinct_capped(it->methods_affected, rec.method);
    // Shortened before the duplicate check, so two problems that agree in their first 50
    // characters share one entry.
    push_distinct_capped(it->problems_affected, common::cp_prefix(rec.problem, 50));
}

// Requires `mu_` to be held. The record is read for its pattern and its success flag before it is
// moved into the log; moving it earlier would leave both reading an emptied record. A failure
// without error text counts in the totals but joins no pattern.
void SelfAnalyzer::append_locked(ExecutionRecord rec, bool categorise) {
    if (categorise && !rec.success && !rec.error.empty()) categorise_locked(rec);
    ++total_records_;
    if (rec.success) ++success_records_;
    records_.push_back(std::move(rec));
    // Only the log shrinks; the totals are not taken back. After 1001 records the log holds 1000
    // and the total says 1001.
    if (records_.size() > MAX_ANALYZER_ENTRIES) records_.pop_front();
}

// The clock is called before the lock is taken, so a caller-supplied clock never runs under `mu_`.
// NaN and infinity fail the finite test, and zero is the default of an unset record; a positive
// finite time is kept.
void SelfAnalyzer::record(ExecutionRecord rec) {
    // A record without a usable time is stamped now, so the log stays in time order.
    if (!std::isfinite(rec.timestamp) || rec.timestamp <= 0.0) rec.timestamp = clock_();
    std::lock_guard lock(mu_);
    append_locked(std::move(rec), true);
}

void SelfAnalyzer::record_success(const std::string& problem, const std::string& method,
                                  const std::string& procedure, const Json& inputs, const Json& output,
                                  double elapsed_ms) {
    ExecutionRecord r;
    r.problem = problem;
    r.method = method;
    r.procedure = procedure;
    r.inputs = inputs;
    r.output = output;
    r.success = true;
    r.elapsed_ms = elapsed_ms;
    r.timestamp = clock_();
    record(std::move(r));
}

void SelfAnalyzer::record_failure(const std::string& problem, const std::string& method,
                                  const std::string& procedure, const Json& inputs, const std::string& error,
                                  const Json& expected) {
    ExecutionRecord r;
    r.problem = problem;
    r.method = method;
    r.procedure = procedure;
    r.inputs = inputs;
    r.expected = expected;
    r.success = false;
    r.error = error;
    r.timestamp = clock_();
    record(std::move(r));
}

void SelfAnalyzer::record_success(const std::string& problem, const std::string& method,
                                  const std::string& procedure, const Json& inputs, const Json& output) {
    record_success(problem, method, procedure, inputs, output, 0.0);
}

void SelfAnalyzer::record_failure(const std::string& problem, const std::string& method,
                                  const std::string& procedure, const Json& inputs,
                                  const std::string& error) {
    record_failure(problem, method, procedure, inputs, error, Json());
}

// All figures are gathered under one hold of `mu_`, so the totals, patterns and tallies in a
// result belong to the same moment. Nothing is reset: a later analysis reports the same patterns
// again with their counts so far.
AnalysisResult SelfAnalyzer::analyze() {
    AnalysisResult result;
    {
        std::lock_guard lock(mu_);
        ++total_analyses_;
        result.total_records = total_records_;
        result.success_count = success_records_;
        result.failure_count = total_records_ - success_records_;

        for (const FailurePattern& p : patterns_) {
            if (p.occurrences < MIN_PATTERN_OCCURRENCES) continue;
            // A copy, so the result can be read after the lock is gone while other threads go on
            // counting in the original.
            FailurePattern found = p;
            const ErrorRow& row = row_of(p.error_type);
            found.root_cause = row.root_cause;
            found.prevention_rule = row.prevention_rule;
            result.patterns_found.push_back(std::move(found));
        }

        for (const FailurePattern& p : result.patterns_found) {
            std::string rule = "[" + p.error_type + "] " + p.prevention_rule + " (เจอ " +
                               std::to_string(p.occurrences) + " ครั้ง)";
            rules_.push_back(rule);
            if (rules_.size() > MAX_ANALYZER_ENTRIES) rules_.pop_front();
            // Counts extractions, not distinct rules: two patterns over three analyses add 6. It
            // keeps rising after the stored rules reach their cap.
            ++rules_extracted_;
            result.rules_extracted.push_back(std::move(rule));
        }

        // Per-method tallies over the kept log, in the order methods first appear.
        struct MethodTally {
            std::string method;
            std::size_t records = 0;
            std::size_t successes = 0;
        };
        std::vector<MethodTally> methods;
        for (const ExecutionRecord& r : records_) {
            auto it = std::find_if(methods.begin(), methods.end(),
                                   [&](const MethodTally& t) { return t.method == r.method; });
            if (it == methods.end()) {
                methods.push_back({r.method, 0, 0});
                // As with the patterns, adding an entry can move the vector's storage, so the
                // iterator must be renewed before the tally is raised.
                it = std::prev(methods.end());
            }
            ++it->records;
            if (r.success) ++it->successes;
        }
        // Most successful first; a stable sort keeps the first seen first on a tie.
        std::vector<MethodTally> by_success;
        for (const MethodTally& t : methods)
            if (t.successes > 0) by_success.push_back(t);
        std::stable_sort(
            by_success.begin(), by_success.end(),
            [](const MethodTally& a, const MethodTally& b) { return a.successes > b.successes; });
        // At most three methods, each with three successes or more. These lines go into the result
        // and on to the compression engine, but not into `rules_` or its counter.
        for (std::size_t i = 0; i < by_success.size() && i < 3; ++i)
            if (by_success[i].successes >= 3)
                result.rules_extracted.push_back("[success_pattern] " + by_success[i].method + " ทำงานได้ดี (" +
                                                 std::to_string(by_success[i].successes) + " ครั้ง)");

        // Each principle needs two matching rules, so fewer than two rules can't yield one.
        if (result.rules_extracted.size() >= 2) {
            const auto group_size = [&](std::initializer_list<std::string_view> words) {
                return std::count_if(result.rules_extracted.begin(), result.rules_extracted.end(),
                                     [&](const std::string& r) { return contains_any(r, words); });
            };
            // Counts rules, not words: one rule that holds both "null" and "type" counts once. The
            // match runs over the whole rule text, tag included, so "[division_by_zero]" counts
            // through "zero".
            if (group_size({"null", "index", "zero", "type"}) >= 2)
                result.principles_extracted.push_back(
                    "Safety Principle: ตรวจ input ทุกครั้งก่อน execute — null, type, range ต้องผ่านหมดก่อนทำงาน");
            // The rules for "wrong_result" and "infinite_recursion" together reach two here,
            // because the second one's prevention text also speaks of an "edge case".
            if (group_size({"wrong", "edge", "test"}) >= 2)
                result.principles_extracted.push_back(
                    "Correctness Principle: เพิ่ม test cases ให้ครอบคลุม edge cases — empty, single, boundary, "
                    "negative");
            if (group_size({"recursion", "loop", "timeout"}) >= 2)
                result.principles_extracted.push_back(
                    "Termination Principle: ทุก loop/recursion ต้องมี guaranteed convergence — base case + "
                    "progress "
                    "condition");
        }

        // Uses the running totals, so records already dropped from the log still weigh in. An
        // empty log gives 0/1 = 0 and falls into the lowest band.
        const double rate = static_cast<double>(result.success_count) /
                            static_cast<double>(std::max<std::size_t>(result.total_records, 1));
        if (rate >= 0.9)
            result.insights.push_back("success rate สูง (" + percent0(rate) +
                                      "%) — procedures ส่วนใหญ่ทำงานได้ดี");
        else if (rate >= 0.7)
            result.insights.push_back("success rate ปานกลาง (" + percent0(rate) +
                                      "%) — ควรตรวจ failure patterns");
        else
            result.insights.push_back("success rate ต่ำ (" + percent0(rate) + "%) — ต้องแก้ไข procedures");
        if (!result.patterns_found.empty()) {
            // The strict comparison keeps the earlier pattern on a tie, which is the type that
            // appeared first. The pointer stays valid because the list no longer changes.
            const FailurePattern* top = &result.patterns_found.front();
            for (const FailurePattern& p : result.patterns_found)
                if (p.occurrences > top->occurrences) top = &p;
            result.insights.push_back("failure ที่เจอบ่อยที่สุด: " + top->error_type + " (" +
                                      std::to_string(top->occurrences) + " ครั้ง) — " + top->root_cause);
        }
        // Fewer than three kept records say too little about a method to judge it. Two successes
        // in three give 0.667, below 0.7, and are reported as 67%.
        for (const MethodTally& t : methods) {
            if (t.records < 3) continue;
            const double share = static_cast<double>(t.successes) / static_cast<double>(t.records);
            if (share < 0.7)
                result.insights.push_back("method '" + t.method + "' มี reliability ต่ำ (" + percent0(share) +
                                          "%) — ควรปรับปรุง");
        }
    }
    // Runs after the inner block has released `mu_`, so waiting for the store mutex doesn't hold
    // up threads that are recording. It works on the result's own copies.
    feed_back(result.patterns_found, result.rules_extracted);
    return result;
}

// Takes the store mutex exclusively for the whole batch, so other holders of that mutex see the
// findings of one analysis either not at all or complete.
void SelfAnalyzer::feed_back(const std::vector<FailurePattern>& patterns,
                             const std::vector<std::string>& rules) {
    std::unique_lock lock(*store_mutex_);
    for (const FailurePattern& p : patterns) {
        // Built from the type and the table's fixed root cause, without the count, so it reads the
        // same in each analysis and the comparison below can recognise it. Rewording a root cause
        // in the table makes stored mistakes count as new.
        const std::string reason = p.error_type + ": " + p.root_cause;
        for (const std::string& problem : p.problems_affected)
            for (const std::string& method : p.methods_affected) {
                // Every analysis sees the same patterns again; learning them anew would grow the contrast
                // memory without end and weigh one mistake more each time.
                const store::Contrast* known = contrasts_->get(problem);
                const bool listed = known && std::any_of(known->wrong.begin(), known->wrong.end(),
                                                         [&](const store::Method& m) {
                                                             return m.name == method && m.reason == reason;
                                                         });
                if (!listed) contrasts_->learn_mistake(problem, method, reason);
            }
    }
    for (const std::string& rule : rules) {
        store::Example e;
        // For "[null_reference] ..." the tag and space take 17 characters, leaving 13 of the
        // prevention text. The occurrence count at the end is cut off here and appears only in the
        // description.
        e.name = "analysis_" + common::cp_prefix(rule, 30);
        e.tags = {"self_analysis", "rule"};
        e.method = "self_analysis";
        e.description = rule;
        compression_->add_example(std::move(e));
    }
}

// Compares the full problem text, not the 50-character form kept in patterns. The lock covers only
// the tallying; the JSON is built from local data.
Json SelfAnalyzer::compare_methods(const std::string& problem) const {
    struct Tally {
        std::size_t success = 0, failure = 0;
        double elapsed = 0.0;
    };
    std::vector<std::pair<std::string, Tally>> tallies;
    {
        std::lock_guard lock(mu_);
        for (const ExecutionRecord& r : records_) {
            if (r.problem != problem) continue;
            auto it = std::find_if(tallies.begin(), tallies.end(),
                                   [&](const auto& t) { return t.first == r.method; });
            if (it == tallies.end()) {
                tallies.emplace_back(r.method, Tally{});
                it = std::prev(tallies.end());
            }
            (r.success ? it->second.success : it->second.failure) += 1;
            it->second.elapsed += r.elapsed_ms;
        }
    }
    Json out = Json::object();
    for (const auto& [method, t] : tallies) {
        // Never zero, as a tally is created only for a record that is counted straight away.
        const double n = static_cast<double>(t.success + t.failure);
        out[method] = Json{{"success", t.success},
                           {"failure", t.failure},
                           {"reliability", percent0(static_cast<double>(t.success) / n) + "%"},
                           {"avg_time_ms", t.elapsed / n}};
    }
    return out;
}

// "failure_patterns" includes types seen once; "significant_patterns" leaves those out. Failures
// are derived by subtraction, which can't go below zero because both totals change together under
// `mu_`.
Json SelfAnalyzer::stats() const {
    std::lock_guard lock(mu_);
    const auto significant = std::count_if(patterns_.begin(), patterns_.end(), [](const FailurePattern& p) {
        return p.occurrences >= MIN_PATTERN_OCCURRENCES;
    });
    return Json{{"total_records", total_records_},
                {"success_records", success_records_},
                {"failure_records", total_records_ - success_records_},
                {"failure_patterns", patterns_.size()},
                {"significant_patterns", significant},
                {"rules_extracted", rules_extracted_},
                {"total_analyses", total_analyses_}};
}

// Returns copies, so the caller can save them without holding the lock.
std::vector<ExecutionRecord> SelfAnalyzer::records() const {
    std::lock_guard lock(mu_);
    return {records_.begin(), records_.end()};
}

// One lock for the whole batch keeps other threads' records from landing in between. Saved records
// go behind those already logged, with their timestamps untouched. If more than 1000 arrive, the
// oldest fall out of the log but still count in the totals.
void SelfAnalyzer::restore_records(std::vector<ExecutionRecord> saved) {
    std::lock_guard lock(mu_);
    for (ExecutionRecord& r : saved) append_locked(std::move(r), false);
}

}  // namespace pipeline::brain::v2::reasoning
