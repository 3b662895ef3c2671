// The ledger's block window: which blocks stay in memory, how older ones are read back from the chain
// store, and how the transactions of older blocks are still recognised as applied.

#include "velk/chain/ledger_window.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "common/hash.h"
#include "common/settings.h"
#include "velk/chain/ledger.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {

namespace {

// A fingerprint's bits: mixed first, so coarse or patterned fingerprints still spread over the array.
uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Bits set per fingerprint (OLD_TX_FILTER_BYTES gives what they buy).
constexpr int FILTER_PROBES = 6;

std::size_t floor_power_of_two(std::size_t n) {
    std::size_t p = 1;
    while (p <= n / 2) p *= 2;
    return p;
}

// The bits of one fingerprint: double hashing over two mixes, each probe's top bits naming a bit.
std::array<uint64_t, FILTER_PROBES> probes(uint64_t fingerprint, unsigned shift) {
    std::array<uint64_t, FILTER_PROBES> out{};
    uint64_t probe = mix(fingerprint);
    const uint64_t step = mix(probe ^ 0x9e3779b97f4a7c15ULL) | 1;
    for (uint64_t& bit : out) {
        bit = probe >> shift;
        probe += step;
    }
    return out;
}

// Three tries to read old blocks outside the lock while the chain is being replaced; then under it.
constexpr int UNLOCKED_READ_TRIES = 3;

}  // namespace

uint64_t default_tx_fingerprint(std::string_view tx_hash) {
    if (tx_hash.size() >= 16) {
        uint64_t v = 0;
        bool hex = true;
        for (std::size_t i = 0; i < 16 && hex; ++i) {
            const int d = common::hex_value(tx_hash[i]);
            hex = d >= 0;
            v = (v << 4) | static_cast<uint64_t>(d < 0 ? 0 : d);
        }
        if (hex) return v;
    }
    uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : tx_hash) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

FingerprintFilter::FingerprintFilter(std::size_t bytes)
    : word_count_(floor_power_of_two(std::max<std::size_t>(bytes, 8)) / sizeof(uint64_t)) {
    unsigned bits_log2 = 0;
    for (std::size_t bits = word_count_ * 64; bits > 1; bits /= 2) ++bits_log2;
    shift_ = 64 - bits_log2;
}

void FingerprintFilter::insert(uint64_t fingerprint) {
    if (words_.empty()) words_.assign(word_count_, 0);
    for (uint64_t bit : probes(fingerprint, shift_)) words_[bit / 64] |= uint64_t{1} << (bit % 64);
    ++size_;
}

bool FingerprintFilter::may_contain(uint64_t fingerprint) const {
    if (size_ == 0) return false;
    for (uint64_t bit : probes(fingerprint, shift_)) {
        if ((words_[bit / 64] & (uint64_t{1} << (bit % 64))) == 0) return false;
    }
    return true;
}

void FingerprintFilter::clear() {
    std::fill(words_.begin(), words_.end(), 0);
    size_ = 0;
}

int64_t chain_window_blocks() { return common::setting_int("VELK_CHAIN_WINDOW_BLOCKS"); }

// ---- Ledger: the window (the caller of a _locked member holds mu_) ----

bool Ledger::in_chain_locked(const std::string& tx_hash) const {
    if (chain_tx_hashes_.count(tx_hash)) return true;
    if (old_tx_filter_.empty() || !old_tx_filter_.may_contain(fingerprint_(tx_hash))) return false;
    // A fingerprint is shared by unrelated hashes now and then: only the store can say which.
    try {
        return persistence_->has_transaction(tx_hash);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("chain store unreadable: ") + e.what());
    }
}

bool Ledger::pending_in_chain_locked(const std::string& tx_hash) const {
    try {
        return in_chain_locked(tx_hash);
    } catch (const std::runtime_error&) {
        return false;
    }
}

void Ledger::evict_locked() {
    if (!evicting_) return;
    while (static_cast<int64_t>(blocks_.size()) > window_blocks_) {
        for (const Transaction& tx : blocks_.front().transactions) {
            chain_tx_hashes_.erase(tx.tx_hash);  // before the block (whose hash it views) goes
            old_tx_filter_.insert(fingerprint_(tx.tx_hash));
        }
        blocks_.pop_front();
        ++first_index_;
    }
}

std::vector<Block> Ledger::stored_blocks(int64_t start, int64_t count) const {
    std::vector<Block> out;
    if (count <= 0) return out;
    common::Json dicts;
    try {
        dicts = persistence_->load_blocks_range(start, count);
    } catch (const std::exception& e) {
        throw std::runtime_error("Chain store unreadable at block " + std::to_string(start) + ": " + e.what());
    }
    out.reserve(dicts.size());
    const auto lost = [](int64_t index) {
        return std::runtime_error("Chain store has lost block " + std::to_string(index));
    };
    for (const common::Json& d : dicts) {
        const int64_t expected = start + static_cast<int64_t>(out.size());
        Block b;
        try {
            b = Block::from_dict(d);
        } catch (const std::exception& e) {
            throw std::runtime_error("Chain store block " + std::to_string(expected) + " does not decode: " +
                                     e.what());
        }
        if (b.index != expected) throw lost(expected);
        out.push_back(std::move(b));
    }
    if (static_cast<int64_t>(out.size()) != count) throw lost(start + static_cast<int64_t>(out.size()));
    return out;
}

std::vector<Block> Ledger::read_range(int64_t start, int64_t limit) const {
    start = std::max<int64_t>(0, start);
    for (int attempt = 0;; ++attempt) {
        std::vector<Block> recent;
        int64_t stored_end = 0;
        uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            const int64_t n = block_total_locked();
            if (start >= n || limit <= 0) return {};
            const int64_t end = limit >= n - start ? n : start + limit;
            stored_end = std::min(end, first_index_);
            for (int64_t i = std::max(start, first_index_); i < end; ++i) {
                recent.push_back(blocks_[static_cast<std::size_t>(i - first_index_)]);
            }
            if (stored_end <= start) return recent;
            if (attempt + 1 >= UNLOCKED_READ_TRIES) {
                // The chain kept being replaced: read under the lock, which holds replacements off.
                std::vector<Block> out = stored_blocks(start, stored_end - start);
                out.insert(out.end(), std::make_move_iterator(recent.begin()), std::make_move_iterator(recent.end()));
                return out;
            }
            generation = chain_generation_.load();
        }
        // Old blocks never change in the store except by a replacement, which moves the generation first.
        std::vector<Block> out = stored_blocks(start, stored_end - start);
        if (chain_generation_.load() != generation) continue;
        out.insert(out.end(), std::make_move_iterator(recent.begin()), std::make_move_iterator(recent.end()));
        return out;
    }
}

std::optional<Block> Ledger::get_block(int64_t index) const {
    if (index < 0) return std::nullopt;
    std::vector<Block> one = read_range(index, 1);
    if (one.empty()) return std::nullopt;
    return std::move(one.front());
}

std::vector<Block> Ledger::get_blocks(int64_t start, int64_t limit) const { return read_range(start, limit); }

bool Ledger::has_transaction(const std::string& tx_hash) const {
    std::lock_guard<std::mutex> lock(mu_);
    return in_chain_locked(tx_hash);
}

std::size_t Ledger::blocks_in_memory() const {
    std::lock_guard<std::mutex> lock(mu_);
    return blocks_.size();
}

std::size_t Ledger::fingerprint_bytes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return old_tx_filter_.bytes();
}

}  // namespace velk::chain
