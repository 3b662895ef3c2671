// Query intent, the relevance check of a stored answer, the code-memory search and the two outside lookups.

#include <algorithm>
#include <set>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/memory/memory_service.h"
#include "pipeline/brain/v2/hub/knowledge_memory_internal.h"
#include "pipeline/brain/v2/hub/knowledge_search.h"
#include "pipeline/brain/v2/hub/knowledge_search_internal.h"
#include "pipeline/brain/v2/store/secret_mask.h"
#include "pipeline/brain/v2/hub/knowledge_search_tables.h"

namespace pipeline::brain::v2::hub {

using common::Json;

namespace {

// Answers the questions around a search that need no scoring of knowledge entries. A query's
// intent comes from counted signal words, with the optional language engine as fallback, and
// leaves as the Json shape that analyse_query reads. The relevance check is a chain of text tests
// in which the first decisive one returns, and it touches no shared memory. The code-memory search
// scores each entry while it holds read access and hands back copies. Both outside lookups turn an
// exception into an empty result, so their callers see no difference between a failure and no hit.
bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Words are cut out as plain substrings, without regard to word borders. The longest go first,
// because a short stop word inside a longer one would otherwise break the longer one and leave its
// remains in the text. The sorted list is built once, on the first call.
std::string remove_relevance_stop_words(std::string text) {
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> all(RELEVANCE_STOP_WORDS.begin(), RELEVANCE_STOP_WORDS.end());
        std::stable_sort(all.begin(), all.end(), [](std::string_view a, std::string_view b) {
            return common::cp_length(a) > common::cp_length(b);
        });
        return all;
    }();
    for (auto w : words) text = common::replace_all(text, w, "");
    return common::strip(text);
}

// Works on code points, so a Thai character is never split in its bytes. A text of n characters
// gives up to n - 3 distinct grams; the form i + 4 <= size keeps a text shorter than four from
// wrapping the unsigned size.
std::set<std::u32string> four_grams(const std::u32string& s) {
    std::set<std::u32string> out;
    for (std::size_t i = 0; i + 4 <= s.size(); ++i) out.insert(s.substr(i, 4));
    return out;
}

std::size_t shared_count(const std::set<std::u32string>& a, const std::set<std::u32string>& b) {
    std::size_t n = 0;
    for (const auto& g : a) n += b.count(g);
    return n;
}

bool is_latin(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Json KnowledgeSearch::_detect_query_intent(const std::string& query) const {
    const std::string q = common::lower(query);
    std::vector<std::pair<std::string, int>> counts;  // first counted first
    for (const auto& [word, intent] : INTENT_SIGNALS) {
        if (!has(q, word)) continue;
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&, &intent = intent](auto& c) { return c.first == intent; });
        // The order of counts matters: max_element returns the first of equal maxima, so with two
        // intents at 2 each, the one whose signal stands earlier in INTENT_SIGNALS wins.
        if (it == counts.end()) counts.emplace_back(std::string(intent), 1);
        else ++it->second;
    }
    std::string intent = "unknown";
    if (!counts.empty()) {
        intent = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    } else if (options_.signals.understood_intent) {
        // Reached only when no signal word matched. A type outside the map, or a throwing engine,
        // leaves the intent at "unknown".
        try {
            static const std::pair<const char*, const char*> map[] = {
                {"compare", "compare"}, {"define", "define"}, {"explain", "explain"}, {"how_to", "howto"},
                {"greeting", "greeting"}, {"math", "math"},  {"code", "code"}};
            const std::string type = common::lower(options_.signals.understood_intent(query));
            for (const auto& [from, to] : map)
                if (type == from) intent = to;
        } catch (const std::exception&) {
        }
    }
    Json concepts = Json::array();
    if (intent == "compare") {
        // Separators are tried in list order, not by their position in the query, and the first
        // one present splits it at its first occurrence. Without a separator the list stays empty,
        // and rerank_score, which wants at least two concepts, then applies no compare rule.
        for (const char* sep : {"กับ", "และ", "vs", "vs.", "ระหว่าง", "เปรียบเทียบ"}) {
            const auto at = q.find(sep);
            if (at == std::string::npos) continue;
            for (const std::string& part : {q.substr(0, at), q.substr(at + std::string_view(sep).size())}) {
                const std::string rest = common::strip(remove_stop_and_signal_words(part));
                if (!rest.empty()) concepts.push_back(rest);
            }
            break;
        }
    }
    // Only Thai characters and Latin letters vote; digits, blanks and signs do not. 8 Thai to 2
    // Latin is 0.8 and gives "th", 2 to 8 gives "en", 5 to 5 gives "mixed", and a query with
    // neither stays "th".
    std::size_t thai = 0, latin = 0;
    for (char32_t c : common::to_u32(query)) {
        if (c >= 0x0E00 && c <= 0x0E7F) ++thai;
        else if (is_latin(c)) ++latin;
    }
    std::string lang = "th";
    if (thai + latin > 0) {
        const double th = double(thai) / double(thai + latin);
        lang = th > 0.7 ? "th" : (1.0 - th > 0.7 ? "en" : "mixed");
    }
    return Json{{"intent", intent}, {"concepts", concepts}, {"query_lang", lang}};
}

// The order runs from strong evidence to weak: equality, containment, a character-overlap veto,
// Latin words, a core word, and last shared four-grams. A question too short to judge is accepted;
// one that reaches the end without evidence is refused.
bool KnowledgeSearch::_verify_km_relevance(const std::string& question, const std::string& cached_title,
                                           const std::string& cached_answer) const {
    auto& log = common::logger(KM_LOGGER);
    const std::string q = common::strip(common::lower(question));
    const std::string t = common::strip(common::lower(cached_title));
    // Only the first 300 characters of the answer count as evidence; a topic word further down
    // does not help.
    const std::string a = common::cp_prefix(common::lower(cached_answer), 300);
    if (q == t) return true;
    // Text before the title may make the question about something narrower. If more than one
    // character remains there once stop words are gone, the shortcut is refused, but the later
    // tests may still accept. Text after the title is not looked at.
    if (const auto at = q.find(t); at != std::string::npos) {
        const std::string prefix = remove_relevance_stop_words(q.substr(0, at));
        if (common::cp_length(prefix) <= 1) return true;
        log.info("Compound concept guard: prefix='{}' in '{}' vs title='{}'", prefix, q, t);
    }
    const std::size_t qlen = common::cp_length(q), tlen = common::cp_length(t);
    // The title may be somewhat longer than the question: 7 characters inside a title of 10 pass
    // at 0.7, while 4 of 10 go on to the next tests.
    if (has(t, q) && tlen > 0 && double(qlen) / double(tlen) >= 0.6) return true;
    const std::string qs = remove_relevance_stop_words(q), ts = remove_relevance_stop_words(t);
    const std::u32string q32 = common::to_u32(qs), t32 = common::to_u32(ts);
    if (q32.size() < 2) return true;
    // A veto for titles over twice as long as the question, both without stop words. With 10
    // distinct title characters, 3 shared give 0.3 and refuse, 4 pass on. The title has at least
    // five characters here, so the divisor is never zero.
    if (t32.size() > 2 * q32.size()) {
        const std::set<char32_t> tchars(t32.begin(), t32.end()), qchars(q32.begin(), q32.end());
        std::size_t shared = 0;
        for (char32_t c : tchars) shared += qchars.count(c);
        if (double(shared) / double(tchars.size()) < 0.35) return false;
    }
    std::vector<std::string> chunks;
    for (auto& w : common::split(qs))
        if (common::cp_length(w) >= 2) chunks.push_back(std::move(w));
    // Keeps chunks non-empty, which plain.front() below relies on.
    if (chunks.empty()) chunks.push_back(qs);
    {
        const std::u32string raw = common::to_u32(q);
        // Scans the question with its stop words still in. All three texts are lower-cased, so
        // case does not matter, and a single letter is too short to count.
        for (std::size_t i = 0; i < raw.size();) {
            std::size_t j = i;
            while (j < raw.size() && is_latin(raw[j])) ++j;
            if (j - i >= 2) {
                const std::string run = common::from_u32(raw.substr(i, j - i));
                if (has(t, run) || has(a, run)) return true;
            }
            // Steps one character on when no run began here, otherwise past the run; without the
            // first case the loop would never end.
            i = j == i ? i + 1 : j;
        }
    }
    std::vector<std::string> plain;
    for (const auto& c : chunks)
        if (std::none_of(RELEVANCE_QUESTION_PATTERNS.begin(), RELEVANCE_QUESTION_PATTERNS.end(),
                         [&](std::string_view p) { return has(c, p); }))
            plain.push_back(c);
    // Question-like chunks are kept out of the choice of the core word, unless nothing else is
    // left. The four-grams below still use all chunks.
    if (plain.empty()) plain = chunks;
    std::string longest = plain.front();
    for (const auto& c : plain)
        if (common::cp_length(c) > common::cp_length(longest)) longest = c;
    const std::size_t llen = common::cp_length(longest);
    // A longest chunk of 9 characters gives its first 6, one of 5 its first 4, and one of 3 stays
    // whole. Cores of two or three characters skip the containment test and depend on the
    // four-grams.
    const std::string core = llen >= 6 ? common::cp_prefix(longest, 6) : llen >= 4 ? common::cp_prefix(longest, 4) : longest;
    const std::size_t core_len = common::cp_length(core);
    if (core_len < 2) return true;
    if (core_len >= 4 && (has(t, core) || has(a, core))) return true;
    std::set<std::u32string> qgrams;
    for (const auto& c : chunks) {
        auto g = four_grams(common::to_u32(c));
        qgrams.insert(g.begin(), g.end());
    }
    // Two distinct shared grams are needed in the same text, which a common run such as "abcde"
    // supplies with "abcd" and "bcde"; one gram in the title and another in the answer do not add
    // up.
    if (shared_count(qgrams, four_grams(common::to_u32(t))) >= 2 ||
        shared_count(qgrams, four_grams(common::to_u32(a))) >= 2)
        return true;
    log.info("KM topic mismatch: '{}' vs cached '{}' — skipping", common::cp_prefix(question, 30),
             common::cp_prefix(cached_title, 30));
    return false;
}

std::vector<Json> KnowledgeSearch::_search_code_memory(const std::string& query, int top_n) const {
    const std::string q = common::lower(query);
    std::vector<std::string> words = long_words(q);
    std::vector<std::string> mapped;
    for (const auto& [thai, english] : THAI_CODE_WORDS)
        if (has(q, thai) && std::find(mapped.begin(), mapped.end(), english) == mapped.end())
            mapped.emplace_back(english);
    // Mapped English words join the query words, so a mapped word in a title earns 3.0 here and
    // 3.0 again in the mapped loop, 6.0 in all.
    for (const auto& m : mapped)
        if (std::find(words.begin(), words.end(), m) == words.end()) words.push_back(m);
    std::vector<std::pair<double, const Json*>> scored;
    // Must stay alive until the copies are made, since scored holds pointers into the map.
    auto r = memory_.read();
    for (const auto& [id, entry] : r.maps.code_memory) {
        std::string code = knowledge_text_field(entry, "code");
        if (code.empty()) code = knowledge_text_field(entry, "answer");
        if (code.empty()) continue;
        const std::string title = common::lower(knowledge_text_field(entry, "title"));
        double s = 0.0;
        if (q == title) s += 20.0;
        else if (!title.empty() && (has(title, q) || has(q, title))) s += 8.0;
        const auto title_words = long_words(title);
        std::vector<std::string> tags;
        for (const auto& tg : entry_tags(entry)) tags.push_back(common::lower(tg));
        auto in = [](const std::vector<std::string>& v, const std::string& w) {
            return std::find(v.begin(), v.end(), w) != v.end();
        };
        for (const auto& w : words) {
            if (in(title_words, w)) s += 3.0;
            if (in(tags, w)) s += 2.0;
        }
        for (const auto& m : mapped)
            if (in(title_words, m) || in(tags, m)) s += 3.0;
        // A single tag hit, 2.0, is not enough; a single title word, 3.0, is.
        if (s > 2.0) scored.emplace_back(s, &entry);
    }
    std::stable_sort(scored.begin(), scored.end(), [](auto& x, auto& y) { return x.first > y.first; });
    std::vector<Json> out;
    for (std::size_t i = 0; i < scored.size() && int(i) < top_n; ++i) out.push_back(*scored[i].second);
    return out;
}

// Each outside service is asked through one of these two doors, which mask what the asker may have pasted:
// the thinking pipeline, the self-study loops and the persona network hand their own texts here too.
std::vector<Json> KnowledgeSearch::_search_chromadb(const std::string& query_in, int top_k) const {
    const std::string query = store::mask_secrets(query_in);
    std::vector<Json> out;
    try {
        const pipeline::brain::memory::MemoryServiceClient client(options_.memory_url);
        for (const auto& item : client.hub_search(query, top_k)) {
            // Holds the result to top_k even if the service sends more. Distance is the reverse of
            // score: 0.8 becomes 0.2, so smaller is nearer.
            if (int(out.size()) >= top_k) break;
            out.push_back(Json{{"text", item.text}, {"distance", 1.0 - item.score}, {"id", item.id}});
        }
    } catch (const std::exception& e) {
        common::logger(KM_LOGGER).debug("ChromaDB search error: {}", e.what());
        // Drops what was gathered before the exception, so a caller never gets half a list.
        out.clear();
    }
    return out;
}

std::optional<tools::ResearchResult> KnowledgeSearch::_web_research_for_pipeline(const std::string& query_in) const {
    const std::string query = store::mask_secrets(query_in);
    try {
        // The engine belongs to this call alone and is destroyed on return. A factory may return
        // null, which counts as no result.
        auto engine = options_.make_web_research
                          ? options_.make_web_research()
                          : std::make_unique<tools::WebResearchEngine>(tools::WebResearchOptions::from_settings());
        if (!engine) return std::nullopt;
        return engine->smart_research(query);
    } catch (const std::exception& e) {
        common::logger(KM_LOGGER).warn("WebResearch for pipeline error: {}", e.what());
        return std::nullopt;
    }
}

// The callable keeps a bare this, as do the two below, so the KnowledgeSearch object must outlive
// every copy of them.
std::function<bool(const std::string&, const std::string&, const std::string&)> KnowledgeSearch::verify_fn() const {
    return [this](const std::string& q, const std::string& t, const std::string& a) { return _verify_km_relevance(q, t, a); };
}

std::function<std::vector<Json>(const std::string&, int)> KnowledgeSearch::vector_search_fn() const {
    return [this](const std::string& q, int k) { return _search_chromadb(q, k); };
}

std::function<std::optional<tools::ResearchResult>(const std::string&)> KnowledgeSearch::web_research_fn() const {
    return [this](const std::string& q) { return _web_research_for_pipeline(q); };
}

}  // namespace pipeline::brain::v2::hub
