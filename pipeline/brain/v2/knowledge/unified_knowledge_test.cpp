/*
 * Checks the knowledge store through its public calls: adding, searching, feedback, eviction,
 * pruning, merging and the JSON round trip. Each test builds its own stores, so no state passes
 * between tests. Those about age use a fake clock that is moved by hand, and those about messages
 * create a log capture before the calls whose lines they count. The duplicate search is compared
 * with a plain all-pairs scan written out in the test.
 */
#include "pipeline/brain/v2/knowledge/unified_knowledge.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "common/regex.h"
#include "pipeline/brain/v2/knowledge/knowledge_test_support.h"

namespace pipeline::brain::v2::knowledge {
namespace {

using testing::FakeClock;
using testing::LogCapture;

// An empty list means "no tags", whereas leaving the option absent makes the store derive tags
// from the content. Tests pass {} to keep derived tags from affecting scores or merges.
AddOptions with_tags(std::vector<std::string> tags) {
    AddOptions o;
    o.tags = std::move(tags);
    return o;
}

TEST(UnifiedKnowledgeTest, AddNormalisesTypesLayersAndTags) {
    struct Case {
        const char* content;
        const char* node_type;
        int layer;
        std::optional<std::vector<std::string>> tags;
        const char* want_type;
        int want_layer;
        std::vector<std::string> want_tags;
        const char* warning;
    };
    // An unknown type falls back to "fact" and layer 7 to layer 1. The last two rows differ only
    // in absent against empty tags: the first derives "cat" and "mat", the second stays without
    // tags.
    const std::vector<Case> cases = {
        {"x y",
         "concept",
         1,
         std::vector<std::string>{},
         "fact",
         1,
         {},
         "Invalid node_type 'concept', defaulting to 'fact'"},
        {"x y", "rule", 7, std::vector<std::string>{}, "rule", 1, {}, nullptr},
        {"the cat is on the mat", "fact", 1, std::nullopt, "fact", 1, {"cat", "mat"}, nullptr},
        {"the cat is on the mat", "fact", 1, std::vector<std::string>{}, "fact", 1, {}, nullptr},
    };
    for (const auto& c : cases) {
        LogCapture logs("cognara.v2.unified_knowledge");
        UnifiedKnowledge kb;
        AddOptions o;
        o.node_type = c.node_type;
        o.layer = c.layer;
        o.tags = c.tags;
        const KnowledgeNode n = kb.add(c.content, o);
        EXPECT_EQ(n.node_type, c.want_type) << c.content;
        EXPECT_EQ(n.layer, c.want_layer) << c.content;
        EXPECT_EQ(n.tags, c.want_tags) << c.content;
        if (c.warning != nullptr) { EXPECT_EQ(logs.count(c.warning), 1); }
        // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth
        // with 8, 9, a or b.
        EXPECT_TRUE(common::Regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                        .test(n.id));
    }
}

TEST(UnifiedKnowledgeTest, TextMeasures) {
    struct Case {
        const char* a;
        const char* b;
        double bigram;
        double combined;
    };
    // "!!" has a matching bigram but no words, so it scores 0.6 x 1 + 0.4 x 0 = 0.6 even against
    // itself. "abc" and "abd" share no word, which leaves 0.6 x 1/3 = 0.2. Two empty texts score
    // 0, not 1.
    const std::vector<Case> cases = {
        {"a", "a", 1.0, 1.0},
        {"a", "b", 0.0, 0.0},
        {"!!", "!!", 1.0, 0.6},
        {"", "", 0.0, 0.0},
        {" Cat ", "cat", 1.0, 1.0},
        // bigrams {ab, bc} vs {ab, bd}: 1/3; words {abc} vs {abd}: 0
        {"abc", "abd", 1.0 / 3.0, 0.2},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(bigram_similarity(c.a, c.b), c.bigram) << c.a << "|" << c.b;
        EXPECT_DOUBLE_EQ(combined_similarity(c.a, c.b), c.combined) << c.a << "|" << c.b;
    }
    // Thai without spaces is one word per unbroken run; Thai vowel marks stay inside the word.
    EXPECT_EQ(words_of("แมวกินปลา dog_1, x"), (std::vector<std::string>{"แมวกินปลา", "dog_1", "x"}));
    // "The", "is", "on" and "a" are stop words once lower-cased; "x" is dropped for having fewer
    // than two characters.
    EXPECT_EQ(extract_keywords("The cat is on the mat, a x"), (std::vector<std::string>{"cat", "mat"}));
}

TEST(UnifiedKnowledgeTest, SearchScoresTagsUseAndFilters) {
    FakeClock clock;
    UnifiedKnowledge kb(100, clock.clock());
    const auto a = kb.add("python programming language", with_tags({"python"}));
    AddOptions science;
    science.domain = "science";
    science.tags = std::vector<std::string>{};
    const auto b = kb.add("python snake species", science);
    EXPECT_TRUE(kb.search("   ").empty());

    auto hits = kb.search("python");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].id, a.id);  // tag bonus
    // The returned copy already includes the touch made by this search.
    EXPECT_EQ(hits[0].access_count, 1);

    SearchOptions only_science;
    only_science.domain = "science";
    hits = kb.search("python", only_science);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, b.id);
    // The domain filter is still set, so both conditions apply: the only science node is a fact,
    // and nothing is left.
    only_science.node_type = "rule";
    EXPECT_TRUE(kb.search("python", only_science).empty());
    SearchOptions unknown;
    unknown.domain = "nowhere";
    EXPECT_TRUE(kb.search("python", unknown).empty());

    // Equal scores keep insertion order.
    UnifiedKnowledge twins;
    const auto t1 = twins.add("same words here", with_tags({}));
    const auto t2 = twins.add("same words here", with_tags({}));
    hits = twins.search("same words");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].id, t1.id);
    EXPECT_EQ(hits[1].id, t2.id);
}

TEST(UnifiedKnowledgeTest, UseBonusIsFullAtTwentyFiveTouches) {
    // "zzz" shares nothing with the query, so its score is the use bonus alone; "abd" scores 0.2.
    for (int touches : {4, 6, 25}) {
        // A new store for each count, because search touches the nodes it returns and would add to
        // the next case's uses.
        UnifiedKnowledge kb;
        const auto similar = kb.add("abd", with_tags({}));
        const auto used = kb.add("zzz", with_tags({}));
        // Each get counts as one use. Six are enough to pass the floor, so a node that shares
        // nothing with the query is still returned.
        for (int i = 0; i < touches; ++i) kb.get(used.id);
        const auto hits = kb.search("abc");
        if (touches == 4) {  // 0.04 is under the 0.05 floor
            ASSERT_EQ(hits.size(), 1u);
            continue;
        }
        ASSERT_EQ(hits.size(), 2u) << touches;
        // Capped at 0.1, 25 uses never outrank the 0.2 similarity.
        EXPECT_EQ(hits[0].id, similar.id) << touches;
        EXPECT_EQ(hits[1].id, used.id) << touches;
    }
}

// Accuracy starts at 1.0 and must fall below 0.3 before confidence suffers. Eleven wrong answers
// leave confidence at 0.8; the twelfth brings accuracy to about 0.28 and takes a tenth off
// confidence, giving 0.72.
TEST(UnifiedKnowledgeTest, TwelfthWrongFeedbackFirstCutsConfidence) {
    LogCapture logs("cognara.v2.unified_knowledge");
    UnifiedKnowledge kb;
    const auto n = kb.add("fact", with_tags({}));
    for (int i = 1; i <= 11; ++i) {
        kb.update_accuracy(n.id, false);
        // peek reads the node without touching it, so the checks do not change what they observe.
        EXPECT_DOUBLE_EQ(kb.peek(n.id)->confidence, 0.8) << i;
    }
    const double acc = *kb.update_accuracy(n.id, false);
    EXPECT_LT(acc, 0.3);
    EXPECT_NEAR(kb.peek(n.id)->confidence, 0.72, 1e-12);
    EXPECT_EQ(logs.count("Node " + n.id + " accuracy=0.28, confidence reduced to 0.72"), 1);
    EXPECT_FALSE(kb.update_accuracy("missing", true).has_value());
}

// The eviction key is layer, access count, accuracy, then sequence. Untouched, a and b differ only
// in sequence, so a goes. After one get, a has count 1 against 0 for b, so b goes although it is
// newer.
TEST(UnifiedKnowledgeTest, CapacityEvictsLowestKeyEarliestFirst) {
    for (bool fetch_a : {false, true}) {
        UnifiedKnowledge kb(2);
        const auto a = kb.add("alpha", with_tags({}));
        const auto b = kb.add("beta", with_tags({}));
        if (fetch_a) kb.get(a.id);
        const auto c = kb.add("gamma", with_tags({}));
        EXPECT_EQ(kb.size(), 2u);
        EXPECT_EQ(kb.contains(a.id), fetch_a);
        EXPECT_EQ(kb.contains(b.id), !fetch_a);
        EXPECT_TRUE(kb.contains(c.id));
    }
}

TEST(UnifiedKnowledgeTest, PruneStaleKeepsRulesAndWellLinkedNodes) {
    FakeClock clock;
    UnifiedKnowledge kb(100, clock.clock());
    const auto fact = kb.add("old fact", with_tags({}));
    AddOptions rule;
    rule.layer = 3;
    rule.tags = std::vector<std::string>{};
    const auto r = kb.add("old rule", rule);
    const auto hub = kb.add("hub", with_tags({}));
    std::vector<std::string> spokes;
    // The spokes are put in layer 3 so that their layer protects them; each has just one link. The
    // hub stays in layer 1 and has its five links as its protection.
    for (int i = 0; i < 5; ++i) spokes.push_back(kb.add("spoke " + std::to_string(i), rule).id);
    for (const auto& s : spokes) kb.connect(hub.id, s);
    // 61 days is past both defaults, 30 for get_stale and 60 for prune_stale. All eight nodes are
    // therefore listed as stale, yet only the plain fact is pruned.
    clock.advance(61 * 86400.0);
    EXPECT_EQ(kb.get_stale().size(), kb.size());
    EXPECT_EQ(kb.prune_stale(), 1u);
    EXPECT_FALSE(kb.contains(fact.id));
    EXPECT_TRUE(kb.contains(r.id));
    EXPECT_TRUE(kb.contains(hub.id));
}

TEST(UnifiedKnowledgeTest, DuplicatesNeedOneDomainAndMergeKeepsLinksSymmetric) {
    UnifiedKnowledge kb;
    AddOptions other;
    other.domain = "science";
    // Identical texts in different domains must not pair.
    kb.add("water boils at one hundred degrees", other);
    kb.add("water boils at one hundred degrees");
    EXPECT_TRUE(kb.find_duplicates().empty());

    UnifiedKnowledge m;
    AddOptions low;
    low.confidence = 0.4;
    const auto keep = m.add("the sun is a star", with_tags({"sun"}));
    // The lower confidence makes this the node to drop (0.4 x 1.0 against 0.8 x 1.0). Its tags are
    // left absent, so it gets "sun" and "star" from the content, and "star" is what the merge adds
    // to the kept node.
    const auto drop = m.add("the sun is a star", low);
    const auto n1 = m.add("unrelated one", with_tags({}));
    const auto n2 = m.add("unrelated two", with_tags({}));
    // A link between the two duplicates must disappear in the merge and not turn into a link from
    // the kept node to itself.
    m.connect(keep.id, drop.id);
    m.connect(drop.id, n1.id);
    m.connect(drop.id, n2.id);
    ASSERT_EQ(m.find_duplicates().size(), 1u);
    EXPECT_EQ(m.merge_duplicates(), 1u);
    EXPECT_FALSE(m.contains(drop.id));
    const KnowledgeNode* k = m.peek(keep.id);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->connections, (std::vector<std::string>{n1.id, n2.id}));
    EXPECT_NEAR(k->confidence, 0.6, 1e-12);
    EXPECT_EQ(k->tags, (std::vector<std::string>{"sun", "star"}));
    for (const auto& id : {n1.id, n2.id})
        EXPECT_EQ(m.peek(id)->connections, std::vector<std::string>{keep.id});
    // Four list entries remain, two on the kept node and one on each neighbour, which makes two
    // links.
    EXPECT_EQ(m.get_stats()["total_connections"], 2);
}

TEST(UnifiedKnowledgeTest, DuplicateFilterFindsTheAllPairsScansPairs) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 rng(11);
    const std::vector<std::string> words = {"sun", "star", "moon", "sky", "น้ำ", "ไฟ", "rain", "cloud"};
    UnifiedKnowledge kb;
    for (int i = 0; i < 300; ++i) {
        std::string s;
        const int n = 1 + static_cast<int>(rng() % 6);
        // About a third of the words are joined to the next one without a space, giving texts with
        // common bigrams but different word sets.
        for (int k = 0; k < n; ++k) s += words[rng() % words.size()] + (rng() % 3 == 0 ? "" : " ");
        AddOptions o;
        o.domain = rng() % 4 == 0 ? "other" : "general";
        // Every 50th text has no words. Such texts score 0.6 with each other, so they pair at
        // threshold 0.5 but not at 0.7 or 0.85.
        kb.add(i % 50 == 0 ? "!!" : s, o);
    }
    const auto nodes = kb.get_all();
    // 0.85 and 0.7 go through the prefix filter, 0.5 through the branch that measures all pairs.
    for (double threshold : {0.85, 0.7, 0.5}) {
        std::vector<std::tuple<std::string, std::string, double>> want;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            for (std::size_t j = i + 1; j < nodes.size(); ++j) {
                if (nodes[i].domain != nodes[j].domain) continue;
                const double sim = combined_similarity(nodes[i].content, nodes[j].content);
                if (sim >= threshold) want.emplace_back(nodes[i].id, nodes[j].id, sim);
            }
        }
        std::vector<std::tuple<std::string, std::string, double>> got;
        for (const auto& p : kb.find_duplicates(threshold)) got.emplace_back(p.first, p.second, p.similarity);
        // Guards against an empty comparison, in which a search that found nothing would also
        // pass.
        EXPECT_GT(want.size(), 10u) << threshold;
        // Compares ids, order and exact similarity values, so the filter may not even reorder the
        // pairs.
        EXPECT_EQ(got, want) << threshold;
    }
}

TEST(UnifiedKnowledgeTest, ExportImportRoundTripSkipsBadItems) {
    UnifiedKnowledge kb;
    const auto a = kb.add("first", with_tags({"t1"}));
    const auto b = kb.add("second", with_tags({"t2"}));
    kb.connect(a.id, b.id);
    common::Json out = kb.export_json();
    EXPECT_EQ(out["version"], "2.0");
    // Two items that from_dict refuses: a confidence that is text, and a value that is not an
    // object. Each should cost one warning and leave the two good nodes importable.
    out["nodes"].push_back(common::Json{{"id", "bad"}, {"confidence", "high"}, {"content", "x"}});
    out["nodes"].push_back(42);

    LogCapture logs("cognara.v2.unified_knowledge");
    UnifiedKnowledge back;
    EXPECT_EQ(back.import_json(out), 2u);
    EXPECT_EQ(logs.count("Failed to import node"), 2);
    EXPECT_EQ(logs.count("Imported 2/4 nodes"), 1);
    EXPECT_EQ(back.get_all().size(), 2u);
    // Comparing the whole dictionaries shows that id, times, tags and links all survive the round
    // trip.
    EXPECT_EQ(back.peek(a.id)->to_dict(), kb.peek(a.id)->to_dict());
    EXPECT_EQ(back.get_by_tag("t2").size(), 1u);
    EXPECT_EQ(back.get_stats(), kb.get_stats());
}

TEST(UnifiedKnowledgeTest, ConnectedWalkAndStats) {
    UnifiedKnowledge kb;
    EXPECT_EQ(kb.get_stats()["avg_confidence"], 0.0);
    const auto a = kb.add("a node", with_tags({}));
    const auto b = kb.add("b node", with_tags({}));
    const auto c = kb.add("c node", with_tags({}));
    EXPECT_FALSE(kb.connect(a.id, a.id));
    EXPECT_TRUE(kb.connect(a.id, b.id));
    EXPECT_TRUE(kb.connect(b.id, c.id));
    EXPECT_EQ(kb.get_connected(a.id, 1).size(), 1u);
    // The links form a chain a - b - c. Two steps from a reach b and then c, and the start node is
    // not in the result.
    const auto two = kb.get_connected(a.id, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].id, c.id);
    EXPECT_TRUE(kb.remove(b.id));
    // Removing b must also clear its id from the lists of its neighbours.
    EXPECT_TRUE(kb.peek(a.id)->connections.empty());
    EXPECT_FALSE(kb.remove(b.id));
    // The update moves the node to another domain index, while "id" and the unknown name are
    // ignored without failing the call.
    const auto u = kb.update(a.id, common::Json{{"domain", "math"}, {"id", "other"}, {"nope", 1}});
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->id, a.id);
    EXPECT_EQ(kb.get_by_domain("math").size(), 1u);
    EXPECT_EQ(kb.get_stats()["by_layer"], (common::Json{{"1", 2}}));
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
