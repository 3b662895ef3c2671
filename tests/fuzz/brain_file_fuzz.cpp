// The brain file ("BRv2") as read from disk: a file either loads or is refused, and what loads writes back
// to bytes that load again to as many nodes.

#include <cstdlib>
#include <exception>
#include <span>

#include "pipeline/brain/v2/store/encoding.h"
#include "tests/fuzz/fuzz_target.h"

namespace store = pipeline::brain::v2::store;

VELK_FUZZ_TARGET(brain_file) {
    try {
        store::BrainFile file = store::BrainFile::from_bytes(std::span<const std::uint8_t>(data, size));
        (void)file.stats();
        (void)file.to_json();
        const store::Bytes again = file.to_bytes();
        if (store::BrainFile::from_bytes(again).count() != file.count()) std::abort();
    } catch (const std::exception&) {
    }
    return 0;
}
