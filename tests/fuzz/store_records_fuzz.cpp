// The layered brain store's records: its companion tokenizer file read back, and token codes decoded to
// text by the default tokenizer and by the one the file gave.

#include <exception>
#include <span>

#include "pipeline/brain/v2/store/tokenizer.h"
#include "tests/fuzz/fuzz_target.h"

namespace store = pipeline::brain::v2::store;

VELK_FUZZ_TARGET(store_records) {
    static const auto* plain = new store::BrainTokenizer();
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        (void)plain->decode(bytes);
    } catch (const std::exception&) {
    }
    try {
        const store::BrainTokenizer read = store::BrainTokenizer::from_bytes(bytes);
        (void)read.decode(bytes);
        (void)read.to_bytes();
    } catch (const std::exception&) {
    }
    return 0;
}
