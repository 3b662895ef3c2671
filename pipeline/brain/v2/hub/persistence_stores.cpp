// The walk of the reasoning engine's stores: their file forms for a save, and the restore of each file.

#include <mutex>
#include <shared_mutex>
#include <string>
#include <variant>

#include "common/log.h"
#include "pipeline/brain/v2/hub/persistence_internal.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::hub::persistence_detail {

using common::Json;

namespace {

// The counterpart of store::Procedure::from_dict, through which restore_procedures reads this form
// back, so a key renamed here must be renamed there too. Steps and tests bring their own forms
// through to_dict.
Json procedure_form(const store::Procedure& p) {
    Json steps = Json::array(), tests = Json::array();
    for (const store::Step& s : p.steps) steps.push_back(s.to_dict());
    for (const store::TestCase& t : p.tests) tests.push_back(t.to_dict());
    return {{"name", p.name},   {"description", p.description}, {"params", p.params}, {"steps", std::move(steps)},
            {"tests", std::move(tests)}, {"tags", p.tags},        {"requires", p.requires_}};
}

// Text is kept as it is, bytes become their readable literal, and any other alternative becomes
// null. restore_graph takes the id, name and type of a node and does not parse this value back.
Json node_data(const store::GraphData& d) {
    if (const auto* s = std::get_if<std::string>(&d)) return *s;
    if (const auto* b = std::get_if<store::Bytes>(&d)) return bytes_text(*b);
    return nullptr;
}

// These key names are the ones restore_contrasts looks up, so both sides must change together. For
// wrong methods it reads the name and reason only.
Json method_list(const std::vector<store::Method>& methods) {
    Json out = Json::array();
    for (const store::Method& m : methods)
        out.push_back({{"name", m.name}, {"reason", m.reason}, {"procedure_name", m.procedure_name}});
    return out;
}

// Skips elements that are not strings instead of failing: ["a", 3, "b"] gives a and b. A missing
// key or a value that is no array gives an empty list.
std::vector<std::string> text_list(const Json& obj, const char* key) {
    std::vector<std::string> out;
    if (!obj.is_object()) return out;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_array()) return out;
    for (const Json& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

}  // namespace

// Copies everything into JSON values, so the result stays usable after the caller has released the
// lock and the stores change again. No lock is taken here, and nothing is written to disk.
StoreSnapshot snapshot_stores(const reasoning::ReasoningEngine& re) {
    StoreSnapshot s;
    for (const store::Procedure& p : re.procedures()->procedures()) s.procedures[p.name] = procedure_form(p);

    const store::ConnectionGraph& g = *re.graph();
    Json nodes = Json::object(), edges = Json::array();
    for (const store::GraphNode& n : g.nodes()) {
        // JSON object keys are text, so node 7 is filed under "7". The id is stored again as an
        // integer inside the entry, and that copy is what restore_graph reads.
        nodes[std::to_string(n.node_id)] = {{"node_id", n.node_id},
                                            {"name", n.name},
                                            {"node_type", std::string(store::name_of(n.node_type))},
                                            {"data", node_data(n.data)}};
    }
    // Each link is listed with the node it leaves: a link from node 1 to node 2 is stored with
    // source 1 and target 2. Ids suffice, because the nodes are saved beside them.
    for (const store::GraphNode& n : g.nodes())
        for (const store::GraphLink& l : g.outgoing(n.node_id))
            edges.push_back({{"source", n.node_id},
                             {"target", l.first},
                             {"link_type", std::string(store::name_of(l.second))}});
    s.graph = {{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};

    // Both method lists are replayed on restore; boundary, rule and examples_seen are saved but
    // not read back by restore_contrasts.
    for (const auto& [name, c] : re.contrasts()->contrasts)
        s.contrasts[name] = {{"concept", c.concept_name},   {"correct", method_list(c.correct)},
                             {"wrong", method_list(c.wrong)}, {"boundary", c.boundary},
                             {"rule", c.rule},                {"examples_seen", c.examples_seen}};

    const store::CompressionEngine& ce = *re.compression();
    // All four levels are saved, but restore_compression feeds only the examples back into the
    // engine.
    Json examples = Json::array(), patterns = Json::object(), rules = Json::object(), principles = Json::object();
    for (const auto& [name, e] : ce.examples)
        examples.push_back({{"name", e.name}, {"tags", e.tags}, {"method", e.method}, {"description", e.description}});
    for (const auto& [name, p] : ce.patterns)
        patterns[name] = {{"name", p.name}, {"tags", p.common_tags}, {"method", p.method}, {"examples", p.examples}};
    for (const auto& [name, r] : ce.rules)
        rules[name] = {{"name", r.name}, {"description", r.description}, {"patterns", r.patterns},
                       {"confidence", r.confidence}};
    for (const auto& [name, p] : ce.principles)
        principles[name] = {{"name", p.name}, {"description", p.description}, {"rules", p.rules},
                            {"universal_when", p.universal_when}};
    s.compression = {{"examples", std::move(examples)},
                     {"patterns", std::move(patterns)},
                     {"rules", std::move(rules)},
                     {"principles", std::move(principles)}};

    // The knowledge base may be absent, unlike the four stores above, which are dereferenced
    // without a test. Only facts whose source is "learned" are saved.
    if (re.knowledge())
        for (const knowledge::KnowledgeFact& f : re.knowledge()->facts())
            if (f.source == "learned")
                s.knowledge_learned.push_back({{"topic", f.topic},
                                               {"category", f.category},
                                               {"question", f.question},
                                               {"answer", f.answer},
                                               {"keywords", f.keywords}});
    return s;
}

// A procedure the engine already has under the same name wins over the saved one and is not
// counted. The try sits inside the loop, so one malformed entry is logged under its key and the
// rest still load.
std::size_t restore_procedures(reasoning::ReasoningEngine& re, const Json& file) {
    if (!file.is_object()) return 0;
    std::size_t n = 0;
    for (auto it = file.begin(); it != file.end(); ++it) {
        try {
            store::Procedure p = store::Procedure::from_dict(it.value());
            {
                // Held for the lookup alone and released at the end of this block, before
                // register_procedure runs. A std::shared_mutex must not be locked again by a
                // thread that already holds it, so this lock must not be stretched over a call
                // that takes the store lock itself.
                std::shared_lock lock(re.store_mutex());
                if (re.procedures()->get(p.name)) continue;
            }
            re.register_procedure(std::move(p));
            ++n;
        } catch (const std::exception& e) {
            persistence_log().warn("Failed to load procedure {}: {}", it.key(), e.what());
        }
    }
    return n;
}

// Restores the nodes before the edges, because an edge is accepted only when both its ends are in
// the graph. Such an end may also be a node that was there before the load.
std::pair<std::size_t, std::size_t> restore_graph(reasoning::ReasoningEngine& re, const Json& file) {
    if (!file.is_object()) return {0, 0};
    std::size_t nodes = 0, edges = 0;
    if (const auto ns = file.find("nodes"); ns != file.end() && ns->is_object()) {
        for (auto it = ns->begin(); it != ns->end(); ++it) {
            try {
                const Json& d = it.value();
                // A float such as 7.0 or a text such as "7" is rejected too; the exception ends in
                // the warning below and the loop goes on with the next node.
                if (!d.is_object() || !d.contains("node_id") || !d["node_id"].is_number_integer())
                    throw std::invalid_argument("a node needs an integer \"node_id\"");
                const std::int64_t id = d["node_id"].get<std::int64_t>();
                const store::NodeType type = store::node_type_from_name(text_of(d, "node_type"));
                // Taken after the entry has been parsed and released at the end of each round, so
                // other threads wait for one insert at a time and not for the whole file.
                std::unique_lock lock(re.store_mutex());
                // An id already in the graph keeps its present name and type.
                if (re.graph()->get_node(id)) continue;
                re.graph()->add_node(id, text_of(d, "name"), type);
                ++nodes;
            } catch (const std::exception& e) {
                persistence_log().warn("Failed to load node {}: {}", it.key(), e.what());
            }
        }
    }
    if (const auto es = file.find("edges"); es != file.end() && es->is_array()) {
        for (const Json& e : *es) {
            try {
                if (!e.is_object() || !e.contains("source") || !e.contains("target"))
                    throw std::invalid_argument("an edge needs \"source\" and \"target\"");
                // An id of the wrong type, such as a text, makes get throw, which skips this edge
                // with a warning.
                const std::int64_t from = e["source"].get<std::int64_t>();
                const std::int64_t to = e["target"].get<std::int64_t>();
                const store::LinkType type = store::link_type_from_name(text_of(e, "link_type"));
                std::unique_lock lock(re.store_mutex());
                store::ConnectionGraph& g = *re.graph();
                // An edge whose end was not restored is skipped, not invented.
                if (!g.get_node(from) || !g.get_node(to)) continue;
                g.add_edge(from, to, type);
                ++edges;
            } catch (const std::exception& ex) {
                persistence_log().warn("Failed to load edge: {}", ex.what());
            }
        }
    }
    return {nodes, edges};
}

// Rebuilds each concept by replaying its saved methods through learn_correct and learn_mistake
// instead of setting the fields directly.
std::size_t restore_contrasts(reasoning::ReasoningEngine& re, const Json& file) {
    if (!file.is_object()) return 0;
    std::size_t n = 0;
    for (auto it = file.begin(); it != file.end(); ++it) {
        const Json& c = it.value();
        if (!c.is_object()) continue;
        // The entry's key stands in when "concept" is missing or no string. An empty string is
        // still a string and is used as it is.
        const std::string concept_name = c.contains("concept") && c["concept"].is_string() ? text_of(c, "concept") : it.key();
        // Held for the whole entry, so a reader under the same lock sees a concept either before
        // its replay or with both lists replayed.
        std::unique_lock lock(re.store_mutex());
        store::ContrastMemory& cm = *re.contrasts();
        if (const auto ok = c.find("correct"); ok != c.end() && ok->is_array())
            for (const Json& m : *ok)
                if (m.is_object())
                    cm.learn_correct(concept_name, text_of(m, "name"), text_of(m, "reason"), "",
                                     text_of(m, "procedure_name"));
        if (const auto bad = c.find("wrong"); bad != c.end() && bad->is_array())
            for (const Json& m : *bad)
                if (m.is_object()) cm.learn_mistake(concept_name, text_of(m, "name"), text_of(m, "reason"));
        // Counts concepts, not methods; an entry with two empty lists counts as well.
        ++n;
    }
    return n;
}

// Needs an "examples" array, otherwise nothing is restored. Entries without a name are passed over
// silently and not counted; other missing fields become empty text or an empty list.
std::size_t restore_compression(reasoning::ReasoningEngine& re, const Json& file) {
    if (!file.is_object()) return 0;
    const auto ex = file.find("examples");
    if (ex == file.end() || !ex->is_array()) return 0;
    std::size_t n = 0;
    for (const Json& e : *ex) {
        if (!e.is_object() || text_of(e, "name").empty()) continue;
        store::Example example;
        example.name = text_of(e, "name");
        example.tags = text_list(e, "tags");
        example.method = text_of(e, "method");
        example.description = text_of(e, "description");
        // The example is complete before the lock is taken, which keeps the exclusive hold down to
        // the insert.
        std::unique_lock lock(re.store_mutex());
        re.compression()->add_example(std::move(example));
        ++n;
    }
    return n;
}

}  // namespace pipeline::brain::v2::hub::persistence_detail
