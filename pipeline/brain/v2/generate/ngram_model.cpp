// The character-trigram model of the text generator and its tokens.

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "pipeline/brain/v2/generate/text_generator.h"
#include "pipeline/brain/v2/generate/text_generator_tables.h"

namespace pipeline::brain::v2::generate {

namespace tt = text_tables;

namespace {

// The separator keeps different pairs apart: without it ("ab", "c") and ("a", "bc") would both
// give the key "abc".
std::string pair_key(const std::string& a, const std::string& b) { return a + '\x1f' + b; }

// The table holds UTF-8 strings, so the code point is encoded before it is compared.
bool is_split_char(char32_t c) {
    const std::string s = common::from_cp(c);
    return std::find(tt::SPLIT_CHARACTERS.begin(), tt::SPLIT_CHARACTERS.end(), s) !=
           tt::SPLIT_CHARACTERS.end();
}

// Picks one successor at random, weighted by its share raised to 1/temperature. With counts 3 and
// 1 at temperature 0.5 the shares 0.75 and 0.25 are squared to 0.5625 and 0.0625, which normalise
// to 0.9 and 0.1. The successor list must not be empty; `generate` tests this before calling.
const std::string& draw(const NGramModel::Successors& s, std::mt19937_64& rng, double temperature) {
    // Near zero the exponent 1/temperature would blow up, so the most frequent successor is taken
    // directly and no random number is used. The strict comparison lets the one seen first win a
    // tie.
    if (temperature <= 0.01) {
        const auto* best = &s.counts.front();
        for (const auto& c : s.counts) {
            if (c.second > best->second) best = &c;
        }
        return best->first;
    }
    std::vector<double> weights;
    double sum = 0.0;
    for (const auto& c : s.counts) {
        weights.push_back(
            std::pow(static_cast<double>(c.second) / static_cast<double>(s.total), 1.0 / temperature));
        sum += weights.back();
    }
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    double running = 0.0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        running += weights[i] / sum;
        if (running >= u) return s.counts[i].first;
    }
    // Rounding can leave the running sum just below a draw close to 1; the last successor then
    // takes the remainder.
    return s.counts.back().first;
}

}  // namespace

// Whitespace separates chunks and is dropped, whereas a split character ends the chunk and becomes
// a token of its own. The text is handled as code points so that no multi-byte character is cut.
std::vector<std::string> ngram_tokens(std::string_view text) {
    const std::u32string t = common::to_u32(common::strip(text));
    std::vector<std::u32string> chunks;
    std::u32string cur;
    auto flush = [&] {
        if (!cur.empty()) chunks.push_back(cur);
        cur.clear();
    };
    for (char32_t c : t) {
        if (common::is_space(c)) {
            flush();
        } else if (is_split_char(c)) {
            flush();
            chunks.emplace_back(1, c);
        } else {
            cur += c;
        }
    }
    flush();
    std::vector<std::string> out;
    for (const auto& chunk : chunks) {
        const bool thai =
            std::any_of(chunk.begin(), chunk.end(), [](char32_t c) { return common::is_thai_char(c); });
        // One Thai character is enough to have a longer chunk cut into threes: 7 characters become
        // tokens of 3, 3 and 1. Other chunks stay whole.
        if (chunk.size() <= 3 || !thai) {
            out.push_back(common::from_u32(chunk));
            continue;
        }
        for (std::size_t i = 0; i < chunk.size(); i += 3) out.push_back(common::from_u32(chunk.substr(i, 3)));
    }
    return out;
}

// `counts` keeps the successors in the order first seen and `index` maps a token to its place
// there, so entries must not be reordered or removed. `total` stays the sum of all counts.
void NGramModel::Successors::add(const std::string& token) {
    auto [it, fresh] = index.try_emplace(token, counts.size());
    if (fresh) counts.emplace_back(token, 0);
    ++counts[it->second].second;
    ++total;
}

// Adds to the existing tables, so repeated calls accumulate. The tokens A B C record A->B and B->C
// as bigrams and (A, B)->C as a trigram. A text of fewer than three tokens leaves no trace, not
// even in the token counts.
void NGramModel::build(const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
        const auto tokens = ngram_tokens(text);
        if (tokens.size() < 3) continue;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            ++token_counts_[tokens[i]];
            ++total_tokens_;
            if (i + 1 < tokens.size()) bigrams_[tokens[i]].add(tokens[i + 1]);
            if (i + 2 < tokens.size()) {
                Successors& s = trigrams_[pair_key(tokens[i], tokens[i + 1])];
                const std::size_t before = s.counts.size();
                s.add(tokens[i + 2]);
                // Grows by one only when this pair meets a new successor; a repeat raises the
                // count but not the number of entries.
                trigram_entries_ += s.counts.size() - before;
            }
        }
    }
}

// Returns the seed followed by at most `max_tokens` new tokens. The last two tokens choose the
// successors; if that pair is unknown or there is only one token, the last token alone decides.
std::vector<std::string> NGramModel::generate(const std::vector<std::string>& seed, std::mt19937_64& rng,
                                              int max_tokens, double temperature) const {
    std::vector<std::string> out = seed;
    if (!is_built() || seed.empty()) return out;
    // Thai chunks are cut into three-character tokens, so "ครับ" is never one token: the stop is tested on
    // the end of the text the tokens spell (only the newest tokens can complete a stop word).
    std::string tail = common::join(seed, "");
    auto ends_in_stop = [&tail] {
        return std::any_of(tt::STOP_TOKENS.begin(), tt::STOP_TOKENS.end(),
                           [&tail](std::string_view w) { return tail.ends_with(w); });
    };
    for (int n = 0; n < max_tokens; ++n) {
        const Successors* next = nullptr;
        if (out.size() >= 2) {
            auto it = trigrams_.find(pair_key(out[out.size() - 2], out.back()));
            if (it != trigrams_.end() && !it->second.counts.empty()) next = &it->second;
        }
        if (!next) {
            auto it = bigrams_.find(out.back());
            if (it != bigrams_.end() && !it->second.counts.empty()) next = &it->second;
        }
        // Neither table knows a continuation, so the text ends early.
        if (!next) break;
        out.push_back(draw(*next, rng, temperature));
        tail += out.back();
        // The cut may fall inside a multi-byte character; that does not matter, as the tail is
        // compared bytewise and never returned.
        if (tail.size() > 64) tail.erase(0, tail.size() - 32);  // only its last bytes are ever compared
        if (ends_in_stop()) break;
    }
    return out;
}

// Averages the trigram probabilities of the positions the model knows. Unknown trigrams are
// skipped and do not count as zero: one position at 3/4 and one unknown give 0.75, not 0.375.
double NGramModel::score_text(const std::vector<std::string>& tokens) const {
    if (!is_built() || tokens.size() < 3) return 0.0;
    double sum = 0.0;
    int positions = 0;
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        auto it = trigrams_.find(pair_key(tokens[i - 2], tokens[i - 1]));
        if (it == trigrams_.end()) continue;
        auto found = it->second.index.find(tokens[i]);
        if (found == it->second.index.end()) continue;
        sum += static_cast<double>(it->second.counts[found->second].second) /
               static_cast<double>(it->second.total);
        ++positions;
    }
    return positions == 0 ? 0.0 : sum / positions;
}

std::vector<std::string> NGramModel::top_successors(const std::string& token, std::size_t n) const {
    auto it = bigrams_.find(token);
    if (it == bigrams_.end()) return {};
    // Sorts a copy, because `index` refers to positions in the original list. Equal counts stay in
    // the order first seen.
    auto counts = it->second.counts;
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < counts.size() && i < n; ++i) out.push_back(counts[i].first);
    return out;
}

}  // namespace pipeline::brain::v2::generate
