#pragma once
// The compact record of transactions whose blocks have left the ledger's in-memory window: one 64-bit
// fingerprint per transaction hash in an open-addressing table. A miss proves the hash was never applied;
// a hit is only a hint, confirmed against the chain store before anything is refused. Internal to the
// ledger; used under its lock only.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velk::chain {

// The first 16 hex digits of a transaction hash as a number (hashes are SHA-256 hex, so these bits are
// already uniform); any other text is folded by FNV-1a.
uint64_t default_tx_fingerprint(std::string_view tx_hash);

class FingerprintSet {
public:
    void insert(uint64_t fingerprint);
    bool contains(uint64_t fingerprint) const;
    void clear();
    std::size_t size() const { return size_; }
    // Bytes held by the table.
    std::size_t bytes() const { return slots_.capacity() * sizeof(uint64_t); }

private:
    // 0 marks an empty slot, so a fingerprint of 0 is kept as 1 (a hit is confirmed anyway).
    static uint64_t stored(uint64_t fingerprint) { return fingerprint == 0 ? 1 : fingerprint; }
    std::size_t slot_of(uint64_t key) const;
    void grow();

    std::vector<uint64_t> slots_;
    std::size_t size_ = 0;
};

}  // namespace velk::chain
