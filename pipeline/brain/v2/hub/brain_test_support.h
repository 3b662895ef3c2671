#pragma once
// Test-only: a hub over a fresh data folder with a scripted teacher and delays in milliseconds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/fs.h"
#include "common/json.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/reasoning_teachers.h"

namespace pipeline::brain::v2::hub::testing {

// A teacher that answers from a table (first key contained in the prompt), optionally after a delay, and
// counts its asks. `release()` ends every delay at once, so a test whose teacher must outlast its checks by
// far need not wait out the rest of the delay afterwards.
class ScriptedTeacher : public reasoning::Teacher {
  public:
    std::optional<common::Json> ask(const std::string& problem, const std::string& = "") override {
        asks.fetch_add(1);
        std::unique_lock lock(mu);
        prompts.push_back(problem);
        if (delay_ms > 0)
            released_cv.wait_for(lock, std::chrono::milliseconds(delay_ms), [this] { return released; });
        for (const auto& [key, answer] : answers)
            if (problem.find(key) != std::string::npos) return sourced(problem, answer);
        if (!fallback.empty()) return sourced(problem, fallback);
        return std::nullopt;
    }
    // An answer about the problem asked, as a teacher declares it: about what the problem names (each of its
    // words a name it may be asked by), stating what the problem is.
    static common::Json sourced(const std::string& problem, const std::string& answer) {
        const std::string names = common::join(reasoning::subject_words(problem), "|");
        return common::Json{{"answer", answer},
                            {"provenance", store::ReplyProvenance::knowledge("scripted", names, "about").to_dict()}};
    }
    void release() {
        {
            std::lock_guard lock(mu);
            released = true;
        }
        released_cv.notify_all();
    }
    std::mutex mu;  // guards answers, fallback, prompts and released
    std::condition_variable released_cv;
    bool released = false;
    std::map<std::string, std::string> answers;
    std::string fallback;
    std::vector<std::string> prompts;
    std::atomic<int> asks{0};
    std::atomic<int> delay_ms{0};
};

// Options for a quiet test hub: nothing starts before the test says so, no outside service is asked.
inline BrainOptions quiet_options(const std::filesystem::path& data_dir, std::shared_ptr<reasoning::Teacher> teacher,
                                  std::map<std::string, std::string> env = {}) {
    BrainOptions o;
    o.teacher = std::move(teacher);
    o.data_dir = data_dir;
    o.env = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    o.core_cap_delay_s = o.concept_network_delay_s = o.synthesis_delay_s = o.self_think_delay_s =
        o.study_group_delay_s = 3600;
    o.teacher_wait_s = 2.0;
    o.search.memory_url = "http://127.0.0.1:9";
    o.search.make_web_research = [] { return std::unique_ptr<tools::WebResearchEngine>(); };
    return o;
}

}  // namespace pipeline::brain::v2::hub::testing

#include <functional>

#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::hub::testing {

// A hub over a fresh data folder; `configure` adjusts the options before it is built.
struct HubRig {
    common::testing::TempRoot root;
    std::shared_ptr<ScriptedTeacher> teacher = std::make_shared<ScriptedTeacher>();
    std::unique_ptr<RerudI2> hub;

    explicit HubRig(const std::function<void(BrainOptions&)>& configure = {},
                    std::map<std::string, std::string> env = {}) {
        std::filesystem::create_directories(data_dir());
        BrainOptions o = quiet_options(data_dir(), teacher, std::move(env));
        if (configure) configure(o);
        hub = std::make_unique<RerudI2>(std::move(o));
    }
    std::filesystem::path data_dir() const { return root.path() / "data"; }
    RerudI2& operator*() { return *hub; }
    RerudI2* operator->() { return hub.get(); }
};

inline language::Intent intent_of(const std::string& text, language::IntentType type = language::IntentType::UNKNOWN,
                                  common::Json entities = common::Json::object(), double confidence = 0.5) {
    language::Intent i;
    i.type = type;
    i.text = text;
    i.entities = std::move(entities);
    i.confidence = confidence;
    return i;
}

// A scripted pipeline answer.
inline thinking::ThinkingResult pipeline_answer(const std::string& answer, double confidence, bool asked_teacher = false) {
    thinking::ThinkingResult r;
    r.answer = answer;
    r.confidence = confidence;
    r.method_used = "scripted";
    r.stage_reached = "retrieve";
    r.asked_teacher = r.learned = asked_teacher;
    return r;
}

inline thinking::ThinkingResult pipeline_failure() { return thinking::ThinkingResult{}; }

}  // namespace pipeline::brain::v2::hub::testing
