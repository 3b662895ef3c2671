#pragma once
// Beginner's mind: looks at a topic as a newcomer would. It finds the stored procedures that already deal
// with the topic, lists the assumptions hidden in them (many steps, prerequisites, a fixed domain,
// constraints), asks four naive Thai questions drawn at random and proposes the simplest approach.
//
// Threads: every method may be called from any thread; the generator, the history and the running totals are
// guarded by `mu_`. It reads only the procedure map it is given. The newest MAX_DELIBERATION_HISTORY results
// are kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/thinking/delphi.h"

namespace pipeline::brain::v2::thinking {

extern const std::array<std::string_view, 8> BEGINNER_QUESTIONS;

struct FreshPerspective {
    std::string question;
    std::string assumption_challenged;
    std::string naive_approach;
    std::string insight;
};

struct BeginnerResult {
    std::string topic;
    std::vector<FreshPerspective> perspectives;
    std::vector<std::string> hidden_assumptions;
    std::string simplified_approach;
    double confidence = 0.0;

    // "Beginner's Mind: <topic> | คำถาม: <n> | สมมติฐานซ่อน: <n>"
    std::string summary() const;
};

class BeginnerMindEngine : public reasoning::EnginePort {
  public:
    // `seed` fixes the question draws (a random seed without one).
    explicit BeginnerMindEngine(std::optional<std::uint64_t> seed = std::nullopt);

    BeginnerResult analyze(const std::string& topic, const reasoning::ProcedureMap& procedures);
    // {"total_analyses", "total_assumptions_found", "total_questions"}
    common::Json stats() const override;

  private:
    mutable std::mutex mu_;  // guards everything below
    std::mt19937_64 rng_;
    std::deque<BeginnerResult> history_;
    std::size_t total_ = 0;
    std::size_t assumptions_ = 0;
    std::size_t questions_ = 0;
};

}  // namespace pipeline::brain::v2::thinking
