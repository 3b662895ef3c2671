#pragma once
// Wallet key pairs and the address rule: "velk_" + the first 40 lower-case hex characters of the
// SHA-256 of the raw 32-byte Ed25519 public key (45 characters in all). Stateless, safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::crypto {

inline constexpr std::string_view WALLET_PREFIX = "velk_";
inline constexpr std::size_t WALLET_ADDRESS_LENGTH = 45;

// A wallet's keys and address. The private key is a secret (never logged) and is wiped on destruction.
struct WalletKeyPair {
    std::string private_key;  // 32 bytes
    std::string public_key;   // 32 bytes
    std::string address;

    WalletKeyPair() = default;
    WalletKeyPair(std::string private_key_, std::string public_key_, std::string address_);
    WalletKeyPair(const WalletKeyPair&) = default;
    WalletKeyPair(WalletKeyPair&&) noexcept = default;
    WalletKeyPair& operator=(const WalletKeyPair& other);
    WalletKeyPair& operator=(WalletKeyPair&& other) noexcept;
    ~WalletKeyPair();

    std::string public_key_hex() const;
    // First 12 characters of the address + "...".
    std::string address_short() const;
};

// A fresh Ed25519 pair and its address.
WalletKeyPair create_wallet();
// The wallet address of a raw public key (any bytes are hashed; a real key is 32 bytes).
std::string address_from_public_key(std::string_view public_key);
// True for "velk_" followed by exactly 40 lower-case hex characters.
bool is_wallet_address(std::string_view address);
// Ed25519 signature of the ASCII bytes of the hex transaction hash (the text, not the decoded bytes).
// Throws std::invalid_argument for a private key that is not 32 bytes.
std::string sign_transaction(std::string_view tx_hash, std::string_view private_key);
// The matching check; false on any fault.
bool verify_transaction(std::string_view tx_hash, std::string_view signature, std::string_view public_key) noexcept;

}  // namespace velk::crypto
