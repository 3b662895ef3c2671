// Query analysis and the additive score of one entry.

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "pipeline/brain/v2/hub/communication_gate.h"
#include "pipeline/brain/v2/hub/knowledge_memory_internal.h"
#include "pipeline/brain/v2/hub/knowledge_search_internal.h"
#include "pipeline/brain/v2/hub/knowledge_search_tables.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::hub {

using common::Json;

namespace {

// Turns a query into a QueryInfo and rates knowledge entries against it in two stages.
// analyse_query fills the query, further words may follow through add_query_word, and finish_query
// must come after the last of them because it sums their weights. score_entry then gives an entry
// its additive base score or drops it, and rerank_score refines that base by intent, meaning,
// rarity, language and overlap. Both sides of a comparison pass through the same normalisation and
// word filter. The stages only read the maps, so the caller has to keep them readable throughout.
bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }


// Smaller length over larger, from 0 to 1: lengths 4 and 10 give 0.4. Two empty texts give 0
// instead of a division by zero.
double share_ratio(std::size_t a, std::size_t b) {
    const std::size_t lo = std::min(a, b), hi = std::max(a, b);
    return hi == 0 ? 0.0 : double(lo) / double(hi);
}

// Sum of the weights of the query words in `set`.
double shared_weight(const QueryInfo& q, const std::unordered_set<std::string>& set, const KnowledgeMaps& maps) {
    // q.words holds no duplicates, so each weight is added once and the sum can be set against
    // total_weight.
    double s = 0.0;
    for (const auto& w : q.words)
        if (set.count(w)) s += maps.weight(w);
    return s;
}

// Text the garbage filter rejects: dictionary scrapes, feeds, chat-model boilerplate, page furniture.
bool is_garbage(const std::string& answer) {
    // Only the head of the answer is examined, so a marker further down does not reject it. The
    // windows count characters, not bytes, which matters for the Thai markers.
    const std::string a200 = common::cp_prefix(answer, 200);
    const std::string a100 = common::cp_prefix(answer, 100);
    const std::string a80 = common::cp_prefix(answer, 80);
    // Leading blanks are removed so that they cannot hide a marker tested with starts_with.
    const std::string s = common::lstrip(a200);
    const std::string s5 = common::cp_prefix(s, 5);
    if (contains(a200, "See Also:") || contains(a80, "Syn.") || contains(a80, "Ant.")) return true;
    if (contains(a200, "LEXiTRON") || contains(a100, "ความหมายจาก พจนานุกรม")) return true;
    for (const char* p : {"(n) ", "(v) ", "(adj)", "(adv)"})
        if (s5.starts_with(p)) return true;
    if (contains(a80, " · ")) return true;
    if (contains(a80, "ชั่วโมงที่ผ่านมา") || contains(a80, "วันที่ผ่านมา") || contains(a80, "นาทีก่อน")) return true;
    if (contains(a80, "As an AI") || contains(a80, "as a language model")) return true;
    if (contains(a80, "ChatGPT") || contains(a200, "We've trained a model")) return true;
    if (contains(a200, "กรุณาเลือก") || contains(a200, "WhatsApp Web")) return true;
    if (s.starts_with("--------")) return true;
    if (contains(a80, "TikTok") || contains(a80, "ดูดวงฟรี")) return true;
    if (contains(a200, "India and England") || contains(common::lower(a100), "cricket")) return true;
    if (s.starts_with("ที่") && contains(a200, " · ")) return true;
    return false;
}

}  // namespace

std::string normalise_query(const std::string& text) {
    // One quote sign for all styles lets a stored question match a query typed with other quotes,
    // and lets analyse_query find quoted terms by splitting on a single character.
    std::string s = common::lower(text);
    for (const char* quote : {"\"", "\u201c", "\u201d", "\u2018", "\u2019"}) s = common::replace_all(s, quote, "'");
    return s;
}

bool is_search_stop_word(const std::string& word) {
    return std::find(SEARCH_STOP_WORDS.begin(), SEARCH_STOP_WORDS.end(), word) != SEARCH_STOP_WORDS.end();
}

bool is_signal_word(const std::string& word) {
    return std::any_of(INTENT_SIGNALS.begin(), INTENT_SIGNALS.end(), [&](auto& p) { return p.first == word; });
}

// Order and repeats are kept; callers that need each word once put the result in a set or through
// add_query_word.
std::vector<std::string> search_words(const std::string& text) {
    std::vector<std::string> out;
    for (auto& w : long_words(common::replace_all(text, "'", " ")))
        if (!is_search_stop_word(w)) out.push_back(std::move(w));
    return out;
}

std::string remove_stop_and_signal_words(std::string text) {
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> all(SEARCH_STOP_WORDS.begin(), SEARCH_STOP_WORDS.end());
        for (const auto& [w, intent] : INTENT_SIGNALS) all.push_back(w);
        std::stable_sort(all.begin(), all.end(), [](std::string_view a, std::string_view b) {
            return common::cp_length(a) > common::cp_length(b);
        });
        return all;
    }();
    // Substrings are removed even inside longer words, and the blanks around them stay, so the
    // result may need stripping.
    for (auto w : words) text = common::replace_all(text, w, "");
    return text;
}

// Words should enter through here: the set and the ordered list stay in step, and a repeated word
// cannot count its weight twice.
void add_query_word(QueryInfo& q, const std::string& word) {
    if (common::cp_length(word) <= 1 || is_search_stop_word(word)) return;
    if (q.word_set.insert(word).second) q.words.push_back(word);
}

QueryInfo analyse_query(const std::string& query, const Json& intent, const std::string& subject_filter) {
    QueryInfo q;
    q.normalised = normalise_query(query);
    q.length = common::cp_length(q.normalised);
    for (const auto& w : search_words(q.normalised)) add_query_word(q, w);
    // A second way of cutting the text into words. Both results go into one list, where
    // add_query_word drops what they share.
    const auto cut = cut_words(q.normalised);
    for (const auto& w : cut) add_query_word(q, common::lower(w));

    // The first matching hint in table order decides, so the order of CATEGORY_HINTS is part of
    // the behaviour.
    for (const auto& [hint, category] : CATEGORY_HINTS)
        if (contains(q.normalised, hint)) {
            q.category = std::string(category);
            break;
        }
    // Missing keys fall back to "unknown", no concepts and "th".
    q.intent = intent.value("intent", "unknown");
    for (const auto& c : intent.value("concepts", Json::array())) q.concepts.push_back(c.get<std::string>());
    q.lang = intent.value("query_lang", "th");
    q.subject_filter = subject_filter;

    // Stricter than the query words: at least three characters and no signal words, since these
    // must prove in score_entry that an answer is about the query.
    std::vector<std::string> exact = common::split(q.normalised);
    for (const auto& w : cut) exact.push_back(w);
    std::unordered_set<std::string> seen;
    for (const auto& w : exact)
        if (common::cp_length(w) > 2 && !is_search_stop_word(w) && !is_signal_word(w) && seen.insert(w).second)
            q.exact_concepts.push_back(w);

    if (contains(q.normalised, "'")) {
        // After the split the odd pieces lie between quotes: "what is 'foo' now" gives foo at
        // index 1. The bound i + 1 < size demands a closing quote, so a lone apostrophe quotes
        // nothing.
        const auto parts = common::split(q.normalised, "'");
        for (std::size_t i = 1; i + 1 < parts.size(); i += 2)
            if (!parts[i].empty()) q.quoted.push_back(parts[i]);
    }
    return q;
}

void finish_query(QueryInfo& q, const KnowledgeMaps& maps) {
    double t = 0.0;
    for (const auto& w : q.words) t += maps.weight(w);
    // score_entry divides by this, so a zero sum becomes 1.0. A word added after this call would
    // be missing from the total and could push a matched share above 1.
    q.total_weight = t == 0.0 ? 1.0 : t;
}

// score is written only when the verdict is not drop; after a drop the caller's variable still
// holds its earlier value.
Verdict score_entry(const Json& entry, const QueryInfo& q, const KnowledgeMaps& maps, ScorerMode mode,
                    double& score) {
    if (!entry.is_object()) return Verdict::drop;
    const std::string type = knowledge_text_field(entry, "entry_type");
    if (type == "analogy_bridge" && q.intent != "compare") return Verdict::drop;
    const std::string question = normalise_query(knowledge_text_field(entry, "question"));
    const std::string title = normalise_query(knowledge_text_field(entry, "title"));
    const std::string answer = knowledge_text_field(entry, "answer");
    const std::string lanswer = common::lower(answer);

    // An exact match returns from this block, before the garbage filter and the category, subject
    // and source factors.
    if (q.normalised == question || q.normalised == title) {
        // A stored question asked again is its own entry; a title match must be borne out by the answer,
        // its concepts found there as whole words.
        if (q.normalised != question) {
            const auto head = store::text_words(common::cp_prefix(lanswer, 500));
            std::size_t found = 0;
            for (const auto& c : q.exact_concepts)
                if (store::has_word_run(head, c)) ++found;
            // With three concepts two must appear in the first 500 characters of the answer, with
            // two both must, and with one or none the title match is accepted as it is.
            const bool coherent =
                q.exact_concepts.size() <= 1 || found >= std::min<std::size_t>(2, q.exact_concepts.size());
            if (!coherent) return Verdict::drop;
        }
        if (mode.compressed) {
            score = 20.0;
            return Verdict::take_and_stop;
        }
        // A core fact gets 35.0 and ends the search, while another exact match gets 20.0 with
        // plain take, so a core fact can still be found after it.
        if (type == "core_fact") {
            score = 35.0;
            return Verdict::take_and_stop;
        }
        score = 20.0;
        return Verdict::take;
    }

    double s = 0.0;
    const std::size_t qlen = q.length, question_len = common::cp_length(question);
    // A question of 10 characters inside a query of 20 earns 5 + 8 * 0.5 = 9. An entry without a
    // question has ratio 0 and gets the flat 5.0.
    if (question.empty() || contains(q.normalised, question)) {
        s += 5.0 + 8.0 * share_ratio(question_len, qlen);
    } else if (contains(question, q.normalised)) {
        // The question is not empty here, so the division holds. A query of 15 characters in a
        // question of 20 gives 0.75 and 11.0; one of 5 gives 0.25 and only 1.75, as it covers
        // little of what was asked.
        const double r = double(qlen) / double(question_len);
        s += r >= 0.6 ? 5.0 + 8.0 * r : 1.0 + 3.0 * r;
    } else if (!title.empty() && (contains(title, q.normalised) || contains(q.normalised, title))) {
        s += 3.0 + 5.0 * share_ratio(common::cp_length(title), qlen);
    }

    std::vector<std::string> tags;
    for (const auto& t : entry_tags(entry)) tags.push_back(common::lower(t));
    std::unordered_set<std::string> qwords;
    const auto question_words = search_words(question);
    qwords.insert(question_words.begin(), question_words.end());
    qwords.insert(tags.begin(), tags.end());
    if (!qwords.empty()) {
        // An absolute part plus the matched share of the query's weight. With query weights 2 and
        // 3 and only the second matched, this adds 0.2 * 3 + 3 * 3 / 5 = 2.4.
        const double sw = shared_weight(q, qwords, maps);
        s += 0.2 * sw + 3.0 * sw / q.total_weight;
    }
    // Finds query words buried in longer words of the question. Whole-word matches are left out
    // because they were paid above.
    for (const auto& w : q.words)
        if (common::cp_length(w) >= 4 && !qwords.count(w) && contains(question, w)) s += 2.0;
    const auto title_words = search_words(title);
    std::unordered_set<std::string> twords(title_words.begin(), title_words.end());
    if (!twords.empty()) {
        const double sw = shared_weight(q, twords, maps);
        s += 0.15 * sw + 2.0 * sw / q.total_weight;
    }
    for (const auto& t : tags)
        if (q.word_set.count(t)) s += 0.5;

    // A miss cuts 12 to 4.8. This stands before the type and answer bonuses, which are therefore
    // not reduced by it.
    if (!q.category.empty()) {
        const bool hit = type == q.category || std::find(tags.begin(), tags.end(), q.category) != tags.end();
        if (hit) s += 5.0;
        else if (s < 20.0) s *= 0.4;
    }
    if (!q.quoted.empty() && s < 20.0) {
        const std::string all = question + title + lanswer;
        // One missing quoted term is enough, and the break keeps several of them from multiplying
        // the penalty.
        for (const auto& term : q.quoted)
            if (!contains(all, term)) {
                s *= 0.2;
                break;
            }
    }
    if (type == "core_fact" && !mode.compressed) s += 10.0;
    if (type == "variation") s += 3.0;

    // Looks for the query in the answer only while the score is still modest. A query of ten or
    // more characters gets a second try without its suffixes, for slightly less, if at least four
    // characters remain.
    if (s < 15.0 && qlen >= 6) {
        if (contains(lanswer, q.normalised)) {
            s += 8.0;
        } else if (qlen >= 10) {
            std::string core = q.normalised;
            for (auto suffix : ANSWER_CORE_SUFFIXES) core = common::strip(common::replace_all(core, suffix, ""));
            if (common::cp_length(core) >= 4 && contains(lanswer, core)) s += 7.0;
        }
    }
    // Middling scores are checked for chance matches. A short query against a question of over 60
    // characters keeps 30 percent; otherwise, sharing 1 of 4 query words, 0.25, halves the score,
    // while 2 of 4 leaves it.
    if (s > 0.5 && s < 10.0) {
        if (qlen <= 15 && question_len > 60) {
            s *= 0.3;
        } else if (!question_words.empty() && !q.words.empty()) {
            std::unordered_set<std::string> qw(question_words.begin(), question_words.end());
            std::size_t shared = 0;
            for (const auto& w : q.words)
                if (qw.count(w)) ++shared;
            if (double(shared) / double(q.words.size()) < 0.3) s *= 0.5;
        }
    }
    // Applied before the cutoff, so a low subject factor can drop an entry. An empty or "general"
    // filter changes nothing.
    if (!q.subject_filter.empty() && q.subject_filter != "general")
        s *= calc_subject_boost(knowledge_text_field(entry, "subject"), q.subject_filter);

    // The cutoff precedes the source factors: 0.6 from an "ext_mega" source becomes 0.36 and is
    // still taken.
    if (s <= 0.5 || common::cp_length(answer) < 3) return Verdict::drop;
    if (!mode.compressed) {
        if (is_garbage(answer)) return Verdict::drop;
        const std::string source = knowledge_text_field(entry, "source");
        // The special names must be tested before the general "ext_" prefix, which would otherwise
        // claim them. Only one factor applies: 10 becomes 6, 7 or 8.5.
        if (contains(source, "ext_mega")) s *= 0.6;
        else if (contains(source, "ext_ab_verified")) s *= 0.7;
        else if (source.starts_with("ext_")) s *= 0.85;
    }
    score = s;
    return Verdict::take;
}

// Bonuses are summed and multipliers collected apart, joined only at the end, so a penalty also
// reduces the bonuses: base 10, bonus 2 and factor 0.5 give 6.
double rerank_score(const Json& entry, double base, const QueryInfo& q, const KnowledgeMaps& maps,
                    const std::function<std::optional<double>(const std::string&, const std::string&)>& semantic) {
    double bonus = 0.0, mult = 1.0;
    const std::string question_raw = knowledge_text_field(entry, "question");
    const std::string title_raw = knowledge_text_field(entry, "title");
    const std::string answer = knowledge_text_field(entry, "answer");
    const std::string lanswer = common::lower(answer);
    // An entry that names both sides of the comparison is worth most; one naming a single side is
    // halved, and one naming neither keeps a fifth.
    if (q.intent == "compare" && q.concepts.size() >= 2) {
        const std::string text =
            common::lower(question_raw.empty() ? title_raw : question_raw) + " " + common::cp_prefix(lanswer, 500);
        std::size_t found = 0;
        for (const auto& c : q.concepts)
            if (contains(text, common::lower(c))) ++found;
        if (found >= 2) bonus += 8.0;
        else if (found == 1) mult *= 0.5;
        else mult *= 0.2;
    } else if (q.intent == "define") {
        const std::string head = common::cp_prefix(lanswer, 300);
        if (contains(head, "คือ") || contains(head, "หมายถึง") || contains(head, "is ")) bonus += 2.0;
    } else if (q.intent == "explain" || q.intent == "why") {
        const std::size_t n = common::cp_length(answer);
        if (n > 200) bonus += 2.0;
        else if (n > 100) bonus += 1.0;
    }
    if (semantic) {
        try {
            // A similarity of 0.8 adds 4.0, while 0.3 or less adds nothing. Without an engine, a
            // value or after an exception the entry just goes without this bonus.
            if (auto sim = semantic(q.normalised, question_raw.empty() ? title_raw : question_raw); sim && *sim > 0.3)
                bonus += 5.0 * *sim;
        } catch (const std::exception&) {
        }
    }
    std::vector<std::string> tags;
    for (const auto& t : entry_tags(entry)) tags.push_back(common::lower(t));
    const auto qw = search_words(normalise_query(question_raw));
    std::unordered_set<std::string> qset(qw.begin(), qw.end());
    qset.insert(tags.begin(), tags.end());
    double weight_sum = 0.0;
    std::unordered_set<std::string> seen;
    for (const auto& w : common::split(q.normalised)) {
        if (!qset.count(w) || !seen.insert(w).second) continue;
        auto it = maps.keyword_index.find(w);
        if (it != maps.keyword_index.end() && !it->second.empty())
            weight_sum += std::log(double(maps.size()) / double(it->second.size()));
    }
    if (weight_sum > 0) bonus += std::min(0.35 * weight_sum, 4.0);

    const std::string head = common::cp_prefix(answer, 200);
    if (q.lang == "th") {
        const std::size_t th = common::thai_count(head);
        // Answers of up to 50 characters are spared the penalty, as they may hold a number or name
        // with little Thai. A "mixed" query gets neither bonus nor penalty.
        if (th > 20) bonus += 2.0;
        else if (th < 5 && common::cp_length(answer) > 50) mult *= 0.7;
    } else if (q.lang == "en") {
        if (common::ascii_letter_count(head) > 30) bonus += 1.0;
    }
    std::unordered_set<std::string> all = qset;
    for (const auto& w : search_words(normalise_query(title_raw))) all.insert(w);
    std::size_t shared = 0;
    std::unordered_set<std::string> counted;
    // Cuts the query afresh instead of using q.words, so added synonyms do not count as overlap.
    // Three shared words add 2.0 and five add 6.0, without a cap.
    for (const auto& w : search_words(q.normalised))
        if (all.count(w) && counted.insert(w).second) ++shared;
    if (shared >= 3) bonus += 2.0 * double(shared - 2);
    return (base + bonus) * mult;
}

}  // namespace pipeline::brain::v2::hub
