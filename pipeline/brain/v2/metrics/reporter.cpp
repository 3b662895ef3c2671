/*
 * Turns collector snapshots, aggregator summaries and benchmark results into text, Markdown and
 * Json. Small readers pull values out of the Json maps and give 0, an empty text or an empty map
 * when a key is absent or has the wrong type, so the report builders need no checks of their own
 * for each figure. The text reports gather their lines in a vector and join them at the end. The
 * dashboard and the Markdown page prefer the snapshot and use the summary only without one, while
 * `to_json` carries both. Report times come from `clock_`, so a test can fix them.
 */
#include "pipeline/brain/v2/metrics/reporter.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "common/num.h"
#include "common/pyform.h"
#include "common/text.h"
#include "pipeline/brain/v2/metrics/time_series.h"

namespace pipeline::brain::v2::metrics {

using common::Json;

namespace {

// Strings and not chars, because each block takes three bytes in UTF-8. A bar's width therefore
// counts cells, not bytes.
const char* const FULL = "█";
const char* const LIGHT = "░";
// Dollars counted as saved for each self answer: 1000 of them make 3.00.
constexpr double COST_PER_CALL = 0.003;
// Display names for benchmark categories. A category without an entry is shown by its own key, so
// adding one here is optional.
const std::pair<const char*, const char*> CATEGORY_NAMES[] = {
    {"math", "คณิตศาสตร์"},   {"knowledge", "ความรู้ทั่วไป"}, {"explain", "อธิบาย"},
    {"compare", "เปรียบเทียบ"}, {"creative", "สร้างสรรค์"},     {"summary", "สรุปความ"},
    {"multi_turn", "บทสนทนาต่อเนื่อง"}, {"logic", "ตรรกะ"}, {"thai", "ภาษาไทย"},
};
// The order in which `agg_raw` searches a nested summary. If two sections held the same key, the
// earlier one would win.
constexpr const char* SECTIONS[] = {"volume", "performance", "intelligence", "quality", "learning", "errors"};

std::string display_name(const std::string& key) {
    for (const auto& [k, v] : CATEGORY_NAMES) {
        if (key == k) return v;
    }
    return key;
}

// Measures with `cp_length` and not `size()`, since a Thai letter takes three bytes in UTF-8 and
// counting bytes would pad too little. Text already at or over the width comes back whole, so a
// long name shifts its row and is not cut.
std::string ljust(const std::string& s, std::size_t w) {
    const std::size_t n = common::cp_length(s);
    return n >= w ? s : s + std::string(w - n, ' ');
}
std::string rjust(const std::string& s, std::size_t w) {
    const std::size_t n = common::cp_length(s);
    return n >= w ? s : std::string(w - n, ' ') + s;
}
std::string center(const std::string& s, std::size_t w) {
    const std::size_t n = common::cp_length(s);
    if (n >= w) return s;
    const std::size_t pad = w - n;
    // Splits the padding as Python's `str.center` does: an odd space goes left only when the width
    // is odd too. "Bar" in 22 columns has 19 to share, 9 left and 10 right; a two-letter text in 7
    // columns gets 3 left and 2 right.
    const std::size_t left = pad / 2 + (pad & w & 1);
    return std::string(left, ' ') + s + std::string(pad - left, ' ');
}

std::string f1(double x) { return common::fixed_text(x, 1); }
std::string f2(double x) { return common::fixed_text(x, 2); }
// Zero also gets a plus. Negative values bring their own minus sign, so nothing is added for them.
std::string signed_text(double x, int decimals) { return (x >= 0 ? "+" : "") + common::fixed_text(x, decimals); }

// For arithmetic: any absent or non-numeric value, null and booleans included, reads as 0.0.
double num(const Json& map, const char* key) {
    if (!map.is_object()) return 0.0;
    auto it = map.find(key);
    return it != map.end() && it->is_number() ? it->get<double>() : 0.0;
}
// Like `num`, but keeps the Json number as stored, so `number` can still tell an integer from a
// float and `to_json` writes counts as integers.
Json raw(const Json& map, const char* key) {
    if (!map.is_object()) return 0;
    auto it = map.find(key);
    return it != map.end() && it->is_number() ? *it : Json(0);
}

// The summary's value as a top-level key, else in one of its sections.
Json agg_raw(const Json& agg, const char* key) {
    if (!agg.is_object()) return 0;
    // A top-level key settles the search even when its value is not a number; that reads as 0 and
    // the sections are not tried.
    if (agg.contains(key)) return raw(agg, key);
    for (const char* section : SECTIONS) {
        auto s = agg.find(section);
        if (s != agg.end() && s->is_object() && s->contains(key)) return raw(*s, key);
    }
    return 0;
}
// The conversion cannot throw, because `agg_raw` returns a number on every path.
double agg(const Json& a, const char* key) { return agg_raw(a, key).get<double>(); }

// Null and an empty object both mean that a source was not supplied, which is how callers leave
// one out.
bool present(const Json& map) { return map.is_object() && !map.empty(); }

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Newlines go between lines only, so a text ends in a newline just when its last entry is
        // empty.
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string utc_minutes(double t) {
    // Rounds down, not toward zero, so half a second before the epoch belongs to the last minute
    // of 1969.
    const std::time_t s = static_cast<std::time_t>(std::floor(t));
    std::tm tm{};
    // Fills the caller's own `tm`, unlike `gmtime`, whose shared buffer another thread could
    // overwrite.
    gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
    return buf;
}

const Json& map_at(const Json& map, const char* key) {
    // Static because the function returns a reference, which must stay valid after the call. A
    // result found in `map` lives only as long as `map` does, so a temporary must not be passed
    // in.
    static const Json empty = Json::object();
    if (!map.is_object()) return empty;
    auto it = map.find(key);
    return it != map.end() && it->is_object() ? *it : empty;
}

std::string text_at(const Json& map, const char* key) {
    if (!map.is_object()) return "";
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return "";
    // Other types are written as Json, so an id stored as the number 7 reads "7".
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

std::string MetricReporter::bar(double value, double max, int width) {
    std::string out;
    // Covers a scale with nothing in it, where the division below would have no meaning: the bar
    // is drawn empty at full width.
    if (max <= 0) {
        for (int i = 0; i < width; ++i) out += LIGHT;
        return out;
    }
    // Values outside the scale fill none or all of the bar, so its width stays fixed and the
    // columns after it line up.
    const double ratio = std::clamp(value / max, 0.0, 1.0);
    // Cuts the fraction off: 99.9 of 100 over 30 cells is 29.97 and fills 29, so a full bar means
    // the maximum was really reached.
    const int filled = static_cast<int>(ratio * width);
    for (int i = 0; i < width; ++i) out += i < filled ? FULL : LIGHT;
    return out;
}

std::string MetricReporter::duration(double seconds) {
    // Fractions of a second are dropped, and a negative span, as after a clock set back, counts as
    // zero.
    const int64_t total = seconds < 0 ? 0 : static_cast<int64_t>(seconds);
    if (total == 0) return "0s";
    // For 93784 s this gives 1 day, 2 hours, 3 minutes and 4 seconds, printed as "1d 2h 3m".
    const int64_t d = total / 86400, h = total % 86400 / 3600, m = total % 3600 / 60, s = total % 60;
    std::vector<std::string> parts;
    if (d > 0) parts.push_back(std::to_string(d) + "d");
    // Once a larger unit is shown, hours and minutes follow even at zero: 3600 s is "1h 0m" and
    // 86400 s is "1d 0h 0m".
    if (h > 0 || d > 0) parts.push_back(std::to_string(h) + "h");
    if (m > 0 || h > 0 || d > 0) parts.push_back(std::to_string(m) + "m");
    // Seconds are left out from one day up, and also when they are zero, so 120 s is "2m".
    if (s > 0 && d == 0) parts.push_back(std::to_string(s) + "s");
    return common::join(parts, " ");
}

// Formats a count or measure of whatever Json type it was stored as. Numeric strings are treated
// as numbers, and text that does not parse is returned unchanged, so this does not fail on odd
// input.
std::string MetricReporter::number(const Json& value) {
    if (value.is_number_integer() || value.is_number_unsigned()) {
        // Goes through a double, which holds integers exactly up to 2^53.
        return common::grouped_text(static_cast<double>(value.get<int64_t>()), 0);
    }
    double x = 0.0;
    if (value.is_number_float()) {
        x = value.get<double>();
    } else if (value.is_string()) {
        try {
            std::size_t used = 0;
            const std::string s = value.get<std::string>();
            x = std::stod(s, &used);
            // `stod` accepts a numeric prefix, so "12ms" would parse as 12. Unless the whole
            // string was used, the text is kept.
            if (used != s.size()) return s;
        } catch (const std::exception&) {
            // Reached when the text has no leading number or one too large for a double.
            return value.get<std::string>();
        }
    } else if (value.is_boolean()) {
        x = value.get<bool>() ? 1 : 0;
    } else {
        // Null, arrays and objects are written as Json.
        return value.dump();
    }
    // A whole float loses its decimals and prints like the integer, so 3.0 and 3 look alike; 2.5
    // keeps one decimal. From 1e15 up the one-decimal form is used.
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) return common::grouped_text(x, 0);
    return common::grouped_text(x, 1);
}

// The snapshot supplies the figures when there is one, and the summary is then ignored. With
// neither, only the heading, the score bar and the closing rule remain.
std::string MetricReporter::dashboard(double score, const Json& aggregated, const Json& snap) const {
    const std::string rule(60, '=');
    std::vector<std::string> l = {rule, "  Cognara v2 -- Dashboard", "  " + utc_minutes(clock_()), rule, ""};
    l.push_back("  BrainScore:  " + bar(score, 100, 30) + "  " + f1(score) + "/100");
    l.emplace_back();
    // Shared by both sources because their keys differ: the snapshot says `latency_p50` where the
    // summary says `latency_p50_ms`. It appends to `l` directly, so it must be called where the
    // block belongs.
    auto latency = [&](double avg, double p50, double p95, double p99) {
        l.push_back("  -- Latency --");
        l.push_back("  Average:  " + f1(avg) + " ms");
        l.push_back("  P50:      " + f1(p50) + " ms");
        l.push_back("  P95:      " + f1(p95) + " ms");
        l.push_back("  P99:      " + f1(p99) + " ms");
        l.emplace_back();
    };
    if (present(snap)) {
        auto rate_line = [&](const char* label, const char* key) {
            // Rates are stored as fractions from 0 to 1, while the bar and the label work in
            // percent.
            const double pct = num(snap, key) * 100;
            l.push_back(std::string(label) + bar(pct, 100, 20) + "  " + f1(pct) + "%");
        };
        l.push_back("  -- Key Metrics --");
        l.push_back("  Total Chats:      " + number(raw(snap, "total_chats")));
        rate_line("  Self-Sufficient:  ", "self_sufficient_rate");
        rate_line("  Escalation Rate:  ", "escalation_rate");
        rate_line("  Error Rate:       ", "error_rate");
        l.push_back("  Items Learned:    " + number(raw(snap, "total_learned")));
        l.push_back("  Uptime:           " + duration(num(snap, "uptime_seconds")));
        l.emplace_back();
        latency(num(snap, "avg_latency_ms"), num(snap, "latency_p50"), num(snap, "latency_p95"),
                num(snap, "latency_p99"));
        const Json& intents = map_at(snap, "intent_distribution");
        if (!intents.empty()) {
            double largest = 0;
            // Bars are scaled to the commonest intent, not to the total. Counts of 4 and 2 fill 15
            // and 7 of 15 cells, since 7.5 is cut.
            for (const auto& [name, v] : intents.items()) largest = std::max(largest, num(v, "count"));
            l.push_back("  -- Intent Distribution --");
            for (const auto& [name, v] : intents.items()) {
                // The count and percentage are right-aligned to keep the columns straight; `pct`
                // and `success_rate` are fractions, hence the factor of 100.
                l.push_back("  " + ljust(name, 14) + " " + bar(num(v, "count"), largest, 15) + "  " +
                            rjust(number(raw(v, "count")), 4) + " (" + rjust(f1(num(v, "pct") * 100), 5) +
                            "%)  ok=" + common::fixed_text(num(v, "success_rate") * 100, 0) + "%");
            }
            l.emplace_back();
        }
        const Json& methods = map_at(snap, "method_distribution");
        if (!methods.empty()) {
            double largest = 0;
            // Methods map straight to a count, unlike intents, so the value itself is checked.
            // Anything else counts as 0 toward the scale.
            for (const auto& [name, v] : methods.items()) largest = std::max(largest, v.is_number() ? v.get<double>() : 0);
            l.push_back("  -- Method Distribution --");
            for (const auto& [name, v] : methods.items()) {
                const double c = v.is_number() ? v.get<double>() : 0;
                // `number` takes the stored value and not `c`, so an entry that is not numeric is
                // shown as it is beside an empty bar.
                l.push_back("  " + ljust(name, 18) + " " + bar(c, largest, 15) + "  " + rjust(number(v), 4));
            }
            l.emplace_back();
        }
    } else if (present(aggregated)) {
        // Goes through `agg`, so a flat summary and one split into sections give the same lines.
        const double self_pct = agg(aggregated, "self_sufficient_rate") * 100;
        l.push_back("  -- Volume --");
        l.push_back("  Total Chats:      " + number(agg_raw(aggregated, "total_chats")));
        l.push_back("  Chats/min:        " + f2(agg(aggregated, "chats_per_minute")));
        l.emplace_back();
        l.push_back("  -- Intelligence --");
        l.push_back("  Self-Sufficient:  " + bar(self_pct, 100, 20) + "  " + f1(self_pct) + "%");
        l.push_back("  1st Try Success:  " + f1(agg(aggregated, "first_try_success_rate") * 100) + "%");
        l.push_back("  Avg Think Depth:  " + f2(agg(aggregated, "avg_thinking_depth")));
        l.emplace_back();
        latency(agg(aggregated, "latency_avg_ms"), agg(aggregated, "latency_p50_ms"),
                agg(aggregated, "latency_p95_ms"), agg(aggregated, "latency_p99_ms"));
    }
    // Tested again so that savings follow whichever block came before. A summary alone gets no
    // savings section, since the figure rests on the snapshot's `total_self_answers`.
    if (present(snap)) {
        const double saved = num(snap, "total_self_answers");
        l.push_back("  -- Cost Savings --");
        l.push_back("  API calls saved:  " + number(raw(snap, "total_self_answers")));
        l.push_back("  Est. saved:       $" + f2(saved * COST_PER_CALL));
        l.emplace_back();
    }
    l.push_back(rule);
    return join_lines(l);
}

// Writes the part that all three `daily_report` overloads share. It adds no closing rule, so a
// caller can put a benchmark section after it and must end the report itself.
void MetricReporter::daily_head(double score, const Json& a, std::vector<std::string>& l) const {
    l.push_back("Cognara v2 -- Daily Report (" + utc_date(clock_()) + ")");
    l.push_back(std::string(45, '-'));
    l.emplace_back();
    l.push_back("BrainScore: " + f1(score) + "/100");
    l.emplace_back();
    if (present(a)) {
        // Learned items and errors are written with `dump`, which keeps the stored form: 2.0 stays
        // "2.0" where `number` would give "2".
        l.insert(l.end(), {"Volume:", "  Chats today:      " + number(agg_raw(a, "total_chats")),
                           "  Chats/min:        " + f2(agg(a, "chats_per_minute")), "", "Intelligence:",
                           "  Self-Sufficient:  " + f1(agg(a, "self_sufficient_rate") * 100) + "%",
                           "  Escalation Rate:  " + f1(agg(a, "escalation_rate") * 100) + "%",
                           "  1st Try Success:  " + f1(agg(a, "first_try_success_rate") * 100) + "%",
                           "  Avg Think Depth:  " + f2(agg(a, "avg_thinking_depth")), "", "Performance:",
                           "  Avg Latency:      " + f1(agg(a, "latency_avg_ms")) + " ms",
                           "  P95 Latency:      " + f1(agg(a, "latency_p95_ms")) + " ms", "", "Learning:",
                           "  Items Learned:    " + agg_raw(a, "items_learned").dump(),
                           "  Learn Rate:       " + f1(agg(a, "learn_rate_per_hour")) + "/hr", "", "Errors:",
                           "  Error Count:      " + agg_raw(a, "error_count").dump(),
                           "  Error Rate:       " + f2(agg(a, "error_rate") * 100) + "%", ""});
    }
}

std::string MetricReporter::daily_report(double score, const Json& aggregated) const {
    std::vector<std::string> l;
    daily_head(score, aggregated, l);
    l.push_back(std::string(45, '-'));
    return join_lines(l);
}

// Reads the benchmark from its record, with question counts and latency; accuracy is a fraction,
// so 0.85 prints as 85.0%.
std::string MetricReporter::daily_report(double score, const Json& aggregated, const BenchmarkReport& r) const {
    std::vector<std::string> l;
    daily_head(score, aggregated, l);
    l.insert(l.end(), {"Benchmark:", "  Accuracy:         " + f1(r.accuracy * 100) + "%",
                       "  Score:            " + f1(r.brain_score_equivalent) + "/100",
                       "  Questions:        " + std::to_string(r.total),
                       "  Correct:          " + std::to_string(r.correct),
                       "  Avg Latency:      " + f1(r.avg_latency_ms) + " ms", "", std::string(45, '-')});
    return join_lines(l);
}

// The map form gives only accuracy and score. A null or other non-object benchmark is accepted and
// leaves the section out.
std::string MetricReporter::daily_report(double score, const Json& aggregated, const Json& r) const {
    std::vector<std::string> l;
    daily_head(score, aggregated, l);
    if (r.is_object()) {
        l.insert(l.end(), {"Benchmark:", "  Accuracy:         " + f1(num(r, "accuracy") * 100) + "%",
                           "  Score:            " + f1(num(r, "brain_score_equivalent")) + "/100", ""});
    }
    l.push_back(std::string(45, '-'));
    return join_lines(l);
}

// Compares two summaries, flat or sectioned, metric by metric. A key absent from one side reads as
// 0, so an empty earlier period shows each present figure as a rise from zero.
std::string MetricReporter::comparison_report(const Json& current, const Json& previous) const {
    // Decides how a row is written: rates as percentages with the change in points, latencies in
    // milliseconds, and other values through `number`.
    enum Kind { RATE, MS, NUMBER };
    struct Metric {
        const char* key;
        const char* label;
        Kind kind;
    };
    const std::vector<std::pair<const char*, std::vector<Metric>>> sections = {
        {"Volume", {{"total_chats", "Total Chats", NUMBER}, {"chats_per_minute", "Chats/min", NUMBER}}},
        {"Intelligence",
         {{"self_sufficient_rate", "Self-Sufficient", RATE},
          {"escalation_rate", "Escalation Rate", RATE},
          {"first_try_success_rate", "1st Try Success", RATE},
          {"avg_thinking_depth", "Avg Think Depth", NUMBER}}},
        {"Performance",
         {{"latency_avg_ms", "Avg Latency", MS}, {"latency_p50_ms", "P50 Latency", MS},
          {"latency_p95_ms", "P95 Latency", MS}}},
        {"Quality", {{"intent_accuracy", "Intent Accuracy", RATE}, {"fallback_rate", "Fallback Rate", RATE}}},
        {"Learning", {{"items_learned", "Items Learned", NUMBER}}},
        {"Errors", {{"error_rate", "Error Rate", RATE}, {"error_count", "Error Count", NUMBER}}},
    };
    // Metrics where a fall is the improvement. A new metric missing from this list is judged as
    // better when it rises.
    static const std::vector<std::string> lower_better = {
        "latency_avg_ms", "latency_p50_ms", "latency_p95_ms", "latency_p99_ms",  "fallback_rate",
        "error_rate",     "error_count",    "escalation_rate", "avg_thinking_depth"};
    const std::string rule(55, '=');
    std::vector<std::string> l = {"Cognara v2 -- Period Comparison", rule, ""};
    for (const auto& [section, metrics] : sections) {
        l.push_back(std::string("  ") + section + ":");
        for (const auto& m : metrics) {
            // The stored form is kept beside the double because `number` formats integers and
            // floats differently.
            const Json cur_raw = agg_raw(current, m.key), prev_raw = agg_raw(previous, m.key);
            const double cur = cur_raw.get<double>(), prev = prev_raw.get<double>();
            const double change = cur - prev;
            // Dividing by the absolute value keeps the sign of the percentage equal to the sign of
            // the change. From 4 to 3 is -25%. With a previous value of 0 there is no ratio, so no
            // change gives 0 and any change gives 100.
            const double pct = prev != 0 ? change / std::fabs(prev) * 100 : (change == 0 ? 0.0 : 100.0);
            const bool lower = std::find(lower_better.begin(), lower_better.end(), m.key) != lower_better.end();
            const char* arrow = "=";
            // Both changes must be tiny to count as stable. From 1000 to 1001 chats is only 0.1%,
            // but the change of 1 is over 0.001, so it gets an arrow; a rate going from 0.5 to
            // 0.5004 stays "=". The arrow shows better or worse, not up or down, so falling
            // latency gets "^".
            if (!(std::fabs(pct) < 1.0 && std::fabs(change) < 0.001)) arrow = (lower ? change < 0 : change > 0) ? "^" : "v";
            std::string p, c, d;
            if (m.kind == RATE) {
                p = f1(prev * 100) + "%";
                c = f1(cur * 100) + "%";
                // A rate going from 0.5 to 0.6 shows +10.0pp here and +20.0% in the relative
                // column.
                d = signed_text(change * 100, 1) + "pp";
            } else if (m.kind == MS) {
                p = f1(prev) + "ms";
                c = f1(cur) + "ms";
                d = signed_text(change, 1) + "ms";
            } else {
                p = number(prev_raw);
                c = number(cur_raw);
                d = signed_text(change, 0);
            }
            l.push_back("    " + ljust(m.label, 20) + "  " + rjust(p, 10) + " -> " + rjust(c, 10) + "  " + rjust(d, 10) +
                        " (" + signed_text(pct, 1) + "%) " + arrow);
        }
        l.emplace_back();
    }
    l.push_back("  Legend: ^ = improving, v = declining, = = stable");
    l.push_back(rule);
    return join_lines(l);
}

// Converts to the map form first, so a fresh report and a stored one are laid out by the same
// code.
std::string MetricReporter::benchmark_report(const BenchmarkReport& report) const {
    return benchmark_report(report.to_dict());
}

std::string MetricReporter::benchmark_report(const Json& r) const {
    const std::string rule(60, '=');
    const double score = num(r, "brain_score_equivalent");
    std::vector<std::string> l = {rule, "  Cognara v2 -- Benchmark Results", rule, "",
                                  "  BrainScore:  " + bar(score, 100, 30) + "  " + f1(score) + "/100", ""};
    l.push_back("  Total Questions:  " + number(raw(r, "total")));
    l.push_back("  Correct:          " + number(raw(r, "correct")));
    l.push_back("  Accuracy:         " + f1(num(r, "accuracy") * 100) + "%");
    l.push_back("  Avg Latency:      " + f1(num(r, "avg_latency_ms")) + " ms");
    // The stored value is in milliseconds and `duration` takes seconds.
    l.push_back("  Duration:         " + duration(num(r, "duration_ms") / 1000));
    l.emplace_back();
    const Json& cats = map_at(r, "categories");
    if (!cats.empty()) {
        l.push_back("  -- Category Breakdown --");
        l.push_back("  " + ljust("Category", 22) + " " + rjust("Score", 7) + "  " + center("Bar", 22) + "  " +
                    rjust("Correct", 8) + "  " + rjust("Latency", 8));
        l.push_back("  " + std::string(72, '-'));
        for (const auto& [name, c] : cats.items()) {
            const double acc = num(c, "accuracy") * 100;
            // The bar takes the accuracy in percent on a fixed scale of 100, so bars can be
            // compared across categories and reports.
            l.push_back("  " + ljust(display_name(name), 22) + " " + rjust(f1(acc), 6) + "%  " + bar(acc, 100, 20) +
                        "  " + rjust(number(raw(c, "correct")), 3) + "/" + ljust(number(raw(c, "total")), 3) + "   " +
                        rjust(f1(num(c, "avg_latency_ms")), 6) + "ms");
        }
        l.emplace_back();
    }
    // Points into `r` to avoid copying the answers. The pointers hold because `r` is const here
    // and outlives the list.
    std::vector<const Json*> failed;
    // The key is checked first because `[]` on a const Json object is undefined for an absent key.
    if (r.is_object() && r.contains("results") && r["results"].is_array()) {
        for (const auto& x : r["results"]) {
            // Only an explicit false counts as a failure; a result without the field is passed
            // over.
            if (x.is_object() && x.contains("correct") && x["correct"] == false) failed.push_back(&x);
        }
    }
    if (!failed.empty()) {
        l.push_back("  -- Failed Questions (" + std::to_string(failed.size()) + ") --");
        // Lists the first 20, while the heading counts all of them. With 25 failures the last line
        // says "... and 5 more".
        for (std::size_t i = 0; i < failed.size() && i < 20; ++i) {
            const Json& x = *failed[i];
            const std::string error = text_at(x, "error");
            const std::string id = x.contains("id") ? text_at(x, "id") : "?";
            // An error text marks a question that raised an error, and none marks a wrong answer.
            // The same test decides whether the next line shows the error or the response.
            l.push_back(std::string("  [") + (error.empty() ? "WRONG" : "ERROR") + "] " + id + ": " +
                        common::cp_prefix(text_at(x, "question"), 50));
            if (!error.empty()) l.push_back("         Error: " + common::cp_prefix(error, 60));
            else l.push_back("         Got: " + common::cp_prefix(text_at(x, "response"), 40));
        }
        if (failed.size() > 20) l.push_back("  ... and " + std::to_string(failed.size() - 20) + " more");
        l.emplace_back();
    }
    l.push_back(rule);
    return join_lines(l);
}

Json MetricReporter::to_json(double score, const Json& aggregated, const Json& snap) const {
    // Read once, so the numeric and the written time name the same instant.
    const double now = clock_();
    std::string iso = common::iso_utc(now);
    Json out = {{"timestamp", now}, {"datetime", iso}, {"brain_score", common::py_round(score, 2)}};
    if (present(snap)) {
        Json c = Json::object();
        for (const char* key : {"total_chats", "self_sufficient_rate", "escalation_rate", "error_rate", "avg_latency_ms",
                                "latency_p50", "latency_p95", "latency_p99", "total_learned", "uptime_seconds"}) {
            // Absent figures are written as 0, so whenever this object is present it has the same
            // keys, and counts keep their integer type.
            c[key] = raw(snap, key);
        }
        c["intent_distribution"] = map_at(snap, "intent_distribution");
        c["method_distribution"] = map_at(snap, "method_distribution");
        out["collector"] = c;
    }
    // Copied whole beside the collector's part; unlike the dashboard, neither source hides the
    // other.
    if (present(aggregated)) out["aggregated"] = aggregated;
    if (present(snap)) {
        // The saving is rounded only for output and computed from the unrounded count, and the
        // price is included so that a reader can redo the sum.
        out["cost_savings"] = {{"api_calls_saved", raw(snap, "total_self_answers")},
                               {"estimated_saved_usd", common::py_round(num(snap, "total_self_answers") * COST_PER_CALL, 2)},
                               {"cost_per_call_usd", COST_PER_CALL}};
    }
    return out;
}

// Follows the dashboard's choice of source: a full page from the snapshot, a four-row table from
// the summary, or just the score when both are empty.
std::string MetricReporter::to_markdown(double score, const Json& aggregated, const Json& snap) const {
    std::vector<std::string> l = {"# Cognara v2 Metrics Dashboard", "*Generated: " + utc_minutes(clock_()) + "*", "",
                                  "## BrainScore: **" + f1(score) + "/100**", ""};
    // Writes a two-column row, so it fits only under the two-column headings; the four-column
    // intent table builds its rows itself.
    auto row = [&](const std::string& a, const std::string& b) { l.push_back("| " + a + " | " + b + " |"); };
    if (present(snap)) {
        l.insert(l.end(), {"## Key Metrics", "", "| Metric | Value |", "|--------|-------|"});
        row("Total Chats", number(raw(snap, "total_chats")));
        row("Self-Sufficient", f1(num(snap, "self_sufficient_rate") * 100) + "%");
        row("Escalation Rate", f1(num(snap, "escalation_rate") * 100) + "%");
        row("Error Rate", f1(num(snap, "error_rate") * 100) + "%");
        row("Items Learned", number(raw(snap, "total_learned")));
        row("Uptime", duration(num(snap, "uptime_seconds")));
        l.insert(l.end(), {"", "## Latency", "", "| Percentile | Value |", "|-----------|-------|"});
        row("Average", f1(num(snap, "avg_latency_ms")) + " ms");
        row("P50", f1(num(snap, "latency_p50")) + " ms");
        row("P95", f1(num(snap, "latency_p95")) + " ms");
        row("P99", f1(num(snap, "latency_p99")) + " ms");
        // Markdown needs a blank line to end a table, or the next heading would be read as another
        // row.
        l.emplace_back();
        const Json& intents = map_at(snap, "intent_distribution");
        if (!intents.empty()) {
            l.insert(l.end(), {"## Intent Distribution", "", "| Intent | Count | % | Success Rate |",
                               "|--------|-------|---|-------------|"});
            // Rows come out in the stored order, which the collector makes descending by count.
            for (const auto& [name, v] : intents.items()) {
                l.push_back("| " + name + " | " + number(raw(v, "count")) + " | " + f1(num(v, "pct") * 100) + "% | " +
                            common::fixed_text(num(v, "success_rate") * 100, 0) + "% |");
            }
            l.emplace_back();
        }
        const Json& methods = map_at(snap, "method_distribution");
        if (!methods.empty()) {
            l.insert(l.end(), {"## Method Distribution", "", "| Method | Count |", "|--------|-------|"});
            for (const auto& [name, v] : methods.items()) row(name, number(v));
            l.emplace_back();
        }
        l.insert(l.end(), {"## Cost Savings", "", "- API calls saved: **" + number(raw(snap, "total_self_answers")) + "**",
                           "- Estimated savings: **$" + f2(num(snap, "total_self_answers") * COST_PER_CALL) + "**", ""});
    } else if (present(aggregated)) {
        l.insert(l.end(), {"## Summary", "", "| Metric | Value |", "|--------|-------|"});
        row("Total Chats", number(agg_raw(aggregated, "total_chats")));
        row("Self-Sufficient", f1(agg(aggregated, "self_sufficient_rate") * 100) + "%");
        row("Avg Latency", f1(agg(aggregated, "latency_avg_ms")) + " ms");
        row("P95 Latency", f1(agg(aggregated, "latency_p95_ms")) + " ms");
        l.emplace_back();
    }
    return join_lines(l);
}

}  // namespace pipeline::brain::v2::metrics
