/*
 * Stages a debate for and against a question, using evidence taken from the stored contrasts and
 * procedures. The question is cut into keywords, the stores are read once under a shared lock, and
 * each round then builds one argument per side from that evidence plus replies to the other side's
 * latest claims. The higher score wins the round, and the balance of wins gives the conclusion and
 * the confidence. Two counters run across debates and feed stats.
 */
#include "pipeline/brain/v2/thinking/debate.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::v2::thinking {

using common::Json;

namespace {

// Compared with lower-case words, so entries added here must be lower case as well.
constexpr std::array<std::string_view, 17> DEBATE_STOP_WORDS = {"an",  "be",     "to", "of",   "is",  "for",
                                                                "are", "use",    "a",  "we",   "the", "can",
                                                                "in",  "should", "it", "this", "that"};

// Each "; "-joined part is one piece of evidence, and so is each ";" inside a reason.
std::size_t evidence_count(const std::string& evidence) {
    // "a: x; b: y" holds one semicolon and counts as two pieces. Empty text needs its own case, or
    // it would count as one.
    if (evidence.empty()) return 0;
    return static_cast<std::size_t>(std::count(evidence.begin(), evidence.end(), ';')) + 1;
}

// Confidence grows by 0.25 for each part and is full at four. With no parts the fallback text
// stands in as evidence, so the argument still counts as one piece but has a confidence of 0.
DebateArgument argue(const std::string& side, std::string claim, const std::vector<std::string>& parts,
                     const char* fallback) {
    DebateArgument a;
    a.side = side;
    a.claim = std::move(claim);
    a.evidence = parts.empty() ? fallback : common::join(parts, "; ");
    a.confidence = std::min(0.25 * static_cast<double>(parts.size()), 1.0);
    return a;
}

// The number of pieces outweighs confidence and has no cap. Two parts without inner semicolons
// score 0.6 * 2 + 0.4 * 0.5 = 1.4, and a bare fallback scores 0.6.
double score_of(const DebateArgument& a) {
    return 0.6 * static_cast<double>(evidence_count(a.evidence)) + 0.4 * a.confidence;
}

}  // namespace

// Rounding happens just in this output; the stored confidence keeps its full value for scoring.
Json DebateArgument::to_dict() const {
    return Json{{"side", side},
                {"claim", claim},
                {"evidence", evidence},
                {"confidence", common::py_round(confidence, 3)}};
}

Json DebateRound::to_dict() const {
    return Json{{"round", round_num},
                {"pro", pro_argument.to_dict()},
                {"con", con_argument.to_dict()},
                {"winner", winner}};
}

Json DebateResult::to_dict() const {
    Json list = Json::array();
    for (const DebateRound& r : rounds) list.push_back(r.to_dict());
    return Json{{"question", question},         {"rounds", std::move(list)},
                {"conclusion", conclusion},     {"confidence", common::py_round(confidence, 3)},
                {"total_rounds", total_rounds}, {"pro_wins", pro_wins},
                {"con_wins", con_wins}};
}

// "Should we use quick_sort, or heap?" becomes quick_sort, or, heap: the stop words go, while "or"
// stays because it is not in the list and has two characters. Question marks are deleted but
// commas become spaces, so "a1,b1" splits in two. Order and repeats are kept, which means a word
// used twice brings its evidence in twice.
std::vector<std::string> debate_keywords(const std::string& question) {
    std::string text = common::replace_all(common::lower(question), "?", "");
    std::replace(text.begin(), text.end(), ',', ' ');
    std::vector<std::string> out;
    for (std::string& w : common::split(text))
        if (common::cp_length(w) > 1 &&
            std::find(DEBATE_STOP_WORDS.begin(), DEBATE_STOP_WORDS.end(), w) == DEBATE_STOP_WORDS.end())
            out.push_back(std::move(w));
    return out;
}

// A null store is replaced by an empty one, so debate can use all of them unchecked. When the
// stores are shared, the mutex passed in must be the one their writers lock; a mutex created here
// is known to this object alone.
AdversarialDebate::AdversarialDebate(std::shared_ptr<store::ProcedureStore> procedures,
                                     std::shared_ptr<store::ContrastMemory> contrasts,
                                     std::shared_ptr<store::ConnectionGraph> graph,
                                     std::shared_ptr<store::WriterFirstMutex> store_mutex)
    : procedures_(procedures ? std::move(procedures) : std::make_shared<store::ProcedureStore>()),
      contrasts_(contrasts ? std::move(contrasts) : std::make_shared<store::ContrastMemory>()),
      graph_(graph ? std::move(graph) : std::make_shared<store::ConnectionGraph>()),
      store_mutex_(store_mutex ? std::move(store_mutex) : std::make_shared<store::WriterFirstMutex>()) {}

DebateResult AdversarialDebate::debate(const std::string& question, int max_rounds) {
    ++total_debates_;
    DebateResult result;
    result.question = question;
    const std::vector<std::string> keywords = debate_keywords(question);
    // The first keyword stands for the whole question in both claims.
    const std::string subject = keywords.empty() ? "this approach" : keywords.front();

    // What the stores say does not change between rounds of one debate, so it is read once.
    std::vector<std::string> support, opposition;
    {
        // Held while the stores are read and the strings are built, since get returns a pointer
        // into a store. What leaves this block is copied text, so the rounds run without the lock.
        std::shared_lock lock(*store_mutex_);
        for (const std::string& k : keywords)
            if (auto best = contrasts_->best_for(k)) support.push_back(best->name + ": " + best->reason);
        for (const std::string& k : keywords)
            if (const store::Procedure* p = procedures_->get(k)) {
                std::string text =
                    "procedure '" + p->name + "' exists (" + std::to_string(p->steps.size()) + " steps";
                // Gives, for example, "procedure 'x' exists (5 steps, 2 tests)"; the closing
                // bracket is added when the text is stored.
                if (!p->tests.empty()) text += ", " + std::to_string(p->tests.size()) + " tests";
                support.push_back(text + ")");
            }
        for (const std::string& k : keywords)
            for (const auto& [method, reason] : contrasts_->should_avoid(k))
                opposition.push_back("avoid " + method + ": " + reason);
        for (const std::string& k : keywords)
            if (const store::Procedure* p = procedures_->get(k))
                for (const std::string& c : p->constraints) opposition.push_back("constraint: " + c);
    }

    std::vector<DebateArgument> pros, cons;
    for (int i = 1; i <= max_rounds; ++i) {
        // Each round starts from fresh copies of the stored evidence, so replies from earlier
        // rounds do not pile up.
        std::vector<std::string> pro_parts = support, con_parts = opposition;
        // Answers at most the last two opposing claims: none in round 1, one in round 2, two from
        // round 3 on. The size test comes first because subtracting 2 from a smaller unsigned size
        // would wrap to a huge index.
        for (std::size_t j = cons.size() > 2 ? cons.size() - 2 : 0; j < cons.size(); ++j)
            pro_parts.push_back("rebuttal to '" + cons[j].claim + "': evidence supports approach");
        for (std::size_t j = pros.size() > 2 ? pros.size() - 2 : 0; j < pros.size(); ++j)
            con_parts.push_back("counter to '" + pros[j].claim + "': alternatives may exist");
        DebateRound round;
        round.round_num = i;
        round.pro_argument =
            argue("pro", "Yes, " + subject + " is appropriate", pro_parts, "general support");
        round.con_argument = argue("con", "No, " + subject + " has risks", con_parts, "general caution");
        // A tie goes to pro, so every round has a winner. With no support and one plain objection,
        // round 1 is 0.6 against 0.7 and con wins; with nothing stored for either side both score
        // 0.6 and pro takes it.
        round.winner = score_of(round.pro_argument) >= score_of(round.con_argument) ? "pro" : "con";
        (round.winner == "pro" ? result.pro_wins : result.con_wins) += 1;
        // Added after both arguments are built, so neither side replies to a claim from the same
        // round. They are copied from the round before it is moved away below.
        pros.push_back(round.pro_argument);
        cons.push_back(round.con_argument);
        result.rounds.push_back(std::move(round));
        ++total_rounds_;
    }

    // A limit of zero or less runs no rounds and is reported as 0, which leads to "Inconclusive:
    // tied 0-0".
    result.total_rounds = std::max(max_rounds, 0);
    const int decided = result.pro_wins + result.con_wins;
    if (result.pro_wins > result.con_wins)
        result.conclusion = "Supported: pro wins " + std::to_string(result.pro_wins) + "/" +
                            std::to_string(decided) + " rounds";
    else if (result.con_wins > result.pro_wins)
        result.conclusion = "Opposed: con wins " + std::to_string(result.con_wins) + "/" +
                            std::to_string(decided) + " rounds";
    else
        result.conclusion =
            "Inconclusive: tied " + std::to_string(result.pro_wins) + "-" + std::to_string(result.con_wins);
    // A verdict names the winning side, never the subject: it answers no question.
    result.conclusion = store::mark_generic(std::move(result.conclusion));
    // The margin of wins over the rounds: 2 to 1 in three rounds gives 1/3, a clean sweep gives 1.
    // The lower bound of 1 avoids dividing by zero when no round was run.
    result.confidence = static_cast<double>(std::abs(result.pro_wins - result.con_wins)) /
                        static_cast<double>(std::max(max_rounds, 1));
    return result;
}

Json AdversarialDebate::stats() const {
    // The counters are loaded one after the other without a lock, so during a running debate the
    // pair may be slightly out of step. Seven rounds over three debates average 2.3, and with no
    // debates the divisor is held at 1.
    const std::size_t debates = total_debates_.load(), rounds = total_rounds_.load();
    return Json{
        {"total_debates", debates},
        {"total_rounds", rounds},
        {"avg_rounds_per_debate",
         common::py_round(
             static_cast<double>(rounds) / static_cast<double>(std::max<std::size_t>(debates, 1)), 1)}};
}

}  // namespace pipeline::brain::v2::thinking
