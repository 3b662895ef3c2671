/*
 * Rebuilds the links between knowledge entries inside a graph that others may share. The build
 * removes its earlier nodes, adds one per entry, and gathers tags, subjects and keywords into
 * lists of entry positions. Six link stages then run in turn over these lists. They share a set of
 * ordered pairs already linked, so an earlier stage can claim a pair and block a later one, and
 * changing their order changes the graph. Order vectors beside the hash maps keep the result
 * independent of hash order.
 */
#include "pipeline/brain/v2/compose/thought_network.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/log.h"
#include "pipeline/brain/v2/compose/thought_network_tables.h"
#include "pipeline/brain/v2/compose/title_matcher.h"

namespace pipeline::brain::v2::compose {

using store::LinkType;

namespace {

spdlog::logger& thought_network_log() { return common::logger("cognara.v2.thought_network"); }

constexpr std::size_t NAME_CHARS = 100;
constexpr std::size_t KEYWORD_ANSWER_CHARS = 500;
// Larger groups are skipped whole, since pairs grow with the square of the size: 100 entries
// already make 4950.
constexpr std::size_t MAX_TAG_ENTRIES = 100;
constexpr std::size_t MAX_KEYWORD_ENTRIES = 200;
// Each entry is paired with at most the next 29 in a keyword's list, so a list of 200 yields 5365
// pairs instead of 19900.
constexpr std::size_t KEYWORD_PARTNERS = 29;
constexpr std::size_t MAX_SUBJECT_ENTRIES = 200;
// A subject with 51 to 200 entries links just its first 50, at most 1225 pairs.
constexpr std::size_t SUBJECT_PREFIX = 50;
constexpr std::size_t ELABORATION_CHARS = 1000;
constexpr std::size_t CAUSAL_CHARS = 800;

// Compares exact bytes, so callers must lower-case the word first.
bool is_stop(std::string_view w) {
    const auto& s = network_tables::STOP_WORDS;
    return std::find(s.begin(), s.end(), w) != s.end();
}

// Strips ASCII blanks only, so a multi-byte UTF-8 character is not cut. A string of blanks gives
// an empty one.
std::string trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

// Splits UTF-8 into (code point, byte offset, byte length); invalid bytes read as U+FFFD.
struct Cp {
    char32_t c;
    std::size_t at, len;
};
std::vector<Cp> decode(std::string_view s) {
    std::vector<Cp> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length, 0 marking a byte that cannot start a
        // character. For E0 B8 81 the length is 3, the lead byte adds 0, and the two six-bit parts
        // make U+0E01.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = 0xFFFD;
        // A stray byte or a sequence cut off by the end of the text takes one byte, so the scan
        // still moves forward.
        if (len == 0 || i + len > s.size()) {
            len = 1;
        } else {
            c = len == 1 ? b : b & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        out.push_back({c, i, len});
        i += len;
    }
    return out;
}

// Runs of one character class, cut into pieces of at most `max_len`, pieces shorter than 2 dropped.
template <class Pred>
void runs(const std::vector<Cp>& cps, std::string_view text, Pred in_class, std::size_t max_len,
          std::vector<std::pair<std::size_t, std::string>>& out) {
    std::size_t i = 0;
    while (i < cps.size()) {
        if (!in_class(cps[i].c)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < cps.size() && in_class(cps[j].c) && j - i < max_len) ++j;
        // With a max_len of 15, a run of 17 gives pieces of 15 and 2, while a run of 16 gives one
        // of 15 and loses the last character.
        if (j - i >= 2) {
            // Lengths are counted in code points, but the slice is cut by byte offsets, so `text`
            // must be the string that `cps` was decoded from.
            const std::size_t from = cps[i].at, to = cps[j - 1].at + cps[j - 1].len;
            out.emplace_back(from, std::string(text.substr(from, to - from)));
        }
        i = j;
    }
}

// An ordered pair: (a, b) and (b, a) are different keys, which lets one-way links be recorded by
// direction.
struct PairKey {
    std::size_t a, b;
    bool operator==(const PairKey& o) const { return a == o.a && b == o.b; }
};
struct PairHash {
    std::size_t operator()(const PairKey& k) const { return k.a * 1000003u ^ k.b; }
};

}  // namespace

std::vector<std::string> entry_keywords(const common::Json& entry) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const auto add = [&](std::string w) {
        if (is_stop(w)) return;
        // The set takes a copy, so the word can still be moved into the result. The first
        // occurrence fixes its place.
        if (seen.insert(w).second) out.push_back(std::move(w));
    };
    for (const auto& tag : entry_tags(entry)) {
        std::string t = trim(lower_ascii(tag));
        if (code_points(t) >= 2) add(std::move(t));
    }
    // The space keeps the title's last word and the answer's first from running together.
    const std::string text =
        lower_ascii(entry_field(entry, "title")) + " " + first_code_points(entry_field(entry, "answer"), KEYWORD_ANSWER_CHARS);
    const std::string lowered = lower_ascii(text);
    const auto cps = decode(lowered);
    // Both kinds of run in text order, as one scan finds them.
    std::vector<std::pair<std::size_t, std::string>> found;
    runs(cps, lowered, [](char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }, 15, found);
    runs(cps, lowered, [](char32_t c) { return c >= 'a' && c <= 'z'; }, 20, found);
    // The two scans append separately, so sorting by byte offset merges them. Their character
    // ranges do not overlap, so no two runs start at the same offset.
    std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [at, w] : found) add(std::move(w));
    return out;
}

std::size_t build_thought_network(store::ConnectionGraph& graph, const EntryMap& entries,
                                  ThoughtNetworkState& state, ThoughtNetworkCounts* counts_out) {
    // Must come before the numbering below, or this build's own old nodes would push the new ids
    // up. It also runs for empty input, which therefore clears the network.
    graph.remove_nodes(state.node_ids);
    state.node_ids.clear();
    state.entry_ids.clear();
    ThoughtNetworkCounts counts;
    if (!entries.is_object() || entries.empty()) {
        if (counts_out) *counts_out = counts;
        return 0;
    }

    // 1. Nodes, numbered above every node someone else put in the graph.
    std::int64_t first = 0;
    // If the highest remaining id is 41, entries start at 42.
    for (const auto& node : graph.nodes()) first = std::max(first, node.node_id + 1);
    std::vector<const common::Json*> items;
    for (const auto& [id, entry] : entries.items()) {
        const std::int64_t node_id = first + static_cast<std::int64_t>(items.size());
        const bool has_title = entry.is_object() && entry.contains("title");
        // The id stands in when the title key is missing; a title that is present but empty is
        // used as it is.
        const std::string name = first_code_points(has_title ? entry_field(entry, "title") : id, NAME_CHARS);
        graph.add_node(node_id, name, store::NodeType::CONCEPT, id);
        state.node_ids.push_back(node_id);
        state.entry_ids.push_back(id);
        // These pointers lead into `entries`, which must not change during the build.
        items.push_back(&entry);
    }
    const std::size_t n = items.size();
    // From here on entries are handled by position 0 to n - 1, and turned into node ids only when
    // an edge is added.
    const auto node = [&](std::size_t k) { return state.node_ids[k]; };

    // 2. Titles, tag and subject lists, keywords.
    std::vector<std::string> titles(n), subjects(n), answers(n);
    std::vector<std::set<std::string>> tag_sets(n);
    std::vector<std::vector<std::string>> keywords(n);
    std::vector<std::string> tag_order, subject_order;
    std::unordered_map<std::string, std::vector<std::size_t>> by_tag, by_subject;
    for (std::size_t k = 0; k < n; ++k) {
        const auto& e = *items[k];
        titles[k] = trim(lower_ascii(entry_field(e, "title")));
        answers[k] = entry_field(e, "answer");
        for (const auto& tag : entry_tags(e)) {
            const std::string t = lower_ascii(tag);
            tag_sets[k].insert(t);
            auto& list = by_tag[t];
            if (list.empty()) tag_order.push_back(t);
            // Positions arrive in ascending order, so checking the last item is enough to keep an
            // entry that repeats a tag from being listed twice.
            if (list.empty() || list.back() != k) list.push_back(k);
        }
        subjects[k] = lower_ascii(entry_field(e, "subject"));
        if (!subjects[k].empty()) {
            auto& list = by_subject[subjects[k]];
            if (list.empty()) subject_order.push_back(subjects[k]);
            list.push_back(k);
        }
        keywords[k] = entry_keywords(e);
    }

    // 3. Ordered pairs already linked in this build.
    std::unordered_set<PairKey, PairHash> seen;
    const auto is_seen = [&](std::size_t a, std::size_t b) { return seen.count({a, b}) > 0; };
    // Records both directions, so later stages skip the pair whichever way round they ask.
    const auto link_both = [&](std::size_t a, std::size_t b) {
        graph.add_edge_bidirectional(node(a), node(b), LinkType::SIMILAR);
        seen.insert({a, b});
        seen.insert({b, a});
    };

    // 4. Tag links.
    for (const auto& tag : tag_order) {
        const auto& list = by_tag[tag];
        if (list.size() > MAX_TAG_ENTRIES) continue;
        for (std::size_t p = 0; p < list.size(); ++p)
            for (std::size_t q = p + 1; q < list.size(); ++q) {
                const std::size_t a = list[p], b = list[q];
                // A pair sharing several tags comes up under each of them; after the first link
                // the rest stop here.
                if (is_seen(a, b)) continue;
                std::size_t shared = 0;
                // Counts over the full tag sets, so tags whose own group was too large still help
                // reach the two needed.
                for (const auto& t : tag_sets[a]) shared += tag_sets[b].count(t);
                if (shared >= 2) {
                    link_both(a, b);
                    ++counts.tag;
                }
            }
    }

    // 5. Keyword overlap counts, smaller position first, in the order pairs were first counted.
    std::vector<std::string> kw_order;
    std::unordered_map<std::string, std::vector<std::size_t>> by_keyword;
    for (std::size_t k = 0; k < n; ++k)
        for (const auto& w : keywords[k]) {
            if (code_points(w) < 3) continue;
            auto& list = by_keyword[w];
            if (list.empty()) kw_order.push_back(w);
            list.push_back(k);
        }
    // Maps a pair to its slot in `overlaps`; the vector keeps first-counted order, which the map
    // alone would lose.
    std::unordered_map<PairKey, std::size_t, PairHash> overlap_at;
    std::vector<std::pair<PairKey, std::size_t>> overlaps;
    for (const auto& w : kw_order) {
        const auto& list = by_keyword[w];
        if (list.size() > MAX_KEYWORD_ENTRIES) continue;
        for (std::size_t p = 0; p < list.size(); ++p)
            for (std::size_t q = p + 1; q < list.size() && q <= p + KEYWORD_PARTNERS; ++q) {
                const PairKey key{std::min(list[p], list[q]), std::max(list[p], list[q])};
                auto [it, fresh] = overlap_at.try_emplace(key, overlaps.size());
                if (fresh) overlaps.emplace_back(key, 0);
                ++overlaps[it->second].second;
            }
    }
    // The strongest overlaps come first, so the caps of stages 6 and 10 drop the weakest pairs.
    std::stable_sort(overlaps.begin(), overlaps.end(), [](const auto& x, const auto& y) { return x.second > y.second; });

    // 6. Content links.
    const std::size_t content_cap = std::min<std::size_t>(3 * n, 15000);
    for (const auto& [key, count] : overlaps) {
        if (counts.content >= content_cap) break;
        if (count >= 3 && !is_seen(key.a, key.b)) {
            link_both(key.a, key.b);
            ++counts.content;
        }
    }

    // Which titles each answer prefix holds, found in one pass per answer.
    std::vector<std::string> patterns(n);  // titles too short for either stage never need matching
    for (std::size_t k = 0; k < n; ++k)
        if (code_points(titles[k]) >= 3) patterns[k] = titles[k];
    const TitleMatcher matcher(patterns);
    // Titles were lower-cased and trimmed in step 2, so the answer prefix is lower-cased to match.
    // The matcher is shared, and min_title applies each stage's own length limit.
    const auto holders = [&](std::size_t prefix_chars, std::size_t min_title) {
        std::vector<std::vector<std::size_t>> found(n);  // found[answer] = titles it holds
        for (std::size_t j = 0; j < n; ++j)
            for (const std::size_t i : matcher.find_all(lower_ascii(first_code_points(answers[j], prefix_chars))))
                if (code_points(titles[i]) >= min_title) found[j].push_back(i);
        return found;
    };

    // 7. Elaboration: j's answer holds i's title, in (i, j) order.
    {
        const std::size_t cap = std::min<std::size_t>(2 * n, 10000);
        const auto found = holders(ELABORATION_CHARS, 4);
        // Inverts the answer-to-titles lists, because the cap must be spent in title order.
        std::vector<std::vector<std::size_t>> answers_holding(n);  // title i -> answers j, ascending
        for (std::size_t j = 0; j < n; ++j)
            for (const std::size_t i : found[j]) answers_holding[i].push_back(j);
        for (std::size_t i = 0; i < n && counts.elaboration < cap; ++i)
            for (const std::size_t j : answers_holding[i]) {
                if (counts.elaboration >= cap) break;
                // The edge runs from j to i but the check asks for (i, j), so two entries naming
                // each other get one link. With entries 0 and 1, title 0 adds 1 to 0 and records
                // (1, 0); title 1 then finds that pair and skips it.
                if (j == i || is_seen(i, j)) continue;
                graph.add_edge(node(j), node(i), LinkType::ELABORATES);
                seen.insert({j, i});
                ++counts.elaboration;
            }
    }

    // 8. Subject links: later entries are part of earlier ones.
    for (const auto& subject : subject_order) {
        const auto& list = by_subject[subject];
        if (list.size() > MAX_SUBJECT_ENTRIES) continue;
        const std::size_t m = std::min(list.size(), SUBJECT_PREFIX);
        for (std::size_t p = 0; p < m; ++p)
            for (std::size_t q = p + 1; q < m; ++q) {
                // A list {2, 5, 9} gives the edges 5 to 2, 9 to 2 and 9 to 5.
                const std::size_t from = list[q], to = list[p];
                // Checks this direction alone, so an elaboration edge running the other way does
                // not block the link.
                if (is_seen(from, to)) continue;
                graph.add_edge(node(from), node(to), LinkType::PART_OF);
                seen.insert({from, to});
                ++counts.subject;
            }
    }

    // 9. Causal links: an explaining answer names another entry's title.
    {
        const std::size_t cap = std::min<std::size_t>(n, 5000);
        const auto found = holders(CAUSAL_CHARS, 3);
        for (std::size_t i = 0; i < n && counts.causal < cap; ++i) {
            if (keywords[i].empty()) continue;
            const std::string head = lower_ascii(first_code_points(answers[i], CAUSAL_CHARS));
            bool causal = false;
            // One marker anywhere in the lower-cased prefix is enough, even inside a longer word.
            for (const auto m : network_tables::CAUSAL_MARKERS) causal = causal || head.find(m) != std::string::npos;
            if (!causal) continue;
            for (const std::size_t j : found[i]) {
                if (counts.causal >= cap) break;
                if (j == i || is_seen(i, j)) continue;
                // The edge runs from the entry whose answer explains to the entry whose title it
                // names.
                graph.add_edge(node(i), node(j), LinkType::ENABLES);
                seen.insert({i, j});
                ++counts.causal;
            }
        }
    }

    // 10. Cross-subject links.
    const std::size_t cross_cap = std::min<std::size_t>(2 * n, 8000);
    for (const auto& [key, count] : overlaps) {
        if (counts.cross >= cross_cap) break;
        // Two shared keywords suffice here. Pairs with three or more also arrive if the content
        // cap stopped stage 6 before them.
        if (count < 2 || is_seen(key.a, key.b)) continue;
        // Entries without a subject cannot be said to cross subjects, so both must have one and
        // they must differ.
        if (subjects[key.a].empty() || subjects[key.b].empty() || subjects[key.a] == subjects[key.b]) continue;
        link_both(key.a, key.b);
        ++counts.cross;
    }

    thought_network_log().info(
        "Thought network: {} links ({} tag, {} content, {} elaboration, {} subject, {} causal, {} cross)",
        counts.total(), counts.tag, counts.content, counts.elaboration, counts.subject, counts.causal,
        counts.cross);
    if (counts_out) *counts_out = counts;
    return counts.total();
}

}  // namespace pipeline::brain::v2::compose
