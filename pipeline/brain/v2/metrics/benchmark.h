#pragma once
// A fixed set of 200 questions in 10 categories, asked through the brain's chat entry and judged by
// simple text rules, condensed into a report with per-category accuracy and a difficulty-weighted score.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v2::metrics {

struct BenchmarkQuestion {
    std::string id;
    std::string category;
    std::string question;
    std::optional<std::string> expected_answer;
    std::string expected_intent;
    std::string difficulty = "medium";
    std::vector<std::string> validators;
    std::vector<std::string> keywords;
    std::optional<std::string> follow_up;
};

struct BenchmarkResult {
    BenchmarkQuestion question;
    std::string response;
    bool correct = false;
    double latency_ms = 0.0;
    std::string method_used;
    bool escalated = false;
    double confidence = 0.0;
    std::optional<std::string> error;

    common::Json to_dict() const;
};

struct BenchmarkReport {
    int total = 0;
    int correct = 0;
    double accuracy = 0.0;
    double avg_latency_ms = 0.0;
    common::Json categories = common::Json::object();
    std::vector<BenchmarkResult> results;
    double brain_score_equivalent = 0.0;
    double timestamp = 0.0;
    double duration_ms = 0.0;

    common::Json to_dict() const;
};

// What one chat turn gives back, as far as the suite needs it.
struct BenchmarkReply {
    std::string response;
    double elapsed_ms = 0.0;
    bool used_teacher = false;
    bool has_think = false;  // false: no reasoning result
    std::string method_used;
    double confidence = 0.0;
    store::ReplyProvenance provenance;  // where the response came from; unknown is never counted correct
};
using BenchmarkChat = std::function<BenchmarkReply(const std::string& message, const std::string& session_id)>;

// Wraps any brain whose chat(message, session_id) returns a result with response, elapsed_ms,
// used_teacher and an optional think_result carrying method_used and confidence.
template <typename Brain>
BenchmarkChat benchmark_chat_of(Brain& brain) {
    return [&brain](const std::string& message, const std::string& session_id) {
        auto r = brain.chat(message, session_id);
        BenchmarkReply out;
        out.response = r.response;
        out.elapsed_ms = r.elapsed_ms;
        out.used_teacher = r.used_teacher;
        if constexpr (requires { r.provenance; }) out.provenance = r.provenance;
        if (r.think_result) {
            out.has_think = true;
            out.method_used = r.think_result->method_used;
            out.confidence = r.think_result->confidence;
        }
        return out;
    };
}

class BenchmarkSuite {
public:
    BenchmarkSuite();

    BenchmarkReport run(const BenchmarkChat& chat) const;
    BenchmarkReport run_category(const BenchmarkChat& chat, const std::string& category) const;
    template <typename Brain>
    BenchmarkReport run(Brain& brain) const {
        return run(benchmark_chat_of(brain));
    }
    template <typename Brain>
    BenchmarkReport run_category(Brain& brain, const std::string& category) const {
        return run_category(benchmark_chat_of(brain), category);
    }

    std::vector<std::string> categories() const;
    std::size_t question_count() const { return questions_.size(); }
    const std::vector<BenchmarkQuestion>& questions() const { return questions_; }
    std::vector<std::pair<std::string, std::vector<BenchmarkQuestion>>> questions_by_category() const;
    std::vector<std::pair<std::string, std::vector<BenchmarkQuestion>>> questions_by_difficulty() const;
    std::optional<BenchmarkQuestion> get_question(const std::string& id) const;

    // The text rules one reply is judged by.
    // Correct only when the answer gate admits the response by its provenance (never a fixed text, an echo
    // of the question or a clock reading nobody asked for) and it holds what the question expects.
    static bool judge(const BenchmarkQuestion& question, const std::string& response,
                      const store::ReplyProvenance& provenance);
    // Builds the report of a finished list of results (duration and timestamp are filled by the caller).
    static BenchmarkReport build_report(std::vector<BenchmarkResult> results);
    static double category_weight(const std::string& category);

private:
    BenchmarkReport run_questions(const BenchmarkChat& chat, const std::vector<const BenchmarkQuestion*>& list) const;

    std::vector<BenchmarkQuestion> questions_;
};

}  // namespace pipeline::brain::v2::metrics
