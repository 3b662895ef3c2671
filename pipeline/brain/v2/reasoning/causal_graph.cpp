/*
 * Turns a JSON list of cause-and-effect triples into an in-memory keyword index and answers ranked
 * lookups and multi-step walks over it. Loading cuts each cause and effect text into keywords,
 * gives each distinct keyword a numeric id and keeps, per id, the triples that mention it. A query
 * is reduced to the same ids, the matching lists are counted up into overlap scores, and chains
 * repeat that lookup with the keyword ids of the triple just reached. Loading has to finish before
 * reads start; lookups leave the graph itself untouched and count in per-thread scratch buffers.
 */
#include "pipeline/brain/v2/reasoning/causal_graph.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <unordered_set>

#include "common/fs.h"
#include "common/json.h"
#include "common/log.h"
#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/causal_engine_tables.h"
#include "pipeline/brain/v2/reasoning/guarded_regex.h"

namespace pipeline::brain::v2::reasoning {

namespace {

spdlog::logger& causal_graph_log() { return common::logger("causal_engine"); }

bool is_stop_word(std::string_view w) {
    return std::find(causal_tables::ENGLISH_STOP_WORDS.begin(), causal_tables::ENGLISH_STOP_WORDS.end(), w) !=
           causal_tables::ENGLISH_STOP_WORDS.end();
}

// Puts a comma before each digit, except the first, that has a multiple of three digits from
// itself to the end: 1234567 gets them at i = 1 and i = 4, giving "1,234,567".
std::string with_thousands(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// A relation without an entry in the table still gets the fallback connector, so a free-form
// relation word cannot leave a gap in the Thai text.
std::string_view thai_connector(std::string_view relation) {
    for (const auto& c : causal_tables::CONNECTORS)
        if (c.relation == relation) return c.thai;
    return causal_tables::OTHER_CONNECTOR;
}

// The triple a JSON item describes; throws std::invalid_argument when it is misshapen.
CausalTriple triple_from(const common::Json& item) {
    if (!item.is_object()) throw std::invalid_argument("a triple is not an object");
    // A missing key is an error only when the field is required, but a key holding something other
    // than text is an error even for an optional field. A numeric `relation` therefore rejects the
    // item instead of falling back to "causes".
    auto text = [&](const char* key, const char* fallback, bool required) -> std::string {
        if (!item.contains(key)) {
            if (required) throw std::invalid_argument(std::string("a triple has no ") + key);
            return fallback;
        }
        if (!item[key].is_string()) throw std::invalid_argument(std::string("a triple's ") + key + " is not text");
        return item[key].get<std::string>();
    };
    CausalTriple t;
    t.cause = text("cause", "", true);
    t.effect = text("effect", "", true);
    t.relation = text("relation", "causes", false);
    t.source_id = text("source_id", "", false);
    // Without this key the struct's default of 0.7 stands. The number is used as given in both the
    // match scores and the chain products.
    if (item.contains("confidence")) {
        if (!item["confidence"].is_number()) throw std::invalid_argument("a triple's confidence is not a number");
        t.confidence = item["confidence"].get<double>();
    }
    return t;
}

}  // namespace

std::vector<std::string> causal_keywords(std::string_view text_in) {
    std::vector<std::string> out;
    const std::string text = common::sanitize_utf8(text_in);
    if (text.empty()) return out;
    std::unordered_set<std::string> seen;
    // The text goes wholly down one branch. In the Thai branch, a Latin word inside the text is
    // dropped by the two-Thai-character test below.
    if (common::thai_share(text) > 0.3) {
        static const common::Regex splitter(causal_tables::THAI_SPLIT);
        for (const std::string& raw : guarded_split(splitter, text)) {
            std::string piece = common::strip(raw);
            const std::size_t len = common::cp_length(piece);
            if (len < 2 || len > 20 || common::thai_count(piece) < 2) continue;
            if (seen.insert(piece).second) out.push_back(std::move(piece));
            // Tested after each insertion, so splitting results past the twelfth distinct piece
            // are ignored. The other branch has no such limit.
            if (out.size() == 12) break;
        }
    } else {
        static const common::Regex word(causal_tables::ENGLISH_WORD);
        // Lower-casing before matching makes "Rain" and "rain" one keyword.
        for (const auto& m : guarded_finditer(word, common::lower(text))) {
            std::string w = m.str();
            if (is_stop_word(w)) continue;
            if (seen.insert(w).second) out.push_back(std::move(w));
        }
    }
    return out;
}

// Exact matches are counted over distinct words, while the divisor is the length of the shorter
// list as passed, so both lists should hold distinct words, as causal_keywords returns them. For
// {rain, flood} against {rain, road, mud} one word is shared and the result is 1 / 2 = 0.5.
double keyword_overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty()) return 0.0;
    const std::unordered_set<std::string> bs(b.begin(), b.end());
    std::size_t exact = 0;
    for (const std::string& k : std::unordered_set<std::string>(a.begin(), a.end())) exact += bs.count(k);
    double partial = 0.0;
    // Containment is a fallback for lists with no word in common. {flood} against {flooding, road}
    // scores 0.5 / 1 = 0.5.
    if (exact == 0) {
        for (const std::string& ka : a) {
            if (common::cp_length(ka) < 3) continue;
            for (const std::string& kb : b) {
                if (kb == ka || common::cp_length(kb) < 3) continue;
                if (ka.find(kb) != std::string::npos || kb.find(ka) != std::string::npos) {
                    partial += 0.5;
                    // One containment per word of `a` is enough; without the break a word found in
                    // several words of `b` would count repeatedly.
                    break;
                }
            }
        }
    }
    return (static_cast<double>(exact) + partial) / static_cast<double>(std::min(a.size(), b.size()));
}

// Only the first link spells out its cause. Each later link adds just its connecting word and
// effect, so the text reads as one running sentence.
std::string CausalChain::describe(std::string_view lang) const {
    if (links.empty()) return "";
    std::vector<std::string> parts;
    if (lang == "th") {
        for (std::size_t i = 0; i < links.size(); ++i) {
            const CausalTriple& t = links[i];
            const std::string conn(thai_connector(t.relation));
            parts.push_back(i == 0 ? t.cause + " " + conn + " " + t.effect : conn + " " + t.effect);
        }
        return common::join(parts, " ");
    }
    for (std::size_t i = 0; i < links.size(); ++i) {
        const CausalTriple& t = links[i];
        parts.push_back(i == 0 ? t.cause + " " + t.relation + " " + t.effect : "which " + t.relation + " " + t.effect);
    }
    return common::join(parts, " → ");
}

bool CausalGraph::load(const std::filesystem::path& path) {
    *this = CausalGraph();
    // The graph has already been reset here, which is why the early returns below leave it empty
    // rather than holding an earlier load.
    const auto started = std::chrono::steady_clock::now();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        causal_graph_log().warn("Causal graph not found: {}", path.string());
        return false;
    }
    // Everything is built in a local graph and moved into place at the end, so one bad triple
    // discards the whole file instead of leaving the triples before it.
    CausalGraph next;
    try {
        const auto text = common::read_text(path);
        if (!text) throw std::invalid_argument("unreadable");
        const common::Json doc = common::parse_json(*text);
        if (!doc.is_object()) throw std::invalid_argument("not an object");
        if (!doc.contains("triples") || !doc["triples"].is_array()) throw std::invalid_argument("triples is not a list");
        for (const common::Json& item : doc["triples"]) next.triples_.push_back(triple_from(item));
    } catch (const std::exception& e) {
        causal_graph_log().warn("Causal graph unreadable: {} ({})", path.string(), e.what());
        return false;
    }

    // Maps words to ids, handing out the next free number to a new word. Both posting tables grow
    // with the vocabulary, so an id is a valid index into either one even when its word occurs
    // only in causes or only in effects.
    auto intern = [&next](const std::vector<std::string>& words) {
        std::vector<uint32_t> ids;
        for (const std::string& w : words) {
            auto [it, fresh] = next.vocabulary_.try_emplace(w, static_cast<uint32_t>(next.vocabulary_.size()));
            if (fresh) {
                next.cause_postings_.emplace_back();
                next.effect_postings_.emplace_back();
            }
            ids.push_back(it->second);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    for (std::size_t i = 0; i < next.triples_.size(); ++i) {
        next.cause_ids_.push_back(intern(causal_keywords(next.triples_[i].cause)));
        next.effect_ids_.push_back(intern(causal_keywords(next.triples_[i].effect)));
        // A triple's keywords are distinct, so its index enters each posting list at most once.
        // The scoring in `find` relies on this, because it counts list entries as shared keywords.
        for (uint32_t id : next.cause_ids_.back()) next.cause_postings_[id].push_back(static_cast<uint32_t>(i));
        for (uint32_t id : next.effect_ids_.back()) next.effect_postings_[id].push_back(static_cast<uint32_t>(i));
    }
    // A word seen only in effects has an empty cause list, and the reverse, so the vocabulary size
    // would overstate both counts.
    for (const auto& p : next.cause_postings_) next.cause_keyword_count_ += p.empty() ? 0 : 1;
    for (const auto& p : next.effect_postings_) next.effect_keyword_count_ += p.empty() ? 0 : 1;
    *this = std::move(next);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    causal_graph_log().info("CausalGraph loaded: {} triples, {} cause keywords, {} effect keywords ({}s)",
                            with_thousands(triples_.size()), with_thousands(cause_keyword_count_),
                            with_thousands(effect_keyword_count_), common::fixed_text(seconds, 2));
    return true;
}

// Unknown words have no id but still count in `size`. A query of four distinct words with one
// known, matched against a triple side of three keywords, scores 1/3 rather than a full match.
CausalGraph::Query CausalGraph::query_of(const std::vector<std::string>& keywords) const {
    Query q;
    std::unordered_set<std::string> distinct;
    for (const std::string& k : keywords) {
        if (!distinct.insert(k).second) continue;
        if (auto it = vocabulary_.find(k); it != vocabulary_.end()) q.ids.push_back(it->second);
    }
    std::sort(q.ids.begin(), q.ids.end());
    q.size = distinct.size();
    return q;
}

// To find causes, the query is matched against the effects, and the other way round. The ids must
// come from this graph, since they index its posting lists directly.
std::vector<std::pair<std::size_t, double>> CausalGraph::find(const Query& q, bool causes, std::size_t top_k) const {
    // Candidates share at least one keyword, so the score is the exact overlap over the smaller set.
    const auto& postings = causes ? effect_postings_ : cause_postings_;
    const auto& side = causes ? effect_ids_ : cause_ids_;
    // These buffers are shared by all graphs used on a thread. `shared` holds only zeros between
    // calls, and `touched` lists the entries raised in this one, so a lookup costs no full clear
    // of the table.
    thread_local std::vector<uint32_t> shared;
    thread_local std::vector<uint32_t> touched;
    if (shared.size() < triples_.size()) shared.assign(triples_.size(), 0);
    touched.clear();
    for (uint32_t id : q.ids) {
        for (uint32_t t : postings[id]) {
            if (shared[t]++ == 0) touched.push_back(t);
        }
    }
    std::vector<std::pair<std::size_t, double>> scored;
    for (uint32_t t : touched) {
        // A touched triple has at least one keyword in common with the query, so neither size is
        // zero. With confidence 0.7, one shared keyword out of two gives 0.35 and is kept, while
        // one out of three gives about 0.23 and is dropped.
        const double overlap =
            static_cast<double>(shared[t]) / static_cast<double>(std::min(q.size, side[t].size()));
        const double score = overlap * triples_[t].confidence;
        // Puts the counter back to zero for the next call on this thread; a leftover count would
        // inflate later scores and keep the triple out of `touched`.
        shared[t] = 0;
        if (score > 0.25) scored.emplace_back(t, score);
    }
    std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (scored.size() > top_k) scored.resize(top_k);
    return scored;
}

std::vector<std::pair<CausalTriple, double>> CausalGraph::find_causes(const std::vector<std::string>& keywords,
                                                                      std::size_t top_k) const {
    std::vector<std::pair<CausalTriple, double>> out;
    for (const auto& [t, score] : find(query_of(keywords), true, top_k)) out.emplace_back(triples_[t], score);
    return out;
}

std::vector<std::pair<CausalTriple, double>> CausalGraph::find_effects(const std::vector<std::string>& keywords,
                                                                       std::size_t top_k) const {
    std::vector<std::pair<CausalTriple, double>> out;
    for (const auto& [t, score] : find(query_of(keywords), false, top_k)) out.emplace_back(triples_[t], score);
    return out;
}

// Walks depth-first, with `current` holding the triple indexes of the path so far. A chain is
// recorded only where a path ends, so its shorter prefixes are not listed separately. With the
// defaults of 3 hops and 5 matches, up to 125 chains may be gathered before the cut to 10.
std::vector<CausalChain> CausalGraph::chains(const Query& start, bool backward, int depth,
                                             std::size_t max_per_hop) const {
    std::vector<CausalChain> found;
    std::vector<std::size_t> current;
    // An empty path records nothing, so a depth of zero or a start without matches yields no
    // chains. The total multiplies the links' own confidences, not their match scores: two links
    // of 0.7 give 0.49.
    auto record = [&] {
        if (current.empty()) return;
        CausalChain c;
        c.total_confidence = 1.0;
        for (std::size_t t : current) {
            c.links.push_back(triples_[t]);
            c.total_confidence *= triples_[t].confidence;
        }
        found.push_back(std::move(c));
    };
    std::function<void(const Query&, int)> walk = [&](const Query& q, int left) {
        if (left <= 0) return record();
        const auto matches = find(q, backward, max_per_hop);
        if (matches.empty()) return record();
        bool followed = false;
        for (const auto& [t, score] : matches) {
            // Compares triples by content, not index, so a repeated entry in the file cannot
            // extend a chain with itself. This also stops a loop such as A to B to A from going
            // round again.
            const bool on_chain = std::any_of(current.begin(), current.end(), [&, &t = t](std::size_t c) {
                return triples_[c] == triples_[t];
            });
            if (on_chain) continue;
            current.push_back(t);
            const auto& next_ids = backward ? cause_ids_[t] : effect_ids_[t];
            if (!next_ids.empty()) {
                // The stored ids are distinct and all known, so they form a query without going
                // through `query_of`. Walking backward, the cause just reached becomes the effect
                // to explain next.
                walk(Query{next_ids, next_ids.size()}, left - 1);
            } else {
                // Nothing to follow from here, but the link itself answers: the chain ends with it.
                record();
            }
            followed = true;
            current.pop_back();
        }
        // All matches were already on the path, so the chain ends here just as it would with no
        // matches.
        if (!followed) record();
    };
    walk(start, depth);
    // The stable sort keeps chains of equal confidence in the order they were walked, which
    // follows the ranking of the matches.
    std::stable_sort(found.begin(), found.end(),
                     [](const CausalChain& a, const CausalChain& b) { return a.total_confidence > b.total_confidence; });
    if (found.size() > 10) found.resize(10);
    return found;
}

std::vector<CausalChain> CausalGraph::chain_backward(const std::vector<std::string>& effect_keywords, int depth,
                                                     std::size_t max_per_hop) const {
    return chains(query_of(effect_keywords), true, depth, max_per_hop);
}

std::vector<CausalChain> CausalGraph::chain_forward(const std::vector<std::string>& cause_keywords, int depth,
                                                    std::size_t max_per_hop) const {
    return chains(query_of(cause_keywords), false, depth, max_per_hop);
}

}  // namespace pipeline::brain::v2::reasoning
