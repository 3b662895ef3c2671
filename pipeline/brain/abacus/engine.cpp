/*
 * Runs each query through the pieces of the abacus and decides whether a cached answer can be
 * served or the caller must go on to the full pipeline. process activates the columns, tries the
 * exact cache and then similar questions, and records the outcome for learning. Every so many
 * queries it starts a background maintenance run, which promotes answers and saves state. mutex_
 * guards the pieces and thread_mutex_ guards the maintenance thread; waiting for that thread while
 * holding mutex_ would deadlock, because maintenance needs it too.
 */
#include "pipeline/brain/abacus/engine.h"

#include <spdlog/spdlog.h>

#include <unordered_set>

#include "common/num.h"
#include "common/text.h"
#include "common/thread.h"

namespace pipeline::brain::abacus {

namespace {

common::Json columns_map(const Columns& columns) {
    common::Json out = common::Json::object();
    for (const auto& [name, value] : columns) out[name] = value;
    return out;
}

// Words that carry no subject of their own; two questions that differ only in these ask the same thing.
const std::unordered_set<std::string_view> STOP_WORDS = {
    "a",     "an",    "the",  "of",   "in",    "on",    "at",   "to",    "for",  "from", "by",    "with",
    "and",   "or",    "is",   "are",  "was",   "were",  "be",   "been",  "do",   "does", "did",   "i",
    "you",   "we",    "my",   "your", "me",    "can",   "could", "would", "should", "will", "how", "what",
    "why",   "when",  "where", "which", "who",  "please", "tell", "about", "it",   "this", "that",  "there",
    "ครับ",  "ค่ะ",   "คะ",   "นะ",   "จ๊ะ",   "จ้ะ",   "หน่อย", "ไหม",  "มั้ย", "อะไร", "คือ",   "ยังไง",
    "อย่างไร", "บ้าง", "เหรอ", "หรือ",  "ได้",
};

// Strips ASCII punctuation from both ends only, so "(tax?)" becomes "tax" while "don't" keeps its
// apostrophe. A word made of punctuation alone becomes empty. Bytes of Thai characters cannot
// match the set, so they are not cut apart.
std::string trimmed_word(std::string_view word) {
    std::size_t b = 0, e = word.size();
    const auto punct = [](char c) { return std::string_view("?!.,;:\"'()[]{}").find(c) != std::string_view::npos; };
    while (b < e && punct(word[b])) ++b;
    while (e > b && punct(word[e - 1])) --e;
    return std::string(word.substr(b, e - b));
}

}  // namespace

// The test goes one way: each subject word of the new query must occur in the stored question.
// "What is tax?" is covered by "tax on income", but "tax on income" is not covered by "what is
// tax", because "income" is missing. Word order is ignored, and a query of stop words alone counts
// as covered.
bool content_words_covered(std::string_view query, std::string_view question) {
    std::unordered_set<std::string> have;
    for (const auto& w : common::split(common::lower(question))) have.insert(trimmed_word(w));
    for (const auto& w : common::split(common::lower(query))) {
        const std::string word = trimmed_word(w);
        if (word.empty() || STOP_WORDS.contains(word)) continue;
        if (!have.contains(word)) return false;
    }
    return true;
}

// process uses this to keep questions with numbers out of the fuzzy match, where "5 baht" and "50
// baht" would look alike although their answers differ.
bool holds_digit(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= '0' && c <= '9') return true;
        // Thai digits U+0E50..U+0E59 are E0 B9 90..99 in UTF-8.
        if (c == 0xE0 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB9) {
            // The third byte selects the digit: E0 B9 95 is ๕, while other third bytes are Thai
            // vowels and signs.
            const auto d = static_cast<unsigned char>(text[i + 2]);
            if (d >= 0x90 && d <= 0x99) return true;
        }
    }
    return false;
}

// The pieces are built from config_ and not from the parameter, which has been moved from. Members
// are initialised in the order the class declares them, so config_ must stay declared before the
// pieces.
AbacusEngine::AbacusEngine(ConfigPtr config)
    : config_(std::move(config)),
      buffer(config_),
      flash(config_),
      carryover(config_),
      accumulator(config_),
      quantizer(config_),
      lsh(config_),
      episodic(config_),
      predictor(config_),
      distiller(config_),
      causal(config_) {}

// The maintenance thread works on this object, so it must finish before the members are destroyed.
AbacusEngine::~AbacusEngine() { wait_for_maintenance(); }

common::Json AbacusEngine::process(std::string_view query, const std::string& user_id) {
    std::unique_lock guard(mutex_);
    const FeatureFlags& flags = config_->flags;
    AbacusContext ctx = buffer.activate(query);
    // The query enters the index before the search below, which is why its own hash can come back
    // as a match and has to be skipped.
    if (flags.lsh_fuzzy_match) lsh.insert(ctx.query_hash, query);
    if (flags.query_predictor) predictor.update(ctx.column_names());

    std::optional<FlashAnswer> found = flash.lookup(ctx);
    if (!found && flags.lsh_fuzzy_match && !holds_digit(query)) {
        const double now = config_->now();
        for (const auto& [hash, similarity] : lsh.query_similar(query, LSH_SIMILARITY_THRESHOLD)) {
            if (hash == ctx.query_hash) continue;
            const FlashRecord* record = flash.find(hash);
            // The similar question may have no cached answer. One that exists must still pass the
            // signature check and be unexpired, since this path reads the record with find.
            if (!record || !record->verify(flash.signer()) || record->is_expired(now)) continue;
            const std::optional<std::string> question = lsh.text_of(hash);
            // Similarity alone is not enough to share an answer; the stored question must also
            // cover the subject words of the query.
            if (!question || !content_words_covered(query, *question)) continue;
            // The confidence is scaled by the similarity: 0.9 at a similarity of 0.8 gives 0.72. A
            // near match can therefore fall below the dual-process threshold where an exact one
            // would not.
            found = FlashAnswer{record->answer, record->confidence * similarity, record->hits, record->provenance};
            ctx.add_history(MODULE_FLASH, "lsh_hit", {{"similarity", common::py_round(similarity, 3)}});
            break;
        }
    }

    common::Json result;
    // A weak cached answer is not served. It goes back as a hint with its provenance, and the
    // caller is told to run the pipeline. With dual_process off, any answer found is served
    // directly.
    if (found && flags.dual_process && found->confidence < DUAL_PROCESS_THRESHOLD) {
        carryover.propagate(ctx);
        accumulator.capture_uncertain(ctx, found->confidence);
        episodic.record(user_id, ctx.query_hash, ctx.column_names(), "pipeline", found->confidence);
        result = {{"type", "pipeline"},
                  {"flash_hint", found->answer},
                  {"flash_confidence", found->confidence},
                  {"flash_provenance", found->provenance.to_dict()},
                  {"columns", columns_map(ctx.columns)},
                  {"active_count", ctx.active_count},
                  {"trace_id", ctx.trace_id}};
    } else if (found) {
        // The length is counted in code points, not bytes: four Thai characters take 12 bytes but
        // are not longer than 10.
        accumulator.record(ctx, common::cp_length(found->answer) > 10);
        episodic.record(user_id, ctx.query_hash, ctx.column_names(), "flash_hit", found->confidence);
        result = {{"type", "flash_hit"},
                  {"answer", found->answer},
                  {"confidence", found->confidence},
                  {"provenance", found->provenance.to_dict()},
                  {"trace_id", ctx.trace_id}};
    } else {
        carryover.propagate(ctx);
        double confidence = 0.0;
        // Confidence is the mean column value scaled by 255: values of 255 and 51 give 306 / 2 /
        // 255 = 0.6. Without active columns it stays 0, which also avoids a division by zero.
        if (!ctx.columns.empty()) {
            double sum = 0.0;
            for (const auto& [name, value] : ctx.columns) sum += value;
            confidence = sum / static_cast<double>(ctx.columns.size()) / 255.0;
        }
        accumulator.capture_uncertain(ctx, confidence);
        episodic.record(user_id, ctx.query_hash, ctx.column_names(), "pipeline", confidence);
        common::Json predictions = common::Json::array();
        if (flags.query_predictor) {
            for (const auto& [domain, share] : predictor.predict(ctx.column_names()))
                predictions.push_back(common::Json::array({domain, share}));
        }
        result = {{"type", "pipeline"},
                  {"columns", columns_map(ctx.columns)},
                  {"active_count", ctx.active_count},
                  {"trace_id", ctx.trace_id},
                  {"predictions", std::move(predictions)}};
    }
    // The context is given up here, so this has to follow every other use of it; the history then
    // includes a fuzzy hit.
    result["context"] = std::move(ctx).to_dict();
    ++processed_;
    // Decided while the counter is still protected. With maintain_every at 100, queries 100 and
    // 200 are due; zero or less turns background runs off.
    const bool due = maintain_every > 0 && processed_ % maintain_every == 0;
    // Released before start_maintenance takes thread_mutex_. Another caller may hold that one
    // while it waits for a run that itself needs mutex_, and keeping both here would block all
    // three.
    guard.unlock();
    if (due) start_maintenance();
    return result;
}

void AbacusEngine::start_maintenance() {
    std::lock_guard t(thread_mutex_);
    if (maintenance_running_.load()) return;  // one run at a time; the next one comes 100 queries later
    // A finished run still leaves its thread joinable, and it has to be joined before the handle
    // is assigned again.
    if (maintenance_thread_.joinable()) maintenance_thread_.join();
    // Set before the thread starts, so a second call cannot slip in between; the thread clears it
    // as its last step, after a failure too.
    maintenance_running_ = true;
    ++maintenance_runs_;
    maintenance_thread_ = common::start_thread("abacus-maintain", [this] {
        // An exception that left the thread function would end the whole process, so a failed run
        // is only logged.
        try {
            maintain();
        } catch (const std::exception& e) {
            abacus_log().warn("Abacus maintenance failed: {}", e.what());
        }
        maintenance_running_ = false;
    });
}

// Must not be called with mutex_ held, because the running maintenance may be waiting for it.
void AbacusEngine::wait_for_maintenance() {
    std::lock_guard t(thread_mutex_);
    if (maintenance_thread_.joinable()) maintenance_thread_.join();
}

common::Json AbacusEngine::maintain() {
    std::lock_guard guard(mutex_);
    return maintain_locked();
}

// The caller must hold mutex_; it stays held for the whole run, so queries wait meanwhile.
common::Json AbacusEngine::maintain_locked() {
    // Promotion stores the answer the brain gave, which the distiller keeps under the same query hash.
    const AnswerSource answers = [this](const std::string& hash) -> std::optional<v2::store::SourcedReply> {
        // Uses the lookup that changes nothing, and hands over the provenance so that a promoted
        // answer keeps its source.
        const auto record = distiller.lookup_unexpired(hash);
        if (!record) return std::nullopt;
        return v2::store::SourcedReply{record->answer, record->provenance};
    };
    common::Json results = quantizer.run_maintenance(accumulator, buffer, flash, &carryover, answers);
    if (config_->flags.causal_inference) {
        for (std::string_view name : COLUMNS) {
            const DomainStats* stats = accumulator.get_stats(name);
            // A column with no statistics or no queries adds no observation, so unused columns do
            // not enter the causal data.
            if (stats && stats->total_queries >= 1)
                causal.record_observation(std::string(name), accumulator.get_learning_velocity(name));
        }
        const auto edges = causal.infer_causation();
        if (!edges.empty()) {
            causal.update_carryover(carryover);
            carryover.save();  // the relations just copied would otherwise wait for the next run
        }
        results["causal_new_edges"] = edges.size();
        causal.save();
    }
    // The fuzzy index keeps only queries the accumulator still counts, so it stays as bounded as the
    // pattern table.
    for (const auto& hash : lsh.hashes()) {
        if (!accumulator.patterns().contains(hash)) lsh.remove(hash);
    }
    // Saved after the pruning above, so the file does not bring removed queries back at the next
    // start.
    lsh.save();
    episodic.save();
    predictor.save();
    distiller.save();
    return results;
}

void AbacusEngine::save() {
    // Comes before the lock: joining the thread with mutex_ held would wait forever for a run that
    // needs the same lock.
    wait_for_maintenance();
    std::lock_guard guard(mutex_);
    accumulator.save();
    flash.save();
    carryover.save();
    lsh.save();
    episodic.save();
    predictor.save();
    distiller.save();
    if (config_->flags.causal_inference) causal.save();
}

common::Json AbacusEngine::status() {
    std::lock_guard guard(mutex_);
    common::Json flags = common::Json::object();
    // Only the flags that are on appear; a missing name means the flag is off.
    for (const auto& name : config_->flags.enabled()) flags[name] = true;
    common::Json top = common::Json::array();
    for (const auto& [name, value] : buffer.get_top(MAX_ACTIVE_COLUMNS))
        top.push_back(common::Json::array({name, value}));
    return {{"version", ABACUS_VERSION},
            {"feature_flags", std::move(flags)},
            {"buffer_columns", std::move(top)},
            {"flash", flash.stats()},
            {"carryover", carryover.stats()},
            {"training_queries", accumulator.total_queries()},
            {"quantizer_version", quantizer.version()},
            {"lsh", lsh.stats()},
            {"episodic", episodic.stats()},
            {"predictor", predictor.stats()},
            {"distiller", distiller.stats()},
            {"causal", causal.stats()}};
}

}  // namespace pipeline::brain::abacus
