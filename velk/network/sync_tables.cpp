#include <algorithm>
#include <array>
#include <string_view>

#include "velk/network/sync.h"

namespace velk::network {

namespace {

// Senders whose transactions the integrity check does not signature-check (the ledger applies its own rules).
constexpr std::array<std::string_view, 5> SYNC_SIGNATURE_SKIP = {
    "community", "architect", "reserve", "treasury", "team",
};

}  // namespace

bool sync_skips_signature(std::string_view sender) {
    return std::find(SYNC_SIGNATURE_SKIP.begin(), SYNC_SIGNATURE_SKIP.end(), sender) !=
           SYNC_SIGNATURE_SKIP.end();
}

}  // namespace velk::network
