#pragma once
// Per-user history of queries: which domains each asked about, whether the flash cache answered and how
// sure it was. The hub reads a user's domain counts to strengthen that user's domains in answer fusion.
// Stored in episodic.jsonl. Not thread-safe: the engine calls it under its own lock.

#include <tsl/ordered_map.h>

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/abacus/config.h"
#include "pipeline/brain/abacus/data_file.h"

namespace pipeline::brain::abacus {

struct Episode {
    std::string user_id;
    std::string query_hash;
    std::vector<std::string> domains;
    std::string result_type;  // "pipeline" or "flash_hit"
    double confidence = 0.0;
    double timestamp = 0.0;

    common::Json to_dict() const;
    // Throws std::invalid_argument on a missing field, a field of another kind or an unknown key.
    static Episode from_dict(const common::Json& data);
};

class EpisodicMemory {
  public:
    // Loads episodic.jsonl from the config's folder (up to the first bad line).
    explicit EpisodicMemory(ConfigPtr config);

    // The user id is only a map key. A timestamp of 0 means now.
    void record(const std::string& user_id, const std::string& query_hash,
                const std::vector<std::string>& domains, const std::string& result_type,
                double confidence = 0.0, double timestamp = 0.0);
    // The user's episodes sharing a domain with `domains` (all when none given), newest first.
    std::vector<Episode> recall(const std::string& user_id,
                                const std::optional<std::vector<std::string>>& domains = std::nullopt,
                                std::size_t limit = 10) const;
    // Column name -> number of the user's episodes that include it.
    std::map<std::string, int64_t> get_user_domains(const std::string& user_id) const;
    common::Json stats() const;
    // Rewrites episodic.jsonl atomically. Throws std::runtime_error when it cannot be written.
    void save();

    std::size_t total() const { return total_; }

  private:
    void load();
    void append(Episode episode);
    void trim_total();

    ConfigPtr config_;
    DataFile file_;
    // A deque per user: the per-user cap drops from the front on every append once a user is full.
    tsl::ordered_map<std::string, std::deque<Episode>> users_;
    std::size_t total_ = 0;
};

}  // namespace pipeline::brain::abacus
