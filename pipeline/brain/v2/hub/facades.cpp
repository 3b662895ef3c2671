// The hub's facades: one engine each, answered as plain maps for the adapter's users and tools. An absent
// engine counts as a failing one: the caller gets {"error": text} (a list gets a one-element list of it).
//
// The engines that rate or relax a procedure get a free-text idea or problem as a transient procedure
// (its first 50 characters as name, the text as description, no steps); it is never stored.

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/knowledge/concept_set_emergence.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"
#include "pipeline/brain/v2/reasoning/constraint_relaxation.h"
#include "pipeline/brain/v2/reasoning/curiosity.h"
#include "pipeline/brain/v2/reasoning/dream.h"
#include "pipeline/brain/v2/reasoning/novelty.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/reasoning/self_analyzer.h"
#include "pipeline/brain/v2/reasoning/time_traveler.h"
#include "pipeline/brain/v2/reasoning/trend.h"
#include "pipeline/brain/v2/reasoning/whatif.h"
#include "pipeline/brain/v2/store/dedup.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/storage.h"
#include "pipeline/brain/v2/store/tokenizer.h"
#include "pipeline/brain/v2/thinking/debate.h"
#include "pipeline/brain/v2/thinking/delphi.h"
#include "pipeline/brain/v2/thinking/wisdom_crowds.h"

namespace pipeline::brain::v2::hub {

using common::Json;

namespace {

// score_novelty gets its procedure name cut to this length, and the test that looks for a stored
// leftover searches for exactly 50 characters. tokenize_thai cuts its preview with a literal 50 of
// its own, so a change here does not reach it.
constexpr std::size_t TRANSIENT_NAME_CHARS = 50;

// The engine, or the error every facade reports for a missing one.
template <class T>
T& engine_of(const std::shared_ptr<T>& engine, const char* member) {
    // Call this inside the callable given to map_or_error or list_or_error, or inside a try block:
    // the throw is how an absent engine becomes an answer. The member name goes into the text the
    // caller reads, for example "trend is not available".
    if (!engine) throw std::runtime_error(std::string(member) + " is not available");
    return *engine;
}

// Runs the callable and turns a std::exception into a one-key map, so an absent engine and one
// that throws halfway look alike to the caller except for the text. Something thrown that does not
// derive from std::exception still passes through.
template <class Fn>
Json map_or_error(Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        return Json{{"error", e.what()}};
    }
}

// The list counterpart of map_or_error. The facades build their list as a local of the callable,
// so a throw on the third element drops the first two as well: the caller gets either the full
// list or the single error element.
template <class Fn>
Json list_or_error(Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        return Json::array({Json{{"error", e.what()}}});
    }
}

// Only score_novelty uses this; relax_constraints hands its text to the engine unchanged, because
// there the text serves as a name to look up.
store::Procedure transient_procedure(const std::string& text) {
    store::Procedure p;
    p.name = common::cp_prefix(text, TRANSIENT_NAME_CHARS);
    p.description = text;
    return p;
}

// Gives a list a stable order whatever order the engine produced. Elements that are not strings
// are written as their JSON text, so ["b", 2, "a"] becomes ["2", "a", "b"]. Duplicates stay, and a
// value that is not an array gives an empty list.
Json sorted_list(const Json& values) {
    std::vector<std::string> out;
    if (values.is_array())
        for (const auto& v : values) out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    // Strings compare by bytes, which for UTF-8 is code point order and not Thai dictionary order.
    std::sort(out.begin(), out.end());
    return Json(out);
}

}  // namespace

// The exception among the list facades: it has its own try block instead of list_or_error, so a
// failure comes back as an empty list. A caller cannot tell "no gaps" from "no curiosity engine",
// and AbsentOrFailingEnginesGiveTheErrorForm expects just that.
Json RerudI2::discover_gaps(std::size_t top_n) {
    try {
        Json out = Json::array();
        for (const reasoning::KnowledgeGap& g : engine_of(engines.curiosity, "curiosity").scan_gaps(top_n))
            out.push_back(Json{{"concept", g.concept_name}, {"type", g.gap_type}, {"severity", g.severity},
                               {"question", g.question}});
        return out;
    } catch (const std::exception&) {
        return Json::array();
    }
}

// The engine's report is passed on unshaped, so its keys are the engine's to decide.
Json RerudI2::calibrate() {
    return map_or_error([&] { return engine_of(engines.curiosity, "curiosity").calibration_report(); });
}

Json RerudI2::creative_session(std::size_t n_pairs) {
    return list_or_error([&] {
        Json out = Json::array();
        for (const reasoning::CreativeConnection& c : engine_of(engines.curiosity, "curiosity").creative_session(n_pairs))
            out.push_back(Json{{"a", c.concept_a}, {"b", c.concept_b}, {"hypothesis", c.hypothesis},
                               {"plausible", c.plausible}});
        return out;
    });
}

// The found patterns, rules and principles are answered as counts only; their contents stay behind
// in the analysis result.
Json RerudI2::analyze_self() {
    return map_or_error([&] {
        const reasoning::AnalysisResult r = engine_of(engines.self_analyzer, "self_analyzer").analyze();
        // Both sides are cast before dividing, since whole-number division would turn 3 of 4 into
        // 0 instead of 0.75. The lower bound of 1 on the divisor makes an empty history 0 / 1 =
        // 0.0 and not a NaN.
        const double rate = static_cast<double>(r.success_count) /
                            static_cast<double>(std::max<std::size_t>(r.total_records, 1));
        return Json{{"total_records", r.total_records},
                    {"success_rate", rate},
                    {"patterns_found", r.patterns_found.size()},
                    {"rules_extracted", r.rules_extracted.size()},
                    {"principles_extracted", r.principles_extracted.size()}};
    });
}

// The answer has two shapes: with a topic, the engine's own trend map; without one, only a count
// under "data_points". An empty string still counts as a topic, since only the presence of the
// optional is tested.
Json RerudI2::get_trends(const std::optional<std::string>& topic) {
    return map_or_error([&] {
        auto& trend = engine_of(engines.trend, "trend");
        if (topic) return trend.analyze(*topic).to_dict();
        // The count is the engine's "topics_tracked" figure under another key, with 0 when the
        // statistics lack it.
        return Json{{"data_points", trend.stats().value("topics_tracked", int64_t{0})}};
    });
}

// The count goes to the engine unchecked; one that the engine refuses by throwing comes back as
// the one-element error list.
Json RerudI2::dream_session(int count, const std::optional<std::string>& seed) {
    return list_or_error([&] {
        auto& dream = engine_of(engines.dream, "dream");
        // The reasoning engine is optional here: without it the dream engine works over an empty
        // map, and no error is reported. Only the dream engine itself is required. whatif,
        // delphi_consensus and crowd_wisdom follow the same rule.
        const auto procedures = engines.reasoning ? reasoning::ProcedureMap::copy_of(*engines.reasoning)
                                                  : reasoning::ProcedureMap();
        Json out = Json::array();
        for (const reasoning::Dream& d : dream.dream(procedures, count, seed).dreams)
            out.push_back(Json{{"theme", d.seed_topic}, {"narrative", d.insight}});
        return out;
    });
}

Json RerudI2::debate_topic(const std::string& question) {
    return map_or_error([&] {
        const thinking::DebateResult r = engine_of(engines.debate, "debate").debate(question);
        // An empty conclusion is a normal outcome, not an error: the caller gets a fixed Thai
        // sentence saying that nothing could be concluded yet, and no "rounds" key. Code reading
        // "rounds" must allow for its absence.
        if (r.conclusion.empty()) return Json{{"conclusion", "ยังสรุปไม่ได้"}};
        return Json{{"conclusion", r.conclusion}, {"rounds", r.rounds.size()}};
    });
}

Json RerudI2::whatif(const std::string& hypothesis) {
    return map_or_error([&] {
        auto& engine = engine_of(engines.whatif_engine, "whatif_engine");
        const auto procedures = engines.reasoning ? reasoning::ProcedureMap::copy_of(*engines.reasoning)
                                                  : reasoning::ProcedureMap();
        Json consequences = Json::array();
        // The loop reads the data member straight from the call's result. If this became an
        // accessor returning a reference into a temporary result, the temporary could be gone
        // before the loop body runs.
        for (const reasoning::Consequence& c : engine.analyze(hypothesis, procedures).consequences)
            consequences.push_back(Json{{"description", c.description}, {"likelihood", c.probability}});
        return Json{{"hypothesis", hypothesis}, {"consequences", consequences}};
    });
}

// Unlike dream_session and whatif, this passes an empty procedure map even when a reasoning engine
// is present, so the hub's procedures do not reach the analysis through that argument.
Json RerudI2::time_travel(const std::string& topic) {
    return map_or_error([&] {
        const reasoning::TimeTravelResult r =
            engine_of(engines.time_traveler, "time_traveler").analyze(topic, reasoning::ProcedureMap());
        Json insights = Json::array();
        // Insights keep time order: past, present, future, then the overall pattern and the
        // recommendation. Empty texts are skipped, so one past view, two present views of which
        // one is empty, one future view and a pattern without a recommendation give four insights.
        // Looping over pointers avoids copying the three lists.
        for (const auto* views : {&r.past_views, &r.present_views, &r.future_views})
            for (const reasoning::TimeView& v : *views)
                if (!v.observation.empty()) insights.push_back(v.observation);
        if (!r.pattern_across_time.empty()) insights.push_back(r.pattern_across_time);
        if (!r.recommendation.empty()) insights.push_back(r.recommendation);
        return Json{{"topic", topic}, {"insights", insights}};
    });
}

// The reply repeats the whole idea; the cut to 50 characters touches only the name of the
// transient procedure.
Json RerudI2::score_novelty(const std::string& idea) {
    return map_or_error([&] {
        const reasoning::NoveltyScore s = engine_of(engines.novelty, "novelty").score(transient_procedure(idea));
        return Json{{"idea", idea}, {"score", s.novelty}, {"explanation", s.reasoning}};
    });
}

Json RerudI2::relax_constraints(const std::string& problem) {
    return map_or_error([&] {
        auto& engine = engine_of(engines.constraint, "constraint");
        // The engine relaxes a stored procedure's constraints by name: a problem naming one is relaxed, one
        // variant per constraint. Any other text has no stored constraints, and the problem stays as it is.
        const std::vector<reasoning::RelaxationResult> results = engine.relax(problem);
        // "relaxed" is the problem text itself here but a list of maps below, and
        // "constraints_relaxed" exists only below. A caller has to check the type before reading
        // it.
        if (results.empty()) return Json{{"original", problem}, {"relaxed", problem}};
        Json relaxed = Json::array();
        for (const auto& r : results) relaxed.push_back(r.to_dict());
        // The count is taken from results and not from the list being moved, so it holds whatever
        // order the values are evaluated in.
        return Json{{"original", problem}, {"relaxed", std::move(relaxed)}, {"constraints_relaxed", results.size()}};
    });
}

Json RerudI2::delphi_consensus(const std::string& question) {
    return map_or_error([&] {
        auto& delphi = engine_of(engines.delphi, "delphi");
        const auto procedures = engines.reasoning ? reasoning::ProcedureMap::copy_of(*engines.reasoning)
                                                  : reasoning::ProcedureMap();
        const thinking::DelphiResult r = delphi.deliberate(question, procedures);
        // Without a final answer the consensus is a fixed Thai text and "rounds" is left out, as
        // in debate_topic.
        if (r.final_answer.empty()) return Json{{"question", question}, {"consensus", "ไม่มี consensus"}};
        return Json{{"question", question}, {"consensus", r.final_answer}, {"rounds", r.rounds.size()}};
    });
}

Json RerudI2::crowd_wisdom(const std::string& question) {
    return map_or_error([&] {
        auto& crowd = engine_of(engines.wisdom, "wisdom");
        const auto procedures = engines.reasoning ? reasoning::ProcedureMap::copy_of(*engines.reasoning)
                                                  : reasoning::ProcedureMap();
        const thinking::CrowdResult r = crowd.aggregate(question, procedures);
        // Both outcomes carry the same two keys, so only the fixed Thai text, which says there is
        // not enough data, marks a question the crowd could not answer.
        if (r.aggregated_answer.empty()) return Json{{"question", question}, {"conclusion", "ไม่พอข้อมูล"}};
        return Json{{"question", question}, {"conclusion", r.aggregated_answer}};
    });
}

Json RerudI2::compress_text(const std::string& text) {
    return map_or_error([&] {
        auto& storage = engine_of(engines.storage, "storage");
        // One mutex covers storage, tokenizer and deduplication, so compress_text, tokenize_thai
        // and dedup_check wait for each other. Holding it over both store and stats keeps another
        // of these calls from slipping between them. The engine is looked up first, so an absent
        // one is reported without waiting, and a throw releases the lock on its way to
        // map_or_error.
        std::lock_guard lock(single_owner_mu_);
        const int64_t id = storage.store(text);
        // The statistics are const, and operator[] on a const JSON object must not be given a
        // missing key; each read below therefore asks contains first and falls back to 0 or "N/A".
        const Json stats = storage.stats();
        return Json{{"entry_id", id},
                    {"total_entries", stats.contains("total_entries") ? stats["total_entries"] : Json(0)},
                    {"compression_ratio",
                     stats.contains("compression_ratio") ? stats["compression_ratio"] : Json("N/A")}};
    });
}

// Encodes the text and decodes it again, so "decode_ok" tells whether this very text survives the
// round trip. Sizes, ratio and comparison use the whole text; only the echoed "text" is cut.
Json RerudI2::tokenize_thai(const std::string& text) {
    return map_or_error([&] {
        auto& tokenizer = engine_of(engines.thai_tokenizer, "thai_tokenizer");
        std::lock_guard lock(single_owner_mu_);
        const store::Bytes encoded = tokenizer.encode(text);
        const std::string decoded = tokenizer.decode(encoded);
        // Original bytes per encoded byte: 30 bytes encoded in 12 give 2.5, and above 1 means the
        // text shrank. Sizes are in bytes, and a Thai character takes three in UTF-8. An empty
        // encoding divides by 1, so empty text gives 0.0.
        const double ratio = static_cast<double>(text.size()) / static_cast<double>(std::max<std::size_t>(encoded.size(), 1));
        return Json{{"text", common::cp_prefix(text, 50)},
                    {"encoded_size", encoded.size()},
                    {"original_size", text.size()},
                    {"ratio", common::py_round(ratio, 2)},
                    {"decode_ok", decoded == text}};
    });
}

// Not a read-only check: add registers the text, so asking twice about the same new text answers
// "new" first and "exact" the second time.
Json RerudI2::dedup_check(const std::string& text) {
    return map_or_error([&] {
        auto& dedup = engine_of(engines.dedup, "dedup");
        std::lock_guard lock(single_owner_mu_);
        const store::DedupResult r = dedup.add(text);
        // is_near counts only once the text is known to be a duplicate; otherwise the method is
        // "new" whatever that flag holds.
        const char* method = !r.is_duplicate ? "new" : r.is_near ? "near" : "exact";
        // A negative original_id means there is no original and becomes null. Zero is a real id,
        // so the test must stay >= 0.
        return Json{{"is_duplicate", r.is_duplicate},
                    {"duplicate_of", r.original_id >= 0 ? Json(r.original_id) : Json(nullptr)},
                    {"chunk_id", r.chunk_id},
                    {"method", method}};
    });
}

Json RerudI2::concept_compare(const std::string& a, const std::string& b) {
    return map_or_error([&] {
        const Json r = engine_of(engines.concept_network, "concept_network").compare(a, b);
        return Json{{"similarities", sorted_list(r.value("similarities", Json::array()))},
                    {"differences_a", sorted_list(r.value("differences_a", Json::array()))},
                    {"differences_b", sorted_list(r.value("differences_b", Json::array()))},
                    {"relationship", r.value("relationship", std::string("unknown"))},
                    {"similarity", common::py_round(r.value("similarity", 0.0), 3)}};
    });
}

Json RerudI2::concept_bridges(const std::string& a, const std::string& b) {
    return list_or_error([&] {
        Json out = Json::array();
        // Bridges keep the order the network returns them in; rounding is for display and comes
        // after that order is set, so neighbours may show equal scores.
        for (const knowledge::Bridge& br : engine_of(engines.concept_network, "concept_network").find_bridges(a, b))
            out.push_back(Json{{"name", br.name},
                               {"score_a", common::py_round(br.score_a, 3)},
                               {"score_b", common::py_round(br.score_b, 3)}});
        return out;
    });
}

Json RerudI2::concept_discover(std::size_t max_discoveries) {
    return list_or_error([&] {
        Json out = Json::array();
        for (const knowledge::EmergentConcept& c :
             engine_of(engines.concept_network, "concept_network").auto_discover(max_discoveries))
            out.push_back(Json{{"name", c.name},
                               {"operation", c.operation},
                               {"confidence", common::py_round(c.confidence, 2)},
                               {"explanation", c.explanation},
                               {"properties_count", c.properties.size()}});
        return out;
    });
}

Json RerudI2::concept_grow() {
    return map_or_error([&] {
        auto& growth = engine_of(engines._growth, "_growth");
        // Both engines are fetched before the cycle starts, so a missing network is reported
        // before growth has changed something.
        auto& network = engine_of(engines.concept_network, "concept_network");
        const std::size_t accepted = growth.grow_cycle(true).size();
        // The pending and total figures are read after the cycle and describe the state it left
        // behind.
        return Json{{"accepted", accepted}, {"pending", growth.pending_count()}, {"total_concepts", network.store()->size()}};
    });
}

Json RerudI2::concept_infer(const std::string& query) {
    return map_or_error([&] { return engine_of(engines.concept_network, "concept_network").infer_topic(query); });
}

}  // namespace pipeline::brain::v2::hub
