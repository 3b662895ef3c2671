// Knowledge domains, domain principles and the teacher fallback of the intent handlers. Teacher calls run
// on bounded workers that hold shared ownership of the teacher; a late answer is dropped and never saved.

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "common/thread.h"
#include "pipeline/brain/v2/generate/response_generator.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/hub/handlers_tables.h"
#include "pipeline/brain/v2/hub/knowledge_search_tables.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_worker.h"

namespace pipeline::brain::v2::hub {

using common::Json;

namespace {

// Filters the raw reply, so that a value returned from here is a usable answer: no reply, a reply
// that is not an object, blank text and a no-data phrase all become nullopt. Callers therefore
// save and show the text without testing it again.
std::optional<store::SourcedReply> ask_text(reasoning::Teacher& teacher, const std::string& prompt) {
    const auto reply = teacher.ask(prompt);
    if (!reply || !reply->is_object()) return std::nullopt;
    std::string text = answer_text(reply->value("answer", Json(nullptr)));
    // A teacher that only says it has no data has not answered.
    if (common::strip(text).empty() || reasoning::is_no_data_reply(text)) return std::nullopt;
    return store::SourcedReply{std::move(text), store::ReplyProvenance::from_dict(
                                                    reply->contains("provenance") ? (*reply)["provenance"] : Json())};
}

// For "explain" and "science" the first line reads "สอนหลักการอธิบายเรื่องscienceอย่างเป็นระบบ".
// An empty sample leaves out the example-question line; the rest of the prompt is fixed.
std::string principle_prompt(const std::string& domain, const std::string& intent_type, const std::string& sample) {
    std::string p = "สอนหลักการ" + std::string(handlers::principle_wording(intent_type)) + "เรื่อง" + domain +
                    "อย่างเป็นระบบ\n"
                    "1. โครงสร้างการตอบ (ควรเริ่มอย่างไร จบอย่างไร)\n"
                    "2. องค์ประกอบสำคัญที่ต้องมี\n"
                    "3. ลำดับการนำเสนอข้อมูล\n"
                    "4. เคล็ดลับให้คำตอบดี\n";
    if (!sample.empty()) p += "\nตัวอย่างคำถาม: " + sample + "\n";
    p += "ตอบเป็นภาษาไทย กระชับ ชัดเจน เน้นวิธีการ ไม่ใช่เนื้อหาเฉพาะเจาะจง";
    return p;
}

// Asks the teacher for a principle and saves it; shared by the direct call and the background requests,
// which own what they use.
std::optional<std::string> learn_principle(reasoning::Teacher& teacher, KnowledgeMemory* memory,
                                           const std::string& domain, const std::string& intent_type,
                                           const std::string& sample) {
    auto answer = ask_text(teacher, principle_prompt(domain, intent_type, sample));
    if (!answer) return std::nullopt;
    // The entry is stored under a question such as "หลักการ_explain_science" with type
    // "principle", which is what _get_domain_principle searches for. Changing the key or the type
    // here means changing the lookup too. Without a memory the principle is still returned, just
    // not kept.
    if (memory)
        memory->_save_teacher_answer("หลักการ_" + intent_type + "_" + domain, Json(answer->text), "principle",
                                     answer->provenance);
    brain_log().info("Learned domain principle for '{}/{}': {} chars", domain, intent_type,
                     common::cp_length(answer->text));
    // The text is a member of a local, which the language does not move implicitly on return;
    // without std::move it would be copied.
    return std::move(answer->text);
}

bool is_relevance_stop_word(std::string_view w) {
    return std::find(RELEVANCE_STOP_WORDS.begin(), RELEVANCE_STOP_WORDS.end(), w) != RELEVANCE_STOP_WORDS.end();
}

}  // namespace

int RerudI2::abandoned_teacher_workers() { return thinking::abandoned_workers(); }

// Counts how many different keywords of each domain occur in the text; a keyword that occurs twice
// still counts once.
std::string RerudI2::_detect_knowledge_domain(const std::string& text) const {
    const std::string lowered = common::lower(text);
    std::string_view best = "general";
    std::size_t best_count = 0;
    for (const auto& domain : handlers::KNOWLEDGE_DOMAINS) {
        std::size_t count = 0;
        for (std::string_view k : domain.keywords)
            if (lowered.find(k) != std::string::npos) ++count;
        // The strict comparison keeps the earlier domain on a tie, and a count of zero never
        // replaces "general". For "สมการพีชคณิต" science scores 1 and math 2, so math wins.
        if (count > best_count) best = domain.name, best_count = count;
    }
    return std::string(best);
}

// Scans the stored entries in order and returns the first principle that names the domain and is
// long enough. The result is a copy, so it stays usable after the reader is gone.
std::optional<std::string> RerudI2::_get_domain_principle(const std::string& domain,
                                                          const std::string& intent_type) const {
    if (!memory) return std::nullopt;
    std::vector<std::string> keys;
    // The keys are lower-cased because the stored question is lower-cased before the search.
    if (!intent_type.empty()) keys.push_back(common::lower("หลักการ_" + intent_type + "_" + domain));
    keys.push_back(common::lower("หลักการ_อธิบาย_" + domain));
    keys.push_back(common::lower("หลักการ_" + domain));
    keys.push_back(common::lower("methodology_" + domain));
    auto reader = memory->read();
    for (const Json& entry : reader.maps.entries) {
        if (!entry.is_object() || entry.value("entry_type", Json("")) != "principle") continue;
        const std::string question = common::lower(answer_text(entry.value("question", Json(""))));
        const bool named = question.find(domain) != std::string::npos ||
                           std::any_of(keys.begin(), keys.end(),
                                       [&](const std::string& k) { return question.find(k) != std::string::npos; });
        if (!named) continue;
        std::string answer = answer_text(entry.value("answer", Json(nullptr)));
        // The length is counted in characters, not bytes, since a Thai letter takes three bytes in
        // UTF-8. An entry that is too short is passed over and the scan goes on, so a later one
        // can still be found.
        if (common::cp_length(answer) >= 30) return answer;
    }
    return std::nullopt;
}

// Runs on the calling thread and blocks until the teacher returns, with no time limit of its own.
// An exception is logged and looks to the caller like a missing principle.
std::optional<std::string> RerudI2::_ask_teacher_domain_principle(const std::string& domain,
                                                                  const std::string& intent_type,
                                                                  const std::string& sample_question) {
    if (!engines.teacher) return std::nullopt;
    try {
        return learn_principle(*engines.teacher, memory.get(), domain, intent_type, sample_question);
    } catch (const std::exception& e) {
        brain_log().debug("Domain principle request failed: {}", e.what());
        return std::nullopt;
    }
}

// Starts a detached thread that learns the principle, and returns without waiting for it. The
// thread captures its own handles and copies instead of this object, because it may still be
// running when the caller is done.
void RerudI2::request_principle_async(const std::string& domain, const std::string& intent_type,
                                      const std::string& sample_question, common::ThreadName thread_name) {
    if (!engines.teacher) return;
    auto requests = principle_requests_;
    const auto key = std::make_pair(domain, intent_type);
    {
        // The check and the insert share one critical section; with the lock dropped between them,
        // two callers could both find the key absent and ask twice.
        std::lock_guard lock(requests->mu);
        // One request per (domain, intent type) at a time; past the cap the request is simply not made.
        if (requests->in_flight.count(key) || requests->in_flight.size() >= PrincipleRequests::MAX_RUNNING) return;
        requests->in_flight.insert(key);
    }
    // Must run once for each inserted key, either at the end of the thread or when the thread
    // could not start. A key left behind would block its pair for good and use up one of the
    // MAX_RUNNING places.
    auto release = [requests, key] {
        std::lock_guard lock(requests->mu);
        requests->in_flight.erase(key);
    };
    try {
        common::start_thread(thread_name, [teacher = engines.teacher, memory = memory, key, sample_question,
                                           release] {
            // An exception that left the thread function would end the process. Catching it here
            // also lets the release below run after a failed request.
            try {
                learn_principle(*teacher, memory.get(), key.first, key.second, sample_question);
            } catch (const std::exception& e) {
                brain_log().debug("Domain principle request failed: {}", e.what());
            }
            release();
        }).detach();
    } catch (const std::system_error& e) {
        // The thread function never ran, so its own release will not happen and the key is given
        // back here.
        brain_log().debug("Domain principle request not started: {}", e.what());
        release();
    }
}

// Waits at most teacher_wait_s for the reply. The worker captures the teacher handle and a copy of
// the prompt, since it can outlive this call when the wait runs out.
std::optional<store::SourcedReply> RerudI2::ask_teacher_bounded(const std::string& prompt,
                                                                common::ThreadName thread_name) {
    if (!engines.teacher) return std::nullopt;
    auto result = thinking::run_on_worker_for<std::optional<store::SourcedReply>>(
        thread_name, options_.teacher_wait_s,
        [teacher = engines.teacher, prompt] { return ask_text(*teacher, prompt); });
    if (result.status != thinking::WorkerStatus::done || !result.value) return std::nullopt;
    return *result.value;
}

// Asks the teacher the problem itself, or the problem led by the known principle, cut to 500
// characters. Returns nullopt when no usable answer came in time, which leaves the caller to give
// its own fixed text.
std::optional<ProcessResult> RerudI2::teacher_fallback(const std::string& problem, const std::string& domain,
                                                       const std::optional<std::string>& principle,
                                                       common::ThreadName principle_thread,
                                                       const std::string& principle_intent_type,
                                                       bool knowledge_handler) {
    const std::string prompt = principle ? "หลักการการตอบ:\n" + common::cp_prefix(*principle, 500) +
                                               "\n\nจงตอบตามหลักการข้างต้น:\n" + problem
                                         : problem;
    // The thread name has 15 characters, the longest Linux accepts.
    auto answer = ask_teacher_bounded(prompt, "teacher-fallbac");
    if (!answer) return std::nullopt;
    // Saving happens here on the calling thread and not in the worker, which is why an answer that
    // comes after the wait cannot reach the memory.
    _save_teacher_answer(problem, Json(answer->text), "answer", answer->provenance);
    // This reply does not wait for the principle; once it is learned, later questions of the
    // domain can be guided by it.
    if (!principle) request_principle_async(domain, principle_intent_type, problem, principle_thread);
    if (knowledge_handler)
        brain_log().info("Fallback teacher (knowledge): '{}' → {} chars", common::cp_prefix(problem, 50),
                         common::cp_length(answer->text));
    // The confidence is a fixed 0.85, not computed from the answer.
    return ProcessResult{answer->text,
                         make_result(problem, answer->text, 0.85, "teacher_principle_guided", true, true), true,
                         answer->provenance};
}

// Tries to answer from stored facts without the teacher, in two steps: join the relevant facts as
// they are, or else let the response generator write from them. Nullopt means neither gave a text
// that is long enough and on the subject.
std::optional<std::string> RerudI2::_apply_principle_to_answer(const std::string& domain, const std::string& question,
                                                               const std::string& principle,
                                                               const language::Intent& intent) {
    (void)domain;
    (void)principle;
    try {
        if (!engines.knowledge || !engines.reasoning) return std::nullopt;
        const std::string topic = !intent.topic.empty() ? intent.topic : question;
        std::vector<Json> facts;
        {
            // A shared lock is enough for the query. The block must end before the generator step,
            // which takes the same mutex exclusively and would deadlock if this thread still held
            // it. The facts are copied out so they can be used after the unlock.
            std::shared_lock lock(engines.reasoning->store_mutex());
            const auto result = engines.knowledge->query(topic);
            for (std::size_t i = 0; i < result.facts.size() && i < 5; ++i)
                facts.push_back(Json{{"topic", result.facts[i].topic},
                                     {"answer", result.facts[i].answer},
                                     {"category", result.facts[i].category}});
        }
        std::vector<std::string> keywords;
        // Skips stop words and duplicates but keeps the order of arrival, on which the lead
        // keywords below depend.
        auto add = [&](const std::string& k) {
            if (!is_relevance_stop_word(k) && std::find(keywords.begin(), keywords.end(), k) == keywords.end())
                keywords.push_back(k);
        };
        const auto words = common::split(common::lower(question));
        for (const auto& w : words)
            if (common::cp_length(w) >= 3) add(w);
        // Thai is written without spaces between words, so a split piece can be a whole phrase
        // that no fact repeats exactly. Fragments of 5, 4 and 3 characters let parts of it match.
        // They are cut on code points, so no UTF-8 sequence is broken.
        for (const auto& w : words) {
            if (is_relevance_stop_word(w)) continue;
            const std::u32string cps = common::to_u32(w);
            for (std::size_t n : {5u, 4u, 3u}) {
                // A word of exactly n characters was already added whole above. "gravity" has 7
                // characters and gives 3 + 4 + 5 = 12 fragments.
                if (cps.size() <= n) continue;
                for (std::size_t i = 0; i + n <= cps.size(); ++i) add(common::from_u32(cps.substr(i, n)));
            }
        }
        if (keywords.empty()) return std::nullopt;
        // Whole words were added before fragments, so they fill the first five places when the
        // question has enough of them. The final text must contain at least one of these.
        const std::vector<std::string> lead(keywords.begin(), keywords.begin() + std::min<std::size_t>(5, keywords.size()));
        auto has_lead = [&](const std::string& text) {
            const std::string l = common::lower(text);
            return std::any_of(lead.begin(), lead.end(), [&](const std::string& k) { return l.find(k) != l.npos; });
        };
        std::vector<Json> relevant;
        for (const Json& f : facts) {
            const std::string hay = common::lower(f["topic"].get<std::string>() + " " + f["answer"].get<std::string>());
            std::size_t hits = 0;
            for (const auto& k : keywords)
                if (hay.find(k) != std::string::npos) ++hits;
            // Fragments count as hits too. A shared "atom" gives "atom", "ato" and "tom", which
            // just reaches three, while a shared word of three letters gives one.
            if (hits >= 3) relevant.push_back(f);
        }
        // Joining needs two relevant facts and 80 characters in total. If either is missing, the
        // generator below can still work from a single fact.
        if (relevant.size() >= 2) {
            std::vector<std::string> answers;
            for (const Json& f : relevant) answers.push_back(f["answer"].get<std::string>());
            const std::string joined = common::join(answers, "\n");
            if (common::cp_length(joined) >= 80 && has_lead(joined)) {
                brain_log().info("Principle-applied answer for '{}': {} chars from {}/{} facts",
                                 common::cp_prefix(question, 50), common::cp_length(joined), relevant.size(),
                                 facts.size());
                return joined;
            }
        }
        if (!relevant.empty() && engines.response_gen) {
            std::string text;
            {
                // Exclusive here, unlike the shared lock around the query, and held just for the
                // generation.
                std::lock_guard lock(engines.reasoning->store_mutex());
                text = engines.response_gen->generate(topic, "explain", relevant, 200).text;
            }
            const std::size_t n_words = common::split(text).size();
            // Words are counted by splitting, so the text needs at least 51 separate pieces to be
            // accepted.
            if (n_words > 50 && has_lead(text)) {
                brain_log().info("ResponseGen + principle for '{}': {} words", common::cp_prefix(question, 50), n_words);
                return text;
            }
        }
    } catch (const std::exception& e) {
        // A failure ends like a search without result: the caller gets nullopt and can go on to
        // another source.
        brain_log().debug("Principle-applied answer failed: {}", e.what());
    }
    return std::nullopt;
}

}  // namespace pipeline::brain::v2::hub
