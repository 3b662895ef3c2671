/*
 * Groups examples by method into patterns, patterns by tag into rules and rules by method into
 * principles, then searches, saves, loads or exports the result. Each stage reads the map the
 * stage below has filled and refers to those records by name, so the stages run bottom up; a rule
 * or principle stage that finds its input map empty runs the stage below first. Records made again
 * under the same name replace the old ones, and a stage removes nothing it did not make this time.
 * The static helpers at the top do the type checks for reading, and the to_dict and from_dict
 * pairs serve both the saved file and the exported nodes.
 */
#include "pipeline/brain/v2/store/compression.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "common/fs.h"
#include "pipeline/brain/v2/store/encoding.h"

namespace pipeline::brain::v2::store {

using common::Json;

namespace {

// The checks run in this order because d["name"] on a const Json needs an object that holds the
// key. `record` only names the kind of record in the message.
std::string req_name(const Json& d, const char* record) {
    if (!d.is_object() || !d.contains("name") || !d["name"].is_string())
        throw std::invalid_argument(std::string(record) + " needs a \"name\" text");
    return d["name"].get<std::string>();
}

// A missing key and a null both read as an empty text; a value of another type throws rather than
// being converted.
std::string text(const Json& d, const char* key) {
    const auto it = d.find(key);
    if (it == d.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be a text");
    return it->get<std::string>();
}

// One entry that is not a text rejects the whole list, so a caller never gets part of it. A
// missing key or a null gives an empty list.
std::vector<std::string> texts(const Json& d, const char* key) {
    std::vector<std::string> out;
    const auto it = d.find(key);
    if (it == d.end() || it->is_null()) return out;
    if (!it->is_array()) throw std::invalid_argument(std::string("\"") + key + "\" must be a list");
    for (const Json& v : *it) {
        if (!v.is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must hold texts");
        out.push_back(v.get<std::string>());
    }
    return out;
}

// Whole numbers pass too: a confidence written as 1 reads as 1.0. The fallback stands in for a
// missing key or a null, not for a wrong type.
double number(const Json& d, const char* key, double fallback) {
    const auto it = d.find(key);
    if (it == d.end() || it->is_null()) return fallback;
    if (!it->is_number()) throw std::invalid_argument(std::string("\"") + key + "\" must be a number");
    return it->get<double>();
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
    return out;
}

template <typename T>
Json section(const tsl::ordered_map<std::string, T>& m) {
    Json out = Json::object();
    for (const auto& [name, r] : m) out[name] = r.to_dict();
    return out;
}

// Entries are stored under the name inside the record, not under the key they had in the section.
// Two entries with the same inner name therefore end as one: the place of the first, the content
// of the last. A missing or null section leaves the map as it was.
template <typename T>
void read_section(const Json& doc, const char* key, tsl::ordered_map<std::string, T>& into) {
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return;
    if (!it->is_object()) throw std::invalid_argument(std::string("Section \"") + key + "\" must be a map");
    for (const auto& [name, d] : it->items()) {
        T r = T::from_dict(d);
        into.insert_or_assign(r.name, std::move(r));
    }
}

// Counts how many of the asked tags are in `have`. The count runs over `tags`, so an asked tag
// given twice counts twice: have {a, b} against tags {a, a, c} scores 2.
template <typename T>
std::size_t score(const std::vector<std::string>& have, const std::vector<std::string>& tags) {
    std::size_t s = 0;
    for (const std::string& t : tags) s += std::find(have.begin(), have.end(), t) != have.end();
    return s;
}

}  // namespace

Json Example::to_dict() const {
    return {{"name", name}, {"tags", tags}, {"method", method}, {"description", description}, {"metadata", metadata}};
}

Example Example::from_dict(const Json& d) {
    Example e;
    e.name = req_name(d, "Example");
    e.tags = texts(d, "tags");
    e.method = text(d, "method");
    e.description = text(d, "description");
    // Metadata that is not a map is dropped and the default empty map stays, where a wrong type in
    // the other fields throws.
    if (const auto it = d.find("metadata"); it != d.end() && it->is_object()) e.metadata = *it;
    return e;
}

// The order of the keys here is the order in the exported node text, which a test compares
// character by character.
Json Pattern::to_dict() const {
    return {{"name", name},         {"common_tags", common_tags}, {"method", method},
            {"examples", examples}, {"description", description}, {"confidence", confidence}};
}

Pattern Pattern::from_dict(const Json& d) {
    Pattern p;
    p.name = req_name(d, "Pattern");
    p.common_tags = texts(d, "common_tags");
    p.method = text(d, "method");
    p.examples = texts(d, "examples");
    p.description = text(d, "description");
    p.confidence = number(d, "confidence", 1.0);
    return p;
}

Json Rule::to_dict() const {
    return {{"name", name},
            {"description", description},
            {"patterns", patterns},
            {"applies_when", applies_when},
            {"common_method", common_method},
            {"confidence", confidence}};
}

Rule Rule::from_dict(const Json& d) {
    Rule r;
    r.name = req_name(d, "Rule");
    r.description = text(d, "description");
    r.patterns = texts(d, "patterns");
    r.applies_when = text(d, "applies_when");
    r.common_method = text(d, "common_method");
    r.confidence = number(d, "confidence", 1.0);
    return r;
}

Json Principle::to_dict() const {
    return {{"name", name},
            {"description", description},
            {"rules", rules},
            {"universal_when", universal_when},
            {"confidence", confidence}};
}

Principle Principle::from_dict(const Json& d) {
    Principle p;
    p.name = req_name(d, "Principle");
    p.description = text(d, "description");
    p.rules = texts(d, "rules");
    p.universal_when = text(d, "universal_when");
    p.confidence = number(d, "confidence", 1.0);
    return p;
}

// A name already held is overwritten where it stands and pushes nothing out, even at the limit; it
// also keeps its age. A new name at the limit first drops the front entry, so the size never
// passes MAX_EXAMPLES by this way. Erasing at the front keeps the order of the rest, at the price
// of shifting them.
void CompressionEngine::add_example(Example e) {
    std::string key = e.name;
    if (!examples.contains(key) && examples.size() >= MAX_EXAMPLES) examples.erase(examples.begin());  // the oldest goes
    examples.insert_or_assign(std::move(key), std::move(e));
}

void CompressionEngine::add_examples(std::vector<Example> list) {
    for (Example& e : list) add_example(std::move(e));
}

// The groups hold pointers into `examples`, which must not change until the loop is done. Groups
// come in the order their method first appears, and so do the returned patterns.
std::vector<Pattern> CompressionEngine::compress_to_patterns(std::size_t min_group_size) {
    tsl::ordered_map<std::string, std::vector<const Example*>> groups;
    for (const auto& [name, e] : examples) groups[e.method].push_back(&e);
    std::vector<Pattern> made;
    for (const auto& [method, group] : groups) {
        if (group.size() < min_group_size) continue;
        // A group comes into being with its first member, so group[0] exists even for a minimum of
        // 0. Sets are used because std::set_intersection needs sorted input. Tags {hash, lookup},
        // {hash, group} and {hash} narrow down to {hash}.
        std::set<std::string> common(group[0]->tags.begin(), group[0]->tags.end());
        for (const Example* e : group) {
            std::set<std::string> mine(e->tags.begin(), e->tags.end()), keep;
            std::set_intersection(common.begin(), common.end(), mine.begin(), mine.end(), std::inserter(keep, keep.end()));
            common = std::move(keep);
        }
        // Without a tag shared by the whole group, the frequent ones stand in. Doubling n avoids
        // rounding the half: a group of 3 needs a count of 2, a group of 2 needs just 1. The hash
        // map's order does not matter, since `common` sorts. If no example has tags, the pattern
        // is still made, but it joins no rule and no tag search finds it.
        if (common.empty()) {
            std::unordered_map<std::string, std::size_t> seen;
            for (const Example* e : group)
                for (const std::string& t : e->tags) ++seen[t];
            for (const auto& [t, n] : seen)
                if (2 * n >= group.size()) common.insert(t);  // at least half the group
        }
        Pattern p;
        p.name = "pattern_" + method;
        p.common_tags.assign(common.begin(), common.end());  // ascending
        p.method = method;
        for (const Example* e : group) p.examples.push_back(e->name);
        p.description = "Group of " + std::to_string(group.size()) + " examples using " + method;
        // The share of all held examples, not of the grouped ones: 2 of 4 gives 0.5. The divisor
        // is at least 1 because the group has a member.
        p.confidence = static_cast<double>(group.size()) / static_cast<double>(examples.size());
        // The copy into the map must come before the move into `made`, which empties p.
        patterns.insert_or_assign(p.name, p);
        made.push_back(std::move(p));
    }
    return made;
}

std::vector<Rule> CompressionEngine::compress_to_rules(std::size_t min_pattern_size) {
    // Patterns already stored are used as they are, so examples added since then count only after
    // compress_to_patterns runs again. `min_pattern_size` is not passed down; the patterns are
    // made with their own default minimum.
    if (patterns.empty()) compress_to_patterns();
    tsl::ordered_map<std::string, std::vector<const Pattern*>> by_tag;
    for (const auto& [name, p] : patterns)
        for (const std::string& t : p.common_tags) by_tag[t].push_back(&p);
    std::vector<Rule> made;
    std::set<std::set<std::string>> used;
    const std::size_t total = patterns.size();
    for (const auto& [tag, group] : by_tag) {
        if (group.size() < min_pattern_size) continue;
        std::set<std::string> names;
        for (const Pattern* p : group) names.insert(p->name);
        // Tags carried by the same set of patterns would give the same rule under several names,
        // so only the first tag makes one. If pattern_a and pattern_b both have t and u, rule_t is
        // made and u is skipped, yet the text below names both tags.
        if (!used.insert(names).second) continue;
        // Every pattern in the group carries `tag`, so the intersection holds at least that one
        // and `joined` is not empty.
        std::set<std::string> shared(group[0]->common_tags.begin(), group[0]->common_tags.end());
        for (const Pattern* p : group) {
            std::set<std::string> mine(p->common_tags.begin(), p->common_tags.end()), keep;
            std::set_intersection(shared.begin(), shared.end(), mine.begin(), mine.end(), std::inserter(keep, keep.end()));
            shared = std::move(keep);
        }
        const std::string& first_method = group[0]->method;
        const bool same_method = std::all_of(group.begin(), group.end(),
                                             [&](const Pattern* p) { return p->method == first_method; });
        const std::string joined = join(std::vector<std::string>(shared.begin(), shared.end()), ", ");
        Rule r;
        r.name = "rule_" + tag;
        r.description = "When " + joined + ": use data structure optimization";
        for (const Pattern* p : group) r.patterns.push_back(p->name);
        r.applies_when = "problem has tags: " + joined;
        // An empty method marks a mixed group, which the principle stage files under "general".
        // compress_to_patterns makes one pattern per method, so two or more of its patterns in one
        // rule always differ here.
        r.common_method = same_method ? group[0]->method : "";
        r.confidence = static_cast<double>(group.size()) / static_cast<double>(total);
        made.push_back(r);
    }
    // Stored after the scan, so the pattern pointers above stay valid while the rules map grows.
    for (const Rule& r : made) rules.insert_or_assign(r.name, r);
    return made;
}

// Counts rules by their common method. A method needs `min_rule_size` rules, so a single rule
// makes no principle under the default of 2. The confidence is the share of all stored rules.
std::vector<Principle> CompressionEngine::compress_to_principles(std::size_t min_rule_size) {
    if (rules.empty()) compress_to_rules();
    tsl::ordered_map<std::string, std::vector<std::string>> by_method;
    for (const auto& [name, r] : rules) by_method[r.common_method.empty() ? "general" : r.common_method].push_back(name);
    std::vector<Principle> made;
    for (const auto& [method, names] : by_method) {
        if (names.size() < min_rule_size) continue;
        Principle p;
        p.name = "principle_" + method;
        p.description = "Universal pattern across " + std::to_string(names.size()) + " rules";
        p.rules = names;
        p.universal_when = "applicable whenever " + method + " approach is relevant";
        p.confidence = static_cast<double>(names.size()) / static_cast<double>(rules.size());
        made.push_back(std::move(p));
    }
    for (const Principle& p : made) principles.insert_or_assign(p.name, p);
    return made;
}

// The calls must stay in this order, as each reads what the one before stored. The three counts
// cover what this run made, while "examples" is what is held. Eight examples giving 4 + 2 + 1
// records have a ratio of 8 / 7; the floor of 1 keeps the division defined when nothing was made.
Json CompressionEngine::compress_all() {
    const std::size_t np = compress_to_patterns().size();
    const std::size_t nr = compress_to_rules().size();
    const std::size_t nq = compress_to_principles().size();
    return {{"examples", examples.size()},
            {"patterns", np},
            {"rules", nr},
            {"principles", nq},
            {"compression_ratio",
             static_cast<double>(examples.size()) / static_cast<double>(std::max<std::size_t>(1, np + nr + nq))}};
}

std::optional<Pattern> CompressionEngine::find_pattern_for(const std::vector<std::string>& tags) const {
    const Pattern* best = nullptr;
    std::size_t best_score = 0;
    for (const auto& [name, p] : patterns) {
        const std::size_t s = score<Pattern>(p.common_tags, tags);
        // The strict comparison does two jobs: a later equal score does not displace the earlier
        // pattern, and a score of 0 never counts as a match.
        if (s > best_score) best_score = s, best = &p;
    }
    return best ? std::optional<Pattern>(*best) : std::nullopt;
}

// A rule stores no tag list, so it is matched on the union of its patterns' tags, not on the tags
// they share. With patterns tagged {t, u} and {t, w}, rule_t is found by w alone. Pattern names
// that are not in `patterns` add nothing, so a rule whose patterns are all absent cannot be found.
std::optional<Rule> CompressionEngine::find_rule_for(const std::vector<std::string>& tags) const {
    const Rule* best = nullptr;
    std::size_t best_score = 0;
    for (const auto& [name, r] : rules) {
        std::vector<std::string> have;
        for (const std::string& pn : r.patterns) {
            if (const auto it = patterns.find(pn); it != patterns.end())
                for (const std::string& t : it->second.common_tags)
                    if (std::find(have.begin(), have.end(), t) == have.end()) have.push_back(t);
        }
        const std::size_t s = score<Rule>(have, tags);
        if (s > best_score) best_score = s, best = &r;
    }
    return best ? std::optional<Rule>(*best) : std::nullopt;
}

// Counts what the maps hold now, including records from earlier runs or a loaded file, unlike the
// counts of compress_all.
Json CompressionEngine::stats() const {
    return {{"examples", examples.size()}, {"patterns", patterns.size()}, {"rules", rules.size()},
            {"principles", principles.size()}};
}

void CompressionEngine::save_json(const std::filesystem::path& path) const {
    const Json doc = {{"examples", section(examples)},
                      {"patterns", section(patterns)},
                      {"rules", section(rules)},
                      {"principles", section(principles)}};
    common::DumpOptions o;
    o.ensure_ascii = false;
    o.indent = 2;
    common::write_atomic(path, common::dumps(doc, o), 0600);
}

// The engine is built locally, so a throw from any section leaves the caller without a half-filled
// one. Its brain pointer is null, since the file holds just the four maps.
CompressionEngine CompressionEngine::load_json(const std::filesystem::path& path) {
    const auto body = common::read_text(path);
    if (!body) throw std::runtime_error("File not found: " + path.string());
    Json doc;
    try {
        doc = Json::parse(*body);
    } catch (const Json::parse_error& e) {
        throw std::invalid_argument("Compression file " + path.string() + " is not JSON: " + e.what());
    }
    if (!doc.is_object()) throw std::invalid_argument("Compression file " + path.string() + " must hold a map");
    CompressionEngine engine;
    // Reading a section bypasses add_example and its limit, so the cut follows here. It takes
    // entries from the front, which are the oldest because the order of the file is kept.
    read_section(doc, "examples", engine.examples);
    while (engine.examples.size() > MAX_EXAMPLES) engine.examples.erase(engine.examples.begin());
    read_section(doc, "patterns", engine.patterns);
    read_section(doc, "rules", engine.rules);
    read_section(doc, "principles", engine.principles);
    return engine;
}

// Writes into the brain passed in, not the one kept by the constructor. Patterns and rules share a
// node type, so the compression level is what tells them apart.
std::size_t CompressionEngine::to_brain_nodes(BrainFile& brain) const {
    common::DumpOptions o;
    o.ensure_ascii = false;  // ", " and ": " between items, non-ASCII as itself
    std::size_t added = 0;
    auto add = [&](NodeType type, CompressionLevel level, const std::string& name, const Json& d) {
        Node n;
        n.node_type = type;
        n.node_id = brain.next_id();
        n.name = name;
        n.compression_level = level;
        n.data = encode_text(common::dumps(d, o));
        brain.add_node(std::move(n));
        ++added;
    };
    for (const auto& [name, p] : patterns) add(NodeType::RULE, CompressionLevel::PATTERN, name, p.to_dict());
    for (const auto& [name, r] : rules) add(NodeType::RULE, CompressionLevel::RULE, name, r.to_dict());
    for (const auto& [name, p] : principles) add(NodeType::PRINCIPLE, CompressionLevel::PRINCIPLE, name, p.to_dict());
    return added;
}

}  // namespace pipeline::brain::v2::store
