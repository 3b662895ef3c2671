#pragma once
// The quantizer: the periodic maintenance of the abacus. It turns the accumulator's 16-bit statistics into
// 8-bit column weights, promotes frequent, well-answered patterns into the flash cache, decays and checks
// the cache, prunes weak relations, trips the per-domain circuit breaker, graduates probationary records,
// lists transfer candidates, merges duplicate answers, runs fixed adversarial probes and writes state.bin
// and version.json. Not thread-safe: the engine runs it under its own lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/abacus/accumulator.h"
#include "pipeline/brain/abacus/buffer.h"
#include "pipeline/brain/abacus/carryover.h"
#include "pipeline/brain/abacus/config.h"
#include "pipeline/brain/abacus/data_file.h"
#include "pipeline/brain/abacus/flash.h"

namespace pipeline::brain::abacus {

// The answer the brain gave for a query hash with where it came from, if one is known (the accumulator keeps
// no answers). A pattern without an answer, or with an answer of unknown provenance, is not promoted.
using AnswerSource = std::function<std::optional<v2::store::SourcedReply>(const std::string& query_hash)>;

// The fixed probe texts, in the order they run.
const std::vector<std::string>& adversarial_probes();

class AbacusQuantizer {
  public:
    // Reads version.json from the config's folder (defaults when missing or damaged).
    explicit AbacusQuantizer(ConfigPtr config);

    // Writes each queried column's 8-bit weight into the buffer; bumps the version and writes version.json.
    common::Json quantize(const TrainingAccumulator& accumulator, AbacusBuffer& buffer);
    // Offers the promotable patterns to the flash cache; returns the hashes promoted.
    std::vector<std::string> promote_flash(const TrainingAccumulator& accumulator, FlashLookup& flash,
                                           const AnswerSource& answers);
    // The flash cache's decay; the number of records removed.
    int demote_flash(FlashLookup& flash);
    common::Json report(const TrainingAccumulator* accumulator = nullptr,
                        const FlashLookup* flash = nullptr) const;
    // The whole maintenance, each step's result under its key. Write failures reach the caller.
    common::Json run_maintenance(TrainingAccumulator& accumulator, AbacusBuffer& buffer, FlashLookup& flash,
                                 CarryoverGate* carryover = nullptr, const AnswerSource& answers = {});
    // Merges flash records of one domain with the same answer; the number merged.
    int consolidate(FlashLookup& flash);
    // Activates and looks up every probe text; failures are recorded, never thrown.
    common::Json run_adversarial_probes(AbacusBuffer& buffer, FlashLookup& flash);

    int64_t version() const { return version_; }
    double last_quantize() const { return last_quantize_; }
    double last_promote() const { return last_promote_; }

  private:
    void load_version();
    void save_version();

    ConfigPtr config_;
    DataFile version_file_;
    DataFile state_file_;
    int64_t version_ = 0;
    double last_quantize_ = 0.0;
    double last_promote_ = 0.0;
};

}  // namespace pipeline::brain::abacus
