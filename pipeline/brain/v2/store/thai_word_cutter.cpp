/*
 * Splits mixed Thai and Latin text into words and gives each a word class. Thai has no blanks
 * between words, so runs of it are cut by taking the longest dictionary word at each position,
 * while ASCII letters and digits are grouped by kind. The word set, the trie and the longest word
 * length describe one dictionary and have to change together. A shared mutex guards them: public
 * readers lock it shared, writers lock it exclusively, and the private helpers rely on the
 * caller's lock. Indexing and key phrases are built on the same cutting step.
 */
#include "pipeline/brain/v2/store/thai_word_cutter.h"

#include <algorithm>
#include <array>

#include "common/json.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/thai_word_cutter_tables.h"

namespace pipeline::brain::v2::store {

namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
// The Unicode block for Thai, which also holds its vowel signs, tone marks and digits, not just
// consonants.
bool is_thai(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }

// Accepts the shapes the cutter produces for numbers: "12" and "3.14", but not "3.", ".5" or
// "1.2.3".
bool is_number_token(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && is_ascii_digit(static_cast<unsigned char>(t[i]))) ++i;
    if (i == 0) return false;
    if (i == t.size()) return true;
    if (t[i] != '.' || i + 1 == t.size()) return false;
    for (std::size_t k = i + 1; k < t.size(); ++k) {
        if (!is_ascii_digit(static_cast<unsigned char>(t[k]))) return false;
    }
    return true;
}

bool is_ascii_word(std::string_view t) {
    // Needed because std::all_of is true for an empty range.
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(),
                       [](char c) { return is_ascii_letter(static_cast<unsigned char>(c)); });
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Overwrites, so for a word in several sets the last call decides the tag.
template <std::size_t N>
void tag_all(std::unordered_map<std::string, std::string>& pos, const std::array<std::string_view, N>& set,
             std::string_view tag) {
    for (std::string_view w : set) pos[std::string(w)] = std::string(tag);
}

// try_emplace leaves an existing tag alone, so these calls must come after the tag_all ones to act
// as a fallback.
template <std::size_t N>
void tag_untagged(std::unordered_map<std::string, std::string>& pos,
                  const std::array<std::string_view, N>& set, std::string_view tag) {
    for (std::string_view w : set) pos.try_emplace(std::string(w), std::string(tag));
}

}  // namespace

// shipped_dictionary_ is true when no directory was passed. Moving the path out leaves the
// optional engaged, so the test still tells the two cases apart.
ThaiWordCutter::ThaiWordCutter(std::optional<std::filesystem::path> data_dir)
    : data_dir_(data_dir ? std::move(*data_dir) : common::brain_data_dir()), shipped_dictionary_(!data_dir) {
    for (std::string_view w : tables::PARTICLES) builtin_particles_.emplace(w);
    std::unique_lock lock(mu_);
    build_builtin();
    load_dictionary_file();
    load_stopword_file();
    // Comes last, because insert_word leaves the length alone and the cutter passes it to the trie
    // as the limit of a match.
    recompute_max_length();
}

ThaiWordCutter& ThaiWordCutter::get_instance() {
    // A function-local static is created exactly once even when threads race to it.
    static ThaiWordCutter* instance = new ThaiWordCutter();
    return *instance;
}

// Adds to the set and the trie together and reports whether the word was new. The caller must hold
// the exclusive lock and bring max_len_ up to date afterwards.
bool ThaiWordCutter::insert_word(const std::string& word) {
    if (!words_.insert(word).second) return false;
    trie_.insert(common::to_u32(word));
    return true;
}

// Measured in code points, not bytes. It visits the whole dictionary, so callers run it once after
// a group of insertions.
void ThaiWordCutter::recompute_max_length() {
    std::size_t longest = 0;
    for (const auto& w : words_) longest = std::max(longest, common::cp_length(w));
    max_len_ = words_.empty() ? DEFAULT_MAX_WORD_LENGTH : longest;
}

void ThaiWordCutter::build_builtin() {
    // A generic lambda, since each table is an array type of its own size.
    auto add_all = [this](const auto& set) {
        for (std::string_view w : set) insert_word(std::string(w));
    };
    add_all(tables::GREETINGS);
    add_all(tables::PRONOUNS);
    add_all(tables::PARTICLES);
    add_all(tables::CONJUNCTIONS);
    add_all(tables::PREPOSITIONS);
    add_all(tables::COMMON_VERBS);
    add_all(tables::COMMON_ADJECTIVES);
    add_all(tables::ADVERBS);
    add_all(tables::NUMBERS);
    add_all(tables::SCIENCE_TERMS);
    add_all(tables::SOCIAL_TERMS);
    add_all(tables::TECH_TERMS);
    add_all(tables::BODY_HEALTH);
    add_all(tables::NATURE_WEATHER);
    add_all(tables::FOOD_COOKING);
    add_all(tables::MISC_COMMON);
    // Question words, greetings and the miscellaneous set are added without a tag here, so one of
    // their words has a class only if another set supplies it.
    add_all(tables::QUESTION_WORDS);

    // Each word class overwrites what an earlier one gave; topic words only fill in what is untagged.
    tag_all(pos_, tables::PRONOUNS, POS_PRON);
    tag_all(pos_, tables::PARTICLES, POS_PARTICLE);
    tag_all(pos_, tables::CONJUNCTIONS, POS_CONJ);
    tag_all(pos_, tables::PREPOSITIONS, POS_PREP);
    tag_all(pos_, tables::COMMON_VERBS, POS_VERB);
    tag_all(pos_, tables::COMMON_ADJECTIVES, POS_ADJ);
    tag_all(pos_, tables::ADVERBS, POS_ADV);
    tag_all(pos_, tables::NUMBERS, POS_NUM);
    tag_untagged(pos_, tables::SCIENCE_TERMS, POS_NOUN);
    tag_untagged(pos_, tables::SOCIAL_TERMS, POS_NOUN);
    tag_untagged(pos_, tables::TECH_TERMS, POS_NOUN);
    tag_untagged(pos_, tables::BODY_HEALTH, POS_NOUN);
    tag_untagged(pos_, tables::NATURE_WEATHER, POS_NOUN);
    tag_untagged(pos_, tables::FOOD_COOKING, POS_NOUN);
}

// Takes the lock and leaves the work to cut_locked. Methods that already hold the lock call
// cut_locked directly, since locking a std::shared_mutex twice in one thread is undefined
// behaviour.
std::vector<std::string> ThaiWordCutter::cut(std::string_view text) const {
    std::shared_lock lock(mu_);
    return cut_locked(text);
}

// Goes from left to right and emits one token per step, dropping white space. What belongs to no
// group, such as punctuation or a Thai character that starts no known word, becomes a token of one
// code point.
std::vector<std::string> ThaiWordCutter::cut_locked(std::string_view text) const {
    std::vector<std::string> tokens;
    if (text.empty()) return tokens;
    // Tokens are slices of the text itself; only invalid input is copied (with replacements).
    std::string sanitized;
    if (!common::is_valid_utf8(text)) {
        sanitized = common::sanitize_utf8(text);
        // The view now points into sanitized, which therefore has to live until the tokens have
        // been copied out.
        text = sanitized;
    }
    const char* p = text.data();
    const char* end = p + text.size();
    // Candidates may not run into trailing white space: find where the stripped text ends.
    {
        const char* stripped_end = p;
        for (const char* q = p; q < end;) {
            // utf8_next moves q past the character, so the mark ends up just behind the last one
            // that is not white space. For a text of blanks it stays at the start and the main
            // loop does not run.
            if (!common::is_space(utf8_next(q))) stripped_end = q;
        }
        end = stripped_end;
    }
    // Ordinary Thai prose cuts into a token every six bytes or so (two code points where the dictionary
    // lacks the word), text of dictionary words into one every twelve: a reservation of a sixth of the
    // bytes keeps the list from being copied while it grows, and one much larger costs fresh pages on
    // every call.
    tokens.reserve(static_cast<std::size_t>(end - p) / 6 + 16);
    while (p < end) {
        const char* start = p;
        // Reading the character already moves p on, so the loop advances even when none of the
        // branches below takes anything more.
        const char32_t c = utf8_next(p);
        if (common::is_space(c)) continue;
        if (is_ascii_letter(c)) {
            while (p < end && is_ascii_letter(static_cast<unsigned char>(*p))) ++p;
        } else if (is_ascii_digit(c)) {
            while (p < end && is_ascii_digit(static_cast<unsigned char>(*p))) ++p;
            // The point is taken only with a digit after it: "3.14" stays whole, "3." gives "3"
            // and ".", and "1.2.3" gives "1.2", "." and "3".
            if (p + 1 < end && *p == '.' && is_ascii_digit(static_cast<unsigned char>(p[1]))) {
                p += 1;
                while (p < end && is_ascii_digit(static_cast<unsigned char>(*p))) ++p;
            }
        } else if (is_thai(c)) {
            // Starts again from start, not p, because the character just read is part of the word.
            // Without a match, p stays behind that one character.
            const std::size_t match = trie_.longest_prefix_utf8(start, end, max_len_);
            if (match > 0) p = start + match;
        }
        tokens.emplace_back(start, static_cast<std::size_t>(p - start));
    }
    return tokens;
}

// The stored tag goes first, so the dictionary can override what a token's shape suggests. After
// that come numbers, ASCII words as nouns, and Thai affixes: a noun-forming beginning or the
// repetition mark at the end.
std::string ThaiWordCutter::tag_of_token(const std::string& token) const {
    if (auto it = pos_.find(token); it != pos_.end()) return it->second;
    if (is_number_token(token)) return std::string(POS_NUM);
    if (is_ascii_word(token)) return std::string(POS_NOUN);
    if (common::cp_length(token) >= 3) {
        if (starts_with(token, "การ") || starts_with(token, "ความ")) return std::string(POS_NOUN);
        if (ends_with(token, "ๆ")) return std::string(POS_ADV);
    }
    return std::string(POS_UNKNOWN);
}

std::vector<std::pair<std::string, std::string>> ThaiWordCutter::cut_with_pos(std::string_view text) const {
    std::shared_lock lock(mu_);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& token : cut_locked(text)) {
        std::string tag = tag_of_token(token);
        out.emplace_back(std::move(token), std::move(tag));
    }
    return out;
}

// Yields the tokens worth indexing: single characters that are neither letter nor digit are
// dropped, as are the words of the skip set, and ASCII words are put in lower case. The built-in
// particles are the skip set when no safe stopwords are loaded.
std::vector<std::string> ThaiWordCutter::tokenize_for_index(std::string_view text) const {
    std::shared_lock lock(mu_);
    const std::unordered_set<std::string>& skip =
        safe_stopwords_.empty() ? builtin_particles_ : safe_stopwords_;
    std::vector<std::string> out;
    for (auto& token : cut_locked(text)) {
        const std::u32string cps = common::to_u32(token);
        if (cps.size() == 1 && !common::is_alnum(cps[0])) continue;
        // Looked up before lower-casing, so the set is compared with the token as it was written.
        if (skip.count(token) != 0) continue;
        if (is_ascii_word(token)) token = common::lower(token);
        out.push_back(std::move(token));
    }
    return out;
}

// Gives size - n + 1 phrases: "a", "b", "c" with n = 2 become "a b" and "b c". With n = 0 or too
// few tokens there are none.
std::vector<std::string> ThaiWordCutter::make_ngrams(const std::vector<std::string>& tokens, std::size_t n) {
    std::vector<std::string> out;
    if (n == 0 || tokens.size() < n) return out;
    for (std::size_t i = 0; i + n <= tokens.size(); ++i) {
        std::string gram = tokens[i];
        for (std::size_t k = 1; k < n; ++k) gram += " " + tokens[i + k];
        out.push_back(std::move(gram));
    }
    return out;
}

// Joins neighbouring nouns, adjectives and untagged tokens into one phrase, without blanks; a
// token of another class ends the run. Unknown tokens count because words missing from the
// dictionary often carry the topic.
std::vector<std::string> ThaiWordCutter::extract_key_phrases(std::string_view text) const {
    std::vector<std::string> phrases;
    std::string run;
    auto close = [&]() {
        // A run of a single code point is discarded.
        if (common::cp_length(run) >= 2) phrases.push_back(run);
        run.clear();
    };
    // cut_with_pos takes the lock itself, so this method must not hold it.
    for (const auto& [token, tag] : cut_with_pos(text)) {
        if (tag == POS_NOUN || tag == POS_ADJ || tag == POS_UNKNOWN) {
            run += token;
        } else {
            close();
        }
    }
    // Without this call, a phrase that reaches the end of the text would be lost.
    close();
    return phrases;
}

// Records the word as custom even if the dictionary already had it. The unknown tag means none was
// given, so an existing tag is left as it is.
void ThaiWordCutter::add_word(std::string_view word, std::string_view tag) {
    const std::string w = common::strip(word);
    if (w.empty()) return;
    std::unique_lock lock(mu_);
    insert_word(w);
    custom_.insert(w);
    if (tag != POS_UNKNOWN) pos_[w] = std::string(tag);
    // Adding can only lengthen the longest word, so a comparison is enough here and no full pass
    // is needed.
    max_len_ = std::max(max_len_, common::cp_length(w));
}

// Returns how many words were new; blanks, repeats within the list and known words don't count.
// Unlike add_word, it neither marks words as custom nor tags them.
std::size_t ThaiWordCutter::add_words(const std::vector<std::string>& words) {
    std::unique_lock lock(mu_);
    std::size_t added = 0;
    for (const auto& raw : words) {
        const std::string w = common::strip(raw);
        if (!w.empty() && insert_word(w)) ++added;
    }
    if (added > 0) recompute_max_length();
    return added;
}

std::size_t ThaiWordCutter::dict_size() const {
    std::shared_lock lock(mu_);
    return words_.size();
}

// Compares the word exactly as passed, without the stripping that add_word does.
bool ThaiWordCutter::contains(std::string_view word) const {
    std::shared_lock lock(mu_);
    return words_.count(std::string(word)) != 0;
}

// Reports stored tags alone. A number with no stored tag gives nothing here, although cut_with_pos
// would still tag it by its shape.
std::optional<std::string> ThaiWordCutter::pos_of(std::string_view word) const {
    std::shared_lock lock(mu_);
    auto it = pos_.find(std::string(word));
    if (it == pos_.end()) return std::nullopt;
    return it->second;
}

// Asks the full stopword set, while tokenize_for_index skips by the safe one, so a word can be a
// stopword here and still be indexed.
bool ThaiWordCutter::is_stopword(std::string_view word) const {
    std::shared_lock lock(mu_);
    const std::string w(word);
    if (stopwords_.empty()) return builtin_particles_.count(w) != 0;
    return stopwords_.count(w) != 0;
}

std::size_t ThaiWordCutter::max_word_length() const {
    std::shared_lock lock(mu_);
    return max_len_;
}

// All figures are read under one lock, so they describe the same state of the dictionary.
common::Json ThaiWordCutter::stats() const {
    std::shared_lock lock(mu_);
    common::Json j = common::Json::object();
    j["total_words"] = words_.size();
    j["custom_words"] = custom_.size();
    j["max_word_length"] = max_len_;
    j["pos_tagged"] = pos_.size();
    j["stopwords"] = stopwords_.size();
    j["data_dir"] = data_dir_.string();
    return j;
}

}  // namespace pipeline::brain::v2::store
