#pragma once
// The registry of nodes this node knows: a map key -> entry kept in memory and in bootstrap_peers.json in
// the node data folder, rewritten whole after each change (a failed write is logged and the in-memory
// registry stays changed). Keys are node keys (registration) or "<host>:<port>" (learned from peers).
// Entries are the JSON maps the file holds: {"node_id", "host", "port", "version", "chain_height", "wallet",
// "last_seen", "registered_at", "ed25519_pubkey"}; an entry is alive while now - last_seen < 3,600 s.
//
// Threads: every member may be called from any thread; one mutex guards the map, and files are written
// while it is held so two saves never interleave. Network calls never happen inside.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace velk::api {

inline constexpr double PEER_ALIVE_SECONDS = 3600.0;
inline constexpr const char* PEER_REGISTRY_FILE = "bootstrap_peers.json";

// "<host>:<port>", the key of entries learned from peers.
std::string peer_address_key(const std::string& host, int64_t port);

// An entry's last_seen as a number (0 when missing or not a number).
double entry_last_seen(const common::Json& entry);
// An entry's port (8090 when missing or not an integer).
int64_t entry_port(const common::Json& entry);

class PeerRegistry {
  public:
    // Loads the file (a missing file gives an empty registry; a damaged one is moved aside).
    // `file` empty: <node data folder>/bootstrap_peers.json.
    explicit PeerRegistry(std::filesystem::path file = {}, common::Clock clock = common::system_clock());

    std::size_t size() const;
    bool contains(const std::string& key) const;
    std::optional<common::Json> get(const std::string& key) const;
    // Every (key, entry), in registry order.
    std::vector<std::pair<std::string, common::Json>> entries() const;
    // The entries alive now, in registry order.
    std::vector<std::pair<std::string, common::Json>> alive() const;
    std::size_t alive_count() const;

    // Adds the entry under `key` when the key is new; false (nothing changed) when it is present.
    bool add_if_new(const std::string& key, common::Json entry);
    // Writes the entry under `key` (replacing one that is there).
    void put(const std::string& key, common::Json entry);
    // Runs fn on the entry under `key` (under the lock); false when there is none.
    bool update(const std::string& key, const std::function<void(common::Json&)>& fn);
    bool erase(const std::string& key);
    // Removes every listed key that is present; answers how many went.
    std::size_t erase_all(const std::vector<std::string>& keys);

    // Rewrites the file (indent 2). A failure is logged at debug level on velk.background.
    void save() const;

    const std::filesystem::path& file() const { return file_; }
    double now() const { return clock_(); }

  private:
    void save_locked() const;

    std::filesystem::path file_;
    common::Clock clock_;
    mutable std::mutex mu_;  // guards entries_ (and serialises writes of the file)
    common::Json entries_ = common::Json::object();
};

}  // namespace velk::api
