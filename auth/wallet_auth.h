#pragma once
// The wallet login service: a caller proves it holds a wallet's login key by answering a single-use
// challenge, and gets an HS256 token carrying the wallet's role ("owner", "admin" or "user").
//
// Proofs. A "velk_" wallet registers its Ed25519 public key (which must hash to the login-key hash and give
// the wallet's address) and answers a challenge with the hex Ed25519 signature of the nonce text; anyone who
// only saw the wallet's transactions knows its public key and so its login-key hash, so an HMAC keyed by that
// hash proves nothing for such a wallet. Other wallets are registered by a local client only and answer with
// the hex HMAC-SHA256 of the nonce keyed by the 32 bytes of their login-key hash.
//
// Without a JWT secret no token is issued or accepted; without an agent secret no agent token is made.
// Every member may be called from any thread: the key maps, the challenge store and the limiter each
// guard themselves.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace auth {

inline constexpr double CHALLENGE_TTL = 300.0;
inline constexpr double CHALLENGE_CLEANUP_INTERVAL = 60.0;
inline constexpr int JWT_EXPIRE_HOURS = 24;
inline constexpr std::string_view JWT_ALGORITHM = "HS256";

// Settings, read once. The root is the installation root (config/owner.json, data/wallet_keys.json, .env).
struct AuthConfig {
    std::filesystem::path root;
    std::string jwt_secret;    // JWT_SECRET, else the "JWT_SECRET=" line of <root>/.env; empty: none
    std::string agent_secret;  // AGENT_SECRET, else the first 32 characters of the JWT secret; empty: none
    std::string owner_wallet;  // PLOVEX_OWNER_WALLET, else config/owner.json's "owner_wallet"
    std::vector<std::string> admin_wallets;

    static AuthConfig load(const std::filesystem::path& root);
    // load(common::velk_root()); without a JWT secret from the setting or .env, the node's own secret
    // (node_jwt_secret of the node data folder), so that a fresh node's login routes work.
    static AuthConfig from_settings();
};

// The node's own JWT secret in `data_dir`/jwt_secret.key: read when present, else made from 32 random bytes
// (64 hex characters) and written 0600. A file too short to be one is set aside and replaced. The secret
// is never logged. Call from one thread at a time (the node reads it once at start-up).
std::string node_jwt_secret(const std::filesystem::path& data_dir);
inline constexpr std::string_view NODE_JWT_SECRET_FILE = "jwt_secret.key";

struct Challenge {
    std::string nonce;
    std::string wallet;
    double created_at = 0;
    double expires_at = 0;
};

// Live challenges, nonce -> challenge. Bounded: expired ones are dropped at most once a minute, and at
// once when the store is full; a full store of live challenges refuses new ones.
class ChallengeStore {
  public:
    static constexpr std::size_t MAX_LIVE = 10000;
    explicit ChallengeStore(common::Clock clock = common::system_clock()) : clock_(std::move(clock)) {}

    // A new nonce (64 hex characters) for the wallet, valid for 300 s; nothing when the store is full.
    std::optional<std::string> create(const std::string& wallet);
    // Removes the nonce whatever the outcome; true only when it existed, was issued for this wallet and has
    // not expired.
    bool verify_and_consume(const std::string& nonce, const std::string& wallet);
    std::size_t size() const;

  private:
    void prune_locked(double now);
    common::Clock clock_;
    mutable std::mutex mu_;  // guards challenges_ and last_cleanup_
    std::unordered_map<std::string, Challenge> challenges_;
    double last_cleanup_ = 0;
};

// Per-wallet request times, violations and bans. Bounded: wallets with nothing left to remember are dropped
// once the table is full, and a full table of active wallets refuses new ones.
class WalletRateLimiter {
  public:
    static constexpr int BAN_THRESHOLD = 10;
    static constexpr double BAN_DURATION = 3600.0;
    static constexpr std::size_t MAX_WALLETS = 10000;
    explicit WalletRateLimiter(common::Clock clock = common::system_clock()) : clock_(std::move(clock)) {}

    // (allowed, reason): "ok"; "Rate limit: <limit>/<window>s exceeded"; "Too many violations. Banned for
    // 3600s"; "Rate limited. Try again in <n>s".
    std::pair<bool, std::string> check(const std::string& wallet, const std::string& action = "default");
    std::size_t tracked() const;

  private:
    struct Entry {
        std::deque<double> times;
        int violations = 0;
        double ban_until = 0;
    };
    void prune_locked(double now);
    common::Clock clock_;
    mutable std::mutex mu_;  // guards wallets_
    std::unordered_map<std::string, Entry> wallets_;
};

struct TokenCheck {
    bool valid = false;
    common::Json payload;
    std::string error;
};

// The outcome of a key registration: status 200 or the HTTP refusal with its text.
struct Registration {
    int status = 200;
    std::string detail;
    bool ok() const { return status == 200; }
};

class WalletAuth {
  public:
    explicit WalletAuth(AuthConfig config, common::Clock clock = common::system_clock());

    bool has_jwt_secret() const { return !config_.jwt_secret.empty(); }
    bool has_agent_secret() const { return !config_.agent_secret.empty(); }

    bool is_owner(const std::string& wallet) const;
    bool is_admin(const std::string& wallet) const;
    std::string get_role(const std::string& wallet) const;

    // The checked registration behind POST /auth/register-key (see the file comment for the rule).
    // `public_key_hex` is required for "velk_" wallets; `local` says whether the caller is a local client.
    Registration register_key(const std::string& wallet, const std::string& pub_hash,
                              const std::string& public_key_hex, bool local);
    // Stores a login-key hash (and the public key, when given) and rewrites the key files. Unchecked: for
    // the node's own callers (wallet creation), which hold the key they register.
    void register_wallet_key(const std::string& wallet, const std::string& pub_hash,
                             const std::string& public_key_hex = "");
    std::optional<std::string> get_wallet_pub_hash(const std::string& wallet);
    std::optional<std::string> get_wallet_public_key(const std::string& wallet);

    bool verify_signature(const std::string& wallet, const std::string& nonce, const std::string& signature);

    // Nothing without a JWT secret.
    std::optional<std::string> create_token(const std::string& wallet, const std::string& user_id = "",
                                            const std::string& role = "");
    TokenCheck verify_token(std::string_view token) const;
    static std::optional<std::string> extract_token(std::string_view header);

    std::optional<std::string> create_agent_token(std::string_view agent_id) const;
    std::optional<std::string> verify_agent_token(std::string_view token, std::string_view agent_id) const;

    // {"nonce", "expires_in": 300} or {"error": reason}.
    common::Json auth_challenge(const std::string& wallet);
    // {"verified": true, "wallet"} or {"error": "Invalid or expired challenge" | "Invalid signature"}.
    common::Json auth_verify(const std::string& wallet, const std::string& nonce, const std::string& signature);

    ChallengeStore& challenges() { return challenges_; }
    WalletRateLimiter& limiter() { return limiter_; }
    const AuthConfig& config() const { return config_; }

  private:
    std::filesystem::path keys_file() const;
    std::filesystem::path public_keys_file() const;
    void reload_locked();
    void save_locked();

    AuthConfig config_;
    common::Clock clock_;
    ChallengeStore challenges_;
    WalletRateLimiter limiter_;
    std::mutex mu_;  // guards hashes_ and public_keys_ and the files behind them
    std::map<std::string, std::string> hashes_;
    std::map<std::string, std::string> public_keys_;
};

// The process-wide service, built from the settings on first call and never destroyed.
WalletAuth& get_wallet_auth();

}  // namespace auth
