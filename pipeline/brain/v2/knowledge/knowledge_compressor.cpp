/*
 * Condenses stored knowledge upwards through four layers: facts (1) into patterns (2), patterns
 * into rules (3), rules into principles (4). Each step takes the nodes not yet lifted, clusters
 * them by domain and text similarity, and writes one summary node per large enough cluster into
 * the shared store, linked to its members. Those links, with the step name kept in the summary's
 * metadata, are what later runs read to leave the same members alone. The steps run bottom up, so
 * summaries made by one step can feed the next in the same run. Source nodes are not removed here.
 */
#include "pipeline/brain/v2/knowledge/knowledge_compressor.h"

#include <fmt/format.h>

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/knowledge_compressor_tables.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& knowledge_compressor_log() { return common::logger("cognara.v2.knowledge_compressor"); }

// Built on first use and deliberately not destroyed, so it stays usable while other statics are
// torn down at exit. The set holds views into the table's text, not copies.
const std::unordered_set<std::string_view>& compressor_stop_words() {
    static const auto* set =
        new std::unordered_set<std::string_view>(COMPRESSOR_STOP_WORDS.begin(), COMPRESSOR_STOP_WORDS.end());
    return *set;
}

// The returned name is both written into a summary's metadata by lift and compared by liftable.
// Renaming one would make stored summaries unrecognised, and their members would be summarised
// again.
const char* compression_type(int to_layer) {
    switch (to_layer) {
        case 2:
            return "facts_to_patterns";
        case 3:
            return "patterns_to_rules";
        default:
            return "rules_to_principles";
    }
}

// Keywords over all members' contents, the `n` most frequent kept when seen at least twice.
std::vector<std::string> frequent_keywords(const std::vector<KnowledgeNode>& group, std::size_t n) {
    std::vector<std::string> all;
    for (const auto& m : group) {
        auto kw = compressor_keywords(m.content);
        all.insert(all.end(), kw.begin(), kw.end());
    }
    std::vector<std::string> out;
    // The cut to `n` comes before the test for two occurrences, so the result can be shorter than
    // `n`, and is empty when no word repeats. Each summary writer has a fallback for that.
    for (auto& [w, c] : most_common(all, n)) {
        if (c >= 2) out.push_back(w);
    }
    return out;
}

// The range is half open and stops at the end of the list: with four words, 3 to 6 yields just the
// fourth, and a start past the end yields an empty string.
std::string join_range(const std::vector<std::string>& v, std::size_t from, std::size_t to) {
    std::vector<std::string> part;
    for (std::size_t i = from; i < to && i < v.size(); ++i) part.push_back(v[i]);
    return common::join(part, ", ");
}

std::string majority_domain(const std::vector<KnowledgeNode>& group) {
    // This check must come first, because front() on an empty count list would be undefined.
    if (group.empty()) return "general";
    std::vector<std::string> domains;
    for (const auto& m : group) domains.push_back(m.domain);
    return most_common(domains, 1).front().first;
}

double mean_confidence(const std::vector<KnowledgeNode>& group) {
    // An empty group gets a middle value instead of a division by zero.
    if (group.empty()) return 0.5;
    double sum = 0.0;
    for (const auto& m : group) sum += m.confidence;
    return sum / static_cast<double>(group.size());
}

// Keeps the order of first appearance, so the text and metadata built from it do not depend on
// hash order.
std::vector<std::string> distinct_domains(const std::vector<KnowledgeNode>& group) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& m : group) {
        if (seen.insert(m.domain).second) out.push_back(m.domain);
    }
    return out;
}

}  // namespace

std::vector<std::string> compressor_keywords(std::string_view text) {
    return keywords_of(text, compressor_stop_words());
}

// A null store is replaced by a fresh private one, so knowledge_ is set from here on and the other
// methods use it without a check.
KnowledgeCompressor::KnowledgeCompressor(std::shared_ptr<UnifiedKnowledge> knowledge,
                                         int compression_threshold, double min_group_similarity)
    : knowledge_(knowledge ? std::move(knowledge) : std::make_shared<UnifiedKnowledge>()),
      threshold_(compression_threshold),
      min_group_similarity_(min_group_similarity) {}

std::vector<KnowledgeNode> KnowledgeCompressor::liftable(int layer) const {
    // A node linked to a summary that this very step made was lifted before; lifting it again would only
    // add one more summary of the same cluster at every run.
    const std::string kind = compression_type(layer + 1);
    std::vector<KnowledgeNode> out;
    for (auto& n : knowledge_->get_by_layer(layer)) {
        bool lifted = false;
        for (const auto& cid : n.connections) {
            // lift calls connect with the summary first, while this loop reads the member's own
            // connections, so the filter depends on the link being recorded on the member's side
            // too. An id that no longer resolves is skipped.
            const KnowledgeNode* s = knowledge_->peek(cid);
            // All parts must hold: a link to an ordinary node one layer up does not mark this node
            // as lifted. The object test has to precede the key lookup, which needs an object.
            if (s != nullptr && s->layer == layer + 1 && s->metadata.is_object() &&
                s->metadata.value("compression_type", std::string()) == kind) {
                lifted = true;
                break;
            }
        }
        if (!lifted) out.push_back(std::move(n));
    }
    return out;
}

CompressionResult KnowledgeCompressor::compress() {
    const auto start = std::chrono::steady_clock::now();
    CompressionResult r;
    r.total_before = static_cast<int64_t>(knowledge_->size());
    // A negative setting is clamped to 0 first; cast directly to an unsigned type it would become
    // a huge number that no layer could reach.
    const std::size_t threshold = static_cast<std::size_t>(std::max(threshold_, 0));

    auto facts = liftable(1);
    // This gate looks at the whole layer, and lift applies the same threshold to each cluster.
    // With a threshold of 5, six unrelated facts pass here and still produce no pattern.
    if (facts.size() >= threshold) {
        auto made = facts_to_patterns(facts);
        if (!made.empty()) {
            // Counts all facts offered to the step once it made at least one pattern, including
            // those whose cluster was too small.
            r.facts_compressed += static_cast<int64_t>(facts.size());
            r.details.push_back(fmt::format("Compressed {} facts → {} patterns", facts.size(), made.size()));
        }
        r.patterns_created += static_cast<int64_t>(made.size());
    }
    // Read after the first step has written its patterns, so new patterns count towards the
    // threshold in this same run. Fetching all layers up front would delay them to the next run.
    auto patterns = liftable(2);
    if (patterns.size() >= threshold) {
        auto made = patterns_to_rules(patterns);
        if (!made.empty()) {
            r.details.push_back(
                fmt::format("Compressed {} patterns → {} rules", patterns.size(), made.size()));
        }
        r.rules_created += static_cast<int64_t>(made.size());
    }
    auto rules = liftable(3);
    if (rules.size() >= threshold) {
        auto made = rules_to_principles(rules);
        if (!made.empty()) {
            r.details.push_back(
                fmt::format("Compressed {} rules → {} principles", rules.size(), made.size()));
        }
        r.principles_created += static_cast<int64_t>(made.size());
    }

    r.total_after = static_cast<int64_t>(knowledge_->size());
    // The ratio is after over before, and the sources stay in the store: 100 nodes plus 5 new
    // summaries give 1.05. An empty store keeps the field's default.
    if (r.total_before > 0) {
        r.compression_ratio = static_cast<double>(r.total_after) / static_cast<double>(r.total_before);
    }
    r.elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    knowledge_compressor_log().info("Compression: {} → {} nodes ({:.2f}x), P={}, R={}, Pr={}, {:.1f}ms",
                                    r.total_before, r.total_after, r.compression_ratio, r.patterns_created,
                                    r.rules_created, r.principles_created, r.elapsed_ms);
    return r;
}

// Splits nodes by domain, then clusters greedily: the first node left is the seed, and others join
// if they are similar enough to the seed, not to each other. Each node ends up in exactly one
// group. The result depends on input order: if A resembles B and B resembles C but A does not
// resemble C, starting from A gives {A, B} and {C}, while starting from B gives one group of
// three.
std::vector<std::vector<KnowledgeNode>> KnowledgeCompressor::find_compressible_groups(
    const std::vector<KnowledgeNode>& nodes, double min_similarity) const {
    // Remembers the domains in order of first appearance, since iterating over the unordered map
    // would give groups in an unspecified order.
    std::vector<std::string> order;
    // The pointers refer to elements of `nodes`, which must stay unchanged until the groups, which
    // hold copies, are built.
    std::unordered_map<std::string, std::vector<const KnowledgeNode*>> by_domain;
    for (const auto& n : nodes) {
        auto [it, fresh] = by_domain.try_emplace(n.domain);
        if (fresh) order.push_back(n.domain);
        it->second.push_back(&n);
    }
    std::vector<std::vector<KnowledgeNode>> groups;
    for (const auto& d : order) {
        std::vector<const KnowledgeNode*> remaining = by_domain[d];
        // A lone node needs no comparison, so the cost of building its text sets is avoided; the
        // loop below would give the same group.
        if (remaining.size() == 1) {
            groups.push_back({*remaining.front()});
            continue;
        }
        while (!remaining.empty()) {
            const KnowledgeNode* seed = remaining.front();
            const TextSets seed_sets = text_sets(seed->content);
            std::vector<KnowledgeNode> cluster{*seed};
            std::vector<const KnowledgeNode*> rest;
            for (std::size_t i = 1; i < remaining.size(); ++i) {
                if (combined_similarity(seed_sets, text_sets(remaining[i]->content)) >= min_similarity) {
                    cluster.push_back(*remaining[i]);
                } else {
                    rest.push_back(remaining[i]);
                }
            }
            groups.push_back(std::move(cluster));
            // The seed is not carried over, so the list shrinks by at least one on each pass and
            // the loop ends. If nothing matches, the comparisons grow with the square of the
            // domain's size.
            remaining.swap(rest);
        }
    }
    return groups;
}

// Shared body of the three steps; `step` selects the target layer, the wording, the confidence
// factor and the domain. Returns the summaries it stored, which may be none.
std::vector<KnowledgeNode> KnowledgeCompressor::lift(const std::vector<KnowledgeNode>& input, Step step) {
    const int to_layer = step == Step::Patterns ? 2 : step == Step::Rules ? 3 : 4;
    // Members handed in directly are filtered as in compress, so a repeated call adds nothing either.
    std::unordered_set<std::string> open_ids;
    for (const auto& n : liftable(to_layer - 1)) open_ids.insert(n.id);
    std::vector<KnowledgeNode> nodes;
    for (const auto& n : input) {
        // A node the store does not know passes unfiltered. A stored one must still be open in the
        // layer just below the target, so nodes of other layers are dropped along with those
        // already lifted.
        if (!knowledge_->contains(n.id) || open_ids.count(n.id) > 0) nodes.push_back(n);
    }
    std::vector<KnowledgeNode> created;
    const std::size_t threshold = static_cast<std::size_t>(std::max(threshold_, 0));
    for (const auto& group : find_compressible_groups(nodes, min_group_similarity_)) {
        // Members of a small cluster get no link, so they stay open and may form a larger cluster
        // in a later run.
        if (group.size() < threshold) continue;
        AddOptions o;
        std::string content;
        // Confidence is carried over for patterns and reduced for the steps above: facts averaging
        // 0.8 give a pattern of 0.8, a rule from such patterns gets 0.76, and a principle from
        // such rules 0.684.
        const double mean = mean_confidence(group);
        if (step == Step::Patterns) {
            content = summarize_group(group);
            o.node_type = "pattern";
            o.confidence = mean;
            o.domain = majority_domain(group);
        } else if (step == Step::Rules) {
            content = summarize_rule(group);
            o.node_type = "rule";
            o.confidence = 0.95 * mean;
            o.domain = majority_domain(group);
        } else {
            content = summarize_principle(group);
            o.node_type = "principle";
            o.confidence = 0.9 * mean;
            o.domain = "universal";
        }
        o.layer = to_layer;
        o.data_type = "fact";
        o.source = "compression";
        std::vector<std::string> all_tags;
        for (const auto& m : group) all_tags.insert(all_tags.end(), m.tags.begin(), m.tags.end());
        std::vector<std::string> tags;
        // Keeps at most 15 tags out of the 20 most frequent ones among the members.
        for (auto& [t, c] : most_common(all_tags, 20)) {
            if (tags.size() < 15) tags.push_back(t);
        }
        o.tags = tags;
        common::Json ids = common::Json::array();
        // At most 20 ids are listed, while compressed_from holds the full group size. The
        // connections made below cover the members beyond the twentieth.
        for (std::size_t i = 0; i < group.size() && i < 20; ++i) ids.push_back(group[i].id);
        o.metadata = common::Json::object();
        o.metadata["compressed_from"] = static_cast<int64_t>(group.size());
        o.metadata["source_ids"] = ids;
        o.metadata["compression_type"] = compression_type(to_layer);
        if (step == Step::Principles) o.metadata["source_domains"] = distinct_domains(group);
        KnowledgeNode summary = knowledge_->add(content, o);
        for (const auto& m : group) knowledge_->connect(summary.id, m.id);
        // The copy returned by add predates the connections, so the node is read again to give the
        // caller its links. If it cannot be found, the earlier copy is returned.
        if (const KnowledgeNode* fresh = knowledge_->peek(summary.id)) summary = *fresh;
        created.push_back(std::move(summary));
    }
    return created;
}

// Calling a step directly skips the layer-wide count made in compress, but lift still drops
// members already lifted and clusters below the threshold.
std::vector<KnowledgeNode> KnowledgeCompressor::facts_to_patterns(const std::vector<KnowledgeNode>& facts) {
    return lift(facts, Step::Patterns);
}
std::vector<KnowledgeNode> KnowledgeCompressor::patterns_to_rules(
    const std::vector<KnowledgeNode>& patterns) {
    return lift(patterns, Step::Rules);
}
std::vector<KnowledgeNode> KnowledgeCompressor::rules_to_principles(const std::vector<KnowledgeNode>& rules) {
    return lift(rules, Step::Principles);
}

std::string KnowledgeCompressor::summarize_group(const std::vector<KnowledgeNode>& group) const {
    if (group.empty()) return "";
    if (group.size() == 1) return group.front().content;
    const auto words = frequent_keywords(group, 10);
    // With no repeated word there is no common subject, so the first member stands for the group.
    // The cut at 200 is in code points, so a multi-byte character is not split.
    if (words.empty()) return common::cp_prefix(group.front().content, 200);
    const std::string subjects = join_range(words, 0, 3);
    // Words four to six form the second half of the sentence. With three words or fewer the first
    // one is used again: "a, b" becomes "a, b relate to a".
    const std::string predicate = words.size() > 3 ? join_range(words, 3, 6) : words.front();
    return fmt::format("In {}, {} relate to {} ({} sources, confidence: {:.2f})", majority_domain(group),
                       subjects, predicate, group.size(), mean_confidence(group));
}

std::string KnowledgeCompressor::summarize_rule(const std::vector<KnowledgeNode>& group) const {
    const std::string domain = majority_domain(group);
    const auto words = frequent_keywords(group, 8);
    // The When form needs a fourth word to have something after the arrow; four words give "When
    // a, b, c → d", and words past the sixth are left out. One to three words are simply listed.
    if (words.size() >= 4) {
        return fmt::format("Rule ({}): When {} → {} ({} patterns)", domain, join_range(words, 0, 3),
                           join_range(words, 3, 6), group.size());
    }
    if (!words.empty()) {
        return fmt::format("Rule ({}): {} ({} patterns)", domain, common::join(words, ", "), group.size());
    }
    return fmt::format("Rule ({}): consolidated from {} patterns", domain, group.size());
}

// Names at most five domains and four keywords, to keep the sentence short however large the group
// is; the group size is still given in full.
std::string KnowledgeCompressor::summarize_principle(const std::vector<KnowledgeNode>& group) const {
    const auto domains = distinct_domains(group);
    const std::string across = join_range(domains, 0, 5);
    const auto words = frequent_keywords(group, 6);
    if (!words.empty()) {
        return fmt::format("Principle: {} (across {}, from {} rules)", join_range(words, 0, 4), across,
                           group.size());
    }
    return fmt::format("Principle: consolidated from {} rules across {}", group.size(), across);
}

// Uses the same filter and threshold as compress, layer by layer. True means that some layer has
// enough open nodes, not that a summary will result, so it can stay true after a run whose
// clusters were all too small.
bool KnowledgeCompressor::should_compress() const {
    const std::size_t threshold = static_cast<std::size_t>(std::max(threshold_, 0));
    for (int layer = 1; layer <= 3; ++layer) {
        if (liftable(layer).size() >= threshold) return true;
    }
    return false;
}

// Counts whole layers, including nodes already lifted, so these figures are larger than what
// liftable returns once summaries exist.
HierarchyCounts KnowledgeCompressor::hierarchy_counts() const {
    HierarchyCounts h;
    h.facts = static_cast<int64_t>(knowledge_->get_by_layer(1).size());
    h.patterns = static_cast<int64_t>(knowledge_->get_by_layer(2).size());
    h.rules = static_cast<int64_t>(knowledge_->get_by_layer(3).size());
    h.principles = static_cast<int64_t>(knowledge_->get_by_layer(4).size());
    return h;
}

common::Json KnowledgeCompressor::get_hierarchy() const {
    const HierarchyCounts h = hierarchy_counts();
    common::Json j = common::Json::object();
    j["facts"] = h.facts;
    j["patterns"] = h.patterns;
    j["rules"] = h.rules;
    j["principles"] = h.principles;
    // The total is the sum of layers 1 to 4, not the size of the store.
    j["total"] = h.facts + h.patterns + h.rules + h.principles;
    return j;
}

common::Json KnowledgeCompressor::get_compression_stats() const {
    const HierarchyCounts h = hierarchy_counts();
    const double total = static_cast<double>(knowledge_->size());
    // Each layer up weighs a tenth of the one below. With 100 facts and 10 patterns the weight is
    // 101 and the ratio 110 / 101, rounded to 1.09; the figure is thus unrelated to the before and
    // after ratio reported by compress.
    const double weight = static_cast<double>(h.facts) * 1.0 + static_cast<double>(h.patterns) * 0.1 +
                          static_cast<double>(h.rules) * 0.01 + static_cast<double>(h.principles) * 0.001;
    common::Json j = common::Json::object();
    j["hierarchy"] = get_hierarchy();
    // An empty store, or one with nothing in the four layers, reports 1.0 instead of dividing by
    // zero.
    j["compression_ratio"] = (total == 0.0 || weight == 0.0) ? 1.0 : common::py_round(total / weight, 2);
    j["threshold"] = threshold_;
    j["needs_compression"] = should_compress();
    j["domains"] = knowledge_->get_stats()["by_domain"];
    return j;
}

}  // namespace pipeline::brain::v2::knowledge
