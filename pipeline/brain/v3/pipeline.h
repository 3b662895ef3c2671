#pragma once
// RorezE3, the compact answer engine: answers one question at a time, in Thai or English, through a fixed
// cascade (understand, resolve against the conversation, canned replies, the two rule solvers, the
// common-knowledge table, retrieval and composition) and learns from each exchange. It holds no lock:
// the adapter (adapter.h) is its only caller and serialises every call.

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v3/engine.h"
#include "pipeline/brain/v3/stages.h"
#include "pipeline/brain/v3/understanding.h"

namespace pipeline::brain::v3 {

// The least signal strength retrieval must reach for an answer to be composed.
inline constexpr double MIN_CONFIDENCE = 0.25;
inline constexpr std::size_t RETRIEVE_TOP_K = 5;
inline constexpr std::size_t INITIAL_IMPORT_ITEMS = 200;
inline constexpr std::size_t PERIODIC_IMPORT_ITEMS = 100;

struct RorezE3Options {
    EngineStages stages;
    // Wall clock for the date note of answers about the present.
    common::Clock clock = common::system_clock();
    // Folder of the engine's own data files (brain_data_dir()/"roreze3" for the process's engine).
    std::filesystem::path data_dir;
};

class RorezE3 : public AnswerEngine {
public:
    explicit RorezE3(RorezE3Options options);

    RorezE3Result ask(const std::string& question, const std::string& session_id) override;
    // {version, total_dim, num_axes, kb, compression, learning, evolution, query_count}
    common::Json stats() override;
    // {status, version, self_contained, lifelong_learning, kb_entries, core_facts, evolution}
    common::Json health() override;

    int64_t query_count() const { return query_count_; }
    const std::filesystem::path& data_dir() const { return options_.data_dir; }

private:
    // The answer for a question that did not need the knowledge store; false when not handled.
    bool answer_without_kb(const std::string& question, const Understanding& reading, RorezE3Result& result);
    void retrieve_and_compose(const std::string& question, const Understanding& reading, RorezE3Result& result);
    void learn(const std::string& question, const std::string& session_id, const Understanding& reading,
               RorezE3Result& result);
    std::string date_note(const std::string& answer) const;
    common::Json kb_stats() const;

    RorezE3Options options_;
    int64_t query_count_ = 0;
};

// The Thai date texts of the date note for an epoch time, in local time and the Buddhist era:
// "{day} {Thai month} พ.ศ. {year + 543}".
std::string thai_date_text(double epoch_seconds);
// True when the question asks about the present (Thai words anywhere, English words whole).
bool asks_about_present(const std::string& question);

// The engine's reply when it has nothing to say about a question: names `topic`, the entity the question
// is about. Any thread.
std::string no_data_reply(const std::string& topic);
// The same naming no topic ("เรื่องนี้"): it quotes nothing of the message, which may hold what the
// masker missed. Any thread.
std::string no_data_reply();

}  // namespace pipeline::brain::v3
