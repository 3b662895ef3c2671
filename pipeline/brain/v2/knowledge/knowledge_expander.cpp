/*
 * Cuts text into sentences, turns a sentence into a subject-predicate-object fact by the first
 * pattern that fits, and keeps facts in memory. extract_facts() only returns facts; add_fact()
 * stores them, merging repeats and recording contradictions, and extract_and_add() runs one after
 * the other. The fact list grows at the end, and both the key map and the index refer to it by
 * position, so removing or reordering facts would require rebuilding both. The dict conversions
 * write enums as text and round confidences.
 */
#include "pipeline/brain/v2/knowledge/knowledge_expander.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "common/log.h"
#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/knowledge_expander_tables.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& knowledge_expander_log() { return common::logger("cognara.v2.knowledge_expander"); }

// Compiled once, on first use, and never freed, so the list stays valid during program exit. It
// has one regex for each row of EXPANDER_PATTERNS in the same order, which extract_facts() relies
// on to find the row by index.
const std::vector<common::Regex>& fact_regexes() {
    static const auto* list = [] {
        auto* v = new std::vector<common::Regex>();
        for (const auto& p : EXPANDER_PATTERNS) v->emplace_back(p.pattern, common::RE_IGNORECASE);
        return v;
    }();
    return *list;
}

// The lookbehind leaves the punctuation with its sentence, and the required whitespace keeps a
// number such as 3.5 in one piece.
const common::Regex& sentence_cut() {
    static const auto* re = new common::Regex(R"((?<=[.!?])\s+)");
    return *re;
}

const common::Regex& leading_article() {
    static const auto* re = new common::Regex(R"(^(?:a|an|the)\s+)", common::RE_IGNORECASE);
    return *re;
}

// Works byte by byte, which suits the ASCII sets passed here: no byte of a multi-byte UTF-8
// character equals an ASCII character, so Thai text is not cut mid-character.
std::string rstrip_chars(std::string_view s, std::string_view chars) {
    std::string t(s);
    while (!t.empty() && chars.find(t.back()) != std::string_view::npos) t.pop_back();
    return t;
}

// Surrounding space goes first so that the article pattern, anchored at the start, can match. "The
// Python language!" becomes "Python language", while "theory" keeps its first letters because
// whitespace must follow the article. Input of punctuation alone ends up empty, and
// extract_facts() tests for that.
std::string clean_end(std::string_view s) {
    std::string t = common::strip(s);
    t = leading_article().sub(t, "", 1);
    return rstrip_chars(t, ".,;:!? ");
}

// Words are matched as substrings of the lower-cased subject and object. One hit is enough for a
// rule, so a rule gives its tag at most once, and tags come out in table order.
std::vector<std::string> tags_for(const std::string& subject, const std::string& obj) {
    const std::string text = common::lower(subject) + " " + common::lower(obj);
    std::vector<std::string> tags;
    for (const auto& rule : EXPANDER_TAG_RULES) {
        for (const auto& w : common::split(rule.words, "|")) {
            if (text.find(w) != std::string::npos) {
                tags.emplace_back(rule.tag);
                break;
            }
        }
    }
    return tags;
}

}  // namespace

// to_dict() writes these strings and from_dict() reads them back, so renaming one makes saved
// facts unreadable.
const char* fact_type_value(FactType t) {
    switch (t) {
        case FactType::DEFINITION:
            return "definition";
        case FactType::RELATION:
            return "relation";
        case FactType::PROPERTY:
            return "property";
        case FactType::CAUSATION:
            return "causation";
        case FactType::COMPARISON:
            return "comparison";
        case FactType::TEMPORAL:
            return "temporal";
        case FactType::QUANTITY:
            return "quantity";
    }
    return "definition";
}

// Compares against fact_type_value() instead of keeping a second table, so the two directions
// agree. A new enumerator must also be added to this list, or its text will not be recognized.
std::optional<FactType> fact_type_from(std::string_view v) {
    for (FactType t : {FactType::DEFINITION, FactType::RELATION, FactType::PROPERTY, FactType::CAUSATION,
                       FactType::COMPARISON, FactType::TEMPORAL, FactType::QUANTITY}) {
        if (v == fact_type_value(t)) return t;
    }
    return std::nullopt;
}

const char* fact_source_value(FactSource s) {
    switch (s) {
        case FactSource::USER:
            return "user";
        case FactSource::SYSTEM:
            return "system";
        case FactSource::INFERENCE:
            return "inference";
        case FactSource::EXTERNAL:
            return "external";
    }
    return "user";
}

std::optional<FactSource> fact_source_from(std::string_view v) {
    for (FactSource s : {FactSource::USER, FactSource::SYSTEM, FactSource::INFERENCE, FactSource::EXTERNAL}) {
        if (v == fact_source_value(s)) return s;
    }
    return std::nullopt;
}

// Starting confidence before the length bonus. The gaps matter to add_fact(), which needs a lead
// of more than 0.3 to settle a conflict: system over inference is 0.4 and settles it, user over
// external is 0.2 and does not.
double source_base_confidence(FactSource s) {
    switch (s) {
        case FactSource::USER:
            return 0.8;
        case FactSource::SYSTEM:
            return 0.9;
        case FactSource::INFERENCE:
            return 0.5;
        case FactSource::EXTERNAL:
            return 0.6;
    }
    return 0.5;
}

// Identity of a fact for duplicate checks. Type, source and confidence are left out, so the same
// statement from another source counts as a repeat.
std::string ExtractedFact::key() const {
    return common::lower(subject) + "|" + common::lower(predicate) + "|" + common::lower(obj);
}

common::Json ExtractedFact::to_dict() const {
    common::Json d = common::Json::object();
    d["subject"] = subject;
    d["predicate"] = predicate;
    d["obj"] = obj;
    d["fact_type"] = fact_type_value(fact_type);
    d["source"] = fact_source_value(source);
    d["confidence"] = common::py_round(confidence, 3);
    d["evidence"] = evidence;
    d["timestamp"] = timestamp;
    d["tags"] = tags;
    return d;
}

// Evidence, timestamp and tags may be absent and get defaults; the six keys below may not. `now`
// stands in when the timestamp is missing or zero.
ExtractedFact ExtractedFact::from_dict(const common::Json& d, double now) {
    if (!d.is_object()) throw std::invalid_argument("not a map");
    for (const char* k : {"subject", "predicate", "obj", "fact_type", "source", "confidence"}) {
        if (!d.contains(k)) throw std::invalid_argument(std::string("missing '") + k + "'");
    }
    ExtractedFact f;
    try {
        f.subject = d.at("subject").get<std::string>();
        f.predicate = d.at("predicate").get<std::string>();
        f.obj = d.at("obj").get<std::string>();
        const auto type = fact_type_from(d.at("fact_type").get<std::string>());
        const auto source = fact_source_from(d.at("source").get<std::string>());
        if (!type || !source) throw std::invalid_argument("unknown fact_type or source");
        f.fact_type = *type;
        f.source = *source;
        // Keeps stored confidences within 0 to 1 whatever the input holds.
        f.confidence = std::clamp(d.at("confidence").get<double>(), 0.0, 1.0);
        f.evidence = d.value("evidence", std::string());
        f.timestamp = d.value("timestamp", 0.0);
        f.tags = d.value("tags", std::vector<std::string>{});
    } catch (const common::Json::exception& e) {
        throw std::invalid_argument(e.what());
    }
    if (f.timestamp == 0.0) f.timestamp = now;
    return f;
}

common::Json Contradiction::to_dict() const {
    common::Json d = common::Json::object();
    d["existing"] = existing_fact.to_dict();
    d["new"] = new_fact.to_dict();
    d["conflict_type"] = conflict_type;
    d["resolution"] = resolution;
    d["resolved"] = resolved;
    return d;
}

common::Json ExpanderKnowledgeGap::to_dict() const {
    common::Json d = common::Json::object();
    d["topic"] = topic;
    d["what_we_know"] = what_we_know;
    d["what_we_dont"] = what_we_dont;
    d["suggested_questions"] = suggested_questions;
    return d;
}

common::Json KnowledgePattern::to_dict() const {
    common::Json d = common::Json::object();
    d["description"] = description;
    d["fact_keys"] = fact_keys;
    d["confidence"] = common::py_round(confidence, 3);
    d["count"] = count;
    return d;
}

common::Json KnowledgeRule::to_dict() const {
    common::Json d = common::Json::object();
    d["statement"] = statement;
    d["pattern_descriptions"] = pattern_descriptions;
    d["confidence"] = common::py_round(confidence, 3);
    d["domain"] = domain;
    return d;
}

// The result is never empty: when no piece is long enough, the whole stripped text is returned,
// even if it is blank or short. Callers therefore have to check for those cases themselves.
std::vector<std::string> expander_sentences(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& line : common::split(text, "\n")) {
        const std::string l = common::strip(line);
        if (l.empty()) continue;
        for (const auto& part : sentence_cut().split(l)) {
            std::string p = common::strip(part);
            // Length is counted in code points because a Thai letter takes three bytes in UTF-8,
            // and a byte count would let a single letter pass.
            if (common::cp_length(p) >= 3) out.push_back(std::move(p));
        }
    }
    if (out.empty()) out.push_back(common::strip(text));
    return out;
}

KnowledgeExpander::KnowledgeExpander(common::Clock clock)
    : clock_(clock ? std::move(clock) : common::system_clock()) {
    knowledge_expander_log().info("KnowledgeExpander initialized");
}

// Stores nothing; it returns the facts and adds their number to the running total. Facts with
// equal keys within one text are returned once, the first one winning.
std::vector<ExtractedFact> KnowledgeExpander::extract_facts(std::string_view text, FactSource source) {
    if (common::strip(text).empty()) return {};
    std::vector<ExtractedFact> out;
    std::unordered_set<std::string> seen;
    for (const auto& sentence : expander_sentences(text)) {
        // Catches the fallback of expander_sentences(), which can return a text shorter than three
        // code points.
        if (common::cp_length(sentence) < 3) continue;
        const std::string body = rstrip_chars(sentence, ".");
        for (std::size_t i = 0; i < fact_regexes().size(); ++i) {
            auto m = fact_regexes()[i].match(body);
            if (!m || m->size() < 3) continue;
            const auto& row = EXPANDER_PATTERNS[i];
            const bool property = row.fact_type == "property";
            std::string subject = clean_end(m->str(1));
            std::string obj;
            std::string predicate(row.predicate);
            // Property facts take their object from the word list, not from the second capture
            // group. The first word in list order that occurs in the sentence wins, wherever it
            // stands, and the comparison is case-sensitive.
            if (property) {
                for (auto w : EXPANDER_PROPERTY_WORDS) {
                    if (sentence.find(w) != std::string::npos) {
                        obj = std::string(w);
                        break;
                    }
                }
                predicate = "is_property";
            } else {
                obj = clean_end(m->str(2));
            }
            // Moves on to the next pattern, not the next sentence. A property fact may pass with
            // an empty object, which happens when no listed word was found.
            if (subject.empty() || (!property && obj.empty())) continue;
            ExtractedFact f;
            f.subject = subject;
            f.predicate = predicate;
            f.obj = obj;
            // The result is dereferenced directly, so each row's fact_type must be one of the
            // strings fact_type_value() returns.
            f.fact_type = *fact_type_from(row.fact_type);
            f.source = source;
            // Longer sentences earn up to 0.1, reached at 50 code points. A user sentence of 25
            // gets 25 / 500 = 0.05 and ends at 0.85; one of 60 would get 0.12, is capped, and ends
            // at 0.9.
            const double bonus = std::min(0.1, static_cast<double>(common::cp_length(sentence)) / 500.0);
            f.confidence = std::clamp(std::min(1.0, source_base_confidence(source) + bonus), 0.0, 1.0);
            f.evidence = sentence;
            f.tags = tags_for(subject, obj);
            f.timestamp = clock_();
            if (seen.insert(f.key()).second) out.push_back(std::move(f));
            // Reached for a duplicate as well, so a repeated fact does not send its sentence on to
            // later patterns.
            break;
        }
    }
    total_extractions_ += static_cast<int64_t>(out.size());
    knowledge_expander_log().debug("Extracted {} facts", out.size());
    return out;
}

// Comparing with the last entry is enough to avoid doubles, because add_fact() files one position
// at a time and positions only grow. It matters when a tag equals the subject.
void KnowledgeExpander::file(const std::string& key, std::size_t pos) {
    auto& list = index_[key];
    if (list.empty() || list.back() != pos) list.push_back(pos);
}

// A repeat only adjusts the stored confidence. Any other fact is stored even when it contradicts
// an older one, and the conflict is then recorded and returned; no value means there was none.
std::optional<Contradiction> KnowledgeExpander::add_fact(ExtractedFact fact) {
    const std::string key = fact.key();
    if (auto it = key_map_.find(key); it != key_map_.end()) {
        ExtractedFact& stored = facts_[it->second];
        // The mean can lower confidence as well as raise it: 0.8 repeated at 0.6 gives 0.7.
        // Evidence, source and tags of the stored fact stay as they were.
        stored.confidence = (stored.confidence + fact.confidence) / 2.0;
        return std::nullopt;
    }
    const std::string subject = common::lower(fact.subject);
    std::optional<std::size_t> clash;
    // Only these types are taken to have a single object. A relation or a cause may hold for
    // several objects at once without conflict.
    if (fact.fact_type == FactType::DEFINITION || fact.fact_type == FactType::PROPERTY ||
        fact.fact_type == FactType::QUANTITY) {
        if (auto it = index_.find(subject); it != index_.end()) {
            for (std::size_t pos : it->second) {
                const ExtractedFact& old = facts_[pos];
                if (common::lower(old.predicate) == common::lower(fact.predicate) &&
                    old.fact_type == fact.fact_type && common::lower(old.obj) != common::lower(fact.obj)) {
                    clash = pos;
                    break;
                }
            }
        }
    }
    // Taken before the append, so it is the index of the new fact. The clash is also held as a
    // position, because push_back may move the elements and invalidate references.
    const std::size_t pos = facts_.size();
    facts_.push_back(fact);
    key_map_.emplace(key, pos);
    file(subject, pos);
    for (const auto& t : fact.tags) file(common::lower(t), pos);
    if (!clash) return std::nullopt;

    Contradiction c;
    // Copied before the update below, so the record shows the old object and confidence.
    c.existing_fact = facts_[*clash];
    c.new_fact = fact;
    c.conflict_type = (c.existing_fact.confidence < 0.5 && fact.confidence < 0.5) ? "indirect" : "direct";
    total_contradictions_ += 1;
    knowledge_expander_log().info("Contradiction found: '{}' vs '{}' ({})", c.existing_fact.obj, fact.obj,
                                  c.conflict_type);
    ExtractedFact& existing = facts_[*clash];
    // A lead of more than 0.3 decides. New 0.9 against stored 0.5 updates the stored fact; 0.8
    // against 0.6 is too close either way, so it is left for the user and `resolved` stays false.
    if (fact.confidence - existing.confidence > 0.3) {
        // The stored fact keeps its old key in the key map.
        existing.obj = fact.obj;
        existing.confidence = fact.confidence;
        existing.evidence = fact.evidence;
        c.resolution = "update";
        c.resolved = true;
    } else if (existing.confidence - fact.confidence > 0.3) {
        c.resolution = "keep_existing";
        c.resolved = true;
    } else {
        c.resolution = "ask_user";
    }
    contradictions_.push_back(c);
    return c;
}

ExtractAndAddResult KnowledgeExpander::extract_and_add(std::string_view text, FactSource source) {
    ExtractAndAddResult r;
    r.facts = extract_facts(text, source);
    // Facts are added in text order, so two sentences of one message can contradict each other.
    // r.facts also lists those that were merged as repeats.
    for (const auto& f : r.facts) {
        if (auto c = add_fact(f)) r.contradictions.push_back(std::move(*c));
    }
    return r;
}

std::vector<ExtractedFact> KnowledgeExpander::query_facts(std::string_view subject,
                                                          std::optional<std::string> predicate,
                                                          std::optional<FactType> fact_type,
                                                          double min_confidence) const {
    const std::string s = common::lower(subject);
    std::vector<std::size_t> positions;
    for (const auto& [key, list] : index_) {
        // Matches in both directions: "py" finds the key "python", and so does "python language".
        // An empty subject matches every key and so returns all facts that pass the filters.
        if (key == s || key.find(s) != std::string::npos || s.find(key) != std::string::npos) {
            positions.insert(positions.end(), list.begin(), list.end());
        }
    }
    // A fact is filed under its subject and its tags, so its position can turn up several times.
    // std::unique drops only neighbours, hence the sort, which also puts results in the order they
    // were added.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    const std::string want_pred = predicate ? common::lower(*predicate) : "";
    std::vector<ExtractedFact> out;
    for (std::size_t p : positions) {
        const ExtractedFact& f = facts_[p];
        if (predicate && common::lower(f.predicate) != want_pred) continue;
        if (fact_type && f.fact_type != *fact_type) continue;
        if (f.confidence < min_confidence) continue;
        out.push_back(f);
    }
    return out;
}

// Subjects that differ only in case count as one, listed in the spelling seen first.
std::vector<std::string> KnowledgeExpander::subjects() const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& f : facts_) {
        if (seen.insert(common::lower(f.subject)).second) out.push_back(f.subject);
    }
    return out;
}

}  // namespace pipeline::brain::v2::knowledge
