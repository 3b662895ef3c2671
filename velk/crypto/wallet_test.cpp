/*
 * Checks the address rule, the consistency of created wallets and the signing of transaction
 * hashes. Expected values are recomputed through the hash and key helpers, so the wallet functions
 * are compared with the primitives beneath them instead of with stored results.
 */
#include "velk/crypto/wallet.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/hash.h"
#include "velk/crypto/keys.h"

namespace velk::crypto {
namespace {

TEST(WalletTest, AddressIsPrefixAndFirst40HexOfSha256OfPublicKey) {
    // RFC 8032 TEST 1 public key.
    const std::string pub = common::from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string address = address_from_public_key(pub);
    // address_from_public_key writes its hex digits itself; comparing with sha256_hex catches a
    // swapped nibble or a wrong byte count.
    EXPECT_EQ(address, "velk_" + common::sha256_hex(pub).substr(0, 40));
    EXPECT_EQ(address.size(), 45u);
    EXPECT_EQ(address_from_public_key(pub), address);
    EXPECT_TRUE(is_wallet_address(address));
}

TEST(WalletTest, CreatedWalletsAreConsistent) {
    WalletKeyPair w = create_wallet();
    EXPECT_EQ(w.private_key.size(), 32u);
    EXPECT_EQ(w.public_key, signing_public_key(w.private_key));
    EXPECT_EQ(w.address, address_from_public_key(w.public_key));
    EXPECT_EQ(w.address.size(), 45u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(w.address.rfind("velk_", 0), 0u);
    EXPECT_EQ(w.public_key_hex(), common::to_hex(w.public_key));
    EXPECT_EQ(w.address_short(), w.address.substr(0, 12) + "...");
    EXPECT_NE(create_wallet().address, w.address);
}

TEST(WalletTest, WalletAddressRule) {
    struct Case {
        std::string text;
        bool ok;
    };
    const std::string hex40(40, 'a');
    // The bad cases each break one condition: 39 and 41 digits sit either side of the required 40,
    // 'A' is upper case, 'g' is the first letter past the hex range, and "VELK_" shows that the
    // prefix is case-sensitive.
    const Case cases[] = {
        {"velk_" + hex40, true},
        {"velk_0123456789abcdef0123456789abcdef01234567", true},
        {"velk_" + std::string(39, 'a'), false},
        {"velk_" + std::string(41, 'a'), false},
        {"velk_" + std::string(39, 'a') + "A", false},
        {"velk_" + std::string(39, 'a') + "g", false},
        {"VELK_" + hex40, false},
        {"treasury", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_wallet_address(c.text), c.ok) << c.text;
}

TEST(WalletTest, TransactionSignatureIsOverTheAsciiHexHash) {
    WalletKeyPair w = create_wallet();
    const std::string tx_hash = common::sha256_hex("some transaction");
    const std::string sig = sign_transaction(tx_hash, w.private_key);
    EXPECT_TRUE(verify_transaction(tx_hash, sig, w.public_key));
    // The text is signed, not the 32 decoded bytes.
    EXPECT_TRUE(verify(tx_hash, sig, w.public_key));
    // Decoding the 64 hex characters gives 32 different message bytes, so the same signature must
    // fail on them.
    EXPECT_FALSE(verify(common::from_hex(tx_hash), sig, w.public_key));
    EXPECT_FALSE(verify_transaction(common::sha256_hex("other"), sig, w.public_key));
    EXPECT_FALSE(verify_transaction(tx_hash, sig, create_wallet().public_key));
    // An empty signature has to come back as false, since verify_transaction is noexcept and
    // cannot report it by throwing.
    EXPECT_FALSE(verify_transaction(tx_hash, "", w.public_key));
    EXPECT_THROW(sign_transaction(tx_hash, "short"), std::invalid_argument);
}

}  // namespace
}  // namespace velk::crypto
