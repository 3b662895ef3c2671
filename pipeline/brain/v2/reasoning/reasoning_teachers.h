#pragma once
// Teachers: where the reasoning engine turns when none of its own methods solves a problem. A teacher's `ask`
// gives a teacher-answer map ({"method", "answer", "explanation", "steps"}, optionally "procedure", "params",
// "tests", and from the web teacher "confidence", "quality" and "sources") or nothing, and never throws.
// Every teacher may be asked from several threads at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v3 {
class RorezE3Adapter;
}
namespace tools {
class WebResearchEngine;
struct ResearchResult;
}  // namespace tools

namespace pipeline::brain::v2::reasoning {

// The base teacher knows nothing: every ask gives nothing.
class Teacher {
  public:
    virtual ~Teacher() = default;
    virtual std::optional<common::Json> ask(const std::string& problem, const std::string& context = "");
};

// Asks the compact answer engine in this process. The adapter is fetched on the first ask; a fetch that fails
// is remembered, and from then on this teacher gives nothing.
class GPT4oTeacher : public Teacher {
  public:
    using AdapterAccessor = std::function<v3::RorezE3Adapter&()>;
    static constexpr std::size_t MIN_REPLY_CHARS = 10;
    // A reply the engine rates at or below this, or one that says it has no data, gives no answer.
    static constexpr double MIN_ENGINE_CONFIDENCE = 0.3;

    // By default the process-wide adapter.
    explicit GPT4oTeacher(AdapterAccessor accessor = {});
    std::optional<common::Json> ask(const std::string& problem, const std::string& context = "") override;

  private:
    v3::RorezE3Adapter* adapter();

    AdapterAccessor accessor_;
    std::mutex mu_;  // guards adapter_ and unavailable_
    v3::RorezE3Adapter* adapter_ = nullptr;
    bool unavailable_ = false;
};

// Researches the web and hands the question to its fallback when research fails, finds too little, or failed
// less than BACKOFF_S seconds ago.
class WebResearchTeacher : public Teacher {
  public:
    using EngineFactory = std::function<tools::WebResearchEngine&()>;
    using ResearchFn = std::function<tools::ResearchResult(tools::WebResearchEngine&, const std::string& query)>;
    static constexpr double BACKOFF_S = 300.0;
    static constexpr double MIN_CONFIDENCE = 0.5;
    static constexpr std::size_t MIN_ANSWER_CHARS = 31;

    // `factory` gives the engine on first use (by default the process-wide one; a throw is a failed load,
    // tried again on the next ask); `research` runs one query on it (by default `smart_research`).
    explicit WebResearchTeacher(std::shared_ptr<Teacher> fallback_teacher = nullptr, EngineFactory factory = {},
                                ResearchFn research = {}, common::Clock clock = common::system_clock());
    std::optional<common::Json> ask(const std::string& problem, const std::string& context = "") override;

    const std::shared_ptr<Teacher>& fallback_teacher() const { return fallback_; }

  private:
    std::optional<common::Json> fall_back(const std::string& problem, const std::string& context);
    tools::WebResearchEngine* engine();

    std::shared_ptr<Teacher> fallback_;
    EngineFactory factory_;
    ResearchFn research_;
    common::Clock clock_;
    std::mutex mu_;  // guards engine_ and last_failure_
    tools::WebResearchEngine* engine_ = nullptr;
    std::optional<double> last_failure_;
};

// A canned teacher for tests and demonstrations: the answer of the first added keyword that occurs in the
// problem, case-insensitively.
class MockTeacher : public Teacher {
  public:
    void add_answer(const std::string& keyword, common::Json answer);
    std::optional<common::Json> ask(const std::string& problem, const std::string& context = "") override;

  private:
    std::mutex mu_;  // guards answers_
    std::vector<std::pair<std::string, common::Json>> answers_;  // lower-cased keyword, answer, in adding order
};

}  // namespace pipeline::brain::v2::reasoning
