// The Thai word bank, the rhyme matcher and the syllable counter of the creative composer.

#include <algorithm>
#include <unordered_set>

#include "common/text.h"
#include "pipeline/brain/v2/generate/creative_engine.h"
#include "pipeline/brain/v2/generate/creative_engine_tables.h"

namespace pipeline::brain::v2::generate {

namespace ct = creative_tables;

namespace {

// The sets sort signs by where they stand in the stored order: LEADING vowels come before their
// consonant, FOLLOWING ones after it. A code point in none of them, such as a Thai digit, takes
// the last branch of the syllable scan and is stepped over without being counted.
constexpr std::u32string_view CONSONANTS = U"กขฃคฅฆงจฉชซฌญฎฏฐฑฒณดตถทธนบปผฝพฟภมยรลวศษสหฬอฮ";
constexpr std::u32string_view LEADING = U"เแโใไ";
constexpr std::u32string_view FOLLOWING = U"ะาิีึืุูัำ็ๅ";
constexpr std::u32string_view TONES = U"่้๊๋";
constexpr std::u32string_view SPECIAL = U"์ๆฯ";

bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }
bool consonant(char32_t c) { return in(CONSONANTS, c); }
bool leading(char32_t c) { return in(LEADING, c); }
bool following(char32_t c) { return in(FOLLOWING, c); }
bool mark(char32_t c) { return in(TONES, c) || in(SPECIAL, c); }

// Thai letters, vowels and marks (digits excluded).
bool thai_letter(char32_t c) { return c >= 0x0E01 && c <= 0x0E4F; }

// Estimates syllables in one left-to-right pass, without a dictionary. A leading vowel opens a
// syllable that takes in everything up to the next leading vowel or unclassified sign; a bare
// consonant opens one that takes its vowels and marks and perhaps one closing consonant. Each pass
// of the outer loop moves i by at least one, so it ends.
int syllables_of_word(const std::u32string& w) {
    if (w.size() == 1) return consonant(w[0]) ? 1 : 0;
    int count = 0;
    std::size_t i = 0;
    const std::size_t n = w.size();
    while (i < n) {
        const char32_t c = w[i];
        if (leading(c)) {
            ++count;
            ++i;
            while (i < n && (consonant(w[i]) || following(w[i]) || mark(w[i]))) ++i;
        } else if (consonant(c)) {
            ++count;
            ++i;
            while (i < n && (following(w[i]) || mark(w[i]))) ++i;
            // A consonant closes this syllable unless a vowel shows it opens the next one.
            if (i < n && consonant(w[i]) && (i + 1 == n || !leading(w[i + 1]))) {
                // In "บ้าน" the final น has nothing after it, so it is consumed as the close and
                // the count stays 1. In "มานะ" the น is followed by ะ, so it is left for the next
                // pass, where it opens the second syllable.
                if (!(i + 1 < n && following(w[i + 1]))) ++i;
            }
        } else {
            ++i;
        }
    }
    // A word of two or more signs counts at least 1 even if no branch counted, as with two Thai
    // digits; a lone sign that is not a consonant has already returned 0.
    return std::max(count, 1);
}

void append_unique(std::vector<std::string>& out, std::unordered_set<std::string>& seen,
                   const std::string& w) {
    if (seen.insert(w).second) out.push_back(w);
}

}  // namespace

// Turns every code point outside the Thai range into a space, then sums the estimate over the
// pieces. Text without Thai gives 0.
int count_syllables_thai(std::string_view text) {
    std::u32string cleaned = common::to_u32(text);
    for (char32_t& c : cleaned) {
        if (c < 0x0E01 || c > 0x0E59) c = U' ';
    }
    int total = 0;
    std::u32string word;
    // The index runs one past the end so that the last word is added without a trailing space.
    for (std::size_t i = 0; i <= cleaned.size(); ++i) {
        if (i == cleaned.size() || cleaned[i] == U' ') {
            if (!word.empty()) total += syllables_of_word(word);
            word.clear();
        } else {
            word += cleaned[i];
        }
    }
    return total;
}

// The group is the last two Thai code points, not a phonetic rhyme: "บ้าน" gives "าน". Signs
// outside the Thai letter range, digits included, are dropped first, so a word without Thai
// letters gives an empty group.
std::string auto_rhyme_group(std::string_view word) {
    std::u32string thai;
    for (char32_t c : common::to_u32(word)) {
        if (thai_letter(c)) thai += c;
    }
    if (thai.size() > 2) thai = thai.substr(thai.size() - 2);
    return common::from_u32(thai);
}

ThaiWordBank ThaiWordBank::with_defaults() {
    ThaiWordBank bank;
    for (const auto& w : ct::DEFAULT_WORDS) {
        std::vector<std::string> cats{std::string(w.category)};
        if (!w.second_category.empty()) cats.emplace_back(w.second_category);
        bank.add_word(std::string(w.word), cats);
    }
    return bank;
}

// Fills the entry and the three indexes together, so they must be changed together. An empty
// rhyme_group means that one is derived from the spelling. Adding a known word again replaces its
// entry but appends to the index lists once more.
void ThaiWordBank::add_word(const std::string& word, const std::vector<std::string>& categories,
                            const std::string& rhyme_group) {
    WordEntry e;
    e.word = word;
    e.categories = categories;
    e.syllable_count = count_syllables_thai(word);
    e.rhyme_group = rhyme_group.empty() ? auto_rhyme_group(word) : rhyme_group;
    for (const auto& c : categories) {
        auto [it, fresh] = by_category_.try_emplace(c);
        // Records a category only on first sight, which keeps the insertion order that
        // get_by_topic walks.
        if (fresh) category_order_.push_back(c);
        it->second.push_back(word);
    }
    if (!e.rhyme_group.empty()) by_rhyme_[e.rhyme_group].push_back(word);
    by_syllables_[e.syllable_count].push_back(word);
    // Comes last because the move empties e, whose rhyme group and syllable count the indexes
    // above still read.
    entries_[word] = std::move(e);
}

const WordEntry* ThaiWordBank::entry(const std::string& word) const {
    auto it = entries_.find(word);
    return it == entries_.end() ? nullptr : &it->second;
}

// Works for words the bank doesn't hold too, by deriving their group on the spot. The word itself
// and the excluded ones are left out, and the result has no duplicates.
std::vector<std::string> ThaiWordBank::find_rhyme(const std::string& word,
                                                  const std::set<std::string>& excluded) const {
    const WordEntry* e = entry(word);
    const std::string group = e ? e->rhyme_group : auto_rhyme_group(word);
    std::vector<std::string> out;
    auto it = by_rhyme_.find(group);
    if (group.empty() || it == by_rhyme_.end()) return out;
    std::unordered_set<std::string> seen;
    for (const auto& w : it->second) {
        if (w != word && !excluded.count(w)) append_unique(out, seen, w);
    }
    return out;
}

std::vector<std::string> ThaiWordBank::get_by_category(const std::string& category) const {
    auto it = by_category_.find(category);
    return it == by_category_.end() ? std::vector<std::string>{} : it->second;
}

// Matches when the topic contains a key or a key contains the topic, so an empty topic matches
// every row. Categories keep table order without repeats, and the result is never empty because of
// the fallback below.
std::vector<std::string> topic_to_categories(const std::string& topic) {
    std::vector<std::string> out;
    for (const auto& row : ct::TOPIC_CATEGORIES) {
        const bool match = topic.find(row.key) != std::string::npos ||
                           std::string_view(row.key).find(topic) != std::string_view::npos;
        if (!match) continue;
        for (auto c : row.categories) {
            if (!c.empty() && std::find(out.begin(), out.end(), c) == out.end()) out.emplace_back(c);
        }
    }
    if (out.empty()) out = {"ธรรมชาติ", "อารมณ์_สุข", "กริยา"};
    return out;
}

// Categories whose own name matches the topic come first, in insertion order, then those from the
// topic table. That order decides the order of the words, and a word in several categories appears
// once, at its first place.
std::vector<std::string> ThaiWordBank::get_by_topic(const std::string& topic) const {
    const std::string t = common::lower(topic);
    std::vector<std::string> cats;
    for (const auto& c : category_order_) {
        const std::string lc = common::lower(c);
        if (lc.find(t) != std::string::npos || t.find(lc) != std::string::npos) cats.push_back(c);
    }
    for (const auto& c : topic_to_categories(topic)) {
        if (std::find(cats.begin(), cats.end(), c) == cats.end()) cats.push_back(c);
    }
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& c : cats) {
        auto it = by_category_.find(c);
        if (it == by_category_.end()) continue;
        for (const auto& w : it->second) append_unique(out, seen, w);
    }
    return out;
}

std::vector<std::string> ThaiWordBank::get_words_with_syllables(int n) const {
    auto it = by_syllables_.find(n);
    return it == by_syllables_.end() ? std::vector<std::string>{} : it->second;
}

// Takes each unbroken run of Thai letters as one word; nothing splits a phrase written without
// spaces. Runs of one sign are ignored. Since add_word updates entries_ at once, a word repeated
// in the text is added and counted once.
int ThaiWordBank::learn_words_from_text(std::string_view text, const std::vector<std::string>& categories) {
    int added = 0;
    std::u32string run;
    const std::u32string all = common::to_u32(text);
    for (std::size_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && thai_letter(all[i])) {
            run += all[i];
            continue;
        }
        if (run.size() >= 2) {
            const std::string word = common::from_u32(run);
            if (!entries_.count(word)) {
                add_word(word, categories);
                ++added;
            }
        }
        run.clear();
    }
    return added;
}

// Returns up to n rhymes. If the bank has no more than n, they come back in bank order and rng_
// isn't advanced; otherwise a shuffle picks a random subset. A zero or negative n gives an empty
// list.
std::vector<std::string> RhymeMatcher::find_rhyming_words(const std::string& word, int n,
                                                          const std::set<std::string>& excluded) {
    std::vector<std::string> all = bank_.find_rhyme(word, excluded);
    const std::size_t want = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (all.size() <= want) return all;
    std::shuffle(all.begin(), all.end(), rng_);
    all.resize(want);
    return all;
}

// Compares spelling-derived groups only, so a rhyme group given by hand to add_word has no effect
// here. Without the empty check, two words with no Thai letters would count as rhyming.
bool RhymeMatcher::words_rhyme(std::string_view a, std::string_view b) const {
    const std::string ga = auto_rhyme_group(a);
    return !ga.empty() && ga == auto_rhyme_group(b);
}

}  // namespace pipeline::brain::v2::generate
