/*
 * Turns a message into an Intent and an Intent with its result into a reply. understand() detects
 * the language, splits the text, scores the patterns of each intent, then collects numbers,
 * entities and a topic. generate() picks the template whose placeholders are best covered by the
 * values at hand and fills it. patterns_ and templates_ are shared between threads under mu_:
 * readers take it shared, while learning and load() take it exclusively. save() and load() carry
 * both tables through a JSON file keyed by intent number.
 */
#include "pipeline/brain/v2/language/language_engine.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "common/py_repr.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/language_engine_internal.h"
#include "pipeline/brain/v2/language/language_engine_tables.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::language {

using common::Json;
namespace tb = tables;

namespace {

struct NamedIntent {
    IntentType type;
    std::string_view name;
};

// The single source for names, number lookup and the order of all_intents(). A new IntentType
// needs a row here; without one intent_name() calls it "unknown", and load() rejects a file that
// uses its number.
constexpr std::array<NamedIntent, 15> INTENT_NAMES = {{
    {IntentType::GREETING, "greeting"}, {IntentType::FAREWELL, "farewell"}, {IntentType::THANKS, "thanks"},
    {IntentType::MATH, "math"},         {IntentType::CODE, "code"},         {IntentType::EXPLAIN, "explain"},
    {IntentType::DEFINE, "define"},     {IntentType::LIST, "list"},         {IntentType::COMPARE, "compare"},
    {IntentType::HOW_TO, "how_to"},     {IntentType::YES_NO, "yes_no"},     {IntentType::SEARCH, "search"},
    {IntentType::COMMAND, "command"},   {IntentType::ADVICE, "advice"},     {IntentType::UNKNOWN, "unknown"},
}};

// Variables keep the position of their first setting, as a dictionary does when a key is overwritten.
class Variables {
  public:
    // Overwrites in place, so a later value wins while the order, in which fill_template()
    // substitutes, stays as it was.
    void set(const std::string& name, std::string value) {
        for (auto& [k, v] : items_)
            if (k == name) {
                v = std::move(value);
                return;
            }
        items_.emplace_back(name, std::move(value));
    }
    bool has(const std::string& name) const {
        return std::any_of(items_.begin(), items_.end(), [&](const auto& kv) { return kv.first == name; });
    }
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

  private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// Gathers neighbouring rows of one intent into one list: rows A, A, B give two entries, with two
// texts and one. Rows of an intent must stand together, as a second run would become a second
// entry that find_list() never reaches.
template <std::size_t N>
std::vector<std::pair<IntentType, std::vector<std::string>>> template_table(
    const std::array<tb::TemplateRow, N>& rows) {
    std::vector<std::pair<IntentType, std::vector<std::string>>> out;
    for (const auto& row : rows) {
        if (out.empty() || out.back().first != row.intent) out.emplace_back(row.intent, std::vector<std::string>{});
        out.back().second.emplace_back(row.text);
    }
    return out;
}

using TemplateList = std::vector<std::pair<IntentType, std::vector<std::string>>>;

// All four tables are built on the first call and never freed, so the references stay valid until
// the program ends, even during static destruction. Any language other than en, ja and zh gets the
// Thai table.
const TemplateList& language_table(std::string_view language) {
    static const auto* th = new TemplateList(template_table(tb::TEMPLATES_TH));
    static const auto* en = new TemplateList(template_table(tb::TEMPLATES_EN));
    static const auto* ja = new TemplateList(template_table(tb::TEMPLATES_JA));
    static const auto* zh = new TemplateList(template_table(tb::TEMPLATES_ZH));
    if (language == "en") return *en;
    if (language == "ja") return *ja;
    if (language == "zh") return *zh;
    return *th;
}

// The pointer leads into the table itself, so for templates_ it may be used only while the lock is
// held. Null means the intent has no entry.
const std::vector<std::string>* find_list(const TemplateList& table, IntentType type) {
    for (const auto& [t, list] : table)
        if (t == type) return &list;
    return nullptr;
}

// Matches a name of word characters in braces, with the name as the capture group: "{topic}"
// matches, "{}" does not.
const common::Regex& placeholder_re() {
    static const common::Regex re(R"(\{(\w+)\})");
    return re;
}

// Scores a template by the share of its placeholders that have a value: "{topic}: {answer}" with
// only the topic known scores 1/2 and loses to "{topic}", which scores 1. On a tie the earlier
// template stays.
std::string select_template(const std::vector<std::string>& templates, const Variables& vars) {
    // Needs at least one template; generate() returns before this call when it has none.
    std::string best = templates.front();
    double best_score = -1.0;
    for (const auto& t : templates) {
        const auto names = placeholder_re().findall(t);
        if (names.empty()) {
            // A text without placeholders counts as 0 and is taken only if nothing has been scored
            // yet. Any later template with at least one known placeholder beats it.
            if (best_score < 0) {
                best = t;
                best_score = 0.0;
            }
            continue;
        }
        const auto known = std::count_if(names.begin(), names.end(), [&](const auto& n) { return vars.has(n); });
        const double score = static_cast<double>(known) / static_cast<double>(names.size());
        if (score > best_score) {
            best = t;
            best_score = score;
        }
    }
    return best;
}

std::string fill_template(const std::string& t, const Variables& vars) {
    static const common::Regex breaks(R"(\n{3,})");
    std::string out = t;
    // Substitution follows the order in which the variables were first set, so a value that itself
    // contains "{name}" is filled in as well if that variable comes later.
    for (const auto& [name, value] : vars.items()) out = common::replace_all(out, "{" + name + "}", value);
    // A placeholder without a value disappears instead of reaching the user.
    out = placeholder_re().sub(out, "");
    // A removed placeholder can leave its line empty: "A\n{x}\n\nB" becomes "A\n\n\nB" and is
    // closed up here to a single blank line.
    out = breaks.sub(out, "\n\n");
    return common::strip(out);
}

// Checks one group from a language file and throws on a wrong shape. load() calls it before it
// touches the live tables, so a bad group changes nothing.
PatternGroup group_from_json(const Json& g) {
    if (!g.is_object()) throw std::invalid_argument("a pattern group must be an object");
    const auto p = g.find("patterns");
    if (p == g.end() || !p->is_array()) throw std::invalid_argument("a pattern group needs a list of patterns");
    PatternGroup group;
    for (const auto& s : *p) {
        if (!s.is_string()) throw std::invalid_argument("patterns must be texts");
        group.patterns.push_back(s.get<std::string>());
    }
    // The weight may be left out, and the group then keeps the default of PatternGroup; a weight
    // that is present must be a number.
    if (const auto w = g.find("weight"); w != g.end()) {
        if (!w->is_number()) throw std::invalid_argument("a pattern weight must be a number");
        group.weight = w->get<double>();
    }
    return group;
}

// Reads an object key back into an intent. std::stoi stops at the first character that is no
// digit, so "4x" would pass as 4; comparing the characters used with the key's length, 1 against
// 2, rejects it.
IntentType intent_key(const std::string& key) {
    std::size_t used = 0;
    int number = 0;
    try {
        number = std::stoi(key, &used);
    } catch (const std::exception&) {
        // Text that is no number, or one too large for an int, ends here; zero characters used
        // cannot equal the length of such a key.
        used = 0;
    }
    const auto type = used == key.size() ? intent_from_number(number) : std::nullopt;
    if (!type) throw std::invalid_argument("unknown intent number '" + key + "'");
    return *type;
}

}  // namespace

// A value without a row gives "unknown", the same text as UNKNOWN itself.
std::string intent_name(IntentType type) {
    for (const auto& n : INTENT_NAMES)
        if (n.type == type) return std::string(n.name);
    return "unknown";
}

std::optional<IntentType> intent_from_number(int number) {
    for (const auto& n : INTENT_NAMES)
        if (static_cast<int>(n.type) == number) return n.type;
    return std::nullopt;
}

// The case of the name does not matter, as the table's names are lower case and the input is
// lowered first.
std::optional<IntentType> intent_from_name(std::string_view name) {
    const std::string lowered = common::lower(name);
    for (const auto& n : INTENT_NAMES)
        if (n.name == lowered) return n.type;
    return std::nullopt;
}

// Built once and never freed, so the reference can be kept. UNKNOWN is part of the list, at its
// end.
const std::vector<IntentType>& all_intents() {
    static const auto* all = [] {
        auto* v = new std::vector<IntentType>();
        for (const auto& n : INTENT_NAMES) v->push_back(n.type);
        return v;
    }();
    return *all;
}

Json Intent::to_dict() const {
    Json d = Json::object();
    d["type"] = type_name();
    d["text"] = text;
    d["keywords"] = keywords;
    d["entities"] = entities;
    d["confidence"] = confidence;
    d["language"] = language;
    d["topic"] = topic;
    return d;
}

// Strings go out bare, without the quotes a representation would add. The calls in generate() skip
// null beforehand.
std::string value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return common::py_repr(value);
}

LanguageEngine::LanguageEngine() {
    for (const auto& row : tb::PATTERN_GROUPS) {
        PatternGroup g;
        g.weight = row.weight;
        // A row does not hold its words but the range first to first + count - 1 in PATTERN_WORDS.
        for (std::size_t i = row.first; i < row.first + row.count; ++i) g.patterns.emplace_back(tb::PATTERN_WORDS[i]);
        // Rows of one intent must be neighbours to share an entry; otherwise classify() would
        // score the intent as two rivals.
        if (patterns_.empty() || patterns_.back().first != row.intent)
            patterns_.emplace_back(row.intent, std::vector<PatternGroup>{});
        patterns_.back().second.push_back(std::move(g));
    }
    // The engine's own templates start as a copy of the Thai ones. Learning changes this copy, not
    // the tables behind language_table().
    templates_ = template_table(tb::TEMPLATES_TH);
}

// Counts characters by Unicode block and returns the language with the highest count.
std::string LanguageEngine::detect_language(std::string_view text) {
    std::size_t thai = 0, kana = 0, han = 0, latin = 0;
    // Works on code points, because a Thai, Japanese or Chinese character takes several bytes in
    // UTF-8.
    for (char32_t c : common::to_u32(text)) {
        if (c >= 0x0E00 && c <= 0x0E7F) ++thai;
        else if (c >= 0x3040 && c <= 0x30FF) ++kana;
        else if (c >= 0x4E00 && c <= 0x9FFF) ++han;
        else if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) ++latin;
    }
    std::size_t ja = kana, zh = han;
    // Japanese mixes kana with Han characters, so a single kana assigns all Han characters to
    // Japanese. "日本語です" has 3 Han and 2 kana, which gives ja 5 and zh 0; "你好" has no kana and
    // stays zh 2.
    if (kana > 0) {
        ja += han;
        zh = 0;
    }
    const std::array<std::pair<const char*, std::size_t>, 4> scores = {{{"th", thai}, {"ja", ja}, {"zh", zh}, {"en", latin}}};
    const char* best = "th";
    std::size_t best_score = 0;
    // The strict comparison gives a tie to the earlier entry, so two Thai and two Latin letters
    // mean "th". A text without any counted letter, such as "123", also stays "th".
    for (const auto& [lang, score] : scores)
        if (score > best_score) {
            best = lang;
            best_score = score;
        }
    return best;
}

// Splits the lowered text at spaces and punctuation, then adds the known Thai compounds found in
// it. The dot separates too, so "3.5" becomes "3" and "5"; understand() therefore reads its
// numbers from the raw text.
std::vector<std::string> LanguageEngine::tokenize(std::string_view text) {
    static const common::Regex separators(R"([\s,.!?;:]+)");
    const std::string lowered = common::lower(text);
    std::vector<std::string> tokens;
    for (const auto& piece : separators.split(lowered)) {
        std::string t = common::strip(piece);
        if (!t.empty()) tokens.push_back(std::move(t));
    }
    // Thai is written without spaces between words, so a whole sentence may be one token.
    // Searching for the compounds as substrings finds words inside it; one that is already a token
    // is not added again.
    for (const auto compound : tb::THAI_COMPOUNDS) {
        if (lowered.find(compound) == std::string::npos) continue;
        if (std::find(tokens.begin(), tokens.end(), compound) == tokens.end()) tokens.emplace_back(compound);
    }
    return tokens;
}

// Sums the weights of the matching patterns for each intent and returns the best one with its
// share of the total. It reads patterns_ without locking, so the caller must hold mu_.
std::pair<IntentType, double> LanguageEngine::classify(const std::string& lowered,
                                                       const std::vector<std::string>& tokens) const {
    // All patterns go into one flat list so that the matcher handles the message once for all of
    // them. The scoring loops below walk patterns_ in the same order, which is what keeps the
    // running index k on the right keyword.
    std::vector<std::string> keywords;
    for (const auto& [type, groups] : patterns_)
        for (const auto& group : groups)
            for (const auto& pattern : group.patterns) keywords.push_back(common::lower(pattern));
    const detail::KeywordMatcher matcher(lowered, keywords);

    std::vector<std::pair<IntentType, double>> scores;
    std::size_t k = 0;
    for (const auto& [type, groups] : patterns_) {
        double score = 0.0;
        for (const auto& group : groups) {
            for (std::size_t i = 0; i < group.patterns.size(); ++i) {
                const std::string& p = keywords[k++];
                // A pattern held by the message adds its weight once, and each token equal to it
                // adds half as much again: weight 1.0 with one equal token gives 1.5.
                if (matcher.holds(p)) score += group.weight;
                for (const auto& t : tokens)
                    if (t == p) score += group.weight * 0.5;
            }
        }
        // Intents that scored nothing are left out, so the total below is above zero and can be
        // divided by.
        if (score > 0) scores.emplace_back(type, score);
    }
    if (scores.empty()) return {IntentType::UNKNOWN, 0.0};
    double total = 0.0;
    auto best = scores.front();
    for (const auto& s : scores) {
        total += s.second;
        // On equal scores the intent that comes first in patterns_ wins.
        if (s.second > best.second) best = s;
    }
    // Confidence is relative to the rival intents, not to the strength of the match: scores of 1.5
    // and 0.5 give 0.75.
    const double confidence = best.second / total;
    // A best score under 0.5 is too weak to name an intent, but its share is still returned. A
    // lone score of 0.3 thus gives UNKNOWN with a confidence of 1.0.
    if (best.second < 0.5) return {IntentType::UNKNOWN, confidence};
    return {best.first, std::min(confidence, 1.0)};
}

// Fills the intent step by step; the later steps need the type and the keywords found by the
// earlier ones.
Intent LanguageEngine::understand(std::string_view text) const {
    Intent intent;
    intent.text = std::string(text);
    // A blank message keeps its text, and the other fields stay at their defaults.
    if (common::strip(text).empty()) return intent;
    try {
        intent.language = detect_language(text);
        intent.keywords = tokenize(text);
        const std::string lowered = common::lower(text);
        {
            // The lock covers just the scoring, the one step that reads tables which learning can
            // change.
            std::shared_lock lock(mu_);
            std::tie(intent.type, intent.confidence) = classify(lowered, intent.keywords);
        }
        static const common::Regex number(R"(-?\d+\.?\d*)");
        Json numbers = Json::array();
        for (const auto& m : detail::safe_finditer(number, text)) numbers.push_back(detail::number_value(m.str(0)));
        // The key is set only when a number was found, so its presence alone says that the message
        // has one.
        if (!numbers.empty()) intent.entities["numbers"] = numbers;
        // Merged over the entities so far: a key that extract_math() also returns replaces the
        // earlier value.
        if (intent.type == IntentType::MATH) intent.entities.update(extract_math(text));
        if (intent.type == IntentType::CODE) {
            // Python is assumed when the message names no language. If it names several, the order
            // of CODE_LANGUAGES decides, not the order in the message.
            std::string language = "python";
            for (const auto l : tb::CODE_LANGUAGES)
                if (lowered.find(l) != std::string::npos) {
                    language = std::string(l);
                    break;
                }
            intent.entities["code_language"] = language;
        }
        // The topic is made of words the message holds: a keyword the tokenizer mapped from an unknown
        // word is no topic of this message.
        std::vector<std::string> topic;
        const std::vector<std::string> message_words = store::text_words(lowered);
        for (const auto& t : intent.keywords) {
            // At most five words make up a topic, taken in keyword order.
            if (topic.size() == 5) break;
            // Length is counted in code points, so a single Thai letter is dropped although it
            // takes three bytes.
            if (common::cp_length(t) <= 1 || !store::has_word_run(message_words, t)) continue;
            if (std::find(tb::TOPIC_STOP_WORDS.begin(), tb::TOPIC_STOP_WORDS.end(), t) != tb::TOPIC_STOP_WORDS.end())
                continue;
            // Words that merely signal this intent say nothing about the subject. They are dropped
            // for this intent only and may still be a topic under another.
            const bool own = std::any_of(tb::TOPIC_INTENT_WORDS.begin(), tb::TOPIC_INTENT_WORDS.end(),
                                         [&](const auto& row) { return row.intent == intent.type && row.word == t; });
            if (!own) topic.push_back(t);
        }
        intent.topic = common::join(topic, " ");
    } catch (const std::exception& e) {
        // Understanding must answer every message; an unexpected failure leaves the fields found so far.
        common::logger(detail::LOGGER).warn("understand: {}", e.what());
    }
    return intent;
}

// Looks for templates in the table of the intent's language, first for the intent, then for
// UNKNOWN. The engine's own templates_ are asked in the same order when that gives nothing. A
// failure is logged and yields an empty text.
std::string LanguageEngine::generate(const Intent& intent, const std::optional<Json>& result,
                                     const std::optional<Json>& context) const {
    try {
        const std::string language = intent.language.empty() ? "th" : intent.language;
        const TemplateList& table = language_table(language);
        std::vector<std::string> templates;
        if (const auto* list = find_list(table, intent.type)) templates = *list;
        else if (const auto* unknown = find_list(table, IntentType::UNKNOWN)) templates = *unknown;
        if (templates.empty()) {
            // The list is copied under the lock, since a template learned later could move the
            // vector while it is being read.
            std::shared_lock lock(mu_);
            if (const auto* own = find_list(templates_, intent.type)) templates = *own;
            else if (const auto* own_unknown = find_list(templates_, IntentType::UNKNOWN)) templates = *own_unknown;
        }
        // A result that is JSON null is treated like no result.
        const bool has_result = result && !result->is_null();
        // With no template to fill, the bare value is still a usable answer.
        if (templates.empty()) return has_result ? value_text(*result) : "";

        Variables vars;
        // Without a topic the first 50 characters of the message take its place.
        vars.set("topic", intent.topic.empty() ? common::cp_prefix(intent.text, 50) : intent.topic);
        vars.set("language", intent.language);
        // Entities come after the two basic values and may replace them; the result's fields below
        // may in turn replace entities.
        if (intent.entities.is_object())
            for (const auto& [k, v] : intent.entities.items())
                if (!v.is_null()) vars.set(k, value_text(v));
        if (has_result && result->is_object()) {
            for (const auto& [k, v] : result->items())
                if (!v.is_null()) vars.set(k, value_text(v));
        } else if (has_result) {
            // A plain value is offered under both names, so a template may use either one.
            vars.set("answer", value_text(*result));
            vars.set("response", value_text(*result));
        }
        // Context ranks last: it fills names that have no value yet and never replaces one.
        if (context && context->is_object())
            for (const auto& [k, v] : context->items())
                if (!v.is_null() && !vars.has(k)) vars.set(k, value_text(v));
        return fill_template(select_template(templates, vars), vars);
    } catch (const std::exception& e) {
        common::logger(detail::LOGGER).warn("generate: {}", e.what());
        return "";
    }
}

// Adds a separate group with its own weight and leaves existing groups alone. Upper case is fine,
// as classify() lowers the patterns. The counter goes up once per call, not once per pattern.
void LanguageEngine::learn_pattern(IntentType intent_type, std::vector<std::string> patterns, double weight) {
    std::unique_lock lock(mu_);
    auto it = std::find_if(patterns_.begin(), patterns_.end(), [&](const auto& e) { return e.first == intent_type; });
    if (it == patterns_.end()) {
        // An intent new to the table goes to the end, so it loses a tie against those before it.
        patterns_.emplace_back(intent_type, std::vector<PatternGroup>{});
        it = std::prev(patterns_.end());
    }
    it->second.push_back(PatternGroup{std::move(patterns), weight});
    ++patterns_learned_;
}

void LanguageEngine::learn_template(IntentType intent_type, const std::string& template_text) {
    std::unique_lock lock(mu_);
    auto it = std::find_if(templates_.begin(), templates_.end(), [&](const auto& e) { return e.first == intent_type; });
    if (it == templates_.end()) {
        templates_.emplace_back(intent_type, std::vector<std::string>{});
        it = std::prev(templates_.end());
    }
    // A template the intent already has is not stored twice and does not raise the counter.
    if (std::find(it->second.begin(), it->second.end(), template_text) != it->second.end()) return;
    it->second.push_back(template_text);
    ++templates_learned_;
}

// The totals include the patterns and templates the engine started with or loaded, while the two
// learned counters cover only what was added through the learn methods.
Json LanguageEngine::stats() const {
    std::shared_lock lock(mu_);
    std::size_t total_patterns = 0, total_templates = 0;
    for (const auto& [type, groups] : patterns_)
        for (const auto& g : groups) total_patterns += g.patterns.size();
    for (const auto& [type, list] : templates_) total_templates += list.size();
    Json s = Json::object();
    s["intent_types"] = patterns_.size();
    s["total_patterns"] = total_patterns;
    s["total_templates"] = total_templates;
    s["patterns_learned"] = patterns_learned_;
    s["templates_learned"] = templates_learned_;
    return s;
}

void LanguageEngine::save(const std::filesystem::path& path) const {
    Json root = Json::object();
    Json patterns = Json::object();
    Json templates = Json::object();
    {
        // Both tables are copied under one lock, so the file shows a single moment. The file is
        // written after the lock is released, and a slow disk does not hold up learning.
        std::shared_lock lock(mu_);
        for (const auto& [type, groups] : patterns_) {
            Json list = Json::array();
            for (const auto& g : groups) {
                Json group = Json::object();
                group["patterns"] = g.patterns;
                group["weight"] = g.weight;
                list.push_back(std::move(group));
            }
            // The key is the intent's number, which intent_key() reads back. Renumbering
            // IntentType would therefore change the meaning of files already saved.
            patterns[std::to_string(static_cast<int>(type))] = std::move(list);
        }
        for (const auto& [type, list] : templates_) templates[std::to_string(static_cast<int>(type))] = list;
    }
    root["patterns"] = std::move(patterns);
    root["templates"] = std::move(templates);
    // Mode 0600 lets only the owner read and write the file.
    common::write_json_atomic(path, root, 2, 0600);
}

// Replaces both tables instead of merging them: a built-in pattern that is not in the file is gone
// afterwards. The learned counters are left as they are.
void LanguageEngine::load(const std::filesystem::path& path) {
    const auto text = common::read_text(path);
    if (!text) throw std::runtime_error("cannot read " + path.string());
    const Json root = common::parse_json(*text);
    if (!root.is_object()) throw std::invalid_argument("language file: the top level must be an object");
    const auto p = root.find("patterns");
    const auto t = root.find("templates");
    if (p == root.end() || !p->is_object() || t == root.end() || !t->is_object())
        throw std::invalid_argument("language file: \"patterns\" and \"templates\" must be objects");
    // Everything is read and checked in local tables first, so an exception at any point leaves
    // the engine with its old ones.
    PatternTable patterns;
    for (const auto& [key, groups] : p->items()) {
        if (!groups.is_array()) throw std::invalid_argument("language file: pattern groups must be a list");
        std::vector<PatternGroup> list;
        for (const auto& g : groups) list.push_back(group_from_json(g));
        patterns.emplace_back(intent_key(key), std::move(list));
    }
    TemplateTable templates;
    for (const auto& [key, list] : t->items()) {
        if (!list.is_array()) throw std::invalid_argument("language file: templates must be a list");
        std::vector<std::string> texts;
        for (const auto& s : list) {
            if (!s.is_string()) throw std::invalid_argument("language file: a template must be a text");
            texts.push_back(s.get<std::string>());
        }
        templates.emplace_back(intent_key(key), std::move(texts));
    }
    // Locked only for the two moves, so other threads see both tables old or both new, never a
    // mix.
    std::unique_lock lock(mu_);
    patterns_ = std::move(patterns);
    templates_ = std::move(templates);
}

}  // namespace pipeline::brain::v2::language
