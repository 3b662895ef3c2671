/*
 * Learns from question vectors in memory and judges whether a follow-up question praises or
 * rejects the last answer. on_query passes a vector to the cluster learner, then to the answer
 * cache; on a miss it goes on to the attractors, free energy, prevention rules and expert matcher.
 * on_answer closes the loop by caching a good answer or recording a failure. Similarity rests
 * mainly on axis 1, with axes 4 and 6 used by the cache and the matcher. No lock is taken here, so
 * callers must keep calls that change a mesh from overlapping.
 */
#include "pipeline/brain/v3/learning_mesh.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v3/signal_pipeline.h"

namespace pipeline::brain::v3 {

namespace {

// Searched as substrings of the question, since Thai is written without spaces between words and a
// whole-word comparison would miss them.
constexpr std::array<std::string_view, 5> POSITIVE_PHRASES = {"เข้าใจแล้ว", "ขอบคุณ", "ดีมาก", "เยี่ยม", "ถูกต้อง"};
constexpr std::array<std::string_view, 5> NEGATIVE_PHRASES = {"ไม่ใช่", "ผิด", "ไม่ถูก", "ตอบผิด", "มั่ว"};
// For these intents detect_feedback skips the shared-word check, so repeating a word of small talk
// is not read as approval.
constexpr std::array<std::string_view, 4> SOCIAL_INTENTS = {"greeting", "farewell", "gratitude", "chitchat"};

// Restricts the comparison to axis 1, so vectors that differ only on other axes count as alike.
double semantic_sim(const CompositeVector& a, const CompositeVector& b) {
    return composite_cosine(a, b, std::vector<int>{1});
}

// Null when axis 1 is absent or holds something other than a list. The result is borrowed from the
// vector, so do not use it after that axis is replaced.
const AxisList* semantic(const CompositeVector& v) {
    const AxisValue* a = v.get_axis(1);
    return a ? std::get_if<AxisList>(a) : nullptr;
}

// Moves axis 1 of `centroid` 5 % towards `vec` over the centroid's length.
void nudge(CompositeVector& centroid, const CompositeVector& vec) {
    const AxisList* old = semantic(centroid);
    const AxisList* add = semantic(vec);
    if (!old || !add) return;
    // Works on a copy because `old` belongs to the centroid, whose axis is replaced only when the
    // blend is complete. An element of 0.4 meeting 1.0 becomes 0.38 + 0.05 = 0.43. Where `vec` is
    // shorter its missing elements count as 0, and extra ones are ignored.
    AxisList out(*old);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = 0.95 * out[i] + 0.05 * (i < add->size() ? (*add)[i] : 0.0);
    centroid.set_axis(1, std::move(out));
}

// Key with the largest value, so {2: 0.4, 5: 0.9} gives 5. A tie keeps the key met first. An
// absent, empty or non-map axis gives no key, which the cache takes as no objection.
std::optional<int> strongest_key(const CompositeVector& v, int axis) {
    const AxisValue* a = v.get_axis(axis);
    const auto* m = a ? std::get_if<AxisMap>(a) : nullptr;
    if (!m || m->empty()) return std::nullopt;
    auto best = m->begin();
    for (auto it = m->begin(); it != m->end(); ++it) {
        if (it->second > best->second) best = it;
    }
    return best->first;
}

// Treats an empty map like an absent one, so the cache skips its overlap check instead of failing
// it.
const AxisMap* map_axis(const CompositeVector& v, int axis) {
    const AxisValue* a = v.get_axis(axis);
    const auto* m = a ? std::get_if<AxisMap>(a) : nullptr;
    return m && !m->empty() ? m : nullptr;
}

// Collects runs of at least three characters from the Thai range or the ASCII letters; "how is c++
// used" gives "how" and "used". An unspaced Thai phrase is one run and matches only the same whole
// run. Pass lowercased text, since the comparison is exact.
std::unordered_set<std::string> feedback_words(const std::string& lower) {
    std::unordered_set<std::string> out;
    std::u32string run;
    // Clears the run even when it is too short to keep, otherwise its letters would be joined to
    // the next word.
    auto flush = [&] {
        if (run.size() >= 3) out.insert(common::from_u32(run));
        run.clear();
    };
    for (char32_t c : common::to_u32(lower)) {
        if ((c >= 0x0E01 && c <= 0x0E59) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) {
            run.push_back(c);
        } else {
            flush();
        }
    }
    // The last word has no separator after it, so it must be flushed here.
    flush();
    return out;
}

}  // namespace

// --- VectorBackgroundLearner ---

VectorBackgroundLearner::VectorBackgroundLearner(common::Clock clock, std::size_t max_clusters)
    : clock_(std::move(clock)), max_(max_clusters) {}

// Puts the vector into its nearest cluster if the similarity is at least 0.85, and otherwise
// starts a new one. A vector without a list on axis 1 returns an empty id and is not counted as a
// query.
std::string VectorBackgroundLearner::learn(const CompositeVector& vec) {
    if (!semantic(vec)) return "";
    ++total_;
    Cluster* best = nullptr;
    // Below the lowest possible cosine of -1, so the first cluster compared becomes the candidate.
    double best_sim = -2.0;
    for (auto& c : clusters_) {
        const double s = semantic_sim(vec, c.centroid);
        if (s > best_sim) {
            best_sim = s;
            best = &c;
        }
    }
    if (best && best_sim >= 0.85) {
        ++best->count;
        best->last = clock_();
        nudge(best->centroid, vec);
        return best->id;
    }
    // The centroid gets axis 1 only, the one axis that nudge moves and semantic_sim compares.
    CompositeVector centroid("", clock_);
    centroid.set_axis(1, *semantic(vec));
    clusters_.push_back(Cluster{"qc_" + std::to_string(next_++), std::move(centroid), 1, clock_()});
    // Copied before the removal below, which shifts elements and would leave a reference pointing
    // at the wrong cluster.
    const std::string id = clusters_.back().id;
    if (clusters_.size() > max_) {
        // Drops the cluster unused for longest. On equal times min_element takes the earliest in
        // the list, so the newcomer at the end gives way last as long as the clock does not run
        // backwards.
        auto lru = std::min_element(clusters_.begin(), clusters_.end(),
                                    [](const Cluster& a, const Cluster& b) { return a.last < b.last; });
        clusters_.erase(lru);
    }
    return id;
}

std::vector<std::string> VectorBackgroundLearner::hot_clusters(std::size_t top_k) const {
    // Sorts pointers so that the stored clusters keep their order. The stable sort then leaves
    // clusters with equal counts in order of creation.
    std::vector<const Cluster*> order;
    for (const auto& c : clusters_) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(),
                     [](const Cluster* a, const Cluster* b) { return a->count > b->count; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < order.size() && i < top_k; ++i) out.push_back(order[i]->id);
    return out;
}

bool VectorBackgroundLearner::has(const std::string& id) const {
    return std::any_of(clusters_.begin(), clusters_.end(), [&](const Cluster& c) { return c.id == id; });
}

// --- VectorPredictiveCache ---

VectorPredictiveCache::VectorPredictiveCache(common::Clock clock, std::size_t max_entries, double threshold)
    : clock_(std::move(clock)), max_(max_entries), threshold_(threshold) {}

// Returns the first stored entry that passes all checks, not the most similar one. The similarity
// must reach the threshold; the strongest keys of axis 4 must agree and the maps of axis 6 must
// share a key, but each of these two applies only if both vectors have the axis.
std::optional<CacheHit> VectorPredictiveCache::lookup(const CompositeVector& vec) {
    const auto qi = strongest_key(vec, 4);
    const AxisMap* qd = map_axis(vec, 6);
    for (auto& e : entries_) {
        const double s = semantic_sim(vec, e.vec);
        if (s < threshold_) continue;
        const auto ei = strongest_key(e.vec, 4);
        if (qi && ei && *qi != *ei) continue;
        const AxisMap* ed = map_axis(e.vec, 6);
        if (qd && ed) {
            const bool overlap =
                std::any_of(qd->begin(), qd->end(), [&](const auto& kv) { return ed->count(kv.first) > 0; });
            if (!overlap) continue;
        }
        // The hit count decides which entries survive when store makes room.
        ++e.hits;
        e.last = clock_();
        return CacheHit{e.answer, e.confidence, s};
    }
    return std::nullopt;
}

// Refuses answers under 20 characters and those that are nothing but a hex id once outer
// whitespace is removed, so neither can be replayed as an answer.
bool VectorPredictiveCache::store(const CompositeVector& vec, const std::string& answer, double confidence) {
    if (common::cp_length(answer) < 20 || is_hex_id(common::strip(answer))) return false;
    const double now = clock_();
    entries_.push_back(Entry{vec, answer, confidence, 0, now, now});
    if (entries_.size() > max_) {
        // Brings the least used entries to the front and drops a quarter: with a limit of 100, the
        // 101st entry removes 25 and leaves 76. Equal hits keep their present order. The sort also
        // changes the order in which lookup walks the entries.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.hits < b.hits; });
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() / 4));
    }
    return true;
}

// Sums the entries still held, so the figure falls when used entries are dropped.
int VectorPredictiveCache::total_hits() const {
    int n = 0;
    for (const auto& e : entries_) n += e.hits;
    return n;
}

// --- VectorAttractorLandscape ---

VectorAttractorLandscape::VectorAttractorLandscape(common::Clock clock, std::size_t limit)
    : clock_(std::move(clock)), limit_(limit) {}

// Returns the id of the attractor and whether it is a new insight. A vector without a list on axis
// 1 changes nothing and gives an empty id.
std::pair<std::string, bool> VectorAttractorLandscape::activate(const CompositeVector& vec) {
    if (!semantic(vec)) return {"", false};
    Entry* best = nullptr;
    double best_sim = -2.0;
    for (auto& a : attractors_) {
        const double s = semantic_sim(vec, a.centroid);
        if (s > best_sim) {
            best_sim = s;
            best = &a;
        }
    }
    if (best && best_sim >= 0.92) {
        // Strength starts at 1.0 and gains 0.1 per match up to 10, which takes about 90 matches.
        best->strength = std::min(10.0, best->strength + 0.1);
        nudge(best->centroid, vec);
        return {best->id, false};
    }
    // A new attractor is an insight when nothing stored comes near it: a best similarity of 0.10
    // gives "insight_", 0.60 gives "attr_". Both prefixes share one counter, so a number is not
    // used twice.
    const bool insight = !best || best_sim < 0.25;
    CompositeVector centroid("", clock_);
    centroid.set_axis(1, *semantic(vec));
    const std::string id = (insight ? "insight_" : "attr_") + std::to_string(next_++);
    attractors_.push_back(Entry{id, std::move(centroid), 1.0, clock_()});
    if (insight && attractors_.size() > limit_) {
        auto weakest =
            std::min_element(attractors_.begin(), attractors_.end(),
                             [](const Entry& a, const Entry& b) { return a.strength < b.strength; });
        attractors_.erase(weakest);
    }
    return {id, insight};
}

// --- VectorFreeEnergy ---

double VectorFreeEnergy::compute(const CompositeVector* prediction, const CompositeVector& actual) {
    // Negative similarity is raised to 0, which keeps the error between 0 and 1. Without a
    // prediction the error is the full 1.0.
    const double error = prediction ? 1.0 - std::max(0.0, semantic_sim(*prediction, actual)) : 1.0;
    const double complexity = static_cast<double>(actual.active_axes().size()) / NUM_AXES;
    // With no prediction and half the axes active this gives 0.7 + 0.15 = 0.85.
    const double f = 0.7 * error + 0.3 * complexity;
    record(f);
    return f;
}

// Keeps the newest 100 values with the oldest in front. status and trend count back from the end,
// so this order must hold.
void VectorFreeEnergy::record(double f) {
    history_.push_back(f);
    if (history_.size() > 100) history_.erase(history_.begin());
}

// Judges the mean of up to ten newest values. The bounds are exclusive: a mean of exactly 0.7 is
// "learning" and exactly 0.2 is "stable".
std::string VectorFreeEnergy::status() const {
    if (history_.empty()) return "unknown";
    const std::size_t n = std::min<std::size_t>(10, history_.size());
    double sum = 0.0;
    for (std::size_t i = history_.size() - n; i < history_.size(); ++i) sum += history_[i];
    const double mean = sum / static_cast<double>(n);
    return mean > 0.7 ? "confused" : mean > 0.2 ? "learning" : "stable";
}

std::string VectorFreeEnergy::trend() const {
    const std::size_t n = history_.size();
    if (n < 5) return "insufficient_data";
    double recent = 0.0, older = 0.0;
    for (std::size_t i = n - 5; i < n; ++i) recent += history_[i];
    // Takes up to five values before the newest five. With n = 7 these are indices 0 and 1, so the
    // divisor below is 2; its minimum of 1 keeps the division defined at n = 5, where there are
    // none.
    for (std::size_t i = n >= 10 ? n - 10 : 0; i < n - 5; ++i) older += history_[i];
    recent /= 5.0;
    older /= static_cast<double>(std::max<std::size_t>(1, std::min<std::size_t>(5, n - 5)));
    // Lower energy is better, so a fall from 0.60 to 0.50 is "improving". Differences within 0.05
    // count as stable.
    if (recent < older - 0.05) return "improving";
    if (recent > older + 0.05) return "degrading";
    return "stable";
}

// --- VectorSelfAnalyzer ---

VectorSelfAnalyzer::VectorSelfAnalyzer(common::Clock clock) : clock_(std::move(clock)) {}

// Stores its own copy of the vector with the time, and drops the oldest record beyond 500.
void VectorSelfAnalyzer::record_failure(const CompositeVector& vec, const std::string& error,
                                        const std::string& details) {
    failures_.push_back(Failure{vec, error, details, clock_()});
    if (failures_.size() > 500) failures_.erase(failures_.begin());
}

void VectorSelfAnalyzer::add_rule(std::optional<CompositeVector> vec, std::string prevention) {
    rules_.push_back(Rule{std::move(vec), std::move(prevention)});
}

// The first rule in order of adding whose similarity is above 0.9 wins; rules without a vector are
// passed over. A matching rule with no text still yields a standard phrase, so the caller has
// something to show.
std::optional<std::string> VectorSelfAnalyzer::check_prevention(const CompositeVector& vec) const {
    for (const auto& r : rules_) {
        if (!r.vec || semantic_sim(vec, *r.vec) <= 0.9) continue;
        return r.prevention.empty() ? std::string("known failure pattern") : r.prevention;
    }
    return std::nullopt;
}

// Returns a reference, so an empty string that outlives the call stands in when there are no
// failures. Copy the result before recording another failure, which may move or remove the record.
const std::string& VectorSelfAnalyzer::last_details() const {
    static const std::string none;
    return failures_.empty() ? none : failures_.back().details;
}

// --- GeniusVectorMatcher ---

void GeniusVectorMatcher::register_genius(const std::string& name, const CompositeVector& vec) {
    // A known name gets its vector replaced in place. Its position stays the same, and position
    // decides the order of equal scores in match.
    for (auto& [n, v] : experts_) {
        if (n == name) {
            v = vec;
            return;
        }
    }
    experts_.emplace_back(name, vec);
}

std::vector<std::pair<std::string, double>> GeniusVectorMatcher::match(const CompositeVector& query,
                                                                       const SimFn& sim,
                                                                       std::size_t top_k) const {
    std::vector<std::pair<std::string, double>> out;
    // The caller supplies the similarity function, which is asked to compare axes 1, 4 and 6. The
    // stable sort then keeps experts with equal scores in order of registration.
    for (const auto& [name, v] : experts_) out.emplace_back(name, sim(query, v, {1, 4, 6}));
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > top_k) out.resize(top_k);
    return out;
}

// --- LearningMesh ---

LearningMesh::LearningMesh(CompositeEmbeddingEngine* engine, common::Clock clock)
    : background(clock),
      cache(clock),
      attractors(clock),
      analyzer(clock),
      engine_(engine ? engine : &get_engine()) {}

std::string LearningMesh::detect_feedback(const std::string& current_intent,
                                          const std::string& current_question,
                                          const std::string& previous_question,
                                          const std::string& previous_answer,
                                          const std::string& previous_intent) {
    (void)previous_answer;
    (void)previous_intent;
    // Feedback needs an earlier question to refer to, so the opening question of a conversation is
    // neutral.
    if (current_question.empty() || previous_question.empty()) return "neutral";
    const std::string cur = common::lower(current_question);
    const std::string prev = common::lower(previous_question);
    // The detected intent outranks the wording, so neither phrase list is consulted for it.
    if (current_intent == "gratitude") return "positive";
    for (auto p : POSITIVE_PHRASES) {
        if (cur.find(p) != std::string::npos) return "positive";
    }
    for (auto n : NEGATIVE_PHRASES) {
        if (cur.find(n) != std::string::npos) return "negative";
    }
    // Asking the same thing again counts as rejection. This must come before the shared-word
    // check, where an identical question would match itself and be called positive.
    if (common::strip(cur) == common::strip(prev)) return "negative";
    if (std::find(SOCIAL_INTENTS.begin(), SOCIAL_INTENTS.end(), current_intent) == SOCIAL_INTENTS.end()) {
        const auto a = feedback_words(cur);
        const auto b = feedback_words(prev);
        // One shared word marks a follow-up on the same subject: "what is python" and then "python
        // install" share "python", which gives "positive".
        for (const auto& w : a) {
            if (b.count(w)) return "positive";
        }
    }
    return "neutral";
}

common::Json LearningMesh::on_query(const CompositeVector& v) {
    common::Json j = common::Json::object();
    // Runs before the cache lookup, so questions answered from the cache still count towards their
    // cluster.
    j["cluster"] = background.learn(v);
    // A hit ends the work here: attractors and free energy are not updated, and the result carries
    // none of the keys set further down.
    if (const auto hit = cache.lookup(v)) {
        j["cache_hit"] = {
            {"answer", hit->answer}, {"confidence", hit->confidence}, {"similarity", hit->similarity}};
        return j;
    }
    const auto [id, insight] = attractors.activate(v);
    j["attractor"] = id;
    j["insight"] = insight;
    j["free_energy"] = free_energy.compute(nullptr, v);
    j["brain_status"] = free_energy.status();
    // The key is present only when a rule matched, so readers must test for it.
    if (const auto p = analyzer.check_prevention(v)) j["prevention"] = *p;
    common::Json matches = common::Json::array();
    for (const auto& [name, s] : genius.match(v, cosine_sim_fn(), 3))
        matches.push_back(common::Json::array({name, s}));
    j["genius_matches"] = matches;
    return j;
}

void LearningMesh::on_answer(const CompositeVector& v, const std::string& answer, double confidence,
                             bool success) {
    // A success below 0.5 confidence leaves no trace, and a failure is recorded whatever its
    // confidence. The cache may still refuse an answer passed to it, for example one that is too
    // short.
    if (success && confidence >= 0.5) {
        cache.store(v, answer, confidence);
    } else if (!success) {
        analyzer.record_failure(v, "low_confidence", "conf=" + common::fixed_text(confidence, 2));
    }
}

// Most figures describe what is held at this moment and can fall after removals; total_queries
// counts each learned vector and does not shrink when clusters are dropped.
common::Json LearningMesh::stats() {
    return common::Json{
        {"background",
         {{"total_clusters", background.size()}, {"total_queries", background.total_queries()}}},
        {"cache", {{"cache_size", cache.size()}, {"total_hits", cache.total_hits()}}},
        {"attractors", {{"total_attractors", attractors.size()}}},
        {"free_energy", {{"status", free_energy.status()}, {"trend", free_energy.trend()}}},
        {"analyzer", {{"failures", analyzer.failures()}, {"prevention_rules", analyzer.rules()}}},
    };
}

}  // namespace pipeline::brain::v3
