/*
 * Works out once which entries contradict each other, so that checking an answer is only a lookup.
 * build takes candidate pairs from the EntityGraph, runs compare on their answers and stores the
 * reasons under (earlier id, later id). check_shards then looks up the shards' source ids and does
 * not read their texts. The graph must therefore have been built from the same entries before
 * build runs, and until build has run no conflict is found.
 */
#include "pipeline/brain/v2/compose/contradiction_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "pipeline/brain/v2/compose/entity_graph.h"
#include "pipeline/brain/v2/compose/thought_network_tables.h"

namespace pipeline::brain::v2::compose {

namespace {

// Digits, optionally a point and more digits, as written.
std::vector<std::string> numbers_in(const std::string& text) {
    // Only ASCII digits count here, so figures in Thai digits are passed over. The numbers stay as
    // text because compare quotes them in its reasons.
    std::vector<std::string> out;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < text.size();) {
        if (!digit(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && digit(text[j])) ++j;
        // The point is taken only when a digit follows, so "5." gives "5" and "1.2.3" gives "1.2"
        // and "3".
        if (j + 1 < text.size() && text[j] == '.' && digit(text[j + 1])) {
            ++j;
            while (j < text.size() && digit(text[j])) ++j;
        }
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

std::vector<std::string> ContradictionMatrix::compare(const std::string& a, const std::string& b,
                                                      const std::vector<std::string>& shared) {
    std::vector<std::string> out;
    for (const auto neg : network_tables::NEGATIONS)
        for (const auto& entity : shared) {
            // The negation is joined directly to the entity, so one written elsewhere in the
            // sentence is not noticed.
            const std::string negated = std::string(neg) + entity;
            if ((contains(a, entity) && contains(b, negated)) || (contains(a, negated) && contains(b, entity)))
                out.push_back("negation:" + entity);
        }
    const auto na = numbers_in(a), nb = numbers_in(b);
    // Without a shared entity the figures may describe different things, so they are not compared.
    if (!na.empty() && !nb.empty() && !shared.empty()) {
        bool done = false;
        for (const auto& x : na) {
            for (const auto& y : nb) {
                if (x == y) continue;
                // Read as doubles: a long digit run is a large number, never an error.
                const double vx = std::strtod(x.c_str(), nullptr), vy = std::strtod(y.c_str(), nullptr);
                // Zero is skipped so that the division below has a positive divisor.
                if (!(vx > 0 && vy > 0)) continue;
                // There is no upper limit on the ratio here, unlike in ConsistencyChecker: 100 and
                // 100000 count as a conflict.
                if (std::max(vx, vy) / std::min(vx, vy) > NUMERIC_RATIO) {
                    out.push_back("numeric:" + x + "vs" + y);
                    // The first pair far enough apart is reported and ends both loops, so an
                    // answer pair gets at most one numeric reason.
                    done = true;
                    break;
                }
            }
            if (done) break;
        }
    }
    return out;
}

void ContradictionMatrix::build(const EntryMap& entries, const EntityGraph* entities) {
    // Cleared before the early return, so a call without a graph leaves the matrix empty rather
    // than stale.
    reasons_.clear();
    if (!entities || !entries.is_object()) return;
    std::vector<std::string> ids;
    std::vector<std::string> answers;
    std::unordered_map<std::string, std::size_t> position;
    for (const auto& [id, entry] : entries.items()) {
        position[id] = ids.size();
        ids.push_back(id);
        answers.push_back(entry_field(entry, "answer"));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Later entries sharing an entity with i, found through the entities rather than all pairs.
        std::vector<std::size_t> partners;
        for (const auto& entity : entities->entities_of(ids[i]))
            for (const auto& other : entities->related_entries(entity)) {
                const auto it = position.find(other);
                // Taking only later positions excludes the entry itself and visits each pair once,
                // from its earlier entry.
                if (it != position.end() && it->second > i) partners.push_back(it->second);
            }
        std::sort(partners.begin(), partners.end());
        // Entries sharing several entities were added once per entity; unique removes only
        // neighbours, hence the sort before it.
        partners.erase(std::unique(partners.begin(), partners.end()), partners.end());
        for (const std::size_t j : partners) {
            const auto shared = entities->shared_entities(ids[i], ids[j]);
            if (shared.empty()) continue;
            auto found = compare(answers[i], answers[j], shared);
            if (!found.empty()) reasons_[{ids[i], ids[j]}] = std::move(found);
        }
    }
}

// The order of the two ids matters. The pointer leads into the map and is valid until the next
// build.
const std::vector<std::string>* ContradictionMatrix::reasons(const std::string& first, const std::string& second) const {
    const auto it = reasons_.find({first, second});
    return it == reasons_.end() ? nullptr : &it->second;
}

std::vector<ShardConflict> ContradictionMatrix::check_shards(const std::vector<FactShard>& shards) const {
    std::vector<ShardConflict> out;
    for (std::size_t i = 0; i < shards.size(); ++i)
        for (std::size_t j = i + 1; j < shards.size(); ++j) {
            const auto* r = reasons(shards[i].source_id, shards[j].source_id);
            // Shards may come in a different order from the entries, so the reversed pair is tried
            // too. Two shards of one source find nothing, since build stores only pairs of
            // different entries.
            if (!r) r = reasons(shards[j].source_id, shards[i].source_id);
            if (!r) continue;
            for (const auto& reason : *r) out.emplace_back(i, j, reason);
        }
    return out;
}

}  // namespace pipeline::brain::v2::compose
