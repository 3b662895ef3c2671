#pragma once
// Adversarial debate: argues a question for and against over several rounds. The pro side collects supporting
// evidence (best methods, stored procedures named by the question, rebuttals of the last con arguments), the
// con side opposing evidence (methods to avoid, procedure constraints, counters to the last pro arguments);
// the side with more evidence wins the round and the win count decides the conclusion.
//
// Threads: every method may be called from any thread. The stores are read under the store mutex held
// shared, once per round; the counters are atomics.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class ConnectionGraph;
class ProcedureStore;
class ContrastMemory;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::thinking {

struct DebateArgument {
    std::string side;  // "pro" or "con"
    std::string claim;
    std::string evidence;
    double confidence = 0.0;

    common::Json to_dict() const;
};

struct DebateRound {
    int round_num = 1;
    DebateArgument pro_argument;
    DebateArgument con_argument;
    std::string winner;

    // {"round", "pro", "con", "winner"}
    common::Json to_dict() const;
};

struct DebateResult {
    std::string question;
    std::vector<DebateRound> rounds;
    std::string conclusion;
    double confidence = 0.0;
    int total_rounds = 0;
    int pro_wins = 0;
    int con_wins = 0;

    common::Json to_dict() const;
};

// Keywords of a question: lower-cased, "?" removed, "," as a blank, without one-character and stop words.
std::vector<std::string> debate_keywords(const std::string& question);

class AdversarialDebate : public reasoning::EnginePort {
  public:
    // Empty stores of its own stand in for missing ones (the graph is kept but not read).
    explicit AdversarialDebate(std::shared_ptr<store::ProcedureStore> procedures = nullptr,
                               std::shared_ptr<store::ContrastMemory> contrasts = nullptr,
                               std::shared_ptr<store::ConnectionGraph> graph = nullptr,
                               std::shared_ptr<store::WriterFirstMutex> store_mutex = nullptr);

    // No rounds for 0 or fewer.
    DebateResult debate(const std::string& question, int max_rounds = 5);
    // {"total_debates", "total_rounds", "avg_rounds_per_debate"}
    common::Json stats() const override;

  private:
    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::ContrastMemory> contrasts_;
    std::shared_ptr<store::ConnectionGraph> graph_;
    std::shared_ptr<store::WriterFirstMutex> store_mutex_;
    std::atomic<std::size_t> total_debates_{0};
    std::atomic<std::size_t> total_rounds_{0};
};

}  // namespace pipeline::brain::v2::thinking
