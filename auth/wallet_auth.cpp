/*
 * Runs a wallet login from challenge to signed token, with roles taken from the loaded
 * configuration. auth_challenge hands out a nonce, auth_verify spends it and checks the proof
 * against the registered key, and create_token is a separate step for the caller once the answer
 * is verified. Registered hashes and public keys live in two maps guarded by mu_ and mirrored in
 * two JSON files under the root. Helpers ending in _locked expect mu_ to be held; methods that
 * lock it themselves must not be entered with it held, because the mutex is not recursive.
 */
#include "auth/wallet_auth.h"

#include <cmath>
#include <sstream>

#include "auth/jwt.h"
#include "common/fs.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/random.h"
#include "common/settings.h"
#include "common/text.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/wallet.h"

namespace auth {

namespace fs = std::filesystem;
using common::Json;

namespace {

spdlog::logger& wallet_auth_log() { return common::logger("auth.wallet_auth"); }

// Takes the first line that begins exactly with the key, so an indented entry is passed over. The
// cut is at the first '=', which leaves later ones in the value: "JWT_SECRET= ab=x " gives "ab=x"
// after stripping. An unreadable .env gives the same empty string as an absent entry.
std::string secret_from_dotenv(const fs::path& root) {
    auto text = common::read_text(root / ".env");
    if (!text) return "";
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("JWT_SECRET=", 0) == 0) return common::strip(line.substr(line.find('=') + 1));
    }
    return "";
}

// Falls back to an empty map when the top level is not an object, and skips values that are not
// strings, so one odd entry does not cost the others.
std::map<std::string, std::string> read_map(const fs::path& path) {
    std::map<std::string, std::string> out;
    Json j = common::read_json_or(path, Json::object());
    if (!j.is_object()) return out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
    }
    return out;
}

// The whole file is rebuilt from the map, so an entry erased in memory also leaves the disk.
void write_map(const fs::path& path, const std::map<std::string, std::string>& m) {
    Json j = Json::object();
    for (const auto& [k, v] : m) j[k] = v;
    common::write_json_atomic(path, j, 2, 0600);
}

}  // namespace

// Settings are asked before .env. With neither source the JWT secret stays empty, which
// from_settings uses as the sign that the node needs its own.
AuthConfig AuthConfig::load(const fs::path& root) {
    AuthConfig c;
    c.root = root;
    c.jwt_secret = common::setting("JWT_SECRET");
    if (c.jwt_secret.empty()) c.jwt_secret = secret_from_dotenv(root);
    c.agent_secret = common::setting("AGENT_SECRET");
    // Derived after the JWT secret is settled, since it may be cut from it; a JWT secret shorter
    // than 32 characters is used whole.
    if (c.agent_secret.empty()) c.agent_secret = c.jwt_secret.substr(0, std::min<std::size_t>(32, c.jwt_secret.size()));
    Json owner = common::read_json_or(root / "config" / "owner.json", Json::object());
    if (owner.is_object()) {
        c.owner_wallet = common::json_text(owner, "owner_wallet");
        if (owner.contains("admin_wallets") && owner["admin_wallets"].is_array()) {
            for (const auto& w : owner["admin_wallets"]) {
                if (w.is_string()) c.admin_wallets.push_back(w.get<std::string>());
            }
        }
    }
    // Applied after owner.json is read, so that a non-empty setting wins over the file.
    if (auto env_owner = common::setting("PLOVEX_OWNER_WALLET"); !env_owner.empty()) c.owner_wallet = env_owner;
    return c;
}

AuthConfig AuthConfig::from_settings() {
    AuthConfig c = load(common::velk_root());
    if (c.jwt_secret.empty()) {
        c.jwt_secret = node_jwt_secret(common::node_data_dir());
        // load derived the agent secret from an empty JWT secret, so it has to be derived again
        // here. A configured AGENT_SECRET is left alone.
        if (common::setting("AGENT_SECRET").empty()) c.agent_secret = c.jwt_secret.substr(0, 32);
    }
    return c;
}

// Returns a usable secret even when the disk refuses the write, so start-up can go on. The stored
// text ends in a newline, which strip removes before the length is judged.
std::string node_jwt_secret(const fs::path& data_dir) {
    const fs::path path = data_dir / NODE_JWT_SECRET_FILE;
    if (auto text = common::read_text(path)) {
        std::string kept = common::strip(*text);
        if (kept.size() >= 32) return kept;
        common::move_aside(path);  // kept for whoever needs it, never overwritten
        wallet_auth_log().warn(
            "The node's JWT secret file was damaged and is set aside; a new secret is made");
    }
    // 32 random bytes give 64 hex characters, well over the 32 that the check above demands on the
    // next start.
    const std::string secret = common::random_hex(32);
    try {
        common::write_atomic(path, secret + "\n", 0600);
    } catch (const std::exception& e) {
        // Logins still work for this run; tokens will not outlive it.
        wallet_auth_log().warn("The node's JWT secret could not be saved: {}", e.what());
    }
    return secret;
}

// The challenge store and the limiter get the same clock as the tokens, so one time source drives
// all expiry. The lock is taken to keep the rule that reload_locked runs with mu_ held.
WalletAuth::WalletAuth(AuthConfig config, common::Clock clock)
    : config_(std::move(config)), clock_(clock), challenges_(clock), limiter_(clock) {
    std::lock_guard<std::mutex> lock(mu_);
    reload_locked();
}

fs::path WalletAuth::keys_file() const { return config_.root / "data" / "wallet_keys.json"; }
fs::path WalletAuth::public_keys_file() const { return config_.root / "data" / "wallet_public_keys.json"; }

// Replaces both maps together, so what is in memory afterwards is what the two files hold.
void WalletAuth::reload_locked() {
    hashes_ = read_map(keys_file());
    public_keys_ = read_map(public_keys_file());
}

void WalletAuth::save_locked() {
    write_map(keys_file(), hashes_);
    write_map(public_keys_file(), public_keys_);
}

// An empty owner setting matches nobody; without the first test an empty wallet name would count
// as the owner.
bool WalletAuth::is_owner(const std::string& wallet) const {
    return !config_.owner_wallet.empty() && wallet == config_.owner_wallet;
}

bool WalletAuth::is_admin(const std::string& wallet) const {
    if (is_owner(wallet)) return true;
    for (const auto& w : config_.admin_wallets) {
        if (w == wallet) return true;
    }
    return false;
}

// The owner is tested first because is_admin is also true for the owner, who would otherwise be
// called "admin".
std::string WalletAuth::get_role(const std::string& wallet) const {
    if (is_owner(wallet)) return "owner";
    if (is_admin(wallet)) return "admin";
    return "user";
}

// Checks run from cheap to costly, and nothing is stored until they have all passed. A velk_ name
// is bound to its key by arithmetic, so such a wallet may register from anywhere. Do not hold mu_
// here: register_wallet_key takes it.
Registration WalletAuth::register_key(const std::string& wallet, const std::string& pub_hash,
                                      const std::string& public_key_hex, bool local) {
    if (pub_hash.size() != 64) return {400, "pub_hash must be 64 char hex (SHA256)"};
    if (common::cp_length(wallet) < 10) return {400, "Invalid wallet address"};
    if (wallet.rfind("velk_", 0) == 0) {
        // The address is the prefix plus the first 40 of the 64 hash characters, 45 in all.
        if ("velk_" + pub_hash.substr(0, 40) != wallet) return {400, "pub_hash does not match wallet address"};
        if (public_key_hex.empty()) return {400, "public_key (hex) required for velk_ wallets"};
        std::string raw;
        try {
            raw = common::from_hex(public_key_hex);
        } catch (const std::invalid_argument&) {
            return {400, "public_key must be 64 char hex (Ed25519)"};
        }
        if (raw.size() != 32) return {400, "public_key must be 64 char hex (Ed25519)"};
        // The key must give both the full hash and the address. The address alone covers 40
        // characters of the hash, so the remaining 24 are settled by the hash comparison.
        if (common::sha256_hex(raw) != common::lower(pub_hash) || velk::crypto::address_from_public_key(raw) != wallet) {
            return {400, "public_key does not match pub_hash and wallet address"};
        }
        // The hash is lowered and the key encoded again from its bytes, so the stored text does
        // not depend on the caller's letter case.
        register_wallet_key(wallet, common::lower(pub_hash), common::to_hex(raw));
        return {};
    }
    // Nothing ties another wallet's name to a key, so only the operator's own machine may bind one.
    if (!local) return {403, "Only a local client may register a key for this wallet"};
    register_wallet_key(wallet, pub_hash);
    return {};
}

void WalletAuth::register_wallet_key(const std::string& wallet, const std::string& pub_hash,
                                     const std::string& public_key_hex) {
    std::lock_guard<std::mutex> lock(mu_);
    hashes_[wallet] = pub_hash;
    // Registering without a public key drops an earlier one, so the two maps never pair a new hash
    // with an old key.
    if (!public_key_hex.empty())
        public_keys_[wallet] = public_key_hex;
    else
        public_keys_.erase(wallet);
    save_locked();
}

// A wallet not found in memory causes one re-read of the files, which picks up a key written by
// another process. A wallet already in memory is answered without touching the disk.
std::optional<std::string> WalletAuth::get_wallet_pub_hash(const std::string& wallet) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!hashes_.count(wallet)) reload_locked();
    auto it = hashes_.find(wallet);
    if (it == hashes_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> WalletAuth::get_wallet_public_key(const std::string& wallet) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!public_keys_.count(wallet)) reload_locked();
    auto it = public_keys_.find(wallet);
    if (it == public_keys_.end()) return std::nullopt;
    return it->second;
}

// The name's prefix chooses the kind of proof. Each lookup takes mu_ for itself, so this must be
// called without it. Malformed hex, stored or sent, counts as a failed proof and does not throw.
bool WalletAuth::verify_signature(const std::string& wallet, const std::string& nonce, const std::string& signature) {
    auto hash = get_wallet_pub_hash(wallet);
    if (!hash) return false;
    if (wallet.rfind("velk_", 0) == 0) {
        // A velk_ wallet's hash is public knowledge; only a signature by its key counts.
        auto pub = get_wallet_public_key(wallet);
        if (!pub) return false;
        try {
            const std::string raw_pub = common::from_hex(*pub);
            // The two values come from separate files and separate lookups, so the key is checked
            // against the hash again before it is used.
            if (common::sha256_hex(raw_pub) != common::lower(*hash)) return false;
            return velk::crypto::verify(nonce, common::from_hex(signature), raw_pub);
        } catch (const std::invalid_argument&) {
            return false;
        }
    }
    std::string key;
    try {
        key = common::from_hex(*hash);
    } catch (const std::invalid_argument&) {
        return false;
    }
    // The answer is compared as text, so it must be written in the same hex form as
    // hmac_sha256_hex returns.
    return common::secure_equals(common::hmac_sha256_hex(key, nonce), signature);
}

// A role passed in is written as given; an empty one is looked up with get_role.
std::optional<std::string> WalletAuth::create_token(const std::string& wallet, const std::string& user_id,
                                                    const std::string& role) {
    if (!has_jwt_secret()) return std::nullopt;
    // The clock counts in fractions, the token in whole seconds. An iat of 1700000000 gives an exp
    // of 1700086400, 24 hours later.
    const auto iat = static_cast<int64_t>(std::floor(clock_()));
    Json payload = Json::object();
    payload["wallet"] = wallet;
    payload["user_id"] = user_id;
    payload["role"] = role.empty() ? get_role(wallet) : role;
    payload["iat"] = iat;
    payload["exp"] = iat + int64_t{JWT_EXPIRE_HOURS} * 3600;
    payload["jti"] = common::random_hex(16);
    return jwt_encode_hs256(payload, config_.jwt_secret);
}

// The payload is what was signed at issue. The role in it is not looked up again, so a change to
// the owner or admin list shows only in tokens made later.
TokenCheck WalletAuth::verify_token(std::string_view token) const {
    TokenCheck out;
    if (!has_jwt_secret()) {
        out.error = "No JWT secret configured";
        return out;
    }
    JwtCheck c = jwt_decode_hs256(token, config_.jwt_secret, clock_());
    out.valid = c.valid;
    out.payload = std::move(c.payload);
    out.error = std::move(c.error);
    return out;
}

// "Bearer abc" gives "abc". The prefix match is exact in case and spacing; a header without it is
// taken whole as the token.
std::optional<std::string> WalletAuth::extract_token(std::string_view header) {
    if (header.empty()) return std::nullopt;
    if (header.rfind("Bearer ", 0) == 0) return std::string(header.substr(7));
    return std::string(header);
}

// The token is "agent_" and the first 48 of the 64 MAC characters. It depends on nothing but the
// secret and the id, so it has no expiry and needs no storage.
std::optional<std::string> WalletAuth::create_agent_token(std::string_view agent_id) const {
    if (!has_agent_secret()) return std::nullopt;
    return "agent_" + common::hmac_sha256_hex(config_.agent_secret, agent_id).substr(0, 48);
}

std::optional<std::string> WalletAuth::verify_agent_token(std::string_view token, std::string_view agent_id) const {
    auto expected = create_agent_token(agent_id);
    if (!expected || !common::secure_equals(*expected, token)) return std::nullopt;
    return std::string(agent_id);
}

// The limiter is asked first, so a refused wallet takes no place in the bounded challenge store.
// The wallet need not be registered to get a nonce.
Json WalletAuth::auth_challenge(const std::string& wallet) {
    auto [allowed, reason] = limiter_.check(wallet, "auth");
    if (!allowed) return Json{{"error", reason}};
    auto nonce = challenges_.create(wallet);
    if (!nonce) return Json{{"error", "Too many pending challenges, try again later"}};
    return Json{{"nonce", *nonce}, {"expires_in", static_cast<int64_t>(CHALLENGE_TTL)}};
}

Json WalletAuth::auth_verify(const std::string& wallet, const std::string& nonce, const std::string& signature) {
    // The nonce is spent before the proof is looked at, so a wrong signature costs the challenge
    // and the next try needs a new one.
    if (!challenges_.verify_and_consume(nonce, wallet)) return Json{{"error", "Invalid or expired challenge"}};
    if (!verify_signature(wallet, nonce, signature)) {
        wallet_auth_log().info("login refused for {}: invalid signature", wallet.substr(0, 12));
        return Json{{"error", "Invalid signature"}};
    }
    return Json{{"verified", true}, {"wallet", wallet}};
}

// The static is initialised once even when threads race, which also keeps node_jwt_secret to one
// caller here. The object is never deleted, so code running during process exit can still use it.
WalletAuth& get_wallet_auth() {
    static WalletAuth* service = new WalletAuth(AuthConfig::from_settings());
    return *service;
}

}  // namespace auth
