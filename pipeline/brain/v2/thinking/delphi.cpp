/*
 * Chooses up to eight experts from the procedures a question names, polls them round by round and
 * takes the most frequent answer of the last round held. The first round derives opinions from the
 * procedures; later ones carry over the previous round's answers with less confidence. The polling
 * works on local data without a lock, and only the final bookkeeping touches the shared history
 * and totals.
 */
#include "pipeline/brain/v2/thinking/delphi.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "common/text.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/thinking/deliberation_words.h"

namespace pipeline::brain::v2::thinking {

using common::Json;

namespace {

constexpr std::size_t MAX_EXPERTS = 8;

// The answer contains the procedure's name, so experts with different names give different answers
// even when their descriptions are equal.
ExpertOpinion first_opinion(const store::Procedure& p) {
    ExpertOpinion o;
    o.expert_id = p.name;
    o.answer = "ใช้ " + p.name + ": " + (p.description.empty() ? p.name : p.description);
    // Ranges from 0.5 to 0.8: a procedure with tests and no requirements gets 0.5 + 0.2 + 0.1.
    o.confidence = std::min(1.0, 0.5 + (p.tests.empty() ? 0.0 : 0.2) + (p.requires_.empty() ? 0.1 : 0.0));
    o.reasoning = "จาก " + p.name + " procedure";
    return o;
}

}  // namespace

std::string DelphiResult::summary() const {
    return "Delphi: " + common::cp_prefix(question, 50) + " | รอบ: " + std::to_string(rounds.size()) +
           " | ฉันทามติ: " + (consensus_reached ? "ใช่" : "ไม่") +
           " | คำตอบ: " + common::cp_prefix(final_answer, 30);
}

DelphiEngine::DelphiEngine(int max_rounds, double consensus_threshold)
    : max_rounds_(max_rounds), consensus_threshold_(consensus_threshold) {}

DelphiResult DelphiEngine::deliberate(const std::string& question,
                                      const reasoning::ProcedureMap& procedures) {
    DelphiResult result;
    result.question = question;
    const auto words = lower_word_set(question);
    std::vector<const store::Procedure*> experts;
    for (const store::Procedure& p : procedures.records()) {
        // The first matches in record order are taken; there is no ranking, so later matches are
        // not heard.
        if (experts.size() >= MAX_EXPERTS) break;
        if (names_a_word(p, words, true)) experts.push_back(&p);
    }

    if (experts.empty()) {
        result.final_answer = "ไม่มี expert ที่เกี่ยวข้อง";
    } else {
        std::unordered_map<std::string, ExpertOpinion> previous;
        // With a round limit of 0 or less nothing is polled, and the answer stays empty with zero
        // confidence.
        for (int r = 1; r <= max_rounds_; ++r) {
            DelphiRound round;
            round.round_number = r;
            for (const store::Procedure* p : experts) {
                if (r == 1) {
                    round.opinions.push_back(first_opinion(*p));
                } else if (auto it = previous.find(p->name); it != previous.end()) {
                    // The answer is repeated unchanged, so the share of each answer stays as it
                    // was; only the confidence falls, for example 0.6, 0.54, 0.486.
                    round.opinions.push_back(ExpertOpinion{p->name, it->second.answer,
                                                           it->second.confidence * 0.9,
                                                           "ยืนยันจากรอบ " + std::to_string(r - 1)});
                } else {
                    round.opinions.push_back(ExpertOpinion{p->name, "ใช้ " + p->name, 0.4, "ความเห็นเพิ่มเติม"});
                }
            }
            // The most frequent answer; the first given wins a tie.
            std::vector<std::pair<std::string, std::size_t>> counts;
            for (const ExpertOpinion& o : round.opinions) {
                auto it = std::find_if(counts.begin(), counts.end(),
                                       [&](const auto& c) { return c.first == o.answer; });
                if (it == counts.end())
                    counts.emplace_back(o.answer, 1);
                else
                    ++it->second;
            }
            // max_element returns the first of equal maxima and `counts` is in order of first
            // mention, which gives the tie rule. It cannot be empty, as there is at least one
            // expert.
            const auto top = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            });
            round.dominant_answer = top->first;
            round.consensus_score =
                static_cast<double>(top->second) / static_cast<double>(round.opinions.size());
            // Written in every round, so the last one stands if the rounds run out. The confidence
            // is the share of the top answer, not the experts' own confidence.
            result.final_answer = round.dominant_answer;
            result.confidence = round.consensus_score;
            const bool reached = round.consensus_score >= consensus_threshold_;
            previous.clear();
            for (const ExpertOpinion& o : round.opinions) previous.emplace(o.expert_id, o);
            // Moves the round away, so the consensus test and the copy into `previous` have to
            // come before it.
            result.rounds.push_back(std::move(round));
            if (reached) {
                result.consensus_reached = true;
                break;
            }
        }
    }

    // Taken only now, so that deliberations on several threads can run side by side.
    std::lock_guard lock(mu_);
    ++total_;
    if (result.consensus_reached) ++reached_;
    // A call without experts adds 0 rounds but still counts in the total, which lowers the
    // average.
    rounds_sum_ += result.rounds.size();
    history_.push_back(result);
    // Each call adds one result, so dropping one is enough to keep the limit.
    if (history_.size() > MAX_DELIBERATION_HISTORY) history_.pop_front();
    return result;
}

Json DelphiEngine::stats() const {
    std::lock_guard lock(mu_);
    return Json{
        {"total_deliberations", total_},
        {"consensus_reached", reached_},
        {"avg_rounds", total_ ? static_cast<double>(rounds_sum_) / static_cast<double>(total_) : 0.0}};
}

}  // namespace pipeline::brain::v2::thinking
