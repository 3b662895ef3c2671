#pragma once
// Thinking protocols: sixteen named ways of thinking, each a short routine that fills a fixed Thai/English
// template from the question and its keywords, some enriched by the knowledge search, the causal engine,
// forward chaining, the goal backtracker or the time traveler. A collaborator that is missing or throws is
// treated as having found nothing.
//
// Threads: the protocols hold no state of their own; they may run on any thread as far as the collaborators
// allow (the engines guard themselves, the procedure map is a copy taken under the store lock).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/goal_backtrack.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/reasoning/time_traveler.h"

namespace pipeline::brain::v2::reasoning {
class CausalEngine;
class InferenceEngine;
class ReasoningEngine;
}  // namespace pipeline::brain::v2::reasoning

// The protocols have a result record of their own, apart from the pipeline's record of the same name.
namespace pipeline::brain::v2::thinking::protocols {

struct ThinkingResult {
    std::string thinking_type;
    std::string answer;
    double confidence = 0.0;
    std::vector<std::string> reasoning_chain;
    std::vector<std::string> sources;
};

struct ProtocolCollaborators {
    // The learned-knowledge search: entry maps with "title", at most `top_n` of them.
    std::function<std::vector<common::Json>(const std::string& text, int top_n)> search_fn;
    // The causal answer to a question: (text, confidence); an empty text is no answer.
    std::function<std::pair<std::string, double>(const std::string& question)> causal;
    // The facts forward chaining derives from the initial facts.
    std::function<std::vector<std::string>(const std::vector<std::string>& initial_facts)> forward_chain;
    std::shared_ptr<reasoning::GoalBacktracker> goal_backtracker;
    std::shared_ptr<reasoning::TimeTravelerEngine> time_traveler;
    // A copy of the stored procedures, in store order.
    std::function<reasoning::ProcedureMap()> procedures;

    // Wires the landed engines; any of them may be null.
    static ProtocolCollaborators of_engines(
        std::function<std::vector<common::Json>(const std::string&, int)> search_fn,
        std::shared_ptr<reasoning::CausalEngine> causal, std::shared_ptr<reasoning::GoalBacktracker> goal_backtracker,
        std::shared_ptr<reasoning::TimeTravelerEngine> time_traveler,
        std::shared_ptr<reasoning::InferenceEngine> inference, std::shared_ptr<const reasoning::ReasoningEngine> reasoning);
};

class ThinkingProtocols {
  public:
    using Keywords = std::vector<std::string>;

    explicit ThinkingProtocols(ProtocolCollaborators collaborators = {});

    ThinkingResult deductive(const std::string& question, const Keywords& keywords, const common::Json& context = nullptr);
    ThinkingResult inductive(const std::string& question, const Keywords& keywords, const common::Json& context = nullptr);
    ThinkingResult abductive(const std::string& question, const Keywords& keywords, const common::Json& context = nullptr);
    ThinkingResult analogical(const std::string& question, const Keywords& keywords, const common::Json& context = nullptr);
    ThinkingResult causal(const std::string& question, const Keywords& keywords, const common::Json& context = nullptr);
    ThinkingResult counterfactual(const std::string& question, const Keywords& keywords,
                                  const common::Json& context = nullptr);
    ThinkingResult critical(const std::string& question, const Keywords& keywords, const common::Json& context = nullptr);
    ThinkingResult creative(const std::string& question, const Keywords& keywords, const common::Json& context = nullptr);
    ThinkingResult systems(const std::string& question, const Keywords& keywords, const common::Json& context = nullptr);
    ThinkingResult probabilistic(const std::string& question, const Keywords& keywords,
                                 const common::Json& context = nullptr);
    ThinkingResult dialectical(const std::string& question, const Keywords& keywords,
                               const common::Json& context = nullptr);
    ThinkingResult metacognitive(const std::string& question, const Keywords& keywords,
                                 const std::string& thinking_type_used = "", const common::Json& context = nullptr);
    ThinkingResult convergent(const std::string& question, const Keywords& keywords, const common::Json& context = nullptr);
    ThinkingResult divergent(const std::string& question, const Keywords& keywords, const common::Json& context = nullptr);
    ThinkingResult forward_chaining(const std::string& question, const Keywords& keywords,
                                    const common::Json& context = nullptr);
    ThinkingResult backward_chaining(const std::string& question, const Keywords& keywords,
                                     const common::Json& context = nullptr);

    // Dispatches by protocol name; an unknown name answers "Unknown thinking type: <name>" at 0.0.
    ThinkingResult execute(const std::string& thinking_type, const std::string& question, const Keywords& keywords,
                           const common::Json& context = nullptr);

  private:
    std::vector<std::string> titles(const std::string& text, int top_n) const;
    std::pair<std::string, double> causal_answer(const std::string& question) const;
    std::vector<std::string> derived_facts(const std::string& question) const;

    ProtocolCollaborators c_;
};

}  // namespace pipeline::brain::v2::thinking::protocols

namespace pipeline::brain::v2::thinking {
using protocols::ProtocolCollaborators;
using protocols::ThinkingProtocols;
}  // namespace pipeline::brain::v2::thinking
