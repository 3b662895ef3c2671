/*
 * Turns outside answer sources into one common teacher-answer map, or into nothing when a source
 * fails or says too little. The web teacher searches first and passes the question on to its
 * fallback teacher when the search is backing off, fails or finds too little; the engine teacher
 * filters out short, unsure and apologetic replies. Both fetch their engine on first use through
 * an injected function and keep a plain pointer to it, so the object that function returns must
 * outlive the teacher.
 */
#include "pipeline/brain/v2/reasoning/reasoning_teachers.h"

#include <exception>

#include <fmt/format.h>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/store/reply_marks.h"
#include "pipeline/brain/v2/store/reply_provenance.h"
#include "pipeline/brain/v2/store/secret_mask.h"
#include "pipeline/brain/v3/adapter.h"
#include "tools/web_research.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;

namespace {

spdlog::logger& reasoning_teachers_log() { return common::logger("cognara.v2.reasoning"); }

// A teacher's answer with where it came from: the answer gate refuses an answer whose teacher said nothing.
Json teacher_answer(const std::string& method, const std::string& text, const store::ReplyProvenance& provenance) {
    // The same text fills the answer, the explanation and the single step, so a reader of any of
    // the three gets the whole reply.
    return Json{{"method", method},
                {"answer", text},
                {"explanation", text},
                {"steps", Json::array({text})},
                {"provenance", provenance.to_dict()}};
}

// A fraction as a whole percentage without the sign: 0.5 gives "50".
std::string percent(double confidence) { return fmt::format("{:.0f}", confidence * 100.0); }

}  // namespace

std::optional<Json> Teacher::ask(const std::string&, const std::string&) { return std::nullopt; }

// --- GPT4oTeacher ----------------------------------------------------------------------------------------------

GPT4oTeacher::GPT4oTeacher(AdapterAccessor accessor) : accessor_(std::move(accessor)) {
    // The accessor is only stored here, so building a teacher fetches nothing. The lambda spells
    // out its reference return type because a deduced one would return the adapter by value.
    if (!accessor_) accessor_ = []() -> v3::RorezE3Adapter& { return v3::get_roreze3_adapter(); };
}

v3::RorezE3Adapter* GPT4oTeacher::adapter() {
    // The lock is held through the fetch, so threads that ask together wait for one fetch and
    // share its result or its failure. The accessor must therefore not ask this same teacher: the
    // mutex is not recursive.
    std::lock_guard lock(mu_);
    if (adapter_ || unavailable_) return adapter_;
    try {
        adapter_ = &accessor_();
    } catch (const std::exception& e) {
        // adapter_ stays null, so this call returns null as well, and later calls leave at the
        // check above without another fetch.
        unavailable_ = true;
        reasoning_teachers_log().debug("RorezE3 teacher: {}", e.what());
    } catch (...) {
        unavailable_ = true;
        reasoning_teachers_log().debug("RorezE3 teacher: unknown failure");
    }
    return adapter_;
}

std::optional<Json> GPT4oTeacher::ask(const std::string& problem, const std::string& context) {
    v3::RorezE3Adapter* engine = adapter();
    if (!engine) return std::nullopt;
    try {
        // Problem "q?" with context "keywords: []" becomes "q?\n\nContext: keywords: []", stripped
        // at both ends. Without a context the problem goes out exactly as it came.
        const std::string question = context.empty() ? problem : common::strip(problem + "\n\nContext: " + context);
        const Json reply = engine->ask(question);
        // "text" wins whenever it is present: if it is not a string the result is nothing, and
        // "answer" is not tried.
        const auto it = reply.contains("text") ? reply.find("text") : reply.find("answer");
        if (it == reply.end() || !it->is_string()) return std::nullopt;
        const std::string text = common::strip(it->get<std::string>());
        // Length is counted in characters after stripping, so padding cannot lift a reply over the
        // limit.
        if (common::cp_length(text) < MIN_REPLY_CHARS) {
            // A reply this short may carry its reason under "error"; that goes to the log only,
            // since the caller just sees nothing.
            if (const auto err = reply.find("error"); err != reply.end() && err->is_string())
                reasoning_teachers_log().debug("RorezE3 teacher: {}", err->get<std::string>());
            return std::nullopt;
        }
        // The engine's own apology ("ขออภัยครับ ผมยังไม่มีข้อมูล…") or a reply it barely trusts is no lesson:
        // taken as an answer it would be learned and served back as knowledge.
        const auto conf = reply.find("confidence");
        // A missing or non-numeric confidence counts as 0.0 and is refused by the next check.
        const double confidence = conf != reply.end() && conf->is_number() ? conf->get<double>() : 0.0;
        if (confidence <= MIN_ENGINE_CONFIDENCE || is_no_data_reply(text)) {
            reasoning_teachers_log().debug("RorezE3 teacher: no answer (confidence {:.2f})", confidence);
            return std::nullopt;
        }
        // Where the engine's reply came from, as the engine says; a reply that says nothing is unknown.
        store::ReplyProvenance provenance =
            store::ReplyProvenance::from_dict(reply.contains("provenance") ? reply["provenance"] : Json());
        // The engine says in its record when it read the clock; such a reply is true only now.
        const auto intent = reply.find("intent");
        if (intent != reply.end() && intent->is_string() && intent->get<std::string>() == "datetime") {
            // Provenance stated by the engine is kept; the clock kind only fills in for an unknown
            // one.
            if (!provenance.known()) provenance = store::ReplyProvenance::clock();
            return teacher_answer("teacher_roreze3", store::mark_about_now(text), provenance);
        }
        return teacher_answer("teacher_roreze3", text, provenance);
    } catch (const std::exception& e) {
        // Unlike a failed fetch, a failed ask is not remembered: the next ask goes to the engine
        // again.
        reasoning_teachers_log().debug("RorezE3 teacher: {}", e.what());
    } catch (...) {
        reasoning_teachers_log().debug("RorezE3 teacher: unknown failure");
    }
    return std::nullopt;
}

// --- WebResearchTeacher ----------------------------------------------------------------------------------------

WebResearchTeacher::WebResearchTeacher(std::shared_ptr<Teacher> fallback_teacher, EngineFactory factory,
                                       ResearchFn research, common::Clock clock)
    : fallback_(std::move(fallback_teacher)),
      factory_(std::move(factory)),
      research_(std::move(research)),
      clock_(clock ? std::move(clock) : common::system_clock()) {
    // Neither default runs here; the engine is fetched when ask first gets as far as needing it.
    if (!factory_) factory_ = []() -> tools::WebResearchEngine& { return tools::get_engine(); };
    if (!research_)
        research_ = [](tools::WebResearchEngine& engine, const std::string& query) {
            return engine.smart_research(query);
        };
}

// Every refusal in ask ends here. The fallback gets the problem and context as the caller gave
// them, without the masking applied to the web query.
std::optional<Json> WebResearchTeacher::fall_back(const std::string& problem, const std::string& context) {
    if (!fallback_) return std::nullopt;
    try {
        return fallback_->ask(problem, context);
    } catch (...) {
        return std::nullopt;  // teachers do not throw, but a foreign fallback must not break the chain
    }
}

// The factory runs outside the lock, so a slow load does not hold up other threads. A failed load
// stores nothing and starts no back-off, which is why the next ask tries it again.
tools::WebResearchEngine* WebResearchTeacher::engine() {
    {
        std::lock_guard lock(mu_);
        if (engine_) return engine_;
    }
    tools::WebResearchEngine* made = nullptr;
    try {
        made = &factory_();
    } catch (const std::exception& e) {
        reasoning_teachers_log().warn("WebResearchTeacher: can't import engine: {}", e.what());
        return nullptr;
    } catch (...) {
        reasoning_teachers_log().warn("WebResearchTeacher: can't import engine: unknown failure");
        return nullptr;
    }
    std::lock_guard lock(mu_);
    // Two threads may both have run the factory; the first pointer stored wins and both callers
    // return that one.
    if (!engine_) engine_ = made;
    return engine_;
}

std::optional<Json> WebResearchTeacher::ask(const std::string& problem, const std::string& context) {
    bool backing_off = false;
    {
        std::lock_guard lock(mu_);
        // After a failure at second 1000, an ask at 1299.9 still backs off and one at 1300 does
        // not. A later success does not clear the time; it simply grows too old to matter.
        backing_off = last_failure_ && clock_() - *last_failure_ < BACKOFF_S;
    }
    // The web failed a moment ago: spare it until the back-off has run out.
    if (backing_off) return fall_back(problem, context);
    tools::WebResearchEngine* web = engine();
    if (!web) return fall_back(problem, context);

    // The search services are outside: nothing pasted into the problem or its context reaches them.
    const std::string query = store::mask_secrets(context.empty() ? problem : problem + " " + context);
    tools::ResearchResult result;
    // A standard exception, any other throw and a result that reports its services as failed all
    // end up in this one string, and only these start the back-off.
    std::optional<std::string> failure;
    try {
        result = research_(*web, query);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    if (!failure && result.services_failed) failure = "every search service failed";
    if (failure) {
        reasoning_teachers_log().warn("WebResearchTeacher error: {}", *failure);
        {
            std::lock_guard lock(mu_);
            // Read after the search has ended, so the back-off runs from the failure and not from
            // the start of the ask. The lock ends with this block, before the fallback is asked.
            last_failure_ = clock_();
        }
        return fall_back(problem, context);
    }

    // Both limits are inclusive: 31 characters at 0.5 pass, while 30 characters or 0.49 fall back.
    // The length is that of the bare answer, before the source line is added.
    if (result.confidence < MIN_CONFIDENCE || common::cp_length(result.answer) < MIN_ANSWER_CHARS) {
        // Too little found is no failure of the web: no back-off.
        reasoning_teachers_log().info("WebResearchTeacher: low quality ({}%), falling back",
                                      percent(result.confidence));
        return fall_back(problem, context);
    }
    std::string text = result.answer;
    if (!result.sources.empty()) {
        std::vector<std::string> domains;
        // Looks at the first three sources only; an empty domain among them is skipped and not
        // replaced by a later one.
        for (std::size_t i = 0; i < result.sources.size() && i < 3; ++i)
            if (!result.sources[i].domain.empty()) domains.push_back(result.sources[i].domain);
        text += "\n\nแหล่งอ้างอิง: " + common::join(domains, ", ");
    }
    reasoning_teachers_log().info("WebResearchTeacher: '{}' → {} ({} domains, {}% confidence)",
                                  common::cp_prefix(problem, 40), result.quality_level, result.unique_domains,
                                  percent(result.confidence));
    Json urls = Json::array();
    // The same rule with a window of five: an empty URL in it shortens the list.
    for (std::size_t i = 0; i < result.sources.size() && i < 5; ++i)
        if (!result.sources[i].url.empty()) urls.push_back(result.sources[i].url);
    // Found by a search for this question: an entry whose words must hold the question's subject.
    Json out = teacher_answer("web_research", text, store::ReplyProvenance::knowledge("web_research", ""));
    out["confidence"] = result.confidence;
    out["quality"] = result.quality_level;
    out["sources"] = std::move(urls);
    return out;
}

// --- MockTeacher -----------------------------------------------------------------------------------------------

void MockTeacher::add_answer(const std::string& keyword, Json answer) {
    std::lock_guard lock(mu_);
    // A keyword added twice keeps both entries, but the earlier one answers. An empty keyword
    // matches every problem.
    answers_.emplace_back(common::lower(keyword), std::move(answer));
}

std::optional<Json> MockTeacher::ask(const std::string& problem, const std::string&) {
    const std::string text = common::lower(problem);
    std::lock_guard lock(mu_);
    // The order of adding decides, not the position in the problem, and a keyword also matches
    // inside a longer word.
    for (const auto& [keyword, answer] : answers_)
        if (text.find(keyword) != std::string::npos) return answer;
    return std::nullopt;
}

}  // namespace pipeline::brain::v2::reasoning
