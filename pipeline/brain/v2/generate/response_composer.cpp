// Records, sub-topics, perspectives, format choice, composing and tone of the response composer.

#include "pipeline/brain/v2/generate/response_composer.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "common/log.h"
#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/response_composer_tables.h"

namespace pipeline::brain::v2::generate {

namespace ct = composer_tables;

namespace {

spdlog::logger& response_composer_log() { return common::logger("cognara.v2.response_composer"); }

// The position of a name in these three arrays is cast to and from the enum value, so each array
// must list its names in the order of its enum. They must also be lower case, because `parse`
// lowers only the text it is given.
constexpr std::array<std::string_view, 3> DATA_TYPES = {"fact", "opinion", "guess"};
constexpr std::array<std::string_view, 7> FORMATS = {"prose",      "list", "table",  "steps",
                                                     "comparison", "qa",   "summary"};
constexpr std::array<std::string_view, 6> TONES = {"formal",    "casual",      "empathetic",
                                                   "technical", "encouraging", "neutral"};

// Takes the whole text in any case but without trimming: "Table" gives index 2 of the formats,
// while " table" gives nothing.
template <typename E, std::size_t N>
std::optional<E> parse(const std::array<std::string_view, N>& names, std::string_view text) {
    const std::string low = common::lower(text);
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == low) return static_cast<E>(i);
    }
    return std::nullopt;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Whole-word patterns of the perspective keywords, compiled once.
const std::vector<std::unique_ptr<common::Regex>>& keyword_patterns() {
    // Initialised on first use, which the language makes thread-safe, and deliberately left
    // allocated so that nothing is destroyed at exit. The patterns stand in the order of the
    // keyword table, since `plan_perspectives` uses one index for both.
    static const auto* patterns = [] {
        auto* v = new std::vector<std::unique_ptr<common::Regex>>();
        for (const auto& k : ct::PERSPECTIVE_KEYWORDS) {
            v->push_back(std::make_unique<common::Regex>("\\b" + common::regex_escape(k.text) + "\\b"));
        }
        return v;
    }();
    return *patterns;
}

}  // namespace

// Indexes without a range check, so the argument must be one of the declared enumerators.
std::string_view value_of(DataType t) { return DATA_TYPES[static_cast<std::size_t>(t)]; }
std::string_view value_of(FormatType f) { return FORMATS[static_cast<std::size_t>(f)]; }
std::string_view value_of(ToneType t) { return TONES[static_cast<std::size_t>(t)]; }
std::optional<DataType> parse_data_type(std::string_view text) { return parse<DataType>(DATA_TYPES, text); }
std::optional<FormatType> parse_format(std::string_view text) { return parse<FormatType>(FORMATS, text); }
std::optional<ToneType> parse_tone(std::string_view text) { return parse<ToneType>(TONES, text); }

common::Json ResponseSpec::to_dict() const {
    return {{"depth", depth},   {"perspectives", perspectives},   {"tone", tone},
            {"length", length}, {"required_tags", required_tags}, {"focus_areas", focus_areas},
            {"avoid", avoid},   {"format_hint", format_hint}};
}

common::Json Section::to_dict() const {
    return {{"title", title},
            {"purpose", purpose},
            {"target_words", target_words},
            {"data_type", value_of(data_type)},
            {"perspective", perspective},
            {"depth", depth},
            {"order", order}};
}

// Enums are written as their names, which the matching parse functions can read back.
common::Json CompositionPlan::to_dict() const {
    common::Json secs = common::Json::array();
    for (const auto& s : sections) secs.push_back(s.to_dict());
    common::Json tags = common::Json::array();
    for (auto t : required_tags) tags.push_back(value_of(t));
    return {{"sections", secs},
            {"total_target_words", total_target_words},
            {"format_type", value_of(format_type)},
            {"tone", value_of(tone)},
            {"perspectives", perspectives},
            {"required_tags", tags}};
}

// Rounding applies to the dictionary alone; the fields keep full precision.
common::Json CompositionResult::to_dict() const {
    return {{"plan", plan.to_dict()},
            {"template", template_text},
            {"guidelines", guidelines},
            {"quality_checklist", quality_checklist},
            {"calibration_score", common::py_round(calibration_score, 4)},
            {"elapsed_ms", common::py_round(elapsed_ms, 3)}};
}

// Estimates words in mixed text: each run of Latin letters counts one, each run of digits one, and
// Thai, which has no spaces between words, one per two characters. "abc123" gives 2 and "3.14"
// also gives 2, as the point breaks the digit run. Thai characters are summed over the whole text
// before halving, so at most one odd character is lost.
int count_words(std::string_view text) {
    int latin_runs = 0, digit_runs = 0;
    std::size_t thai = 0;
    bool in_latin = false, in_digit = false;
    for (char32_t c : common::to_u32(text)) {
        const bool l = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
        const bool d = common::is_digit(c);
        if (l && !in_latin) ++latin_runs;
        if (d && !in_digit) ++digit_runs;
        in_latin = l;
        in_digit = d;
        if (common::is_thai_char(c)) ++thai;
    }
    return latin_runs + static_cast<int>(thai / 2) + digit_runs;
}

// An unknown perspective is returned as its own label.
std::string perspective_label(std::string_view perspective) {
    for (const auto& l : ct::PERSPECTIVE_LABELS) {
        if (l.key == perspective) return std::string(l.text);
    }
    return std::string(perspective);
}

// Tries conjunctions first, then question markers, then question marks and line breaks, and falls
// back to the whole query. The result is never an empty list: a blank query gives one empty
// string, so `compose` has at least one topic to build on.
std::vector<std::string> ResponseComposer::decompose_topic(const std::string& query) const {
    const std::string q = common::strip(query);
    if (q.empty()) return {""};
    std::vector<std::string> parts;

    for (auto conj : ct::CONJUNCTIONS) {
        if (!has(q, conj)) continue;
        std::vector<std::string> pieces;
        for (const auto& p : common::split(q, conj)) {
            std::string t = common::strip(p);
            if (!t.empty()) pieces.push_back(std::move(t));
        }
        // The first conjunction in table order that leaves two non-empty pieces wins. One at the
        // very start or end of the query yields a single piece and is passed over.
        if (pieces.size() >= 2) {
            parts = std::move(pieces);
            break;
        }
    }
    if (parts.empty()) {
        struct Marker {
            std::size_t start, end;
        };
        std::vector<Marker> found;
        for (auto m : ct::QUESTION_MARKERS) {
            // Records only the first occurrence of each marker, so a question word used twice
            // counts once.
            const auto at = q.find(m);
            if (at != std::string::npos) found.push_back({at, at + m.size()});
        }
        if (found.size() >= 2) {
            // The markers were found in table order; the segments below need them in text order.
            std::stable_sort(found.begin(), found.end(),
                             [](const Marker& a, const Marker& b) { return a.start < b.start; });
            for (std::size_t i = 0; i < found.size(); ++i) {
                // A segment runs from the end of the previous marker to the start of the next, so
                // it keeps its own marker with the text on both sides. With markers at 0-4 and
                // 10-14 in a query of 20 bytes, the segments are 0-10 and 4-20.
                const std::size_t from = i == 0 ? 0 : found[i - 1].end;
                const std::size_t to = i + 1 < found.size() ? found[i + 1].start : q.size();
                // Markers may overlap or touch, which can put the end of the previous one at or
                // past the start of the next; without the test the subtraction would wrap around.
                std::string seg = from < to ? q.substr(from, to - from) : "";
                seg = common::strip(common::strip(seg), "? ");
                seg = common::strip(seg);
                if (!seg.empty()) parts.push_back(std::move(seg));
            }
        }
    }
    if (parts.empty()) {
        static const common::Regex splitter("[?？\\n]+");
        std::vector<std::string> pieces;
        for (const auto& p : splitter.split(q)) {
            std::string t = common::strip(p);
            // Fragments of three characters or fewer are dropped as too short to be a topic.
            if (common::cp_length(t) > 3) pieces.push_back(std::move(t));
        }
        if (pieces.size() >= 2) parts = std::move(pieces);
    }
    if (parts.empty()) parts = {q};

    // Removes repeats regardless of case and keeps the first spelling: "Cost" followed by "cost"
    // leaves "Cost".
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (auto& p : parts) {
        const std::string low = common::lower(p);
        if (std::find(seen.begin(), seen.end(), low) != seen.end()) continue;
        seen.push_back(low);
        out.push_back(std::move(p));
    }
    return out;
}

// Scores each perspective by its keywords in the query, takes the best and fills up with defaults.
// The count is forced into 1 to 5, so a request for 0 still gives one.
std::vector<std::string> ResponseComposer::plan_perspectives(const std::string& query, int count) const {
    const std::size_t n = static_cast<std::size_t>(std::clamp(count, 1, 5));
    const std::string q = common::lower(query);
    std::vector<std::pair<std::string, double>> scores;
    for (const auto& l : ct::PERSPECTIVE_LABELS) scores.emplace_back(std::string(l.key), 0.0);
    const auto& patterns = keyword_patterns();
    for (std::size_t i = 0; i < ct::PERSPECTIVE_KEYWORDS.size(); ++i) {
        const auto& k = ct::PERSPECTIVE_KEYWORDS[i];
        // The cheap substring test spares the regex for absent keywords. A hit inside a longer
        // word scores 1.0 and a whole word 1.5, so one of each for the same perspective adds up to
        // 2.5.
        if (!has(q, k.text)) continue;
        double add = 1.0;
        if (patterns[i]->test(q)) add += 0.5;
        for (auto& [name, score] : scores) {
            if (name == k.key) score += add;
        }
    }
    std::vector<std::pair<std::string, double>> scored;
    for (const auto& s : scores) {
        if (s.second > 0) scored.push_back(s);
    }
    // Being stable, the sort leaves equal scores in the order of the label table, which keeps the
    // result deterministic.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (const auto& s : scored) {
        if (out.size() < n) out.push_back(s.first);
    }
    // Defaults only fill places left free and skip perspectives already chosen, so a scored one
    // always comes before them.
    for (auto p : ct::DEFAULT_PERSPECTIVES) {
        if (out.size() >= n) break;
        if (std::find(out.begin(), out.end(), p) == out.end()) out.emplace_back(p);
    }
    return out;
}

// The first rule that fits decides, so the order is the priority. A hint such as "table" wins
// outright, but "prose" is weak: a query with a comparison marker still becomes a comparison. A
// query with both comparison and list markers is a comparison too.
FormatType ResponseComposer::select_format(const std::string& query, const ResponseSpec& spec) const {
    const auto hinted = parse_format(spec.format_hint);
    if (hinted && *hinted != FormatType::PROSE) return *hinted;
    const std::string q = common::lower(query);
    auto any_of = [&](const auto& markers) {
        return std::any_of(markers.begin(), markers.end(), [&](std::string_view m) { return has(q, m); });
    };
    if (any_of(ct::COMPARISON_MARKERS)) return FormatType::COMPARISON;
    if (any_of(ct::LIST_MARKERS)) return FormatType::LIST;
    if (any_of(ct::STEP_MARKERS)) return FormatType::STEPS;
    // Searches the query as written, unlike the markers above, which are matched against the
    // lowered text.
    const bool question = std::any_of(ct::QUESTION_MARKERS.begin(), ct::QUESTION_MARKERS.end(),
                                      [&](std::string_view m) { return has(query, m); });
    // Reached only when no comparison, list or step marker was found; a question longer than 12
    // words falls through to the depth and length rules.
    if (count_words(query) <= 12 && question) return FormatType::QA;
    if (spec.depth == "shallow" || spec.length == "brief") return FormatType::SUMMARY;
    return hinted.value_or(FormatType::PROSE);
}

// Fills the plan first, because the sections need the perspectives, word total and tags, and the
// template, guidelines and checklist are then derived from the finished plan.
CompositionResult ResponseComposer::compose(const std::string& query, const ResponseSpec& spec) {
    const auto start = std::chrono::steady_clock::now();
    CompositionResult result;
    CompositionPlan& plan = result.plan;
    const auto sub_topics = decompose_topic(query);
    plan.perspectives = plan_perspectives(query, spec.perspectives);
    plan.format_type = select_format(query, spec);
    // An unknown tone name falls back to neutral without an error.
    plan.tone = parse_tone(spec.tone).value_or(ToneType::NEUTRAL);
    const auto [lo, hi] = composer_detail::length_range(spec.length);
    // Aims at the middle of the range for the requested length; the sections are then built from
    // this total.
    plan.total_target_words = (lo + hi) / 2;
    // Names that are no data type are ignored, and repeats are dropped after parsing, so "Fact"
    // and "fact" yield one tag.
    for (const auto& tag : spec.required_tags) {
        const auto t = parse_data_type(tag);
        if (t &&
            std::find(plan.required_tags.begin(), plan.required_tags.end(), *t) == plan.required_tags.end()) {
            plan.required_tags.push_back(*t);
        }
    }
    plan.sections =
        composer_detail::build_sections(sub_topics, plan.perspectives, spec.depth, plan.total_target_words,
                                        plan.required_tags, spec.focus_areas);
    result.template_text = generate_template(plan);
    result.guidelines = composer_detail::guidelines(plan, spec);
    result.quality_checklist = composer_detail::checklist(plan, spec);
    result.elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    {
        // Guards the counters that `stats` reads. It is taken after the time has been measured, so
        // waiting for the lock does not show up in `elapsed_ms`.
        std::lock_guard lock(mu_);
        ++compose_count_;
        compose_ms_ += result.elapsed_ms;
    }
    response_composer_log().debug("Composed plan: {} format, {} sections, {} perspectives, {:.1f} ms",
                                  value_of(plan.format_type), plan.sections.size(), plan.perspectives.size(),
                                  result.elapsed_ms);
    return result;
}

// Puts the tone's suffix in front of a closing punctuation mark, then softens wording for the
// empathetic tone. A tone without a suffix leaves the ending alone, and empty text comes back
// unchanged.
std::string ResponseComposer::apply_tone(const std::string& text, ToneType tone) const {
    if (text.empty()) return text;
    std::string suffix;
    for (const auto& s : ct::TONE_SUFFIXES) {
        if (s.key == value_of(tone)) suffix = std::string(s.text);
    }
    std::string out = text;
    if (!suffix.empty()) {
        const std::string trimmed = common::rstrip(text);
        const bool ends = trimmed.size() >= suffix.size() &&
                          trimmed.compare(trimmed.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (!ends) {
            // Trailing whitespace is removed only when a suffix is added; text that already ends
            // in the suffix keeps its own.
            out = trimmed;
            std::string last;
            // Compares and cuts by byte length because "。" takes several bytes in UTF-8. Only the
            // last mark is set aside: "Wait!!" becomes "Wait!", the suffix, then "!".
            for (std::string_view p : {".", "!", "?", "。"}) {
                if (out.size() >= p.size() && out.compare(out.size() - p.size(), p.size(), p) == 0)
                    last = std::string(p);
            }
            out = last.empty() ? out + suffix : out.substr(0, out.size() - last.size()) + suffix + last;
        }
    }
    // Replaces the Thai for "must" with "might try" and the Thai for "do not" with "should be
    // careful about". Running last, it also covers the suffix just added.
    if (tone == ToneType::EMPATHETIC) {
        out = common::replace_all(out, "ต้อง", "อาจจะลอง");
        out = common::replace_all(out, "ห้าม", "ควรระวังเรื่อง");
    }
    return out;
}

// Reads counts and time sums under one lock so that each average uses a matching pair. Before the
// first call the average is 0, which avoids a division by zero.
common::Json ResponseComposer::stats() const {
    std::lock_guard lock(mu_);
    auto avg = [](double total, long n) {
        return n == 0 ? 0.0 : common::py_round(total / static_cast<double>(n), 3);
    };
    return {{"compose_count", compose_count_},
            {"calibrate_count", calibrate_count_},
            {"avg_compose_ms", avg(compose_ms_, compose_count_)},
            {"avg_calibrate_ms", avg(calibrate_ms_, calibrate_count_)}};
}

}  // namespace pipeline::brain::v2::generate
