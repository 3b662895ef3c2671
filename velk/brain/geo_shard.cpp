/*
 * Groups registered nodes into regions by the key of their declared location and picks nodes for a
 * requester from those groups. Registration puts a node into the first region of its key with
 * room, or opens a new one, and then elects the leader; removal undoes this and drops a region
 * once it is empty. Routing ranks the requester's own region first and fills up from the others
 * when that runs short. The region list and the three node maps must change together, so one mutex
 * guards them, and the helpers ending in _locked expect the caller to hold it.
 */
#include "velk/brain/geo_shard.h"

#include <algorithm>

#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/report_text.h"
#include "velk/brain/signal.h"

namespace velk::brain {

namespace {

spdlog::logger& geo_shard_log() { return common::logger("velk.brain.geo_shard"); }

}  // namespace

std::string GeoLocation::region_key() const {
    // A region name counts only together with a country code; without one the time zone decides.
    // Nodes that give neither a country nor a time zone share the "unknown" key and so end up
    // grouped together.
    if (!country_code.empty() && !region.empty()) return country_code + ":" + region;
    if (!country_code.empty()) return country_code;
    if (!timezone.empty()) return timezone;
    return "unknown";
}

// Writes the same six keys that from_dict accepts, so the output can be read back. A key added
// here must be added there too, or from_dict refuses the object.
common::Json GeoLocation::to_dict() const {
    common::Json d = common::Json::object();
    d["country_code"] = country_code;
    d["region"] = region;
    d["city"] = city;
    d["timezone"] = timezone;
    d["isp_hash"] = isp_hash;
    d["latency_ms"] = latency_ms;
    return d;
}

GeoLocation GeoLocation::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("location must be an object");
    GeoLocation loc;
    for (const auto& [key, value] : d.items()) {
        if (key == "latency_ms") {
            // Integers pass as well: 12 is stored as 12.0.
            if (!value.is_number()) throw std::invalid_argument("location.latency_ms must be a number");
            loc.latency_ms = value.get<double>();
            continue;
        }
        // Points at the member that the key names, so the type check and the assignment below are
        // written once for the five text keys. A null pointer marks a key that is not known.
        std::string* field = key == "country_code" ? &loc.country_code
                             : key == "region"     ? &loc.region
                             : key == "city"       ? &loc.city
                             : key == "timezone"   ? &loc.timezone
                             : key == "isp_hash"   ? &loc.isp_hash
                                                   : nullptr;
        if (field == nullptr) throw std::invalid_argument("location has an unknown key: " + key);
        if (!value.is_string()) throw std::invalid_argument("location." + key + " must be a string");
        *field = value.get<std::string>();
    }
    return loc;
}

common::Json Region::to_dict() const {
    common::Json d = common::Json::object();
    d["region_id"] = region_id;
    d["region_key"] = region_key;
    d["leader_node_id"] = leader_node_id;
    d["members"] = members.size();
    d["avg_latency_ms"] = common::py_round(avg_latency_ms, 1);
    return d;
}

// A capacity of 0 does not mean an empty registry: it selects the shared brain_registry_capacity()
// setting.
GeoShardManager::GeoShardManager(common::Clock clock, std::size_t capacity)
    : clock_(std::move(clock)), capacity_(capacity == 0 ? brain_registry_capacity() : capacity) {}

// Choosing the region, storing the node and electing the leader happen under one lock, so other
// callers never see a node that is half placed.
std::string GeoShardManager::register_node(const std::string& node_id, const GeoLocation& location,
                                           double trust_score) {
    const std::string key = location.region_key();
    std::string region_id;
    std::size_t size = 0;
    bool created = false;
    {
        std::lock_guard lock(mu_);
        // Checked before anything changes, so a refused call leaves the registry as it was. A
        // known id passes even at full capacity, because it replaces its own entry.
        if (!locations_.count(node_id) && locations_.size() >= capacity_) {
            throw RegistryFullError("Brain node registry is full (" + std::to_string(capacity_) + " nodes)");
        }
        // A node that registers again moves: it leaves its old region first.
        if (node_region_.count(node_id)) remove_locked(node_id);
        locations_[node_id] = location;
        // Stored before the election below, which reads trust_; otherwise the newcomer would be
        // weighed at the 500 default.
        trust_[node_id] = trust_score;
        Region* target = nullptr;
        // Takes the oldest region of the key that has room, so gaps left by departed nodes are
        // refilled before a new region is opened.
        for (auto& r : regions_) {
            if (r.region_key == key && r.size() < MAX_REGION_SIZE) {
                target = &r;
                break;
            }
        }
        if (target == nullptr) {
            Region r;
            r.created_at = clock_();
            r.region_key = key;
            r.region_id = common::sha256_hex(key + ":" + common::float_text(r.created_at)).substr(0, 12);
            // Two regions of one key made within the same clock tick would share an id; the region count
            // keeps them apart.
            for (const auto& other : regions_) {
                if (other.region_id == r.region_id) {
                    r.region_id = common::sha256_hex(key + ":" + common::float_text(r.created_at) + ":" +
                                                     std::to_string(regions_.size()))
                                      .substr(0, 12);
                }
            }
            regions_.push_back(std::move(r));
            // The pointer is taken after push_back, which may move the elements. Nothing below
            // adds or removes a region while it is in use.
            target = &regions_.back();
            created = true;
        }
        target->members.insert(node_id);
        node_region_[node_id] = target->region_id;
        elect_leader_locked(*target);
        // Copied out under the lock, since target may dangle once other callers can change
        // regions_. The two log lines after the block then run without the mutex.
        region_id = target->region_id;
        size = target->size();
    }
    if (created) geo_shard_log().info("Created region {} for {}", region_id, key);
    geo_shard_log().info("Node {} → region {} ({}, {} members)", node_id, region_id, key, size);
    return region_id;
}

// Takes a node out of its region and out of the three maps. The caller holds mu_, which is not
// recursive, so it must not be locked again here. An unknown id changes nothing.
void GeoShardManager::remove_locked(const std::string& node_id) {
    auto nr = node_region_.find(node_id);
    if (nr != node_region_.end()) {
        for (auto it = regions_.begin(); it != regions_.end(); ++it) {
            if (it->region_id != nr->second) continue;
            // The member goes before the election, so a departing leader cannot be chosen again.
            it->members.erase(node_id);
            if (it->members.empty()) {
                // Erasing invalidates the iterator, which is why the loop breaks straight
                // afterwards instead of advancing.
                regions_.erase(it);
            } else if (it->leader_node_id == node_id) {
                elect_leader_locked(*it);
            }
            break;
        }
        // The loop above compares against nr->second, so the entry may go only after it.
        node_region_.erase(nr);
    }
    locations_.erase(node_id);
    trust_.erase(node_id);
}

void GeoShardManager::unregister_node(const std::string& node_id) {
    std::lock_guard lock(mu_);
    remove_locked(node_id);
}

// Picks the member with the highest trust; members and trust_ must be up to date before the call.
// Each score is trust times the same positive weight, so the order is that of trust alone: 900 and
// 600 become 450 and 300. Latency plays no part here, unlike in rank_locked.
void GeoShardManager::elect_leader_locked(Region& region) {
    std::string best;
    double best_score = -1e300;
    // Equal trust: the smallest node id leads, so the choice does not depend on arrival order.
    for (const auto& id : region.members) {
        auto t = trust_.find(id);
        const double score = (t == trust_.end() ? 500.0 : t->second) * TRUST_WEIGHT;
        // The set yields ids in ascending order and the strict comparison keeps the first of equal
        // scores; with >= the largest id would lead instead.
        if (best.empty() || score > best_score) {
            best = id;
            best_score = score;
        }
    }
    if (best != region.leader_node_id) {
        region.leader_node_id = best;
        if (!best.empty()) geo_shard_log().info("Region {} leader → {}", region.region_id, best);
    }
}

// Orders ids best first by trust minus 0.3 for each millisecond of declared latency. Trust 600 at
// 200 ms scores 540 and falls behind trust 550 at 0 ms. An id without a trust entry starts from
// 500, and one without a location has no penalty.
std::vector<std::string> GeoShardManager::rank_locked(const std::vector<std::string>& ids) const {
    std::vector<std::pair<double, std::string>> scored;
    for (const auto& id : ids) {
        auto t = trust_.find(id);
        double score = t == trust_.end() ? 500.0 : t->second;
        auto loc = locations_.find(id);
        if (loc != locations_.end()) score -= LATENCY_PENALTY_WEIGHT * loc->second.latency_ms;
        scored.emplace_back(score, id);
    }
    std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        // Equal scores put the larger id first, the reverse of the leader election. Comparing ids
        // keeps the result independent of the input order.
        return a.second > b.second;
    });
    std::vector<std::string> out;
    for (auto& s : scored) out.push_back(std::move(s.second));
    return out;
}

// The empty check avoids dividing zero by zero. Latencies of 20 and 80 plus one node without a
// location give (20 + 80 + 50) / 3 = 50.
double GeoShardManager::estimate_locked(const std::vector<std::string>& ids) const {
    if (ids.empty()) return 0.0;
    double sum = 0.0;
    for (const auto& id : ids) {
        auto loc = locations_.find(id);
        sum += loc == locations_.end() ? 50.0 : loc->second.latency_ms;
    }
    return sum / static_cast<double>(ids.size());
}

double GeoShardManager::estimate_latency(const std::vector<std::string>& node_ids) const {
    std::lock_guard lock(mu_);
    return estimate_locked(node_ids);
}

// Returns up to count targets and, when it has to look beyond the requester's region, up to two
// fallbacks. The requester is never a candidate itself. An unregistered requester has no region of
// its own, so its candidates come from the whole region list. Too few nodes give a shorter list,
// not an error.
RoutingDecision GeoShardManager::route(const std::string& requesting_node_id, const std::string& /*target_role*/,
                                       std::size_t count, bool require_cross_region) {
    std::lock_guard lock(mu_);
    RoutingDecision d;
    std::string my_region;
    auto nr = node_region_.find(requesting_node_id);
    if (nr != node_region_.end()) my_region = nr->second;
    d.target_region_id = my_region;

    std::vector<std::string> same;
    if (!require_cross_region && !my_region.empty()) {
        for (const auto& r : regions_) {
            if (r.region_id != my_region) continue;
            std::vector<std::string> others;
            for (const auto& m : r.members) {
                if (m != requesting_node_id) others.push_back(m);
            }
            same = rank_locked(others);
        }
        // With enough nodes at home the best of them are the whole answer: no fallbacks, and
        // cross_region stays false. This path returns early, so it has to count the request
        // itself.
        if (same.size() >= count) {
            same.resize(count);
            d.target_node_ids = same;
            d.estimated_latency_ms = estimate_locked(d.target_node_ids);
            ++total_routed_;
            return d;
        }
    }
    std::vector<std::string> others;
    for (const auto& r : regions_) {
        if (!require_cross_region && r.region_id == my_region) continue;
        for (const auto& m : r.members) {
            if (m != requesting_node_id) others.push_back(m);
        }
    }
    const std::vector<std::string> cross = rank_locked(others);
    // The two groups were ranked apart, so home nodes stay ahead of the others whatever their
    // scores. One common ranking would let a remote node of high trust overtake them.
    std::vector<std::string> all = same;
    all.insert(all.end(), cross.begin(), cross.end());
    // With a count of 3, positions 0 to 2 become targets and positions 3 and 4 fallbacks; the rest
    // is dropped.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i < count) d.target_node_ids.push_back(all[i]);
        else if (i < count + 2) d.fallback_node_ids.push_back(all[i]);
    }
    // At this point same is shorter than count or was not filled, so if cross has a node and a
    // target was picked, at least one target comes from cross.
    d.cross_region = !cross.empty() && !d.target_node_ids.empty();
    d.estimated_latency_ms = estimate_locked(d.target_node_ids);
    ++total_routed_;
    if (d.cross_region) ++cross_region_count_;
    return d;
}

std::map<std::string, std::string> GeoShardManager::get_region_leaders() const {
    std::lock_guard lock(mu_);
    std::map<std::string, std::string> out;
    for (const auto& r : regions_) {
        if (!r.leader_node_id.empty()) out[r.region_id] = r.leader_node_id;
    }
    return out;
}

std::optional<std::string> GeoShardManager::get_node_region(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    auto it = node_region_.find(node_id);
    if (it == node_region_.end()) return std::nullopt;
    return it->second;
}

// Returns a copy, member set included, because the vector may move or drop the region once the
// lock is released. The copy does not follow later changes.
std::optional<Region> GeoShardManager::get_region(const std::string& region_id) const {
    std::lock_guard lock(mu_);
    for (const auto& r : regions_) {
        if (r.region_id == region_id) return r;
    }
    return std::nullopt;
}

std::optional<GeoLocation> GeoShardManager::get_location(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    auto it = locations_.find(node_id);
    if (it == locations_.end()) return std::nullopt;
    return it->second;
}

// One lock covers the whole report, so the counts and the region list describe the same moment.
common::Json GeoShardManager::stats() const {
    std::lock_guard lock(mu_);
    common::Json regions = common::Json::array();
    for (const auto& r : regions_) regions.push_back(r.to_dict());
    common::Json d = common::Json::object();
    d["total_nodes"] = locations_.size();
    d["total_regions"] = regions_.size();
    d["total_routed"] = total_routed_;
    d["cross_region_count"] = cross_region_count_;
    // The check avoids a division by zero before the first request; 1 cross-region answer out of 4
    // gives 0.25.
    d["cross_region_rate"] = total_routed_ > 0 ? static_cast<double>(cross_region_count_) / total_routed_ : 0.0;
    d["regions"] = regions;
    return d;
}

// Repeats the keys of stats() and Region::to_dict(), so a change to either has to be made here too
// for both reports to agree.
void GeoShardManager::write_stats(common::ObjectText& o) const {
    std::lock_guard lock(mu_);
    o.field("total_nodes", locations_.size())
        .field("total_regions", regions_.size())
        .field("total_routed", total_routed_)
        .field("cross_region_count", cross_region_count_)
        .field("cross_region_rate",
               total_routed_ > 0 ? static_cast<double>(cross_region_count_) / total_routed_ : 0.0);
    o.array("regions", [&](common::ArrayText& a) {
        for (const auto& r : regions_) {
            a.object([&](common::ObjectText& e) {
                e.field("region_id", r.region_id)
                    .field("region_key", r.region_key)
                    .field("leader_node_id", r.leader_node_id)
                    .field("members", r.members.size())
                    .field("avg_latency_ms", common::py_round(r.avg_latency_ms, 1));
            });
        }
    });
}

}  // namespace velk::brain
