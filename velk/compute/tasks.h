#pragma once
// The node's deterministic compute tasks. Every node runs the same processors on the same payload and
// must reach the same result and verification hash, so a bootstrap node can recompute a worker's result
// and pay only when the hashes agree. All functions are stateless and may be called from any thread.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pipeline::brain::v3 {
class RorezE3Adapter;
}

namespace velk::compute {

// Caps on work sized by the caller. A payload past a cap is refused with a TaskError naming the cap.
inline constexpr std::size_t MAX_TEXT_CHARS = 200000;  // any text value, in code points
inline constexpr std::size_t MAX_LIST_ITEMS = 1000;    // categories and data_validate rules
inline constexpr std::size_t MAX_VECTOR_LEN = 4096;    // legacy compute: n x n draws
inline constexpr std::size_t MAX_DATA_DEPTH = 200;     // nesting of data_validate's data value

// A payload the processors cannot use (wrong value type, past a cap). The message says which key.
class TaskError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Runs the processor for `task_type` (the legacy "compute" for a type it does not know) and appends
// `compute_ms` (wall-clock, 2 decimals) and `task_type`. Never throws: a malformed payload gives
// {"error": message, "verification_hash": first 16 hex of SHA-256 of the message} plus those two keys.
common::Json process_task(std::string_view task_type, const common::Json& payload);

// The processors themselves. Each returns its result map ending in `verification_hash` (text_stats ends
// in `content_hash`), and throws TaskError on a malformed payload.
common::Json content_analysis(const common::Json& payload);
common::Json text_stats(const common::Json& payload);
common::Json keyword_extract(const common::Json& payload);
common::Json similarity_score(const common::Json& payload);
common::Json sentiment_analysis(const common::Json& payload);
common::Json summarize(const common::Json& payload);
common::Json text_classify(const common::Json& payload);
common::Json language_detect(const common::Json& payload);
common::Json data_validate(const common::Json& payload);
common::Json legacy_compute(const common::Json& payload);
// Asks the process-wide answer adapter; the overload takes the adapter to ask (tests give a fake engine).
// The adapter's failures become results, never exceptions.
common::Json brain_answer(const common::Json& payload);
common::Json brain_answer(const common::Json& payload, pipeline::brain::v3::RorezE3Adapter& adapter);
// The seed of a brain_answer task's random choices: the first 8 bytes (big-endian) of the SHA-256 of the
// payload's compact canonical text.
uint64_t payload_seed(const common::Json& payload);

// First 16 hex characters of SHA-256 over the UTF-8 bytes of a verification string.
std::string verification_hash(std::string_view verification_string);

}  // namespace velk::compute
