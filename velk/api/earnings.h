#pragma once
// The earnings map: wallet -> {"total_earned" (micro-kerit), "queries_processed", "last_earned"}, kept in
// memory and in node_earnings.json in the node data folder, rewritten whole (indent 2, atomically) after
// every update. A missing file is an empty map; a damaged one is moved aside and the map starts empty; a
// failed write is logged and the in-memory map stays changed.
//
// Threads: every member may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace velk::api {

inline constexpr const char* EARNINGS_FILE = "node_earnings.json";

class Earnings {
  public:
    // `file` empty: <node data folder>/node_earnings.json.
    explicit Earnings(std::filesystem::path file = {});

    // Adds `earned` micro-kerit and one processed task to the wallet's entry (created when missing), sets
    // its last-earned time and saves.
    void credit(const std::string& wallet, int64_t earned, double now);
    // The wallet's entry ({} when none).
    common::Json entry(const std::string& wallet) const;
    // Every (wallet, entry), highest total first; ties keep map order.
    std::vector<std::pair<std::string, common::Json>> ranked() const;
    std::size_t size() const;

  private:
    std::filesystem::path file_;
    mutable std::mutex mu_;  // guards map_ and serialises writes of the file
    common::Json map_ = common::Json::object();
};

// Micro-kerit shown as coins: ukerit / 1,000,000 rounded to 6 decimals.
double kerit_of(int64_t ukerit);

}  // namespace velk::api
