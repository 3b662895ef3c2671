/*
 * Answers questions from short facts and, when they are given, from a procedure store, a contrast
 * store and a connection graph. Facts sit in one vector, and the keyword and category indexes hold
 * positions in it, so a fact is appended first and indexed right after. A query turns the question
 * into lower-cased keywords and a category, scores the built-in facts, makes temporary facts from
 * store matches and ranks them all together. The learning methods append lasting facts, which are
 * read back through search and the category lookup.
 */
#include "pipeline/brain/v2/knowledge/knowledge_base.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/log.h"
#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/knowledge_base_tables.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::knowledge {

using common::Json;
namespace tb = tables;

namespace {

// Only a pointer and a length, so lists of different sizes fit into one table. The array must
// outlive the entry.
struct CategoryKeywords {
    std::string_view name;
    const std::string_view* words;
    std::size_t count;
};

// Takes the length from the array's type, so a keyword list can grow without a change here.
template <std::size_t N>
CategoryKeywords entry(std::string_view name, const std::array<std::string_view, N>& a) {
    return {name, a.data(), N};
}

// In CATEGORIES order.
const std::vector<CategoryKeywords>& category_keywords() {
    static const auto* table = new std::vector<CategoryKeywords>{
        entry("math", tb::MATH_KEYWORDS),
        entry("science", tb::SCIENCE_KEYWORDS),
        entry("history", tb::HISTORY_KEYWORDS),
        entry("geography", tb::GEOGRAPHY_KEYWORDS),
        entry("language", tb::LANGUAGE_KEYWORDS),
        entry("technology", tb::TECHNOLOGY_KEYWORDS),
        entry("life", tb::LIFE_KEYWORDS),
        entry("thai_culture", tb::THAI_CULTURE_KEYWORDS),
        entry("world", tb::WORLD_KEYWORDS),
    };
    return *table;
}

// An empty needle is found in every text.
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The comparison is exact, so the caller must pass lower-cased text.
bool is_stop_word(const std::string& lowered) {
    return std::find(tb::STOP_WORDS.begin(), tb::STOP_WORDS.end(), lowered) != tb::STOP_WORDS.end();
}

// Empty parts are kept: "a||b" gives three items, "a|" gives "a" and "", and an empty text gives
// one empty item. The loop runs while start equals the size so that the part after a final bar is
// not lost.
std::vector<std::string> split_keywords(std::string_view joined) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= joined.size()) {
        const std::size_t bar = joined.find('|', start);
        const std::size_t end = bar == std::string_view::npos ? joined.size() : bar;
        out.emplace_back(joined.substr(start, end - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
    return out;
}

std::string technology_unless(const std::string& domain) {
    if (domain == "math") return "math";
    if (domain == "science") return "science";
    return "technology";  // "general", "programming", "algorithm", "data_structure" and every other domain
}

// A value that has no such text form becomes "...", so one odd test value does not stop a
// procedure from being learned.
std::string repr(const Json& v) {
    try {
        return common::py_repr(v);
    } catch (const std::invalid_argument&) {
        return "...";
    }
}

}  // namespace

Json KnowledgeFact::to_dict() const {
    return {{"topic", topic},       {"category", category},     {"question", question}, {"answer", answer},
            {"keywords", keywords}, {"confidence", confidence}, {"source", source}};
}

// Only the topic is mandatory. List items that are not texts are skipped one by one, and a
// confidence that is not a number leaves the default in place.
KnowledgeFact KnowledgeFact::from_dict(const Json& d) {
    if (!d.is_object() || !d.contains("topic") || !d["topic"].is_string())
        throw std::invalid_argument("A knowledge fact needs a \"topic\" text");
    KnowledgeFact f;
    f.topic = d["topic"].get<std::string>();
    f.category = common::json_text(d, "category");
    f.question = common::json_text(d, "question");
    f.answer = common::json_text(d, "answer");
    if (const auto it = d.find("keywords"); it != d.end() && it->is_array())
        for (const Json& k : *it)
            if (k.is_string()) f.keywords.push_back(k.get<std::string>());
    if (const auto it = d.find("confidence"); it != d.end() && it->is_number()) f.confidence = it->get<double>();
    f.source = common::json_text(d, "source", "builtin");
    return f;
}

Json KnowledgeQuery::to_dict() const {
    return {{"original_query", original_query}, {"topic", topic}, {"category", category}, {"keywords", keywords}};
}

Json KnowledgeResult::to_dict() const {
    Json fs = Json::array();
    for (const KnowledgeFact& f : facts) fs.push_back(f.to_dict());
    return {{"query", query},       {"facts", std::move(fs)}, {"best_answer", best_answer},
            {"confidence", confidence}, {"source", source},   {"search_time_ms", search_time_ms}};
}

// The stores are used later through these pointers, so they must outlive this object. The
// procedure, contrast and graph pointers may be null; a query then leaves that source out.
KnowledgeBase::KnowledgeBase(const store::ProcedureStore* procedures, const store::ConnectionGraph* graph,
                             const store::ContrastMemory* contrasts, const store::CompressionEngine* compression)
    : procedures_(procedures), graph_(graph), contrasts_(contrasts), compression_(compression) {
    for (const tb::FactRow& row : tb::BUILTIN_FACTS) {
        KnowledgeFact f;
        f.topic = row.topic;
        f.category = row.category;
        f.question = row.question;
        f.answer = row.answer;
        f.keywords = split_keywords(row.keywords);
        facts_.push_back(std::move(f));
        index(facts_.size() - 1);
    }
    common::logger("cognara.v2.knowledge_base").info("KnowledgeBase initialized with {} facts", facts_.size());
}

// Positions are stored, not pointers, because a later push_back may move the facts. Keywords are
// indexed in lower case, categories exactly as written. A keyword listed twice in one fact stores
// the position twice; search gathers positions in a set, so that does no harm there.
void KnowledgeBase::index(std::size_t position) {
    const KnowledgeFact& f = facts_[position];
    for (const std::string& k : f.keywords) keyword_index_[common::lower(k)].push_back(position);
    category_index_[f.category].push_back(position);
}

// Keeps the case, the order and repeated words. Punctuation becomes a space, so "x-ray" splits and
// the one-character "x" is dropped, while "C++" stays whole because + is not in the list. Thai
// written without spaces remains one token.
std::vector<std::string> KnowledgeBase::extract_keywords(const std::string& text) {
    // Compared as whole code points: the full-width marks take several bytes in UTF-8, and a byte
    // search could hit part of another character.
    static const std::u32string PUNCT = U"?？!。，,.-_:;\"'()[]{}";
    std::string cleaned;
    for (char32_t c : common::to_u32(text)) cleaned += PUNCT.find(c) != std::u32string::npos ? std::string(" ") : common::from_cp(c);
    std::vector<std::string> out;
    for (std::string& token : common::split(cleaned))
        if (common::cp_length(token) >= 2 && !is_stop_word(common::lower(token))) out.push_back(std::move(token));
    return out;
}

// Each keyword of a category counts once, however often it occurs, and the category with the most
// hits wins. Without a hit the result is empty, which score_fact treats as no category.
std::string KnowledgeBase::classify(const std::string& question) {
    const std::string q = common::lower(question);
    const std::vector<std::string> words = extract_keywords(q);
    std::string best;
    std::size_t best_hits = 0;
    for (const CategoryKeywords& c : category_keywords()) {
        std::size_t hits = 0;
        for (std::size_t i = 0; i < c.count; ++i) {
            const std::string kw = common::lower(c.words[i]);
            if (contains(q, kw) || std::find(words.begin(), words.end(), kw) != words.end()) ++hits;
        }
        // Strictly greater, so on equal hits the category that comes first in the table wins.
        if (hits > best_hits) best_hits = hits, best = c.name;
    }
    return best;
}

// Lower-cased before splitting, because score_fact compares keywords exactly with lower-cased
// ones. The topic is simply the first keyword left, or empty when none is.
KnowledgeQuery KnowledgeBase::parse_query(const std::string& question) {
    KnowledgeQuery q;
    q.original_query = question;
    q.keywords = extract_keywords(common::lower(common::strip(question)));
    q.category = classify(question);
    if (!q.keywords.empty()) q.topic = q.keywords.front();
    return q;
}

// The keywords must already be in lower case. The points are averaged over the keywords, so a long
// question gains nothing by its length. With two keywords, one listed by the fact (2.0) and one
// only in its text (1.0), the average is 1.5; a matching category makes it 1.95, and a confidence
// of 0.9 brings it to 1.755. The result can therefore exceed 1.
double KnowledgeBase::score_fact(const KnowledgeFact& fact, const std::vector<std::string>& keywords,
                                 const std::string& category) {
    if (keywords.empty()) return 0.0;
    std::vector<std::string> fact_keywords;
    for (const std::string& k : fact.keywords) fact_keywords.push_back(common::lower(k));
    // Keywords are found as whole words ("hi" is not in "history"), Thai ones as whole cut words.
    const auto text = store::text_words(fact.question + " " + fact.answer + " " + fact.topic);
    const auto whole_in = [](const std::string& hay, const std::string& word) {
        return store::has_word_run(store::text_words(hay), word);
    };
    double total = 0.0;
    for (const std::string& k : keywords) {
        // A keyword takes only the highest step it reaches: 2.0 when listed, 1.0 as whole words in
        // the text, 0.5 when it lies inside a listed keyword or the other way round.
        if (std::find(fact_keywords.begin(), fact_keywords.end(), k) != fact_keywords.end()) {
            total += 2.0;
        } else if (store::has_word_run(text, k)) {
            total += 1.0;
        } else if (std::any_of(fact_keywords.begin(), fact_keywords.end(), [&](const std::string& fk) {
                       return whole_in(fk, k) || whole_in(k, fk);
                   })) {
            total += 0.5;
        }
    }
    if (total == 0.0) return 0.0;
    // The category must not be empty; otherwise an unclassified question would be boosted for
    // facts that have no category.
    const double boost = !category.empty() && category == fact.category ? 1.3 : 1.0;
    return total / static_cast<double>(keywords.size()) * boost * fact.confidence;
}

KnowledgeResult KnowledgeBase::query(const std::string& question) const {
    const auto start = std::chrono::steady_clock::now();
    const KnowledgeQuery parsed = parse_query(question);
    const std::string lowered = common::lower(question);
    std::vector<std::pair<KnowledgeFact, double>> scored;
    const auto asked_words = store::text_words(lowered);

    for (const KnowledgeFact& f : facts_) {
        // Facts learned from procedures or contrasts are left to search. Here the stores are asked
        // directly below, which keeps the same knowledge from being ranked twice.
        if (f.source != "builtin") continue;
        double s = score_fact(f, parsed.keywords, parsed.category);
        // One question inside the other counts only as whole words: "hi" is not inside "history".
        const std::string fq = common::lower(f.question);
        // Added after the keyword score, so a question made only of stop words, which scores 0
        // there, can still find a fact.
        if (!question.empty() &&
            (store::has_word_run(asked_words, fq) || store::has_word_run(store::text_words(fq), lowered)))
            s += 0.5;
        // Drops faint matches: one half-point keyword out of ten gives 0.05 and is left out,
        // unless boosts lift it above the limit.
        if (s > 0.1) scored.emplace_back(f, s);
    }

    // Names match as plain substrings in either direction, unlike the whole-word rule for facts.
    // For a procedure "quicksort", the question "explain quicksort" gives 0.4 for the keyword and
    // 0.3 for the name in the full question, so 0.7 * 0.8 = 0.56.
    if (procedures_) {
        for (const std::string& name : procedures_->list_procedures()) {
            const std::string n = common::lower(name);
            double sum = 0.0;
            for (const std::string& kw : parsed.keywords)
                if (contains(kw, n) || contains(n, kw)) sum += 0.4;
            if (contains(lowered, n)) sum += 0.3;
            const store::Procedure* p = procedures_->get(name);
            if (sum > 0 && p) {
                KnowledgeFact f{name, "technology", name + " คืออะไร", p->description, {name}, 0.8, "procedure"};
                f.keywords.insert(f.keywords.end(), p->tags.begin(), p->tags.end());
                scored.emplace_back(std::move(f), sum * 0.8);
            }
        }
    }

    // Works like the procedures, with 0.3 per matching keyword and no bonus for the full question:
    // two matching keywords give 0.6 * 0.75 = 0.45.
    if (contrasts_) {
        for (const std::string& concept_name : contrasts_->all_concepts()) {
            const std::string c = common::lower(concept_name);
            double sum = 0.0;
            for (const std::string& kw : parsed.keywords)
                if (contains(kw, c) || contains(c, kw)) sum += 0.3;
            const store::Contrast* contrast = contrasts_->get(concept_name);
            if (sum > 0 && contrast) {
                std::string answer = "สำหรับ " + concept_name + ":";
                // The best method may be absent; the answer then goes straight from the concept to
                // what to avoid.
                if (const auto best = contrast->best_method())
                    answer += " วิธีที่ดีที่สุดคือ " + best->name + " — " + best->reason;
                if (!contrast->wrong.empty()) {
                    std::vector<std::string> avoid;
                    // At most two names, to keep the answer short.
                    for (std::size_t i = 0; i < contrast->wrong.size() && i < 2; ++i) avoid.push_back(contrast->wrong[i].name);
                    answer += " หลีกเลี่ยง: " + join(avoid, ", ");
                }
                scored.emplace_back(KnowledgeFact{concept_name, "technology", "วิธีที่ดีที่สุดสำหรับ " + concept_name, answer,
                                                  {concept_name}, 0.75, "contrast"},
                                    sum * 0.75);
            }
        }
    }

    // Each keyword that names a node with neighbours adds one fact with the fixed score 0.3 * 0.7
    // = 0.21. That is below the lowest score a procedure (0.24) or a contrast (0.225) can enter
    // with, so links rank behind both.
    if (graph_) {
        for (const std::string& kw : parsed.keywords) {
            const store::GraphNode* node = graph_->get_by_name(kw);
            if (!node) continue;
            // Takes links in both directions; a node without any has nothing to tell and is
            // skipped.
            const auto near = graph_->neighbors(node->node_id, std::nullopt, "both");
            if (near.empty()) continue;
            std::vector<std::string> names;
            for (std::size_t i = 0; i < near.size() && i < 5; ++i) names.push_back(near[i].first.name);
            KnowledgeFact f{kw, "technology", kw + " เกี่ยวข้องกับอะไร", kw + " เชื่อมโยงกับ: " + join(names, ", "),
                            {kw}, 0.7, "graph"};
            f.keywords.insert(f.keywords.end(), names.begin(), names.end());
            scored.emplace_back(std::move(f), 0.3 * 0.7);
        }
    }

    // Stable, so equal scores keep the order in which they were gathered: built-in facts,
    // procedures, contrasts, graph.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    KnowledgeResult r;
    r.query = question;
    if (scored.empty()) {
        r.source = "none";
    } else {
        for (std::size_t i = 0; i < scored.size() && i < 10; ++i) r.facts.push_back(scored[i].first);
        r.best_answer = scored[0].first.answer;
        // Scores above 1 count in the ranking but are capped here: 1.755 is reported as 1.0.
        r.confidence = std::min(scored[0].second, 1.0);
        r.source = scored[0].first.source;
    }
    // The steady clock is not affected by changes of the system time, so the duration cannot be
    // negative.
    r.search_time_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return r;
}

KnowledgeFact KnowledgeBase::add_fact(std::string topic, std::string category, std::string question, std::string answer,
                                      std::optional<std::vector<std::string>> keywords, double confidence,
                                      std::string source) {
    KnowledgeFact f;
    // Has to run before the moves below, since it reads the question and the answer. Only a
    // missing list triggers extraction; an empty list that was passed in stays empty, and the fact
    // is then indexed by category alone.
    f.keywords = keywords ? std::move(*keywords) : extract_keywords(question + " " + answer);
    f.topic = std::move(topic);
    f.category = std::move(category);
    f.question = std::move(question);
    f.answer = std::move(answer);
    f.confidence = confidence;
    f.source = std::move(source);
    // Stores a copy because the fact is also returned. Equal facts are not looked for, so adding
    // the same one twice stores it twice.
    facts_.push_back(f);
    index(facts_.size() - 1);
    return f;
}

// Adds up to two facts: what the procedure is, and how it is used if its tests give examples.
// Without a name or a description nothing is added. The return value lists what was added.
std::vector<KnowledgeFact> KnowledgeBase::learn_from_procedure(const store::Procedure& proc) {
    std::vector<KnowledgeFact> added;
    if (proc.name.empty() || proc.description.empty()) return added;
    const std::string category = technology_unless(proc.domain);
    std::vector<std::string> kws{proc.name};
    kws.insert(kws.end(), proc.tags.begin(), proc.tags.end());
    added.push_back(add_fact(proc.name, category, proc.name + " คืออะไร", proc.description, kws, 0.9, "procedure"));
    std::vector<std::string> examples;
    // Only the first three tests are looked at, and a skipped one still uses up its place: if the
    // first has no inputs, at most two examples remain.
    for (std::size_t i = 0; i < proc.tests.size() && i < 3; ++i) {
        const store::TestCase& tc = proc.tests[i];
        if (tc.inputs.empty() || tc.expected.is_null()) continue;
        examples.push_back("input=" + repr(tc.inputs) + " -> output=" + repr(tc.expected));
    }
    if (!examples.empty()) {
        std::vector<std::string> use{proc.name, "ตัวอย่าง", "วิธีใช้"};
        use.insert(use.end(), proc.tags.begin(), proc.tags.end());
        added.push_back(add_fact(proc.name, category, proc.name + " ใช้อย่างไร",
                                 proc.description + " ตัวอย่าง: " + join(examples, "; "), use, 0.85, "procedure"));
    }
    return added;
}

// Adds one fact for each wrong method that has both a name and a reason, phrased as the question
// why it is not used. The recommended method is mentioned only when there is one.
std::vector<KnowledgeFact> KnowledgeBase::learn_from_contrast(const store::Contrast& contrast) {
    std::vector<KnowledgeFact> added;
    if (contrast.concept_name.empty()) return added;
    const auto best = contrast.best_method();
    for (const store::Method& w : contrast.wrong) {
        if (w.name.empty() || w.reason.empty()) continue;
        std::string answer = "ไม่ควรใช้ " + w.name + " เพราะ " + w.reason;
        if (best) answer += " ควรใช้ " + best->name + " แทน เพราะ " + best->reason;
        added.push_back(add_fact(contrast.concept_name, "technology",
                                 "ทำไมไม่ใช้ " + w.name + " สำหรับ " + contrast.concept_name, answer,
                                 std::vector<std::string>{contrast.concept_name, w.name, "ทำไม", "เปรียบเทียบ"}, 0.85,
                                 "contrast"));
    }
    return added;
}

std::vector<KnowledgeFact> KnowledgeBase::search(const std::vector<std::string>& keywords,
                                                 const std::optional<std::string>& category, std::size_t top_n) const {
    std::vector<KnowledgeFact> out;
    // Without keywords the result is empty even when a category is given; get_by_category serves
    // that case.
    if (keywords.empty()) return out;
    std::vector<std::string> lowered;
    for (const std::string& k : keywords) lowered.push_back(common::lower(k));
    // A set keeps each position once and in ascending order, so with the stable sort below the
    // fact added earlier wins a tie.
    std::set<std::size_t> candidates;
    // Walks the whole keyword index, because a substring match in either direction cannot be
    // looked up by key. This only picks candidates; score_fact then applies its stricter
    // whole-word rules and may give 0.
    for (const auto& [indexed, positions] : keyword_index_) {
        const bool hit =
            std::any_of(lowered.begin(), lowered.end(), [&, &indexed = indexed](const std::string& k) {
                return contains(indexed, k) || contains(k, indexed);
            });
        if (hit) candidates.insert(positions.begin(), positions.end());
    }
    // The category widens the candidates and does not filter them: facts of other categories found
    // by keyword stay, but miss the 1.3 boost.
    if (category) {
        if (const auto it = category_index_.find(*category); it != category_index_.end())
            candidates.insert(it->second.begin(), it->second.end());
    }
    // When neither index helps, all facts are scored, so a word that occurs only in a question or
    // an answer can still be found.
    if (candidates.empty())
        for (std::size_t i = 0; i < facts_.size(); ++i) candidates.insert(i);
    std::vector<std::pair<std::size_t, double>> scored;
    for (std::size_t i : candidates) {
        const double s = score_fact(facts_[i], lowered, category.value_or(""));
        // A score of 0 means no keyword matched, as with a fact that came in through its category
        // alone.
        if (s > 0) scored.emplace_back(i, s);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < scored.size() && i < top_n; ++i) out.push_back(facts_[scored[i].first]);
    return out;
}

std::vector<std::string> KnowledgeBase::get_categories() const {
    std::vector<std::string> out;
    for (const auto& [name, positions] : category_index_) out.push_back(name);
    return out;
}

// Returns copies in the order the facts were added. The name must match exactly, case included; an
// unknown one gives an empty list.
std::vector<KnowledgeFact> KnowledgeBase::get_by_category(const std::string& category) const {
    std::vector<KnowledgeFact> out;
    if (const auto it = category_index_.find(category); it != category_index_.end())
        for (std::size_t i : it->second) out.push_back(facts_[i]);
    return out;
}

// The index size counts distinct lower-cased keywords, not the positions stored under them.
Json KnowledgeBase::stats() const {
    Json categories = Json::object(), sources = Json::object();
    for (const auto& [name, positions] : category_index_) categories[name] = positions.size();
    // A source seen for the first time starts from the default 0.
    for (const KnowledgeFact& f : facts_) sources[f.source] = sources.value(f.source, 0) + 1;
    return {{"total_facts", facts_.size()},
            {"categories", std::move(categories)},
            {"sources", std::move(sources)},
            {"keyword_index_size", keyword_index_.size()}};
}

std::string KnowledgeBase::to_string() const { return "KnowledgeBase(facts=" + std::to_string(facts_.size()) + ")"; }

}  // namespace pipeline::brain::v2::knowledge
