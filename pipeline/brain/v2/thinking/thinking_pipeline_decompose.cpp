// The decompose stage: split the question into sub-questions, solve them (recursively, within a deadline)
// and join the parts.
#include <algorithm>
#include <set>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/text_generator.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_support.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_tables.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"

namespace pipeline::brain::v2::thinking {

using common::Json;
using namespace stage_detail;

namespace {

// Becomes an absolute clock time when the solver is set up. It is checked between lookups of
// different terms, so a search or inference call already under way runs to its end.
constexpr double SOLVE_DEADLINE_S = 5.0;
// Sub-questions start at depth 0. Terms are split further at depths 0 to 2; at depth 3 a term is
// answered directly or not at all.
constexpr int MAX_DEPTH = 3;

template <std::size_t N>
bool in(const std::array<std::string_view, N>& words, std::string_view w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// The stop word test uses the lower-case form, but the term keeps its original spelling. Repeated
// terms stay in the list; sub_questions and the solver's visited set deal with them.
std::vector<std::string> latin_entities(const std::string& text) {
    std::vector<std::string> out;
    for (std::string& t : latin_terms(text))
        if (!in(stage_tables::LATIN_ENTITY_STOP_WORDS, common::lower(t))) out.push_back(std::move(t));
    return out;
}

// A part's answer with where it came from: the entry a search found, the concepts whose properties it lists,
// the parts it was solved from. Never the part's own wording, which holds only the question's words.
struct Solved {
    std::string answer;
    store::ReplyProvenance provenance;
};

// Holds the state of one decompose_stage call: the visited set and the deadline are shared by all
// the sub-questions and by every level of recursion.
struct Solver {
    const ThinkingPipeline& pipeline;
    std::shared_ptr<knowledge::ConceptNetwork> network;
    // Normalised terms already tried, whether or not they were answered. Entries are not removed
    // when a call returns.
    std::set<std::string> visited;
    double deadline;

    bool past_deadline() const { return pipeline.clock()() > deadline; }

    // Tries search, then the concept network, then inference, and lastly splits the term and
    // solves its pieces. The first source that answers wins. An exception in one of the three
    // lookups is logged and the next one is tried.
    std::optional<Solved> solve(const std::string& sub, int depth) {
        const std::string key = common::lower(common::strip(sub));
        // A term met before yields nothing, which also stops a split from coming back to itself.
        // If "TCP" and "UDP" have been tried, splitting "TCP UDP" finds both visited and has no
        // parts to join.
        if (visited.count(key) || depth > MAX_DEPTH || past_deadline()) return std::nullopt;
        // Marked before any lookup, so that the recursion below cannot enter the same term again.
        visited.insert(key);
        const auto& c = pipeline.collaborators();
        if (c.search_fn) {
            try {
                auto results = checked_search(c.search_fn, sub, 1);
                if (!results.empty()) {
                    std::string a = answer_of(results.front());
                    // Strictly more than 20 code points; a shorter hit counts as no answer and the
                    // next source is asked.
                    if (common::cp_length(a) > 20) {
                        // The entry's own provenance when it kept one, else an entry about its title.
                        const std::string title = title_of(results.front());
                        store::ReplyProvenance p = store::ReplyProvenance::knowledge(title, title);
                        if (const auto kept = results.front().find("provenance");
                            kept != results.front().end())
                            p = store::ReplyProvenance::from_dict(*kept);
                        return Solved{common::cp_prefix(a, 300), std::move(p)};
                    }
                }
            } catch (const std::exception& e) {
                stage_log().debug("decompose search failed: {}", e.what());
            }
        }
        if (network && network->built()) {
            try {
                const Json t = network->infer_topic(sub);
                auto it = t.find("concepts");
                // Topics at a confidence of 0.3 or less are ignored, and a missing confidence
                // counts as 0.
                if (number_field(t, "confidence").value_or(0.0) > 0.3 && it != t.end() && it->is_array()) {
                    // The set removes properties shared between concepts and sorts them, so the
                    // eight shown further down are the first in byte order, not the strongest.
                    std::set<std::string> props;
                    std::vector<store::ReplyProvenance> concepts;
                    for (std::size_t i = 0; i < it->size() && i < 3; ++i) {
                        const Json& e = (*it)[i];
                        // An entry is expected to be an array with the concept's name first; one
                        // of another shape is skipped.
                        if (!e.is_array() || e.empty() || !e[0].is_string()) continue;
                        const std::string name = e[0].get<std::string>();
                        if (auto cs = network->get_concept(name)) {
                            for (std::size_t j = 0; j < cs->properties.size() && j < 5; ++j)
                                props.insert(cs->properties[j]);
                            concepts.push_back(store::ReplyProvenance::knowledge("concept:" + name, name));
                        }
                    }
                    if (!props.empty()) {
                        std::vector<std::string> shown(props.begin(), props.end());
                        if (shown.size() > 8) shown.resize(8);
                        return Solved{common::join(shown, ", "),
                                      store::ReplyProvenance::composed(std::move(concepts))};
                    }
                }
            } catch (const std::exception& e) {
                stage_log().debug("decompose concepts failed: {}", e.what());
            }
        }
        if (c.inference) {
            try {
                if (c.inference->is_built())
                    if (auto chain = c.inference->reason(sub); chain && chain->success && !chain->conclusion.empty())
                        // An inferred conclusion declares no subject of its own.
                        return Solved{common::cp_prefix(chain->conclusion, 300),
                                      store::ReplyProvenance::knowledge("inference", "")};
            } catch (const std::exception& e) {
                stage_log().debug("decompose inference failed: {}", e.what());
            }
        }
        if (depth < MAX_DEPTH) {
            // Latin terms are the preferred pieces. When there are none, the first three words
            // that are not question words are used instead.
            std::vector<std::string> deeper = latin_entities(sub);
            if (deeper.size() > 3) deeper.resize(3);
            if (deeper.empty()) {
                for (std::string& w : common::split(sub))
                    if (common::cp_length(w) >= 2 && !in(stage_tables::QUESTION_WORDS, w) && deeper.size() < 3)
                        deeper.push_back(std::move(w));
            }
            // A single piece would usually be the term itself, already visited, so splitting needs
            // at least two.
            if (deeper.size() >= 2) {
                std::vector<std::string> parts;
                std::vector<store::ReplyProvenance> from;
                for (const std::string& d : deeper) {
                    // When time runs out, the pieces solved so far are kept and joined.
                    if (past_deadline()) break;
                    if (auto a = solve(d, depth + 1)) {
                        parts.push_back(d + ": " + common::cp_prefix(a->answer, 100));
                        from.push_back(std::move(a->provenance));
                    }
                }
                // One solved piece is enough. The joined answer declares the provenance of the
                // pieces that contributed.
                if (!parts.empty())
                    return Solved{common::join(parts, " | "),
                                  store::ReplyProvenance::composed(std::move(from))};
            }
        }
        return std::nullopt;
    }
};

// Chooses one of three plans: a comparison of Latin terms, the Latin terms themselves, or
// neighbouring pairs of keywords. It returns at most six distinct strings, or none when the
// question offers neither a Latin term nor three content words.
std::vector<std::string> sub_questions(const ThinkingContext& ctx) {
    std::vector<std::string> content;
    for (const std::string& k : ctx.keywords)
        if (common::cp_length(k) >= 2 && !in(stage_tables::SEARCH_STOP_WORDS, k) && !in(stage_tables::QUESTION_WORDS, k))
            content.push_back(k);
    const std::vector<std::string> entities = latin_entities(ctx.question);
    std::vector<std::string> raw;
    if (ctx.intent_type == "compare" && entities.size() >= 2) {
        // For a comparison, up to four terms are asked about with the Thai for "what is it",
        // followed by the whole question. "TCP" and "UDP" give three sub-questions.
        for (std::size_t i = 0; i < entities.size() && i < 4; ++i) raw.push_back(entities[i] + " คืออะไร");
        raw.push_back(ctx.question);
    } else if (!entities.empty()) {
        // Up to three terms singly, then joined: "TCP" and "UDP" also give "TCP UDP". A lone term
        // yields one sub-question, which the stage turns down as too few.
        std::vector<std::string> first(entities.begin(), entities.begin() + std::min<std::size_t>(3, entities.size()));
        raw = first;
        if (entities.size() >= 2) raw.push_back(common::join(first, " "));
    } else if (content.size() >= 3) {
        // Pairs come before single words, so the cap of six falls on the singles: four words give
        // three pairs and four singles, and the last single is dropped.
        for (std::size_t i = 0; i + 1 < content.size(); ++i) raw.push_back(content[i] + " " + content[i + 1]);
        for (std::size_t i = 0; i < content.size() && i < 4; ++i) raw.push_back(content[i]);
    }
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& s : raw) {
        // Uses the same normal form as the solver's visited key. A duplicate let through would
        // come back unsolved and lower the coverage.
        if (common::cp_length(s) < 2 || !seen.insert(common::lower(common::strip(s))).second) continue;
        out.push_back(s);
        if (out.size() >= 6) break;
    }
    return out;
}

}  // namespace

// Shortens an answer of more than 250 code points at a natural break: the last full stop that
// leaves 101 to 250 of them, else the last space that leaves 201 to 250.
std::string cut_sub_answer(const std::string& answer) {
    std::string a = common::strip(answer);
    if (common::cp_length(a) <= 250) return a;
    // Positions must count code points: a Thai letter takes three bytes in UTF-8, and a byte cut
    // could split it.
    const std::u32string u = common::to_u32(a);
    for (std::size_t i = 250; i-- > 100;)
        if (u[i] == U'.') return common::from_u32(u.substr(0, i + 1));
    for (std::size_t i = 250; i-- > 200;)
        if (u[i] == U' ') return common::from_u32(u.substr(0, i + 1));
    // Without a suitable break the text is returned whole, so callers cannot count on 250 as an
    // upper bound.
    return a;
}

StageResult decompose_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx) {
    const StageTimer timer;
    const auto subs = sub_questions(ctx);
    if (subs.size() < 2) return failure("decompose", timer, "too_few_parts");
    // The deadline starts here, after the question has been split. A network set on the context
    // takes precedence over the pipeline's.
    Solver solver{pipeline, ctx.concept_network ? ctx.concept_network : pipeline.concept_network(), {},
                  pipeline.clock()() + SOLVE_DEADLINE_S};
    std::vector<std::pair<std::string, std::string>> solved;
    std::vector<store::ReplyProvenance> from;
    for (const std::string& s : subs) {
        // Sub-questions not reached in time still count in the total below, so a slow run lowers
        // the coverage.
        if (solver.past_deadline()) break;
        if (auto a = solver.solve(s, 0)) {
            solved.emplace_back(s, std::move(a->answer));
            from.push_back(std::move(a->provenance));
        }
    }
    // There are at least two sub-questions here, so the division is sound. Two solved of five is
    // 0.4 and passes; one of three is "33%" and fails. The confidence returned rises with
    // coverage, from 0.63 at 0.4 to 0.75 when everything is solved.
    const double coverage = static_cast<double>(solved.size()) / static_cast<double>(subs.size());
    const std::string percent = std::to_string(common::py_round_int(coverage * 100)) + "%";
    if (coverage < 0.4) return failure("decompose", timer, "low_coverage", Json{{"coverage", percent}});

    std::vector<std::string> parts, facts, sources;
    for (const auto& [q, a] : solved) {
        const std::string cut = cut_sub_answer(a);
        // Up to four answers are set as paragraphs with bold headings. Five or six go on one line,
        // cut to 150 code points.
        parts.push_back(solved.size() <= 4 ? "**" + q + "**: " + cut : q + ": " + common::cp_prefix(cut, 150));
        // The text generator gets the answers as they were solved, before the cut for display.
        facts.push_back(a);
        sources.push_back(q);
    }
    std::string answer = common::join(parts, solved.size() <= 4 ? "\n\n" : " | ");
    const auto& gen = pipeline.collaborators().text_gen;
    if (gen) {
        try {
            if (gen->is_built()) {
                auto g = gen->generate(ctx.question, "explain", facts, 400);
                // The generated text replaces the joined parts when it is longer than half of
                // them, which guards against losing most of the content. For 400 joined code
                // points it needs at least 201.
                if (g.success() && common::cp_length(g.text) > common::cp_length(answer) / 2) answer = g.text;
            }
        } catch (const std::exception& e) {
            stage_log().debug("decompose text generator failed: {}", e.what());
        }
    }
    // Composed from what answered its parts, each declared by where it came from.
    return sourced(
        success("decompose", timer, answer, std::min(0.55 + 0.2 * coverage, 0.75),
                "decompose_compose:" + std::to_string(solved.size()) + "/" + std::to_string(subs.size()),
                sources, Json{{"coverage", percent}, {"sub_answers", solved.size()}}),
        store::ReplyProvenance::composed(std::move(from)));
}

}  // namespace pipeline::brain::v2::thinking
