/*
 * Turns the procedures that match a question into votes and reduces those to one answer with
 * agreement, diversity and confidence figures. `aggregate` groups matches by domain, picks voters,
 * words and weighs their votes, then tallies equal texts. All of that works on local data; the
 * lock is taken only at the end, to add the result to the history and the totals that `stats`
 * averages.
 */
#include "pipeline/brain/v2/thinking/wisdom_crowds.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/thinking/deliberation_words.h"

namespace pipeline::brain::v2::thinking {

using common::Json;

namespace {

constexpr std::size_t MAX_VOTERS = 10;
constexpr std::size_t VOTERS_PER_DOMAIN = 2;

// Procedures without a domain share the "general" group, and so its voter limit, with those that
// name it outright.
std::string domain_of(const store::Procedure& p) { return p.domain.empty() ? "general" : p.domain; }

// The text joins a step-count label to the description, or to the name if there is none. Two
// procedures therefore vote alike only when both parts match: 2 steps and 3 steps give different
// votes even for one description.
std::string vote_of(const store::Procedure& p) {
    const std::string what = p.description.empty() ? p.name : p.description;
    // A procedure known only by its description has no steps to judge.
    if (p.steps.empty()) return "แนะนำ: " + what;
    if (p.steps.size() <= 2) return "วิธีง่าย: " + what;
    if (p.steps.size() <= 5) return "วิธีปานกลาง: " + what;
    return "วิธีซับซ้อน: " + what;
}

}  // namespace

std::string CrowdResult::summary() const {
    return "Crowd: " + common::cp_prefix(question, 40) + " | โหวต: " + std::to_string(votes.size()) +
           " | เห็นด้วย: " + common::fixed_text(agreement_ratio * 100.0, 0) +
           "% | หลากหลาย: " + common::fixed_text(diversity_score * 100.0, 0) + "%";
}

WisdomOfCrowds::WisdomOfCrowds(std::size_t min_voters) : min_voters_(min_voters) {}

CrowdResult WisdomOfCrowds::aggregate(const std::string& question, const reasoning::ProcedureMap& procedures,
                                      const TrackRecord& track_record) {
    CrowdResult result;
    result.question = question;
    const auto words = lower_word_set(question);

    // Matching procedures by domain, the domains in the order they first appear.
    std::vector<std::pair<std::string, std::vector<const store::Procedure*>>> by_domain;
    for (const store::Procedure& p : procedures.records()) {
        const std::string domain = domain_of(p);
        auto it = std::find_if(by_domain.begin(), by_domain.end(),
                               [&](const auto& d) { return d.first == domain; });
        // The group is made before the match test, so a domain's place is set by its first
        // procedure, matching or not. A group left empty adds no voters.
        if (it == by_domain.end()) {
            by_domain.emplace_back(domain, std::vector<const store::Procedure*>{});
            it = std::prev(by_domain.end());
        }
        if (names_a_word(p, words, true)) it->second.push_back(&p);
    }
    std::vector<const store::Procedure*> voters;
    for (const auto& [domain, list] : by_domain)
        for (std::size_t i = 0; i < list.size() && i < VOTERS_PER_DOMAIN; ++i) voters.push_back(list[i]);
    // Voters are cut from the end: with six domains of two matches each, the sixth domain loses
    // both.
    if (voters.size() > MAX_VOTERS) voters.resize(MAX_VOTERS);
    // Too few matches discards them all and takes the first `min_voters_` records in map order,
    // whether they match or not. The domain limit does not apply here.
    if (voters.size() < min_voters_) {
        voters.clear();
        for (const store::Procedure& p : procedures.records()) {
            if (voters.size() >= min_voters_) break;
            voters.push_back(&p);
        }
    }

    for (const store::Procedure* p : voters) {
        // A voter without a track record weighs 0.5.
        auto w = track_record.find(p->name);
        result.votes.push_back(
            CrowdVote{p->name, vote_of(*p), w == track_record.end() ? 0.5 : w->second, domain_of(*p)});
    }

    if (result.votes.empty()) {
        result.aggregated_answer = "ไม่มีโหวต";
    } else {
        // Totals and counts per vote text, in the order the texts first appear.
        struct Tally {
            std::string vote;
            double weight = 0.0;
            std::size_t count = 0;
        };
        std::vector<Tally> tallies;
        std::unordered_set<std::string> domains;
        for (const CrowdVote& v : result.votes) {
            domains.insert(v.domain);
            auto it = std::find_if(tallies.begin(), tallies.end(),
                                   [&](const Tally& t) { return t.vote == v.vote; });
            if (it == tallies.end()) {
                tallies.push_back({v.vote, 0.0, 0});
                it = std::prev(tallies.end());
            }
            it->weight += v.weight;
            ++it->count;
        }
        const Tally* heaviest = &tallies.front();
        std::size_t most = 0;
        for (const Tally& t : tallies) {
            // The strict comparison leaves a tie with the text that appeared first.
            if (t.weight > heaviest->weight) heaviest = &t;
            // Agreement counts heads, not weight, so the largest count can belong to a text other
            // than the heaviest.
            most = std::max(most, t.count);
        }
        const double n = static_cast<double>(result.votes.size());
        result.aggregated_answer = heaviest->vote;
        result.agreement_ratio = static_cast<double>(most) / n;
        // Three votes with two alike, from two domains, give agreement 2/3 and diversity min(1,
        // 4/3) = 1, so the confidence below is 0.4 + 0.4 = 0.8.
        result.diversity_score = std::min(1.0, 2.0 * static_cast<double>(domains.size()) / n);
    }
    // With no votes both ratios are still zero, and so is the confidence.
    result.confidence = 0.6 * result.agreement_ratio + 0.4 * result.diversity_score;

    std::lock_guard lock(mu_);
    ++total_;
    votes_sum_ += result.votes.size();
    agreement_sum_ += result.agreement_ratio;
    history_.push_back(result);
    // Each call adds one result, so dropping one is enough to keep the limit.
    if (history_.size() > MAX_DELIBERATION_HISTORY) history_.pop_front();
    return result;
}

Json WisdomOfCrowds::stats() const {
    std::lock_guard lock(mu_);
    const double n = static_cast<double>(std::max<std::size_t>(total_, 1));
    return Json{{"total_aggregations", total_},
                {"avg_voters", total_ ? static_cast<double>(votes_sum_) / n : 0.0},
                {"avg_agreement", total_ ? agreement_sum_ / n : 0.0}};
}

}  // namespace pipeline::brain::v2::thinking
