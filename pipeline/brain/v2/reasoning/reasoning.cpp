/*
 * Sets up the reasoning engine's shared stores and the engines over them, and holds the
 * registration, keyword and statistics code. The constructor makes the stores first and then hands
 * out pointers to them. Registering changes the procedure store and the graph under the exclusive
 * lock, while stats reads them under the shared lock and asks the engine ports only after letting
 * it go. The three outcome counters are atomics and are read without the lock.
 */
#include "pipeline/brain/v2/reasoning/reasoning.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "common/text.h"
#include "pipeline/brain/v2/generate/explainer.h"
#include "pipeline/brain/v2/generate/metaphor_engine.h"
#include "pipeline/brain/v2/generate/response_generator.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/knowledge/semantic_encoder.h"
#include "pipeline/brain/v2/reasoning/emotion.h"
#include "pipeline/brain/v2/reasoning/reasoning_tables.h"
#include "pipeline/brain/v2/reasoning/self_analyzer.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/encoding.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;

namespace {

// The engines hold plain pointers to the stores, and callers may keep an engine longer than the reasoning
// engine: each engine's owner block also keeps the stores it was built over.
template <class T, class... Keep>
std::shared_ptr<T> keeping(std::unique_ptr<T> engine, Keep... keep) {
    // The captured shared pointers live in the deleter, so the stores still exist while delete p
    // runs the engine's destructor.
    return std::shared_ptr<T>(engine.release(), [keep...](T* p) { delete p; });
}

}  // namespace

Json ThinkResult::to_dict() const {
    // Starts as an array, so a result without steps gives [] and not null.
    Json steps = Json::array();
    for (const std::string& s : steps_taken) steps.push_back(s);
    return Json{{"problem", problem},         {"answer", answer},
                {"method_used", method_used}, {"procedure_used", procedure_used},
                {"confidence", confidence},   {"steps_taken", std::move(steps)},
                {"learned", learned},         {"asked_teacher", asked_teacher},
                {"error", error},             {"success", success()}};
}

std::vector<std::string> extract_keywords(const std::string& problem) {
    std::string text = common::lower(problem);
    // A full stop inside a number splits it too: "3.5" becomes "3" and "5", and both are then
    // dropped as too short.
    std::replace(text.begin(), text.end(), ',', ' ');
    std::replace(text.begin(), text.end(), '.', ' ');
    std::vector<std::string> out;
    for (std::string& word : common::split(text)) {
        if (common::cp_length(word) <= 1) continue;
        if (std::find(tables::STOP_WORDS.begin(), tables::STOP_WORDS.end(), word) != tables::STOP_WORDS.end())
            continue;
        out.push_back(std::move(word));
    }
    return out;
}

ReasoningEngine::ReasoningEngine(std::shared_ptr<store::BrainFile> brain, std::shared_ptr<Teacher> teacher)
    : store_mutex_(std::make_shared<store::WriterFirstMutex>()),
      brain_(brain ? std::move(brain) : std::make_shared<store::BrainFile>()),
      graph_(std::make_shared<store::ConnectionGraph>()),
      procedures_(std::make_shared<store::ProcedureStore>()),
      contrasts_(std::make_shared<store::ContrastMemory>()),
      compression_(std::make_shared<store::CompressionEngine>()),
      teacher_(teacher ? std::move(teacher) : std::make_shared<Teacher>()) {
    // The engines take plain pointers, so the stores must exist by now. The order of the pointers
    // differs between the constructors, while the list of stores kept alive is the same for each.
    metaphor_ = keeping(std::make_unique<generate::MetaphorEngine>(graph_.get(), procedures_.get(), contrasts_.get(),
                                                                   compression_.get()),
                        graph_, procedures_, contrasts_, compression_);
    semantic_ = keeping(std::make_unique<knowledge::SemanticEncoder>(procedures_.get(), graph_.get(), contrasts_.get(),
                                                                     compression_.get()),
                        graph_, procedures_, contrasts_, compression_);
    knowledge_ = keeping(std::make_unique<knowledge::KnowledgeBase>(procedures_.get(), graph_.get(), contrasts_.get(),
                                                                    compression_.get()),
                         graph_, procedures_, contrasts_, compression_);
    response_gen_ = keeping(std::make_unique<generate::ResponseGenerator>(procedures_.get(), contrasts_.get(),
                                                                          graph_.get(), compression_.get()),
                            graph_, procedures_, contrasts_, compression_);
    explainer_ = keeping(std::make_unique<generate::Explainer>(procedures_.get(), contrasts_.get(), graph_.get(),
                                                               compression_.get()),
                         graph_, procedures_, contrasts_, compression_);
    // Its own self-analyzer learns into these stores; the compass only reports statistics here.
    engines_.analyzer = std::make_shared<SelfAnalyzer>(contrasts_, compression_, store_mutex_);
    // set_engines replaces the whole set, so a caller that fills an empty EnginePorts instead of a
    // copy of engines() loses this compass and the analyzer.
    engines_.emotion = std::make_shared<EmotionalCompass>();
}

ReasoningEngine::~ReasoningEngine() = default;

std::int64_t ReasoningEngine::next_node_id() const {
    // Count + 1 is the usual id, but restored graphs can have gaps and rebuilt ones renumber their nodes, so
    // that id may be taken; adding under it would silently replace the node there.
    const auto id = static_cast<std::int64_t>(graph_->node_count()) + 1;
    // With nodes 1, 2 and 4 the count gives id 4, which is taken, so the scan below finds 4 as the
    // largest and returns 5. With nodes 1, 2 and 5 the same id 4 is free and is used. An empty
    // graph gives 1.
    if (!graph_->get_node(id)) return id;
    std::int64_t largest = 0;
    for (const store::GraphNode& n : graph_->nodes()) largest = std::max(largest, n.node_id);
    return largest + 1;
}

// Procedure, node and links go in under one exclusive lock, so no reader that takes the lock sees
// only part of them. A requirement that has no node yet gets no link, and registering it later
// does not add one, so the order of registration matters.
void ReasoningEngine::register_procedure(store::Procedure proc) {
    std::unique_lock lock(*store_mutex_);
    const std::int64_t id = next_node_id();
    // Copied first, because proc is moved into the store before the graph needs its name and
    // requirements.
    const std::vector<std::string> requires_ = proc.requires_;
    const std::string name = proc.name;
    procedures_->add(std::move(proc));
    graph_->add_node(id, name, store::NodeType::PROCEDURE);
    for (const std::string& req : requires_)
        if (const store::GraphNode* target = graph_->get_by_name(req))
            graph_->add_edge(id, target->node_id, store::LinkType::REQUIRES);
}

// The node is added even when none of the related names has one; such names are skipped.
void ReasoningEngine::register_concept(const std::string& name, const std::vector<std::string>& related_to) {
    std::unique_lock lock(*store_mutex_);
    const std::int64_t id = next_node_id();
    graph_->add_node(id, name, store::NodeType::CONCEPT);
    for (const std::string& other : related_to)
        if (const store::GraphNode* target = graph_->get_by_name(other))
            graph_->add_edge_bidirectional(id, target->node_id, store::LinkType::SIMILAR);
}

Json ReasoningEngine::stats() const {
    Json out = Json::object();
    // The counters are read before the lock is taken, so they can lag slightly behind the store
    // counts below.
    out["problems_solved"] = problems_solved_.load();
    out["problems_failed"] = problems_failed_.load();
    out["teacher_calls"] = teacher_calls_.load();
    Json compression, metaphor, semantic, knowledge, response_gen, explainer;
    {
        // One shared lock over the whole block makes these figures belong to the same moment.
        // Asking a port in here could hang: the mutex is not recursive, and a second shared lock
        // could wait behind a writer that is itself waiting for the first.
        std::shared_lock lock(*store_mutex_);
        out["procedures"] = procedures_->count();
        out["contrasts"] = contrasts_->count();
        out["graph_nodes"] = graph_->node_count();
        out["graph_edges"] = graph_->edge_count();
        compression = compression_->stats();
        metaphor = metaphor_->stats();
        semantic = semantic_->stats();
        knowledge = knowledge_->stats();
        response_gen = response_gen_->stats();
        explainer = explainer_->stats();
    }
    // The ports lock inside their own calls, so they are read after the store lock is let go.
    const auto put = [&out](const char* key, const auto& port) {
        // An empty slot leaves its key out altogether, so users of the result must allow for
        // missing keys.
        if (port) out[key] = port->stats();
    };
    out["compression"] = std::move(compression);
    put("analogy", engines_.analogy);
    put("composer", engines_.composer);
    put("analyzer", engines_.analyzer);
    put("simulation", engines_.simulation);
    put("abstraction", engines_.abstraction);
    put("curiosity", engines_.curiosity);
    out["metaphor"] = std::move(metaphor);
    put("constraint_relax", engines_.constraint_relax);
    put("blend", engines_.blend);
    put("novelty", engines_.novelty);
    put("whatif", engines_.whatif);
    // The keys do not all match the slot names: goal_bt is reported as "goal_backtrack" and
    // beginner as "beginner_mind".
    put("goal_backtrack", engines_.goal_bt);
    put("beginner_mind", engines_.beginner);
    put("debate", engines_.debate);
    put("emotion", engines_.emotion);
    put("multi_brain", engines_.multi_brain);
    out["semantic"] = std::move(semantic);
    out["knowledge"] = std::move(knowledge);
    out["response_gen"] = std::move(response_gen);
    out["explainer"] = std::move(explainer);
    put("planner", engines_.planner);
    return out;
}

}  // namespace pipeline::brain::v2::reasoning
