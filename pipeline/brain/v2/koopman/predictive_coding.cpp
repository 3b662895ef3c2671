/*
 * Remembers answers under a short digest of their question and turns the stored confidence into a
 * prediction error, which decides between serving the cached answer and running worlds.
 * Construction loads the file; after that predict() reads entries and update() adds, blends and
 * evicts them, saving from time to time. Entries live in the list order_, and index_ holds an
 * iterator to each node, so both must change together under mu_. Public methods take that lock
 * themselves and it is not recursive, so none may call another while holding it.
 */
#include "pipeline/brain/v2/koopman/predictive_coding.h"

#include <algorithm>

#include "common/fs.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::brain::v2::koopman {

using common::Json;

namespace {
spdlog::logger& predictive_coding_log() { return common::logger("pipeline.brain.v2.predictive_coding"); }
}  // namespace

// Inner spacing still counts, so "a b" and "a  b" get different keys. Lookups compare the digest
// alone, never the question text, and saved files use it as their key: changing this orphans the
// entries already on disk.
std::string query_key(const std::string& question) {
    return common::md5_hex(common::strip(common::lower(question))).substr(0, 12);
}

// Upper bounds are exclusive: 0.22 gives 1, 0.45 gives 3 and 0.75 gives 8. The first cut must not
// exceed PREDICT_THRESHOLD, or predict() could return a hit with neither an answer nor a world to
// run.
int worlds_for_error(double e) {
    if (e < 0.15) return 0;
    if (e < 0.3) return 1;
    if (e < 0.45) return 2;
    if (e < 0.6) return 3;
    if (e < 0.75) return 5;
    return 8;
}

PredictiveCodingEngine::PredictiveCodingEngine(std::filesystem::path path, common::Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {
    load();
}

// A missing file just leaves the cache empty. Entries lacking a non-empty string answer are
// skipped one by one, while an exception stops the loop but keeps what was already read.
// CACHE_SIZE is not applied here: 600 entries stay 600 until update() adds a new key.
void PredictiveCodingEngine::load() {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return;
    try {
        const auto text = common::read_text(path_);
        if (!text) return;
        const Json data = common::parse_json(*text);
        // Thrown so that valid JSON of the wrong shape takes the same path as unparsable text and
        // is set aside.
        if (!data.is_object()) throw std::invalid_argument("not a JSON object");
        const double now = clock_();
        std::size_t unsourced = 0;
        std::lock_guard lock(mu_);
        for (auto it = data.begin(); it != data.end(); ++it) {
            const Json& v = it.value();
            if (!v.is_object() || !v.contains("answer") || !v["answer"].is_string() ||
                v["answer"].get_ref<const std::string&>().empty())
                continue;
            Prediction p;
            p.provenance = store::ReplyProvenance::from_dict(v.contains("provenance") ? v["provenance"] : Json());
            if (!p.provenance.known()) {
                ++unsourced;
                continue;
            }
            p.query_hash = it.key();
            if (v.contains("question") && v["question"].is_string()) p.question = v["question"].get<std::string>();
            p.answer = v["answer"].get<std::string>();
            // A missing confidence becomes 0.5, an error of 0.5: the answer is not served and 3
            // worlds are asked for.
            p.confidence =
                v.contains("confidence") && v["confidence"].is_number() ? v["confidence"].get<double>() : 0.5;
            p.hit_count = static_cast<int>(common::json_int(v, "hit_count", 0));
            p.last_used =
                v.contains("last_used") && v["last_used"].is_number() ? v["last_used"].get<double>() : now;
            if (auto old = index_.find(p.query_hash); old != index_.end()) order_.erase(old->second);
            // The order in which the parsed object yields its entries becomes the eviction order.
            // List iterators survive changes to other nodes, which is what lets index_ keep them.
            order_.push_back(p);
            index_[p.query_hash] = std::prev(order_.end());
        }
        if (unsourced)
            predictive_coding_log().info("PredictiveCache dropped {} entries kept without a provenance", unsourced);
        predictive_coding_log().info("PredictiveCache loaded {} entries from disk", order_.size());
    } catch (const std::exception& e) {
        predictive_coding_log().debug("PredictiveCache load error: {}", e.what());
        // Set aside, so the next save does not replace what may still be recovered.
        try {
            common::move_aside(path_);
        } catch (const std::exception&) {
        }
    }
}

PredictionResult PredictiveCodingEngine::predict(const std::string& question) {
    const std::string key = query_key(question);
    const double now = clock_();
    std::lock_guard lock(mu_);
    ++total_queries_;
    PredictionResult r;
    r.query = question;
    auto found = index_.find(key);
    if (found != index_.end()) {
        // Counts each key found, even when the error is too high to serve the answer, so hit_rate
        // in stats() is not the share of questions answered from the cache.
        ++hits_;
        Prediction& p = *found->second;
        r.error = 1.0 - p.confidence;
        // Use is recorded in place; the node does not move, so being asked for does not protect an
        // entry from eviction.
        p.hit_count += 1;
        p.last_used = now;
        errors_.push_back(r.error);
        r.is_novel = false;
        r.confidence = p.confidence;
        if (r.error < PREDICT_THRESHOLD) {
            r.cached_answer = p.answer;
            r.cached_provenance = p.provenance;
            r.worlds_needed = 0;
        } else {
            r.worlds_needed = worlds_for_error(r.error);
        }
    } else {
        const double words = double(common::split(question).size());
        // An unseen question starts at 0.45 and gains 0.02 per word up to 0.3, reached at 15
        // words. 8 words give 0.61 and so 5 worlds. The sum stays within 0.45 to 0.75, inside the
        // clamp.
        r.error = std::clamp(0.45 + std::min(0.3, 0.02 * words), 0.3, 0.9);
        errors_.push_back(r.error);
        r.worlds_needed = worlds_for_error(r.error);
        r.is_novel = true;
        r.confidence = 0.0;
    }
    while (errors_.size() > 100) errors_.pop_front();
    return r;
}

void PredictiveCodingEngine::update(const std::string& question, const std::string& answer, double confidence,
                                    const store::ReplyProvenance& provenance) {
    if (!provenance.known()) return;
    const std::string key = query_key(question);
    const double now = clock_();
    bool save = false;
    {
        std::lock_guard lock(mu_);
        auto found = index_.find(key);
        if (found != index_.end()) {
            // Copied before the erase below destroys the node; the copy goes to the back of the
            // list and carries the hit count with it.
            Prediction p = *found->second;
            p.question = question;
            // Compared with the running value before blending, and a tie keeps the old answer.
            // With 0.9 stored and 0.5 given, the old answer stays and the confidence becomes 0.63
            // + 0.15 = 0.78.
            if (confidence > p.confidence) {
                p.answer = answer;
                p.provenance = provenance;
            }
            p.confidence = 0.7 * p.confidence + 0.3 * confidence;
            p.last_used = now;
            order_.erase(found->second);
            order_.push_back(p);
            found->second = std::prev(order_.end());
        } else {
            order_.push_back(Prediction{key, question, answer, confidence, 0, now, provenance});
            index_[key] = std::prev(order_.end());
            while (order_.size() > CACHE_SIZE) {
                // The index entry goes first because its key is read from the node that
                // pop_front() destroys. The new entry sits at the back, out of reach of this loop.
                index_.erase(order_.front().query_hash);
                order_.pop_front();
            }
        }
        // Decided under the lock but acted on after its release, since save_to_disk() locks mu_
        // again.
        save = ++updates_since_save_ >= 20;
    }
    if (save) save_to_disk();
}

// An empty cache also returns 0, so that value alone does not prove a failure.
std::size_t PredictiveCodingEngine::save_to_disk() {
    Json data = Json::object();
    {
        std::lock_guard lock(mu_);
        for (const auto& p : order_) {
            Json item{{"answer", p.answer},
                      {"confidence", p.confidence},
                      {"hit_count", p.hit_count},
                      {"last_used", p.last_used},
                      {"provenance", p.provenance.to_dict()}};
            // Older readers ignore the extra key; older files simply lack it.
            if (!p.question.empty()) item["question"] = p.question;
            data[p.query_hash] = std::move(item);
        }
    }
    try {
        common::DumpOptions o;
        o.ensure_ascii = false;
        common::write_atomic(path_, common::dumps(data, o), 0600);
    } catch (const std::exception& e) {
        predictive_coding_log().debug("PredictiveCache save error: {}", e.what());
        return 0;
    }
    std::lock_guard lock(mu_);
    updates_since_save_ = 0;
    return data.size();
}

Json PredictiveCodingEngine::stats() const {
    std::lock_guard lock(mu_);
    double avg = 0;
    for (double e : errors_) avg += e;
    avg = errors_.empty() ? 0.0 : avg / double(errors_.size());
    return Json{
        {"total_queries", total_queries_},
        {"cache_size", order_.size()},
        {"hit_rate", common::py_round(double(hits_) / double(std::max<int64_t>(1, total_queries_)), 3)},
        {"avg_prediction_error", common::py_round(avg, 3)}};
}

double PredictiveCodingEngine::avg_free_energy() const {
    std::lock_guard lock(mu_);
    if (errors_.empty()) return 0.5;
    // With fewer than 50 errors the mean covers those there are; n never exceeds the size, so the
    // unsigned start index below cannot wrap.
    const std::size_t n = std::min<std::size_t>(50, errors_.size());
    double s = 0;
    for (std::size_t i = errors_.size() - n; i < errors_.size(); ++i) s += errors_[i];
    return s / double(n);
}

std::size_t PredictiveCodingEngine::size() const {
    std::lock_guard lock(mu_);
    return order_.size();
}

// Returns a copy, which stays valid after the lock is released and the node is evicted. The lookup
// changes no counter.
std::optional<Prediction> PredictiveCodingEngine::entry(const std::string& question) const {
    std::lock_guard lock(mu_);
    auto found = index_.find(query_key(question));
    if (found == index_.end()) return std::nullopt;
    return *found->second;
}

std::vector<Prediction> PredictiveCodingEngine::low_confidence(double below) const {
    std::lock_guard lock(mu_);
    std::vector<Prediction> out;
    for (const auto& p : order_)
        if (p.confidence < below) out.push_back(p);
    return out;
}

std::vector<double> PredictiveCodingEngine::recent_errors(std::size_t n) const {
    std::lock_guard lock(mu_);
    // Capped so that a larger n returns the whole window, at most 100 errors, and does not step
    // before its start.
    const std::size_t take = std::min(n, errors_.size());
    return {errors_.end() - static_cast<long>(take), errors_.end()};
}

PredictiveCodingEngine& get_predictive_engine() {
    // Never deleted, so code that runs during static destruction can still use it.
    static PredictiveCodingEngine* e =
        new PredictiveCodingEngine(common::pipeline_data_dir() / "predictive_cache.json");
    return *e;
}

}  // namespace pipeline::brain::v2::koopman
