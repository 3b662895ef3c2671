/*
 * Keeps, for each concept, the methods held to be right and those held to be wrong, and turns them
 * to and from JSON text, files and brain nodes. Learning goes through contrast_of, which finds or
 * makes the concept's entry, and then through add_to, which keeps ids unique in a list, tracks the
 * highest id and caps the length. Loading passes the same gate, so numbering goes on after a
 * reload. Lookups go through get and change nothing. Only add_contrast writes to the attached
 * brain file; what is learned afterwards stays in memory until it is added or saved.
 */
#include "pipeline/brain/v2/store/contrast_memory.h"

#include <algorithm>
#include <stdexcept>

#include "common/fs.h"
#include "pipeline/brain/v2/store/encoding.h"

namespace pipeline::brain::v2::store {

using common::Json;

namespace {

// Null counts as absent: a required field throws for either, an optional one gives "". A value of
// another type throws even for an optional field.
std::string text(const Json& d, const char* key, bool required) {
    const auto it = d.find(key);
    if (it == d.end() || it->is_null()) {
        if (required) throw std::invalid_argument(std::string("Contrast field \"") + key + "\" is missing");
        return {};
    }
    if (!it->is_string()) throw std::invalid_argument(std::string("Contrast field \"") + key + "\" must be a text");
    return it->get<std::string>();
}

// One bad entry throws out of Method::from_dict and fails the whole list, so no partly read list
// is returned.
std::vector<Method> methods(const Json& d, const char* key) {
    std::vector<Method> out;
    const auto it = d.find(key);
    if (it == d.end() || it->is_null()) return out;
    if (!it->is_array()) throw std::invalid_argument(std::string("Contrast field \"") + key + "\" must be a list");
    for (const Json& m : *it) out.push_back(Method::from_dict(m));
    return out;
}

// With ensure_ascii off, non-ASCII names are written as plain UTF-8 instead of escapes.
common::DumpOptions raw(bool compact, int indent = -1) {
    common::DumpOptions o;
    o.ensure_ascii = false;
    o.compact = compact;
    o.indent = indent;
    return o;
}

}  // namespace

Json Method::to_dict() const {
    return {{"id", method_id}, {"name", name}, {"reason", reason}, {"complexity", complexity}, {"procedure", procedure_name}};
}

Method Method::from_dict(const Json& d) {
    if (!d.is_object()) throw std::invalid_argument("A method must be a map");
    const auto id = d.find("id");
    if (id == d.end() || !id->is_number_integer()) throw std::invalid_argument("Method field \"id\" must be an integer");
    Method m;
    m.method_id = id->get<std::int64_t>();
    m.name = text(d, "name", true);
    m.reason = text(d, "reason", true);
    m.complexity = text(d, "complexity", false);
    m.procedure_name = text(d, "procedure", false);
    return m;
}

// Ids are unique within one list, not across both: correct and wrong may each hold an id 5. The
// lists are public, but a push straight into them would bypass this check, the cap and top_id_.
void Contrast::add_to(std::vector<Method>& list, Method m) {
    const bool taken =
        std::any_of(list.begin(), list.end(), [&](const Method& x) { return x.method_id == m.method_id; });
    if (taken) return;
    // The trim below does not lower this, so the id of a dropped method is not handed out again:
    // after ids 1 to 150 the list holds 51 to 150 and the next id is 151.
    top_id_ = std::max(top_id_, m.method_id);
    list.push_back(std::move(m));
    // One problem thought about again and again must not grow the list a think reads without end.
    if (list.size() > MAX_METHODS) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(MAX_METHODS));
}

void Contrast::add_correct(Method m) { add_to(correct, std::move(m)); }
void Contrast::add_wrong(Method m) { add_to(wrong, std::move(m)); }

Method Contrast::learn_correct(std::string name, std::string reason, std::string complexity,
                               std::string procedure_name, std::optional<std::int64_t> id) {
    ++examples_seen;
    // Only the last entry is compared, so learning A, B, A makes three entries. On a repeat the
    // stored reason and complexity stay and the new ones are dropped.
    if (!correct.empty() && correct.back().name == name && correct.back().procedure_name == procedure_name)
        return correct.back();
    // next_id() only reads top_id_; the number is used up when add_to accepts the method.
    Method m{id.value_or(next_id()), std::move(name), std::move(reason), std::move(complexity), std::move(procedure_name)};
    add_correct(m);
    return m;
}

Method Contrast::learn_from_mistake(std::string name, std::string reason, std::optional<std::int64_t> id) {
    ++examples_seen;
    // A mistake is stored without a procedure, so it can only repeat a last entry that has none.
    if (!wrong.empty() && wrong.back().name == name && wrong.back().procedure_name.empty()) return wrong.back();
    Method m{id.value_or(next_id()), std::move(name), std::move(reason), "", ""};
    add_wrong(m);
    return m;
}

std::optional<std::string> Contrast::why_not(const std::string& method_name) const {
    // Oldest first: a later entry of the same name with another reason is not seen while the first
    // is still in the list.
    for (const Method& m : wrong)
        if (m.name == method_name) return m.reason;
    return std::nullopt;
}

// The front is the oldest correct method still kept, not one picked by a score. Once a 101st is
// added, the first is trimmed and the second becomes the answer.
std::optional<Method> Contrast::best_method() const {
    if (correct.empty()) return std::nullopt;
    return correct.front();
}

Json Contrast::to_dict() const {
    // Started as arrays so that an empty list is written as [] and not as null.
    Json c = Json::array(), w = Json::array();
    for (const Method& m : correct) c.push_back(m.to_dict());
    for (const Method& m : wrong) w.push_back(m.to_dict());
    // top_id_ is not written; from_dict builds it again from the ids in the lists.
    return {{"concept", concept_name}, {"correct", std::move(c)}, {"wrong", std::move(w)},
            {"boundary", boundary},    {"rule", rule},            {"examples_seen", examples_seen}};
}

Contrast Contrast::from_dict(const Json& d) {
    if (!d.is_object()) throw std::invalid_argument("A contrast must be a map");
    Contrast c;
    c.concept_name = text(d, "concept", true);
    // Through add_*, so a file cannot break the one-id-per-list rule.
    for (Method& m : methods(d, "correct")) c.add_correct(std::move(m));
    // Both lists feed the same top_id_: correct ids 1 to 3 and wrong ids 4 and 5 make the next new
    // id 6.
    for (Method& m : methods(d, "wrong")) c.add_wrong(std::move(m));
    c.boundary = text(d, "boundary", false);
    c.rule = text(d, "rule", false);
    // The add_* calls count no examples, so the stored total is taken as it stands; absent or null
    // leaves 0.
    if (const auto it = d.find("examples_seen"); it != d.end() && !it->is_null()) {
        if (!it->is_number_integer()) throw std::invalid_argument("Contrast field \"examples_seen\" must be an integer");
        c.examples_seen = it->get<std::int64_t>();
    }
    return c;
}

Bytes Contrast::to_bytes() const { return encode_text(common::dumps(to_dict(), raw(true))); }

Contrast Contrast::from_bytes(ByteView bytes) {
    Json d;
    try {
        d = Json::parse(decode_text(bytes));
    } catch (const Json::parse_error& e) {
        throw FormatError(std::string("Contrast bytes are not JSON: ") + e.what());
    }
    // JSON of the wrong shape leaves here as std::invalid_argument, not as FormatError.
    return from_dict(d);
}

void ContrastMemory::add_contrast(Contrast c) {
    // The node is written first, while c is still whole; if that throws, the map is as it was.
    if (brain_) {
        Node n;
        n.node_type = NodeType::CONTRAST;
        n.node_id = brain_->next_id();
        n.name = "contrast:" + c.concept_name;
        n.data = c.to_bytes();
        // A concept without a node of its own still gets its contrast node, only without an edge.
        if (const Node* target = brain_->get_by_name(c.concept_name))
            n.edges.push_back({n.node_id, target->node_id, LinkType::CONTRASTS});
        brain_->add_node(std::move(n));
    }
    std::string key = c.concept_name;
    // Replacing a known concept needs no room, so nothing is dropped for it. Age is the order of
    // first insertion: a replaced entry keeps its old place.
    if (!contrasts.contains(key) && contrasts.size() >= MAX_CONTRASTS) contrasts.erase(contrasts.begin());
    contrasts.insert_or_assign(std::move(key), std::move(c));
}

// The pointer leads into contrasts, so do not hold it across calls that add or remove entries.
const Contrast* ContrastMemory::get(const std::string& concept_name) const {
    const auto it = contrasts.find(concept_name);
    return it == contrasts.end() ? nullptr : &it->second;
}

std::optional<std::string> ContrastMemory::why_not(const std::string& concept_name, const std::string& method_name) const {
    const Contrast* c = get(concept_name);
    return c ? c->why_not(method_name) : std::nullopt;
}

std::optional<Method> ContrastMemory::best_for(const std::string& concept_name) const {
    const Contrast* c = get(concept_name);
    return c ? c->best_method() : std::nullopt;
}

// The reference is meant for use at once: a later eviction shifts the entries behind it.
Contrast& ContrastMemory::contrast_of(const std::string& concept_name) {
    auto it = contrasts.find(concept_name);
    if (it == contrasts.end()) {
        if (contrasts.size() >= MAX_CONTRASTS) contrasts.erase(contrasts.begin());  // the oldest goes
        Contrast c;
        c.concept_name = concept_name;
        it = contrasts.insert({concept_name, std::move(c)}).first;
    }
    // it->second is const in tsl::ordered_map; value() gives the Contrast that can be changed.
    return it.value();
}

Method ContrastMemory::learn_mistake(const std::string& concept_name, std::string method_name, std::string reason) {
    return contrast_of(concept_name).learn_from_mistake(std::move(method_name), std::move(reason));
}

Method ContrastMemory::learn_correct(const std::string& concept_name, std::string method_name, std::string reason,
                                     std::string complexity, std::string procedure_name) {
    return contrast_of(concept_name)
        .learn_correct(std::move(method_name), std::move(reason), std::move(complexity), std::move(procedure_name));
}

std::vector<std::pair<std::string, std::string>> ContrastMemory::should_avoid(const std::string& concept_name) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (const Contrast* c = get(concept_name))
        for (const Method& m : c->wrong) out.emplace_back(m.name, m.reason);
    return out;
}

std::vector<std::string> ContrastMemory::all_concepts() const {
    std::vector<std::string> out;
    for (const auto& [name, c] : contrasts) out.push_back(name);
    return out;
}

Json ContrastMemory::stats() const {
    std::size_t correct = 0, wrong = 0, with_rules = 0;
    std::int64_t seen = 0;
    for (const auto& [name, c] : contrasts) {
        correct += c.correct.size();
        wrong += c.wrong.size();
        seen += c.examples_seen;
        with_rules += !c.rule.empty();
    }
    return {{"concepts", contrasts.size()},     {"correct_methods", correct},     {"wrong_methods", wrong},
            {"total_examples_seen", seen},       {"concepts_with_rules", with_rules}};
}

void ContrastMemory::save_json(const std::filesystem::path& path) const {
    Json doc = Json::object();
    // Entries go out in insertion order, which load_json needs to tell the oldest ones.
    for (const auto& [name, c] : contrasts) doc[name] = c.to_dict();
    common::write_atomic(path, common::dumps(doc, raw(false, 2)), 0600);
}

ContrastMemory ContrastMemory::load_json(const std::filesystem::path& path) {
    const auto body = common::read_text(path);
    if (!body) throw std::runtime_error("File not found: " + path.string());
    Json doc;
    try {
        doc = Json::parse(*body);
    } catch (const Json::parse_error& e) {
        throw std::invalid_argument("Contrast file " + path.string() + " is not JSON: " + e.what());
    }
    if (!doc.is_object()) throw std::invalid_argument("Contrast file " + path.string() + " must hold a map");
    ContrastMemory memory;
    for (const auto& [name, d] : doc.items()) {
        Contrast c = Contrast::from_dict(d);
        // The concept inside the entry is the key, not the outer name; of two entries with the
        // same concept, the later content stays.
        std::string key = c.concept_name;
        memory.contrasts.insert_or_assign(std::move(key), std::move(c));
    }
    while (memory.contrasts.size() > MAX_CONTRASTS) memory.contrasts.erase(memory.contrasts.begin());
    return memory;
}

std::size_t ContrastMemory::load_from_brain(BrainFile& brain) {
    std::size_t n = 0;
    for (const Node& node : brain.find_by_type(NodeType::CONTRAST)) {
        try {
            Contrast c = Contrast::from_bytes(node.data);
            std::string key = c.concept_name;
            contrasts.insert_or_assign(std::move(key), std::move(c));
            // Counts decoded nodes, not concepts: two nodes of one concept count twice, and the
            // later one replaces the earlier.
            ++n;
        } catch (const std::exception&) {
            continue;  // a node that does not decode is skipped
        }
    }
    // Takes the place of any brain file attached before, so add_contrast writes to this one from
    // now on.
    brain_ = &brain;
    return n;
}

}  // namespace pipeline::brain::v2::store
