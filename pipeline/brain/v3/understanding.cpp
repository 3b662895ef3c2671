/*
 * Sends a message through an ordered cascade in which the first test that fits decides the intent.
 * Whole-message classes, questions about the system, logic, advice, the clock, very short texts
 * and maths each end the run with needs_kb false and no topic. What is left is a knowledge
 * question: the first matching KB intent names it, and the entity patterns collect its phrases.
 * The patterns live in one shared object, and a regex that fails while matching is caught here, so
 * the cascade goes on.
 */
#include "pipeline/brain/v3/understanding.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v3/understanding_tables.h"

namespace pipeline::brain::v3 {

namespace {

using common::Regex;

// Joins "a|b" and "c" into "(?:a|b)|(?:c)"; the added groups do not capture, so they shift no
// group numbers. An empty array would give an empty pattern, which matches any text.
template <std::size_t N>
std::string alternation(const std::array<std::string_view, N>& alternatives) {
    std::string out;
    for (const auto& alt : alternatives) {
        if (!out.empty()) out += '|';
        out += "(?:";
        out += alt;
        out += ')';
    }
    return out;
}

// Every pattern of the cascade, compiled once for the life of the process (compiled regexes are immutable
// and shared between threads).
struct Patterns {
    // Kept in table order, because understand() takes the first entry that matches.
    std::vector<std::pair<std::string, std::unique_ptr<Regex>>> whole;
    std::unique_ptr<Regex> self_question, closing, force_logic, advice, math, logic,
        particle;
    std::vector<std::pair<std::string, std::unique_ptr<Regex>>> kb_intents;
    std::vector<std::unique_ptr<Regex>> entities;

    Patterns() {
        const unsigned f = common::RE_IGNORECASE;
        for (const auto& c : tables::WHOLE_MESSAGE_CLASSES) {
            whole.emplace_back(std::string(c.intent), std::make_unique<Regex>(c.pattern, f));
        }
        self_question = std::make_unique<Regex>(tables::SELF_QUESTION_PATTERN, f);
        closing = std::make_unique<Regex>(tables::CLOSING_PARTICLES_PATTERN, f);
        force_logic = std::make_unique<Regex>(tables::FORCE_LOGIC_PATTERN, f);
        advice = std::make_unique<Regex>(tables::ADVICE_PATTERN, f);
        math = std::make_unique<Regex>(alternation(tables::MATH_ALTERNATIVES), f);
        logic = std::make_unique<Regex>(alternation(tables::LOGIC_ALTERNATIVES), f);
        std::string particles;
        for (const auto& p : tables::ENTITY_PARTICLES) {
            if (!particles.empty()) particles += '|';
            // Particles are literal text, so they are escaped, unlike the other tables, whose
            // entries are regexes already.
            particles += common::regex_escape(p);
        }
        particle = std::make_unique<Regex>("(?:" + particles + ")\\s*$", f);
        for (const auto& c : tables::KB_INTENTS) {
            kb_intents.emplace_back(std::string(c.intent), std::make_unique<Regex>(c.pattern, f));
        }
        for (const auto& p : tables::ENTITY_PATTERNS) entities.push_back(std::make_unique<Regex>(p, f));
    }
};

const Patterns& patterns() {
    // Initialization of a local static is thread-safe and happens once. The object is never
    // deleted, so it remains usable while the process shuts down.
    static const Patterns* p = new Patterns();
    return *p;
}

// A search that hits the kit's match limit (or fails otherwise) counts as no match: understanding must
// never fail on a hostile message.
std::optional<common::Match> find(const Regex& re, const std::string& text) {
    try {
        return re.search(text);
    } catch (const std::exception& e) {
        common::logger("pipeline.brain.v3.understanding").debug("pattern skipped: {}", e.what());
        return std::nullopt;
    }
}

bool found(const Regex& re, const std::string& text) { return find(re, text).has_value(); }

// The pattern must cover the entire text, so a message with more after the matching part falls
// through to later steps.
bool whole_match(const Regex& re, const std::string& text) {
    try {
        return re.fullmatch(text).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

// Removes one particle at the end of a phrase, then trims again for the space that stood before
// it. If the regex fails, the trimmed phrase is kept as it was.
std::string clean_entity(const std::string& raw) {
    std::string s = common::strip(raw);
    try {
        s = patterns().particle->sub(s, "", 1);
    } catch (const std::exception&) {
    }
    return common::strip(s);
}

}  // namespace

std::string detect_language(const std::string& text) {
    // A tie counts as Thai: two Thai characters beside two ASCII letters give "th".
    return common::thai_count(text) >= common::ascii_letter_count(text) ? "th" : "en";
}

bool matches_math(const std::string& text) { return found(*patterns().math, text); }

bool asks_about_self(const std::string& text) {
    std::string t = common::strip(text);
    try {
        // The closing particles go first so that the question pattern sees the bare question. A
        // message made up of nothing else becomes empty and is not a question about the system.
        t = common::strip(patterns().closing->sub(t, "", 1));
    } catch (const std::exception&) {
        return false;
    }
    return !t.empty() && found(*patterns().self_question, t);
}

bool asks_for_advice(const std::string& text) { return found(*patterns().advice, common::strip(text)); }
bool matches_logic(const std::string& text) { return found(*patterns().logic, text); }

Understanding understand(const std::string& text, const std::string& context_topic) {
    const Patterns& p = patterns();
    Understanding u;
    u.raw_text = common::strip(text);
    const std::string& t = u.raw_text;
    if (t.empty()) {
        u.intent = "unclear";
        u.needs_kb = false;
        return u;
    }
    u.language = detect_language(t);

    // Returns a copy of u as filled so far. Entities and topic stay empty on these exits;
    // context_topic is not used either.
    auto ends = [&u](const std::string& intent) {
        u.intent = intent;
        u.needs_kb = false;
        return u;
    };

    for (const auto& [intent, re] : p.whole) {
        if (whole_match(*re, t)) return ends(intent);
    }
    if (asks_about_self(t)) return ends("chitchat");

    // Computed early because three later steps need it: maths holds back the logic and the
    // too-short exits before its own turn comes.
    const bool math = found(*p.math, t);
    // A message that fits both logic and maths goes to maths unless force_logic also matches.
    if (found(*p.logic, t) && (!math || found(*p.force_logic, t))) return ends("logic");
    if (asks_for_advice(t)) return ends("opinion");
    // The clock answers what the answer gate takes for a question of the local time or date, judged by its
    // parts; another day, place or zone, a condition or anything more makes it another question.
    if (v2::reasoning::asks_for_local_clock(t)) return ends("datetime");
    // Counts code points, not bytes; one Thai character takes three bytes in UTF-8. A short text
    // that matches maths is let through.
    if (common::cp_length(t) <= 2 && !math) return ends("unclear");
    if (math) return ends("math");

    u.needs_kb = true;
    u.intent = "factual";
    for (const auto& [intent, re] : p.kb_intents) {
        if (found(*re, t)) {
            u.intent = intent;
            break;
        }
    }
    for (const auto& re : p.entities) {
        const auto m = find(*re, t);
        if (!m) continue;
        // Group 0 is the whole match, so phrases start at 1. Groups in a branch that did not take
        // part are unset and skipped.
        for (std::size_t g = 1; g < m->size(); ++g) {
            if (!m->groups[g]) continue;
            std::string phrase = clean_entity(*m->groups[g]);
            // Drops phrases of one character or none, and repeats, which keeps the order of first
            // finding.
            if (common::cp_length(phrase) > 1 &&
                std::find(u.entities.begin(), u.entities.end(), phrase) == u.entities.end()) {
                u.entities.push_back(std::move(phrase));
            }
        }
    }
    // The first phrase found becomes the topic, so the order of ENTITY_PATTERNS decides between
    // several.
    u.topic = u.entities.empty() ? context_topic : u.entities.front();
    return u;
}

}  // namespace pipeline::brain::v3
