// Planning, section writing, facts and keywords, paraphrase and continuation of the text generator.

#include "pipeline/brain/v2/generate/text_generator.h"

#include <algorithm>
#include <unordered_set>

#include "common/log.h"
#include "common/random.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/text_generator_tables.h"

namespace pipeline::brain::v2::generate {

namespace tt = text_tables;

namespace {

spdlog::logger& text_generator_log() { return common::logger("pipeline.brain.v2.text_generator"); }

// ASCII letters only, so a digit, a hyphen or an accented letter ends a run.
bool latin(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Appends each unbroken run of accepted characters that is at least two code points long. With
// latin, "a big cat" gives "big" and "cat".
template <typename Pred>
void runs_of(const std::u32string& t, Pred pred, std::vector<std::string>& out) {
    std::u32string run;
    // Goes one step past the end so that a run reaching the end of the text is flushed too.
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && pred(t[i])) {
            run += t[i];
            continue;
        }
        if (run.size() >= 2) out.push_back(common::from_u32(run));
        run.clear();
    }
}

// Removes the prefix once, and strips blanks only when it was there.
std::string strip_prefix(std::string text, std::string_view prefix) {
    if (text.rfind(prefix, 0) == 0) text = common::strip(text.substr(prefix.size()));
    return text;
}

// Splits at the first occurrence of `word` when there is text on both sides.
std::optional<std::pair<std::string, std::string>> split_once(const std::string& text,
                                                              std::string_view word) {
    // Only this occurrence is tried: if one side of it is blank, a later one is not looked for.
    const auto at = text.find(word);
    if (at == std::string::npos) return std::nullopt;
    std::string before = common::strip(text.substr(0, at));
    std::string after = common::strip(text.substr(at + word.size()));
    if (before.empty() || after.empty()) return std::nullopt;
    return std::make_pair(before, after);
}

}  // namespace

common::Json TextPlan::to_dict() const {
    return {{"topic", topic},
            {"intent", intent},
            {"sections", sections},
            {"target_length", target_length},
            {"tone", tone}};
}

// The fallback's confidence of 0.3 and the hybrid's 0.6 or more both pass the threshold, so for
// those texts the length decides.
bool GeneratedText::success() const { return common::cp_length(text) >= 20 && confidence > 0.2; }

common::Json GeneratedText::to_dict() const {
    return {{"text", text},           {"method", method},         {"novelty", novelty},
            {"coherence", coherence}, {"confidence", confidence}, {"success", success()}};
}

// Thai runs come first and Latin runs after them, whatever their order in the text, and duplicates
// stay. Thai puts no blanks between words, so one keyword may be a whole phrase.
std::vector<std::string> extract_keywords(std::string_view text) {
    const std::u32string t = common::to_u32(text);
    std::vector<std::string> found;
    runs_of(
        t, [](char32_t c) { return common::is_thai_char(c); }, found);
    runs_of(t, latin, found);
    std::vector<std::string> out;
    for (auto& w : found) {
        // The lower-case form serves only the stop word test. Keywords keep their case, so the
        // index lookup is case-sensitive.
        const std::string low = common::lower(w);
        const bool stop = std::find(tt::KEYWORD_STOP_WORDS.begin(), tt::KEYWORD_STOP_WORDS.end(), low) !=
                          tt::KEYWORD_STOP_WORDS.end();
        if (!stop) out.push_back(std::move(w));
    }
    return out;
}

// Reduces a fact to its statement, without lead-ins and shortened when over 150 code points. The
// result is empty when the fact holds nothing but lead-ins, so callers must check it.
std::string fact_core(std::string_view fact) {
    std::string text = common::strip(fact);
    // Each prefix is tried once in this order: "คำตอบ: คือ X" becomes "X", while "คือ คำตอบ: X"
    // loses only its first word.
    for (std::string_view prefix : {"คำตอบ:", "อธิบาย:", "คือ", "หมายถึง"}) text = strip_prefix(text, prefix);
    if (common::cp_length(text) <= 150) return text;
    const std::u32string t = common::to_u32(text);
    for (std::u32string_view sep : {std::u32string_view(U"."), std::u32string_view(U" "),
                                    std::u32string_view(U"เช่น"), std::u32string_view(U"ซึ่ง")}) {
        // The separators are tried by preference, not by position. With a blank at 110 and a full
        // stop at 180 the cut is at 180, so 150 decides whether to cut but does not bound the
        // result. The search starts at 100 to keep a fair part of the fact.
        const auto at = t.find(sep, 100);
        if (at != std::u32string::npos) return common::from_u32(t.substr(0, at));
    }
    return common::from_u32(t.substr(0, 150));
}

// Tries the frames of this key in table order and returns the first whose placeholders all have a
// non-empty value. The result is empty when no frame can be filled or the key is unknown, and
// callers choose their own substitute.
std::string compose_sentence(std::string_view structure, const std::map<std::string, std::string>& slots) {
    for (const auto& f : tt::STRUCTURES) {
        if (f.key != structure) continue;
        std::string out;
        bool filled = true;
        const std::string_view tpl = f.text;
        for (std::size_t i = 0; i < tpl.size() && filled;) {
            if (tpl[i] != '{') {
                out += tpl[i++];
                continue;
            }
            // Each opening brace in the table needs its closing one. For "{topic}" at i = 0, close
            // is 6 and the name is the 5 characters between them.
            const std::size_t close = tpl.find('}', i);
            auto it = slots.find(std::string(tpl.substr(i + 1, close - i - 1)));
            if (it == slots.end() || it->second.empty())
                filled = false;
            else
                out += it->second;
            i = close + 1;
        }
        if (filled) return out;
    }
    return "";
}

std::string cut_to_length(const std::string& text, int max_length) {
    // A negative length counts as 0, since a direct cast to the unsigned type would give a huge
    // limit.
    const std::size_t limit = static_cast<std::size_t>(std::max(max_length, 0));
    if (common::cp_length(text) <= limit) return text;
    // Cut at a blank only when that keeps more than half the room; otherwise the text stays whole.
    const std::u32string t = common::to_u32(text);
    // With a limit of 100, a last blank at 51 cuts the text to 51 code points, while one at 50
    // leaves it whole, so the result can be longer than the limit.
    const auto blank = t.substr(0, limit).rfind(U' ');
    if (blank != std::u32string::npos && static_cast<double>(blank) > limit / 2.0)
        return common::from_u32(t.substr(0, blank));
    return text;
}

// Share of the text's four-character windows that occur in none of the facts, ignoring case. Text
// "abcdef" against the fact "abcde" has the windows abcd, bcde and cdef; only the last is new,
// which gives 1/3. Without facts everything counts as new, and a text under four characters scores
// 0.
double novelty_of(const std::string& text, const std::vector<std::string>& facts) {
    if (facts.empty()) return 1.0;
    const std::u32string low = common::to_u32(common::lower(text));
    std::vector<std::string> fact_low;
    for (const auto& f : facts) fact_low.push_back(common::lower(f));
    std::size_t windows = 0, fresh = 0;
    // Written as an addition because size() - 4 would wrap around for a short text.
    for (std::size_t i = 0; i + 4 <= low.size(); ++i) {
        const std::string w = common::from_u32(low.substr(i, 4));
        ++windows;
        const bool seen = std::any_of(fact_low.begin(), fact_low.end(),
                                      [&](const std::string& f) { return f.find(w) != std::string::npos; });
        if (!seen) ++fresh;
    }
    return windows == 0 ? 0.0 : static_cast<double>(fresh) / static_cast<double>(windows);
}

// The facts are not consulted: the intent alone chooses the sections, and the target length is
// only recorded in the plan.
TextPlan plan_text(const std::string& topic, const std::string& intent, const std::vector<std::string>&,
                   int target_length) {
    TextPlan plan;
    plan.topic = topic;
    plan.intent = intent;
    plan.target_length = target_length;
    // The last row of the table is the default for an unknown intent, so its place matters when
    // rows are added.
    const tt::IntentPlan* chosen = &tt::INTENT_SECTIONS.back();
    for (const auto& p : tt::INTENT_SECTIONS) {
        if (!p.intent.empty() && p.intent == intent) {
            chosen = &p;
            break;
        }
    }
    for (int i = 0; i < chosen->size; ++i) plan.sections.emplace_back(chosen->sections[i]);
    return plan;
}

// With a fixed seed, the same calls in the same order draw the same random numbers.
TextGenerator::TextGenerator(std::optional<uint64_t> seed) : rng_(seed ? *seed : common::random_u64()) {}

// Files each answer under the keywords of its title, or of its question when there is no title.
// facts_ and index_ are not cleared, so a further call adds to them, while the n-gram model is
// handed the answers of this call only.
void TextGenerator::build(const std::vector<common::Json>& entries) {
    std::lock_guard lock(mu_);
    std::vector<std::string> corpus;
    for (const auto& e : entries) {
        if (!e.is_object()) continue;
        const std::string title =
            e.contains("title") ? common::json_text(e, "title") : common::json_text(e, "question");
        const std::string answer = common::json_text(e, "answer");
        // An answer this short is left out of the corpus, the facts and the index alike.
        if (common::cp_length(answer) <= 20) continue;
        corpus.push_back(answer);
        facts_.push_back(answer);
        for (const auto& kw : extract_keywords(title)) index_[kw].push_back(answer);
    }
    ngram_.build(corpus);
    text_generator_log().info("TextGenerator: {} facts indexed", facts_.size());
    text_generator_log().info("NGramModel: vocab={}, tokens={}, trigrams={}", ngram_.vocab_size(),
                              ngram_.total_tokens(), ngram_.trigram_count());
}

bool TextGenerator::is_built() const {
    std::lock_guard lock(mu_);
    return ngram_.is_built();
}

// Takes no lock itself; generate calls it with mu_ held. Answers come in the order of the topic's
// keywords, at most ten of them.
std::vector<std::string> TextGenerator::find_facts(const std::string& topic) const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& kw : extract_keywords(topic)) {
        auto it = index_.find(kw);
        if (it == index_.end()) continue;
        for (const auto& f : it->second) {
            if (out.size() >= 10) return out;
            // An answer is filed under several keywords, so it can turn up again here; the set
            // keeps the first hit.
            if (seen.insert(f).second) out.push_back(f);
        }
    }
    return out;
}

// Draws from rng_, so the caller must hold mu_. The kind needs at least one entry in the table, or
// size() - 1 would wrap around.
std::string TextGenerator::connector(std::string_view kind) {
    std::vector<std::string_view> options;
    for (const auto& c : tt::CONNECTORS) {
        if (c.key == kind) options.push_back(c.text);
    }
    return std::string(options[std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(rng_)]);
}

// Writes one section from facts that no earlier section has taken; `used` runs parallel to `facts`
// and carries this from call to call. An empty result means too few facts or an unknown section
// name, and generate then leaves the section out.
std::string TextGenerator::write_section(const std::string& section, const std::string& topic,
                                         const std::vector<std::string>& facts, std::vector<bool>& used) {
    // Hands out the indexes of the next free facts and marks them at once, even if their core
    // later proves empty. Facts turned down by `accept` stay free for other sections.
    auto next_unused = [&](std::size_t max_count, auto accept) {
        std::vector<std::size_t> taken;
        for (std::size_t i = 0; i < facts.size() && taken.size() < max_count; ++i) {
            if (used[i] || !accept(facts[i])) continue;
            used[i] = true;
            taken.push_back(i);
        }
        return taken;
    };
    auto any = [](const std::string&) { return true; };

    if (section == "definition" || section == "intro" || section == "overview") {
        const auto taken = next_unused(1, any);
        if (taken.empty()) return "";
        const std::string core = fact_core(facts[taken[0]]);
        if (core.empty()) return "";  // a fact with nothing left after its prefixes says nothing
        const std::string framed = compose_sentence("definition", {{"topic", topic}, {"definition", core}});
        // No frame fits when, for example, the topic is empty; topic and core are then simply put
        // side by side.
        return framed.empty() ? topic + " " + core : framed;
    }
    if (section == "elaboration" || section == "main_points") {
        std::vector<std::string> parts;
        for (std::size_t i : next_unused(3, any)) {
            const std::string core = fact_core(facts[i]);
            // i is the index in facts, not the place within this section. When the introduction
            // has taken fact 0, this section starts at fact 1 and so opens with a connector.
            if (!core.empty()) parts.push_back(i > 0 ? connector("addition") + " " + core : core);
        }
        return common::join(parts, " ");
    }
    if (section == "example") {
        // Very short facts are passed over as examples but remain available to later sections.
        const auto taken = next_unused(1, [](const std::string& f) { return common::cp_length(f) > 20; });
        if (taken.empty()) return "";
        const std::string core = fact_core(facts[taken[0]]);
        return core.empty() ? "" : compose_sentence("example", {{"example", core}});
    }
    if (section == "causes" || section == "effects") {
        const auto taken = next_unused(2, any);
        if (taken.empty()) return "";
        std::vector<std::string> cores;
        for (std::size_t i : taken)
            if (std::string core = fact_core(facts[i]); !core.empty()) cores.push_back(std::move(core));
        if (cores.empty()) return "";
        return connector("cause") + " " + common::join(cores, " และ ");
    }
    if (section == "similarities" || section == "differences") {
        // Counted before anything is taken: a single remaining fact stays free for another
        // section, and taken[0] and taken[1] are sure to exist.
        const auto unused = std::count(used.begin(), used.end(), false);
        if (unused < 2) return "";
        const auto taken = next_unused(2, any);
        const std::string first = fact_core(facts[taken[0]]), second = fact_core(facts[taken[1]]);
        if (first.empty() && second.empty()) return "";
        return first + " " + connector("contrast") + " " + second;
    }
    if (section == "steps") {
        std::vector<std::string_view> sequence;
        for (const auto& c : tt::CONNECTORS) {
            if (c.key == "sequence") sequence.push_back(c.text);
        }
        std::vector<std::string> parts;
        for (std::size_t i : next_unused(3, any)) {
            const std::string core = fact_core(facts[i]);
            // The index is held at the last sequence word: with three words, fact 4 gets the one
            // at index 2. The table needs at least one such word.
            if (!core.empty())
                parts.push_back(std::string(sequence[std::min(i, sequence.size() - 1)]) + " " + core);
        }
        return common::join(parts, " ");
    }
    if (section == "summary" || section == "conclusion")
        return connector("conclusion") + " " + topic + " จึงมีความสำคัญ";
    return "";
}

// Expects the caller to hold mu_ and to have checked that the model is built. The scores are fixed
// values, not measured from the text.
GeneratedText TextGenerator::ngram_fallback(const std::string& topic, int max_length) {
    GeneratedText out;
    const auto seed = ngram_tokens(topic);
    if (seed.empty()) return out;
    // Asks for a third of the length in tokens, 100 for a limit of 300; the prefix cut below
    // enforces the limit in code points.
    const auto tokens = ngram_.generate(seed, rng_, std::max(max_length, 0) / 3);
    out.text = common::cp_prefix(common::join(tokens, ""), static_cast<std::size_t>(std::max(max_length, 0)));
    out.method = "ngram";
    out.novelty = 0.8;
    out.coherence = 0.4;
    out.confidence = 0.3;
    return out;
}

// Plans the sections for the intent, writes each from the facts and joins what came out. The
// n-gram model must be built even when the caller supplies facts, because it is the fallback.
GeneratedText TextGenerator::generate(const std::string& topic, const std::string& intent,
                                      const std::optional<std::vector<std::string>>& given, int max_length) {
    std::lock_guard lock(mu_);
    if (!ngram_.is_built()) return {};
    // An empty list from the caller counts as none, and the index is searched instead.
    const std::vector<std::string> facts = given && !given->empty() ? *given : find_facts(topic);
    if (facts.empty()) return {};

    std::vector<bool> used(facts.size(), false);
    std::vector<std::string> parts;
    bool from_facts = false;
    for (const auto& section : plan_text(topic, intent, facts).sections) {
        std::string text = write_section(section, topic, facts, used);
        if (text.empty()) continue;
        parts.push_back(std::move(text));
        // The closing sentence is written from the topic alone: by itself it is no text about the facts.
        if (section != "summary" && section != "conclusion") from_facts = true;
    }
    if (!from_facts) return ngram_fallback(topic, max_length);

    const std::string text = cut_to_length(common::join(parts, " "), max_length);
    GeneratedText out;
    out.text = text;
    out.method = "hybrid";
    // Measured on the shortened text and against every fact, including those no section used.
    out.novelty = novelty_of(text, facts);
    out.coherence = 0.7;
    // Runs from 0.6 for text taken wholly from the facts to 0.9 for wholly new text; a novelty of
    // 0.5 gives 0.75.
    out.confidence = 0.6 + 0.3 * out.novelty;
    return out;
}

// Replaces tokens by likely successors from the model, then turns the sentence round at a known
// linking word. An unbuilt model or fewer than three tokens gives the text back unchanged. No
// random numbers are drawn.
std::string TextGenerator::paraphrase(const std::string& text) {
    std::lock_guard lock(mu_);
    const auto tokens = ngram_tokens(text);
    if (!ngram_.is_built() || tokens.size() < 3) return text;
    std::string joined;
    for (const auto& tok : tokens) {
        std::string replacement = tok;
        for (const auto& s : ngram_.top_successors(tok, 3)) {
            // The token stays when none of its three top successors is both different and at least
            // two characters long.
            if (s != tok && common::cp_length(s) >= 2) {
                replacement = s;
                break;
            }
        }
        joined += replacement;
    }
    // "A is B" becomes "B means A", and below, "A causes B" becomes "B results from A". The search
    // runs on the replaced text, and the first pattern wins when both are present.
    if (auto p = split_once(joined, "คือ")) return p->second + " หมายถึง " + p->first;
    if (auto p = split_once(joined, "ทำให้")) return p->second + " เกิดจาก " + p->first;
    return joined;
}

std::string TextGenerator::continue_text(const std::string& prefix, int max_tokens) {
    std::lock_guard lock(mu_);
    const auto tokens = ngram_tokens(prefix);
    if (!ngram_.is_built() || tokens.empty()) return "";
    // At most the last two tokens steer the continuation; a prefix of one token gives a seed of
    // one.
    const std::vector<std::string> seed(
        tokens.end() - static_cast<long>(std::min<std::size_t>(2, tokens.size())), tokens.end());
    const auto out = ngram_.generate(seed, rng_, max_tokens);
    // Relies on the generated list beginning with the seed, which is skipped so that only the new
    // text is returned.
    return common::join(std::vector<std::string>(out.begin() + static_cast<long>(seed.size()), out.end()),
                        "");
}

// Locking entry to the fallback, for callers who want model text without any facts.
GeneratedText TextGenerator::ngram_text(const std::string& topic, int max_length) {
    std::lock_guard lock(mu_);
    if (!ngram_.is_built()) return {};
    return ngram_fallback(topic, max_length);
}

common::Json TextGenerator::stats() const {
    std::lock_guard lock(mu_);
    // Asks the model directly because is_built() would take mu_ again.
    return {{"built", ngram_.is_built()},
            {"facts", facts_.size()},
            {"ngram_built", ngram_.is_built()},
            {"vocab_size", ngram_.vocab_size()}};
}

}  // namespace pipeline::brain::v2::generate
