/*
 * Turns a map of knowledge entries into new, synthesised entries and moves the good ones to the
 * permanent file. The constructor restores the buffer, log and counters from disk. run_cycle
 * flattens the map into items and subject groups, lets each strategy add to the buffer, and saves
 * it. A buffer that has reached the round size then goes to verify_and_promote, which filters it,
 * screens it through the gate, appends the rest to the permanent list and empties the buffer. The
 * gate learns of promoted entries after that write has succeeded.
 */
#include "pipeline/brain/v2/knowledge/synthesis_engine.h"

#include <chrono>
#include <thread>

#include "common/fs.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/random.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/knowledge_files.h"
#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& synthesis_engine_log() { return common::logger("cognara.v2.synthesis_engine"); }

std::filesystem::path buffer_path() { return common::brain_data_dir() / "synthesis_buffer.json"; }
std::filesystem::path log_path() { return common::brain_data_dir() / "synthesis_log.json"; }

common::DumpOptions raw_utf8(int indent = -1) {
    common::DumpOptions o;
    o.ensure_ascii = false;
    o.indent = indent;
    return o;
}

// A file holding some other JSON type reads as an empty list, so callers can iterate without
// checking.
common::Json read_list(const std::filesystem::path& path) {
    const common::Json j = common::read_json_or(path, common::Json::array());
    return j.is_array() ? j : common::Json::array();
}

}  // namespace

SynthesisEngine::SynthesisEngine(std::shared_ptr<IngestGate> ingest_gate, SynthesisOptions options)
    : gate_(std::move(ingest_gate)), options_(std::move(options)) {
    // Read from options_, because the parameter `options` has already been moved from.
    clock_ = options_.clock ? options_.clock : common::system_clock();
    rng_.seed(options_.seed ? *options_.seed : common::random_u64());
    for (auto& e : read_list(buffer_path())) buffer_.push_back(std::move(e));
    log_ = read_list(log_path());
    // The round number has no file of its own: a log with 1 record makes the next run_cycle round
    // 2.
    round_ = static_cast<int64_t>(log_.size());
    std::lock_guard<std::mutex> lock(distilled_knowledge_mutex());
    permanent_count_ = static_cast<int64_t>(read_list(distilled_knowledge_path()).size());
}

void SynthesisEngine::pause(double seconds) const {
    if (options_.sleep) {
        options_.sleep(seconds);
    } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

// Returns k distinct positions of `from` in random order, or all of them shuffled when k is at
// least its size. That first branch also takes the empty list, for which v.size() - 1 below would
// wrap around.
std::vector<std::size_t> SynthesisEngine::sample(const std::vector<std::size_t>& from, std::size_t k) {
    std::vector<std::size_t> v = from;
    if (k >= v.size()) {
        std::shuffle(v.begin(), v.end(), rng_);
        return v;
    }
    // A partial Fisher-Yates shuffle: each step swaps a random element of the rest into place i.
    // With {7, 8, 9} and k = 2, step 0 picks among places 0 to 2 and step 1 among 1 to 2, so no
    // place is taken twice.
    for (std::size_t i = 0; i < k; ++i) {
        std::uniform_int_distribution<std::size_t> pick(i, v.size() - 1);
        std::swap(v[i], v[pick(rng_)]);
    }
    v.resize(k);
    return v;
}

common::Json SynthesisEngine::make_entry(const std::string& question, const std::string& answer,
                                         const std::string& subject, const std::string& entry_type,
                                         double confidence, const std::vector<std::string>& evidence) const {
    const double t = clock_();
    std::vector<std::string> tags;
    for (const auto& w : common::split(common::lower(question))) {
        // Length is counted in code points, so a Thai word is not measured by its UTF-8 bytes.
        // Repeated words stay, and the list ends at ten.
        if (common::cp_length(w) > 2 && tags.size() < 10) tags.push_back(w);
    }
    common::Json e = common::Json::object();
    // Whole seconds plus 8 hex digits of the question's hash: the same question made twice within
    // one second gets the same id.
    e["problem_id"] =
        "synth_" + std::to_string(static_cast<int64_t>(t)) + "_" + common::md5_hex(question).substr(0, 8);
    e["title"] = common::cp_prefix(question, 100);
    e["question"] = question;
    e["answer"] = answer;
    e["tags"] = tags;
    e["subject"] = subject;
    e["grade"] = "auto";
    e["source"] = "synthesis_engine";
    e["entry_type"] = entry_type;
    e["confidence"] = confidence;
    e["evidence"] = evidence;
    e["learned_at"] = local_time_text(t, "%Y-%m-%d %H:%M:%S");
    return e;
}

// A failed write is logged and swallowed, so the round goes on with the buffer in memory. Mode
// 0600 leaves the file readable and writable by its owner alone.
void SynthesisEngine::save_buffer() {
    try {
        common::Json list = common::Json::array();
        for (const auto& e : buffer_) list.push_back(e);
        common::write_atomic(buffer_path(), common::dumps(list, raw_utf8()), 0600);
    } catch (const std::exception& e) {
        synthesis_engine_log().warn("Synthesis: buffer save failed: {}", e.what());
    }
}

common::Json SynthesisEngine::run_cycle(const common::Json& knowledge, std::size_t max_per_strategy) {
    round_ += 1;
    synthesis_engine_log().info("Synthesis: round {} start (buffer={}, permanent={})", round_, buffer_.size(),
                                permanent_count_);
    std::vector<Item> items;
    Subjects subjects;
    std::unordered_map<std::string, std::size_t> subject_at;
    // Knowledge that is not an object gives no items, but the strategies, the buffer check and the
    // log record still run.
    if (knowledge.is_object()) {
        items.reserve(knowledge.size());
        for (const auto& [id, entry] : knowledge.items()) {
            Item it;
            it.id = id;
            it.question = entry_text(entry, "question");
            it.answer = entry_text(entry, "answer");
            it.subject = entry_text(entry, "subject");
            if (it.subject.empty()) it.subject = "general";
            it.source = entry_text(entry, "source");
            if (entry.is_object() && entry.contains("tags") && entry["tags"].is_array()) {
                for (const auto& t : entry["tags"]) {
                    // A tag that is not text is kept as its JSON form, so the number 5 becomes
                    // "5".
                    it.tags.push_back(common::lower(t.is_string() ? t.get<std::string>() : common::dumps(t)));
                }
            }
            // try_emplace stores the index a new group would get, and leaves a known subject's
            // index alone. With math, physics, math, the indexes are 0, 1, 0. The vector keeps the
            // groups in first-seen order, which the hash map would not.
            auto [pos, fresh] = subject_at.try_emplace(it.subject, subjects.size());
            if (fresh) subjects.emplace_back(it.subject, std::vector<std::size_t>{});
            // Must come before the push_back below: items.size() is the index this item is about
            // to take.
            subjects[pos->second].second.push_back(items.size());
            items.push_back(std::move(it));
            if (items.size() % 50000 == 0) pause(0.005);
        }
    }
    std::size_t created = 0;
    using Strategy = std::function<std::vector<common::Json>()>;
    const std::vector<std::pair<const char*, Strategy>> strategies = {
        {"transitive_chain", [&] { return transitive_chain(items, max_per_strategy); }},
        {"analogy_bridge", [&] { return analogy_bridge(items, subjects, max_per_strategy); }},
        {"cross_domain", [&] { return cross_domain(items, subjects, max_per_strategy); }},
        {"contradiction", [&] { return contradiction_detect(items, max_per_strategy); }},
        {"gap_fill", [&] { return gap_fill(items, subjects, max_per_strategy); }},
    };
    for (const auto& [name, run] : strategies) {
        pause(0.01);
        // Each strategy has its own try, so one that throws loses its own entries and the others
        // still run. Entries reach the buffer after the strategy has returned its full list.
        try {
            auto made = run();
            created += made.size();
            for (auto& e : made) buffer_.push_back(std::move(e));
            synthesis_engine_log().info("Synthesis/{}: +{} entries", name, made.size());
        } catch (const std::exception& e) {
            synthesis_engine_log().warn("Synthesis/{} failed: {}", name, e.what());
        }
        pause(0.01);
    }
    // Saved before promotion, so this round's entries are on disk even if promotion fails.
    save_buffer();
    std::size_t promoted = 0;
    if (buffer_.size() >= options_.round_size) promoted = verify_and_promote();

    common::Json record = common::Json::object();
    record["round"] = round_;
    record["created"] = static_cast<int64_t>(created);
    // Taken after promotion, so a successful one shows as 0 here.
    record["buffer_size"] = static_cast<int64_t>(buffer_.size());
    record["promoted"] = static_cast<int64_t>(promoted);
    record["permanent_total"] = permanent_count_;
    record["timestamp"] = local_time_text(clock_(), "%Y-%m-%d %H:%M:%S");
    // One record for each round: the constructor derives the round number from the length of this
    // list.
    log_.push_back(record);
    try {
        common::write_atomic(log_path(), common::dumps(log_, raw_utf8(2)), 0600);
    } catch (const std::exception&) {
        // The round log is informational; a failed save loses nothing the next save will not write.
    }
    synthesis_engine_log().info("Synthesis: round {} done — created={} promoted={} permanent={}", round_,
                                created, promoted, permanent_count_);
    return record;
}

// Returns how many entries were appended. Success empties the whole buffer, rejected entries
// included; a failed append returns 0 and leaves the buffer as it was.
std::size_t SynthesisEngine::verify_and_promote() {
    synthesis_engine_log().info("Synthesis: verifying buffer ({} entries)", buffer_.size());
    std::vector<common::Json> kept;
    for (const auto& e : buffer_) {
        const double conf = e.value("confidence", 0.0);
        const std::size_t evidence =
            e.contains("evidence") && e["evidence"].is_array() ? e["evidence"].size() : 0;
        // All three limits must hold. A gap marker at 0.55 stops at the first, and a missing
        // confidence counts as 0. The answer is measured in code points after stripping, so
        // padding does not help it.
        if (conf >= SYNTHESIS_MIN_CONFIDENCE && evidence >= SYNTHESIS_MIN_EVIDENCE &&
            common::cp_length(common::strip(entry_text(e, "answer"))) >= 30) {
            kept.push_back(e);
        }
    }
    Screening screening;
    {
        std::lock_guard<std::mutex> lock(gate_mu_);
        if (gate_) {
            // Screening happens before the write and commit after it, so the gate's lock is not
            // held during file work and feed can run in between.
            screening = gate_->screen(kept);
        } else {
            screening.passed = kept;
        }
    }
    const std::size_t promoted = screening.passed.size();
    if (promoted > 0) {
        try {
            // Held over read, append and write together; otherwise entries another holder of this
            // mutex adds in between would be overwritten.
            std::lock_guard<std::mutex> lock(distilled_knowledge_mutex());
            const auto path = distilled_knowledge_path();
            common::Json all = common::Json::array();
            if (auto text = common::read_text(path)) {
                try {
                    all = common::parse_json(*text);
                    // Valid JSON of the wrong type is thrown into the same handler as unparsable
                    // text, so both are moved aside.
                    if (!all.is_array()) throw std::invalid_argument("not a JSON list");
                } catch (const std::exception& e) {
                    // A damaged file is kept aside, never replaced by the promoted entries alone.
                    const auto aside = common::move_aside(path);
                    synthesis_engine_log().warn("Synthesis: permanent file unreadable ({}), moved to {}",
                                                e.what(), aside.string());
                    all = common::Json::array();
                }
            }
            for (const auto& e : screening.passed) {
                // Put together from the evidence found on its own question: the answer gate judges it as such.
                common::Json kept = e;
                // An entry that already carries a provenance keeps it.
                if (!kept.contains("provenance"))
                    kept["provenance"] = store::ReplyProvenance::composed(
                                             {store::ReplyProvenance::knowledge("synthesis", entry_text(e, "question"))})
                                             .to_dict();
                all.push_back(std::move(kept));
            }
            common::write_atomic(path, common::dumps(all, raw_utf8()), 0600);
            permanent_count_ = static_cast<int64_t>(all.size());
            synthesis_engine_log().info("Synthesis: permanent = {} entries", permanent_count_);
        } catch (const std::exception& e) {
            // Nothing was appended: keep the buffer for the next round, and let the gate forget nothing.
            synthesis_engine_log().error("Synthesis: promote failed: {}", e.what());
            return 0;
        }
        // Reached after the file is written. Committing earlier would let a failed write leave the
        // gate remembering questions that were never stored.
        std::lock_guard<std::mutex> lock(gate_mu_);
        if (gate_) gate_->commit(screening);
    }
    // Must be logged before the clear, since the rejected count comes from the buffer's size.
    synthesis_engine_log().info("Synthesis: promoted {}, rejected {}", promoted, buffer_.size() - promoted);
    buffer_.clear();
    save_buffer();
    return promoted;
}

// Touches the gate alone, under its mutex, and leaves buffer_ and the counters to the round's
// thread.
void SynthesisEngine::feed(const std::vector<common::Json>& entries) {
    std::lock_guard<std::mutex> lock(gate_mu_);
    if (!gate_) return;
    for (const auto& e : entries) gate_->register_entry(e);
}

// Takes no lock, so call it from the thread that runs run_cycle or while no round is running.
common::Json SynthesisEngine::stats() const {
    common::Json s = common::Json::object();
    s["round"] = round_;
    s["buffer_size"] = static_cast<int64_t>(buffer_.size());
    s["permanent_count"] = permanent_count_;
    s["log_entries"] = static_cast<int64_t>(log_.size());
    return s;
}

}  // namespace pipeline::brain::v2::knowledge
