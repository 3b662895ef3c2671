#pragma once
// The reasoning engine: the brain engine's problem solver over its procedural memory. It owns the four shared
// stores (connection graph, procedure store, contrast memory, compression engine), the knowledge base and the
// engines built over them, and answers a problem by trying in order a planned procedure, an analogy, a metaphor,
// the knowledge base and a teacher, learning every outcome back into the stores.
//
// Threads: `think`, `stats`, `register_procedure` and `register_concept` may be called from any thread at once.
// One writer-first mutex (`store_mutex()`) guards the stores, the knowledge base and the landed engines; each
// access holds it for that access only, shared for reads and exclusive for changes. Whoever else touches the
// stores takes it the same way. It is not recursive, and nobody calls an engine port, a teacher, the network
// or the pipeline while holding it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/reasoning/reasoning_teachers.h"
#include "pipeline/brain/v2/store/reply_provenance.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class BrainFile;
class ConnectionGraph;
class ProcedureStore;
class ContrastMemory;
class CompressionEngine;
struct Procedure;
}  // namespace pipeline::brain::v2::store
namespace pipeline::brain::v2::knowledge {
class KnowledgeBase;
class SemanticEncoder;
}  // namespace pipeline::brain::v2::knowledge
namespace pipeline::brain::v2::generate {
class MetaphorEngine;
class ResponseGenerator;
class Explainer;
}  // namespace pipeline::brain::v2::generate

namespace pipeline::brain::v2::reasoning {

// Problems longer than this many characters are refused before anything is tried.
inline constexpr std::size_t MAX_PROBLEM_CHARS = 10000;

// The outcome of one `think`. `answer` is null when there is none.
struct ThinkResult {
    std::string problem;
    common::Json answer;
    std::string method_used;
    std::string procedure_used;
    double confidence = 0.0;
    std::vector<std::string> steps_taken;
    bool learned = false;
    bool asked_teacher = false;
    std::string error;
    // Where the answer came from, said where it was made; unknown (refused by the answer gate) when the
    // maker said nothing. Not part of to_dict().
    store::ReplyProvenance provenance;

    bool success() const { return !answer.is_null() && error.empty(); }
    // The nine fields under their own names, then "success".
    common::Json to_dict() const;
};

// Keywords of a problem: lower-cased, commas and full stops as blanks, split at white space, without words of
// one character and the stop words; order and repeats kept.
std::vector<std::string> extract_keywords(const std::string& problem);

// What a knowledge-base fact declares of itself, as its maker wrote it: about its topic, named by the topic,
// its first keyword and its first keyword in English letters (its English name; the keywords after it are
// related words, not names), stating what its own question asks (what it is, its capital, ...). A fact whose
// question asks several things, or that has no topic, is declared by its question alone.
store::ReplyProvenance knowledge_fact_provenance(std::string entry_id, const std::string& topic,
                                                 const std::string& question,
                                                 const std::vector<std::string>& keywords);

class ReasoningEngine {
  public:
    // `brain` defaults to a new empty brain file, `teacher` to the base Teacher (which never answers). The
    // stores start empty.
    explicit ReasoningEngine(std::shared_ptr<store::BrainFile> brain = nullptr,
                             std::shared_ptr<Teacher> teacher = nullptr);
    ~ReasoningEngine();
    ReasoningEngine(const ReasoningEngine&) = delete;
    ReasoningEngine& operator=(const ReasoningEngine&) = delete;

    // `context` is a map; "inputs" (a map) is handed to procedure execution and "expected" verifies the answer.
    // A context or inputs that is not a map counts as empty. Never throws.
    ThinkResult think(const std::string& problem, const common::Json& context = common::Json::object());
    // {"problems_solved", "problems_failed", "teacher_calls", "procedures", "contrasts", "graph_nodes",
    //  "graph_edges"} and the statistics of each engine present.
    common::Json stats() const;
    // Stores the procedure and gives it a PROCEDURE node with REQUIRES links to the nodes its requirements name.
    void register_procedure(store::Procedure proc);
    // Adds a CONCEPT node with two-way SIMILAR links to the existing nodes among `related_to`.
    void register_concept(const std::string& name, const std::vector<std::string>& related_to = {});
    // Sets the three outcome counters, for a restored state that keeps its totals.
    void restore_counters(std::size_t solved, std::size_t failed, std::size_t teacher_calls) {
        problems_solved_ = solved;
        problems_failed_ = failed;
        teacher_calls_ = teacher_calls;
    }

    // The mutex every access to the stores, the knowledge base and the landed engines holds.
    store::WriterFirstMutex& store_mutex() const { return *store_mutex_; }
    const std::shared_ptr<store::WriterFirstMutex>& shared_store_mutex() const { return store_mutex_; }

    // The parts, shared; each keeps the stores it was built over alive. Access them under store_mutex().
    const std::shared_ptr<store::BrainFile>& brain() const { return brain_; }
    const std::shared_ptr<store::ConnectionGraph>& graph() const { return graph_; }
    const std::shared_ptr<store::ProcedureStore>& procedures() const { return procedures_; }
    const std::shared_ptr<store::ContrastMemory>& contrasts() const { return contrasts_; }
    const std::shared_ptr<store::CompressionEngine>& compression() const { return compression_; }
    const std::shared_ptr<Teacher>& teacher() const { return teacher_; }
    const std::shared_ptr<generate::MetaphorEngine>& metaphor() const { return metaphor_; }
    const std::shared_ptr<knowledge::SemanticEncoder>& semantic() const { return semantic_; }
    const std::shared_ptr<knowledge::KnowledgeBase>& knowledge() const { return knowledge_; }
    const std::shared_ptr<generate::ResponseGenerator>& response_gen() const { return response_gen_; }
    const std::shared_ptr<generate::Explainer>& explainer() const { return explainer_; }

    // The procedural and deliberation engines; empty slots are skipped. The engine builds its own self-analyzer
    // and emotional compass; the others are handed in (copy `engines()`, fill slots, `set_engines`). Set them
    // before the engine is shared between threads.
    const EnginePorts& engines() const { return engines_; }
    void set_engines(EnginePorts engines) { engines_ = std::move(engines); }

  private:
    struct Attempt;
    void solve(Attempt& a);
    bool run_plan(Attempt& a);
    void try_analogy(Attempt& a);
    void try_abstraction(Attempt& a);
    void try_metaphor(Attempt& a);
    void try_constraint_relax(Attempt& a);
    void try_knowledge(Attempt& a);
    void ask_teacher(Attempt& a);
    common::Json execute(const std::string& procedure, const common::Json& inputs);
    void learn_success(const Attempt& a, const std::string& procedure, const std::string& method);
    void learn_failure(const Attempt& a, const std::string& method, const std::string& reason);
    void learn_from_teacher(const Attempt& a, const common::Json& answer);
    // Id for a new graph node; call under the exclusive lock.
    std::int64_t next_node_id() const;

    std::shared_ptr<store::WriterFirstMutex> store_mutex_;
    std::shared_ptr<store::BrainFile> brain_;
    std::shared_ptr<store::ConnectionGraph> graph_;
    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::ContrastMemory> contrasts_;
    std::shared_ptr<store::CompressionEngine> compression_;
    std::shared_ptr<Teacher> teacher_;
    EnginePorts engines_;
    std::shared_ptr<generate::MetaphorEngine> metaphor_;
    std::shared_ptr<knowledge::SemanticEncoder> semantic_;
    std::shared_ptr<knowledge::KnowledgeBase> knowledge_;
    std::shared_ptr<generate::ResponseGenerator> response_gen_;
    std::shared_ptr<generate::Explainer> explainer_;

    std::atomic<std::size_t> problems_solved_{0};
    std::atomic<std::size_t> problems_failed_{0};
    std::atomic<std::size_t> teacher_calls_{0};
};

}  // namespace pipeline::brain::v2::reasoning
