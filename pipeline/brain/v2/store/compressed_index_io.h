#pragma once
// File helpers of the compressed keyword index (internal): little-endian integers, CBOR with a nesting check,
// the one-dimensional array files, whole-file reads and atomic writes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/store/schema.h"

namespace pipeline::brain::v2::store {

void put_le(Bytes& out, std::uint64_t v, std::size_t n);
std::uint64_t get_le(ByteView b, std::size_t at, std::size_t n);

Bytes to_cbor(const common::Json& value);
// Throws std::runtime_error naming `what` for bytes that are not one CBOR item or nest deeper than 256 levels.
common::Json parse_cbor(ByteView bytes, const std::string& what);

Bytes read_file_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const Bytes& b);

// Array file: "VNPY", a type byte ('Q' 64-bit, 'I' 32-bit unsigned), the count as 8 bytes, then the values,
// all little-endian.
Bytes encode_array(const std::vector<std::uint64_t>& values);
Bytes encode_array(const std::vector<std::uint32_t>& values);
// Refuses a bad header, a count past the file's end or above `max_count`.
template <typename T>
std::vector<T> decode_array(const Bytes& file, std::size_t max_count, const std::string& what);

}  // namespace pipeline::brain::v2::store
