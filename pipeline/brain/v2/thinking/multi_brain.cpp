/*
 * Answers a question by filling in templates from many fixed viewpoints, using only keywords and
 * stored knowledge. think() extracts keywords, then scores each perspective's relevance and looks
 * up its knowledge once, and builds one view for each combination of bias, group and perspective.
 * Views are condensed into group summaries, groups into one conclusion per bias, and those into
 * the synthesis text. The stores may be shared with a reasoning engine, so look_up() reads them
 * under the shared store mutex, while the running totals are atomic counters.
 * should_use_multi_brain() is a separate gate that think() does not consult.
 */
#include "pipeline/brain/v2/thinking/multi_brain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <shared_mutex>
#include <unordered_set>
#include <utility>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::thinking {

using common::Json;

namespace {

std::string lower_name(Perspective p) { return common::lower(perspective_name(p)); }

template <class Seq>
bool in(const Seq& seq, std::string_view word) {
    return std::find(seq.begin(), seq.end(), word) != seq.end();
}

// How far the question speaks to a perspective: exact keyword hits when there are any, else the share of the
// perspective's keywords found inside the question's keywords.
double relevance_of(Perspective p, const std::vector<std::string>& keywords) {
    // Without this return, an empty question would divide by zero distinct keywords below.
    if (keywords.empty()) return 0.0;
    const auto& pk = perspective_keywords(p);
    // The question's keywords arrive in lower case, so the table's words are lowered to compare
    // equal.
    std::unordered_set<std::string> lowered;
    for (std::string_view k : pk) lowered.insert(common::lower(k));
    // Repeating a word in the question neither raises nor dilutes the score.
    const std::unordered_set<std::string> distinct(keywords.begin(), keywords.end());
    std::size_t shared = 0;
    for (const std::string& k : distinct)
        if (lowered.count(k)) ++shared;
    // The divisor is the question's distinct keywords: one hit among four gives 0.25. The fallback
    // below divides by the perspective's keyword count instead, so two of ten found gives 0.2.
    if (shared > 0) return std::min(1.0, static_cast<double>(shared) / static_cast<double>(distinct.size()));
    // Text written without spaces, as Thai is, can arrive as one long keyword, so the
    // perspective's words are searched for inside it. Joining with spaces keeps neighbouring
    // keywords from running together into a false match.
    const std::string joined = common::join(keywords, " ");
    std::size_t inside = 0;
    for (std::string_view k : pk)
        if (joined.find(common::lower(k)) != std::string::npos) ++inside;
    return std::min(1.0, static_cast<double>(inside) / static_cast<double>(pk.size()));
}

std::string first_cp(const std::string& s, std::size_t n) { return common::cp_prefix(s, n); }

std::string percent(double share) { return common::fixed_text(share * 100.0, 0); }

}  // namespace

// What the stores say about one perspective, in lookup order. think() takes its headline from the
// first point and uses the number of points as evidence, so both order and count matter.
struct MultiBrainOrchestrator::Knowledge {
    std::vector<std::string> points;
};

// Rounding happens only in the dictionary; the stored confidence keeps full precision for ranking
// and averaging.
Json AgentView::to_dict() const {
    return Json{{"perspective", perspective_name(perspective)},
                {"bias", bias_name(bias)},
                {"group", group_name(group)},
                {"opinion", opinion},
                {"confidence", common::py_round(confidence, 3)},
                {"reasoning", reasoning}};
}

// The individual views are left out and only counted, so a reader of the dictionary sees them
// through the summary.
Json GroupResult::to_dict() const {
    return Json{{"group_type", group_name(group_type)},
                {"views_count", views.size()},
                {"summary", summary},
                {"consensus_score", common::py_round(consensus_score, 3)}};
}

Json SetResult::to_dict() const {
    Json list = Json::array();
    for (const GroupResult& g : groups) list.push_back(g.to_dict());
    return Json{{"bias", bias_name(bias)},
                {"groups", std::move(list)},
                {"conclusion", conclusion},
                {"key_points", key_points}};
}

Json MultiBrainResult::to_dict() const {
    return Json{{"question", question},
                {"negative", negative.to_dict()},
                {"neutral", neutral.to_dict()},
                {"positive", positive.to_dict()},
                {"synthesis", synthesis},
                {"confidence", common::py_round(confidence, 3)},
                {"consensus_score", common::py_round(consensus_score, 3)},
                {"processing_time_ms", common::py_round(processing_time_ms, 2)}};
}

// Splits a question into lower-case words, keeping their order and any repeats. Only comma, full
// stop and question mark become spaces; other punctuation stays attached to its word. Words of one
// code point and stop words are dropped.
std::vector<std::string> multi_brain_keywords(const std::string& question) {
    std::string text = common::lower(question);
    // Replacing single bytes is sound in UTF-8, since these ASCII values cannot occur inside a
    // multi-byte character.
    for (char& c : text)
        if (c == ',' || c == '.' || c == '?') c = ' ';
    std::vector<std::string> out;
    for (std::string& w : common::split(text))
        if (common::cp_length(w) > 1 && !in(MULTI_BRAIN_STOP_WORDS, w)) out.push_back(std::move(w));
    return out;
}

// Scores agreement as 1 minus twice the population standard deviation of the confidences, floored
// at 0. For 0.3 and 0.7 the variance is (0.16 - 0.16 / 2) / 2 = 0.04, the deviation 0.2 and the
// score 0.6. Confidences within 0 to 1 deviate by at most 0.5, which is where the score reaches 0.
double views_consensus(const std::vector<AgentView>& views) {
    // A lone view agrees with itself, and an empty list has no first element to read below.
    if (views.size() < 2) return 1.0;
    // Shifted by the first value, so views of one confidence have a deviation of exactly zero.
    const double x0 = views.front().confidence;
    double sum = 0.0, squares = 0.0;
    for (const AgentView& v : views) {
        sum += v.confidence - x0;
        squares += (v.confidence - x0) * (v.confidence - x0);
    }
    const double n = static_cast<double>(views.size());
    // Rounding can push a tiny variance just below zero, and its square root would then be NaN.
    const double var = std::max(0.0, (squares - sum * sum / n) / n);
    return std::max(0.0, 1.0 - 2.0 * std::sqrt(var));
}

// Each null argument is replaced by a fresh default object, so later code uses the members without
// null checks. A null mutex becomes a private one that excludes nobody else, so a caller sharing
// stores must pass the mutex their writers lock.
MultiBrainOrchestrator::MultiBrainOrchestrator(std::shared_ptr<store::ProcedureStore> procedures,
                                               std::shared_ptr<store::ContrastMemory> contrasts,
                                               std::shared_ptr<store::ConnectionGraph> graph,
                                               std::shared_ptr<store::CompressionEngine> compression,
                                               std::shared_ptr<store::WriterFirstMutex> store_mutex,
                                               common::Clock clock)
    : procedures_(procedures ? std::move(procedures) : std::make_shared<store::ProcedureStore>()),
      contrasts_(contrasts ? std::move(contrasts) : std::make_shared<store::ContrastMemory>()),
      graph_(graph ? std::move(graph) : std::make_shared<store::ConnectionGraph>()),
      compression_(compression ? std::move(compression) : std::make_shared<store::CompressionEngine>()),
      store_mutex_(store_mutex ? std::move(store_mutex) : std::make_shared<store::WriterFirstMutex>()),
      clock_(clock ? std::move(clock) : common::system_clock()),
      start_time_(clock_()) {}

// Takes the engine's stores together with the mutex shared for them, so lookups here exclude the
// same writers.
std::shared_ptr<MultiBrainOrchestrator> MultiBrainOrchestrator::over(const reasoning::ReasoningEngine& engine,
                                                                     common::Clock clock) {
    return std::make_shared<MultiBrainOrchestrator>(engine.procedures(), engine.contrasts(), engine.graph(),
                                                    engine.compression(), engine.shared_store_mutex(),
                                                    std::move(clock));
}

// The checks run in order of precedence: too short or a known simple question is refused before a
// complex keyword can accept it. Without such a keyword, a question needs more than 50 code points
// and a question mark; exactly 50 is not enough.
bool MultiBrainOrchestrator::should_use_multi_brain(const std::string& question) const {
    if (common::cp_length(question) < 5) return false;
    const std::string lower = common::lower(question);
    if (in(SIMPLE_QUESTIONS, common::strip(lower))) return false;
    // Only the question is lowered, so entries in this list must be in lower case to match.
    for (std::string_view k : COMPLEX_KEYWORDS)
        if (lower.find(k) != std::string::npos) return true;
    return common::cp_length(question) > 50 && question.find('?') != std::string::npos;
}

// Gathers knowledge from the four stores. Only the procedure names depend on the perspective; the
// other three lookups use the question's keywords alone. With five or more distinct question
// keywords no perspective word fits, and each perspective finds the same points.
MultiBrainOrchestrator::Knowledge MultiBrainOrchestrator::look_up(
    Perspective p, const std::vector<std::string>& keywords) const {
    // Procedure names: the first five distinct words, the question's keywords before the perspective's.
    std::vector<std::string> names;
    const auto& pk = perspective_keywords(p);
    const auto add_name = [&names](std::string word) {
        if (names.size() < 5 && !in(names, word)) names.push_back(std::move(word));
    };
    for (const std::string& k : keywords) add_name(k);
    // With two distinct question keywords there is room for all three of these; with four, at most
    // one is added.
    for (std::size_t i = 0; i < 3 && i < pk.size(); ++i) add_name(std::string(pk[i]));
    const std::vector<std::string> first3(
        keywords.begin(), keywords.begin() + static_cast<long>(std::min<std::size_t>(3, keywords.size())));

    Knowledge k;
    // Held until the function returns, because the procedure and node pointers below refer into
    // the stores. The strings are copied into the result, which therefore stays valid after the
    // lock is released. Other readers can hold it at the same time.
    std::shared_lock lock(*store_mutex_);
    for (const std::string& n : names)
        if (const store::Procedure* proc = procedures_->get(n))
            k.points.push_back(proc->name + ": " + proc->description);
    for (const std::string& kw : first3)
        for (const auto& [method, reason] : contrasts_->should_avoid(kw))
            k.points.push_back("avoid " + method + ": " + reason);
    for (const std::string& kw : first3)
        if (const store::GraphNode* node = graph_->get_by_name(kw)) {
            const auto near = graph_->neighbors(node->node_id, std::nullopt, "both");
            // Two neighbours per keyword at most, so a well-connected node cannot crowd out the
            // other points.
            for (std::size_t i = 0; i < near.size() && i < 2; ++i)
                k.points.push_back("related: " + near[i].first.name);
        }
    if (!first3.empty())
        if (auto pattern = compression_->find_pattern_for(first3))
            k.points.push_back("pattern: " + pattern->method);
    return k;
}

// The second argument is accepted but ignored. Everything built here is local, and the counters
// are atomic.
MultiBrainResult MultiBrainOrchestrator::think(const std::string& question, const Json&) {
    const auto started = std::chrono::steady_clock::now();
    ++total_thinks_;
    MultiBrainResult result;
    result.question = question;
    const std::vector<std::string> keywords = multi_brain_keywords(question);

    // Every bias and group of a perspective sees the same knowledge, so it is looked up once per perspective.
    struct PerspectiveView {
        std::string name;
        double relevance;
        Knowledge knowledge;
        std::string point;
    };
    std::vector<PerspectiveView> seen;
    // The lock is taken and released inside each look_up() call, so a writer may get in between
    // two perspectives and they need not see the same store state.
    for (Perspective p : ALL_PERSPECTIVES) {
        PerspectiveView v{lower_name(p), relevance_of(p, keywords), look_up(p, keywords), ""};
        if (v.knowledge.points.empty()) {
            // With no knowledge, the question itself, cut to 60 code points, serves as the
            // headline.
            v.point = first_cp(question, 60);
        } else {
            const std::string& first = v.knowledge.points.front();
            // Keeps the part before the first colon: a procedure point "deploy: ship it" becomes
            // "deploy", and "avoid x: slow" becomes "avoid x".
            const auto colon = first.find(':');
            v.point = colon == std::string::npos ? first : first.substr(0, colon);
        }
        seen.push_back(std::move(v));
    }

    std::vector<AgentView> all;
    // Indexed by position in ALL_BIASES, as LABELS is further down, so that list must run
    // negative, neutral, positive. A fourth bias would read past the end of both arrays.
    SetResult* sets[3] = {&result.negative, &result.neutral, &result.positive};
    for (std::size_t b = 0; b < ALL_BIASES.size(); ++b) {
        const ThinkingBias bias = ALL_BIASES[b];
        SetResult& set = *sets[b];
        set.bias = bias;
        for (GroupType group : ALL_GROUPS) {
            GroupResult g;
            g.group_type = group;
            for (std::size_t pi = 0; pi < ALL_PERSPECTIVES.size(); ++pi) {
                // seen was filled by walking ALL_PERSPECTIVES, so the same index names the same
                // perspective in both.
                const PerspectiveView& pv = seen[pi];
                const std::size_t n = pv.knowledge.points.size();
                AgentView view;
                view.perspective = ALL_PERSPECTIVES[pi];
                view.bias = bias;
                view.group = group;
                const std::string point = "[" + pv.name + "] " + pv.point;
                std::string filler;
                // Risk and advantage labels are looked up by the lower-case perspective name. A
                // neutral view reports its evidence instead: relevance 0.25 with two points reads
                // "relevance 25%, 2 knowledge points".
                if (bias == ThinkingBias::NEGATIVE)
                    filler = std::string(risk_label(pv.name));
                else if (bias == ThinkingBias::POSITIVE)
                    filler = std::string(advantage_label(pv.name));
                else
                    filler = "relevance " + percent(pv.relevance) + "%" +
                             (n ? ", " + std::to_string(n) + " knowledge points" : "");
                view.opinion = bias_template(bias, point, filler);
                if (group == GroupType::CRITIQUE)
                    view.opinion += " | challenge: " + std::string(group_role(group));
                if (group == GroupType::CREATE)
                    view.opinion += " | creative: " + std::string(group_role(group));
                std::vector<std::string> why = {"perspective=" + pv.name,
                                                "bias=" + std::string(bias_name(bias)),
                                                "group=" + std::string(group_name(group)),
                                                "relevance=" + common::fixed_text(pv.relevance, 2)};
                if (n) why.push_back("knowledge=" + std::to_string(n) + " points");
                view.reasoning = common::join(why, " | ");
                // Starts at 0.3, gains 0.3 for having any knowledge and up to 0.4 for relevance:
                // 0.5 relevance with knowledge gives 0.8, without it 0.5. Bias and group play no
                // part, so a perspective has the same confidence in each of its views.
                view.confidence = std::min(1.0, 0.3 + (n ? 0.3 : 0.0) + 0.4 * pv.relevance);
                ++total_agents_;
                g.views.push_back(std::move(view));
            }
            // A copy is sorted so that g.views keeps perspective order. The stable sort leaves
            // equal confidences in that order too, which makes the summary repeatable.
            std::vector<AgentView> ranked = g.views;
            std::stable_sort(ranked.begin(), ranked.end(), [](const AgentView& x, const AgentView& y) {
                return x.confidence > y.confidence;
            });
            std::vector<std::string> top;
            for (std::size_t i = 0; i < 3 && i < ranked.size(); ++i)
                top.push_back("[" + std::string(perspective_name(ranked[i].perspective)) + "] " +
                              common::rstrip(first_cp(ranked[i].opinion, 80)));
            g.summary = std::string(group_name(group)) + ": " + common::join(top, " | ");
            g.consensus_score = views_consensus(g.views);
            // Must come before the move on the next line, which empties g.views.
            all.insert(all.end(), g.views.begin(), g.views.end());
            set.groups.push_back(std::move(g));
        }
        for (const GroupResult& g : set.groups) {
            if (g.views.empty()) continue;
            const AgentView* best = &g.views.front();
            // The strict comparison lets the earliest perspective win a tie, in agreement with the
            // stable ranking above.
            for (const AgentView& v : g.views)
                if (v.confidence > best->confidence) best = &v;
            set.key_points.push_back("[" + std::string(group_name(g.group_type)) + "] " +
                                     std::string(perspective_name(best->perspective)) + ": " +
                                     first_cp(best->opinion, 60));
        }
        static constexpr std::string_view LABELS[3] = {"มุมมองเชิงระวัง", "มุมมองเชิงวิเคราะห์", "มุมมองเชิงสร้างสรรค์"};
        if (set.key_points.empty()) {
            set.conclusion = std::string(LABELS[b]) + ": ไม่พบข้อมูลเพียงพอ";
        } else {
            std::vector<std::string> firsts;
            // The conclusion quotes only the first two groups' key points; the rest remain in
            // key_points.
            for (std::size_t i = 0; i < 2 && i < set.key_points.size(); ++i)
                firsts.push_back(first_cp(set.key_points[i], 50));
            set.conclusion = std::string(LABELS[b]) + ": " + common::join(firsts, " ");
        }
    }

    // The percentages are printed text, not weights: the confidence computed below counts each
    // view equally. Neutral comes first here although the sets are built negative first.
    std::vector<std::string> lines = {"คำถาม: " + question,
                                      "",
                                      "[NEUTRAL 40%] " + result.neutral.conclusion,
                                      "[NEGATIVE 30%] " + result.negative.conclusion,
                                      "[POSITIVE 30%] " + result.positive.conclusion,
                                      ""};
    const std::pair<const SetResult*, const char*> insight_sets[3] = {
        {&result.neutral, "neutral"}, {&result.negative, "risk"}, {&result.positive, "opportunity"}};
    bool any_points = false;
    for (const auto& [set, _] : insight_sets) any_points = any_points || !set->key_points.empty();
    if (any_points) {
        lines.push_back("Key Insights:");
        for (const auto& [set, label] : insight_sets)
            for (std::size_t i = 0; i < 2 && i < set->key_points.size(); ++i)
                lines.push_back("  - (" + std::string(label) + ") " + first_cp(set->key_points[i], 70));
        lines.push_back("");
    }
    // The 96 and its factors are literals, as in stats(), so both need changing if a perspective,
    // bias or group is added. The three counts are taken from the results.
    lines.push_back("Synthesis: วิเคราะห์จาก 96 มุมมอง (8 perspectives x 3 biases x 4 groups) พบ " +
                    std::to_string(result.neutral.key_points.size()) + " neutral, " +
                    std::to_string(result.negative.key_points.size()) + " risks, " +
                    std::to_string(result.positive.key_points.size()) + " opportunities");
    result.synthesis = common::join(lines, "\n");

    // The mean as an offset from the first view, exact when all views agree.
    double offset = 0.0;
    // For 0.3 and 0.7 the offset is 0.4, and 0.3 + 0.4 / 2 gives 0.5. Reading the first view
    // requires at least one, which holds as long as the three lists are not empty.
    for (const AgentView& v : all) offset += v.confidence - all.front().confidence;
    result.confidence = all.front().confidence + offset / static_cast<double>(all.size());
    result.consensus_score = views_consensus(all);
    // Elapsed time comes from the steady clock, not the injected one, so changes to the system
    // time cannot distort it.
    result.processing_time_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return result;
}

// The two totals are loaded one after the other, so a think() running meanwhile can leave them out
// of step. Uptime drops the fraction: 12.9 is reported as 12.
Json MultiBrainOrchestrator::stats() const {
    return Json{{"total_thinks", total_thinks_.load()},
                {"total_agents_invoked", total_agents_.load()},
                {"perspectives", 8},
                {"biases", 3},
                {"groups", 4},
                {"virtual_agents", 96},
                {"uptime_seconds", static_cast<std::int64_t>(clock_() - start_time_)}};
}

// Overwrites the totals instead of adding to them, so anything counted before the call is lost;
// restore before the first think().
void MultiBrainOrchestrator::restore_counters(std::size_t total_thinks, std::size_t total_agents_invoked) {
    total_thinks_ = total_thinks;
    total_agents_ = total_agents_invoked;
}

}  // namespace pipeline::brain::v2::thinking
