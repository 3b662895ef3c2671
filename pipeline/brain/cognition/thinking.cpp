/*
 * Runs a problem through one of twelve prompt sequences and returns an answer with a confidence
 * and a log of steps. The execute_thinking functions turn a type into a registered strategy and
 * call its execute, which opens a local Run, questions the generator, records steps and closes
 * with finish. Most verdicts pass through two helpers: verified sets the confidence of an answer
 * already chosen, while passes decides between candidates. The registry instances are shared and
 * const, so what changes during a call lives in its Run and local variables.
 */
#include "pipeline/brain/cognition/thinking.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <random>

#include "common/text.h"
#include "pipeline/brain/cognition/thinking_tables.h"

namespace pipeline::brain::cognition {

using common::Json;
namespace tt = thinking_tables;

namespace {

// The bookkeeping every strategy shares: the clock, the steps and the result being built.
class Run {
  public:
    Run(ThinkingType type) : start_(std::chrono::steady_clock::now()) { result_.thinking_type = type; }

    // Uses the steady clock, so a change of the system time cannot make an elapsed value jump or
    // turn negative.
    double since_start() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    // The elapsed value is the time since the run began, not the length of this step; subtract the
    // previous step's value to get that. Steps must be recorded in the order they happen for this
    // to hold.
    void step(std::string name, Json input, Json output, double confidence) {
        ThinkingStep s;
        s.step_name = std::move(name);
        s.input_data = std::move(input);
        s.output_data = std::move(output);
        s.confidence = confidence;
        s.elapsed = since_start();
        result_.steps.push_back(std::move(s));
    }
    // Must be the last call on a Run, because it moves the collected result out and leaves the
    // steps unusable. Callers pass the verifier's verdict as an argument, so the check has already
    // run when the total time is taken here.
    ThinkingResult finish(std::optional<std::string> answer, double confidence, Json metadata) {
        result_.answer = std::move(answer);
        result_.confidence = confidence;
        result_.metadata = std::move(metadata);
        result_.elapsed = since_start();
        return std::move(result_);
    }
    // The common early exit of strategies that can do nothing without a generator: no answer,
    // confidence 0.0 and no steps, as it is called before the first one.
    ThinkingResult no_generator() { return finish(std::nullopt, 0.0, Json{{"error", "no generator"}}); }

  private:
    std::chrono::steady_clock::time_point start_;
    ThinkingResult result_;
};

// Limits the text that goes into step records and follow-up prompts. The answers handed to finish
// are not cut, so a caller gets the full text even where the log shows only its first 100 units.
std::string cut(std::string_view text, std::size_t n) { return common::cp_prefix(text, n); }

// Confidence after the final check: `pass` or `fail` by the verifier's verdict; unchanged when there is no
// verifier, no answer, or the verifier raises.
double verified(const Verifier& verifier, const std::string& answer, double confidence, double pass, double fail) {
    // An empty answer is not worth a verdict, so the strategy's own estimate stands and the
    // verifier is not called.
    if (!verifier || answer.empty()) return confidence;
    try {
        return verifier(answer) ? pass : fail;
    } catch (const std::exception&) {
        return confidence;
    }
}

// Stricter than verified: a missing verifier or a thrown std::exception counts as not passed.
// Strategies that choose among candidates therefore fall back to their low-confidence answer when
// there is no verifier.
bool passes(const Verifier& verifier, const std::string& answer) {
    if (!verifier) return false;
    try {
        return verifier(answer);
    } catch (const std::exception&) {
        return false;
    }
}

// Tells whether a context entry holds something usable. The comparison with "" is there to reject
// an empty string, whatever empty() reports for strings. Numbers and booleans count as present,
// even 0 and false.
bool thinking_non_empty(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty() && value != "";
    return true;
}

// A string is returned without JSON quotes, so it reads naturally inside a prompt; any other value
// appears as its JSON text.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Gives null both for a missing key and for a context that is not an object. Callers can then test
// the type of the value directly, without checking the context first.
Json context_value(const Json& context, const char* key) {
    if (!context.is_object()) return Json();
    const auto it = context.find(key);
    return it == context.end() ? Json() : *it;
}

// Returns an index into `texts`, not into `among`, which must not be empty because its front is
// the starting point. The strict comparison keeps the earlier one on a tie: lengths 40, 25 and 25
// at indices 0, 1 and 2 give 1.
std::size_t shortest_index(const std::vector<std::string>& texts, const std::vector<std::size_t>& among) {
    std::size_t best = among.front();
    for (const auto i : among)
        if (common::cp_length(texts[i]) < common::cp_length(texts[best])) best = i;
    return best;
}

// The bound must be at least 1, since 0 - 1 would wrap to the largest size_t. Each thread has its
// own engine, seeded once, so concurrent strategies need no lock.
std::size_t default_random_index(std::size_t bound) {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(engine);
}

}  // namespace

// Asks "why" about the current answer at every depth and replaces the answer whenever the analysis
// sounds unsure. The loop does not stop early on a confident analysis, so the default depth of 3
// costs 4 generator calls at least and 7 if every round rethinks.
ThinkingResult FirstPrinciplesStrategy::execute(const std::string& problem, const Json&, const Generator& generate,
                                                const Verifier& verifier) const {
    Run run(thinking_type());
    if (!generate) return run.no_generator();
    std::string answer = generate(tt::output_solution(problem));
    run.step("initial_answer", problem, cut(answer, 100), 0.5);
    bool rethought = false;
    for (int d = 1; d <= max_depth_; ++d) {
        const std::string analysis = generate(tt::fp_why(cut(answer, 300)));
        // The analysis is lowered once before the search, so the listed words must be in lower
        // case to match. They are found as substrings, also inside longer words.
        const std::string lowered = common::lower(analysis);
        bool uncertain = false;
        for (const auto word : tt::fp_uncertain_words()) uncertain = uncertain || lowered.find(word) != std::string::npos;
        run.step("why_depth_" + std::to_string(d), Json(), Json{{"uncertain", uncertain}, {"analysis", cut(analysis, 100)}},
                 uncertain ? 0.3 : 0.7);
        if (uncertain) {
            // The new answer replaces the old one, so the next depth questions the rethought text.
            answer = generate(tt::fp_rethink(cut(analysis, 200), problem));
            rethought = true;
            run.step("rethink_depth_" + std::to_string(d), Json(), cut(answer, 100), 0.6);
        }
    }
    // Without a usable verdict a rethought answer earns 0.7 and an untouched one 0.6; a verdict
    // overrides both with 0.95 or 0.3.
    const double confidence = verified(verifier, answer, rethought ? 0.7 : 0.6, 0.95, 0.3);
    return run.finish(answer, confidence, Json{{"depth", max_depth_}, {"rethought", rethought}});
}

// Draws distinct domains, asks for one analogy from each and lets a last prompt merge them into
// the answer, which makes n_domains_ + 1 generator calls if the pool is large enough.
ThinkingResult CrossDomainAnalogyStrategy::execute(const std::string& problem, const Json&, const Generator& generate,
                                                   const Verifier& verifier) const {
    Run run(thinking_type());
    if (!generate) return run.no_generator();
    // A fresh copy of the domain list for each call, because drawing removes entries and the
    // shared table must stay whole.
    std::vector<std::string_view> pool(tt::domains().begin(), tt::domains().end());
    std::vector<std::string> chosen;
    for (int i = 0; i < n_domains_ && !pool.empty(); ++i) {
        // The remainder keeps an injected index inside the shrinking pool: a draw of 12 with 10
        // domains left picks index 2. The pool is not empty here, so neither the remainder nor the
        // default draw meets a zero bound.
        const std::size_t at = random_ ? random_(pool.size()) % pool.size() : default_random_index(pool.size());
        chosen.emplace_back(pool[at]);
        // Removing the drawn domain prevents it from being chosen twice.
        pool.erase(pool.begin() + std::ptrdiff_t(at));
    }
    std::vector<std::string> lines;
    for (const auto& domain : chosen) {
        const std::string insight = generate(tt::cd_analogy(problem, domain));
        run.step("analogy_" + domain, domain, cut(insight, 100), 0.5);
        lines.push_back("- " + domain + ": " + cut(insight, 150));
    }
    const std::string answer = generate(tt::cd_synthesize(problem, common::join(lines, "\n")));
    run.step("synthesize", Json(), cut(answer, 100), 0.6);
    return run.finish(answer, verified(verifier, answer, 0.6, 0.9, 0.3),
                      Json{{"domains", chosen}, {"n_analogies", lines.size()}});
}

// Generates all hypotheses first, then tests each one and keeps the shortest that passes.
ThinkingResult HypothesisTestStrategy::execute(const std::string& problem, const Json&, const Generator& generate,
                                               const Verifier& verifier) const {
    Run run(thinking_type());
    if (!generate) return run.no_generator();
    std::vector<std::string> hypotheses;
    for (int i = 1; i <= n_hypotheses_; ++i) {
        hypotheses.push_back(generate(tt::ht_hypothesis(problem, i)));
        run.step("generate_hypothesis_" + std::to_string(i), Json(), cut(hypotheses.back(), 100), 0.5);
    }
    // Holds indices into `hypotheses`, so the texts need not be copied and shortest_index can use
    // them directly.
    std::vector<std::size_t> passing;
    for (std::size_t i = 0; i < hypotheses.size(); ++i) {
        const bool ok = passes(verifier, hypotheses[i]);
        if (ok) passing.push_back(i);
        run.step("test_hypothesis_" + std::to_string(i + 1), Json(), Json{{"passed", ok}}, ok ? 1.0 : 0.0);
    }
    std::optional<std::string> answer;
    double confidence = 0.2;
    if (!passing.empty()) {
        answer = hypotheses[shortest_index(hypotheses, passing)];
        confidence = 0.9;
    } else if (!hypotheses.empty()) {
        // Nothing passed, so the first hypothesis is returned with the confidence left at 0.2. If
        // none was generated, the answer stays absent.
        answer = hypotheses.front();
    }
    run.step("select_best", Json(), Json{{"passing_count", passing.size()}}, confidence);
    return run.finish(answer, confidence, Json{{"n_hypotheses", n_hypotheses_}, {"n_passed", passing.size()}});
}

// Makes a single generator call, whose prompt carries solved examples or a memory hint when the
// context offers them. Solved examples take precedence, and the hint is then not used.
ThinkingResult PatternCacheStrategy::execute(const std::string& problem, const Json& context, const Generator& generate,
                                             const Verifier& verifier) const {
    Run run(thinking_type());
    if (!generate) return run.no_generator();
    const Json solved = context_value(context, "similar_solved");
    const Json hint = context_value(context, "memory_hint");
    const bool has_solved = solved.is_array() && !solved.empty();
    const bool cached = has_solved || thinking_non_empty(hint);
    // The pattern count covers every solved entry, although the prompt takes three at most: five
    // entries are logged as 5. A hint alone gives found true with a count of 0.
    run.step("search_cache", Json(), Json{{"found", cached}, {"n_patterns", has_solved ? solved.size() : 0}},
             cached ? 0.8 : 0.3);
    std::string prompt;
    if (cached) {
        std::string examples;
        if (has_solved) {
            for (std::size_t i = 0; i < solved.size() && i < 3; ++i)
                examples += "\nExample " + std::to_string(i + 1) + ":\n" + cut(text_of(solved[i]), 200) + "\n";
        } else {
            examples = "\nRelated memory:\n" + cut(text_of(hint), 300) + "\n";
        }
        prompt = tt::pc_with_examples(examples, problem);
    } else {
        prompt = tt::output_solution(problem);
    }
    const std::string answer = generate(prompt);
    run.step("generate_from_cache", Json(), cut(answer, 100), cached ? 0.7 : 0.5);
    // Working from known examples raises the unverified confidence from 0.5 to 0.7; a verdict
    // replaces either with 0.95 or 0.2.
    return run.finish(answer, verified(verifier, answer, cached ? 0.7 : 0.5, 0.95, 0.2), Json{{"from_cache", cached}});
}

// Alternates attack and defence, each defence becoming the answer that the next round attacks. The
// default two rounds cost five generator calls: the first answer, then two per round.
ThinkingResult AdversarialDebateStrategy::execute(const std::string& problem, const Json&, const Generator& generate,
                                                  const Verifier& verifier) const {
    Run run(thinking_type());
    if (!generate) return run.no_generator();
    std::string answer = generate(tt::output_solution(problem));
    run.step("initial_answer", problem, cut(answer, 100), 0.5);
    for (int r = 1; r <= n_rounds_; ++r) {
        const std::string attack = generate(tt::ad_attack(cut(answer, 400)));
        run.step("devil_advocate_r" + std::to_string(r), Json(), cut(attack, 100), 0.5);
        answer = generate(tt::ad_defence(problem, cut(answer, 300), cut(attack, 300)));
        // Logged confidence rises by 0.1 a round, 0.6 and then 0.7 with the default two. It does
        // not feed the final value, which comes from verified with a base of 0.7.
        run.step("defense_r" + std::to_string(r), Json(), cut(answer, 100), 0.6 + 0.1 * (r - 1));
    }
    return run.finish(answer, verified(verifier, answer, 0.7, 0.95, 0.3), Json{{"rounds", n_rounds_}});
}

// Has the answer explained in simple words, then asks whether answer and explanation agree. Only a
// reported conflict leads to a fourth generator call and a new answer.
ThinkingResult ExplainSimplyStrategy::execute(const std::string& problem, const Json&, const Generator& generate,
                                              const Verifier& verifier) const {
    Run run(thinking_type());
    if (!generate) return run.no_generator();
    std::string answer = generate(tt::output_solution(problem));
    run.step("initial_answer", problem, cut(answer, 100), 0.5);
    const std::string explanation = generate(tt::es_explain(cut(answer, 400)));
    run.step("simple_explain", Json(), cut(explanation, 100), 0.6);
    const std::string check = generate(tt::es_check(cut(answer, 300), cut(explanation, 300)));
    // The English word is sought in a lowered copy, so its case does not matter; the second marker
    // is sought in the reply as it came.
    const bool inconsistent = common::lower(check).find("inconsistent") != std::string::npos ||
                              check.find(tt::es_inconsistent_thai) != std::string::npos;
    run.step("consistency_check", Json(), Json{{"inconsistent", inconsistent}, {"check", cut(check, 100)}},
             inconsistent ? 0.3 : 0.8);
    if (inconsistent) {
        answer = generate(tt::es_rethink(problem, cut(check, 200)));
        run.step("rethink", Json(), cut(answer, 100), 0.6);
    }
    // After a conflict the rewritten answer starts from 0.5 instead of 0.75, as it has not been
    // through the consistency check itself.
    return run.finish(answer, verified(verifier, answer, inconsistent ? 0.5 : 0.75, 0.95, 0.2),
                      Json{{"inconsistent", inconsistent}});
}

// Fuses patterns given by the context or, when there are none, a single one that the generator is
// asked to find.
ThinkingResult PatternFusionStrategy::execute(const std::string& problem, const Json& context, const Generator& generate,
                                              const Verifier& verifier) const {
    Run run(thinking_type());
    if (!generate) return run.no_generator();
    std::vector<std::string> patterns;
    if (const Json given = context_value(context, "similar_patterns"); given.is_array())
        for (const auto& p : given) patterns.push_back(text_of(p));
    // Covers a missing key, a value that is not an array and an empty array alike, so at least one
    // pattern is there for the fusing prompt.
    if (patterns.empty()) {
        patterns.push_back(generate(tt::pf_find(problem)));
        run.step("find_patterns", Json(), Json{{"n_patterns", 1}}, 0.5);
    }
    std::vector<std::string> lines;
    // Five patterns at most reach the prompt, and the metadata counts these lines: eight given
    // patterns are reported as 5 used.
    for (std::size_t i = 0; i < patterns.size() && i < 5; ++i) lines.push_back("- " + cut(patterns[i], 150));
    const std::string answer = generate(tt::pf_fuse(problem, common::join(lines, "\n")));
    run.step("fuse_patterns", Json(), cut(answer, 100), 0.6);
    return run.finish(answer, verified(verifier, answer, 0.6, 0.9, 0.3), Json{{"n_patterns_used", lines.size()}});
}

// Estimates its own confidence from the context before answering, lets that choose the prompt, and
// corrects it afterwards with the verifier. Without a generator it still returns the estimate,
// with no answer and no error entry.
ThinkingResult MetaCognitionStrategy::execute(const std::string& problem, const Json& context, const Generator& generate,
                                              const Verifier& verifier) const {
    Run run(thinking_type());
    double pre = 0.5;
    // Only a numeric confidence strictly above 0.6 counts; a missing or non-numeric value leaves
    // the estimate unchanged.
    if (const Json m = context_value(context, "memory_confidence"); m.is_number() && m.get<double>() > 0.6) pre += 0.2;
    if (thinking_non_empty(context_value(context, "test_cases"))) pre += 0.1;
    const Json level = context_value(context, "difficulty");
    const std::string difficulty = level.is_string() ? level.get<std::string>() : "medium";
    if (difficulty == "hard") pre -= 0.2;
    else if (difficulty == "easy") pre += 0.1;
    // With the adjustments above the estimate lies between 0.3 (hard, nothing known) and 0.9
    // (easy, with memory and test cases), so the clamp matters only if they grow.
    pre = std::clamp(pre, 0.0, 1.0);
    run.step("pre_assessment", Json(), Json{{"confidence", pre}}, pre);

    std::optional<std::string> answer;
    if (generate) {
        // With the default threshold of 0.6, an empty context gives 0.5 and the careful prompt. An
        // easy problem with test cases gives 0.7 and the plain one.
        answer = generate(pre < confidence_threshold_ ? tt::mc_careful(problem) : tt::output_solution(problem));
        run.step("generate", Json(), cut(*answer, 100), pre);
    }
    double post = pre;
    if (self_check_ && answer && !answer->empty() && verifier) {
        try {
            post = verifier(*answer) ? 0.95 : 0.1;
        } catch (const std::exception&) {
            // A verifier that throws says nothing about the answer, so the result lies between a
            // pass and a failure. It is still logged as not passed, since 0.3 is below 0.5.
            post = 0.3;
        }
        run.step("self_check", Json(), Json{{"passed", post > 0.5}}, post);
    }
    return run.finish(answer, post, Json{{"pre_confidence", pre}, {"post_confidence", post}});
}

// Tries one prompt style after another and returns the first answer the verifier accepts. Without
// a verifier nothing can pass, so all permitted attempts run and the last answer comes back at
// 0.1.
ThinkingResult FailFastStrategy::execute(const std::string& problem, const Json&, const Generator& generate,
                                         const Verifier& verifier) const {
    Run run(thinking_type());
    if (!generate) return run.finish(std::nullopt, 0.0, Json::object());
    std::string answer;
    std::string error;
    int attempts = 0;
    for (const auto& [name, hint] : tt::ff_attempts()) {
        // The loop ends at the limit or at the end of the attempt table, whichever comes first.
        if (attempts >= max_attempts_) break;
        ++attempts;
        answer = generate(tt::ff_prompt(problem, hint, error));
        bool ok = false;
        if (verifier) {
            try {
                ok = verifier(answer);
            } catch (const std::exception& e) {
                // Kept outside the loop body's scope so that the next prompt can tell the
                // generator what went wrong. This is why the verifier is called directly here:
                // passes would swallow the message.
                error = cut(e.what(), 200);
            }
        }
        run.step("attempt_" + std::string(name), Json(), Json{{"passed", ok}, {"strategy", name}}, ok ? 0.9 : 0.1);
        if (ok) return run.finish(answer, 0.9, Json{{"strategy", name}, {"attempt", attempts}});
    }
    return run.finish(answer, 0.1, Json{{"failed_all", true}, {"attempts", attempts}});
}

// Accepts a quick answer only if the verifier confirms it; otherwise it pays for two careful ones.
// The cost is one generator call on the quick path and three on the slow path.
ThinkingResult DualSystemStrategy::execute(const std::string& problem, const Json&, const Generator& generate,
                                           const Verifier& verifier) const {
    Run run(thinking_type());
    if (!generate) return run.no_generator();
    const std::string quick = generate(tt::ds_quick(problem));
    run.step("system1_quick", Json(), cut(quick, 100), 0.5);
    if (verifier && !quick.empty() && passes(verifier, quick)) {
        run.step("system1_passed", Json(), Json{{"passed", true}}, 0.95);
        return run.finish(quick, 0.95, Json{{"system", "1"}, {"quick", true}});
    }
    run.step("system1_failed", Json(), Json{{"passed", false}}, 0.2);
    std::vector<std::string> careful;
    // Both careful answers are generated before either is tested, so the second is paid for even
    // if the first passes.
    for (int i = 1; i <= 2; ++i) careful.push_back(generate(tt::ds_careful(problem, i)));
    for (std::size_t i = 0; i < careful.size(); ++i) {
        const bool ok = passes(verifier, careful[i]);
        run.step("system2_hypothesis_" + std::to_string(i + 1), Json(), Json{{"passed", ok}}, ok ? 0.9 : 0.2);
        if (ok) return run.finish(careful[i], 0.9, Json{{"system", "2"}, {"quick", false}});
    }
    // The loop above has filled `careful` with two entries, so front() is valid. Neither passed,
    // hence the low 0.3.
    return run.finish(careful.front(), 0.3, Json{{"system", "2"}, {"quick", false}});
}

// Collects one idea per style, tests them and returns the shortest that passes, or the first idea
// at 0.2 when none does.
ThinkingResult DivergentThinkingStrategy::execute(const std::string& problem, const Json&, const Generator& generate,
                                                  const Verifier& verifier) const {
    Run run(thinking_type());
    if (!generate) return run.no_generator();
    // The two vectors run in parallel: styles[i] names the style that produced ideas[i], so both
    // must grow together.
    std::vector<std::string> ideas, styles;
    for (const auto& [style, hint] : tt::dv_styles()) {
        if (int(ideas.size()) >= n_ideas_) break;
        ideas.push_back(generate(tt::dv_prompt(problem, hint)));
        styles.emplace_back(style);
        run.step("idea_" + std::string(style), Json(), cut(ideas.back(), 80), 0.4);
    }
    std::vector<std::size_t> passing;
    for (std::size_t i = 0; i < ideas.size(); ++i) {
        // An empty idea is neither tested nor logged; it could otherwise win as the shortest.
        if (ideas[i].empty()) continue;
        const bool ok = passes(verifier, ideas[i]);
        if (ok) passing.push_back(i);
        run.step("test_" + styles[i], Json(), Json{{"passed", ok}}, ok ? 0.9 : 0.1);
    }
    std::optional<std::string> answer;
    double confidence = 0.2;
    if (!passing.empty()) {
        answer = ideas[shortest_index(ideas, passing)];
        confidence = 0.9;
    } else if (!ideas.empty()) {
        answer = ideas.front();
    }
    // Finds the style by comparing texts, so of two equal ideas the earlier style is named.
    // "unknown" remains only when no idea was generated.
    std::string best = "unknown";
    for (std::size_t i = 0; i < ideas.size(); ++i)
        if (answer && ideas[i] == *answer) {
            best = styles[i];
            break;
        }
    return run.finish(answer, confidence, Json{{"n_ideas", ideas.size()}, {"best_style", best}});
}

MultiPerspectiveStrategy::MultiPerspectiveStrategy(std::vector<std::pair<std::string, std::string>> perspectives)
    : perspectives_(std::move(perspectives)) {
    // Tests the member, not the parameter, whose content has just been moved away.
    if (perspectives_.empty())
        for (const auto& [role, persona] : tt::perspectives()) perspectives_.emplace_back(role, persona);
}

// Puts the problem to each persona in the stored order, then has one more prompt combine the
// views. Each view enters that prompt cut to 150 and the step log cut to 80.
ThinkingResult MultiPerspectiveStrategy::execute(const std::string& problem, const Json&, const Generator& generate,
                                                 const Verifier& verifier) const {
    Run run(thinking_type());
    if (!generate) return run.no_generator();
    std::vector<std::string> lines, roles;
    for (const auto& [role, persona] : perspectives_) {
        const std::string idea = generate(tt::mp_prompt(persona, problem));
        run.step("perspective_" + role, Json(), cut(idea, 80), 0.5);
        lines.push_back("- " + role + ": " + cut(idea, 150));
        roles.push_back(role);
    }
    const std::string answer = generate(tt::mp_synthesize(problem, common::join(lines, "\n")));
    run.step("synthesize", Json(), cut(answer, 80), 0.7);
    return run.finish(answer, verified(verifier, answer, 0.7, 0.95, 0.3), Json{{"perspectives", roles}});
}

const std::map<ThinkingType, std::shared_ptr<const ThinkingStrategy>>& STRATEGIES() {
    // Built on the first call; C++ makes this initialisation safe across threads. A new thinking
    // type needs an entry here, or get_strategy returns null for it.
    static const std::map<ThinkingType, std::shared_ptr<const ThinkingStrategy>> registry = {
        {ThinkingType::first_principles, std::make_shared<FirstPrinciplesStrategy>()},
        {ThinkingType::cross_domain, std::make_shared<CrossDomainAnalogyStrategy>()},
        {ThinkingType::hypothesis_test, std::make_shared<HypothesisTestStrategy>()},
        {ThinkingType::pattern_cache, std::make_shared<PatternCacheStrategy>()},
        {ThinkingType::adversarial, std::make_shared<AdversarialDebateStrategy>()},
        {ThinkingType::explain_simply, std::make_shared<ExplainSimplyStrategy>()},
        {ThinkingType::pattern_fusion, std::make_shared<PatternFusionStrategy>()},
        {ThinkingType::meta_cognition, std::make_shared<MetaCognitionStrategy>()},
        {ThinkingType::fail_fast, std::make_shared<FailFastStrategy>()},
        {ThinkingType::dual_system, std::make_shared<DualSystemStrategy>()},
        {ThinkingType::divergent, std::make_shared<DivergentThinkingStrategy>()},
        {ThinkingType::multi_perspective, std::make_shared<MultiPerspectiveStrategy>()},
    };
    return registry;
}

// The result is null for an unregistered type and must be tested before use. The returned pointer
// shares ownership with the registry entry.
std::shared_ptr<const ThinkingStrategy> get_strategy(ThinkingType type) {
    const auto it = STRATEGIES().find(type);
    return it == STRATEGIES().end() ? nullptr : it->second;
}

ThinkingResult execute_thinking(std::string_view type_value, const std::string& problem, const Json& context,
                                const Generator& generator, const Verifier& verifier) {
    const auto type = thinking_type_of(type_value);
    const auto strategy = type ? get_strategy(*type) : nullptr;
    if (!strategy) {
        ThinkingResult result;
        // The result needs some type even when the text names none, so meta_cognition stands in;
        // the error text carries the requested value. The answer stays absent and the confidence
        // 0.0 from the defaults.
        result.thinking_type = type.value_or(ThinkingType::meta_cognition);
        result.metadata = Json{{"error", "Strategy not implemented: " + std::string(type_value)}};
        return result;
    }
    return strategy->execute(problem, context, generator, verifier);
}

// Goes through the text form so that both overloads share one lookup and one error result.
ThinkingResult execute_thinking(ThinkingType type, const std::string& problem, const Json& context,
                                const Generator& generator, const Verifier& verifier) {
    return execute_thinking(thinking_type_value(type), problem, context, generator, verifier);
}

}  // namespace pipeline::brain::cognition
