#pragma once
// The fuzzy query index: a 64-bit SimHash per query hash, banded on its low 20 bits (5 bands of 4 bits),
// so a query finds earlier queries whose SimHash differs in at most 9 of 64 bits. Stored in
// lsh_index.jsonl. Not thread-safe: the engine calls the index under its own lock.

#include <tsl/ordered_map.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/abacus/config.h"
#include "pipeline/brain/abacus/data_file.h"

namespace pipeline::brain::abacus {

// SimHash of the lower-cased text's white-space tokens over the low 64 bits of each token's MD5 digest;
// 0 for a text without tokens.
struct SimHash {
    static uint64_t compute(std::string_view text);
    static int hamming(uint64_t a, uint64_t b);
    // 1 - distance / 64.
    static double similarity(uint64_t a, uint64_t b);
};

class LSHIndex {
  public:
    // Loads lsh_index.jsonl from the config's folder (up to the first bad line).
    explicit LSHIndex(ConfigPtr config);

    // Also keeps the text (in memory only) for `text_of`.
    void insert(const std::string& query_hash, std::string_view text);
    // Indexes a SimHash already computed (the loader's path; also with the fuzzy match switched off).
    void insert_simhash(const std::string& query_hash, uint64_t simhash);
    // (query hash, similarity) of indexed queries sharing a band with the text and at least `threshold`
    // similar (0 means 0.85), best first (ties in the order first indexed).
    std::vector<std::pair<std::string, double>> query_similar(std::string_view text,
                                                              double threshold = 0.0) const;
    // The same search for a SimHash already computed.
    std::vector<std::pair<std::string, double>> query_simhash(uint64_t simhash, double threshold = 0.0) const;
    // Drops the record; its band entries are ignored from then on.
    void remove(const std::string& query_hash);
    common::Json stats() const;
    // Rewrites lsh_index.jsonl (atomically). Throws std::runtime_error when it cannot be written.
    void save();

    std::size_t size() const { return records_.size(); }
    // The stored SimHash of a query hash, if indexed.
    std::optional<uint64_t> simhash_of(const std::string& query_hash) const;
    // The text indexed under the hash during this run; nothing for a hash loaded from the file.
    std::optional<std::string> text_of(const std::string& query_hash) const;
    // Every indexed query hash in insertion order.
    std::vector<std::string> hashes() const;
    // Every indexed SimHash in insertion order (the benchmark's brute-force anchor scans these).
    std::vector<uint64_t> all_simhashes() const;

  private:
    // One band-bucket member: the slot of a query hash and its SimHash, kept beside it so that a search
    // reads each bucket front to back without visiting the slots.
    struct Entry {
        uint64_t simhash;
        uint32_t slot;
    };
    struct Slot {
        std::string query_hash;
        uint64_t simhash = 0;
        bool live = false;
    };

    void load();

    ConfigPtr config_;
    DataFile file_;
    tsl::ordered_map<std::string, uint64_t> records_;  // what is saved, in insertion order
    std::unordered_map<std::string, std::string> texts_;  // query texts of this run, by query hash
    std::unordered_map<std::string, uint32_t> slot_of_;
    std::vector<Slot> slots_;
    std::array<std::array<std::vector<Entry>, 1u << LSH_ROWS>, LSH_BANDS> bands_;
};

}  // namespace pipeline::brain::abacus
