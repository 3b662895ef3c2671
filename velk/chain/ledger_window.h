#pragma once
// The compact record of transactions whose blocks have left the ledger's in-memory window: a bloom-style
// bit array of a fixed size, whatever the chain's length. Each transaction hash sets a few bits chosen
// from its 64-bit fingerprint. A miss (one of its bits clear) proves the hash was never applied; a hit is
// only a hint, confirmed against the chain store before anything is refused. Internal to the ledger; used
// under its lock only.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velk::chain {

// The filter's size: 4 MiB, set 6 bits per old transaction. Hits that the store then denies come about
// once in 50,000 new transactions with a million old ones, once in 1,400 with two million and once in 55
// with four million: each costs one store lookup, never a wrong answer.
inline constexpr std::size_t OLD_TX_FILTER_BYTES = std::size_t{4} << 20;

// The first 16 hex digits of a transaction hash as a number (hashes are SHA-256 hex, so these bits are
// already uniform); any other text is folded by FNV-1a.
uint64_t default_tx_fingerprint(std::string_view tx_hash);

class FingerprintFilter {
public:
    // `bytes` is rounded down to a power of two of at least 8; the bits are allocated at the first insert.
    explicit FingerprintFilter(std::size_t bytes = OLD_TX_FILTER_BYTES);
    void insert(uint64_t fingerprint);
    // False proves the fingerprint was never inserted since the last clear; true may be a stranger's.
    bool may_contain(uint64_t fingerprint) const;
    // Forgets every fingerprint; the bits stay allocated, so the size never moves once in use.
    void clear();
    bool empty() const { return size_ == 0; }
    // Fingerprints inserted since the last clear.
    std::size_t size() const { return size_; }
    // Bytes held by the bit array: 0 until the first insert, then the fixed size.
    std::size_t bytes() const { return words_.size() * sizeof(uint64_t); }

private:
    std::size_t word_count_;  // of the bit array once allocated
    unsigned shift_;          // 64 - log2(bits): a 64-bit probe's top bits pick its bit
    std::vector<uint64_t> words_;
    std::size_t size_ = 0;
};

}  // namespace velk::chain
