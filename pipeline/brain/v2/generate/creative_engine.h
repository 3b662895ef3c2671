#pragma once
// The creative composer: Thai verse (กลอน), essays (เรียงความ, บทความ) and tales (นิทาน) written from
// registered rules of form and fixed templates, with a word bank that grows from the principles and
// examples it is taught, a rhyme matcher and a Thai syllable counter.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::generate {

// The most stanzas one request may ask for; more is refused, so a request cannot exhaust memory.
inline constexpr int MAX_STANZAS = 50;

// Syllables of a Thai text by a character-class scan (every non-Thai character separates words).
int count_syllables_thai(std::string_view text);
// The last two Thai characters (U+0E01..U+0E4F) of a word, the only one when there is one, else "".
std::string auto_rhyme_group(std::string_view word);

struct WordEntry {
    std::string word;
    std::vector<std::string> categories;
    std::string rhyme_group;
    int syllable_count = 0;
};

// Words by category, rhyme group and syllable count. Not locked: its owner serialises access.
class ThaiWordBank {
  public:
    // An empty bank; `with_defaults()` gives the default one.
    ThaiWordBank() = default;
    static ThaiWordBank with_defaults();

    // Adding a word again replaces its entry and appends it to its lists again.
    void add_word(const std::string& word, const std::vector<std::string>& categories,
                  const std::string& rhyme_group = "");
    // The other words of the word's rhyme group, each once, minus `excluded`.
    std::vector<std::string> find_rhyme(const std::string& word,
                                        const std::set<std::string>& excluded = {}) const;
    std::vector<std::string> get_by_category(const std::string& category) const;
    // The distinct words of every category whose name contains the topic or is contained in it
    // (lower-cased), and of the categories the topic maps to.
    std::vector<std::string> get_by_topic(const std::string& topic) const;
    std::vector<std::string> get_words_with_syllables(int n) const;
    // Adds each run of two or more Thai characters not yet in the bank; returns how many were added.
    int learn_words_from_text(std::string_view text, const std::vector<std::string>& categories);
    std::size_t total_words() const { return entries_.size(); }
    // Category names in order of first use.
    const std::vector<std::string>& categories() const { return category_order_; }
    const WordEntry* entry(const std::string& word) const;

  private:
    std::unordered_map<std::string, WordEntry> entries_;
    std::unordered_map<std::string, std::vector<std::string>> by_category_;
    std::vector<std::string> category_order_;
    std::unordered_map<std::string, std::vector<std::string>> by_rhyme_;
    std::unordered_map<int, std::vector<std::string>> by_syllables_;
};

// The categories a topic maps to (each once); "ธรรมชาติ", "อารมณ์_สุข", "กริยา" when none matches.
std::vector<std::string> topic_to_categories(const std::string& topic);

// Rhymes over a word bank. Draws use the generator it is given; both must outlive the matcher.
class RhymeMatcher {
  public:
    RhymeMatcher(const ThaiWordBank& bank, std::mt19937_64& rng) : bank_(bank), rng_(rng) {}
    // `n` rhyming words drawn at random, or all of them when there are not more than `n`.
    std::vector<std::string> find_rhyming_words(const std::string& word, int n = 5,
                                                const std::set<std::string>& excluded = {});
    // Both words have the same non-empty automatic rhyme group.
    bool words_rhyme(std::string_view a, std::string_view b) const;

  private:
    const ThaiWordBank& bank_;
    std::mt19937_64& rng_;
};

struct CreativeRule {
    std::string creative_type;
    int stanzas = 4;
    int lines_per_stanza = 4;
    int syllables_per_line = 8;
    std::string rhyme_scheme = "ABCB";
    std::vector<std::string> structure;
};

// Safe to call from any thread: one lock guards the bank, the rules and the generator.
class CreativeComposer {
  public:
    explicit CreativeComposer(std::optional<ThaiWordBank> bank = std::nullopt,
                              std::optional<uint64_t> seed = std::nullopt);

    // The piece for `form` on `topic`; `stanzas` above 0 replaces the rule's count for this call.
    // Throws std::invalid_argument when `stanzas` is above MAX_STANZAS.
    std::string compose(const std::string& form, const std::string& topic = "", int stanzas = 0);
    // Learns the example's words under (form, "ตัวอย่าง"); returns how many were added.
    int learn_from_example(const std::string& form, std::string_view example);
    // Counts before "วรรค" (2..8) and "คำ"/"พยางค์" (4..12) change the rule registered under exactly `form`
    // (shared with its aliases); the words are learned under (form, "หลักการ").
    void learn_from_principle(const std::string& form, std::string_view principle);
    // A new or replacing rule under `form`.
    void register_rule(const std::string& form, const CreativeRule& rule);
    std::vector<std::string> known_types() const;
    // {"known_types", "word_bank_size", "categories", "rules_count"}.
    common::Json stats() const;
    // A copy of the rule registered under `form`, if any.
    std::optional<CreativeRule> rule(const std::string& form) const;

  private:
    std::shared_ptr<CreativeRule> find_rule(const std::string& form) const;
    std::string poem(const CreativeRule& rule, const std::string& topic);
    std::string essay(const std::string& topic);
    std::string tale(const std::string& topic);
    std::size_t draw(std::size_t n);

    mutable std::mutex mu_;  // guards everything below
    ThaiWordBank bank_;
    std::mt19937_64 rng_;
    RhymeMatcher rhymes_;
    std::vector<std::pair<std::string, std::shared_ptr<CreativeRule>>> rules_;  // in registration order
};

}  // namespace pipeline::brain::v2::generate
