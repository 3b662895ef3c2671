// The cutter's data files: the dictionary and stop-word files read at construction, and the synonym,
// entity and knowledge-entry sources that add words later. Every reader tolerates a missing file (no
// log line) and a damaged one (a warning; it counts as empty). Data files are read, never rewritten.

#include <array>
#include <filesystem>
#include <stdexcept>

#include "common/fs.h"
#include "common/json.h"
#include "common/log.h"
#include "common/shipped_data.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::store {

namespace {

spdlog::logger& thai_word_cutter_files_log() { return common::logger("pipeline.brain.v2.thai_word_cutter"); }

// The tag names a category of the dictionary file may give in "pos". Naming UNK there has the same
// effect as giving no tag, since load_dictionary_file does not record UNK.
constexpr std::array<std::string_view, 10> TAG_NAMES = {
    POS_NOUN, POS_VERB, POS_ADJ, POS_ADV, POS_PARTICLE, POS_CONJ, POS_PREP, POS_PRON, POS_NUM, POS_UNKNOWN,
};

// The parsed file, or nothing when it is missing. Throws when it exists but cannot be read or parsed.
std::optional<common::Json> read_data_file(const std::filesystem::path& path) {
    // The error_code overload does not throw, so a path that cannot be examined counts as missing
    // and gives no warning.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    auto text = common::read_text(path);
    // A file that exists but yields no text must throw: returning nothing here would make the
    // callers treat it as missing and stay silent.
    if (!text) throw std::runtime_error("cannot read the file");
    return common::parse_json(*text);
}

void warn_failed(const std::filesystem::path& path, const std::exception& e) {
    thai_word_cutter_files_log().warn("ThaiWordCutter: failed to load {}: {}", path.string(), e.what());
}

// Returns its own argument, so the result lives as long as the JSON value passed in. The throw is
// meant for the try block of the calling loader, which turns it into one warning; `what` serves
// the message alone.
const common::Json& require_list(const common::Json& j, const char* what) {
    if (!j.is_array()) throw std::runtime_error(std::string("\"") + what + "\" is not a list");
    return j;
}

// The string items of a list (other items are skipped).
std::vector<std::string> strings_of(const common::Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

// Runs of Thai-block characters of a text, in order.
std::vector<std::string> thai_runs(std::string_view text) {
    std::vector<std::string> runs;
    std::u32string run;
    for (char32_t c : common::to_u32(text)) {
        if (common::is_thai_char(c)) {
            run.push_back(c);
        } else if (!run.empty()) {
            runs.push_back(common::from_u32(run));
            run.clear();
        }
    }
    // A run that reaches the end of the text has no character after it to close it.
    if (!run.empty()) runs.push_back(common::from_u32(run));
    return runs;
}

}  // namespace

// Touches words_ and pos_ without taking mu_, which suits construction alone, while no other
// thread can see the object. Unlike load_entities it does not call recompute_max_length itself.
void ThaiWordCutter::load_dictionary_file() {
    // The dictionary ships with the program: a data folder without its own copy cuts with the shipped one,
    // so that a fresh root cuts Thai as a node does.
    std::filesystem::path path = data_dir_ / DICTIONARY_FILE;
    std::error_code ec;
    // With no shipped file either, the path still names the missing one, and read_data_file then
    // ends the load quietly.
    if (shipped_dictionary_ && !std::filesystem::exists(path, ec))
        if (auto shipped = common::shipped_data_file(DICTIONARY_FILE)) path = *shipped;
    std::size_t added = 0;
    try {
        auto data = read_data_file(path);
        if (!data) return;
        if (!data->is_object()) throw std::runtime_error("not a JSON object");
        auto cats = data->find("categories");
        if (cats != data->end()) {
            if (!cats->is_object()) throw std::runtime_error("\"categories\" is not a map");
            for (const auto& [name, cat] : cats->items()) {
                // Thrown in the middle of the walk: the categories before this one are already in
                // the dictionary, and the ones after it are not read.
                if (!cat.is_object()) throw std::runtime_error("category \"" + name + "\" is not a map");
                std::string tag(POS_UNKNOWN);
                // A missing "pos", one that is not a string, or a name outside TAG_NAMES leaves
                // the tag at UNK; the category's words are still added.
                if (auto p = cat.find("pos"); p != cat.end() && p->is_string()) {
                    const std::string given = p->get<std::string>();
                    for (std::string_view t : TAG_NAMES) {
                        if (given == t) tag = given;
                    }
                }
                auto words = cat.find("words");
                if (words == cat.end()) continue;
                for (const auto& word : strings_of(require_list(*words, "words"))) {
                    const std::size_t len = common::cp_length(word);
                    // The length counts code points, so 40 Thai characters pass although they take
                    // 120 bytes. Skipping a known word before the tag is set lets it keep the tag
                    // it has, and keeps a word listed twice from being counted twice.
                    if (len == 0 || len > MAX_FILE_WORD_LENGTH || words_.count(word) != 0) continue;
                    insert_word(word);
                    // An untagged word gets no entry at all, which is how pos_of can answer with
                    // nothing for it.
                    if (tag != POS_UNKNOWN) pos_[word] = tag;
                    ++added;
                }
            }
        }
    } catch (const std::exception& e) {
        warn_failed(path, e);  // words added before the failure stay
    }
    if (added > 0) {
        thai_word_cutter_files_log().info("ThaiWordCutter: loaded {} words from {} (total: {})", added,
                                          DICTIONARY_FILE, words_.size());
    }
}

// Works on two local sets and moves them into the members once the whole file has been accepted,
// so a bad "safe_stopwords" list also discards a good "stopwords" list. The dictionary loader, in
// contrast, keeps what it added before a failure. Like that loader it takes no lock and belongs to
// construction.
void ThaiWordCutter::load_stopword_file() {
    const auto path = data_dir_ / STOPWORDS_FILE;
    std::unordered_set<std::string> stop;
    std::unordered_set<std::string> safe;
    try {
        auto data = read_data_file(path);
        if (!data) return;
        if (!data->is_object()) throw std::runtime_error("not a JSON object");
        if (auto s = data->find("stopwords"); s != data->end()) {
            for (auto& w : strings_of(require_list(*s, "stopwords"))) stop.insert(std::move(w));
        }
        if (auto s = data->find("safe_stopwords"); s != data->end()) {
            for (auto& w : strings_of(require_list(*s, "safe_stopwords"))) safe.insert(std::move(w));
        }
    } catch (const std::exception& e) {
        warn_failed(path, e);
        return;  // both stop-word sets stay empty
    }
    stopwords_ = std::move(stop);
    safe_stopwords_ = std::move(safe);
    std::size_t added = 0;
    for (const auto& w : stopwords_) {
        // Stop words join the dictionary so that cut yields them as whole tokens, which a lookup
        // by token needs. One-character entries remain stop words without becoming dictionary
        // words. Words listed under "safe_stopwords" alone are not added.
        if (common::cp_length(w) >= 2 && insert_word(w)) ++added;
    }
    // The condition looks at new dictionary words while the message gives the size of the
    // stop-word set, so a file whose stop words were all known already loads without a log line.
    if (added > 0)
        thai_word_cutter_files_log().info("ThaiWordCutter: loaded {} stopwords from {}", stopwords_.size(),
                                          STOPWORDS_FILE);
}

// Reads nothing but the constant data folder path from the object, so it needs no lock and leaves
// the dictionary as it is. The groups {a, b, c} and {b, d} give b the set {a, c, d}, but a gets
// just {b, c}: words are not linked across groups through a shared one.
std::map<std::string, std::set<std::string>> ThaiWordCutter::load_synonyms() const {
    const auto path = data_dir_ / SYNONYMS_FILE;
    std::map<std::string, std::set<std::string>> synonyms;
    try {
        auto data = read_data_file(path);
        if (!data) return synonyms;
        if (!data->is_object()) throw std::runtime_error("not a JSON object");
        auto groups = data->find("synonym_groups");
        if (groups != data->end()) {
            for (const auto& group : require_list(*groups, "synonym_groups")) {
                if (!group.is_object()) throw std::runtime_error("a synonym group is not a map");
                auto words_it = group.find("words");
                if (words_it == group.end()) continue;
                const std::vector<std::string> words = strings_of(require_list(*words_it, "words"));
                if (words.size() < 2) continue;
                for (const auto& w : words) {
                    for (const auto& other : words) {
                        // The comparison also covers a word repeated in its group: ["a", "a"]
                        // passes the size test above, yet creates no entry for a.
                        if (other != w) synonyms[w].insert(other);
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        warn_failed(path, e);
        // Drops the groups gathered before the failure, so a caller gets the whole file or an
        // empty map.
        return {};
    }
    thai_word_cutter_files_log().info("ThaiWordCutter: loaded {} synonym entries from {}", synonyms.size(),
                                      SYNONYMS_FILE);
    return synonyms;
}

// Parses the file into a local map before taking the lock, so cutting is not held up by file
// access. A failure returns before the dictionary is touched.
std::map<std::string, std::string> ThaiWordCutter::load_entities() {
    const auto path = data_dir_ / ENTITIES_FILE;
    std::map<std::string, std::string> entities;
    try {
        auto data = read_data_file(path);
        if (!data) return entities;
        if (!data->is_object()) throw std::runtime_error("not a JSON object");
        auto take_list = [&](const char* key, std::string_view type) {
            auto it = data->find(key);
            if (it == data->end()) return;
            // Assignment overwrites, so a name found in several lists ends with the type of the
            // last one read. The order of the calls below therefore matters: a name under both
            // "historical_figures" and "landmarks" becomes a PLACE.
            for (auto& name : strings_of(require_list(*it, key))) entities[name] = std::string(type);
        };
        auto take_map = [&](const char* key, std::string_view type) {
            auto it = data->find(key);
            if (it == data->end()) return;
            if (!it->is_object()) throw std::runtime_error(std::string("\"") + key + "\" is not a map");
            for (const auto& [kind, list] : it->items()) {
                // A kind that is not a list is passed over and the rest of the map still counts,
                // whereas a key that is not a map at all fails the whole file.
                if (!list.is_array()) continue;
                for (auto& name : strings_of(list)) entities[name] = std::string(type);
            }
        };
        take_list("provinces", ENTITY_PLACE);
        take_map("countries", ENTITY_PLACE);
        take_map("organizations", ENTITY_ORG);
        take_map("universities", ENTITY_ORG);
        take_map("historical_figures", ENTITY_PERSON);
        take_map("landmarks", ENTITY_PLACE);
        take_list("rivers", ENTITY_PLACE);
        take_list("mountains", ENTITY_PLACE);
    } catch (const std::exception& e) {
        warn_failed(path, e);
        return {};
    }
    std::size_t added = 0;
    {
        std::unique_lock lock(mu_);
        for (const auto& [name, type] : entities) {
            // A one-character name stays in the returned map but is kept out of the dictionary. A
            // name that is already a word is refused by insert_word and so keeps its present tag.
            if (common::cp_length(name) >= 2 && insert_word(name)) {
                pos_[name] = std::string(POS_NOUN);
                ++added;
            }
        }
        // Has to happen under the same lock as the insertions, so that no cut sees the new words
        // together with the old longest length.
        if (added > 0) recompute_max_length();
    }
    thai_word_cutter_files_log().info("ThaiWordCutter: loaded {} entities from {} (added {} to dict)",
                                      entities.size(), ENTITIES_FILE, added);
    return entities;
}

// Works in two phases: it gathers unknown runs under the shared lock, so cuts go on meanwhile, and
// then inserts them under the exclusive one. The first lock must be released before the second is
// taken, since a thread that waits for exclusive access while holding shared access would wait for
// itself.
std::size_t ThaiWordCutter::add_from_km(const common::Json& entries) {
    if (!entries.is_object() && !entries.is_array()) return 0;
    std::vector<std::string> found;
    {
        std::shared_lock lock(mu_);
        auto consider = [&](const std::string& run) {
            // The same run may be gathered several times, from a title and a tag for instance; the
            // insertion phase sorts that out.
            if (words_.count(run) == 0) found.push_back(run);
        };
        // Iterating a JSON object visits its values, so the entry ids play no part and a plain
        // list of entries works as well.
        for (const auto& entry : entries) {
            if (!entry.is_object()) continue;
            if (auto t = entry.find("title"); t != entry.end() && t->is_string()) {
                for (const auto& run : thai_runs(t->get<std::string>())) {
                    if (common::cp_length(run) >= 2) consider(run);
                }
            }
            auto tags = entry.find("tags");
            if (tags == entry.end()) continue;
            // A text value holds blank-separated tags.
            std::vector<std::string> tag_texts =
                tags->is_string() ? common::split(tags->get<std::string>())
                                  : (tags->is_array() ? strings_of(*tags) : std::vector<std::string>{});
            for (const auto& tag : tag_texts) {
                // Passing this test does not yet yield a word: "ab" is long enough but holds no
                // Thai run, so it adds nothing.
                if (common::cp_length(tag) < 2) continue;
                for (const auto& run : thai_runs(tag)) consider(run);
            }
        }
    }
    std::size_t added = 0;
    std::size_t total = 0;
    {
        std::unique_lock lock(mu_);
        for (const auto& w : found) {
            // Another thread may have added a word between the two locks. Counting what
            // insert_word accepts, and not the size of `found`, keeps the result right in that
            // case and for repeated runs.
            if (insert_word(w)) ++added;
        }
        if (added > 0) recompute_max_length();
        // Copied while the lock is held, so that the log line below need not read words_ after its
        // release.
        total = words_.size();
    }
    if (added > 0)
        thai_word_cutter_files_log().info("ThaiWordCutter: added {} words from KM (total: {})", added, total);
    return added;
}

}  // namespace pipeline::brain::v2::store
