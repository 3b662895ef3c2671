#pragma once
// Wisdom of crowds over stored procedures: up to two matching procedures per domain (at most ten voters)
// each cast a vote that describes its own method as simple, medium or complex; votes are weighted by an
// optional track record, and the winning vote is reported with the crowd's agreement and domain diversity.
//
// Threads: every method may be called from any thread; the history and the running totals are guarded by
// `mu_`. It reads only the procedure map it is given. The newest MAX_DELIBERATION_HISTORY results are kept.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/thinking/delphi.h"

namespace pipeline::brain::v2::thinking {

struct CrowdVote {
    std::string voter_id;
    std::string vote;
    double weight = 0.0;
    std::string domain;
};

struct CrowdResult {
    std::string question;
    std::vector<CrowdVote> votes;
    std::string aggregated_answer;
    double agreement_ratio = 0.0;
    double diversity_score = 0.0;
    double confidence = 0.0;

    // "Crowd: <question, 40> | โหวต: <n> | เห็นด้วย: <agreement>% | หลากหลาย: <diversity>%"
    std::string summary() const;
};

// Procedure name -> weight of its vote.
using TrackRecord = std::unordered_map<std::string, double>;

class WisdomOfCrowds {
  public:
    explicit WisdomOfCrowds(std::size_t min_voters = 3);

    CrowdResult aggregate(const std::string& question, const reasoning::ProcedureMap& procedures,
                          const TrackRecord& track_record = {});
    // {"total_aggregations", "avg_voters", "avg_agreement"}
    common::Json stats() const;

  private:
    std::size_t min_voters_;
    mutable std::mutex mu_;  // guards everything below
    std::deque<CrowdResult> history_;
    std::size_t total_ = 0;
    std::size_t votes_sum_ = 0;
    double agreement_sum_ = 0.0;
};

}  // namespace pipeline::brain::v2::thinking
