/*
 * Puts a lazily built answer engine behind a lock and turns its results and failures into JSON
 * records. A question is cleaned, masked and measured, then answered under `mu_`; after that lock
 * is released the reply is masked again and, if it passes the gate, given to the sink. `chat` is a
 * reshaped `ask`, while `health` and `stats` go to the engine directly under the same lock. The
 * sink has a lock of its own, so replacing it does not wait for a running question.
 */
#include "pipeline/brain/v3/adapter.h"

#include <chrono>
#include <exception>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/store/secret_mask.h"

namespace pipeline::brain::v3 {

namespace {

spdlog::logger& adapter_log() { return common::logger("pipeline.brain.v3.adapter"); }

common::Json record_of(const RorezE3Result& r) {
    common::Json j = common::Json::object();
    // The same answer is stored under both keys; code that changes one must change the other, as
    // the masking in `ask` does.
    j["text"] = r.answer;
    j["answer"] = r.answer;
    j["confidence"] = r.confidence;
    j["intent"] = r.intent;
    j["topic"] = r.topic;
    j["domain"] = r.domain;
    j["stages"] = r.stages;
    j["signals"] = r.signals_count;
    j["brain_status"] = r.brain_status;
    j["cache_hit"] = r.cache_hit;
    j["elapsed_ms"] = r.elapsed_ms;
    j["version"] = r.version;
    j["self_contained"] = r.self_contained;
    // Readers can rely on an object here, since any other kind of value is replaced by an empty
    // one.
    j["metadata"] = r.metadata.is_object() ? r.metadata : common::Json::object();
    j["provenance"] = r.provenance.to_dict();
    return j;
}

}  // namespace

RorezE3Adapter::RorezE3Adapter(EngineFactory factory) : factory_(std::move(factory)) {}

common::Json RorezE3Adapter::failure(const std::string& error) {
    common::Json j = common::Json::object();
    j["text"] = "";
    j["answer"] = "";
    j["confidence"] = 0.0;
    j["error"] = error;
    return j;
}

// The caller must hold `mu_`. The first caller pays for the build while others wait on the lock.
void RorezE3Adapter::ensure_loaded_locked() {
    if (loaded_) return;
    const auto start = std::chrono::steady_clock::now();
    try {
        // Thrown inside the try so that a missing factory and an empty result end in the same
        // handler as a failed build.
        if (!factory_) throw std::runtime_error("no engine factory");
        engine_ = factory_();
        if (!engine_) throw std::runtime_error("engine factory returned nothing");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        adapter_log().info("RorezE3 adapter loaded in {:.1f}s", seconds);
    } catch (const std::exception& e) {
        engine_.reset();
        adapter_log().error("RorezE3 load failed: {}", e.what());
    } catch (...) {
        engine_.reset();
        adapter_log().error("RorezE3 load failed: unknown error");
    }
    // Set after success and failure alike, which is what stops a second attempt; `engine_` alone
    // tells the two apart.
    loaded_ = true;
}

common::Json RorezE3Adapter::ask(const std::string& question, const std::string& session_id) {
    // Outside text may carry broken UTF-8; the record is JSON, so it must never pass it on. A secret pasted
    // into the question goes no further than this door: not into the engine's memories and files, its log
    // lines, the answer bridge, or the no-data reply that names the question's topic.
    const std::string sid = common::sanitize_utf8(session_id);
    // Cleaning comes before masking, and the session id is part of the scope passed to the masker.
    // From here on only `q` is used, never the raw question.
    const std::string q = v2::store::mask_secrets(common::sanitize_utf8(question), "roreze3:" + sid);
    // The limit applies to the masked text and counts characters, not bytes: 2000 Thai letters
    // pass although they take 6000 bytes in UTF-8, and 2001 are refused.
    if (common::cp_length(q) > MAX_QUESTION_CHARS) {
        return failure("Question too long (max 2000 chars)");
    }
    common::Json record;
    {
        // Held only for the build and the engine call, so masking, the gate and the sink do not
        // keep other callers waiting.
        std::lock_guard<std::mutex> lock(mu_);
        ensure_loaded_locked();
        if (!engine_) return failure("RorezE3 not available");
        try {
            record = record_of(engine_->ask(q, sid));
        } catch (const std::exception& e) {
            adapter_log().error("RorezE3 ask failed: {}", e.what());
            return failure(e.what());
        } catch (...) {
            adapter_log().error("RorezE3 ask failed: unknown error");
            return failure("unknown error");
        }
    }
    // A value masked before that comes back from the engine's stores goes too.
    for (const char* key : {"answer", "text"})
        if (record.contains(key) && record[key].is_string())
            record[key] = v2::store::get_secret_masker().mask_known(record[key].get<std::string>());
    // Read after the masking above, so the gate and the sink see the same text as the caller.
    const std::string answer = record["answer"].get<std::string>();
    const double confidence = record["confidence"].get<double>();
    // Only an answer the gate admits is handed on for verification and reward: the no-data reply and a
    // refused text are no answer to verify, however confident the engine was.
    if (!answer.empty() && confidence > HANDOFF_MIN_CONFIDENCE &&
        v2::reasoning::reply_answers(q, answer, v2::store::ReplyProvenance::from_dict(record["provenance"]))) {
        // Confidence must be above the limit, so exactly 0.3 is not handed over. The item carries
        // the masked question and the cleaned session id.
        hand_over(AnswerHandoff{q, answer, "roreze3", sid, confidence});
    }
    return record;
}

void RorezE3Adapter::hand_over(const AnswerHandoff& item) {
    AnswerSink sink;
    {
        std::lock_guard<std::mutex> lock(sink_mu_);
        // The sink is copied under its lock and called after the lock is released, so a sink may
        // itself call `set_answer_sink` without deadlock, and a slow one does not block that call.
        // A sink being replaced may still receive this item.
        sink = sink_;
    }
    if (!sink) return;
    try {
        sink(item);
    } catch (...) {
        // The bridge is best effort: its failures never change the caller's answer.
    }
}

ChatResult RorezE3Adapter::chat(const std::string& message, const std::string& session_id) {
    const common::Json r = ask(message, session_id);
    ChatResult out;
    // A failure record yields an empty response and confidence 0.0; its "error" text is not
    // carried over.
    if (r.contains("text") && r["text"].is_string()) out.response = r["text"].get<std::string>();
    if (r.contains("confidence") && r["confidence"].is_number()) {
        out.think_result.confidence = r["confidence"].get<double>();
    }
    out.used_teacher = false;
    return out;
}

common::Json RorezE3Adapter::health() {
    std::lock_guard<std::mutex> lock(mu_);
    // A health check can be the call that builds the engine, and it waits for any question in
    // progress.
    ensure_loaded_locked();
    if (!engine_) {
        common::Json j = common::Json::object();
        j["status"] = "error";
        j["message"] = "RorezE3 not loaded";
        return j;
    }
    try {
        return engine_->health();
    } catch (const std::exception& e) {
        adapter_log().error("RorezE3 health failed: {}", e.what());
        common::Json j = common::Json::object();
        j["status"] = "error";
        j["message"] = e.what();
        return j;
    }
}

common::Json RorezE3Adapter::stats() {
    std::lock_guard<std::mutex> lock(mu_);
    ensure_loaded_locked();
    // An unavailable engine and a failed statistics call both give an empty map; only the latter
    // is logged here.
    if (!engine_) return common::Json::object();
    try {
        return engine_->stats();
    } catch (const std::exception& e) {
        adapter_log().error("RorezE3 stats failed: {}", e.what());
        return common::Json::object();
    }
}

void RorezE3Adapter::set_answer_sink(AnswerSink sink) {
    std::lock_guard<std::mutex> lock(sink_mu_);
    sink_ = std::move(sink);
}

// Does not start a build, but waits while one is running because the build holds `mu_`.
bool RorezE3Adapter::loaded() const {
    std::lock_guard<std::mutex> lock(mu_);
    return loaded_;
}

bool RorezE3Adapter::has_engine() const {
    std::lock_guard<std::mutex> lock(mu_);
    return engine_ != nullptr;
}

RorezE3Adapter& get_roreze3_adapter() {
    // The language runs this initialisation once even when several threads arrive together. The
    // object is left on the heap so that code running during shutdown can still use it.
    static RorezE3Adapter* p = new RorezE3Adapter([] { return make_roreze3_engine(); });
    return *p;
}

RorezE3Adapter& get_rerudi2_adapter() { return get_roreze3_adapter(); }

}  // namespace pipeline::brain::v3
