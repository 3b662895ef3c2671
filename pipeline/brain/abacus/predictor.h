#pragma once
// An order-1 Markov chain over domains: counts which domains follow which from one query to the next and
// predicts the likely domains of the next query. Stored in transitions.json. Not thread-safe: the engine
// calls it under its own lock.

#include <tsl/ordered_map.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/abacus/config.h"
#include "pipeline/brain/abacus/data_file.h"

namespace pipeline::brain::abacus {

class QueryPredictor {
  public:
    using Row = tsl::ordered_map<std::string, int64_t>;

    // Loads transitions.json from the config's folder (empty when missing or damaged).
    explicit QueryPredictor(ConfigPtr config);

    // Counts every (previous domain, current domain) pair; the current domains become the previous ones.
    void update(const std::vector<std::string>& domains);
    // Up to 3 (domain, share) pairs, largest share first, from targets counted at least 5 times.
    std::vector<std::pair<std::string, double>> predict(const std::vector<std::string>& domains) const;
    int64_t get_transition_count(const std::string& from, const std::string& to) const;
    common::Json stats() const;
    // Writes transitions.json atomically. Throws std::runtime_error when it cannot be written.
    void save();

  private:
    void load();

    ConfigPtr config_;
    DataFile file_;
    tsl::ordered_map<std::string, Row> transitions_;
    std::vector<std::string> previous_;
};

}  // namespace pipeline::brain::abacus
