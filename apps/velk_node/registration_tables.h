#pragma once
// Fixed vocabulary of the brain registration: the time-zone table and the advertised capabilities.

#include <array>
#include <cstddef>
#include <string_view>

namespace apps::velk_node {

struct ZoneEntry {
    std::string_view abbreviation;
    std::string_view country;
    std::string_view region;
    std::string_view zone;
};

inline constexpr std::size_t ZONE_COUNT = 11;
const std::array<ZoneEntry, ZONE_COUNT>& zone_table();

inline constexpr std::size_t CAPABILITY_COUNT = 7;
const std::array<std::string_view, CAPABILITY_COUNT>& brain_capabilities();

}  // namespace apps::velk_node
