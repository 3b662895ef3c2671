/*
 * Chooses how to answer a question by matching it against fixed tables. route() lower-cases the
 * text and returns a cached decision if it has one; otherwise decide() takes signals, type and
 * complexity from analyze(), merges the caller's intent and reads the budget and engines from the
 * row of the chosen type. escalate() works from an earlier decision and the tables alone. Feedback
 * is counted for get_accuracy() and does not influence routing. Patterns run outside the lock, so
 * two threads may compute the same question at once.
 */
#include "pipeline/brain/v2/thinking/thinking_router.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "common/log.h"
#include "common/num.h"
#include "common/py_repr.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/word_match.h"
#include "pipeline/brain/v2/thinking/thinking_router_tables.h"

namespace pipeline::brain::v2::thinking {

using common::Json;

namespace {

spdlog::logger& thinking_router_log() {
    static spdlog::logger& l = common::logger("cognara.v2.thinking_router");
    return l;
}

// The six complexity patterns, compiled once for the process.
const std::vector<std::unique_ptr<common::Regex>>& boosters() {
    // Never deleted, so the patterns stay usable while other statics are destroyed at exit. The
    // order must match tables::BOOSTERS, because complexity_level() uses one index for both.
    static const auto* compiled = [] {
        auto* v = new std::vector<std::unique_ptr<common::Regex>>();
        for (const auto& b : tables::BOOSTERS) v->push_back(std::make_unique<common::Regex>(b.pattern));
        return v;
    }();
    return *compiled;
}

// common::lower, with a quick path for the usual question: ASCII and Thai letters only (Thai has no case).
std::string routing_lower(const std::string& s) {
    std::string out = s;
    for (std::size_t i = 0; i < out.size();) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
            ++i;
            continue;
        }
        // U+0E00 to U+0E7F is encoded as E0 B8 xx or E0 B9 xx. The size check stops a sequence cut
        // short from being read past the end.
        const bool thai = c == 0xE0 && i + 2 < out.size() &&
                          (static_cast<unsigned char>(out[i + 1]) == 0xB8 ||
                           static_cast<unsigned char>(out[i + 1]) == 0xB9) &&
                          (static_cast<unsigned char>(out[i + 2]) & 0xC0) == 0x80;
        if (!thai) return common::lower(s);
        i += 3;
    }
    return out;
}

// common::strip, with a quick path when neither end can hold a non-ASCII space (whose UTF-8 lead bytes are
// C2, E1, E2 and E3; Thai letters lead with E0).
std::string routing_strip(const std::string& s) {
    const auto ascii_space = [](unsigned char c) {
        return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
    };
    const auto maybe_unicode_space = [](unsigned char lead) {
        return lead == 0xC2 || (lead >= 0xE1 && lead <= 0xE3);
    };
    std::size_t begin = 0, end = s.size();
    while (begin < end && ascii_space(static_cast<unsigned char>(s[begin]))) ++begin;
    while (end > begin && ascii_space(static_cast<unsigned char>(s[end - 1]))) --end;
    if (begin == end) return {};
    // Steps back over continuation bytes to the lead byte of the last character: for an ending of
    // E3 80 80 it stops at E3.
    std::size_t last = end - 1;
    while (last > begin && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
    if (maybe_unicode_space(static_cast<unsigned char>(s[begin])) ||
        maybe_unicode_space(static_cast<unsigned char>(s[last])))
        return common::strip(s);
    return s.substr(begin, end - begin);
}

// An unknown type gets the first row, so factual must stay at the head of ROUTES.
const tables::RouteRow& route_row(std::string_view type) {
    for (const auto& row : tables::ROUTES)
        if (row.type == type) return row;
    return tables::ROUTES[0];  // factual
}

std::optional<std::string_view> intent_thinking_type(std::string_view intent) {
    for (const auto& m : tables::INTENT_TYPES)
        if (m.intent == intent) return m.type;
    return std::nullopt;
}

std::vector<std::string> engine_list(const tables::RouteRow& row) {
    return {row.engines.begin(), row.engines.end()};
}

std::string py_list(const std::vector<std::string>& items) { return common::py_repr(Json(items)); }

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A minus sign is arithmetic only between digits (blanks allowed): "3 - 1", not "object-oriented" or "-".
bool minus_between_digits(const std::string& s) {
    // Tries one hyphen after another: in "the difference - hyphen 7 - 2" the first follows a
    // letter and fails, the second joins 7 and 2.
    for (std::size_t at = s.find('-'); at != std::string::npos; at = s.find('-', at + 1)) {
        std::size_t l = at, r = at + 1;
        while (l > 0 && s[l - 1] == ' ') --l;
        while (r < s.size() && s[r] == ' ') ++r;
        if (l > 0 && ascii_digit(s[l - 1]) && r < s.size() && ascii_digit(s[r])) return true;
    }
    return false;
}

// A signal word or phrase matches whole words of the question (a Thai one whole cut words or a run of
// them), so "copyright" is no "right" and "ลบล้าง" no "ลบ"; a sign matches where it stands.
bool signal_in(std::string_view signal, const std::string& lowered, const std::vector<std::string>& words) {
    // Comes first so that a hyphen is judged by its neighbours, not by the plain search below.
    if (signal == "-") return minus_between_digits(lowered);
    if (store::word_run_key(signal).empty()) return lowered.find(signal) != std::string::npos;
    return store::has_word_run(words, signal);
}

// The signals of the lowered question in table order, each type once with its weight.
std::vector<std::pair<std::string, double>> find_signals(const std::string& lowered) {
    std::vector<std::pair<std::string, double>> found;
    const std::vector<std::string> words = store::text_words(lowered);
    for (const auto& row : tables::SIGNALS) {
        for (std::string_view s : row.substrings) {
            if (signal_in(s, lowered, words)) {
                found.emplace_back(std::string(row.type), row.weight);
                // One hit settles the row: "why" and "because" together are one causal signal, and
                // complexity_level() counts types, not words.
                break;
            }
        }
    }
    return found;
}

// First of the highest weight, in list order.
std::string primary_type(const std::vector<std::pair<std::string, double>>& signals) {
    if (signals.empty()) return "factual";
    const auto* best = &signals.front();
    for (const auto& s : signals)
        if (s.second > best->second) best = &s;
    return best->first;
}

// Sums boosters, number of signals and length, then maps the sum to 0..3. "why compare and
// explain" gets 0.3 for "and" plus 0.5 for three types; 0.8 is level 2. A sum equal to a bound
// takes the higher level.
int complexity_level(const std::string& question, std::size_t n_signals) {
    // Summed in this order on purpose: three 0.3 boosts come to just under 0.9.
    double score = 0.0;
    const auto& compiled = boosters();
    for (std::size_t i = 0; i < compiled.size(); ++i)
        if (compiled[i]->test(question)) score += tables::BOOSTERS[i].boost;
    if (n_signals >= 3)
        score += 0.5;
    else if (n_signals == 2)
        score += 0.3;
    // Counts characters, since Thai takes three bytes for each and would earn the bonus too early.
    const std::size_t length = common::cp_length(question);
    if (length > 100)
        score += 0.2;
    else if (length > 60)
        score += 0.1;
    if (score < 0.3) return 0;
    if (score < 0.6) return 1;
    if (score < 0.9) return 2;
    return 3;
}

std::string strongest_signals(const std::vector<std::pair<std::string, double>>& signals) {
    auto sorted = signals;
    // Stable, so equal weights keep their table order when the list is cut to three.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (sorted.size() > 3) sorted.resize(3);
    Json top = Json::object();
    for (const auto& [type, weight] : sorted) top[type] = weight;
    return common::py_repr(top);
}

}  // namespace

Json RouteDecision::to_dict() const {
    return Json{{"level", level},
                {"thinking_type", thinking_type},
                {"strategy", strategy},
                {"engines", engines},
                {"max_time_ms", max_time_ms},
                {"use_genius_assembly", use_genius_assembly},
                {"genius_count", genius_count},
                {"reason", reason}};
}

ThinkingRouter::ThinkingRouter(common::Clock clock) : clock_(std::move(clock)) { boosters(); }

// Uses neither cache nor intent, so for a question without signals the type can differ from what
// route() returns.
QuestionDNA ThinkingRouter::analyze_question(const std::string& question,
                                             const std::vector<std::string>& /*keywords*/) const {
    return analyze(question, routing_lower(question));
}

// `lowered` must be routing_lower(question): signals are sought in it, while boosters and length
// use the original. Signals come first because type and complexity derive from them.
QuestionDNA ThinkingRouter::analyze(const std::string& question, const std::string& lowered) const {
    QuestionDNA dna;
    dna.question = question;
    dna.signals = find_signals(lowered);
    dna.thinking_type = primary_type(dna.signals);
    dna.complexity_level = complexity_level(question, dna.signals.size());
    dna.required_engines = engine_list(route_row(dna.thinking_type));
    return dna;
}

// The intent adds its type at 0.5 if the question lacks it, but sets the type only when the
// question shows no signal. "why fix bikes" with how_to stays causal; without "why" it would
// become procedural.
RouteDecision ThinkingRouter::decide(const std::string& question, const std::string& lowered,
                                     const std::string& intent_type) const {
    // Complexity is settled before the intent is merged, so the added type does not raise the
    // signal count.
    QuestionDNA dna = analyze(question, lowered);
    if (auto mapped = intent_thinking_type(intent_type)) {
        // Must be read before the intent is appended, which makes the list non-empty.
        const bool question_signalled = !dna.signals.empty();
        const bool present = std::any_of(dna.signals.begin(), dna.signals.end(),
                                         [&](const auto& s) { return s.first == *mapped; });
        if (!present) dna.signals.emplace_back(std::string(*mapped), 0.5);
        if (!question_signalled) dna.thinking_type = std::string(*mapped);
    }

    // Looked up once the type is final; dna.required_engines still belongs to the type that
    // analyze() found.
    const tables::RouteRow& row = route_row(dna.thinking_type);
    // The row's level is a floor: an explain question of complexity 0 still gets level 2.
    const int level = std::min(std::max(dna.complexity_level, row.level), 3);
    const std::string& type = dna.thinking_type;
    bool assembly = false;
    // Below 60 characters nothing convenes, nor do these three types. Otherwise the row's assembly
    // flag suffices, or level 3 without it.
    if (common::cp_length(question) >= 60 && type != "factual" && type != "math" && type != "verify")
        assembly = row.assembly || level == 3;

    RouteDecision d;
    d.level = level;
    d.thinking_type = type;
    if (assembly)
        d.strategy = "genius_assembly";
    else if (level == 0)
        d.strategy = "core_facts";
    else if (level == 1)
        d.strategy = "single_engine";
    else
        d.strategy = "multi_engine";
    d.engines = engine_list(row);
    d.max_time_ms = row.max_time_ms;
    d.use_genius_assembly = assembly;
    d.genius_count = assembly ? 5 : 0;
    d.reason = fmt::format("type={}, level={}, signals={}", type, level, strongest_signals(dna.signals));
    return d;
}

RouteDecision ThinkingRouter::route(const std::string& question, const std::string& intent_type,
                                    const std::vector<std::string>& /*keywords*/, const Json& /*context*/) {
    // A text has no more characters than bytes, so most questions need no count.
    const bool cacheable =
        question.size() <= MAX_CACHED_QUESTION || common::cp_length(question) <= MAX_CACHED_QUESTION;
    const std::string lowered = routing_lower(question);
    std::string key;
    if (cacheable) {
        // Case and outer blanks are dropped, so "  Why Now?  " and "why now?" share an entry. The
        // intent belongs in the key because it can change the type.
        key = routing_strip(lowered) + "|" + intent_type;
        std::lock_guard lock(mu_);
        if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
    }

    // Runs without the lock, and if a pattern throws, nothing has been stored yet.
    RouteDecision d = decide(question, lowered, intent_type);
    if (thinking_router_log().should_log(spdlog::level::info))
        thinking_router_log().info("Route: {} → L{} {} (engines={}, assembly={})",
                                   common::cp_prefix(question, 40), d.level, d.thinking_type,
                                   py_list(d.engines), d.use_genius_assembly ? "True" : "False");

    if (cacheable) {
        std::lock_guard lock(mu_);
        // Another thread may have routed the same question meanwhile; its entry stands.
        if (cache_.emplace(key, d).second) {
            // Reached only by the thread that inserted the key, so both containers hold the same
            // keys, each once.
            cache_order_.push_back(key);
            if (cache_order_.size() > CACHE_SIZE) {
                // The 257th entry pushes out the oldest; the map is cleared first, while front()
                // still names the key.
                cache_.erase(cache_order_.front());
                cache_order_.pop_front();
            }
        }
    }
    return d;
}

// Below the bar it goes up one level. Only the level and type of `current` are read; engines and
// budget are worked out afresh.
std::optional<RouteDecision> ThinkingRouter::escalate(const RouteDecision& current, double confidence) const {
    double bar = tables::ESCALATION_DEFAULT_BAR;
    for (const auto& b : tables::ESCALATION_BARS)
        if (b.level == current.level) bar = b.bar;
    if (confidence >= bar) return std::nullopt;

    const int new_level = current.level + 1;
    RouteDecision d;
    d.thinking_type = current.thinking_type;
    d.reason = fmt::format("Escalated from L{}, confidence={:.2f} < {}", current.level, confidence,
                           common::float_text(bar));
    // From level 3 the result is the teacher at level 4, and escalating a teacher decision gives 4
    // again, not 5.
    if (new_level > 3) {
        d.level = 4;
        d.strategy = "teacher";
        d.engines = {"teacher"};
        d.max_time_ms = 10000.0;
        return d;
    }
    const tables::RouteRow& row = route_row(current.thinking_type);
    d.level = new_level;
    // Unlike decide(), this ignores question length and type: leaving level 1 is enough to convene
    // the assembly.
    d.use_genius_assembly = new_level >= 2;
    d.strategy = d.use_genius_assembly ? "genius_assembly" : "multi_engine";
    d.genius_count = d.use_genius_assembly ? 5 : 0;
    d.engines = engine_list(row);
    // Scaled from the row, not from current.max_time_ms, so steps do not compound: causal gets
    // 3000 at level 2 and again at level 3.
    d.max_time_ms = row.max_time_ms * 1.5;
    return d;
}

void ThinkingRouter::record_feedback(const std::string& thinking_type, int level, bool was_correct,
                                     double elapsed_ms) {
    const double now = clock_();
    std::lock_guard lock(mu_);
    history_.push_back(Feedback{thinking_type, level, was_correct, elapsed_ms, now});
    Accuracy& a = accuracy_[thinking_type];
    a.total += 1;
    if (was_correct) a.correct += 1;
    // Cuts in bulk: at 1,001 records the oldest 501 go and 500 stay. The accuracy counters keep
    // their full totals.
    if (history_.size() > HISTORY_LIMIT)
        history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(HISTORY_KEEP));
}

double ThinkingRouter::get_accuracy(const std::string& thinking_type) const {
    std::lock_guard lock(mu_);
    auto found = accuracy_.find(thinking_type);
    if (found == accuracy_.end() || found->second.total == 0) return 0.5;
    return double(found->second.correct) / double(found->second.total);
}

std::size_t ThinkingRouter::cache_size() const {
    std::lock_guard lock(mu_);
    return cache_.size();
}

bool ThinkingRouter::is_cached(const std::string& question, const std::string& intent_type) const {
    // Must be built exactly as in route(), or cached questions would be reported as missing.
    const std::string key = routing_strip(routing_lower(question)) + "|" + intent_type;
    std::lock_guard lock(mu_);
    return cache_.count(key) > 0;
}

std::size_t ThinkingRouter::history_size() const {
    std::lock_guard lock(mu_);
    return history_.size();
}

}  // namespace pipeline::brain::v2::thinking
