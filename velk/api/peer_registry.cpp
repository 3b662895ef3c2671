/*
 * Keeps a JSON object of known peers in memory, guarded by one mutex, and loads it from a file
 * once at construction. Lookups hand out copies taken under the lock, so a caller can go on using
 * them while other threads change the registry. The mutators touch memory only; nothing reaches
 * the disk until save() is called. Liveness is worked out at each query from the clock and the
 * entry's last_seen rather than being stored.
 */
#include "velk/api/peer_registry.h"

#include "common/fs.h"
#include "common/log.h"
#include "common/settings.h"

namespace velk::api {

using common::Json;

std::string peer_address_key(const std::string& host, int64_t port) {
    return host + ":" + std::to_string(port);
}

double entry_last_seen(const Json& entry) {
    auto it = entry.find("last_seen");
    return it != entry.end() && it->is_number() ? it->get<double>() : 0.0;
}

int64_t entry_port(const Json& entry) {
    auto it = entry.find("port");
    return it != entry.end() && it->is_number_integer() ? it->get<int64_t>() : 8090;
}

// Takes no lock, since no other thread can hold the object yet. A top-level value that is not an
// object leaves the registry empty, and members that are not objects are skipped, so loaded
// entries can be searched by field name.
PeerRegistry::PeerRegistry(std::filesystem::path file, common::Clock clock)
    : file_(file.empty() ? common::node_data_dir() / PEER_REGISTRY_FILE : std::move(file)),
      clock_(std::move(clock)) {
    Json loaded = common::read_json_or(file_, Json::object());
    if (!loaded.is_object()) return;
    for (auto it = loaded.begin(); it != loaded.end(); ++it) {
        if (it.value().is_object()) entries_[it.key()] = it.value();
    }
}

std::size_t PeerRegistry::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

bool PeerRegistry::contains(const std::string& key) const {
    std::lock_guard lock(mu_);
    return entries_.contains(key);
}

std::optional<Json> PeerRegistry::get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return *it;
}

std::vector<std::pair<std::string, Json>> PeerRegistry::entries() const {
    std::lock_guard lock(mu_);
    std::vector<std::pair<std::string, Json>> out;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) out.emplace_back(it.key(), it.value());
    return out;
}

// An entry without a numeric last_seen reads as 0 and so counts as long dead under a wall clock.
// The comparison is strict: an age of 3599 s is alive, 3600 s is not.
std::vector<std::pair<std::string, Json>> PeerRegistry::alive() const {
    const double t = clock_();
    std::lock_guard lock(mu_);
    std::vector<std::pair<std::string, Json>> out;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (t - entry_last_seen(it.value()) < PEER_ALIVE_SECONDS) out.emplace_back(it.key(), it.value());
    }
    return out;
}

std::size_t PeerRegistry::alive_count() const { return alive().size(); }

bool PeerRegistry::add_if_new(const std::string& key, Json entry) {
    std::lock_guard lock(mu_);
    if (entries_.contains(key)) return false;
    entries_[key] = std::move(entry);
    return true;
}

void PeerRegistry::put(const std::string& key, Json entry) {
    std::lock_guard lock(mu_);
    entries_[key] = std::move(entry);
}

// fn runs with mu_ held and the mutex is not recursive, so fn must not call back into a member
// that locks, such as get() or save().
bool PeerRegistry::update(const std::string& key, const std::function<void(Json&)>& fn) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    fn(*it);
    return true;
}

bool PeerRegistry::erase(const std::string& key) {
    std::lock_guard lock(mu_);
    return entries_.erase(key) > 0;
}

// A key listed twice counts once, because its second erase finds nothing.
std::size_t PeerRegistry::erase_all(const std::vector<std::string>& keys) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& k : keys) n += entries_.erase(k);
    return n;
}

void PeerRegistry::save() const {
    std::lock_guard lock(mu_);
    save_locked();
}

// The caller must hold mu_, which keeps entries_ still while it is being written.
void PeerRegistry::save_locked() const {
    try {
        common::write_json_atomic(file_, entries_, 2);
    } catch (const std::exception& e) {
        common::logger("velk.background").debug("peer registry not saved: {}", e.what());
    }
}

}  // namespace velk::api
