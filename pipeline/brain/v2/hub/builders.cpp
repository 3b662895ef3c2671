// The hub's delayed builders: the core-capabilities build over the knowledge pairs, the synthesis engine
// with its background cycle and the study hand-over, and the full reload of the knowledge memory.
//
// The core build trains its engines first and then makes the reasoning engine's new graph, rule
// procedures and compression contents aside; only the swap itself holds the store mutex (exclusive), so a
// search sees the old contents or the new ones, never a half-built graph. The composition engine adds its
// thought network to the same graph while it builds, so the swap also holds graph_writers_mu_, which every
// composition build and reload holds: the two take turns. A failed build swaps nothing.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "common/thread.h"
#include "pipeline/brain/v2/compose/composition_engine.h"
#include "pipeline/brain/v2/generate/generative_engine.h"
#include "pipeline/brain/v2/generate/text_generator.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/knowledge/concept_set_emergence.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"
#include "pipeline/brain/v2/knowledge/ingest_gate.h"
#include "pipeline/brain/v2/knowledge/knowledge_files.h"
#include "pipeline/brain/v2/knowledge/synthesis_engine.h"
#include "pipeline/brain/v2/language/semantic_understanding.h"
#include "pipeline/brain/v2/reasoning/evaluation_framework.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::hub {

using common::Json;

namespace {

// A build with fewer usable pairs returns before training and leaves the graph, procedures and
// compression contents as they were. Exactly 10 pairs are enough.
constexpr std::size_t CORE_MIN_PAIRS = 10;
// Caps the pairs only. The subject list is not cut, so its entries past the cap usually find no
// node in topic_graph and are skipped there.
constexpr std::size_t CORE_MAX_PAIRS = 2000;
// Counted in characters, not bytes, so Thai answers, whose letters take three bytes in UTF-8, are
// held to the same length as Latin ones.
constexpr std::size_t MIN_ANSWER_CHARS = 10;
// Used twice, for the node title in topic_graph and for the question prefix in read_core_input.
// Both must cut at the same length, or a subject entry would no longer find its node.
constexpr std::size_t TOPIC_CHARS = 50;
// Pairwise links grow with the square of the group: 15 nodes give 105 pairs, while an unlimited
// group of 200 would give 19900.
constexpr std::size_t GROUP_LINKED = 15;     // nodes of a subject linked pairwise
constexpr std::size_t CROSS_LINKED = 3;      // nodes of each subject linked across subjects
constexpr std::size_t RULE_PROCEDURES = 500;
constexpr std::size_t RULE_EXAMPLES = 1000;
// The test is "less than", so a rule at exactly 0.6 still becomes a procedure. The compression
// examples do not use this limit.
constexpr double RULE_MIN_CONFIDENCE = 0.6;
constexpr std::size_t MIN_PREMISE_CHARS = 4;
// Limits only what the gate indexes at its first build; the synthesis cycle itself reads the whole
// memory.
constexpr std::size_t SYNTHESIS_GATE_ENTRIES = 50000;

struct KnowledgePair {
    std::string question;
    std::string answer;
};

// What one core build takes from the knowledge memory under its read lock.
struct CoreInput {
    // Counts all entries of the memory, also those that give no usable pair.
    std::size_t memory_size = 0;
    std::vector<KnowledgePair> pairs;                              // every usable pair, memory order
    // Filled even when the entry's answer is too short for a pair. Such an entry joins a subject
    // group only if another usable entry made a node with the same title.
    std::vector<std::pair<std::string, std::string>> subjects;     // (subject, question prefix) per entry
};

// The memory's first `limit` entries as one map, id -> entry.
Json memory_entries(const KnowledgeMemory& memory, std::size_t limit = SIZE_MAX) {
    Json out = Json::object();
    // The reader lives until the function returns, so the copy is one consistent state of the
    // memory, and callers then work on it without holding up writers.
    auto reader = memory.read();
    const std::size_t take = std::min(reader.maps.size(), limit);
    // ids and entries are parallel: index i in both belongs to the same entry.
    for (std::size_t i = 0; i < take; ++i) out[reader.maps.ids[i]] = reader.maps.entries[i];
    return out;
}

// Falls back to the title when the question is empty. If both are empty the result is empty, and
// read_core_input makes no pair from the entry.
std::string question_of(const Json& entry) {
    std::string q = knowledge::entry_text(entry, "question");
    return q.empty() ? knowledge::entry_text(entry, "title") : q;
}

// Copies what the build needs in one pass, so the long training that follows runs without the
// memory's lock.
CoreInput read_core_input(const KnowledgeMemory& memory) {
    CoreInput in;
    auto reader = memory.read();
    in.memory_size = reader.maps.size();
    for (const Json& entry : reader.maps.entries) {
        const std::string q = question_of(entry);
        const std::string a = knowledge::entry_text(entry, "answer");
        if (!q.empty() && !a.empty() && common::cp_length(a) >= MIN_ANSWER_CHARS) in.pairs.push_back({q, a});
        const std::string subject = knowledge::entry_text(entry, "subject");
        // A question may be empty here. Its empty prefix matches nothing later, because
        // topic_graph makes no node with an empty title.
        if (!subject.empty()) in.subjects.emplace_back(subject, common::cp_prefix(q, TOPIC_CHARS));
    }
    return in;
}

// "thai_grammar" gives "thai" and "grammar". Empty pieces, as from a doubled underscore, are
// dropped; otherwise two unrelated subjects could count as sharing the empty word.
std::vector<std::string> subject_words(const std::string& subject) {
    std::vector<std::string> out;
    for (auto& w : common::split(subject, "_"))
        if (!w.empty()) out.push_back(std::move(w));
    return out;
}

// Whole words must be equal, so "math" does not match "maths". An empty list on either side gives
// false.
bool share_word(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& w) {
        return std::find(b.begin(), b.end(), w) != b.end();
    });
}

// The reasoning engine's new graph: one CONCEPT node per distinct question prefix, SIMILAR links inside
// each subject and ENABLES links between subjects that share a word.
store::ConnectionGraph topic_graph(const std::vector<KnowledgePair>& pairs,
                                   const std::vector<std::pair<std::string, std::string>>& subjects) {
    store::ConnectionGraph graph;
    std::map<std::string, std::int64_t> node_of;
    // Advances only when a node is added, so ids run from 1 without gaps in pair order.
    std::int64_t next_id = 1;
    for (const KnowledgePair& p : pairs) {
        std::string title = common::cp_prefix(p.question, TOPIC_CHARS);
        // The first question with a given prefix makes the node; later ones with the same first 50
        // characters reuse it.
        if (title.empty() || node_of.count(title)) continue;
        graph.add_node(next_id, title, store::NodeType::CONCEPT);
        node_of.emplace(std::move(title), next_id++);
    }

    std::vector<std::pair<std::string, std::vector<std::int64_t>>> groups;  // first-seen subject order
    for (const auto& [subject, title] : subjects) {
        // No node means that no pair kept for this build has the title: the answer was too short,
        // the question was empty or the pair fell past the cap.
        const auto node = node_of.find(title);
        if (node == node_of.end()) continue;
        // The init-capture gives the lambda a plain reference to the structured binding, as
        // compilers have differed on capturing one through [&] alone.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&, &subject = subject](const auto& g) { return g.first == subject; });
        // Insertion can move the vector's storage, so the iterator is taken anew from insert.
        if (group == groups.end()) group = groups.insert(groups.end(), {subject, {}});
        // Entries of one subject with the same title share a node and must list it once, or the
        // pairwise loop would link the node to itself. The same node may still belong to several
        // subjects.
        if (std::find(group->second.begin(), group->second.end(), node->second) == group->second.end())
            group->second.push_back(node->second);
    }

    for (const auto& [subject, nodes] : groups) {
        // With 20 nodes only the first 15 are linked here. The rest stay in the group, but this
        // pass gives them no links.
        const std::size_t n = std::min(nodes.size(), GROUP_LINKED);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                graph.add_edge_bidirectional(nodes[i], nodes[j], store::LinkType::SIMILAR);
    }
    // Starting j after i visits each pair of subjects once; the bidirectional edge covers the
    // other direction.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto words_i = subject_words(groups[i].first);
        for (std::size_t j = i + 1; j < groups.size(); ++j) {
            if (!share_word(words_i, subject_words(groups[j].first))) continue;
            const auto& a = groups[i].second;
            const auto& b = groups[j].second;
            // Groups of 4 and 5 nodes give 3 x 3 = 9 links. A node filed under both subjects is
            // skipped when it meets itself.
            for (std::size_t x = 0; x < std::min(a.size(), CROSS_LINKED); ++x)
                for (std::size_t y = 0; y < std::min(b.size(), CROSS_LINKED); ++y)
                    if (a[x] != b[y]) graph.add_edge_bidirectional(a[x], b[y], store::LinkType::ENABLES);
        }
    }
    return graph;
}

// Only the first premise of a rule is used. A rule without premises gives an empty string, which
// both callers reject by length.
std::string first_premise(const reasoning::CausalRule& rule) {
    return rule.premises.empty() ? std::string() : rule.premises.front();
}

// Thai for "if premise then conclusion". Procedures and compression examples share it, so one rule
// reads the same in both.
std::string rule_description(const std::string& premise, const std::string& conclusion) {
    return "ถ้า " + premise + " แล้ว " + conclusion;
}

// The rule procedures of the confident rules among the first 500, in rule order.
std::vector<store::Procedure> rule_procedures(const std::vector<reasoning::CausalRule>& rules) {
    std::vector<store::Procedure> out;
    // The limit counts rules looked at, not procedures made: if 200 of the first 500 are rejected,
    // at most 300 come out, even when later rules would qualify.
    for (std::size_t i = 0; i < rules.size() && i < RULE_PROCEDURES; ++i) {
        const auto& rule = rules[i];
        if (rule.confidence < RULE_MIN_CONFIDENCE) continue;
        const std::string premise = first_premise(rule);
        if (premise.empty() || common::cp_length(premise) < MIN_PREMISE_CHARS) continue;
        // The "rule_" prefix is what the swap uses to find and remove the previous build's
        // procedures, so it must stay the same in both places. std::hash is only promised to be
        // stable within one program run, so the number is no lasting key.
        const std::string name = "rule_" + std::to_string(std::hash<std::string>{}(premise + rule.conclusion) % 100000);
        // The procedure has a single step that returns the conclusion as a constant; the declared
        // "input" parameter has no influence on it.
        const Json steps = Json::array({Json{{"type", "RETURN"}, {"args", {{"value", rule.conclusion}}}}});
        out.push_back(store::make_procedure(name, rule_description(premise, rule.conclusion), {"input"}, steps,
                                            Json::array(), {},
                                            {common::cp_prefix(premise, 20), common::cp_prefix(rule.conclusion, 20)}));
    }
    return out;
}

// The examples of the first 1000 rules for the compression engine.
std::vector<store::Example> rule_examples(const std::vector<reasoning::CausalRule>& rules) {
    std::vector<store::Example> out;
    // There is no confidence test here, so a rule at 0.5 gives an example although it gives no
    // procedure.
    for (std::size_t i = 0; i < rules.size() && i < RULE_EXAMPLES; ++i) {
        const auto& rule = rules[i];
        const std::string premise = first_premise(rule);
        if (common::cp_length(premise) < MIN_PREMISE_CHARS) continue;
        store::Example e;
        // The index keeps names distinct even when two rules begin with the same premise: rules 0
        // and 7 get "rule_0_" and "rule_7_" before the same text.
        e.name = "rule_" + std::to_string(i) + "_" + common::cp_prefix(premise, 10);
        e.method = rule.rule_type;
        e.tags = {common::cp_prefix(premise, 15), common::cp_prefix(rule.conclusion, 15), rule.rule_type};
        e.description = rule_description(premise, rule.conclusion);
        out.push_back(std::move(e));
    }
    return out;
}

// The engines of the hub trained on the pairs, in the build's order; the generative engine's errors are
// ignored.
CoreTraining train_hub_engines(const BrainEngines& t, const Json& pairs) {
    // A null engine is skipped and its result fields keep their defaults. An exception from one of
    // the first four engines leaves this function and ends the build before the swap.
    CoreTraining out;
    if (t.semantic) {
        t.semantic->build(pairs);
        if (t.semantic->is_built()) out.semantic_vocab = t.semantic->word_vectors().vocab_size();
    }
    if (t.text_gen) {
        t.text_gen->build(std::vector<Json>(pairs.begin(), pairs.end()));
        out.text_gen_ok = t.text_gen->is_built();
    }
    if (t.inference) {
        t.inference->build(pairs);
        out.inference_built = t.inference->is_built();
        // Taken only from a built engine. The caller checks inference_built before it uses the
        // rules.
        if (out.inference_built) out.rules = t.inference->rules();
    }
    if (t.evaluator) {
        t.evaluator->build(pairs);
        out.evaluator_ok = t.evaluator->is_built();
    }
    if (t._generative) {
        try {
            t._generative->load_or_build(std::vector<Json>(pairs.begin(), pairs.end()));
            brain_log().info("GenerativeEngine: ready={}", t._generative->is_ready() ? "True" : "False");
        } catch (const std::exception&) {
            // The generative engine stays as it was; the other engines are built.
        }
    }
    return out;
}

}  // namespace

// Runs on the calling thread. A std::exception is logged and not passed on, so
// reload_knowledge_memory can go on to its other engines after a failed build.
void RerudI2::_build_core_capabilities() {
    // Held for the whole build, training included, because two builds would otherwise train the
    // same engines at once. It is taken before graph_writers_mu_ and the store mutex.
    std::lock_guard one_build(core_build_mu_);
    try {
        if (!memory) return;
        CoreInput in = read_core_input(*memory);
        if (in.memory_size == 0 || in.pairs.size() < CORE_MIN_PAIRS) return;
        const std::size_t usable = in.pairs.size();
        // Keeps the first 2000 pairs in memory order.
        if (in.pairs.size() > CORE_MAX_PAIRS) in.pairs.resize(CORE_MAX_PAIRS);
        brain_log().info("Building core capabilities: {} entries (capped from {})", in.pairs.size(), usable);

        Json pairs = Json::array();
        // The question goes in under both keys, also when it came from the entry's title.
        for (const auto& p : in.pairs) pairs.push_back(Json{{"title", p.question}, {"question", p.question}, {"answer", p.answer}});
        // A core_training option replaces the engine training completely; the graph, rules and
        // compression are then made from its result in the same way.
        const CoreTraining trained =
            options_.core_training ? options_.core_training(pairs) : train_hub_engines(engines, pairs);

        const auto& re = engines.reasoning;
        // The exception goes to the handler below, which logs it. The engines have already been
        // trained by then.
        if (!re) throw std::runtime_error("no reasoning engine");

        // The new contents, aside.
        store::ConnectionGraph graph = topic_graph(in.pairs, in.subjects);
        // Stays empty when inference was not built. The swap then still removes the old rule
        // procedures and adds none.
        std::vector<store::Procedure> rules;
        if (trained.inference_built) rules = rule_procedures(trained.rules);
        store::BrainFile* brain_file = nullptr;
        {
            // The swap assigns to *re->compression() under this mutex, so reading from it needs
            // the shared lock. It is released at once, and the compression work below does not
            // block searches.
            std::shared_lock lock(re->store_mutex());
            brain_file = re->compression()->brain();
        }
        // The new engine gets the old one's BrainFile pointer, so it stays attached to the same
        // file after the swap.
        store::CompressionEngine compression(brain_file);
        std::size_t principles = 0;
        if (trained.inference_built) {
            // A failure here does not stop the build. The graph and rules are still swapped in,
            // together with whatever the new compression engine holds by then, and the log shows 0
            // principles.
            try {
                compression.add_examples(rule_examples(trained.rules));
                compression.compress_all();
                principles = compression.principles.size();
            } catch (const std::exception& e) {
                brain_log().warn("Compression feed failed: {}", e.what());
            }
        }
        // Read before the swap, because the graph is moved from there and its counts would mean
        // nothing afterwards.
        const std::size_t nodes = graph.node_count(), edges = graph.edge_count();

        {
            // Taken before the store mutex, so waiting for a running composition build does not
            // keep searches out of the store.
            std::lock_guard graph_writers(graph_writers_mu_);
            std::unique_lock lock(re->store_mutex());
            *re->graph() = std::move(graph);
            store::ProcedureStore& procs = *re->procedures();
            // Procedures without the prefix, built in or registered by others, survive. Removing
            // before adding makes rules that were no longer learned disappear.
            for (const std::string& name : procs.list_procedures())
                if (name.starts_with("rule_")) procs.remove(name);
            // Moving the elements out leaves the vector's size unchanged, so rules.size() in the
            // log line below is still the number added.
            for (auto& p : rules) procs.add(std::move(p));
            *re->compression() = std::move(compression);
        }
        // Runs after both locks are released. The inference figure counts all learned rules, while
        // the procedures figure counts only those that passed the filters.
        brain_log().info(
            "Core capabilities built: semantic={} vocab, inference={} rules, text_gen={}, evaluator={}, "
            "graph={} nodes/{} edges, procedures={} rules, principles={} — from {} KB entries",
            trained.semantic_vocab, trained.inference_built ? trained.rules.size() : 0,
            trained.text_gen_ok ? "OK" : "FAIL", trained.evaluator_ok ? "OK" : "FAIL", nodes, edges, rules.size(),
            principles, in.pairs.size());
    } catch (const std::exception& e) {
        brain_log().warn("Core capabilities build failed: {}", e.what());
    }
}

// The first call builds the engine while other callers wait on the mutex and then get the same
// one. A failure returns null and leaves the member empty, so the next call tries again.
std::shared_ptr<knowledge::SynthesisEngine> RerudI2::_get_synthesis_engine() {
    std::lock_guard lock(synthesis_init_mu_);
    if (_synthesis_engine) return _synthesis_engine;
    try {
        const Json entries = memory ? memory_entries(*memory, SYNTHESIS_GATE_ENTRIES) : Json::object();
        auto gate = std::make_shared<knowledge::IngestGate>();
        gate->build_index_from_knowledge(entries);
        // Assigned only after the gate has its index, so no caller can get an engine whose gate is
        // still empty.
        _synthesis_engine = std::make_shared<knowledge::SynthesisEngine>(gate);
        // Reports the whole memory, not the indexed part: with 60000 entries it shows 60000 while
        // the gate was given 50000.
        brain_log().info("SynthesisEngine ready (knowledge={})", memory ? memory->read().maps.size() : 0);
        return _synthesis_engine;
    } catch (const std::exception& e) {
        brain_log().warn("SynthesisEngine init failed: {}", e.what());
        return nullptr;
    }
}

void RerudI2::_run_synthesis_background() {
    start_worker("synthesis-cycle", [this] {
        // Calls that overlap start separate workers, and this makes their cycles run one after the
        // other.
        std::lock_guard one_cycle(synthesis_cycle_mu_);
        try {
            auto engine = _get_synthesis_engine();
            if (!engine) return;
            // A copy of the whole memory, so run_cycle holds no memory lock while it works.
            const Json knowledge = memory ? memory_entries(*memory) : Json::object();
            const Json round = engine->run_cycle(knowledge);
            const int64_t promoted = round.value("promoted", int64_t{0});
            brain_log().info("Synthesis cycle complete: created={} promoted={}", round.value("created", int64_t{0}),
                             promoted);
            // Promoted entries have to be read back into the memory; a cycle that promoted none
            // skips the reload.
            if (promoted > 0 && memory) memory->_reload_distilled_knowledge();
        } catch (const std::exception& e) {
            brain_log().warn("Synthesis background cycle error: {}", e.what());
        }
    });
}

// New study entries join the synthesis engine's gate on a thread of their own, so the study group's save
// never waits for the engine's first build.
void RerudI2::hand_study_to_synthesis(const std::vector<Json>& entries) {
    // A single new entry is not handed over, and it does not cause the engine to be built either.
    if (entries.size() < 2) return;
    // The entries are captured by copy, because the caller's reference may be gone before the
    // worker runs.
    start_worker("syn-study", [this, entries] {
        try {
            if (auto engine = _get_synthesis_engine()) engine->feed(entries);
        } catch (const std::exception&) {
            // The entries are stored already; the gate only learns their fingerprints later.
        }
    });
}

// Finished workers are cleared out here, at the next start, so the list does not grow with each
// cycle or study save.
void RerudI2::start_worker(common::ThreadName name, std::function<void()> work) {
    auto worker = std::make_unique<Worker>();
    // The thread keeps its own copy of this handle and can report its end without threads_mu_ or
    // the Worker entry.
    auto done = worker->done;
    std::vector<std::unique_ptr<Worker>> finished;
    std::lock_guard lock(threads_mu_);
    // A stopping hub starts nothing more: the destructor may already have collected the workers.
    if (own_stop_.stop_requested()) return;
    // Only workers that have set their flag are joined, so the join waits just for the thread's
    // last steps and the lock is not held for long work.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->done->load()) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    // The flag is set only after work returns normally. Both workers started in these builders
    // catch std::exception themselves.
    worker->thread = common::start_thread(name, [done, work = std::move(work)] {
        work();
        done->store(true);
    });
    // Still under threads_mu_, so no one holding that lock can see a started thread that is not
    // yet in the list.
    workers_.push_back(std::move(worker));
}

// The order matters. The memory is read first because the later steps build from it, and the core
// build comes before the composition reload because its swap replaces the whole graph, including
// what the composition engine had added.
void RerudI2::reload_knowledge_memory() {
    if (memory) memory->reload_knowledge_memory();
    _build_core_capabilities();

    std::shared_ptr<compose::CompositionEngine> composition_engine;
    {
        // Held only to copy the pointer. The copy keeps the engine alive during the reload without
        // blocking other users of composition_mu_.
        std::lock_guard lock(composition_mu_);
        composition_engine = _composition;
    }
    // An engine that was never built is not created here. Each rebuild has its own handler, so a
    // failure in this one does not keep the concept network from being rebuilt.
    if (composition_engine) {
        try {
            // Fetched before graph_writers_mu_ is taken, so the lock covers only the reload
            // itself.
            auto entries = composition_entries();
            std::lock_guard graph_writers(graph_writers_mu_);
            composition_engine->reload(entries);
            brain_log().info("CompositionEngine rebuilt after reload ({} procs)", entries->size());
        } catch (const std::exception& e) {
            brain_log().warn("CompositionEngine reload failed: {}", e.what());
        }
    }

    if (engines.concept_network) {
        try {
            engines.concept_network->build(memory ? memory_entries(*memory) : Json::object());
            const std::size_t concepts = engines.concept_network->store()->size();
            // Compression is skipped for an empty network.
            if (concepts > 0 && engines._compressor) engines._compressor->compress();
            brain_log().info("ConceptNetwork rebuilt: {} concepts", concepts);
        } catch (const std::exception& e) {
            brain_log().warn("ConceptNetwork reload failed: {}", e.what());
        }
    }
}

}  // namespace pipeline::brain::v2::hub
