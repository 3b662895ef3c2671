#pragma once
// BrainTokenizer: turns mixed Thai and English text into a compact byte code over a vocabulary that grows with
// the data. Frequent token ids take one byte, rarer ones three (EXT2), numbers are packed as LEB128 integers,
// and optimize_codes re-ranks the vocabulary so the most frequent tokens hold the one-byte codes. The
// vocabulary is kept in "BT01" files. No lock: a tokenizer has one owner.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/json.h"
#include "pipeline/brain/v2/store/schema.h"

namespace pipeline::brain::v2::store {

inline constexpr std::uint8_t PAD = 0, UNK = 1, BOS = 2, EOS = 3, SEP = 4, NUM = 5, RAW = 6, EXT2 = 7, EXT3 = 8;
inline constexpr std::int64_t FIRST_TOKEN = 16;
inline constexpr std::int64_t MAX_1BYTE = 255;
inline constexpr std::int64_t MAX_2BYTE = 65535;
// A raw token's length field holds at most 15 bits.
inline constexpr std::size_t MAX_RAW_BYTES = 32767;
// Numbers with more fraction digits than the flag's six bits hold, or more digits than this in all, are
// written as ordinary tokens so they decode to themselves.
inline constexpr std::size_t MAX_FRACTION_DIGITS = 63;
inline constexpr std::size_t MAX_NUMBER_DIGITS = 1000;

// Splits text into tokens: numbers, ASCII identifiers, Thai runs cut by segment_thai, single characters.
std::vector<std::string> tokenize_text(std::string_view text);
// Longest word of the segmentation list at each position, else one character.
std::vector<std::string> segment_thai(std::string_view run);

class BrainTokenizer {
public:
    static constexpr std::string_view MAGIC = "BT01";

    // Registers the 121 built-in tokens (ids 16 to 136).
    BrainTokenizer();

    Bytes encode(std::string_view text);
    // The length encode would produce now, computed without changing anything.
    std::size_t encoded_size(std::string_view text) const;
    // Throws FormatError when the bytes end inside a code.
    std::string decode(ByteView bytes) const;
    std::size_t vocab_size() const { return token_to_id_.size(); }
    std::size_t learn_from_text(std::string_view text);
    std::size_t optimize_codes();
    // Written atomically; returns the file length.
    std::size_t save(const std::filesystem::path& path) const;
    // Every count and length is checked against the file; FormatError on damage.
    static BrainTokenizer load(const std::filesystem::path& path);
    Bytes to_bytes() const;
    static BrainTokenizer from_bytes(ByteView bytes);
    common::Json stats() const;
    std::string to_string() const;

    // The id of a token, or -1.
    std::int64_t id_of(const std::string& token) const;
    std::int64_t next_id() const { return next_id_; }
    // Registers a token under the next free id (tests use it to reach the far id ranges).
    std::int64_t register_token(const std::string& token);

private:
    struct Empty {};
    explicit BrainTokenizer(Empty) {}
    void count(const std::string& token);

    std::unordered_map<std::string, std::int64_t> token_to_id_;
    std::map<std::int64_t, std::string> id_to_token_;
    tsl::ordered_map<std::string, std::uint64_t> frequency_;  // in the order tokens were first counted
    std::int64_t next_id_ = FIRST_TOKEN;
    std::uint64_t total_encoded_ = 0;
    std::uint64_t total_raw_bytes_ = 0;
    std::uint64_t total_compressed_bytes_ = 0;
};

}  // namespace pipeline::brain::v2::store
