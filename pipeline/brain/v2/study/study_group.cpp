// The records, the knowledge groups' topic choice and gathering, and the discussion shared by all groups.

#include "pipeline/brain/v2/study/study_group.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/study/study_group_internal.h"
#include "pipeline/brain/v2/study/study_group_tables.h"

namespace pipeline::brain::v2::study {

using common::Json;

namespace detail {

spdlog::logger& study_log() { return common::logger("cognara.v2.study_group"); }

// An empty needle counts as found, because find answers position 0 for it.
bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Keeps words in the order they first appear. Length is counted in code points, not bytes, so the
// limit means the same for Thai and Latin text. The caller lowers the text first; otherwise "Sun"
// and "sun" would be two words.
std::vector<std::string> distinct_words(const std::string& lowered, std::size_t min_chars) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (auto& w : common::split(lowered)) {
        if (common::cp_length(w) < min_chars) continue;
        // insert copies the word into the set, so it is still whole when it is moved into the
        // result.
        if (seen.insert(w).second) out.push_back(std::move(w));
    }
    return out;
}

// Anything but an array gives an empty list, and elements that are not strings are skipped.
std::vector<std::string> string_list(const Json& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& x : v)
        if (x.is_string()) out.push_back(x.get<std::string>());
    return out;
}

// Brings search results to one shape. A map passes unchanged; an array gives its first two
// elements as question and answer, with non-strings written as JSON text, so ["g", 10] becomes
// question "g" and answer "10". Everything else gives null, which the callers must skip.
Json as_pool_entry(const Json& result) {
    if (result.is_object()) return result;
    if (result.is_array() && result.size() >= 2) {
        auto text = [](const Json& x) { return x.is_string() ? x.get<std::string>() : x.dump(); };
        return Json{{"question", text(result[0])}, {"answer", text(result[1])}};
    }
    return nullptr;
}

// Adds the connection to each record that lacks it, by exact text. It goes to the end, and
// to_km_entry tags just the first five, so it does not become a tag where five others precede it.
void add_connection(std::vector<NewKnowledge>& records, const std::string& connection) {
    for (auto& r : records)
        if (std::find(r.connections.begin(), r.connections.end(), connection) == r.connections.end())
            r.connections.push_back(connection);
}

}  // namespace detail

using namespace detail;

namespace {

// Consensus is not looked for before this round, which gives the challenger and synthesizer time
// to react to earlier rounds.
constexpr int MIN_ROUNDS = 3;
constexpr int MAX_ROUNDS = 5;
constexpr std::size_t MAX_RECORDS = 50;

Json string_array(const std::vector<std::string>& v, std::size_t limit = SIZE_MAX) {
    Json out = Json::array();
    for (std::size_t i = 0; i < v.size() && i < limit; ++i) out.push_back(v[i]);
    return out;
}

// extract later removes a role prefix followed by " —" from such text, so a change to the form
// built here has to be matched there.
std::string said(const Persona& p, std::string_view point) {
    return p.speak_prefix() + std::string(tables::DASH) + std::string(point);
}

}  // namespace

// ---- records ----

std::string Persona::speak_prefix() const {
    if (role == "analyst") return std::string(tables::PREFIX_ANALYST);
    if (role == "challenger") return std::string(tables::PREFIX_CHALLENGER);
    if (role == "synthesizer") return std::string(tables::PREFIX_SYNTHESIZER);
    return "";
}

// The references an analyst collects and the utterance's time are not exported.
Json Utterance::to_dict() const {
    return Json{{"speaker", speaker},
                {"role", role},
                {"content", content},
                {"agrees_with", agrees_with},
                {"disagrees_with", disagrees_with}};
}

// The topic is stored as the question and the insight as the answer. Tags are the two fixed ones
// plus at most five connections, so never more than seven; the caller supplies the time.
Json NewKnowledge::to_km_entry(double now) const {
    Json tags = Json::array({"study_group", "self_learned"});
    for (std::size_t i = 0; i < connections.size() && i < 5; ++i) tags.push_back(connections[i]);
    return Json{{"question", topic},
                {"answer", insight},
                {"tags", std::move(tags)},
                {"confidence", confidence},
                {"evidence", string_array(evidence, 5)},
                {"agreed_by", string_array(agreed_by)},
                {"source", source},
                {"timestamp", now}};
}

// `now` stamps every knowledge entry in the export; the session's own timestamp is not written.
Json StudySession::to_dict(double now) const {
    Json talk = Json::array();
    for (const auto& u : dialogue) talk.push_back(u.to_dict());
    Json knowledge = Json::array();
    for (const auto& k : new_knowledge) knowledge.push_back(k.to_km_entry(now));
    return Json{{"session_id", session_id},
                {"group_name", group_name},
                {"topic", topic},
                {"dialogue", std::move(talk)},
                {"new_knowledge", std::move(knowledge)},
                {"consensus_reached", consensus_reached},
                {"rounds", rounds},
                {"elapsed_ms", elapsed_ms}};
}

StudyRandom::StudyRandom(uint64_t seed) : gen_(seed) {}

// n must be at least 1: for 0, n - 1 wraps round to the largest size_t. The lock covers the draw
// because each draw changes the generator's state.
std::size_t StudyRandom::below(std::size_t n) {
    std::lock_guard lock(mu_);
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen_);
}

// ---- knowledge groups ----

StudyGroup::StudyGroup(std::string name, std::vector<Persona> personas, std::vector<std::string> topic_keywords,
                       std::shared_ptr<StudyEnv> env)
    : name_(std::move(name)), personas_(std::move(personas)), topic_keywords_(std::move(topic_keywords)),
      env_(std::move(env)) {}

// Does not pass on standard exceptions: a failed search is logged and gives whatever was collected
// so far, so callers cannot tell failure from an empty memory. Results of unusable shape are
// dropped.
std::vector<Json> StudyGroup::search(const std::string& text, int top_n) {
    std::vector<Json> out;
    if (!env_->search) return out;
    try {
        for (const auto& r : env_->search(text, top_n)) {
            Json e = as_pool_entry(r);
            if (!e.is_null()) out.push_back(std::move(e));
        }
    } catch (const std::exception& e) {
        study_log().debug("Study search failed for '{}': {}", common::cp_prefix(text, 50), e.what());
    }
    return out;
}

std::string StudyGroup::pick_topic() { return knowledge_topic(); }

// Tries the first ten keywords in list order and returns at the first thin spot, so an early
// keyword with a short answer wins over a later one that is wholly unknown. If none is thin, it
// builds a question from randomly drawn keywords.
std::string StudyGroup::knowledge_topic() {
    // Thin spots first: a keyword the memory knows nothing of, or knows only in a short answer.
    for (std::size_t i = 0; i < topic_keywords_.size() && i < 10; ++i) {
        const std::string& kw = topic_keywords_[i];
        std::vector<Json> results;
        try {
            // Without a search function nothing is known about any keyword, so the loop ends and
            // the random choice below takes over.
            if (!env_->search) break;
            // Calls the environment's search directly, because this class's search() turns an
            // exception into an empty list, and an empty list here means the memory knows nothing
            // of the keyword.
            for (const auto& r : env_->search(kw, 5)) {
                Json e = as_pool_entry(r);
                if (!e.is_null()) results.push_back(std::move(e));
            }
        } catch (const std::exception&) {
            // A failed search says nothing about the keyword, so the next one is tried.
            continue;
        }
        // Results that were all of unusable shape count as no knowledge too.
        if (results.empty()) return kw + std::string(tables::TOPIC_WHAT_IS);
        for (const auto& r : results) {
            const std::string answer = common::json_text(r, "answer");
            // An answer of 1 to 49 characters is thin and one of 50 is not; an empty answer is
            // passed over.
            if (!answer.empty() && common::cp_length(answer) < 50) {
                const std::string q = common::json_text(r, "question");
                return (q.empty() ? kw : q) + std::string(tables::TOPIC_DEEPER);
            }
        }
    }
    // An empty topic list gives an empty topic, and the return also keeps below() from being
    // called with 0.
    if (topic_keywords_.empty()) return "";
    const std::string& k1 = topic_keywords_[env_->random->below(topic_keywords_.size())];
    const std::string& k2 = topic_keywords_[env_->random->below(topic_keywords_.size())];
    // The two draws are independent and may give the same keyword, as they must when there is only
    // one; a question relating it to itself would be pointless, so its principles are asked for
    // instead.
    if (k1 != k2) return k1 + std::string(tables::TOPIC_RELATES) + k2 + std::string(tables::TOPIC_HOW);
    return k1 + std::string(tables::TOPIC_PRINCIPLES);
}

// Asks for up to ten results on the whole topic and three for each of up to five words, then
// removes duplicates and keeps at most twenty. Whole-topic results come first and so survive both
// steps ahead of the word results.
std::vector<Json> StudyGroup::knowledge_pool(const std::string& topic) {
    std::vector<Json> pool = search(topic, 10);
    // The dash becomes a space, not nothing, so that words on either side of it stay separate.
    const std::string plain = common::replace_all(common::replace_all(topic, "?", ""), "—", " ");
    const auto words = common::split(plain);
    // The limit counts positions, not searches: a word too short to search still uses up one of
    // the five.
    for (std::size_t i = 0; i < words.size() && i < 5; ++i) {
        if (common::cp_length(words[i]) < 3) continue;
        auto more = search(words[i], 3);
        pool.insert(pool.end(), more.begin(), more.end());
    }
    std::vector<Json> kept;
    std::unordered_set<std::string> seen;
    for (auto& e : pool) {
        // Two entries are the same if the first 100 characters of their answers match, whatever
        // their questions. Entries with an empty answer share one key, so just the first of them
        // is kept.
        if (!seen.insert(common::cp_prefix(common::json_text(e, "answer"), 100)).second) continue;
        kept.push_back(std::move(e));
        if (kept.size() == 20) break;
    }
    return kept;
}

// The pool is gathered once, so every round argues over the same entries.
StudySession StudyGroup::discuss(const std::string& topic) { return run_discussion(topic, gather(topic)); }

// ---- the discussion ----

namespace {

// Produces one persona's utterance at a time. It holds references to the topic, pool and personas,
// so these must outlive it; run_discussion uses it only within its own call.
struct Talk {
    const std::string& topic;
    const std::vector<Json>& pool;
    const std::vector<Persona>& personas;
    double now;

    // Ranks the pool by relevance and quotes the best three answers. It takes no earlier
    // utterances, so with the same pool an analyst says the same in every round.
    Utterance analyst(const Persona& p) const {
        Utterance u{p.name, p.role, "", {}, "", "", now};
        const std::string lowered_topic = common::lower(topic);
        const auto topic_words = distinct_words(lowered_topic, 3);
        std::vector<std::pair<double, std::size_t>> scored;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            const std::string text =
                common::lower(common::json_text(pool[i], "question") + " " + common::json_text(pool[i], "answer"));
            // Each distinct topic word found adds 1 and each domain keyword 0.5, so two topic
            // words and one keyword give 2.5. Entries scoring 0 are left out.
            double score = 0.0;
            for (const auto& w : topic_words)
                if (contains(text, w)) score += 1.0;
            // The text is lowered but the keywords are compared as they stand, so they have to be
            // in lower case to match.
            for (const auto& kw : p.domain_keywords)
                if (contains(text, kw)) score += 0.5;
            if (score > 0) scored.emplace_back(score, i);
        }
        // The stable sort keeps pool order among equal scores, so the pick does not vary between
        // runs.
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        if (scored.size() > 5) scored.resize(5);
        if (scored.empty()) {
            u.content = said(p, tables::ANALYST_NO_DATA);
            return u;
        }
        std::vector<std::string> answers;
        for (std::size_t k = 0; k < scored.size() && k < 3; ++k) {
            const Json& e = pool[scored[k].second];
            answers.push_back(common::cp_prefix(common::json_text(e, "answer"), 200));
            u.references.push_back(common::cp_prefix(common::json_text(e, "question"), 100));
        }
        u.content = said(p, common::join(answers, "; "));
        return u;
    }

    Utterance challenger(const Persona& p, const std::vector<Utterance>& earlier) const {
        Utterance u{p.name, p.role, "", {}, "", "", now};
        const Utterance* claim = nullptr;
        // Searches backwards for the newest claim; with several analysts that is the last one to
        // speak in the previous round.
        for (auto it = earlier.rbegin(); it != earlier.rend(); ++it)
            if (it->role == "analyst") {
                claim = &*it;
                break;
            }
        // This is the case in the first round, when nothing has been said yet. disagrees_with
        // stays empty, so the remark does not count as an objection.
        if (!claim) {
            u.content = said(p, tables::CHALLENGER_NO_CLAIM);
            return u;
        }
        // Set before a counter view is looked for, so the challenger objects even when the pool
        // offers none. run_discussion reads this field when it looks for consensus.
        u.disagrees_with = claim->speaker;
        if (auto counter = counter_view(claim->content)) {
            u.content = said(p, claim->speaker + std::string(tables::CHALLENGER_PARTLY_RIGHT) + *counter);
        } else {
            u.content = said(p, tables::CHALLENGER_OTHER_ANGLE);
        }
        return u;
    }

    // A pool answer on the topic that shares little with the claim.
    std::optional<std::string> counter_view(const std::string& claim) const {
        const auto topic_words = distinct_words(common::lower(topic), 3);
        // All distinct words of the claim count here, short ones included, although only words of
        // three or more characters can be counted as shared below.
        const auto claim_all = distinct_words(common::lower(claim), 0);
        for (const auto& e : pool) {
            const std::string answer = common::cp_prefix(common::json_text(e, "answer"), 200);
            const std::string lowered = common::lower(answer);
            std::size_t on_topic = 0;
            for (const auto& w : topic_words)
                if (contains(lowered, w)) ++on_topic;
            // Two different topic words must occur in the answer, so a topic with only one word of
            // three or more characters gets no counter view.
            if (on_topic < 2) continue;
            std::size_t shared = 0;
            for (const auto& w : claim_all)
                if (common::cp_length(w) > 2 && contains(lowered, w)) ++shared;
            // For a claim of 20 distinct words the limit is 6: an answer sharing 5 of them is
            // different enough, one sharing 6 is not. The first fitting entry in pool order wins.
            if (static_cast<double>(shared) < 0.3 * static_cast<double>(claim_all.size())) return answer;
        }
        return std::nullopt;
    }

    Utterance synthesizer(const Persona& p, const std::vector<Utterance>& earlier) const {
        Utterance u{p.name, p.role, "", {}, "", "", now};
        std::vector<std::string> analysts, challengers;
        for (const auto& e : earlier) {
            if (e.role == "analyst") analysts.push_back(common::cp_prefix(e.content, 150));
            if (e.role == "challenger") challengers.push_back(common::cp_prefix(e.content, 150));
        }
        // Both sides have spoken from the second round on if the group has both roles; a
        // challenger's remark that there was no claim yet counts as well.
        if (!analysts.empty() && !challengers.empty()) {
            u.content = said(p, std::string(tables::SYNTH_ANALYSTS_SAY) + common::cp_prefix(analysts.back(), 100) +
                                    "... " + std::string(tables::SYNTH_CHALLENGERS_NOTE) +
                                    common::cp_prefix(challengers.back(), 100) + "... " +
                                    std::string(tables::SYNTH_BOTH_RIGHT));
            std::vector<std::string> names;
            // The names are the first two in the group's list, not necessarily the speakers
            // quoted. What run_discussion tests is only that agrees_with is not empty.
            for (std::size_t i = 0; i < personas.size() && i < 2; ++i) names.push_back(personas[i].name);
            u.agrees_with = common::join(names, ",");
        } else if (!analysts.empty()) {
            u.content = said(p, tables::SYNTH_AGREE);
            if (!personas.empty()) u.agrees_with = personas.front().name;
        } else {
            u.content = said(p, tables::SYNTH_NEED_MORE);
        }
        return u;
    }
};

// Turns the finished dialogue into at most two records: one from the last usable synthesis, and
// one linking the topic to tags found in the pool. Either can be missing, and then the other still
// stands.
std::vector<NewKnowledge> extract(const std::string& topic, const std::vector<Json>& pool,
                                  const std::vector<Persona>& personas, const std::vector<Utterance>& dialogue) {
    std::vector<std::string> analysts, challengers, synthesizers;
    for (const auto& u : dialogue) {
        std::string text = u.content;
        // Role prefixes are removed before the length test, so that a prefix cannot carry a short
        // remark over the limit.
        for (auto prefix : {tables::PREFIX_ANALYST, tables::PREFIX_CHALLENGER, tables::PREFIX_SYNTHESIZER})
            text = common::replace_all(text, std::string(prefix) + " —", "");
        text = common::strip(text);
        // 20 characters are too few and 21 are enough, which keeps very short remarks out of the
        // evidence and the insight.
        if (common::cp_length(text) <= 20) continue;
        if (u.role == "analyst") analysts.push_back(text);
        if (u.role == "challenger") challengers.push_back(text);
        if (u.role == "synthesizer") synthesizers.push_back(text);
    }
    std::vector<std::string> evidence;
    // The newest remark of each side is used, so evidence holds two items exactly when both an
    // analyst and a challenger said something long enough.
    if (!analysts.empty()) evidence.push_back(common::cp_prefix(analysts.back(), 300));
    if (!challengers.empty()) evidence.push_back(common::cp_prefix(challengers.back(), 300));
    // Lists every persona of the group, whichever side it took.
    std::vector<std::string> agreed;
    for (const auto& p : personas) agreed.push_back(p.name);

    std::vector<std::string> connections;
    {
        const auto topic_words = common::split(common::lower(topic));
        const std::unordered_set<std::string> topic_set(topic_words.begin(), topic_words.end());
        std::unordered_set<std::string> seen;
        for (const auto& e : pool) {
            if (!e.is_object() || !e.contains("tags")) continue;
            for (const auto& tag : string_list(e["tags"])) {
                std::string t = common::lower(tag);
                // Drops tags of one or two characters, tags that are words of the topic and
                // repeats, ignoring case. For the topic "Solar energy" the tags "solar", "Sun",
                // "sun" and "light" leave "sun" and "light".
                if (common::cp_length(t) <= 2 || topic_set.count(t) || !seen.insert(t).second) continue;
                if (connections.size() < 10) connections.push_back(std::move(t));
            }
        }
    }

    std::vector<NewKnowledge> out;
    if (!synthesizers.empty()) {
        std::string insight = common::cp_prefix(synthesizers.back(), 500);
        // An insight needs more than 30 characters. Confidence is 0.7 with evidence from both
        // sides and 0.5 with one side or none.
        if (common::cp_length(insight) > 30)
            out.push_back(NewKnowledge{topic, std::move(insight), evidence, agreed, evidence.size() == 2 ? 0.7 : 0.5,
                                       connections, "study_group"});
    }
    if (!connections.empty()) {
        // The min keeps the end iterator inside the list: with three connections, begin() + 5
        // would run past the end.
        std::vector<std::string> first(connections.begin(), connections.begin() + std::min<std::size_t>(5, connections.size()));
        std::vector<std::string> ev(evidence.begin(), evidence.begin() + std::min<std::size_t>(2, evidence.size()));
        // The text names at most five connections while the record carries all of them, up to ten.
        // Its confidence is fixed at 0.6 and does not depend on the evidence.
        out.push_back(NewKnowledge{std::string(tables::CONNECTION_TOPIC) + topic,
                                   std::string(tables::CONNECTION_INSIGHT_OPEN) + topic +
                                       std::string(tables::CONNECTION_INSIGHT_LINKS) + common::join(first, ", "),
                                   std::move(ev), agreed, 0.6, connections, "study_group"});
    }
    if (out.size() > MAX_RECORDS) out.resize(MAX_RECORDS);
    return out;
}

}  // namespace

// Runs three to five rounds over a fixed pool, then extracts the knowledge. The environment's
// clock gives the one time stamped on the session and its utterances.
StudySession StudyGroup::run_discussion(const std::string& topic, const std::vector<Json>& pool) {
    const double started = env_->clock();
    // Elapsed time is measured on the steady clock, which is not moved by changes to the system
    // time.
    const auto wall_start = std::chrono::steady_clock::now();
    StudySession s;
    s.group_name = name_;
    s.topic = topic;
    s.timestamp = started;
    Talk talk{topic, pool, personas_, started};
    for (int round = 1; round <= MAX_ROUNDS; ++round) {
        // Everyone answers what was said in the earlier rounds, not what is said in this one.
        const std::vector<Utterance> earlier = s.dialogue;
        std::vector<Utterance> spoken;
        for (const auto& p : personas_) {
            // A persona with a role other than these three stays silent.
            if (p.role == "analyst") spoken.push_back(talk.analyst(p));
            else if (p.role == "challenger") spoken.push_back(talk.challenger(p, earlier));
            else if (p.role == "synthesizer") spoken.push_back(talk.synthesizer(p, earlier));
        }
        s.dialogue.insert(s.dialogue.end(), spoken.begin(), spoken.end());
        s.rounds = round;
        if (round >= MIN_ROUNDS) {
            bool synth_agrees = false, any_disagrees = false;
            for (const auto& u : spoken) {
                if (u.role == "synthesizer" && !u.agrees_with.empty()) synth_agrees = true;
                if (!u.disagrees_with.empty()) any_disagrees = true;
            }
            // Only this round's remarks count. Analyst, challenger and synthesizer, all named,
            // stop at round 3 because the synthesizer agrees. Analyst and challenger alone go on
            // to round 5 without consensus, as the challenger keeps objecting. With nobody
            // objecting, round 3 ends the talk.
            if (synth_agrees || !any_disagrees) {
                s.consensus_reached = true;
                break;
            }
        }
    }
    // Knowledge is extracted whether or not consensus was reached; the flag does not change the
    // records or their confidence.
    s.new_knowledge = extract(topic, pool, personas_, s.dialogue);
    s.elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
    return s;
}

}  // namespace pipeline::brain::v2::study
