#pragma once
// Threshold sharing of byte strings over GF(2^8) (polynomial 0x11B, generator 3): a secret is split into
// n shares of which any k rebuild it and fewer reveal nothing; each secret byte is shared on its own.
// The field tables are built once at load and read-only afterwards, so every function here is safe to call
// from any thread. Errors are std::invalid_argument (bad arguments) or std::runtime_error (bad shares),
// carrying the documented messages.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace velk::crypto {

namespace gf256 {
// Antilog table (512 entries, entry i + 255 repeats entry i, so a sum of two logs never needs reducing)
// and log table (entry 0 unused).
const std::array<uint8_t, 512>& exp_table();
const std::array<uint8_t, 256>& log_table();
uint8_t mul(uint8_t a, uint8_t b);
// Throws std::domain_error("Division by zero in GF(256)") for b = 0.
uint8_t div(uint8_t a, uint8_t b);
// Throws std::domain_error("Zero has no inverse in GF(256)") for a = 0.
uint8_t inv(uint8_t a);
}  // namespace gf256

// One share: the polynomial values of every secret byte at x = share_index.
struct ShamirShare {
    int share_index = 0;  // 1..255
    std::string data;     // one byte per secret byte
    int threshold = 0;
    int total_shares = 0;
    std::string checksum;  // SHA-256 hex of the whole secret, or empty
    std::string share_id;  // computed from index and data when left empty

    ShamirShare() = default;
    ShamirShare(int index, std::string data, int threshold, int total, std::string checksum = {},
                std::string share_id = {});

    // {"share_index", "data" (Base64), "threshold", "total_shares", "checksum", "share_id"}
    common::Json to_dict() const;
    // checksum and share_id default to empty (an empty id is computed again). Throws std::invalid_argument
    // for missing fields or bad Base64.
    static ShamirShare from_dict(const common::Json& d);

    // Big-endian: index, threshold, total (one byte each), data length (signed 16-bit), data, 32 raw
    // checksum bytes (zeros when the checksum is empty). Throws std::invalid_argument for data longer than
    // 32,767 bytes, whose length the field cannot hold, or fields that do not fit a byte.
    std::string to_bytes() const;
    // Throws std::invalid_argument for a truncated or inconsistent byte form.
    static ShamirShare from_bytes(std::string_view raw);

    bool operator==(const ShamirShare&) const = default;
};

inline constexpr int SHAMIR_MAX_SHARE_BYTES = 32767;

// Splits `secret` into `num_shares` shares (indexes 1..n) with threshold `threshold`; the coefficients come
// from the operating system's cryptographic random source.
std::vector<ShamirShare> split_secret(std::string_view secret, int threshold, int num_shares);
// Rebuilds the secret from the first `threshold` shares given, checking the checksum when present.
std::string reconstruct_secret(const std::vector<ShamirShare>& shares);
bool verify_share(const ShamirShare& share, std::string_view original_checksum);
// The default threshold for n nodes: max(2, (2n + 2) / 3).
int default_key_threshold(int num_nodes);
// threshold 0 picks default_key_threshold(num_nodes).
std::vector<ShamirShare> split_aes_key(std::string_view key, int num_nodes, int threshold = 0);
// As reconstruct_secret, and the result must be 32 bytes.
std::string reconstruct_aes_key(const std::vector<ShamirShare>& shares);

}  // namespace velk::crypto
