#pragma once
// The tray's settings and files: config.json ({"wallet", "port"}) and wallet.enc in the per-user
// configuration folder. Plain functions; safe from any thread (each call reads the environment afresh).

#include <filesystem>
#include <string>

#include "common/json.h"

namespace velk::tray {

inline constexpr int DEFAULT_PORT = 8090;

// The network's default bootstrap address (VELK_DEFAULT_BOOTSTRAP_URL); the tray never reads
// VELK_BOOTSTRAP_URL.
std::string tray_bootstrap_url();
// The web site's join page: VELK_JOIN_URL, default "<web site>/join".
std::string join_page_url();
// The fixed 12-byte salt of wallet.enc: VELK_WALLET_SALT, default "velk-wallet1".
std::string wallet_salt();

// The per-user configuration folder and its config.json.
std::filesystem::path config_dir();
std::filesystem::path config_file();

struct TrayConfig {
    std::string wallet;
    int port = DEFAULT_PORT;
    bool has_wallet_key = false;  // the file named a "wallet" at all
};

// {"wallet": "", "port": 8090} when the file is missing or unparsable; a wallet or port of the wrong type
// counts as missing.
TrayConfig load_config(const std::filesystem::path& file = config_file());
// Writes {"wallet", "port"} whole (indent 2), creating the folder. Throws std::runtime_error on failure.
void save_config(const TrayConfig& config, const std::filesystem::path& file = config_file());

// The text of wallet.enc: {"v": 1, "data": base64(private key XOR key stream), "addr": address}, where the
// key stream repeats SHA-256(PBKDF2-HMAC-SHA256(address, salt, 100000, 32)).
std::string wallet_file_text(const std::string& address, const std::string& private_key,
                             const std::string& salt);
// Writes wallet.enc into `dir`, created 0600 and replaced atomically, so the key is never readable by
// others even for a moment. Throws std::runtime_error on failure.
void save_wallet_file(const std::filesystem::path& dir, const std::string& address,
                      const std::string& private_key);

}  // namespace velk::tray
