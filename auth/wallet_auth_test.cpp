/*
 * Exercises configuration loading, key registration, logins, tokens, the limiter and the challenge
 * store against a temporary root and a hand-driven clock. Fixture supplies the root, the time and
 * a ready configuration, while Wallet supplies a real key pair that can sign nonces. Tests move
 * time by changing the fixture's now, which the services read through a callback, so expiries and
 * bans are reached without waiting. Settings are set or unset through the temporary root before a
 * configuration is loaded.
 */
#include "auth/wallet_auth.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "auth/jwt.h"
#include "common/fs.h"
#include "common/hash.h"
#include "common/settings.h"
#include "common/test_support.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/wallet.h"

namespace auth {
namespace {

using common::Json;

// Holds the root and the clock that the services depend on, so it must outlive every service made
// from it.
struct Fixture {
    common::testing::TempRoot root;
    double now = 1'700'000'000;
    AuthConfig config() {
        AuthConfig c;
        c.root = root.path();
        c.jwt_secret = "jwt-secret-for-tests-0123456789abcdef";
        c.agent_secret = std::string(32, 'k');
        c.owner_wallet = "velk_owner_wallet_0000";
        c.admin_wallets = {"admin_wallet_01"};
        return c;
    }
    // The lambda captures this, so a change to now is seen at once by a service already built.
    // WalletAuth holds a mutex and cannot be moved; returning it works because the unnamed result
    // is built directly in the caller's variable.
    WalletAuth make(AuthConfig c) {
        return WalletAuth(std::move(c), [this] { return now; });
    }
};

// Each instance makes a fresh key pair, so addresses differ between runs and tests compare against
// the members, not fixed text.
struct Wallet {
    velk::crypto::WalletKeyPair keys = velk::crypto::create_wallet();
    // Hashes the raw key bytes, not their hex text, as register_key does when it checks the pair.
    std::string hash() const { return common::sha256_hex(keys.public_key); }
    // The nonce is signed as its 64-character text, not as the 32 bytes it encodes, which is what
    // verify_signature passes to verify.
    std::string sign(const std::string& nonce) const {
        return common::to_hex(velk::crypto::sign(nonce, keys.private_key));
    }
};

// Pins both MAC constructions to fixed values, so a change of key encoding, prefix or cut length
// shows up here even if making and checking still agree with each other.
TEST(WalletAuth, KnownProofsAndAgentToken) {
    // The HMAC proof of a non-velk wallet: key = the 32 bytes of its hex login-key hash.
    EXPECT_EQ(common::hmac_sha256_hex(common::from_hex(std::string(64, 'a')), "nonce123"),
              "642afafc0eb57e6455e0cdc0f5e27445dfef086f375a0c34efe4ab07c8f6accd");
    Fixture f;
    auto auth = f.make(f.config());
    EXPECT_EQ(auth.create_agent_token("agent-1"), "agent_a090f757b9672aa74102b03cda8214c49a5fd3bf4e4062a3");
    EXPECT_EQ(auth.verify_agent_token("agent_a090f757b9672aa74102b03cda8214c49a5fd3bf4e4062a3", "agent-1"), "agent-1");
    // Differs from the good token in the last character alone, so a comparison that stopped early
    // would be caught.
    EXPECT_FALSE(auth.verify_agent_token("agent_a090f757b9672aa74102b03cda8214c49a5fd3bf4e4062a4", "agent-1"));
    EXPECT_FALSE(auth.verify_agent_token("agent_a090f757b9672aa74102b03cda8214c49a5fd3bf4e4062a3", "agent-2"));
}

// Loads from a root where nothing supplies a secret, then checks that making and checking both
// refuse.
TEST(WalletAuth, NoSecretsNoTokens) {
    Fixture f;
    f.root.unset("JWT_SECRET");
    f.root.unset("AGENT_SECRET");
    AuthConfig loaded = AuthConfig::load(f.root.path());
    EXPECT_TRUE(loaded.jwt_secret.empty());
    auto auth = f.make(loaded);
    EXPECT_FALSE(auth.create_token("velk_x"));
    EXPECT_FALSE(auth.create_agent_token("agent-1"));
    // Without an agent secret there is no expected token to compare with, so even the bare prefix
    // is refused.
    EXPECT_FALSE(auth.verify_agent_token("agent_", "agent-1"));
    // A token made with an empty key must not pass either.
    EXPECT_FALSE(auth.verify_token(jwt_encode_hs256(Json{{"wallet", "w"}}, "")).valid);
}

// Follows the node's own secret through its life: made on first use, read back, replaced when
// damaged, and left unmade when a setting exists.
TEST(WalletAuth, NodeWithoutASecretSettingMakesItsOwnOnce) {
    Fixture f;
    f.root.unset("JWT_SECRET");
    f.root.unset("AGENT_SECRET");
    const auto file = common::node_data_dir() / NODE_JWT_SECRET_FILE;
    const AuthConfig first = AuthConfig::from_settings();
    ASSERT_EQ(first.jwt_secret.size(), 64u);
    EXPECT_EQ(first.jwt_secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The agent secret must follow the generated secret, which shows that from_settings derives it
    // again after load.
    EXPECT_EQ(first.agent_secret, first.jwt_secret.substr(0, 32));
    // Looks at the permission bits alone; the mask 0777 removes the file type from st_mode.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Later starts read it back, so tokens outlive a restart; logins work with it.
    EXPECT_EQ(AuthConfig::from_settings().jwt_secret, first.jwt_secret);
    auto auth = f.make(first);
    const auto token = auth.create_token("velk_x");
    ASSERT_TRUE(token);
    // The second service is built from a newly loaded configuration, as after a restart, and
    // shares nothing with the first but the stored secret.
    EXPECT_TRUE(f.make(AuthConfig::from_settings()).verify_token(*token).valid);

    // A damaged file is set aside, not silently overwritten.
    common::write_atomic(file, "short\n", 0600);
    const std::string remade = AuthConfig::from_settings().jwt_secret;
    EXPECT_EQ(remade.size(), 64u);
    EXPECT_NE(remade, first.jwt_secret);
    // Each comparison adds 0 or 1, so the sum counts the names with the set-aside prefix. Exactly
    // one shows that the damaged text was kept once.
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        aside += e.path().filename().string().rfind(std::string(NODE_JWT_SECRET_FILE) + ".corrupt-", 0) == 0;
    EXPECT_EQ(aside, 1);

    // A configured secret wins and makes no file.
    std::filesystem::remove(file);
    f.root.set("JWT_SECRET", "configured-secret-0123456789abcdef");
    EXPECT_EQ(AuthConfig::from_settings().jwt_secret, "configured-secret-0123456789abcdef");
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Both secrets and the owner are unset first, because a setting from the environment would hide
// what the files supply.
TEST(WalletAuth, SettingsFromDotenvAndOwnerFile) {
    Fixture f;
    f.root.unset("JWT_SECRET");
    f.root.unset("AGENT_SECRET");
    f.root.unset("PLOVEX_OWNER_WALLET");
    // The value has spaces around it and a second '=' inside, and the key is not on the first
    // line. Stripping and cutting at the first '=' must leave "=x" in place.
    std::ofstream(f.root.path() / ".env") << "OTHER=1\nJWT_SECRET= abcdefghijklmnopqrstuvwxyz0123456789=x \n";
    std::filesystem::create_directories(f.root.path() / "config");
    std::ofstream(f.root.path() / "config" / "owner.json")
        << R"({"owner_wallet": "owner_wallet_1", "admin_wallets": ["admin_wallet_1"]})";
    AuthConfig c = AuthConfig::load(f.root.path());
    EXPECT_EQ(c.jwt_secret, "abcdefghijklmnopqrstuvwxyz0123456789=x");
    // The first 32 characters: 26 letters and the digits 0 to 5.
    EXPECT_EQ(c.agent_secret, "abcdefghijklmnopqrstuvwxyz012345");
    auto auth = f.make(c);
    EXPECT_EQ(auth.get_role("owner_wallet_1"), "owner");
    EXPECT_EQ(auth.get_role("admin_wallet_1"), "admin");
    EXPECT_EQ(auth.get_role("someone_else"), "user");
    // The owner is not in the admin list, yet has admin rights through is_owner.
    EXPECT_TRUE(auth.is_admin("owner_wallet_1"));
    // owner.json is still in place, so this shows the setting winning over it.
    f.root.set("PLOVEX_OWNER_WALLET", "env_owner_wallet");
    EXPECT_EQ(AuthConfig::load(f.root.path()).owner_wallet, "env_owner_wallet");
}

// Walks the whole path in the order a client would: register, challenge, sign, verify, token.
TEST(WalletAuth, VelkWalletLogsInWithItsKeyAndGetsARoleToken) {
    Fixture f;
    Wallet w;
    AuthConfig c = f.config();
    // The generated address is made the owner before the service is built, because the service
    // keeps its own configuration.
    c.owner_wallet = w.keys.address;
    auto auth = f.make(c);
    // Passes false for local: a velk_ wallet needs no local client when its key fits its address.
    Registration r = auth.register_key(w.keys.address, w.hash(), w.keys.public_key_hex(), false);
    ASSERT_TRUE(r.ok()) << r.detail;
    Json ch = auth.auth_challenge(w.keys.address);
    ASSERT_TRUE(ch.contains("nonce"));
    EXPECT_EQ(ch["expires_in"], 300);
    const std::string nonce = ch["nonce"];
    EXPECT_EQ(nonce.size(), 64u);
    Json v = auth.auth_verify(w.keys.address, nonce, w.sign(nonce));
    ASSERT_EQ(v.value("verified", false), true) << v.dump();
    auto token = auth.create_token(w.keys.address);
    ASSERT_TRUE(token);
    TokenCheck t = auth.verify_token(*token);
    ASSERT_TRUE(t.valid) << t.error;
    EXPECT_EQ(t.payload["role"], "owner");
    // 24 hours of 3600 seconds. The check takes the difference, so it does not depend on the start
    // time.
    EXPECT_EQ(t.payload["exp"].get<int64_t>() - t.payload["iat"].get<int64_t>(), 86400);
    // 16 random bytes written as hex.
    EXPECT_EQ(t.payload["jti"].get<std::string>().size(), 32u);
    // Moves to exactly the exp second, where the token already counts as expired.
    f.now += 86400;
    EXPECT_EQ(auth.verify_token(*token).error, "Token expired");
}

// Each case tries to log in or register without the right to, and returns true if it got through.
// Both wallets are properly registered first, so a refusal comes from the rule under test and not
// from an unknown wallet.
TEST(WalletAuth, HostileLoginsGetNothing) {
    Fixture f;
    auto auth = f.make(f.config());
    Wallet victim, attacker;
    ASSERT_TRUE(auth.register_key(victim.keys.address, victim.hash(), victim.keys.public_key_hex(), false).ok());
    ASSERT_TRUE(auth.register_key(attacker.keys.address, attacker.hash(), attacker.keys.public_key_hex(), false).ok());

    struct Case {
        const char* name;
        std::function<bool()> logs_in;
    };
    // An error reply has no nonce, and the conversion to a string would then throw and fail the
    // test. So a case cannot pass merely because the limiter refused the challenge.
    auto nonce_for = [&](const std::string& wallet) { return auth.auth_challenge(wallet)["nonce"].get<std::string>(); };
    const std::vector<Case> cases = {
        {"HMAC proof from the public hash of a velk_ wallet",
         [&] {
             std::string n = nonce_for(victim.keys.address);
             // This is the answer a plain wallet would give. For a velk_ name the prefix sends it
             // to signature checking, where it fails.
             return auth.auth_verify(victim.keys.address, n,
                                     common::hmac_sha256_hex(common::from_hex(victim.hash()), n))
                 .contains("verified");
         }},
        {"another key's signature",
         [&] {
             std::string n = nonce_for(victim.keys.address);
             return auth.auth_verify(victim.keys.address, n, attacker.sign(n)).contains("verified");
         }},
        {"another wallet's nonce",
         [&] {
             std::string n = nonce_for(attacker.keys.address);
             // The signature is good for this nonce, but the nonce was issued to the other wallet,
             // so verify_and_consume refuses before any signature is checked.
             return auth.auth_verify(victim.keys.address, n, victim.sign(n)).contains("verified");
         }},
        {"replayed nonce",
         [&] {
             std::string n = nonce_for(victim.keys.address);
             // A wrong answer spends the nonce, so the correct signature that follows finds no
             // challenge.
             auth.auth_verify(victim.keys.address, n, "00");
             return auth.auth_verify(victim.keys.address, n, victim.sign(n)).contains("verified");
         }},
        {"expired challenge",
         [&] {
             std::string n = nonce_for(victim.keys.address);
             // One second past the 300 for which a challenge is valid.
             f.now += 301;
             return auth.auth_verify(victim.keys.address, n, victim.sign(n)).contains("verified");
         }},
        {"overwrite with the attacker's key",
         [&] {
             // The other wallet's hash does not give this address, so it stops at the address
             // comparison.
             Registration r =
                 auth.register_key(victim.keys.address, attacker.hash(), attacker.keys.public_key_hex(), false);
             // Here the hash fits the address but the key does not fit the hash, which reaches the
             // later key check. The login after it shows that neither try replaced the stored key.
             Registration r2 = auth.register_key(victim.keys.address, victim.hash(), attacker.keys.public_key_hex(),
                                                 false);
             std::string n = nonce_for(victim.keys.address);
             return r.ok() || r2.ok() || auth.auth_verify(victim.keys.address, n, attacker.sign(n)).contains("verified");
         }},
        {"velk_ wallet registered without its public key",
         [&] {
             // Called as a local client, to show that being local does not lift the need for a
             // public key.
             Registration r = auth.register_key(victim.keys.address, victim.hash(), "", true);
             return r.ok();
         }},
        {"remote registration of a plain wallet name",
         [&] {
             Registration r = auth.register_key("plain_wallet_name", std::string(64, 'a'), "", false);
             // An unregistered wallet still gets a nonce. The login then fails because the refused
             // registration stored no hash to check against.
             std::string n = nonce_for("plain_wallet_name");
             return r.ok() ||
                    auth.auth_verify("plain_wallet_name", n,
                                     common::hmac_sha256_hex(common::from_hex(std::string(64, 'a')), n))
                        .contains("verified");
         }},
    };
    for (const auto& c : cases) {
        // Limiter times count up to and including 60 seconds, so 61 puts the earlier challenge
        // outside the window.
        f.now += 61;  // stay clear of the per-wallet challenge limit
        EXPECT_FALSE(c.logs_in()) << c.name;
    }
    // The victim still logs in with its own key.
    f.now += 61;
    // Guards against a service that refuses everybody, which would pass all the cases above.
    std::string n = nonce_for(victim.keys.address);
    EXPECT_TRUE(auth.auth_verify(victim.keys.address, n, victim.sign(n)).contains("verified"));
}

// Each row passes the checks before the one it names, so the statuses and texts also pin the order
// of the checks. For example, "abc" fails on length before the address is compared.
TEST(WalletAuth, RegistrationRefusals) {
    Fixture f;
    auto auth = f.make(f.config());
    Wallet w;
    struct Case {
        std::string wallet, hash, pub;
        bool local;
        int status;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {w.keys.address, "abc", w.keys.public_key_hex(), true, 400, "pub_hash must be 64 char hex (SHA256)"},
        {"short", std::string(64, 'a'), "", true, 400, "Invalid wallet address"},
        {w.keys.address, std::string(64, 'a'), w.keys.public_key_hex(), true, 400,
         "pub_hash does not match wallet address"},
        {w.keys.address, w.hash(), "zz", true, 400, "public_key must be 64 char hex (Ed25519)"},
        {"plain_wallet_name", std::string(64, 'a'), "", false, 403,
         "Only a local client may register a key for this wallet"},
    };
    for (const auto& c : cases) {
        Registration r = auth.register_key(c.wallet, c.hash, c.pub, c.local);
        EXPECT_EQ(r.status, c.status) << c.detail;
        EXPECT_EQ(r.detail, c.detail);
    }
    // None of the refused rows for this wallet may have left a hash behind.
    EXPECT_FALSE(auth.get_wallet_pub_hash(w.keys.address));

    // A local client binds a plain wallet, which then proves with the HMAC answer.
    ASSERT_TRUE(auth.register_key("plain_wallet_name", std::string(64, 'a'), "", true).ok());
    std::string n = auth.auth_challenge("plain_wallet_name")["nonce"];
    EXPECT_TRUE(auth.auth_verify("plain_wallet_name", n,
                                 common::hmac_sha256_hex(common::from_hex(std::string(64, 'a')), n))
                    .contains("verified"));
}

// Checks the stored form by reading the JSON directly, then that a new service can work from it.
TEST(WalletAuth, KeyFilesKeepTheirFormAndArePrivate) {
    Fixture f;
    Wallet w;
    {
        auto auth = f.make(f.config());
        ASSERT_TRUE(auth.register_key(w.keys.address, w.hash(), w.keys.public_key_hex(), false).ok());
    }
    const auto keys = f.root.path() / "data" / "wallet_keys.json";
    // The fallback is null, not an empty object, so a failed read is caught by the next assertion.
    Json j = common::read_json_or(keys, Json());
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.size(), 1u);
    EXPECT_EQ(j[w.keys.address], w.hash());
    for (const auto& p : {keys, f.root.path() / "data" / "wallet_public_keys.json"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
    // A second process reads both files back and accepts the wallet's signature.
    auto again = f.make(f.config());
    std::string n = again.auth_challenge(w.keys.address)["nonce"];
    EXPECT_TRUE(again.auth_verify(w.keys.address, n, w.sign(n)).contains("verified"));
}

// Time stands still until it is moved by hand, so every early call falls in one window and the
// counts are exact.
TEST(WalletAuth, LimiterWindowsAndBans) {
    Fixture f;
    WalletRateLimiter l([&] { return f.now; });
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(l.check("wallet_one", "auth").first);
    // This is the first violation, and the wallet after it shows that limits are kept per wallet.
    // The loop adds the second to the ninth, and the call after the loop is the tenth, which bans.
    EXPECT_EQ(l.check("wallet_one", "auth").second, "Rate limit: 5/60s exceeded");
    EXPECT_TRUE(l.check("wallet_two", "auth").first);
    for (int i = 2; i < 10; ++i) EXPECT_EQ(l.check("wallet_one", "auth").second, "Rate limit: 5/60s exceeded");
    EXPECT_EQ(l.check("wallet_one", "auth").second, "Too many violations. Banned for 3600s");
    f.now += 100;
    // 3600 seconds of ban less the 100 that have passed.
    EXPECT_EQ(l.check("wallet_one", "auth").second, "Rate limited. Try again in 3500s");
    // Now 3601 seconds after the start: the ban is over and the old request times are past the
    // longest window.
    f.now += 3501;
    EXPECT_TRUE(l.check("wallet_one", "auth").first);
    // An action not in the table uses the default 60 per 60 s.
    for (int i = 0; i < 60; ++i) EXPECT_TRUE(l.check("wallet_three", "unknown").first);
    EXPECT_FALSE(l.check("wallet_three", "unknown").first);
}

// Fills both tables to their limit with the clock still, so nothing can be dropped, then moves
// time on and expects room again.
TEST(WalletAuth, TablesStayBounded) {
    Fixture f;
    ChallengeStore store([&] { return f.now; });
    // One wallet name is enough, since the store is keyed by nonce and has no limit per wallet.
    for (std::size_t i = 0; i < ChallengeStore::MAX_LIVE; ++i) ASSERT_TRUE(store.create("w"));
    EXPECT_FALSE(store.create("w"));  // full of live challenges
    f.now += 301;
    EXPECT_TRUE(store.create("w"));  // the expired ones are dropped at once
    // The 10000 expired challenges are gone and the new one remains.
    EXPECT_EQ(store.size(), 1u);

    WalletRateLimiter l([&] { return f.now; });
    // One request for each name leaves every entry active for the next hour.
    for (std::size_t i = 0; i < WalletRateLimiter::MAX_WALLETS; ++i) l.check("wallet-" + std::to_string(i));
    EXPECT_FALSE(l.check("one-more-wallet").first);
    // One second past the longest window, which makes all the entries idle; the next new wallet
    // then triggers the pruning.
    f.now += 3601;
    EXPECT_TRUE(l.check("one-more-wallet").first);
    EXPECT_EQ(l.tracked(), 1u);
}

// An empty header gives no token, while a bare value without the prefix is accepted as it stands.
TEST(WalletAuth, ExtractToken) {
    EXPECT_FALSE(WalletAuth::extract_token(""));
    EXPECT_EQ(WalletAuth::extract_token("Bearer abc"), "abc");
    EXPECT_EQ(WalletAuth::extract_token("abc"), "abc");
}

}  // namespace
}  // namespace auth
