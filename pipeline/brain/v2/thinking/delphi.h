#pragma once
// Delphi method over stored procedures: the procedures whose names or tags share a word with the question are
// the experts; each gives an answer, the most frequent answer and its share are taken, and further rounds
// follow until the share reaches the consensus threshold or the rounds run out.
//
// Threads: every method may be called from any thread; the history and the running totals are guarded by
// `mu_`. It reads only the procedure map it is given. The newest MAX_DELIBERATION_HISTORY results are kept.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::reasoning {
class ProcedureMap;
}

namespace pipeline::brain::v2::thinking {

// The deliberation engines keep their newest this many results.
inline constexpr std::size_t MAX_DELIBERATION_HISTORY = 1000;

struct ExpertOpinion {
    std::string expert_id;
    std::string answer;
    double confidence = 0.0;
    std::string reasoning;
};

struct DelphiRound {
    int round_number = 1;
    std::vector<ExpertOpinion> opinions;
    double consensus_score = 0.0;
    std::string dominant_answer;
};

struct DelphiResult {
    std::string question;
    std::vector<DelphiRound> rounds;
    std::string final_answer;
    bool consensus_reached = false;
    double confidence = 0.0;

    // "Delphi: <question, 50> | รอบ: <rounds> | ฉันทามติ: <ใช่ or ไม่> | คำตอบ: <final answer, 30>"
    std::string summary() const;
};

class DelphiEngine {
  public:
    explicit DelphiEngine(int max_rounds = 3, double consensus_threshold = 0.7);

    DelphiResult deliberate(const std::string& question, const reasoning::ProcedureMap& procedures);
    // {"total_deliberations", "consensus_reached", "avg_rounds"}
    common::Json stats() const;

  private:
    int max_rounds_;
    double consensus_threshold_;
    mutable std::mutex mu_;  // guards everything below
    std::deque<DelphiResult> history_;
    std::size_t total_ = 0;
    std::size_t reached_ = 0;
    std::size_t rounds_sum_ = 0;
};

}  // namespace pipeline::brain::v2::thinking
