/*
 * Generates Ed25519 key pairs, derives addresses from public keys, and signs and checks
 * transaction hashes. create_wallet takes a fresh pair, hashes its public half through
 * address_from_public_key and moves all three strings into one WalletKeyPair. The signing calls
 * pass straight on to the keys module. Both assignment operators wipe the private key they
 * replace, as the destructor does for the last one held.
 */
#include "velk/crypto/wallet.h"

#include <utility>

#include "common/hash.h"
#include "velk/crypto/keys.h"

namespace velk::crypto {

WalletKeyPair::WalletKeyPair(std::string private_key_, std::string public_key_, std::string address_)
    : private_key(std::move(private_key_)), public_key(std::move(public_key_)), address(std::move(address_)) {}

WalletKeyPair& WalletKeyPair::operator=(const WalletKeyPair& other) {
    if (this != &other) {
        // Wiped before the assignment, which may free or shorten the buffer with old key bytes
        // still in it. The self-check above keeps w = w from erasing the key it is about to copy.
        cleanse(private_key);
        private_key = other.private_key;
        public_key = other.public_key;
        address = other.address;
    }
    return *this;
}

WalletKeyPair& WalletKeyPair::operator=(WalletKeyPair&& other) noexcept {
    if (this != &other) {
        cleanse(private_key);
        private_key = std::move(other.private_key);
        public_key = std::move(other.public_key);
        address = std::move(other.address);
    }
    return *this;
}

WalletKeyPair::~WalletKeyPair() { cleanse(private_key); }

std::string WalletKeyPair::public_key_hex() const { return common::to_hex(public_key); }

std::string WalletKeyPair::address_short() const { return address.substr(0, 12) + "..."; }

WalletKeyPair create_wallet() {
    KeyPair keys = generate_signing_keypair();
    std::string address = address_from_public_key(keys.public_key);
    return WalletKeyPair(std::move(keys.private_key), std::move(keys.public_key), std::move(address));
}

std::string address_from_public_key(std::string_view public_key) {
    // Runs for every signed transaction checked: the 20 digest bytes go straight into one string.
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string digest = common::sha256(public_key);
    std::string address;
    address.reserve(WALLET_ADDRESS_LENGTH);
    address.append(WALLET_PREFIX);
    // (45 - 5) / 2 = 20 digest bytes at two characters each: byte 0xa7 appends 'a', then '7'. The
    // two constants must differ by an even number for the address to reach its full length.
    for (std::size_t i = 0; i < (WALLET_ADDRESS_LENGTH - WALLET_PREFIX.size()) / 2; ++i) {
        const auto b = static_cast<unsigned char>(digest[i]);
        address += kHex[b >> 4];
        address += kHex[b & 0x0f];
    }
    return address;
}

bool is_wallet_address(std::string_view address) {
    if (address.size() != WALLET_ADDRESS_LENGTH || address.substr(0, WALLET_PREFIX.size()) != WALLET_PREFIX) {
        return false;
    }
    // The length test has already passed, so this substr cannot start beyond the end and throw.
    for (char c : address.substr(WALLET_PREFIX.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string sign_transaction(std::string_view tx_hash, std::string_view private_key) {
    return sign(tx_hash, private_key);
}

bool verify_transaction(std::string_view tx_hash, std::string_view signature, std::string_view public_key) noexcept {
    return verify(tx_hash, signature, public_key);
}

}  // namespace velk::crypto
