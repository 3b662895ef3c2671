// brain_answer (through the answer adapter) and the legacy vector compute.

#include <cstdlib>
#include <string>
#include <vector>

#include "common/hash.h"
#include "common/json.h"
#include "common/mt19937.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/store/reply_provenance.h"
#include "pipeline/brain/v2/store/secret_mask.h"
#include "pipeline/brain/v3/adapter.h"
#include "pipeline/brain/v3/pipeline.h"
#include "pipeline/brain/v3/quick_replies.h"
#include "velk/compute/tasks.h"
#include "velk/compute/tasks_util.h"

namespace velk::compute {

using common::Json;

namespace {

Json brain_error(const std::string& message) {
    return Json{{"success", false},
                {"answer", ""},
                {"confidence", 0.0},
                {"error", message},
                {"verification_hash", verification_hash(message)}};
}

// Keyword fallback for a node without an answer engine.
Json brain_fallback(const std::string& text) {
    const Json kw = keyword_extract(Json{{"text", text}, {"max_keywords", 5}});
    std::vector<std::string> words;
    for (const auto& w : kw["keywords"]) words.push_back(w.get<std::string>());
    const std::string answer = "Keywords: " + util::join_first(words, words.size(), ", ");
    const Json& topics = kw["topics"];
    // Keywords are no answer to the question: the fallback says so.
    return Json{{"success", false},
                {"answer", answer},
                {"confidence", 0.1},
                {"intent", "unknown"},
                {"topic", topics.empty() ? Json("") : topics[0]},
                {"brain_version", "fallback"},
                {"self_contained", false},
                {"verification_hash", verification_hash(answer)}};
}

Json field_or(const Json& record, const char* key, Json fallback) {
    const auto it = record.find(key);
    return it == record.end() ? fallback : *it;
}

std::string text_field(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The generator is seeded with the seed's magnitude (negative seeds give the same draws).
uint64_t seed_magnitude(const Json& payload) {
    const auto it = payload.find("noise_seed");
    if (it == payload.end()) return 0;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer()) {
        const int64_t s = it->get<int64_t>();
        return s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
    }
    throw TaskError("noise_seed must be an integer");
}

}  // namespace

uint64_t payload_seed(const Json& payload) {
    const std::string digest = common::sha256(common::canonical_dumps(payload, false, true));
    uint64_t seed = 0;
    for (int i = 0; i < 8; ++i) seed = (seed << 8) | static_cast<uint8_t>(digest[static_cast<std::size_t>(i)]);
    return seed;
}

Json brain_answer(const Json& payload) {
    return brain_answer(payload, pipeline::brain::v3::get_roreze3_adapter());
}

Json brain_answer(const Json& payload, pipeline::brain::v3::RorezE3Adapter& adapter) {
    util::require_map(payload);
    const std::string text = util::get_text(payload, "text");
    const std::string session_id = util::get_text(payload, "session_id");
    if (util::blank(text))
        return Json{{"success", false}, {"answer", ""}, {"confidence", 0.0}, {"verification_hash", "empty"}};

    Json record;
    try {
        // Every choice the engine makes at random is drawn from a generator seeded by the payload, so every
        // node with the same data files gives the same answer and hash for this task.
        pipeline::brain::v3::SeededReplyChoices reproducible(payload_seed(payload));
        record = adapter.ask(text, session_id);
    } catch (const std::exception& e) {
        return brain_error(e.what());
    }
    // The adapter answers with a failure record instead of throwing; a node whose engine could not be
    // built is a node without an answer engine. (A question refused before the first build leaves the
    // adapter unloaded, and is reported as the error it is.)
    if (adapter.loaded() && !adapter.has_engine()) return brain_fallback(text);
    if (!record.is_object()) return brain_error("answer engine returned no record");
    if (const auto err = record.find("error"); err != record.end())
        return brain_error(err->is_string() ? err->get<std::string>() : err->dump());

    std::string answer = text_field(record, "answer");
    if (answer.empty()) answer = text_field(record, "text");
    const Json provenance = field_or(record, "provenance", Json{{"kind", "unknown"}});
    // The task hands on only what the gate admits for this question, judged on the question as the
    // engine saw it (its secrets masked); anything else goes out as the engine's no-data reply and says
    // it is no answer, so neither a node nor the bridge passes a refused text on as an answer.
    const std::string asked = pipeline::brain::v2::store::get_secret_masker().mask_known(text);
    const bool answers = pipeline::brain::v2::reasoning::reply_answers(
        asked, answer, pipeline::brain::v2::store::ReplyProvenance::from_dict(provenance));
    if (!answers && !pipeline::brain::v2::reasoning::is_no_data_reply(common::strip(answer)))
        answer = pipeline::brain::v3::no_data_reply();
    return Json{{"success", answers},
                {"answer", answer},
                {"confidence", field_or(record, "confidence", 0.0)},
                {"intent", field_or(record, "intent", "")},
                {"topic", field_or(record, "topic", "")},
                {"domain", field_or(record, "domain", "")},
                {"stages", field_or(record, "stages", Json::array())},
                // Where the answer came from, as the engine said; a record that says nothing is unknown.
                {"provenance", provenance},
                {"brain_version", field_or(record, "version", "v3")},
                {"self_contained", true},
                {"verification_hash", verification_hash(answer)}};
}

Json legacy_compute(const Json& payload) {
    util::require_map(payload);
    std::vector<double> x;
    if (const auto it = payload.find("input_vector"); it != payload.end()) {
        if (!it->is_array()) throw TaskError("input_vector must be a list of numbers");
        if (it->size() > MAX_VECTOR_LEN)
            throw TaskError("input_vector is too long (max " + std::to_string(MAX_VECTOR_LEN) + " values)");
        for (const auto& v : *it) {
            if (v.is_boolean())
                x.push_back(v.get<bool>() ? 1.0 : 0.0);
            else if (v.is_number())
                x.push_back(v.get<double>());
            else
                throw TaskError("input_vector must be a list of numbers");
        }
    }
    const uint64_t seed = seed_magnitude(payload);
    if (x.empty()) return Json{{"result", Json::array()}, {"verification_hash", "empty"}};

    common::MT19937 rng(seed);
    std::vector<double> result;
    result.reserve(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double sum = 0.0;
        for (double xj : x) sum += xj * (0.5 + 0.5 * rng.random());
        result.push_back(common::py_round(sum, 6));
    }
    std::string vs = "[";
    for (std::size_t i = 0; i < result.size() && i < 4; ++i) {
        if (i) vs += ", ";
        vs += common::float_text(result[i]);
    }
    vs += "]";
    return Json{{"result", result}, {"verification_hash", verification_hash(vs)}};
}

}  // namespace velk::compute
