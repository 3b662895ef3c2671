/*
 * Builds small procedures and scripted ports so a test can steer the reasoning engine down a
 * chosen path and then check what it asked for and recorded. The fakes do no reasoning: replies
 * and hits are fixed at construction, and each call leaves a trace in public fields that a test
 * can compare.
 */
#pragma once
// Test-only: stand-ins for the engine ports and teachers, and small procedures to reason with.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/reasoning/reasoning_teachers.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning::testing {

using common::Json;

// add(a, b) = a + b.
inline store::Procedure adder_procedure(const std::string& name = "add") {
    // The first step stores its sum under "result", the name the RETURN step reads back, so the
    // two must change together. Inputs a=2 and b=3 give 5.
    return store::make_procedure(name, "adds two numbers", {"a", "b"}, Json::parse(R"([
        {"type": "TRANSFORM", "args": {"op": "add", "args": ["$a", "$b"], "result_var": "result"}},
        {"type": "RETURN", "args": {"value": "$result"}}])"));
}

// Divides by zero whatever it is given.
inline store::Procedure failing_procedure(const std::string& name) {
    // Both operands are constants and there are no parameters, so inputs cannot change the
    // outcome.
    return store::make_procedure(name, "always fails", {}, Json::parse(R"([
        {"type": "TRANSFORM", "args": {"op": "div", "args": [1, 0], "result_var": "r"}},
        {"type": "RETURN", "args": {"value": "$r"}}])"));
}

// Answers with a fixed reply (or nothing) and remembers what it was asked.
class RecordingTeacher : public Teacher {
  public:
    // With no reply, the engine's last resort finds no answer and the attempt ends as stuck.
    explicit RecordingTeacher(std::optional<Json> reply = std::nullopt) : reply_(std::move(reply)) {}
    std::optional<Json> ask(const std::string& problem, const std::string& context) override {
        std::lock_guard lock(mu_);
        asked.emplace_back(problem, context);
        return reply_;
    }
    std::size_t calls() {
        std::lock_guard lock(mu_);
        return asked.size();
    }

    // Pairs of problem and context in call order. Reading it directly takes no lock, so do so once
    // no ask() can still be running.
    std::vector<std::pair<std::string, std::string>> asked;

  private:
    std::mutex mu_;
    std::optional<Json> reply_;
};

class FakeAnalogy : public AnalogyPort {
  public:
    explicit FakeAnalogy(std::vector<AnalogyHit> hits) : hits_(std::move(hits)) {}
    std::vector<AnalogyHit> find_similar(const std::string&, const std::vector<std::string>& tags,
                                         std::size_t top_n) override {
        ++calls;
        last_top_n = top_n;
        last_tags = tags;
        // top_n is recorded but does not trim the list. The engine runs only the first hit, so put
        // the intended best one first.
        return hits_;
    }
    Json stats() const override { return {{"total_searches", calls.load()}}; }

    std::atomic<int> calls{0};
    std::size_t last_top_n = 0;
    std::vector<std::string> last_tags;

  private:
    std::vector<AnalogyHit> hits_;
};

class FakeAnalyzer : public AnalyzerPort {
  public:
    void record_success(const std::string& problem, const std::string& method, const std::string& procedure,
                        const Json&, const Json&) override {
        std::lock_guard lock(mu_);
        // A success by analogy with "add" reads "ok|<problem>|analogy:add|add".
        lines.push_back("ok|" + problem + "|" + method + "|" + procedure);
    }
    void record_failure(const std::string& problem, const std::string& method, const std::string& procedure,
                        const Json&, const std::string& error) override {
        std::lock_guard lock(mu_);
        // The engine passes the method as the procedure too, so a failed plan shows the same name
        // twice before the error.
        lines.push_back("fail|" + problem + "|" + method + "|" + procedure + "|" + error);
    }
    Json stats() const override {
        std::lock_guard lock(mu_);
        return {{"total_records", lines.size()}};
    }

    std::vector<std::string> lines;

  private:
    // Mutable so that the const stats() can lock it.
    mutable std::mutex mu_;
};

}  // namespace pipeline::brain::v2::reasoning::testing
