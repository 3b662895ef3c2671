/*
 * Keeps the X25519 pairs of registered nodes, the channel keys agreed between them and one session
 * per query, and uses them to seal and open texts. Nodes must be registered first; sealing then
 * creates a missing channel on demand, derives the query's key from it and records the session.
 * Opening tries that session and falls back to deriving the key from the channel, but never
 * creates a channel. Rotating a node's pair drops its channels, so the next seal agrees new ones.
 * One mutex covers all the tables, and the public methods take it themselves or through seal and
 * open.
 */
#include "velk/crypto/encryption_manager.h"

#include "common/hash.h"
#include "common/report_text.h"

namespace velk::crypto {

namespace {

// Depends only on the channel key and the query id, so open can compute it again after the session
// has expired or been removed. The HMAC-SHA256 output is 32 bytes, which makes encrypt choose
// AES-256.
std::string session_key_for(std::string_view channel_key, const std::string& query_id) {
    return common::hmac_sha256(channel_key, "session:" + query_id);
}

}  // namespace

EncryptionManager::EncryptionManager(common::Clock clock) : clock_(std::move(clock)) {}

// Channel keys are plain strings and need this explicit wipe; the entries of sessions_ wipe
// themselves in the SessionKey destructor.
EncryptionManager::~EncryptionManager() {
    for (auto& [name, key] : channels_) cleanse(key);
}

std::string EncryptionManager::channel_name(const std::string& sender, const std::string& receiver) {
    return sender + ":" + receiver;
}

// The pair is generated before the lock is taken, which keeps that work out of the critical
// section. The public key is copied first because the pair is then moved into the table.
std::string EncryptionManager::register_node(const std::string& node_id) {
    KeyPair pair = generate_exchange_keypair();
    std::string public_key = pair.public_key;
    std::lock_guard<std::mutex> lock(mu_);
    exchange_keys_[node_id] = std::move(pair);
    return public_key;
}

std::optional<std::string> EncryptionManager::get_public_key(const std::string& node_id) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = exchange_keys_.find(node_id);
    if (it == exchange_keys_.end()) return std::nullopt;
    return it->second.public_key;
}

// The caller must already hold mu_: std::mutex is not recursive, so seal calls this rather than
// establish_channel, which would lock again.
bool EncryptionManager::establish_locked(const std::string& node_a, const std::string& node_b) {
    auto a = exchange_keys_.find(node_a);
    auto b = exchange_keys_.find(node_b);
    if (a == exchange_keys_.end() || b == exchange_keys_.end()) return false;
    // Each side combines its own private key with the other's public key, and X25519 gives both
    // the same secret. Storing it under both orders lets a lookup use (sender, receiver) as given,
    // without sorting the ids.
    std::string ab = derive_shared_key(a->second.private_key, b->second.public_key);
    std::string ba = derive_shared_key(b->second.private_key, a->second.public_key);
    auto store = [this](Channel name, std::string key) {
        // try_emplace either adds an empty entry or finds the existing one, whose old key is wiped
        // before the new one replaces it.
        auto [it, inserted] = channels_.try_emplace(std::move(name));
        if (!inserted) cleanse(it->second);
        it->second = std::move(key);
    };
    store({node_a, node_b}, std::move(ab));
    store({node_b, node_a}, std::move(ba));
    return true;
}

bool EncryptionManager::establish_channel(const std::string& node_a, const std::string& node_b) {
    std::lock_guard<std::mutex> lock(mu_);
    return establish_locked(node_a, node_b);
}

// The lock is held from channel lookup to session storage, so a rotation cannot drop the channel
// between the two.
std::optional<std::string> EncryptionManager::seal(std::string_view text, const std::string& query_id,
                                                   const std::string& sender, const std::string& receiver) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = channels_.find({sender, receiver});
    if (it == channels_.end()) {
        if (!establish_locked(sender, receiver)) return std::nullopt;
        // The earlier iterator still points at the end, so the new entry has to be looked up
        // again.
        it = channels_.find({sender, receiver});
    }
    std::string key = session_key_for(it->second, query_id);
    std::string blob = encrypt(text, key);
    // Must follow encrypt, since the key is moved into the session. If encrypt throws, the query's
    // earlier session stays as it was.
    sessions_.insert_or_assign(query_id, SessionKey(query_id, std::move(key), clock_()));
    return blob;
}

std::optional<std::string> EncryptionManager::open(std::string_view blob, const std::string& query_id,
                                                   const std::string& sender, const std::string& receiver) {
    std::lock_guard<std::mutex> lock(mu_);
    auto session = sessions_.find(query_id);
    // With the default lifetime of 300 seconds, a session created at 1000 is still used at 1300
    // and skipped just after. It is only skipped here; cleanup_expired_sessions removes it.
    if (session != sessions_.end() && !session->second.expired(clock_())) {
        auto text = decrypt(blob, session->second.key);
        // A failed or empty result moves on to the channel. A text that really is empty is
        // therefore returned only if the channel's derived key opens the blob as well.
        if (text && !text->empty()) return text;
    }
    auto channel = channels_.find({sender, receiver});
    if (channel == channels_.end()) return std::nullopt;
    // Helps when the session is gone or was replaced by one with another key. If the channel has
    // been agreed anew since the blob was sealed, this key differs and decrypt returns nothing.
    std::string key = session_key_for(channel->second, query_id);
    auto text = decrypt(blob, key);
    cleanse(key);
    return text;
}

std::optional<std::string> EncryptionManager::encrypt_query(std::string_view text,
                                                            const std::string& query_id,
                                                            const std::string& sender,
                                                            const std::string& receiver) {
    return seal(text, query_id, sender, receiver);
}

std::optional<std::string> EncryptionManager::decrypt_query(std::string_view blob,
                                                            const std::string& query_id,
                                                            const std::string& sender,
                                                            const std::string& receiver) {
    return open(blob, query_id, sender, receiver);
}

// Both directions of a channel hold the same key, so an answer from b to a gets the same session
// key as the query from a to b. Sealing it also replaces the query's session, which restarts its
// lifetime.
std::optional<std::string> EncryptionManager::encrypt_answer(std::string_view text,
                                                             const std::string& query_id,
                                                             const std::string& sender,
                                                             const std::string& receiver) {
    return seal(text, query_id, sender, receiver);
}

std::optional<std::string> EncryptionManager::decrypt_answer(std::string_view blob,
                                                             const std::string& query_id,
                                                             const std::string& sender,
                                                             const std::string& receiver) {
    return open(blob, query_id, sender, receiver);
}

// Only the pair and the channels change. Sessions stay, so a blob sealed before the rotation can
// still be opened through its live session, but no longer through the old channel.
std::optional<std::string> EncryptionManager::rotate_keys(const std::string& node_id) {
    KeyPair fresh = generate_exchange_keypair();
    std::lock_guard<std::mutex> lock(mu_);
    auto it = exchange_keys_.find(node_id);
    if (it == exchange_keys_.end()) return std::nullopt;
    std::string public_key = fresh.public_key;
    it->second = std::move(fresh);
    // The whole map is scanned because the node may be either end: rotating n1 drops both (n1, n2)
    // and (n2, n1). erase returns the next entry, so the iterator advances by hand only when
    // nothing was removed.
    for (auto c = channels_.begin(); c != channels_.end();) {
        if (c->first.first == node_id || c->first.second == node_id) {
            cleanse(c->second);
            c = channels_.erase(c);
        } else {
            ++c;
        }
    }
    ++rotations_;
    return public_key;
}

int EncryptionManager::cleanup_expired_sessions() {
    std::lock_guard<std::mutex> lock(mu_);
    // Read once, so that all sessions are judged against the same moment.
    const double now = clock_();
    int removed = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second.expired(now)) {
            it = sessions_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

// All four figures are read under one lock and so belong together. Expired sessions count as
// active until they are cleaned up, and a channel between two different nodes counts as 2.
common::Json EncryptionManager::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    common::Json out = common::Json::object();
    out["registered_nodes"] = exchange_keys_.size();
    out["active_channels"] = channels_.size();
    out["active_sessions"] = sessions_.size();
    out["key_rotations"] = rotations_;
    return out;
}

// Field names and order match stats(); a figure added to one has to be added to the other.
void EncryptionManager::write_stats(common::ObjectText& o) const {
    std::lock_guard<std::mutex> lock(mu_);
    o.field("registered_nodes", exchange_keys_.size())
        .field("active_channels", channels_.size())
        .field("active_sessions", sessions_.size())
        .field("key_rotations", rotations_);
}

// Initialisation of a local static is thread-safe, so concurrent first calls get the same manager.
// As it is never destroyed, it stays usable while other static objects are torn down at exit, and
// its destructor's wipe does not run.
EncryptionManager& get_encryption_manager() {
    static EncryptionManager* p = new EncryptionManager();
    return *p;
}

}  // namespace velk::crypto
