// The synthesis engine's five strategies. Each works on random samples with capped candidate lists, so a
// round over a large knowledge memory stays bounded.

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "pipeline/brain/v2/knowledge/synthesis_engine.h"
#include "pipeline/brain/v2/knowledge/synthesis_engine_tables.h"

namespace pipeline::brain::v2::knowledge {
namespace {

// Strips before cutting, so surrounding whitespace does not use up the SYNTHESIS_ANSWER_CLIP
// allowance. The strategies here pass each source answer through this, which bounds how much of it
// one entry can quote.
std::string clip(const std::string& answer) {
    return common::cp_prefix(common::strip(answer), SYNTHESIS_ANSWER_CLIP);
}

// The templates arrive as run-time values, so fmt cannot check them at compile time and
// fmt::runtime is needed. A template that asks for more arguments than it is given throws
// fmt::format_error when the entry is built. Braces inside the arguments are plain text to fmt.
template <typename... Args>
std::string fill(std::string_view tmpl, const Args&... args) {
    return fmt::format(fmt::runtime(tmpl), args...);
}

// The limit is exclusive: with more_than = 3, words of four or more characters stay. Order and
// repeats are kept, so callers that need distinct words build a set from the result.
std::vector<std::string> long_words(const std::string& text, std::size_t more_than) {
    std::vector<std::string> out;
    for (auto& w : common::split(common::lower(text))) {
        if (common::cp_length(w) > more_than) out.push_back(std::move(w));
    }
    return out;
}

std::vector<std::size_t> all_positions(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

}  // namespace

// Looks for an item B whose question picks up what A's answer talks about, and joins the two
// answers under A's question. The index runs over words of sampled answers and only nominates
// candidates; the deciding test compares B's question with A's answer words.
std::vector<common::Json> SynthesisEngine::transitive_chain(const std::vector<Item>& items,
                                                            std::size_t quota) {
    std::vector<common::Json> out;
    const auto picked = sample(all_positions(items.size()), SYNTHESIS_SAMPLE_SIZE);
    std::unordered_map<std::string, std::vector<std::size_t>> index;
    for (std::size_t p : picked) {
        const auto words = long_words(items[p].answer, 3);
        // Going through a set files p once per distinct word, so an answer that repeats a word
        // does not fill that word's list of 50 by itself.
        for (const auto& w : std::unordered_set<std::string>(words.begin(), words.end())) {
            auto& ids = index[w];
            if (ids.size() < 50) ids.push_back(p);
        }
    }
    // Pairs are ordered: (a, b) and (b, a) count as different, because A supplies the question and
    // the first answer.
    std::set<std::pair<std::size_t, std::size_t>> tried;
    for (std::size_t a : picked) {
        if (out.size() >= quota) break;
        const Item& A = items[a];
        if (common::cp_length(A.answer) < 20) continue;
        const auto words = long_words(A.answer, 3);
        const std::unordered_set<std::string> a_words(words.begin(), words.end());
        std::vector<std::size_t> candidates;
        for (const auto& w : words) {
            auto it = index.find(w);
            if (it != index.end()) candidates.insert(candidates.end(), it->second.begin(), it->second.end());
            // The cap is tested after a whole list is appended. With lists of at most 50, the
            // candidates can reach 150 before the loop stops.
            if (candidates.size() > 100) break;
        }
        int tries = 0;
        for (std::size_t b : candidates) {
            if (tries >= 10 || out.size() >= quota) break;
            // The same b can turn up under several words of A. A repeat is skipped here before
            // ++tries, so it does not use up one of the ten attempts; a candidate that fails the
            // overlap test below does.
            if (b == a || !tried.insert({a, b}).second) continue;
            ++tries;
            const Item& B = items[b];
            std::unordered_set<std::string> shared;
            for (const auto& w : common::split(common::lower(B.question))) {
                if (a_words.count(w) > 0) shared.insert(w);
            }
            // Counts distinct words. Since a_words holds only words of four or more characters,
            // short words in B's question cannot add to the count.
            if (shared.size() < 3) continue;
            // Three shared words give 0.5 + 0.15 = 0.65, and eight reach 0.9, where further
            // matches add nothing.
            const double conf = std::min(0.9, 0.5 + 0.05 * static_cast<double>(shared.size()));
            out.push_back(make_entry(A.question,
                                     fill(SYNTH_TRANSITIVE_ANSWER, clip(A.answer), clip(B.answer)), A.subject,
                                     "transitive_chain", conf, {A.id, B.id}));
        }
    }
    return out;
}

// For each question kind, gathers the matching items of each subject, then pairs random matches
// from two different subjects. Subjects carry a name and a list of positions into items, so those
// positions must belong to the same items vector.
std::vector<common::Json> SynthesisEngine::analogy_bridge(const std::vector<Item>& items,
                                                          const Subjects& subjects, std::size_t quota) {
    std::vector<common::Json> out;
    for (const auto& qk : SYNTHESIS_QUESTION_KINDS) {
        if (out.size() >= quota) break;
        std::vector<std::vector<std::size_t>> hits(subjects.size());
        for (std::size_t s = 0; s < subjects.size(); ++s) {
            for (std::size_t p : sample(subjects[s].second, 500)) {
                // Only the question is lowercased, so qk.pattern has to be lowercase itself to
                // match.
                if (common::lower(items[p].question).find(qk.pattern) != std::string::npos)
                    hits[s].push_back(p);
            }
        }
        for (std::size_t a = 0; a < subjects.size() && out.size() < quota; ++a) {
            if (hits[a].empty()) continue;
            // Starting at a + 1 visits each pair of subjects once and keeps a subject from being
            // paired with itself.
            for (std::size_t b = a + 1; b < subjects.size(); ++b) {
                if (out.size() >= quota) break;
                if (hits[b].empty()) continue;
                const std::size_t times = std::min<std::size_t>(5, hits[a].size());
                for (std::size_t t = 0; t < times; ++t) {
                    // Both bounds of this distribution are inclusive, hence size() - 1. The two
                    // empty() checks above are what keep that subtraction from wrapping round.
                    // Draws are made with replacement and advance the shared rng_, so the same two
                    // items can be drawn again.
                    std::uniform_int_distribution<std::size_t> pa(0, hits[a].size() - 1);
                    std::uniform_int_distribution<std::size_t> pb(0, hits[b].size() - 1);
                    const Item& A = items[hits[a][pa(rng_)]];
                    const Item& B = items[hits[b][pb(rng_)]];
                    out.push_back(make_entry(fill(SYNTH_ANALOGY_QUESTION, A.question, B.question),
                                             fill(SYNTH_ANALOGY_ANSWER, subjects[a].first, clip(A.answer),
                                                  subjects[b].first, clip(B.answer), qk.kind),
                                             "cross_domain", "analogy_bridge", 0.65, {A.id, B.id}));
                }
            }
        }
    }
    return out;
}

// Finds tags that two subjects have in common, ranks them by combined count, and then looks for
// one example item on each side. The counting and the example search draw separate samples.
std::vector<common::Json> SynthesisEngine::cross_domain(const std::vector<Item>& items,
                                                        const Subjects& subjects, std::size_t quota) {
    std::vector<common::Json> out;
    // Tag counts per subject, in order of first sight.
    std::vector<std::vector<std::pair<std::string, int>>> counts(subjects.size());
    // Maps a tag to its slot in counts[s]. The vector keeps the order of first sight, which an
    // unordered_map would lose, and the map makes the lookup quick.
    std::vector<std::unordered_map<std::string, std::size_t>> count_at(subjects.size());
    for (std::size_t s = 0; s < subjects.size(); ++s) {
        for (std::size_t p : sample(subjects[s].second, 2000)) {
            for (const auto& t : items[p].tags) {
                if (common::cp_length(t) <= 2) continue;
                // The size passed here is the slot the tag will take if it is new, so the append
                // on the next line must follow directly to keep map and vector in step.
                auto [it, fresh] = count_at[s].try_emplace(t, counts[s].size());
                if (fresh) counts[s].emplace_back(t, 0);
                counts[s][it->second].second += 1;
            }
        }
    }
    // Returns the first match in a fresh sample of up to 100 items, or null. A tag that was
    // counted earlier can be missed here, so callers must check for null. The question is
    // lowercased but kw is not, so a tag with capitals is found through the tag list.
    auto find_in = [&](std::size_t s, const std::string& kw) -> const Item* {
        for (std::size_t p : sample(subjects[s].second, 100)) {
            const Item& it = items[p];
            if (common::lower(it.question).find(kw) != std::string::npos ||
                std::find(it.tags.begin(), it.tags.end(), kw) != it.tags.end()) {
                return &it;
            }
        }
        return nullptr;
    };
    for (std::size_t a = 0; a < subjects.size() && out.size() < quota; ++a) {
        for (std::size_t b = a + 1; b < subjects.size() && out.size() < quota; ++b) {
            std::vector<std::pair<std::string, int>> shared;
            for (const auto& [tag, ca] : counts[a]) {
                auto it = count_at[b].find(tag);
                if (it != count_at[b].end()) shared.emplace_back(tag, ca + counts[b][it->second].second);
            }
            // A tag seen 7 times in one subject and 4 in the other ranks at 11, ahead of one seen
            // 5 and 5. Stability leaves ties in the order subject a first showed them, which keeps
            // the cut to ten well defined.
            std::stable_sort(shared.begin(), shared.end(),
                             [](const auto& x, const auto& y) { return x.second > y.second; });
            if (shared.size() > 10) shared.resize(10);
            for (const auto& [kw, n] : shared) {
                if (out.size() >= quota) break;
                const Item* A = find_in(a, kw);
                const Item* B = find_in(b, kw);
                if (A == nullptr || B == nullptr) continue;
                out.push_back(make_entry(fill(SYNTH_CROSS_QUESTION, subjects[a].first, subjects[b].first, kw),
                                         fill(SYNTH_CROSS_ANSWER, subjects[a].first, clip(A->answer),
                                              subjects[b].first, clip(B->answer), kw),
                                         "cross_domain", "cross_domain", 0.6, {A->id, B->id}));
            }
        }
    }
    return out;
}

// Groups items whose questions begin alike, then pairs answers that overlap a little but not much.
// The test is on word overlap alone; it does not examine what the answers claim.
std::vector<common::Json> SynthesisEngine::contradiction_detect(const std::vector<Item>& items,
                                                                std::size_t quota) {
    std::vector<common::Json> out;
    // Remembers the keys in order of first sight, because iterating over the unordered_map gives
    // no dependable order and the quota may cut the walk short.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t p : sample(all_positions(items.size()), 20000)) {
        const std::string q = common::lower(common::strip(items[p].question));
        if (common::cp_length(q) < 10) continue;
        // Questions that agree in their first 30 characters after stripping and lowercasing share
        // a group, however they go on. Five members per group limit it to ten pairs.
        const std::string key = common::cp_prefix(q, 30);
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh) order.push_back(key);
        if (it->second.size() < 5) it->second.push_back(p);
    }
    for (const auto& key : order) {
        const auto& g = groups[key];
        for (std::size_t i = 0; i < g.size() && out.size() < quota; ++i) {
            for (std::size_t j = i + 1; j < g.size() && out.size() < quota; ++j) {
                const Item& A = items[g[i]];
                const Item& B = items[g[j]];
                if (common::cp_length(A.answer) < 20 || common::cp_length(B.answer) < 20) continue;
                const auto wa = common::split(common::lower(A.answer));
                const auto wb = common::split(common::lower(B.answer));
                const std::unordered_set<std::string> sa(wa.begin(), wa.end());
                const std::unordered_set<std::string> sb(wb.begin(), wb.end());
                std::size_t inter = 0;
                for (const auto& w : sa) inter += sb.count(w);
                // Words in either answer, with the shared ones counted once. Sets of 8 and 6 words
                // with 4 in common give 10, so the overlap is 0.4 and is shown as 40.
                const std::size_t uni = sa.size() + sb.size() - inter;
                // Answers made only of whitespace can pass the length check yet have no words. The
                // zero avoids dividing by zero, and the range test below then drops the pair.
                const double overlap = uni == 0 ? 0.0 : static_cast<double>(inter) / static_cast<double>(uni);
                if (overlap < 0.05 || overlap > 0.5) continue;
                const std::string pct = fmt::format("{:.0f}", overlap * 100.0);
                out.push_back(make_entry(
                    fill(SYNTH_CONTRADICTION_QUESTION, A.question),
                    fill(SYNTH_CONTRADICTION_ANSWER, A.source.empty() ? "unknown" : A.source, clip(A.answer),
                         B.source.empty() ? "unknown" : B.source, clip(B.answer), pct),
                    A.subject, "contradiction_comparison", 0.5, {A.id, B.id}));
            }
        }
    }
    return out;
}

// Within one subject, looks for two well-used tags that no kept item carries together, and builds
// an entry from one item of each.
std::vector<common::Json> SynthesisEngine::gap_fill(const std::vector<Item>& items, const Subjects& subjects,
                                                    std::size_t quota) {
    std::vector<common::Json> out;
    if (subjects.empty()) return out;
    // Whole-number division, guarded by the empty check above. A quota of 10 over 4 subjects gives
    // 2 each, so 8 in total; a quota smaller than the number of subjects gives each a budget of 0.
    const std::size_t budget_each = quota / subjects.size();
    for (const auto& [subject, members] : subjects) {
        if (out.size() >= quota) break;
        std::vector<std::string> tag_order;
        std::unordered_map<std::string, std::vector<std::size_t>> by_tag;
        for (std::size_t p : sample(members, 3000)) {
            for (const auto& t : items[p].tags) {
                if (common::cp_length(t) <= 2) continue;
                auto [it, fresh] = by_tag.try_emplace(t);
                if (fresh) tag_order.push_back(t);
                // The search keeps an item that lists the same tag twice from counting double
                // toward the minimum of three below.
                if (it->second.size() < 20 &&
                    std::find(it->second.begin(), it->second.end(), p) == it->second.end()) {
                    it->second.push_back(p);
                }
            }
        }
        std::vector<std::string> keywords;
        for (const auto& t : tag_order) {
            // Tags are taken in order of first sight, not by frequency. The cap of 50 holds the
            // pair loop to 1225 pairs, each comparing at most 20 positions with 20.
            if (by_tag[t].size() >= 3 && keywords.size() < 50) keywords.push_back(t);
        }
        std::size_t budget = budget_each;
        for (std::size_t i = 0; i < keywords.size() && budget > 0 && out.size() < quota; ++i) {
            for (std::size_t j = i + 1; j < keywords.size() && budget > 0 && out.size() < quota; ++j) {
                const auto& ea = by_tag[keywords[i]];
                const auto& eb = by_tag[keywords[j]];
                // Judged on the kept positions only, so an item beyond a tag's first 20 does not
                // count as shared.
                bool share = false;
                for (std::size_t p : ea) {
                    if (std::find(eb.begin(), eb.end(), p) != eb.end()) {
                        share = true;
                        break;
                    }
                }
                if (share) continue;
                // front() is valid because a keyword needs at least three positions to be chosen.
                const Item& A = items[ea.front()];
                const Item& B = items[eb.front()];
                out.push_back(make_entry(
                    fill(SYNTH_GAP_QUESTION, keywords[i], keywords[j], subject),
                    fill(SYNTH_GAP_ANSWER, keywords[i], clip(A.answer), keywords[j], clip(B.answer), subject),
                    subject, "gap_fill", 0.55, {A.id, B.id}));
                --budget;
            }
        }
    }
    return out;
}

}  // namespace pipeline::brain::v2::knowledge
