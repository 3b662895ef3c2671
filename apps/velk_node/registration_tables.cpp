/*
 * Holds the constant tables that registration reads: location_for_zone searches the zones and
 * brain_registration_body copies the capabilities into its request. Both accessors return
 * references to static data, valid for the life of the process.
 */
#include "apps/velk_node/registration_tables.h"

namespace apps::velk_node {

const std::array<ZoneEntry, ZONE_COUNT>& zone_table() {
    // Abbreviations must stay unique, because the lookup scans the whole table and a later match
    // would overwrite an earlier one.
    static constexpr std::array<ZoneEntry, ZONE_COUNT> ZONES{{
        {"ICT", "TH", "Bangkok", "Asia/Bangkok"},
        {"JST", "JP", "Tokyo", "Asia/Tokyo"},
        {"KST", "KR", "Seoul", "Asia/Seoul"},
        {"CST", "US", "Central", "America/Chicago"},
        {"EST", "US", "Eastern", "America/New_York"},
        {"PST", "US", "Pacific", "America/Los_Angeles"},
        {"GMT", "GB", "London", "Europe/London"},
        {"CET", "DE", "Berlin", "Europe/Berlin"},
        {"SGT", "SG", "Singapore", "Asia/Singapore"},
        {"HKT", "HK", "HongKong", "Asia/Hong_Kong"},
        {"AEST", "AU", "Sydney", "Australia/Sydney"},
    }};
    return ZONES;
}

const std::array<std::string_view, CAPABILITY_COUNT>& brain_capabilities() {
    // The order here is the order sent in the request.
    static constexpr std::array<std::string_view, CAPABILITY_COUNT> CAPS{
        "compute",
        "reason",
        "search",
        "keyword_extract",
        "content_analysis",
        "similarity_score",
        "sentiment_analysis",
    };
    return CAPS;
}

}  // namespace apps::velk_node
