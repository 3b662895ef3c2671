// The compose stage: new text from earlier stage answers and knowledge, trying composition, the novel
// reasoner, the best single answer or an extractive summary, principle and procedure composition and the
// generators, within a deadline of its own.
#include <algorithm>

#include "common/text.h"
#include "pipeline/brain/v2/compose/composition_engine.h"
#include "pipeline/brain/v2/compose/sentence_algebra.h"
#include "pipeline/brain/v2/generate/creative_engine.h"
#include "pipeline/brain/v2/generate/generative_engine.h"
#include "pipeline/brain/v2/generate/text_generator.h"
#include "pipeline/brain/v2/store/reply_marks.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_support.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_worker.h"

namespace pipeline::brain::v2::thinking {

using common::Json;
using namespace stage_detail;

namespace {

// The budget is compared with the clock between steps, so a step already running is not cut short.
// The composition wait of 4.0 s leaves about half a second before the first check would end the
// stage.
constexpr double COMPOSE_DEADLINE_S = 4.5;
constexpr double COMPOSE_WAIT_S = 4.0;

// Lower-cases the question and keeps the words of two code points or more. Duplicates stay, so a
// word asked twice weighs twice in the scores built from this list.
std::vector<std::string> question_words(const std::string& question) {
    std::vector<std::string> out;
    for (std::string& w : common::split(common::lower(question)))
        if (common::cp_length(w) >= 2) out.push_back(std::move(w));
    return out;
}

}  // namespace

// Takes up to three sentences from each result, scores them against the question's words and fills
// the summary from the best score down until the next sentence would pass the limit. Lengths are
// in code points. It returns an empty string when no result has an answer of at least 10 code
// points, so callers must test the length.
std::string extractive_summary(const std::vector<Json>& results, const std::string& question, std::size_t limit) {
    const std::vector<std::string> qwords = question_words(question);
    struct Sentence {
        std::string text;
        std::string title;
        double score;
    };
    std::vector<Sentence> all;
    for (const Json& r : results) {
        const std::string answer = answer_of(r);
        if (common::cp_length(answer) < 10) continue;
        std::vector<std::string> sentences;
        // The ideographic stop is turned into "." first so that one split serves both kinds of
        // text. The split drops the stops, so the summary's sentences carry none.
        for (const std::string& s : common::split(common::replace_all(answer, "。", "."), ".")) {
            std::string t = common::strip(s);
            if (common::cp_length(t) >= 10) sentences.push_back(std::move(t));
        }
        // An answer made of short pieces alone still gives one candidate, its first 200 code
        // points.
        if (sentences.empty()) sentences.push_back(common::cp_prefix(answer, 200));
        // The cut comes before scoring: the opening sentences of an answer are the ones that
        // compete, and a long answer cannot crowd out the others.
        if (sentences.size() > 3) sentences.resize(3);
        const std::string title = title_of(r);
        for (std::string& s : sentences) {
            const std::string ls = common::lower(s);
            std::vector<std::string> swords = common::split(ls);
            // Whole-word matches. They count as a fraction of the question's words, from 0 to 1.
            double shared = 0;
            for (const std::string& w : qwords)
                if (std::find(swords.begin(), swords.end(), w) != swords.end()) ++shared;
            // A question without usable words would divide by zero; its sentences start from 0 and
            // keep the search order.
            double score = qwords.empty() ? 0.0 : shared / static_cast<double>(qwords.size());
            // The substring bonus also reaches words inside text written without spaces, where the
            // whole-word test finds nothing. For the question "tcp port" and the sentence "tcp
            // uses a port number", the score is 2/2 plus 0.3 twice, 1.6.
            for (const std::string& w : qwords)
                if (common::cp_length(w) >= 3 && ls.find(w) != std::string::npos) score += 0.3;
            all.push_back({std::move(s), title, score});
        }
    }
    // Stability matters: sentences with equal scores keep the order of the search results, and
    // within a result the order of the text.
    std::stable_sort(all.begin(), all.end(), [](const Sentence& a, const Sentence& b) { return a.score > b.score; });
    std::vector<std::string> taken, used_titles;
    std::size_t length = 0;
    for (const Sentence& s : all) {
        // The first two sentences may share a title. From the third on, a title already used is
        // passed over, which spreads the rest of the summary over other entries.
        if (taken.size() >= 2 && std::find(used_titles.begin(), used_titles.end(), s.title) != used_titles.end())
            continue;
        // The extra one is the space that the join puts between sentences. With 120 code points
        // taken, a sentence of 80 brings the length to 201.
        const std::size_t add = common::cp_length(s.text) + (taken.empty() ? 0 : 1);
        // Filling stops at the first sentence that does not fit; shorter ones further down are not
        // tried. If the best sentence alone is over the limit, the summary is empty.
        if (length + add > limit) break;
        taken.push_back(s.text);
        used_titles.push_back(s.title);
        length += add;
    }
    return common::join(taken, " ");
}

// Runs its steps in a fixed order and returns the first answer that passes that step's own length
// and confidence tests. A missing collaborator, a rejected answer and an exception have the same
// effect: the next step gets its turn. Moving a step therefore changes which answer wins.
StageResult compose_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx) {
    const StageTimer timer;
    const common::Clock& clock = pipeline.clock();
    const double deadline = clock() + COMPOSE_DEADLINE_S;
    const auto& c = pipeline.collaborators();
    const std::string& q = ctx.question;
    // The engines below get a definite intent, while ctx.intent_type itself is left as it was.
    const std::string intent = ctx.intent_type.empty() || ctx.intent_type == "unknown" ? "explain" : ctx.intent_type;
    // Turns an exception from a step into "no answer", logged at debug level, so that one failing
    // engine does not end the stage.
    auto guarded = [](const char* step, auto&& fn) -> std::optional<StageResult> {
        try {
            return fn();
        } catch (const std::exception& e) {
            stage_log().debug("compose {} failed: {}", step, e.what());
            return std::nullopt;
        }
    };

    // The question with earlier findings attached goes to the composition engine alone; the later
    // steps search and generate from the plain question.
    std::string enriched = q;
    {
        std::vector<std::string> prior;
        // At most two answers from the infer and chain stages are attached, in the order of
        // prior_results and cut to 200 code points.
        for (const StageResult* p : ctx.prior_results)
            if ((p->stage == "infer" || p->stage == "chain") && p->answer && prior.size() < 2)
                prior.push_back(common::cp_prefix(*p->answer, 200));
        if (!prior.empty()) enriched += "\n\n[ข้อมูลจาก inference]\n" + common::join(prior, "\n");
    }

    // An engine set on the context takes precedence over the pipeline's own. It is skipped until
    // its heavy part is built.
    auto composition = ctx.composition ? ctx.composition : pipeline.composition();
    if (composition && composition->heavy_built())
        if (auto r = guarded("composition", [&]() -> std::optional<StageResult> {
                // Copies, because the worker can outlast the wait. Its lambda captures by value
                // and must not refer to this stage's locals or to the context.
                const std::string topic = ctx.topic, intent_arg = intent;
                auto out = run_on_worker_for<std::optional<compose::ComposedAnswer>>(
                    "compose", COMPOSE_WAIT_S,
                    [composition, enriched, intent_arg, topic] { return composition->compose(enriched, intent_arg, topic); });
                // Two levels of optional: the outer is empty when the worker delivered nothing in
                // time, the inner when the engine had no answer. Both must hold a value before the
                // double dereference below.
                if (!out.value || !*out.value) return std::nullopt;
                const compose::ComposedAnswer& a = **out.value;
                if (common::cp_length(a.answer) < 60 || a.confidence < 0.3) return std::nullopt;
                // The result names at least one source, the engine itself when the answer lists
                // none. The same list feeds the provenance.
                std::vector<std::string> sources = a.sources.empty() ? std::vector<std::string>{"composition_engine"}
                                                                     : a.sources;
                // The engine's confidence is capped: 0.9 is reported as 0.72, while 0.5 stays 0.5.
                return sourced(success("compose", timer, a.answer, std::min(a.confidence, 0.72),
                                       "composition_engine:" + a.method_used, sources,
                                       Json{{"shards", a.shards_used}, {"verified", a.verified}}),
                               composed_of_entries(sources));
            }))
            return *r;

    if (c.novel_reasoner)
        if (auto r = guarded("novel_reasoner", [&]() -> std::optional<StageResult> {
                auto h = c.novel_reasoner->best_hypothesis(q);
                // Under 30 code points a hypothesis is passed over. One that is taken gets a flat
                // 0.5, as no confidence comes with the text.
                if (!h || common::cp_length(*h) < 30) return std::nullopt;
                return success("compose", timer, *h, 0.5, "novel_reasoner", {"novel_reasoner"});
            }))
            return *r;

    if (c.search_fn)
        if (auto r = guarded("single_best", [&]() -> std::optional<StageResult> {
                auto results = checked_search(c.search_fn, q, 5);
                if (results.empty()) return std::nullopt;
                // The first result is read as the best one. A score of 5 or more lets its answer
                // stand alone, with confidence 0.4 + 0.04 * score: a score of 5 gives 0.6, and
                // from 7.5 upward the cap of 0.7 holds.
                const double score = score_of(results.front());
                const std::string top = answer_of(results.front());
                if (score >= 5.0 && common::cp_length(top) >= 40)
                    return sourced(success("compose", timer, top, std::min(0.4 + 0.04 * score, 0.7),
                                           "single_best_answer", {common::cp_prefix(title_of(results.front()), 30)}),
                                   store::ReplyProvenance::knowledge(title_of(results.front()),
                                                                     title_of(results.front())));
                // A summary needs at least two results to draw on; a single weak one is left to
                // the later steps.
                if (results.size() < 2) return std::nullopt;
                const std::string summary = extractive_summary(results, q);
                if (common::cp_length(summary) < 40) return std::nullopt;
                std::vector<std::string> sources;
                for (std::size_t i = 0; i < results.size() && i < 3; ++i)
                    sources.push_back(common::cp_prefix(title_of(results[i]), 30));
                // The provenance gets the titles whole, unlike the source names above, which are
                // cut to 30 code points.
                std::vector<std::string> titles;
                for (std::size_t i = 0; i < results.size() && i < 3; ++i) titles.push_back(title_of(results[i]));
                return sourced(success("compose", timer, summary, 0.5, "extractive_summary", sources),
                               composed_of_entries(titles));
            }))
            return *r;

    if (c.abstraction)
        if (auto r = guarded("principle", [&]() -> std::optional<StageResult> {
                auto pr = c.abstraction->principle_for(ctx.keywords);
                if (!pr) return std::nullopt;
                // The principle's description is wrapped as a single definition shard, so that the
                // pipeline's shard composer can phrase it as the answer to a "WHAT" question about
                // the first keyword.
                compose::FactShard shard;
                shard.content = pr->description;
                shard.source_id = "principle";
                shard.shard_type = "definition";
                shard.order = 0;
                shard.topic = ctx.keywords.empty() ? "" : ctx.keywords.front();
                const std::string text = pipeline.compose_shards({shard}, "WHAT", shard.topic);
                if (common::cp_length(text) < 30) return std::nullopt;
                return success("compose", timer, text, 0.45, "principle_compose", {"abstraction_engine"});
            }))
            return *r;

    // The steps above ran whatever the time. The same check stands before the procedure,
    // generative and text generator steps, and its reason tells a late stop apart from
    // "no_compose" at the end.
    if (clock() > deadline) return failure("compose", timer, "compose_deadline");

    if (c.composer_proc && c.search_fn)
        if (auto r = guarded("procedure_compose", [&]() -> std::optional<StageResult> {
                auto results = checked_search(c.search_fn, q, 5);
                if (results.size() < 2) return std::nullopt;
                std::vector<std::string> names;
                for (std::size_t i = 0; i < results.size() && i < 3; ++i) {
                    // The entry's id is preferred and its title is the fallback, so the names
                    // passed on can be a mix of both. Entries with neither are left out.
                    std::string name = text_field(results[i], "problem_id").value_or("");
                    if (name.empty()) name = title_of(results[i]);
                    if (!name.empty()) names.push_back(name);
                }
                if (names.size() < 2) return std::nullopt;
                // The composer decides which entries belong together. The text is then built from
                // the search answers of its sources, not from the composed procedure.
                auto comp = c.composer_proc->auto_compose(names, "composed_" + common::cp_prefix(ctx.topic, 20), q);
                if (!comp.success || !comp.has_procedure) return std::nullopt;
                std::vector<std::string> parts;
                for (const std::string& src : comp.sources)
                    for (const Json& r : results) {
                        const std::string id = text_field(r, "problem_id").value_or(title_of(r));
                        // A source may be an id or a title, as the names were, so either match
                        // counts.
                        if (id != src && title_of(r) != src) continue;
                        std::string a = common::cp_prefix(answer_of(r), 300);
                        if (common::cp_length(a) >= 20) parts.push_back(std::move(a));
                        // The first matching entry settles a source, even if its answer was too
                        // short to add. A source thus gives one part at most.
                        break;
                    }
                const std::string text = common::join(parts, "\n\n");
                if (common::cp_length(text) < 40) return std::nullopt;
                return success("compose", timer, text, 0.48, "procedure_compose", comp.sources);
            }))
            return *r;

    if (clock() > deadline) return failure("compose", timer, "compose_deadline");

    const std::string topic_or_question = ctx.topic.empty() ? common::cp_prefix(q, 50) : ctx.topic;
    if (c.generative)
        if (auto r = guarded("generative", [&]() -> std::optional<StageResult> {
                if (!c.generative->is_ready()) return std::nullopt;
                // Seeds may come from any earlier stage, unlike the composition step's additions:
                // the first three answers of 20 code points or more.
                std::vector<std::string> seeds;
                for (const StageResult* p : ctx.prior_results)
                    if (p->answer && common::cp_length(*p->answer) >= 20 && seeds.size() < 3)
                        seeds.push_back(common::cp_prefix(*p->answer, 200));
                auto g = c.generative->generate(topic_or_question, intent, seeds, 4, 400);
                if (!g.success() || common::cp_length(g.text) < 60 || g.confidence < 0.35) return std::nullopt;
                const auto words = common::split(g.text);
                // Text in which more than 40% of the words have one or two code points is rejected
                // as fragments. Of ten words, four short ones pass and five do not.
                const auto short_words = std::count_if(words.begin(), words.end(),
                                                       [](const std::string& w) { return common::cp_length(w) <= 2; });
                if (!words.empty() && static_cast<double>(short_words) > 0.4 * static_cast<double>(words.size()))
                    return std::nullopt;
                // Generated text can be long and confident yet off the question, so relevance is
                // tested apart from the engine's own confidence.
                if (!is_relevant(q, g.text)) return std::nullopt;
                Json concepts = Json::array();
                for (std::size_t i = 0; i < g.concepts_used.size() && i < 5; ++i) concepts.push_back(g.concepts_used[i]);
                return success("compose", timer, g.text, std::min(g.confidence, 0.55), "generative:" + g.method,
                               {"generative_engine"}, Json{{"concepts", concepts}});
            }))
            return *r;

    if (clock() > deadline) return failure("compose", timer, "compose_deadline");

    if (c.text_gen && c.search_fn)
        if (auto r = guarded("text_gen", [&]() -> std::optional<StageResult> {
                if (!c.text_gen->is_built()) return std::nullopt;
                // Facts are search answers of at least 10 code points, cut to 200. The list may
                // stay empty, and the generator is still asked.
                std::vector<std::string> facts;
                for (const Json& res : checked_search(c.search_fn, q, 5)) {
                    const std::string a = answer_of(res);
                    if (common::cp_length(a) >= 10) facts.push_back(common::cp_prefix(a, 200));
                }
                auto g = c.text_gen->generate(ctx.topic, intent, facts, 300);
                // This generator reports coherence as well, and both figures must pass. The
                // reported confidence then lies between 0.4 and the cap of 0.5.
                if (!g.success() || common::cp_length(g.text) < 60 || g.confidence < 0.4 || g.coherence < 0.3 ||
                    !is_relevant(q, g.text))
                    return std::nullopt;
                return success("compose", timer, g.text, std::min(g.confidence, 0.5), "text_gen:" + g.method,
                               {"text_generator"});
            }))
            return *r;

    // The composer's prose form gives an essay on the topic; it states no confidence of its own.
    if (c.creative_composer && (intent == "explain" || ctx.intent_type == "unknown" || intent == "how_to"))
        if (auto r = guarded("creative", [&]() -> std::optional<StageResult> {
                // An essay of stock sentences around the topic's name: it reads well and answers nothing.
                const std::string text = store::mark_generic(c.creative_composer->compose("prose", topic_or_question));
                // The length is measured on the text as mark_generic returned it, which is also
                // the text of the answer.
                if (common::cp_length(text) < 60) return std::nullopt;
                return success("compose", timer, text, std::min(0.4, 0.55), "creative_composer", {"creative_engine"});
            }))
            return *r;

    return failure("compose", timer, "no_compose");
}

}  // namespace pipeline::brain::v2::thinking
