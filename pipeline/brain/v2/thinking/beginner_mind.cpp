/*
 * Turns a topic and a set of stored procedures into naive questions, hidden assumptions and a
 * simpler starting point. analyze first collects matching procedures, reads their assumptions,
 * then draws questions and pairs them by position with those procedures. The lock is taken twice,
 * once for the random draw and once to record the result, and the text is built between the two on
 * local data. stats reads the running totals under the same lock.
 */
#include "pipeline/brain/v2/thinking/beginner_mind.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/random.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/thinking/deliberation_words.h"

namespace pipeline::brain::v2::thinking {

using common::Json;

const std::array<std::string_view, 8> BEGINNER_QUESTIONS = {
    "ทำไมต้องทำแบบนี้?",     "มีวิธีง่ายกว่านี้ไหม?",       "จำเป็นต้องทำขั้นนี้ไหม?", "ทำไมไม่ทำตรงๆ?",
    "ใครบอกว่าต้องทำแบบนี้?", "ถ้าเริ่มจากศูนย์จะทำยังไง?", "ทำไมถึงซับซ้อน?",      "ลองกลับหัวกลับหางได้ไหม?"};

namespace {

// The first five matches in record order are used; later ones are ignored even if they have fewer
// steps.
constexpr std::size_t MAX_EXISTING = 5;
constexpr std::size_t QUESTIONS_DRAWN = 4;

}  // namespace

std::string BeginnerResult::summary() const {
    return "Beginner's Mind: " + topic + " | คำถาม: " + std::to_string(perspectives.size()) +
           " | สมมติฐานซ่อน: " + std::to_string(hidden_assumptions.size());
}

// value_or evaluates its argument first, so a random number is drawn even when a seed is given;
// the seed still decides the generator's state.
BeginnerMindEngine::BeginnerMindEngine(std::optional<std::uint64_t> seed)
    : rng_(seed.value_or(common::random_u64())) {}

BeginnerResult BeginnerMindEngine::analyze(const std::string& topic,
                                           const reasoning::ProcedureMap& procedures) {
    BeginnerResult result;
    result.topic = topic;
    const auto words = lower_word_set(topic);
    // These are pointers to the map's records, not copies, so the records must stay unchanged
    // until the call ends.
    std::vector<const store::Procedure*> existing;
    for (const store::Procedure& p : procedures.records()) {
        if (existing.size() >= MAX_EXISTING) break;
        if (names_a_word(p, words, false)) existing.push_back(&p);
    }

    for (const store::Procedure* p : existing) {
        // Three steps or fewer pass as simple; a procedure with four is the first to add this
        // assumption.
        if (p->steps.size() > 3)
            result.hidden_assumptions.push_back("สมมติว่า " + p->name + " ต้องมี " +
                                                std::to_string(p->steps.size()) + " ขั้นตอน");
        if (!p->requires_.empty())
            result.hidden_assumptions.push_back("สมมติว่าต้องรู้ " + common::join(p->requires_, ", ") + " ก่อน");
        if (!p->domain.empty() && p->domain != "general")
            result.hidden_assumptions.push_back("สมมติว่า " + p->name + " ใช้ได้แค่ใน domain '" + p->domain + "'");
        for (const std::string& c : p->constraints) result.hidden_assumptions.push_back("สมมติว่า: " + c);
    }

    std::vector<std::string_view> drawn;
    {
        std::lock_guard lock(mu_);
        // std::sample keeps the chosen questions in array order, so without the shuffle an early
        // question would tend to land on the first procedure. Sampling is without replacement, so
        // the four are distinct.
        std::sample(BEGINNER_QUESTIONS.begin(), BEGINNER_QUESTIONS.end(), std::back_inserter(drawn),
                    QUESTIONS_DRAWN, rng_);
        std::shuffle(drawn.begin(), drawn.end(), rng_);
    }
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        FreshPerspective f;
        f.question = std::string(drawn[i]) + " (" + topic + ")";
        // Question i challenges procedure i, and questions left over get the generic text. With
        // five matches the fifth has no question, yet it still adds assumptions and can be picked
        // as the shortest.
        if (i < existing.size()) {
            const store::Procedure& p = *existing[i];
            if (!p.description.empty()) {
                f.assumption_challenged = "วิธีเดิม: " + p.description;
                f.naive_approach = "ลองทำ " + topic + " โดยไม่ทำตาม " + p.name;
            } else {
                f.assumption_challenged = "มี procedure " + p.name + " อยู่แล้ว";
                f.naive_approach = "ลองทำ " + topic + " จากศูนย์";
            }
        } else {
            f.assumption_challenged = "สมมติว่า " + topic + " ต้องทำแบบเดิม";
            f.naive_approach = "ลองทำ " + topic + " แบบตรงไปตรงมาที่สุด";
        }
        result.perspectives.push_back(std::move(f));
    }

    if (existing.empty()) {
        result.simplified_approach = "ลอง " + topic + " แบบง่ายที่สุดที่นึกออก — ไม่ต้องมี pattern";
    } else {
        // The strict comparison keeps the earlier procedure on a tie. One with no steps counts as
        // 0 and wins over those that have some.
        const store::Procedure* fewest = existing.front();
        for (const store::Procedure* p : existing)
            if (p->steps.size() < fewest->steps.size()) fewest = p;
        result.simplified_approach =
            "เริ่มจาก " + fewest->name + " (" + std::to_string(fewest->steps.size()) + " ขั้น) แล้วลดให้น้อยลงอีก";
    }
    // Four questions give 0.6 and each assumption adds 0.1, so two assumptions make 0.8 and four
    // or more reach the cap of 1.0.
    result.confidence = std::min(1.0, 0.15 * static_cast<double>(result.perspectives.size()) +
                                          0.1 * static_cast<double>(result.hidden_assumptions.size()));

    // Results enter the history in the order analyses finish, which under concurrent calls may
    // differ from the order of their draws.
    std::lock_guard lock(mu_);
    ++total_;
    assumptions_ += result.hidden_assumptions.size();
    questions_ += result.perspectives.size();
    // Stores a copy, because the result is still to be returned. Dropping the oldest entry leaves
    // the totals untouched, so they cover more than the history holds.
    history_.push_back(result);
    if (history_.size() > MAX_DELIBERATION_HISTORY) history_.pop_front();
    return result;
}

Json BeginnerMindEngine::stats() const {
    std::lock_guard lock(mu_);
    return Json{{"total_analyses", total_},
                {"total_assumptions_found", assumptions_},
                {"total_questions", questions_}};
}

}  // namespace pipeline::brain::v2::thinking
