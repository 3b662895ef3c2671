#pragma once
// Synthesis engine: makes new knowledge entries by connecting entries of the knowledge memory with five
// strategies (transitive chains, analogy bridges, cross-subject keywords, comparisons of conflicting
// answers, gap markers) into a buffer kept in `synthesis_buffer.json`. Each `run_cycle` is one round,
// logged in `synthesis_log.json`; once the buffer holds ROUND_SIZE entries it is verified, passed through
// the ingest gate and appended to `distilled_knowledge.json` (under the file's process-wide mutex). A
// failed append keeps the buffer. All files live in the brain data folder.
//
// Threads: `run_cycle` runs on one background thread; `feed` may come from another (the gate is guarded).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/knowledge/ingest_gate.h"

namespace pipeline::brain::v2::knowledge {

inline constexpr std::size_t SYNTHESIS_ROUND_SIZE = 5000;
inline constexpr double SYNTHESIS_MIN_CONFIDENCE = 0.6;
inline constexpr std::size_t SYNTHESIS_MIN_EVIDENCE = 2;
inline constexpr std::size_t SYNTHESIS_SAMPLE_SIZE = 10000;
inline constexpr std::size_t SYNTHESIS_ANSWER_CLIP = 400;

struct SynthesisOptions {
    std::optional<uint64_t> seed;       // default: a random seed
    common::Clock clock;                // default: the system clock
    std::function<void(double)> sleep;  // the short pauses between steps; default: a real sleep
    std::size_t round_size = SYNTHESIS_ROUND_SIZE;
};

class SynthesisEngine {
  public:
    explicit SynthesisEngine(std::shared_ptr<IngestGate> ingest_gate = nullptr,
                             SynthesisOptions options = {});

    // One round over `knowledge` (a map from entry id to entry); returns the round record.
    common::Json run_cycle(const common::Json& knowledge, std::size_t max_per_strategy = 1000);
    // Registers the studied entries' fingerprints with the gate, so no later round promotes their
    // questions again. Writes no file; without a gate it does nothing.
    void feed(const std::vector<common::Json>& entries);
    common::Json stats() const;

    const std::vector<common::Json>& buffer() const { return buffer_; }

    // Entry shape of a synthesised entry (exposed for tests and the hub's loader).
    common::Json make_entry(const std::string& question, const std::string& answer,
                            const std::string& subject, const std::string& entry_type, double confidence,
                            const std::vector<std::string>& evidence) const;

    // One knowledge-memory entry, read once per round (missing values are empty text).
    struct Item {
        std::string id;
        std::string question;
        std::string answer;
        std::string subject;  // "general" when empty
        std::string source;
        std::vector<std::string> tags;  // lower-cased
    };

  private:
    using Subjects = std::vector<std::pair<std::string, std::vector<std::size_t>>>;
    std::vector<common::Json> transitive_chain(const std::vector<Item>& items, std::size_t quota);
    std::vector<common::Json> analogy_bridge(const std::vector<Item>& items, const Subjects& subjects,
                                             std::size_t quota);
    std::vector<common::Json> cross_domain(const std::vector<Item>& items, const Subjects& subjects,
                                           std::size_t quota);
    std::vector<common::Json> contradiction_detect(const std::vector<Item>& items, std::size_t quota);
    std::vector<common::Json> gap_fill(const std::vector<Item>& items, const Subjects& subjects,
                                       std::size_t quota);
    std::vector<std::size_t> sample(const std::vector<std::size_t>& from, std::size_t k);
    std::size_t verify_and_promote();
    void save_buffer();
    void pause(double seconds) const;

    std::shared_ptr<IngestGate> gate_;
    mutable std::mutex gate_mu_;  // guards gate_'s state between run_cycle and feed
    SynthesisOptions options_;
    common::Clock clock_;
    std::mt19937_64 rng_;
    std::vector<common::Json> buffer_;
    common::Json log_ = common::Json::array();
    int64_t round_ = 0;
    int64_t permanent_count_ = 0;
};

}  // namespace pipeline::brain::v2::knowledge
