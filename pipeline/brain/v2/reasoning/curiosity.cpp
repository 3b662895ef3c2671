/*
 * Finds holes in the stored knowledge, pairs concepts at random to look for likely links, and
 * tracks how often a stated confidence proves right. Store reads happen under a shared hold of the
 * store mutex, while mu_ guards the engine's own counters, buckets, random generator and kept
 * pairs. Where both are held, the store mutex is taken first, so code holding mu_ must not go on
 * to take it. Outcomes given to record_prediction feed the calibration report and
 * adjust_confidence. nightly_session chains a scan, optional questions to a teacher, a creative
 * session and that report.
 */
#include "pipeline/brain/v2/reasoning/curiosity.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "common/log.h"
#include "common/num.h"
#include "common/random.h"
#include "pipeline/brain/v2/reasoning/engine_measures.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;
using store::NodeType;

namespace {

spdlog::logger& curiosity_log() { return common::logger("cognara.v2.curiosity"); }

// Takes a share and not a percentage: 0.5 with 0 decimals gives "50%".
std::string percent_text(double share, int decimals) {
    return common::fixed_text(share * 100.0, decimals) + "%";
}

// Callers run this before they lock or count anything, so a refused request leaves the engine
// unchanged. MAX_REQUEST itself is accepted. A negative argument converted to the unsigned n
// becomes huge and is refused as well.
void check_request(std::size_t n, const char* what) {
    if (n > CuriosityEngine::MAX_REQUEST)
        throw std::invalid_argument(std::string(what) + " must be at most " +
                                    std::to_string(CuriosityEngine::MAX_REQUEST) + ", got " +
                                    std::to_string(n));
}

// Follows links in both directions and stops at the limit. The caller must hold the store mutex.
std::vector<std::string> neighbour_names(const store::ConnectionGraph& g, std::int64_t id,
                                         std::size_t limit) {
    std::vector<std::string> out;
    for (const auto& [node, type] : g.neighbors(id, std::nullopt, "both")) {
        (void)type;
        if (out.size() >= limit) break;
        out.push_back(node.name);
    }
    return out;
}

// Has no limit, because the shared-neighbour test in creative_session could miss a match in a
// shortened list.
std::set<std::string> all_neighbour_names(const store::ConnectionGraph& g, std::int64_t id) {
    std::set<std::string> out;
    for (const auto& [node, type] : g.neighbors(id, std::nullopt, "both")) {
        (void)type;
        out.insert(node.name);
    }
    return out;
}

// A mixed pair names the procedure first and the concept second, whichever side each was drawn on.
// Pairs with any other node type, and two concepts, get the general wording.
std::string creative_hypothesis(const store::GraphNode& a, const store::GraphNode& b) {
    const bool pa = a.node_type == NodeType::PROCEDURE;
    const bool pb = b.node_type == NodeType::PROCEDURE;
    if (pa && pb) return "'" + a.name + "' อาจ compose กับ '" + b.name + "' ได้";
    if (a.node_type == NodeType::CONCEPT && pb) return "'" + b.name + "' อาจใช้แก้ปัญหา '" + a.name + "' ได้";
    if (pa && b.node_type == NodeType::CONCEPT) return "'" + a.name + "' อาจใช้แก้ปัญหา '" + b.name + "' ได้";
    return "'" + a.name + "' อาจเกี่ยวข้องกับ '" + b.name + "'";
}

}  // namespace

Json KnowledgeGap::to_dict() const {
    return {{"concept", concept_name},
            {"gap_type", gap_type},
            {"severity", common::py_round(severity, 2)},
            {"question", question},
            {"related", related_concepts}};
}

double ConfidenceBucket::actual_accuracy() const {
    // The divisor is at least 1, so an empty bucket reads as 0% and not as a division by zero.
    // Callers that judge accuracy filter out empty buckets first.
    return static_cast<double>(correct) / static_cast<double>(std::max<std::size_t>(total, 1));
}

double ConfidenceBucket::level_value() const {
    // from_chars reads the same whatever locale the process has set.
    double v = 0.0;
    // Text that is not a number leaves v at 0.0.
    std::from_chars(level.data(), level.data() + level.size(), v);
    return v;
}

// The sign is lost here, so calibration_report compares accuracy with the level itself to tell
// over from under.
double ConfidenceBucket::calibration_error() const { return std::abs(level_value() - actual_accuracy()); }

Json ConfidenceBucket::to_dict() const {
    return {{"level", level},
            {"total", total},
            {"correct", correct},
            {"actual_accuracy", percent_text(actual_accuracy(), 0)},
            {"calibration_error", percent_text(calibration_error(), 1)}};
}

Json CreativeConnection::to_dict() const {
    return {{"a", concept_a},
            {"b", concept_b},
            {"hypothesis", hypothesis},
            {"plausible", plausible},
            {"verified", verified}};
}

std::optional<std::string> confidence_bucket(double confidence) {
    if (!std::isfinite(confidence)) return std::nullopt;
    const double tenths = common::py_round(confidence * 10.0, 0);
    // A negative confidence rounding to zero reads "-0.0", which names no bucket.
    if (tenths < 0.0 || (tenths == 0.0 && std::signbit(tenths)) || tenths > 10.0) return std::nullopt;
    // There is no "0.0" bucket, so a confidence such as 0.04 is counted in "0.1".
    const double level = tenths == 0.0 ? 1.0 : tenths;
    return common::fixed_text(level / 10.0, 1);
}

// A null store is replaced by a new empty one, so the methods can use the stores without null
// checks. A store mutex passed in must be the one that other users of these stores lock. Without a
// seed, the pairs differ from run to run.
CuriosityEngine::CuriosityEngine(std::shared_ptr<store::ConnectionGraph> graph,
                                 std::shared_ptr<store::ProcedureStore> procedures,
                                 std::shared_ptr<store::ContrastMemory> contrasts,
                                 std::shared_ptr<store::CompressionEngine> compression,
                                 std::shared_ptr<store::WriterFirstMutex> store_mutex,
                                 std::optional<std::uint64_t> seed, common::Clock clock)
    : graph_(graph ? std::move(graph) : std::make_shared<store::ConnectionGraph>()),
      procedures_(procedures ? std::move(procedures) : std::make_shared<store::ProcedureStore>()),
      contrasts_(contrasts ? std::move(contrasts) : std::make_shared<store::ContrastMemory>()),
      compression_(compression ? std::move(compression) : std::make_shared<store::CompressionEngine>()),
      store_mu_(store_mutex_or_new(std::move(store_mutex))),
      clock_(clock ? std::move(clock) : common::system_clock()),
      rng_(seed ? *seed : common::random_u64()) {
    // The labels are formatted the same way as in confidence_bucket, because bucket_locked matches
    // them as strings.
    for (int i = 1; i <= 10; ++i) buckets_.push_back({common::fixed_text(i / 10.0, 1), 0, 0});
}

// Needs the store mutex held by the caller. One name may appear under several gap types: a concept
// without a procedure and without links is reported both as "no_procedure" and as "isolated".
std::vector<KnowledgeGap> CuriosityEngine::scan_locked() const {
    std::vector<KnowledgeGap> gaps;
    const store::ConnectionGraph& g = *graph_;
    for (const store::GraphNode& n : g.nodes()) {
        if (n.node_type != NodeType::CONCEPT || procedures_->get(n.name)) continue;
        gaps.push_back({n.name, "no_procedure", 0.8, "'" + n.name + "' คืออะไร? มีวิธี (procedure) ทำอย่างไร?",
                        neighbour_names(g, n.node_id, 5)});
    }
    for (const auto& [name, c] : contrasts_->contrasts) {
        // Only a concept with exactly one correct method and fewer than three examples qualifies;
        // a second method or a third example ends the gap.
        if (c.correct.size() != 1 || c.examples_seen >= 3) continue;
        const store::GraphNode* node = g.get_by_name(name);
        gaps.push_back({name, "low_confidence", 0.6,
                        "'" + name + "' มีวิธีอื่นนอกจาก '" + c.correct.front().name + "' ไหม?",
                        node ? neighbour_names(g, node->node_id, 5) : std::vector<std::string>{}});
    }
    for (const store::Procedure& p : procedures_->procedures()) {
        if (contrasts_->get(p.name)) continue;
        gaps.push_back(
            {p.name, "no_contrast", 0.5, "procedure '" + p.name + "' มีข้อจำกัดอะไร? เมื่อไหร่ไม่ควรใช้?", {}});
    }
    for (const store::GraphNode& n : g.nodes()) {
        if (!g.outgoing(n.node_id).empty() || !g.incoming(n.node_id).empty()) continue;
        gaps.push_back({n.name, "isolated", 0.4, "'" + n.name + "' เกี่ยวข้องกับ concept อื่นอย่างไร?", {}});
    }
    // Being stable, the sort keeps the order of discovery among gaps of equal severity, so
    // trimming to the first few gives a repeatable result.
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const KnowledgeGap& a, const KnowledgeGap& b) { return a.severity > b.severity; });
    return gaps;
}

std::vector<KnowledgeGap> CuriosityEngine::scan_gaps(std::size_t top_n) {
    check_request(top_n, "top_n");
    std::vector<KnowledgeGap> gaps;
    {
        std::shared_lock lock(*store_mu_);
        gaps = scan_locked();
    }
    if (gaps.size() > top_n) gaps.resize(top_n);
    // The store lock is already released here. Only the gaps that survive trimming count as
    // questions.
    std::lock_guard guard(mu_);
    ++scans_;
    questions_ += gaps.size();
    return gaps;
}

std::vector<std::string> CuriosityEngine::generate_questions(const std::vector<KnowledgeGap>& gaps) {
    // An empty list means "scan now", which takes the store mutex and raises the scan and question
    // counters; it does not mean "no questions".
    const std::vector<KnowledgeGap> used = gaps.empty() ? scan_gaps() : gaps;
    std::vector<std::string> out;
    out.reserve(used.size());
    for (const KnowledgeGap& g : used) out.push_back(g.question);
    return out;
}

// The caller holds mu_, and must keep holding it while using the pointer. Null means that the
// confidence fits no bucket.
ConfidenceBucket* CuriosityEngine::bucket_locked(double confidence) {
    const auto level = confidence_bucket(confidence);
    if (!level) return nullptr;
    for (ConfidenceBucket& b : buckets_)
        if (b.level == *level) return &b;
    return nullptr;
}

const ConfidenceBucket* CuriosityEngine::bucket_locked(double confidence) const {
    // Reuses the search above, which changes nothing; the result is const again for the caller.
    return const_cast<CuriosityEngine*>(this)->bucket_locked(confidence);
}

void CuriosityEngine::record_prediction(double confidence, bool correct) {
    std::lock_guard guard(mu_);
    ConfidenceBucket* b = bucket_locked(confidence);
    // An outcome whose confidence names no bucket is dropped silently.
    if (!b) return;
    ++b->total;
    if (correct) ++b->correct;
}

Json CuriosityEngine::calibration_report() const {
    std::vector<ConfidenceBucket> with_data;
    {
        // Copies the filled buckets so that the report is built without holding mu_.
        std::lock_guard guard(mu_);
        for (const ConfidenceBucket& b : buckets_)
            if (b.total > 0) with_data.push_back(b);
    }
    Json report{{"buckets", Json::object()},
                {"overall_calibration_error", 0.0},
                {"tendency", "no_data"},
                {"recommendations", Json::array()}};
    if (with_data.empty()) return report;
    double error_sum = 0.0;
    int over = 0;
    int under = 0;
    for (const ConfidenceBucket& b : with_data) {
        report["buckets"][b.level] = b.to_dict();
        // The overall error is a plain mean over buckets, so a bucket with one outcome weighs as
        // much as one with a hundred.
        error_sum += b.calibration_error();
        const double level = b.level_value();
        // A gap of up to 0.1 counts as neither. At level 0.9, 5 right of 10 gives 0.5, below 0.8,
        // and so counts as over.
        if (b.actual_accuracy() < level - 0.1)
            ++over;
        else if (b.actual_accuracy() > level + 0.1)
            ++under;
    }
    report["overall_calibration_error"] = percent_text(error_sum / static_cast<double>(with_data.size()), 1);
    Json& recs = report["recommendations"];
    if (over > under) {
        report["tendency"] = "overconfident";
        recs.push_back("ระบบ overconfident — ลด confidence ลง 10-15% จะแม่นยำกว่า");
    } else if (under > over) {
        report["tendency"] = "underconfident";
        recs.push_back("ระบบ underconfident — เพิ่ม confidence ขึ้น 10-15% ได้");
    } else {
        // Also reached on a tie, for example with one bucket over and one under.
        report["tendency"] = "well_calibrated";
        recs.push_back("ระบบ calibrated ดี — confidence ตรงกับความเป็นจริง");
    }
    for (const ConfidenceBucket& b : with_data)
        if (b.total >= 5 && b.calibration_error() > 0.2)
            recs.push_back("confidence " + b.level + ": บอก " +
                           common::fixed_text(b.level_value() * 100.0, 0) + "% แต่ถูกจริง " +
                           common::fixed_text(b.actual_accuracy() * 100.0, 0) + "% — ต้องปรับ");
    return report;
}

double CuriosityEngine::adjust_confidence(double raw) const {
    std::lock_guard guard(mu_);
    const ConfidenceBucket* b = bucket_locked(raw);
    // Fewer than three outcomes are too little evidence to move the value.
    if (!b || b->total < 3) return raw;
    const double accuracy = b->actual_accuracy();
    if (std::abs(accuracy - b->level_value()) < 0.1) return raw;
    // Moves the value three tenths of the way to the observed accuracy. With raw 0.9 and 5 right
    // of 10, this is 0.63 + 0.15 = 0.78. The result stays between 0.1 and 1.0.
    return std::clamp(0.7 * raw + 0.3 * accuracy, 0.1, 1.0);
}

// Draws n_pairs times but may return fewer, since pairs that are already connected are skipped and
// not drawn again. A pair can also come up twice. The session is counted even when the graph has
// fewer than two nodes.
std::vector<CreativeConnection> CuriosityEngine::creative_session(std::size_t n_pairs) {
    check_request(n_pairs, "n_pairs");
    {
        std::lock_guard guard(mu_);
        ++sessions_;
    }
    std::vector<CreativeConnection> out;
    // Held through the whole loop, because the nodes and contrasts are used by reference and
    // pointer.
    std::shared_lock lock(*store_mu_);
    const store::ConnectionGraph& g = *graph_;
    const auto& nodes = g.nodes();
    if (nodes.size() < 2) return out;
    std::vector<CreativeConnection> plausible;
    for (std::size_t k = 0; k < n_pairs; ++k) {
        std::size_t i = 0;
        std::size_t j = 0;
        {
            // The generator changes state with each draw, so concurrent sessions must take turns.
            std::lock_guard guard(mu_);
            i = std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(rng_);
            j = std::uniform_int_distribution<std::size_t>(0, nodes.size() - 2)(rng_);
        }
        // j is drawn from one value fewer and shifted past i, which gives two different nodes with
        // equal chances. With three nodes and i = 1, a drawn j of 0 stays 0 and 1 becomes 2.
        if (j >= i) ++j;
        const store::GraphNode& a = nodes[i];
        const store::GraphNode& b = nodes[j];
        if (g.path(a.node_id, b.node_id, 2)) continue;
        CreativeConnection c{a.name, b.name, creative_hypothesis(a, b), false, false};

        const std::set<std::string> na = all_neighbour_names(g, a.node_id);
        const std::set<std::string> nb = all_neighbour_names(g, b.node_id);
        // Three tests follow, each tried only if the earlier ones failed: a shared neighbour, a
        // shared correct method, and the same method in their compression patterns.
        c.plausible =
            std::any_of(na.begin(), na.end(), [&](const std::string& n) { return nb.count(n) > 0; });
        if (!c.plausible) {
            const store::Contrast* ca = contrasts_->get(a.name);
            const store::Contrast* cb = contrasts_->get(b.name);
            if (ca && cb)
                for (const store::Method& ma : ca->correct)
                    for (const store::Method& mb : cb->correct)
                        if (ma.name == mb.name) c.plausible = true;
        }
        if (!c.plausible) {
            const auto pa = compression_->find_pattern_for({a.name});
            const auto pb = compression_->find_pattern_for({b.name});
            c.plausible = pa && pb && pa->method == pb->method;
        }
        // Copied before the move below, since c also goes into the result.
        if (c.plausible) plausible.push_back(c);
        out.push_back(std::move(c));
    }
    // Released before the kept list is updated, so writers to the stores do not wait for that.
    lock.unlock();
    std::lock_guard guard(mu_);
    for (CreativeConnection& c : plausible) {
        kept_.push_back(std::move(c));
        // Keeps the newest connections by dropping the oldest from the front.
        if (kept_.size() > KEPT_CONNECTIONS) kept_.pop_front();
    }
    return out;
}

std::vector<CreativeConnection> CuriosityEngine::get_plausible_connections() const {
    std::lock_guard guard(mu_);
    return {kept_.begin(), kept_.end()};
}

// Call it with no lock held, as each stage takes the locks it needs. Without a teacher, both
// question counts stay zero.
Json CuriosityEngine::nightly_session(const CuriosityTeacherFn& teacher_fn) {
    const double start = clock_();
    Json report{{"timestamp", start},           {"gaps_found", 0},     {"questions_asked", 0},
                {"questions_answered", 0},      {"creative_pairs", 0}, {"plausible_connections", 0},
                {"calibration", Json::object()}};
    const std::vector<KnowledgeGap> gaps = scan_gaps(10);
    report["gaps_found"] = gaps.size();
    if (teacher_fn) {
        int asked = 0;
        int answered = 0;
        // Gaps come sorted by severity, so the teacher hears about the five most severe at most.
        for (std::size_t i = 0; i < gaps.size() && i < 5; ++i) {
            // No lock is held here: the teacher may take as long as it needs.
            const std::optional<Json> answer = teacher_fn(gaps[i].question);
            ++asked;
            // No answer, a null, or an empty array or object counts as asked but not answered.
            if (answer && !answer->is_null() && !answer->empty()) {
                ++answered;
                curiosity_log().info("Curiosity: learned from teacher about {}", gaps[i].concept_name);
            }
        }
        report["questions_asked"] = asked;
        report["questions_answered"] = answered;
    }
    const std::vector<CreativeConnection> pairs = creative_session(20);
    report["creative_pairs"] = pairs.size();
    report["plausible_connections"] =
        std::count_if(pairs.begin(), pairs.end(), [](const CreativeConnection& c) { return c.plausible; });
    report["calibration"] = calibration_report();
    // The cast drops fractions, so a session of 1.9 seconds reports 1.
    report["elapsed_seconds"] = static_cast<std::int64_t>(clock_() - start);
    return report;
}

std::vector<Json> CuriosityEngine::learning_priorities(std::size_t top_n) {
    // Must come before the lock below, because scan_gaps locks the store mutex itself. Only these
    // 20 gaps are ranked, however large top_n is.
    const std::vector<KnowledgeGap> gaps = scan_gaps(20);
    std::vector<std::pair<double, Json>> scored;
    {
        std::shared_lock lock(*store_mu_);
        for (const KnowledgeGap& gap : gaps) {
            double links = 0.0;
            // The stores were unlocked in between, and a gap may name something without a graph
            // node; either way, a missing node counts as no links.
            if (const store::GraphNode* node = graph_->get_by_name(gap.concept_name)) {
                const auto [out, in] = graph_->degree(node->node_id);
                links = static_cast<double>(out + in);
            }
            // Related names add 0.05 each and links 0.02 each, up to 0.2, which ten links reach.
            // Severity 0.8 with three related names and three links gives 0.8 + 0.15 + 0.06 =
            // 1.01.
            const double score =
                common::py_round(gap.severity + 0.05 * static_cast<double>(gap.related_concepts.size()) +
                                     std::min(0.02 * links, 0.2),
                                 3);
            scored.emplace_back(score, Json{{"concept", gap.concept_name},
                                            {"gap_type", gap.gap_type},
                                            {"priority_score", score},
                                            {"question", gap.question}});
        }
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Json> out;
    for (std::size_t i = 0; i < scored.size() && i < top_n; ++i) out.push_back(std::move(scored[i].second));
    return out;
}

// Keyed by level label, the layout that restore_calibration reads back. Empty buckets are left
// out.
Json CuriosityEngine::calibration_state() const {
    std::lock_guard guard(mu_);
    Json out = Json::object();
    for (const ConfidenceBucket& b : buckets_)
        if (b.total > 0) out[b.level] = {{"level", b.level}, {"total", b.total}, {"correct", b.correct}};
    return out;
}

// Replaces the counts of the levels found in the state and leaves the others as they are. Anything
// but an object is ignored.
void CuriosityEngine::restore_calibration(const Json& state) {
    if (!state.is_object()) return;
    const auto count = [](const Json& m, const char* key) -> std::size_t {
        const auto it = m.find(key);
        if (it == m.end() || !it->is_number()) return 0;
        const double v = it->get<double>();
        // Zero, negative and non-finite numbers become 0. The cap of 1e15 keeps the conversion to
        // an integer in range, since casting a double that does not fit is undefined.
        return v > 0 && std::isfinite(v) ? static_cast<std::size_t>(std::min(v, 1e15)) : 0;
    };
    std::lock_guard guard(mu_);
    for (ConfidenceBucket& b : buckets_) {
        const auto it = state.find(b.level);
        if (it == state.end() || !it->is_object()) continue;
        b.total = count(*it, "total");
        // A file can claim more right answers than outcomes; the count never exceeds the total.
        b.correct = std::min(count(*it, "correct"), b.total);
    }
}

Json CuriosityEngine::stats() const {
    std::lock_guard guard(mu_);
    std::size_t calibrations = 0;
    // Sums the outcomes over all buckets, so restored counts are included.
    for (const ConfidenceBucket& b : buckets_) calibrations += b.total;
    return {{"total_scans", scans_},
            {"questions_generated", questions_},
            {"total_calibrations", calibrations},
            {"creative_sessions", sessions_},
            {"plausible_connections", kept_.size()},
            {"total_connections", kept_.size()}};
}

}  // namespace pipeline::brain::v2::reasoning
