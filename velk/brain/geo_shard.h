#pragma once
// Geographic grouping of brain nodes: located nodes fall into regions by a location key, each region keeps
// a leader (its member of highest trust), and requests can be routed to the requester's region first.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace common {
class ObjectText;
}

namespace velk::brain {

// An approximate location a node declares. Every field is optional.
struct GeoLocation {
    std::string country_code;
    std::string region;
    std::string city;
    std::string timezone;
    std::string isp_hash;
    double latency_ms = 0.0;

    // "CC:region" when both are set, else the country code, else the time zone, else "unknown".
    std::string region_key() const;
    common::Json to_dict() const;
    // Reads the six keys (missing ones keep their defaults). Throws std::invalid_argument for any other key
    // or a value of the wrong kind, so a caller can refuse the request.
    static GeoLocation from_dict(const common::Json& d);
};

struct Region {
    std::string region_id;  // 12 hex characters
    std::string region_key;
    std::string leader_node_id;
    std::set<std::string> members;
    double avg_latency_ms = 0.0;
    double created_at = 0.0;

    std::size_t size() const { return members.size(); }
    // {"region_id", "region_key", "leader_node_id", "members" (the count), "avg_latency_ms" (1 decimal)}
    common::Json to_dict() const;
};

struct RoutingDecision {
    std::string target_region_id;
    std::vector<std::string> target_node_ids;
    bool cross_region = false;
    double estimated_latency_ms = 0.0;
    std::vector<std::string> fallback_node_ids;
};

// Owned by the brain orchestrator; safe to call from any thread (registration routes, the router's
// scoring on query threads, the stats routes).
class GeoShardManager {
  public:
    static constexpr std::size_t MIN_REGION_SIZE = 3;
    static constexpr std::size_t MAX_REGION_SIZE = 100;
    static constexpr double LATENCY_PENALTY_WEIGHT = 0.3;
    static constexpr double TRUST_WEIGHT = 0.5;
    static constexpr double UPTIME_WEIGHT = 0.2;

    explicit GeoShardManager(common::Clock clock = common::system_clock(), std::size_t capacity = 0);

    // Places the node in a region of its key (a new region when all are full) and returns the region id.
    // A known id is moved to its new location. Throws RegistryFullError when a new id would pass the capacity.
    std::string register_node(const std::string& node_id, const GeoLocation& location, double trust_score = 500.0);
    void unregister_node(const std::string& node_id);
    RoutingDecision route(const std::string& requesting_node_id, const std::string& target_role = "",
                          std::size_t count = 3, bool require_cross_region = false);
    std::map<std::string, std::string> get_region_leaders() const;
    std::optional<std::string> get_node_region(const std::string& node_id) const;
    std::optional<Region> get_region(const std::string& region_id) const;
    std::optional<GeoLocation> get_location(const std::string& node_id) const;
    // The mean declared latency of the nodes, 50.0 for a node without a location, 0.0 for none.
    double estimate_latency(const std::vector<std::string>& node_ids) const;
    // {"total_nodes", "total_regions", "total_routed", "cross_region_count", "cross_region_rate", "regions"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

  private:
    void remove_locked(const std::string& node_id);
    void elect_leader_locked(Region& region);
    std::vector<std::string> rank_locked(const std::vector<std::string>& ids) const;
    double estimate_locked(const std::vector<std::string>& ids) const;

    common::Clock clock_;
    std::size_t capacity_;

    mutable std::mutex mu_;  // guards everything below
    std::map<std::string, GeoLocation> locations_;
    std::vector<Region> regions_;  // creation order
    std::map<std::string, std::string> node_region_;
    std::map<std::string, double> trust_;
    int64_t total_routed_ = 0;
    int64_t cross_region_count_ = 0;
};

}  // namespace velk::brain
